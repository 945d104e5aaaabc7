#pragma once

#include "dsp/maths/Interpolation.h"
#include "dsp/maths/PhaseReconstruction.h"
#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/NoiseGenerator.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

/** Requantises float audio to "TargetResolution" bits (8 to 24) with triangular dither and noise shaping by error
    feedback. The output stays float, on the grid of 1 / 2^(bits - 1); values beyond full scale pass unlimited.

    The shaping filter follows the threshold of hearing (a spline through 32 points, mean removed, halved and
    capped at "MaxNoiseShapingLevel"): its minimum-phase impulse response h on N points (the power of two nearest
    to fs / 25) is cut to L = "FilterLength" ms of taps under a half Hann window w, so that the noise transfer
    function is H(z) = 1 + sum over m = 1 .. L of w[m] h[m] z^-m. L = 0 gives plain dithered rounding.

    Threads: process on the audio thread; parameters and getNoiseShapingResponse on the message thread (the
    response is transformed with an FFT of its own, outside the lock). setFormats sizes the coefficients and the
    error history for 5 ms, so process allocates nothing, a redesign included (blocks up to max(block size,
    4096) frames). Non-finite input samples count as 0. The dither seed of each format change comes from a
    process-wide counter. */
namespace kelm::audio
{
class Dithering : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        targetResolutionIndex = 0,
        maxNoiseShapingLevelIndex,
        ditherLevelIndex,
        filterLengthIndex,
    };

    Dithering();
    ~Dithering() override;

    /** Unequal channel counts or rates, or a format describeUnsupportedFormat refuses: false with nothing stored or
        redesigned (asked again, false again). Equal to the current formats: true, nothing redone (no reseed, no
        reset). Else stores both, designs, reseeds the dither, resets and tells the listeners. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** Sample counter 0 and error history zeroed; the dither source keeps its state. */
    void reset() override;
    /** The requantised block; bypass returns the input and advances nothing. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** "Dither". */
    std::string getName() const override;

    /** 1 x bandCount: the noise transfer function's magnitude in dB on bands spaced logarithmically from
        minimumFrequency to maximumFrequency; zeros without a shaping filter. Runs a pending redesign. Message
        thread; allocates. */
    Signal32 getNoiseShapingResponse(float minimumFrequency, float maximumFrequency, int bandCount);

    /** L, the shaping filter's taps. */
    int getFilterLength() const;
    /** N, the design's FFT size (0 before the first design). */
    int getDesignSize() const;
    /** Designs so far (tests). */
    int getDesignCount() const;
    /** The seed of the last reseed (tests). */
    int getSeed() const;

private:
    void prepareDesign();
    void designNoiseShapingFilter();

    mutable std::recursive_mutex lock;

    TypedProcessorParameter<int> targetResolution;
    TypedProcessorParameter<float> maxNoiseShapingLevel;
    TypedProcessorParameter<float> ditherLevel;
    TypedProcessorParameter<float> filterLength;

    RealFft fft;
    PhaseReconstruction minimumPhase;
    SplineInterpolation threshold;
    NoiseGenerator ditherSource;

    // Design working set, sized in setFormats.
    int designSize = 0;
    std::vector<float> centredThreshold; // 0.5 x (T - mean T), before the cap
    Signal32 magnitude;
    Signal32 phase;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> impulse;

    /** Entry j: the feedback coefficient for a lag of L - j samples. Capacity for 5 ms. */
    std::vector<float> coefficients;
    /** Per channel a ring of L errors, at a stride of the 5 ms capacity. */
    std::vector<float> errorHistory;
    int historyStride = 0;
    int historyLength = -1;
    std::int64_t sampleCounter = 0;

    Signal32 ditherA;
    Signal32 ditherB;
    Signal32 outputs[2];
    int nextOutput = 0;
    /** Frames the buffers above hold; a longer block runs through them in slices of this size. */
    int capacityFrames = 0;
    Signal32 sliceInput;
    /** The output of a longer block; kept across format changes, so that it grows once. */
    Signal32 longResult;
    int channels = 0;
    int designCount = 0;
    int seed = 0;
    bool prepared = false;
};
} // namespace kelm::audio
