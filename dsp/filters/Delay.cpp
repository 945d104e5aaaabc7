/*
 * Implements three multichannel block processors that work on a history of earlier frames: a plain
 * delay, a peak hold that looks ahead over a window, and a delay whose output is fed back into its
 * own line. The first two keep their history in one of two FIFOs, chosen by whether prepare has
 * run, so their work is written as templates over the FIFO type. Each process call first fits the
 * history to the current channel count and length, then takes out as many frames as came in. The
 * third reads and rewrites a ring instead, in chunks no longer than the delay. A new channel count
 * discards the history.
 */
#include "dsp/filters/Delay.h"

#include "dsp/maths/WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

namespace kelm::audio
{
namespace
{
// Returns a newly built block, so it allocates; the window filter needs it only when its window
// has grown.
template <typename Fifo>
Signal32 popFrames(Fifo& fifo, int channels, int count)
{
    Signal32 frames(channels, count);
    fifo.popInto(frames);
    return frames;
}

/** Pushes count frames of silence, from the prepared block when it is large enough. */
template <typename Fifo>
void pushSilence(Fifo& fifo, const Signal32& silence, int channels, int count)
{
    if (count <= 0)
        return;
    if (silence.getNumChannels() == channels && silence.getNumFrames() >= count)
    {
        // The ranged push is compiled only for the bounded FIFO; other FIFO types drop through to
        // the freshly allocated block below.
        if constexpr (std::is_same_v<Fifo, BoundedSignalFifo>)
        {
            fifo.push(silence, 0, count);
            return;
        }
    }
    fifo.push(Signal32(channels, count, 0.0f));
}
} // namespace

// Sizes everything from the delay and the largest block. The FIFO needs room for both together,
// because run pushes a whole block before it pops one.
template <typename T>
void Delay<T>::prepare(int channelCount, int maxFrames)
{
    channels = std::max(channelCount, 0);
    const int frames = std::max(maxFrames, 0);
    prepared = true;
    ownBuffer.prepare(channels, delaySamples + frames);
    silence = Signal32(channels, delaySamples, 0.0f);
    output = Signal32(channels, frames);
    // A change of delay up to the prepared one crossfades through these without allocating.
    scratchA = Signal32(channels, delaySamples);
    scratchB = Signal32(channels, delaySamples);
    reset();
}

// Leaves both FIFOs empty rather than filled with silence; the next run finds zero held frames and
// has resize push the delay's worth of silence.
template <typename T>
void Delay<T>::reset() noexcept
{
    buffer.clear();
    ownBuffer.clear();
}

namespace
{
/** The cosine ramp of makeCosineRamp at frame i of length frames, computed where it is needed. */
float cosineRampAt(int i, int frames, double from, double to)
{
    // With from 1 and to 0, half is -0.5, giving 1 at i = 0 and 0.5 at the midpoint. The end value
    // itself is not reached while i stays below frames, and frames must not be 0.
    const double half = (to - from) / 2.0;
    return static_cast<float>((from + half) - half * std::cos(std::numbers::pi * i / frames));
}

/** A block of channels x frames: the scratch itself when it is large enough (no allocation), else a new one. */
Signal32& shapedScratch(Signal32& scratch, int channels, int frames)
{
    if (scratch.hasCapacity(channels, frames))
        scratch.setSize(channels, frames);
    else
        scratch = Signal32(channels, frames);
    return scratch;
}
} // namespace

// Brings the FIFO to exactly delaySamples frames. It runs before the new block is pushed, so the
// frame count it compares is the delay in force so far.
template <typename T>
template <typename Fifo>
void Delay<T>::resize(Fifo& fifo, int heldFrames)
{
    const int d = delaySamples;
    if (d == heldFrames)
        return;
    if (d < heldFrames)
    {
        if (d == 0)
        {
            fifo.skip(heldFrames);
            return;
        }
        // Fade the oldest d frames (what would have come out next) into the newest d.
        Signal32& oldest = shapedScratch(scratchA, channels, d);
        // Peeked, not popped, because the two ranges can overlap. With 5 held and d = 3, oldest
        // takes frames 0 to 2, the skip drops 2, and newest takes frames 2 to 4, which empties the
        // FIFO for the push below.
        fifo.peekInto(oldest);
        fifo.skip(heldFrames - d);
        Signal32& newest = shapedScratch(scratchB, channels, d);
        fifo.popInto(newest);
        for (int c = 0; c < channels; ++c)
        {
            float* m = oldest.getWritePointer(c);
            const float* b = newest.getReadPointer(c);
            // The two gains add up to 1 at every t, so material that is equal in both ranges keeps
            // its level.
            for (int t = 0; t < d; ++t)
                m[t] = m[t] * cosineRampAt(t, d, 1.0, 0.0) + b[t] * cosineRampAt(t, d, 0.0, 1.0);
        }
        fifo.push(oldest);
        return;
    }
    if (heldFrames == 0)
    {
        pushSilence(fifo, silence, channels, d);
        return;
    }
    // Spread the held frames over the longer line: fading out from its start, fading in at its end.
    Signal32& held = shapedScratch(scratchA, channels, heldFrames);
    fifo.popInto(held);
    Signal32& mixed = shapedScratch(scratchB, channels, d);
    // With 2 held frames and d = 4, gap is 2: one copy lands on frames 0 and 1, the other on 2 and
    // 3. If gap is smaller than heldFrames the copies overlap, hence the zero fill and the
    // additions.
    const int gap = d - heldFrames;
    for (int c = 0; c < channels; ++c)
    {
        const float* h = held.getReadPointer(c);
        float* m = mixed.getWritePointer(c);
        std::fill_n(m, d, 0.0f);
        for (int t = 0; t < heldFrames; ++t)
        {
            m[t] += h[t] * cosineRampAt(t, d, 1.0, 0.0);
            m[gap + t] += h[t] * cosineRampAt(t, d, 0.0, 1.0);
        }
    }
    fifo.push(mixed);
}

template <typename T>
template <typename Fifo>
Signal32 Delay<T>::run(Fifo& fifo, const Signal32& input)
{
    if (input.getNumChannels() != channels)
    {
        channels = input.getNumChannels();
        fifo.clear();
    }
    if (channels == 0)
        return input;
    // Done before the empty-block check, so a changed delay takes effect even on a call without
    // frames.
    resize(fifo, static_cast<int>(fifo.size()));
    if (input.isEmpty())
        return input;
    const int frames = input.getNumFrames();
    // The FIFO holds d frames here. With d = 3 and a block of 2, the pop returns the two oldest
    // and leaves 3 again; with d = 0 the block itself comes out.
    fifo.push(input);
    output.makeWritable(channels, frames);
    fifo.popInto(output);
    return output;
}

template <typename T>
Signal32 Delay<T>::process(const Signal32& input)
{
    return prepared ? run(ownBuffer, input) : run(buffer, input);
}

template <typename T>
void SlidingMaxFilter<T>::prepare(int channelCount, int maxFrames)
{
    const int frames = std::max(maxFrames, 0);
    const int count = std::max(channelCount, 0);
    prepared = true;
    ownBuffer.prepare(count, windowLength + frames);
    silence = Signal32(count, windowLength, 0.0f);
    window = Signal32(count, windowLength + frames);
    output = Signal32(count, frames);
    // This is the smallest positive normal float, not the most negative one, so zero or negative
    // input does not raise the starting value. Assigning here also reserves the storage that run
    // assigns again.
    heldMax.assign(static_cast<std::size_t>(count), std::numeric_limits<float>::min());
    holdCount.assign(static_cast<std::size_t>(count), 0);
    reset();
}

template <typename T>
void SlidingMaxFilter<T>::reset() noexcept
{
    // A channel count of 0 makes the next block re-initialise the history and the held values.
    channels = 0;
    buffer.clear();
    ownBuffer.clear();
}

template <typename T>
Signal32 SlidingMaxFilter<T>::process(const Signal32& input)
{
    return prepared ? run(ownBuffer, input) : run(buffer, input);
}

// Output frame i lines up with x[i], which is w frames older than the newest frame examined, so
// the signal leaves w frames late and a peak shows in the output before it arrives.
template <typename T>
template <typename Fifo>
Signal32 SlidingMaxFilter<T>::run(Fifo& fifo, const Signal32& input)
{
    const int w = windowLength;
    if (input.getNumChannels() != channels)
    {
        channels = input.getNumChannels();
        heldMax.assign(static_cast<std::size_t>(channels), std::numeric_limits<float>::min());
        holdCount.assign(static_cast<std::size_t>(channels), 0);
        fifo.clear();
        if (channels > 0 && w > 0)
            pushSilence(fifo, silence, channels, w);
    }
    if (channels == 0)
        return input;

    // The window must hold exactly W frames ahead of each block, also after W changed.
    const auto held = static_cast<int>(fifo.size());
    if (held > w)
        fifo.skip(held - w);
    else if (held < w)
    {
        // The silence has to be older than the kept frames, so they are taken out and pushed back
        // behind it.
        const Signal32 kept = popFrames(fifo, channels, held);
        pushSilence(fifo, silence, channels, w - held);
        fifo.push(kept);
    }

    if (input.isEmpty())
        return input;
    const int frames = input.getNumFrames();
    fifo.push(input);
    window.setSize(channels, w + frames);
    fifo.peekInto(window);
    output.makeWritable(channels, frames);

    for (int c = 0; c < channels; ++c)
    {
        const float* x = window.getReadPointer(c);
        float* y = output.getWritePointer(c);
        float peak = heldMax[static_cast<std::size_t>(c)];
        int count = holdCount[static_cast<std::size_t>(c)];
        for (int i = 0; i < frames; ++i)
        {
            const float newest = x[i + w];
            // Tested before the expiry below, so a new peak rearms the hold first. With w = 2 and
            // a peak of 5 seen at i = 0, y is 5 for i = 0 to 2, the last being the peak's own
            // frame; from i = 3 the output follows x[i] until a larger frame comes in.
            if (newest > peak)
            {
                peak = newest;
                count = w;
            }
            if (count < 0)
                peak = x[i];
            y[i] = peak;
            // Saturate so a long quiet stretch cannot overflow the counter.
            count = std::max(count - 1, -1);
        }
        heldMax[static_cast<std::size_t>(c)] = peak;
        holdCount[static_cast<std::size_t>(c)] = count;
    }
    // Drops as many frames as were pushed, leaving the w newest as look-behind for the next block.
    fifo.skip(frames);
    return output;
}

// Grows the storage without changing the delay; ringFrames is the length in use and may be less
// than the capacity. Returns early, contents untouched, when the ring already fits.
template <typename T>
void FeedbackDelay<T>::reserve(int channelCount, int maxDelayFrames, int maxBlockFrames)
{
    const int capacity = std::max({maxDelayFrames, delaySamples, 1});
    const int block = std::max(maxBlockFrames, 1);
    output.reserve(std::max(channelCount, 1), block);
    chunk.reserve(std::max(channelCount, 1), block);
    if (channelCount == channels && ring.getNumFrames() >= capacity)
        return;
    Signal32 larger(std::max(channelCount, 0), capacity, 0.0f);
    // The held frames move over in order, the oldest first.
    for (int c = 0; c < channels && c < channelCount && ringFrames > 0; ++c)
    {
        const float* from = ring.getReadPointer(c);
        float* to = larger.getWritePointer(c);
        for (int t = 0; t < ringFrames; ++t)
            to[t] = t < silentFrames ? 0.0f : from[(readIndex + t) % ringFrames];
    }
    // Rows of another layout are not carried on: with a length of 0, the next resize starts from
    // silence.
    if (channelCount != channels)
        ringFrames = 0;
    ring = std::move(larger);
    channels = std::max(channelCount, 0);
    readIndex = 0;
    silentFrames = 0;
}

// Changes the length in use while keeping the newest frames. Going from 4 to 2, a b c d becomes c
// d; going from 2 to 4, a b becomes a b 0 0, so a and b still come out next.
template <typename T>
void FeedbackDelay<T>::resize()
{
    const int d = delaySamples;
    if (ringFrames == d && ring.getNumChannels() == channels)
        return;
    if (ring.getNumChannels() != channels || ring.getNumFrames() < d)
        reserve(channels, d, output.getNumFrames());
    // In place: the held frames turn to start at the oldest, the newest stay and new room behind them is silence.
    const int keep = std::min(ringFrames, d);
    const int skip = ringFrames - keep;
    for (int c = 0; c < channels; ++c)
    {
        float* row = ring.getWritePointer(c);
        std::rotate(row, row + readIndex, row + ringFrames);
        std::copy(row + skip, row + ringFrames, row);
        std::fill(row + keep, row + d, 0.0f);
    }
    // The silent frames are the oldest ones, so shortening removes them first: 3 silent with 2
    // skipped leaves 1.
    silentFrames = std::clamp(silentFrames - skip, 0, keep);
    ringFrames = d;
    readIndex = 0;
}

// The output is the delayed signal alone; the input is heard only after a pass through the ring.
template <typename T>
Signal32 FeedbackDelay<T>::process(const Signal32& input)
{
    if (input.getNumChannels() != channels)
    {
        channels = input.getNumChannels();
        ring = Signal32();
        ringFrames = 0;
        readIndex = 0;
        silentFrames = 0;
    }
    if (channels == 0)
        return input;
    resize();
    if (input.isEmpty())
        return input;

    const int frames = input.getNumFrames();
    const int d = ringFrames;
    const float g = feedbackGain;
    output.makeWritable(channels, frames);
    int done = 0;
    while (done < frames)
    {
        // A chunk never exceeds the delay, so no frame it reads depends on one it has yet to
        // write. With d = 100 and a block of 256 the chunks are 100, 100 and 56.
        const int count = std::min(d, frames - done);
        const int silent = std::min(silentFrames, count);
        chunk.makeWritable(channels, count);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = input.getReadPointer(c) + done;
            const float* line = ring.getReadPointer(c);
            float* y = output.getWritePointer(c) + done;
            float* wet = chunk.getWritePointer(c);
            int r = readIndex;
            for (int t = 0; t < count; ++t)
            {
                const float held = t < silent ? 0.0f : line[r];
                y[t] = held;
                wet[t] = x[t] + g * held;
                r = r + 1 == d ? 0 : r + 1;
            }
        }
        // These slots are about to be overwritten with real frames, so they stop counting as
        // silent.
        silentFrames -= silent;
        if (loopProcessor)
            loopProcessor(chunk);
        // A hook that reshaped the chunk feeds silence where it left no frames.
        const int wetRows = std::min(channels, chunk.getNumChannels());
        const int wetFrames = chunk.isEmpty() ? 0 : std::min(count, chunk.getNumFrames());
        for (int c = 0; c < channels; ++c)
        {
            // Fetched again after the hook, which may have replaced the chunk's storage.
            const float* wet = c < wetRows ? chunk.getReadPointer(c) : nullptr;
            float* line = ring.getWritePointer(c);
            // Starts again at readIndex, so each frame goes into the slot just read and comes out
            // d frames later.
            int r = readIndex;
            for (int t = 0; t < count; ++t)
            {
                line[r] = wet != nullptr && t < wetFrames ? wet[t] : 0.0f;
                r = r + 1 == d ? 0 : r + 1;
            }
        }
        readIndex = (readIndex + count) % d;
        done += count;
    }
    return output;
}

// The member templates are defined here and not in the header, so other sources can link only
// against these float versions.
template class Delay<float>;
template class SlidingMaxFilter<float>;
template class FeedbackDelay<float>;
} // namespace kelm::audio
