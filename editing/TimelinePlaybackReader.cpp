/*
 * Plays a timeline from audio mixed ahead of time on a separate thread. The mixing thread fills a
 * ring of chunks and advances writeIndex; read copies chunks out and advances readIndex, taking no
 * lock and doing no mixing. A restart stores the target frame and raises the generation, which
 * makes the mixing thread reposition the mixdown and makes read discard chunks tagged with an
 * older generation. When mixing falls behind, silence is played and the same number of frames is
 * dropped later, so the audio stays aligned with the position.
 */
#include "editing/TimelinePlaybackReader.h"

#include "editing/TimelineAudioReader.h"

#include <algorithm>
#include <chrono>

namespace kelm::editing
{
TimelinePlaybackReader::TimelinePlaybackReader(Timeline& played)
    : timeline(played), mixdown(std::make_unique<TimelineAudioReader>(played))
{
    format = mixdown->getFormat();
    for (auto& chunk : chunks)
        chunk.signal = audio::Signal32(format.getNumChannels(), chunkFrames, 0.0f);
    timeline.addListener(this);
    // Started last, because the thread uses the mixdown and the chunk buffers at once.
    mixer = std::thread([this] { mixAhead(); });
}

TimelinePlaybackReader::~TimelinePlaybackReader()
{
    // Notifications end first, then the thread is told to stop and joined, since it uses members
    // that are destroyed after this body.
    timeline.removeListener(this);
    {
        std::lock_guard guard(wakeMutex);
        stopping = true;
    }
    wake.notify_one();
    mixer.join();
}

std::int64_t TimelinePlaybackReader::getLength() const
{
    return mixdown->getLength();
}

void TimelinePlaybackReader::timelineChanged(Timeline&)
{
    // Only raises a flag; chunks already mixed keep playing until the next setPosition, which then
    // restarts even at an unchanged frame.
    timelineChangedSinceStart.store(true, std::memory_order_relaxed);
}

bool TimelinePlaybackReader::setPosition(std::int64_t frame)
{
    // Exchanged before the comparison, so the flag is consumed even when the frame alone forces a
    // restart.
    const bool changed = timelineChangedSinceStart.exchange(false, std::memory_order_relaxed);
    if (frame != position.load(std::memory_order_relaxed) || changed)
        restartAt(frame);
    return true;
}

void TimelinePlaybackReader::restartAt(std::int64_t frame)
{
    // Stored before the generation is released: a mixing thread that sees the new generation also
    // sees this target or a later one.
    target.store(frame, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_release);
    // Chunks published from here on may still be of the old generation; read drops those.
    readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
    position.store(frame, std::memory_order_relaxed);
    offset.store(0, std::memory_order_relaxed);
    owed.store(0, std::memory_order_relaxed);
    awaitingFirstChunk.store(true, std::memory_order_relaxed);
    // No lock: the mixing thread looks again within a poll period if it misses this.
    wake.notify_one();
}

std::string TimelinePlaybackReader::getLastError() const
{
    return mixdown->getLastError();
}

std::int64_t TimelinePlaybackReader::getQueuedFrames() const
{
    const auto current = generation.load(std::memory_order_acquire);
    const auto head = writeIndex.load(std::memory_order_acquire);
    std::int64_t queued = -offset.load(std::memory_order_relaxed) - owed.load(std::memory_order_relaxed);
    for (auto tail = readIndex.load(std::memory_order_acquire); tail < head; ++tail)
        if (chunks[tail % chunkCount].generation.load(std::memory_order_relaxed) == current)
            queued += chunkFrames;
    // Owed frames can exceed what is queued after an underrun, which would make the sum negative.
    return std::max<std::int64_t>(queued, 0);
}

int TimelinePlaybackReader::read(audio::Signal32& block)
{
    const int wanted = block.getNumFrames();
    // While idle neither the position nor the queue moves, so playback resumes where it stopped.
    if (isIdle())
    {
        block.clear();
        return wanted;
    }
    const auto current = generation.load(std::memory_order_relaxed);
    const int channels = std::min(block.getNumChannels(), format.getNumChannels());
    int start = offset.load(std::memory_order_relaxed);
    std::int64_t skip = owed.load(std::memory_order_relaxed);
    int delivered = 0;
    auto tail = readIndex.load(std::memory_order_relaxed);
    while (delivered < wanted && tail != writeIndex.load(std::memory_order_acquire))
    {
        const auto& chunk = chunks[tail % chunkCount];
        if (chunk.generation.load(std::memory_order_relaxed) == current)
        {
            // Audio of frames already played as silence is dropped first.
            const int skipped = static_cast<int>(std::min<std::int64_t>(skip, chunkFrames - start));
            start += skipped;
            skip -= skipped;
            // With chunks of 1024 frames, 300 owed and 512 wanted, start moves to 300, 512 frames
            // are taken and start ends at 812. The chunk still has frames, so it stays in the ring
            // and 812 becomes the offset.
            const int take = std::min(chunkFrames - start, wanted - delivered);
            for (int c = 0; c < channels; ++c)
                std::copy_n(chunk.signal.getReadPointer(c) + start, take, block.getWritePointer(c) + delivered);
            start += take;
            delivered += take;
            if (start < chunkFrames)
                break;
        }
        start = 0;
        // Released only after the copy, because from then on the mixing thread may overwrite this
        // slot.
        readIndex.store(++tail, std::memory_order_release);
    }
    audio::zeroRows(block, channels, 0, delivered);
    if (delivered == 0 && awaitingFirstChunk.load(std::memory_order_relaxed))
    {
        // Just after a seek or a loop's wrap the mixing has not reached the new position yet: silence until it
        // has, standing still, so that the audio from the new position is heard from its first frame.
        audio::zeroRows(block, 0, 0, wanted);
        return wanted;
    }
    awaitingFirstChunk.store(false, std::memory_order_relaxed);
    if (delivered < wanted)
    {
        audio::zeroRows(block, 0, delivered, wanted - delivered);
        // If 200 of 512 frames were delivered, 312 become owed while the position advances by the
        // full 512; the next 312 mixed frames are then dropped.
        skip += wanted - delivered;
        underrunFrames.fetch_add(wanted - delivered, std::memory_order_relaxed);
    }
    offset.store(start, std::memory_order_relaxed);
    owed.store(skip, std::memory_order_relaxed);
    position.fetch_add(wanted, std::memory_order_relaxed);
    return wanted;
}

void TimelinePlaybackReader::mixAhead()
{
    std::uint64_t mixing = ~std::uint64_t{0};
    for (;;)
    {
        {
            std::lock_guard guard(wakeMutex);
            if (stopping)
                return;
        }
        const auto wanted = generation.load(std::memory_order_acquire);
        if (wanted != mixing)
        {
            mixing = wanted;
            // An exception leaving the thread's function would end the process.
            try
            {
                mixdown->setPosition(target.load(std::memory_order_relaxed));
            }
            catch (...)
            {
                // Mixed on from where it was; its next failing block leaves the text for getLastError.
            }
        }
        const auto head = writeIndex.load(std::memory_order_relaxed);
        // The indices only grow and are reduced to a slot by the remainder. With 4 chunks, head 9
        // and read index 5, slot 1 still holds unread chunk 5, so mixing waits.
        if (head - readIndex.load(std::memory_order_acquire) >= chunkCount)
        {
            std::unique_lock guard(wakeMutex);
            // The timeout is what notices a freed slot, as read does not notify.
            wake.wait_for(guard, std::chrono::milliseconds(2), [this] { return stopping; });
            continue;
        }
        auto& chunk = chunks[head % chunkCount];
        // The mixdown never throws: a failing block is silence, its text kept for getLastError.
        mixdown->read(chunk.signal);
        // Tagged with the generation it was mixed for, not the current one, so a chunk overtaken
        // by a restart is recognised as old.
        chunk.generation.store(mixing, std::memory_order_relaxed);
        // Published last, so that a reader seeing the new index also sees the samples and the tag.
        writeIndex.store(head + 1, std::memory_order_release);
    }
}
} // namespace kelm::editing
