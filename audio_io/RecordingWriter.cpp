#include "audio_io/RecordingWriter.h"

#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

using kelm::audio::AudioFormat;
using kelm::audio::Signal32;

namespace
{
/** The record queue's length: a writer this far behind loses frames rather than the audio thread allocating. */
constexpr double recordQueueSeconds = 32.0;
/** Room for the callbacks that arrive while the queue's copy is allocated. */
constexpr int takeHeadroomFrames = 16384;
/** Frames the writer copies out of the record queue per hold of the engine's lock: 64 KiB a channel, a few
    microseconds of copying, whatever the backlog. */
constexpr int writeChunkFrames = 16384;
/** The largest block the writer gathers before writing: a backlog longer than this is written in several. */
constexpr int largestWriteFrames = 1 << 20;
} // namespace

RecordingWriter::RecordingWriter(std::recursive_mutex& queueLock, std::function<void()> wakeWriter,
                                 std::function<void(const juce::String&)> reportError)
    : lock(queueLock), wake(std::move(wakeWriter)), report(std::move(reportError))
{
}

std::unique_ptr<kelm::audio::BoundedSignalFifo> RecordingWriter::makeRecordQueue(const AudioFormat& format) const
{
    auto queue = std::make_unique<kelm::audio::BoundedSignalFifo>();
    const int frames = static_cast<int>(std::ceil(recordQueueSeconds * std::max(format.sampleRate, 1.0)));
    queue->prepare(format.getNumChannels(), std::max(frames, 4 * writerThreadMinimumFrames));
    return queue;
}

void RecordingWriter::writeQueueInChunks(int minimumFrames, const std::function<void()>& underLock)
{
    int channels = 0;
    std::int64_t backlog = 0;
    std::shared_ptr<kelm::audio::BaseAudioWriter> writer;
    {
        std::lock_guard guard(lock);
        if (target != nullptr && recordQueue != nullptr && recordQueue->size() > minimumFrames)
        {
            channels = recordQueue->getNumChannels();
            backlog = recordQueue->size();
            writer = target;
        }
        else if (underLock)
        {
            underLock();
            return;
        }
        else
            return;
    }
    // Allocated outside the lock; the chunk goes through its own block so that each hold only copies.
    const int gatherFrames = static_cast<int>(std::min<std::int64_t>(backlog + takeHeadroomFrames, largestWriteFrames));
    Signal32 gathered(channels, gatherFrames);
    Signal32 chunk(channels, writeChunkFrames);
    int filled = 0;
    std::int64_t taken = 0;
    for (;;)
    {
        bool done = false;
        {
            const std::lock_guard guard(lock);
            // The queue never changes its channel count while a target holds it (a new format flushes first).
            const auto held = recordQueue != nullptr ? recordQueue->size() : 0;
            const int room = gatherFrames - filled;
            const int frames = static_cast<int>(std::min<std::int64_t>({held, writeChunkFrames, room}));
            if (frames > 0)
            {
                chunk.setSize(channels, frames);
                recordQueue->popInto(chunk);
            }
            else
                chunk.setSize(channels, 0);
            // The last chunk: the writer thread stops at what it found; a flush empties the queue and runs
            // underLock in this same hold.
            const bool empty = recordQueue == nullptr || recordQueue->size() == 0;
            taken += std::max(frames, 0);
            const bool reachedBacklog = !underLock && taken >= backlog;
            done = empty || reachedBacklog;
            if (done && underLock)
                underLock();
        }
        if (chunk.getNumFrames() > 0)
        {
            gathered.setSize(channels, filled + chunk.getNumFrames());
            gathered.copyFrom(filled, chunk);
            filled += chunk.getNumFrames();
        }
        if (filled == gatherFrames || (done && filled > 0))
        {
            gathered.setSize(channels, filled);
            writeToTarget(writer.get(), gathered);
            filled = 0;
        }
        if (done)
            return;
    }
}

void RecordingWriter::writeToTarget(kelm::audio::BaseAudioWriter* writer, const Signal32& block)
{
    if (writer == nullptr || block.getNumFrames() == 0)
        return;
    try
    {
        if (writer->write(block) < block.getNumFrames())
            report(kelm::ui::translate("Unable to write the recorded audio"));
    }
    catch (const std::exception& e)
    {
        report(juce::String::fromUTF8(e.what()));
    }
}

void RecordingWriter::writeQueued(int minimumFrames)
{
    std::lock_guard writing(writeMutex);
    writeQueueInChunks(minimumFrames, {});
}

void RecordingWriter::append(const Signal32& block)
{
    if (target == nullptr || recordQueue == nullptr || block.getNumFrames() == 0)
        return;
    const int frames = block.getNumFrames();
    if (block.getNumChannels() != recordQueueChannels || recordQueue->size() + frames > recordQueue->getCapacity())
    {
        lostFrames.fetch_add(frames);
        wake();
        return;
    }
    recordQueue->push(block);
    recordedFrames.fetch_add(frames);
    // The writer has nothing to do below a batch: waking it every callback would cost the audio thread a system
    // call and a turn at the engine's lock each time.
    if (recordQueue->size() > writerThreadMinimumFrames)
        wake();
}

void RecordingWriter::replaceTarget(const AudioFormat& format, std::shared_ptr<kelm::audio::BaseAudioWriter> writer,
                                    bool formatChanged, const std::function<void()>& alsoUnderLock)
{
    std::unique_ptr<kelm::audio::BoundedSignalFifo> queue;
    if (writer != nullptr &&
        (recordQueue == nullptr || recordQueueChannels != format.getNumChannels() || formatChanged))
        queue = makeRecordQueue(format);
    {
        // What the old target has queued still reaches it, in order, before the new one takes over.
        std::lock_guard writing(writeMutex);
        writeQueueInChunks(0,
                           [&]
                           {
                               target = std::move(writer);
                               if (queue != nullptr)
                               {
                                   std::swap(recordQueue, queue);
                                   recordQueueChannels = format.getNumChannels();
                               }
                               alsoUnderLock();
                           });
    }
}

void RecordingWriter::clearTarget(const std::function<void()>& alsoUnderLock)
{
    std::lock_guard writing(writeMutex);
    // Taking the last chunk and releasing the target in one lock: nothing the callback appends in between is lost.
    writeQueueInChunks(0,
                       [&]
                       {
                           target.reset();
                           alsoUnderLock();
                       });
}
