#pragma once

#include "dsp/io/BaseAudioWriter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/SignalFifo.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

/** The recording path between the audio thread and the disk: the recording target, the record queue the audio
    thread appends converted input to, and the moves from that queue to the target, which the writer thread (or a
    flush on the message thread) makes so that the audio thread never waits for the disk.

    Locks: the queue and the target pointer are under the engine's lock, given at construction, which the audio
    thread holds while it appends. A write holds writeMutex from taking frames out of the queue to the end of writing
    them, so writes never overlap and keep the queue's order whichever thread makes them; it takes the queue in chunks,
    each under its own short hold of the engine's lock, and writes outside it. */
class RecordingWriter
{
public:
    /** The writer thread writes once more than this many frames are queued, and is woken only then (or on a loss). */
    static constexpr int writerThreadMinimumFrames = 65536;

    /** wakeWriter wakes the writer thread: called on the audio thread, so it must neither allocate nor block.
        reportError gets a failed write's text on the thread that wrote. */
    RecordingWriter(std::recursive_mutex& queueLock, std::function<void()> wakeWriter,
                    std::function<void(const juce::String&)> reportError);
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    /** Queues the block for the target and counts it, or counts it as lost when the queue is full or has another
        channel count; nothing without a target. Audio thread, caller holds the engine's lock: no allocation. */
    void append(const kelm::audio::Signal32& block);

    /** Writes the queue to the target as one block when it holds more than minimumFrames (a backlog longer than a
        block gathered in one allocation is written in several). Any thread but the audio thread. */
    void writeQueued(int minimumFrames);
    /** Writes what the old target has queued to it, then, in the same hold of the engine's lock, makes writer the
        target (with a new queue sized for format unless the current one fits and the format is unchanged) and runs
        alsoUnderLock. Message thread; allocates outside the lock. */
    void replaceTarget(const kelm::audio::AudioFormat& format, std::shared_ptr<kelm::audio::BaseAudioWriter> writer,
                       bool formatChanged, const std::function<void()>& alsoUnderLock);
    /** Writes everything queued to the target, then releases it and runs alsoUnderLock in the same hold of the
        engine's lock, so nothing appended in between is lost. Message thread. */
    void clearTarget(const std::function<void()>& alsoUnderLock);
    /** Caller holds the engine's lock (or no device runs). */
    void releaseTarget() noexcept { target.reset(); }
    /** Caller holds the engine's lock. */
    const std::shared_ptr<kelm::audio::BaseAudioWriter>& getTarget() const noexcept { return target; }

    /** Frames queued for the target since the last reset. Any thread. */
    std::int64_t getRecordedFrames() const noexcept { return recordedFrames.load(); }
    void resetRecordedFrames() noexcept { recordedFrames.store(0); }
    /** Frames append could not queue since the last reset. Any thread. */
    std::int64_t getLostFrames() const noexcept { return lostFrames.load(); }
    void resetLostFrames() noexcept { lostFrames.store(0); }

private:
    /** Caller holds writeMutex. When the queue holds more than minimumFrames, moves it to the target in chunks
        (each under its own short hold of the engine's lock, gathered into a block allocated outside it and written
        outside it), then runs underLock in the same hold as the last chunk, so nothing appended in between is
        lost. */
    void writeQueueInChunks(int minimumFrames, const std::function<void()>& underLock);
    void writeToTarget(kelm::audio::BaseAudioWriter* writer, const kelm::audio::Signal32& block);
    std::unique_ptr<kelm::audio::BoundedSignalFifo> makeRecordQueue(const kelm::audio::AudioFormat& format) const;

    std::recursive_mutex& lock;
    const std::function<void()> wake;
    const std::function<void(const juce::String&)> report;
    std::shared_ptr<kelm::audio::BaseAudioWriter> target;
    /** Input not yet written: a copying ring sized with the target, so the audio thread never allocates. */
    std::unique_ptr<kelm::audio::BoundedSignalFifo> recordQueue;
    int recordQueueChannels = 0;
    /** Held from taking frames out of the queue to the end of writing them: writes never overlap and keep order. */
    std::mutex writeMutex;
    std::atomic<std::int64_t> recordedFrames{0};
    std::atomic<std::int64_t> lostFrames{0};
};
