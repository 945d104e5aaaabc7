#pragma once

#include "dsp/signals/Signal.h"
#include "dsp/signals/SignalFifo.h"

#include <functional>
#include <type_traits>
#include <vector>

/** Streaming building blocks over multichannel blocks that keep their history across calls: a whole-sample
    delay that crossfades when its length changes, a look-ahead sliding maximum with a constant-time peak-hold
    rule, and a recirculating (comb) delay with an optional hook in its loop.

    Each process call returns a block of the input's length and channel count; a block with a new channel count
    empties the history and starts again. None takes a lock (the owning processor's lock covers them) and none is
    copyable. Steady-state calls allocate nothing, except that a caller who keeps the previous output, or writes
    into a block it passed to Delay or SlidingMaxFilter while the line still queues it (blocks are queued shared,
    not copied), makes that copy-on-write happen; a change of length or channel count allocates. Only the float
    forms exist.

    Delay and SlidingMaxFilter also have a prepared mode (prepare): they then copy each block into storage of
    their own, so a caller that refills one block in place pays no copy-on-write and nothing allocates once
    sized (a change of length or channel count still may). The output is the same in both modes. */
namespace kelm::audio
{
/** Delays a stream by getDelaySamples() whole frames. When the delay changes between calls the held frames are
    crossfaded (cosine ramps over the new length) instead of jumping, so a change makes no click. */
template <typename T>
class Delay
{
    static_assert(std::is_same_v<T, float>, "only the float form exists");

public:
    Delay() = default;
    virtual ~Delay() = default;
    Delay(const Delay&) = delete;
    Delay& operator=(const Delay&) = delete;

    /** Frames of delay for the next call; negative counts as 0. */
    void setDelaySamples(int frames) noexcept { delaySamples = frames < 0 ? 0 : frames; }
    int getDelaySamples() const noexcept { return delaySamples; }

    /** Prepared mode: storage of its own for channels x (delay + maxFrames) frames, the silence a restart needs
        and the room a change of delay crossfades in, sized for the current delay (so a change up to it allocates
        nothing); then empties the line. Allocates; call after setDelaySamples. */
    void prepare(int channels, int maxFrames);

    /** Empties the line: the next block starts from silence. Keeps prepared storage. */
    void reset() noexcept;

    /** The input delayed by the delay: after a restart the first D output frames are silence; D = 0 returns the
        input's frames. */
    Signal32 process(const Signal32& input);

private:
    template <typename Fifo>
    void resize(Fifo& fifo, int heldFrames);
    template <typename Fifo>
    Signal32 run(Fifo& fifo, const Signal32& input);

    SignalFifo buffer;
    BoundedSignalFifo ownBuffer;
    bool prepared = false;
    Signal32 silence;
    /** The frames a change of delay crossfades, sized for the prepared delay. */
    Signal32 scratchA, scratchB;
    int channels = 0;
    int delaySamples = 0;
    Signal32 output;
};

/** Running maximum of each channel over the window of the last W + 1 frames ending at the current frame, aligned
    with the input (no added delay): a new peak is output at once and held for W + 1 frames; after that the output
    follows the oldest frame of the window until a newer frame exceeds it (smaller peaks overtaken earlier are not
    remembered). An owner that delays its audio by W frames therefore sees every peak W frames ahead of time. */
template <typename T>
class SlidingMaxFilter
{
    static_assert(std::is_same_v<T, float>, "only the float form exists");

public:
    SlidingMaxFilter() = default;
    virtual ~SlidingMaxFilter() = default;
    SlidingMaxFilter(const SlidingMaxFilter&) = delete;
    SlidingMaxFilter& operator=(const SlidingMaxFilter&) = delete;

    /** W, frames of look-ahead; negative counts as 0. A change between calls keeps the held frames (the
        newest W of them, or all of them behind zeros). */
    void setWindowLength(int frames) noexcept { windowLength = frames < 0 ? 0 : frames; }
    int getWindowLength() const noexcept { return windowLength; }

    /** Prepared mode: storage of its own for channels x (W + maxFrames) frames, the silence a restart needs and
        the working window, sized for the current W; then restarts. Allocates; call after setWindowLength. */
    void prepare(int channels, int maxFrames);

    /** Restarts: the history becomes W zeros and the held values the smallest normal float on the next block.
        Keeps prepared storage. */
    void reset() noexcept;

    Signal32 process(const Signal32& input);

private:
    template <typename Fifo>
    Signal32 run(Fifo& fifo, const Signal32& input);

    std::vector<float> heldMax;
    std::vector<int> holdCount;
    SignalFifo buffer;
    BoundedSignalFifo ownBuffer;
    bool prepared = false;
    Signal32 silence;
    int channels = 0;
    int windowLength = 0;
    Signal32 window;
    Signal32 output;
};

/** Feedback comb: y[t] = w[t - D], w[t] = x[t] + g y[t], where the loop processor (when set) may change w in
    chunks of at most D frames before it is stored. The output carries only the delayed, recirculated signal. */
template <typename T>
class FeedbackDelay
{
    static_assert(std::is_same_v<T, float>, "only the float form exists");

public:
    using LoopProcessor = std::function<void(Signal32&)>;

    FeedbackDelay() = default;
    virtual ~FeedbackDelay() = default;
    FeedbackDelay(const FeedbackDelay&) = delete;
    FeedbackDelay& operator=(const FeedbackDelay&) = delete;

    /** D, frames of delay; below 1 counts as 1 (each loop pass needs at least one frame to make progress). A
        change keeps the newest held frames (dropping the oldest) or appends silence. */
    void setDelaySamples(int frames) noexcept { delaySamples = frames < 1 ? 1 : frames; }
    int getDelaySamples() const noexcept { return delaySamples; }

    /** g, the linear gain of the fed-back signal. */
    void setFeedbackGain(float gain) noexcept { feedbackGain = gain; }
    float getFeedbackGain() const noexcept { return feedbackGain; }

    /** Called with each chunk (channels x at most D frames) before it enters the line; an empty function removes
        it. The chunk's shape must stay as given. */
    void setLoopProcessor(LoopProcessor processor) { loopProcessor = std::move(processor); }

    /** Makes room for delays of up to maxDelayFrames and blocks of up to maxBlockFrames on that many channels,
        keeping what the line holds, so that process then changes D and runs without allocating. Allocates. */
    void reserve(int channelCount, int maxDelayFrames, int maxBlockFrames);

    /** Forgets what the line holds: the next D frames out are silence. Touches no memory and allocates nothing,
        whatever D. */
    void reset() noexcept { silentFrames = ringFrames; }

    /** Allocation-free once reserved for the input's channels, the delay and the block length. */
    Signal32 process(const Signal32& input);

private:
    void resize();

    /** The line as a ring: D frames held in the first ringFrames frames of each row, the oldest at readIndex; the
        rest of the rows is room for longer delays. */
    Signal32 ring;
    int ringFrames = 0;
    int readIndex = 0;
    /** The oldest held frames that a reset made silent without clearing them. */
    int silentFrames = 0;
    LoopProcessor loopProcessor;
    float feedbackGain = 0.0f;
    int channels = 0;
    int delaySamples = 1;
    Signal32 chunk;
    Signal32 output;
};

extern template class Delay<float>;
extern template class SlidingMaxFilter<float>;
extern template class FeedbackDelay<float>;
} // namespace kelm::audio
