#pragma once

#include "dsp/effects/TimePitchSupport.h"
#include "dsp/filters/Delay.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/processors/ProcessorParameter.h"

#include <string>
#include <vector>

/** Moves the spectral envelope (the formants) along the frequency axis by "FormantScaling" percent while the fine
    structure (the pitch) stays: per frame the envelope is estimated (a peak hold over W bins, floored 48 dB under
    its maximum and never below 10^-4.8, then smoothed by a Hann kernel of 2W taps), read at bin j x factor, and
    the spectrum is multiplied by the ratio of the scaled envelope to the unscaled one.

    Frames of N = the power of two nearest fs / 25 (2,048 at 44.1 kHz), overlap 2; latency N + N/2. W = N x
    "SmoothingWidth" / fs bins, at least 1.

    estimateEnvelope is public: the pitch shifter owns a scaler only for it and calls it under its own lock
    (this scaler's lock is not taken). Threads as the spectral base: process on the audio thread, parameters
    from any thread (atomic). Once setFormats (and prepareEnvelope for larger spectra) has run, neither process
    nor estimateEnvelope allocates, also while "SmoothingWidth" moves. */
namespace kelm::audio
{
class FormantScaling : public BaseSpectralProcessor
{
public:
    enum ParameterIndex
    {
        formantScalingIndex = 0,
        smoothingWidthIndex,
    };

    FormantScaling();
    ~FormantScaling() override = default;

    /** Refuses (false, nothing stored) differing rates or channel counts and what describeUnsupportedFormat
        refuses; otherwise frame size, windows, smoothing and reset. Allocates; not on the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    /** The base's, on the input with non-finite samples entering as 0. */
    Signal32 process(const Signal32& input, bool bypass) override;
    void setIntSetting(int blockSize) override;
    /** "Formant scaling". */
    std::string getName() const override;
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;

    /** The envelope of a magnitude spectrum (the configured channels x any number of bins), same shape. The
        result is this scaler's own buffer, overwritten by the next call. Runs updateSmoothing when
        "SmoothingWidth" changed. Allocates only for spectra longer than prepared (prepareEnvelope). */
    const Signal32& estimateEnvelope(const Signal32& magnitude);

    /** Sizes the estimator for spectra of up to maxBins bins (the pitch shifter's are twice as long). */
    void prepareEnvelope(int maxBins);

    /** W from "SmoothingWidth", the kernel, and a restart of the peak hold when W changed. No allocation. */
    void updateSmoothing();

    int getSmoothingWidthBins() const noexcept { return width; }
    int getKernelLength() const noexcept { return 2 * width; }

    /** N for a rate: the power of two nearest fs / 25 (0 below 25 Hz). */
    static int frameSizeFor(double sampleRate) noexcept;

private:
    int maxWidthBins() const noexcept;

    TypedProcessorParameter<float> formantScaling;
    TypedProcessorParameter<float> smoothingWidth;

    SlidingMaxFilter<float> peakHold;
    std::vector<float> kernel;
    int width = 1;
    int preparedBins = 0;
    int preparedChannels = 0;

    Signal32 padded;
    Signal32 held;
    Signal32 envelope;
    Signal32 magnitude;
    std::vector<float> gains;
    FiniteInputGuard inputGuard;
};
} // namespace kelm::audio
