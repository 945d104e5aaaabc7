#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <vector>

/** Turns a stream of magnitude spectra (with their phases) into a noise profile: one linear noise magnitude per
    channel and bin.

    The spectra are those of the noise reducer's frames: channels x (N/2 + 1) bins of a frame weighted by its
    analysis window, scaled so that a sinusoid of amplitude A on a bin shows magnitude A. The profile is the same
    quantity, so it can be handed to Denoiser::setNoiseProfile as it is.

    Modes (setMode, or the Mode constants):
    - learnMode (0): the arithmetic mean of all frames since the last reset, for a stretch that holds noise only;
    - adaptiveBroadbandMode (1): a running estimate of the noise floor per bin, in dB, that ignores fluctuating signal
      above it; stationary sinusoids are taken out of every frame first (removeTonalComponents), so only
      broadband noise reaches the profile;
    - adaptiveCombinedMode (2): the same on the raw magnitude, so narrowband noise (hum, whistles) is tracked too;
    - historyMode (3): the mean of the 16 quietest frames seen since the last getEstimate.

    Typical use (the wizard's noise analysis): prepare (format, hop); setMode (learnMode or historyMode); reset; update
    per frame; getEstimate; then Denoiser::setNoiseProfile with the result.

    Shapes: all frames of one run have one shape. A frame whose shape differs from the running estimate restarts
    the averaging with that frame (learn and adaptive modes) or the collection (history), so that a caller that
    forgets to reset never mixes shapes. A phase with fewer channels or bins than its magnitude skips the tonal
    test (only the frequency smoothing is applied).

    Allocation: reserve sizes the buffers for the prepared channel count and a bin count, after which update and
    getEstimate allocate nothing in learn and adaptive modes (as long as no caller still holds an estimate
    returned earlier: writing then detaches the shared storage). History mode allocates for its first 17 frames
    after construction and then recycles them. removeTonalComponents allocates its result.

    No lock: the owner serialises the calls (the noise reducer under its processor lock, the analysis task on its
    worker thread). Nothing here throws apart from std::bad_alloc. Not copyable. */
namespace kelm::audio
{
/** Whether an update brings a new frame or the very frame of the previous update once more. */
enum class FrameRepeat
{
    newFrame,
    /** Same magnitude and phase as the previous update, unchanged: the adaptive modes reuse the tonal-free
        spectrum and the levels they derived from it (when the previous update derived them) instead of deriving
        them again. The state still advances as for any frame. */
    sameFrame,
};

/** out[b] = sum over i of kernel[i] x in[b + i - (taps - 1) / 2] for b in [0, count), values outside [0, count)
    counting as zero: the centred, same-length convolution of a short symmetric kernel. in and out must not
    overlap. No allocation. */
void convolveCentred(const float* in, float* out, int count, const float* kernel, int taps) noexcept;

class NoiseEstimator
{
public:
    /** Values of the mode. */
    enum Mode : std::int32_t
    {
        learnMode = 0,
        adaptiveBroadbandMode = 1,
        adaptiveCombinedMode = 2,
        historyMode = 3,
    };

    /** Frames the history keeps. */
    static constexpr int historyLength = 16;
    /** Taps of the frequency-smoothing kernel. */
    static constexpr int smoothingTaps = 21;
    /** Level below which a magnitude counts as -100 dB in the adaptive modes. */
    static constexpr float minimumLevel = 1e-5f;

    /** Mode adaptiveBroadband, time constant 1 s, nothing prepared. The smoothing kernel is built here already, so
        learn and history work without prepare. */
    NoiseEstimator();
    virtual ~NoiseEstimator() = default;
    NoiseEstimator(const NoiseEstimator&) = delete;
    NoiseEstimator& operator=(const NoiseEstimator&) = delete;

    /** Stores the frames' format (channel count, sample rate) and the hop in samples between frames, which the
        adaptive time constant needs. Does not reset: the owner resets after it. */
    void prepare(const AudioFormat& format, int hop);

    /** Sizes every buffer for frames of the prepared channel count and bins bins, so that update allocates
        nothing for such frames. Allocates. */
    void reserve(int bins);

    /** Stores the mode (0 ... 3; any other value makes update do nothing) and the adaptive half-life in seconds.
        Does not reset: callers reset when they need to. */
    void setMode(int mode, float timeConstantSeconds);

    /** Forgets the averaging state: frame count, elapsed time, estimate, mean level and variance. The history is
        kept. */
    void reset();

