#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/restoration/RegionMask.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/signals/Signal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** The retouch processor ("Retouch"): pulls a disturbance outlined in the spectrogram (a cough, a chirp, a
    whistle) down to a reference level taken from outside it, and leaves everything else unchanged.

    Frames of N = the power of two nearest to fs / 25 (2048 at 44.1 and 48 kHz) at a hop of N / 4. Inside the
    region (the mask's gain w per bin, soft at its edges; an empty region selects every bin of every frame) each
    bin of magnitude m gets the gain g = q^(strength x w / 100), where q is the reference level over m:
    - Horizontal: the reference is one frame's spectrum at a time next to the region (setReference with N samples
      centred on the reference time), bin by bin; lowered bins also take the reference's phase pattern;
    - Vertical: the reference is the magnitude at the reference frequency in the same frame.
    Attenuate only ever lowers (q limited to 1) and smooths the gains across frequency with a 7-tap Hann kernel;
    Replace sets bins towards the reference in either direction, unsmoothed. At strength 0, and outside the
    region, the audio passes unchanged (up to the framing's float rounding).

    Calling order (the retouch task): setFormats; setGeometry; parameters; setReference; setPosition with the
    source time of the first block; process over the audio in blocks until the output is as long as needed (it is
    aligned with the input and lags it by up to N + N / 4 samples). Each frame reads the mask column centred on
    its own analysis window, so the region is applied at its own time.

    Out-of-range input is safe: a Horizontal frame without a reference of the current frame size and channel
    count keeps its bins (gain 1); a reference frequency outside 0 ... fs / 2 uses the nearest bin of the frame.

    Threads: setFormats, setGeometry, setReference and every frame (within process) take the processor's
    recursive lock; parameters are atomic. Allocation: setFormats sizes every buffer; process then allocates
    nothing beyond the base's (see BaseSpectralProcessor). Not copyable. */
namespace kelm::audio
{
class RetouchProcessor : public BaseSpectralProcessor
{
public:
    /** Where the reference level comes from. */
    enum class Direction : int
    {
        Horizontal = 0,
        Vertical = 1,
    };

    /** How bins move towards the reference. */
    enum class Method : int
    {
        Attenuate = 0,
        Replace = 1,
    };

    enum ParameterIndex
    {
        strengthIndex = 0,
        directionIndex = 1,
        methodIndex = 2,
    };

    /** Taps of the Attenuate smoothing kernel across frequency. */
    static constexpr int smoothingTaps = 7;

    /** "Strength" 0 %, "Direction" Horizontal, "Method" Attenuate; empty region; no reference; position 0. */
    RetouchProcessor();
    ~RetouchProcessor() override;

    /** Refuses (false, nothing changed) input and output formats of different channel counts or sample rates,
        and sample rates below 100 Hz. Otherwise stores them, frames at N with hop N / 4, rebuilds the mask for
        the region, sizes the buffers and resets. A reference set before stays, but is used only while it has the
        new frame size and channel count. Allocates; locks. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** Copies the region (an empty one selects everything) and, when the input format has a channel and a
        sample rate above 0, builds its mask. Allocates; locks; errors of the graphics layer propagate (the old
        region and mask then stay). */
    void setGeometry(const TimeFrequencyGeometry& geometry);
    TimeFrequencyGeometry getGeometry() const;

    /** referenceFrequency (Hz) := frequency, always. When block has exactly N frames and the input format's
        channel count (N > 0), its analysis-windowed spectrum becomes the reference of horizontal retouching:
        magnitudes, phases and per channel the bin of the largest magnitude (the lowest on ties, 0 when all are
        0). Any other block leaves the reference spectra as they were (vertical retouching passes an empty
        block). Allocates; locks. */
    void setReference(const Signal32& block, float frequency);

    /** The source time, in samples, of the next input block. Neither reset nor flush changes it; after a reset
        the frames go on from the column after the last one used. Lock-free. */
    void setPosition(std::int64_t position) override;
    std::int64_t getPosition() const noexcept { return position.load(); }

    /** Forwards to the spectral base. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** "Retouch". */
    std::string getName() const override;

    /** Under the lock, from process; the bypass flag and the frame are not used. */
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass) override;

    float getReferenceFrequency() const;
    /** True when a reference spectrum of the current frame size and channel count is set. */
    bool hasReference() const;
    /** Per channel, the bin of the largest reference magnitude (empty without a reference). */
    std::vector<int> getReferencePeakBins() const;

    /** The Attenuate smoothing kernel: 0.5 - 0.5 cos(2 pi (i + 0.5) / 7) divided by its sum (3.5), i = 0 ... 6. */
    static std::array<float, smoothingTaps> makeSmoothingKernel();

private:
    bool hasReferenceLocked() const;
    void prepareBuffers();

    TypedProcessorParameter<float> strength;
    TypedProcessorParameter<Direction> direction;
    TypedProcessorParameter<Method> method;
    /** Time of the next frame's first mask column (the frame's first hop). */
    std::atomic<std::int64_t> position{0};
    /** The kernel, applied centred and without memory by a direct loop, so that no frame allocates. */
    std::array<float, smoothingTaps> gainSmoother{};
    RegionMask region;
    Signal32 referenceMagnitude;
    Signal32 referencePhase;
    float referenceFrequency = 0.0f;
    std::vector<int> referencePeakBins;
    RealFft referenceFft;

    // Per-frame working rows (channels x bins), sized in setFormats.
    Signal32 magnitude;
    Signal32 phase;
    Signal32 gain;
    Signal32 smoothedGain;
    /** Gain row of 1s for frames without a region. */
    Signal32 unitGains;
};
} // namespace kelm::audio
