#pragma once

#include "dsp/filters/IirFilter.h"
#include "dsp/signals/Signal.h"

#include <complex>
#include <vector>

/** Follows one sinusoidal component of a multichannel block stream and synthesises it with continuous phase, so
    that the owner can subtract it (the hum remover keeps one per harmonic).

    Per block: a band-pass (Q 10) isolates the component at f = h x f0, a single-bin Fourier transform over the
    largest whole number of its periods measures its amplitude and phase at the block's first frame, and the phase
    is compared with the one predicted from the previous block. A component whose phase wanders by more than the
    threshold is not stable: its synthesis fades to silence within the block. Otherwise the synthesis ramps from
    the previous amplitude to the new one (half-Hann ramp; the amplitude rises by at most 1.5 times per accepted
    block, from at least 0.001) and bends its phase so that it arrives exactly at the phase predicted for the next
    block, so consecutive blocks join without a step. The first block after setFormat or reset starts at the
    measured phase and amplitude and never fades out.

    Nothing is synthesised, and no state changes, for a component that cannot be measured in the block: f above
    0.49 x sample rate, f0 or h not positive, or a fundamental period longer than the block.

    Threads: none of its own; the owner serialises calls. setFormat and prepare allocate; once prepared for blocks
    of up to n frames, synthesizeInto allocates nothing. Movable, not copyable (the band-pass holds stream
    state). */
namespace kelm::audio
{
class SinusoidalSynthesis
{
public:
    /** No channels, sample rate 0, threshold 1.0 rad; the next block is a first block. */
    SinusoidalSynthesis();
    virtual ~SinusoidalSynthesis() = default;
    SinusoidalSynthesis(const SinusoidalSynthesis&) = delete;
    SinusoidalSynthesis& operator=(const SinusoidalSynthesis&) = delete;
    SinusoidalSynthesis(SinusoidalSynthesis&&) noexcept = default;
    SinusoidalSynthesis& operator=(SinusoidalSynthesis&&) noexcept = default;

    /** Stores the channel count and the sample rate in Hz, then resets. A negative channel count or a sample rate
        that is not a positive finite number is refused: false, nothing changes. Allocates. */
    bool setFormat(int channels, double sampleRateHz);

    /** Sizes the working buffers for blocks of up to maxFrames frames (synthesizeInto grows them otherwise). */
    void prepare(int maxFrames);

    /** Forgets the component: inactive, next block a first block, band-pass state, amplitudes and predicted
        phases zero. No allocation. */
    virtual void reset();

    /** Largest accepted phase deviation per block, in radians (pi accepts everything, 0 only exact matches). */
    void setThreshold(float radians) noexcept { threshold = radians; }
    float getThreshold() const noexcept { return threshold; }

    /** Whether the last synthesised block was accepted as a stable component (of the last channel). */
    bool isActive() const noexcept { return active; }

    /** The component at f = h x f0 Hz in x (channels x n): a new channels x n signal. Allocates the result. */
    Signal32 synthesize(const Signal32& x, float f0, int h);

    /** As synthesize, into out (set to channels x n; no allocation when its storage is large enough and not
        shared). Rows x lacks read as silence. No exception once prepared. */
    void synthesizeInto(const Signal32& x, float f0, int h, Signal32& out);

    int getNumChannels() const noexcept { return channelCount; }
    double getSampleRate() const noexcept { return sampleRate; }
    /** Per channel: the amplitude estimate, the amplitude reached at the end of the last block, and the phase in
        radians expected at the first frame of the next block. */
    const std::vector<float>& getTrackedAmplitudes() const noexcept { return trackedAmplitude; }
    const std::vector<float>& getBlockAmplitudes() const noexcept { return blockAmplitude; }
    const std::vector<float>& getPredictedPhases() const noexcept { return predictedPhase; }

private:
    struct Measurement
    {
        float amplitude = 0.0f;
        float phase = 0.0f;
        float deviation = 0.0f;
    };

    /** Per channel: the band-pass's last two inputs and outputs. */
    struct BandPassState
    {
        double x1 = 0.0;
        double x2 = 0.0;
        double y1 = 0.0;
        double y2 = 0.0;
    };
    /** The band-pass y[k] = b0 x[k] + b2 x[k-2] - a1 y[k-1] - a2 y[k-2] (its b1 is zero), normalised, and the
        factors of y[k+1] written from the state before y[k]: c1 = a1 a1 - a2, c2 = a1 a2. */
    struct BandPassTaps
    {
        double b0 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
        double c1 = 0.0;
        double c2 = 0.0;
    };

    void setBandPass(double frequencyHz);
    /** Sets the band-pass's state to that of x's first period repeated (x's missing rows read as silence). */
    void primeBandPass(const Signal32& x, int period, int frames);
    /** Runs the band-pass over the first n frames of rows (channels firstChannel on, count of them) and, when sums is
        given, forms their single-bin transforms at w radians per sample over the first length frames (the
        filtered samples rounded to single precision, times e^(-i w k)), which refer to the block's first frame.
        The filtered block itself is never stored. */
    template <int count>
    void filterAndSumBins(const float* const* rows, int firstChannel, int n, int length, double w,
                          std::complex<double>* sums) noexcept;
    /** The band-pass over frames [begin, end) of x, two frames at a time (filterPair) and a last odd one alone. */
    static void filterFrames(const BandPassTaps& taps, const float* x, int begin, int end,
                             BandPassState& state) noexcept;
    static void filterPair(const BandPassTaps& taps, float first, float second, BandPassState& state, double& y0,
                           double& y1) noexcept;
    static double filterOne(const BandPassTaps& taps, float x, BandPassState& state) noexcept;
    /** Measures channel c from its single-bin transform over whole periods (sum); updates the prediction, the
        activity and (for an accepted block) the tracked amplitude. */
    Measurement estimateComponent(int channel, double frequencyHz, int frames, std::complex<double> sum);
    /** One channel's synthesis over a block: start phase, phase step, start amplitude and its change, output. */
    struct SynthesisPlan
    {
        double theta = 0.0;
        double omega = 0.0;
        float a0 = 0.0f;
        float da = 0.0f;
        float* out = nullptr;
    };
    /** Measures the channel (estimateComponent), updates its amplitudes and the activity, and returns what its
        synthesis needs. */
    SynthesisPlan planChannel(int channel, double frequency, int n, double baseStep, std::complex<double> sum,
                              float* out);
    /** Writes count channels' blocks of n frames, their recurrences interleaved; ramp is the crossfade shape. */
    template <int count>
    static void synthesizeChannels(const SynthesisPlan* plans, int n, const float* ramp) noexcept;
    /** rampShape[j] = (1 - cos(pi j / frames)) / 2, the amplitude crossfade of a block; kept while frames stays. */
    void computeRampShape(int frames);

    int channelCount = 0;
    double sampleRate = 0.0;
    float threshold = 1.0f;
    bool firstBlock = true;
    FilterCoefficients bandPassCoefficients;
    BandPassTaps bandPassTaps;
    std::vector<BandPassState> bandPassState;
    std::vector<float> trackedAmplitude;
    std::vector<float> blockAmplitude;
    std::vector<float> predictedPhase;
    bool active = false;

    Signal32 primer;
    std::vector<float> silence;
    std::vector<float> rampShape;
};
} // namespace kelm::audio