    /** One frame (channels x bins; phase in radians): learn in mode 0, adapt in modes 1 and 2, addToHistory in
        mode 3, nothing otherwise. */
    void update(const Signal32& magnitude, const Signal32& phase, FrameRepeat repeat = FrameRepeat::newFrame);

    /** Mode 0: the running arithmetic mean of all frames since the reset. */
    void learn(const Signal32& magnitude);

    /** Modes 1 and 2: follows the noise floor with the half-life getTimeConstant (shorter while less audio than
        that has been seen). The first frame after a reset becomes the estimate; from the second on, each bin is
        tracked as a mean level and deviation in dB, and the estimate is 10^((mean - 4 sigma) / 20) x 10^0.94
        with sigma at least 4.7 dB: steady noise gives its mean level, a fluctuating bin (signal on top of the
        noise) a lower one. Levels below 1e-5 count as -100 dB. */
    void adapt(const Signal32& magnitude, const Signal32& phase, FrameRepeat repeat = FrameRepeat::newFrame);

    /** Mode 3: keeps the frame (after removeTonalComponents) when it is among the 16 quietest (smallest sum) since
        the last getEstimate. */
    void addToHistory(const Signal32& magnitude, const Signal32& phase);

    /** The current profile (channels x bins; empty before the first frame). In history mode it is first rebuilt
        as the mean of the kept frames, and the history is emptied, so every call starts a new collection; with an
        empty history the previous estimate is returned unchanged. The result shares the estimator's storage. */
    Signal32 getEstimate();

    /** The magnitude with every stationary sinusoid taken out and smoothed across frequency: after taking pi from
        the phase of every odd bin (the analysis window is centred in the frame), a bin whose phase agrees with
        both neighbours (|d1| + |d2| < 0.2 rad) belongs to a sinusoid, and it and its neighbours are set to zero;
        the result is convolved with a 21-point Hann kernel of unit sum (centred, zero outside the frame).
        Allocates its result. */
    Signal32 removeTonalComponents(const Signal32& magnitude, const Signal32& phase);

    int getMode() const noexcept { return mode; }
    float getTimeConstant() const noexcept { return timeConstant; }
    /** Seconds of audio given to the adaptive update since the last reset. */
    float getElapsedSeconds() const noexcept { return elapsed; }
    /** Frames averaged in learn mode since the last reset. */
    std::int64_t getFrameCount() const noexcept { return frameCount; }
    /** Frames waiting in the history. */
    int getHistorySize() const noexcept { return static_cast<int>(historyHeap.size()); }
    const AudioFormat& getFormat() const noexcept { return format; }
    int getHop() const noexcept { return hop; }
    /** The smoothing kernel's 21 weights (sum 1). */
    const std::vector<float>& getSmoothingKernel() const noexcept { return smoothingKernel; }

private:
    struct HistoryEntry
    {
        Signal32 frame;
        float key = 0.0f;
    };

    /** Writes removeTonalComponents of the magnitude into out (sized to its shape). */
    void removeTonalComponentsInto(const Signal32& magnitude, const Signal32& phase, Signal32& out);
    /** Computes `estimate` from the mean levels and variances if an adaptive update left it pending. */
    void resolvePendingEstimate();
    /** Restarts the adaptive or learn state when the frame's shape differs from the estimate's. */
    void restartOnShapeChange(const Signal32& frame);

    AudioFormat format;
    int hop = 0;
    std::int64_t frameCount = 0;
    std::int32_t mode = adaptiveBroadbandMode;
    float timeConstant = 1.0f;
    float elapsed = 0.0f;
    Signal32 estimate;
    Signal32 meanLevel;
    Signal32 levelVariance;
    std::vector<float> smoothingKernel;
    /** Max-heap on key (std::push_heap order). */
    std::vector<HistoryEntry> historyHeap;
    std::vector<Signal32> spareFrames;

    // Scratch of the tonal test and the adaptive update, sized by reserve.
    Signal32 adjustedPhase;
    /** 1.0 where the tonal test holds, per bin of the channel being tested. */
    Signal32 tonalBins;
    /** Square roots of one channel's level variances. */
    Signal32 deviations;
    /** The adaptive levels changed since `estimate` was last computed from them (see resolvePendingEstimate). */
    bool estimatePending = false;
    Signal32 maskedMagnitude;
    Signal32 tonalFree;
    /** The levels in dB of the last adaptive frame, and whether they and tonalFree belong to it. */
    Signal32 frameLevels;
    bool hasTonalFree = false;
    bool hasFrameLevels = false;
};
} // namespace kelm::audio
