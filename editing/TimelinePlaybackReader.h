#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/Signal.h"
#include "editing/Timeline.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelm::editing
{
class TimelineAudioReader;

/** Plays a timeline on the audio device: the mixdown (a TimelineAudioReader, whose clip readers open and read
    files and whose mixing takes the timeline's mutex) runs on a thread of this reader's own, ahead of the play
    position, into a ring of chunks; read only copies from the ring. So the thread that reads never opens or reads
    a file, never takes the timeline's mutex and allocates nothing.

    The ring is a single-producer, single-consumer queue. setPosition raises a generation number and empties the
    queue; chunks of an earlier generation are dropped, so neither side waits for the other. What is queued plays
    as it was mixed: a change of the timeline while playing is heard once the queue (about a quarter of a second)
    has played; a change while idle is heard from the next setPosition, which mixes afresh even at the same frame.
    Until the first chunk of a new position is mixed (just after a seek or a loop's wrap) read plays silence and
    stands still, so the audio from that position is heard whole. When the mixing falls behind later (a starved
    machine), read plays silence for the missing frames, counts them, and skips their audio: the position keeps
    the device's pace.

    Threads: read and setPosition from one thread at a time (the audio device's, or the message thread under the
    engine's lock); the rest from any. The timeline must outlive the reader. */
class TimelinePlaybackReader : public audio::BaseAudioReader, private Timeline::Listener
{
public:
    /** Frames of one chunk of the ring. */
    static constexpr int chunkFrames = 1024;
    /** Chunks in the ring: about 0.27 s at 48 kHz. */
    static constexpr std::size_t chunkCount = 12;

    /** Builds the mixdown and starts mixing from frame 0. Allocates; throws std::system_error when a thread cannot
        start. */
    explicit TimelinePlaybackReader(Timeline& timeline);
    /** Stops the mixing thread (waits for the chunk being mixed). */
    ~TimelinePlaybackReader() override;

    audio::AudioFormat getFormat() const override { return format; }
    bool isSeekable() const override { return true; }
    /** Mixing restarts there, unless the frame is where playback already is and the timeline has not changed
        since the mixing started (a play after a pause goes on without a gap). Always true. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position.load(std::memory_order_relaxed); }
    /** The timeline's length (takes its mutex). */
    std::int64_t getLength() const override;
    /** Copies the block's frames from the ring (rows beyond the mix's channels zeroed); silence while idle,
        without moving. Returns the block's frame count. Never waits, allocates or throws. */
    int read(audio::Signal32& block) override;

    /** Frames of the current position already mixed and queued. Any thread (a snapshot while the reading thread
        moves). */
    std::int64_t getQueuedFrames() const;
    /** Frames played as silence because the mixing had not reached them. Any thread. */
    std::int64_t getUnderrunFrames() const { return underrunFrames.load(std::memory_order_relaxed); }
    /** The text of the last error that silenced a mixed block; empty when none did. Any thread. */
    std::string getLastError() const;

private:
    struct Chunk
    {
        audio::Signal32 signal;
        std::atomic<std::uint64_t> generation{0};
    };

    void timelineChanged(Timeline& changed) override;
    /** Starts a new generation at the frame and drops what is queued. The reading side. */
    void restartAt(std::int64_t frame);
    void mixAhead();

    Timeline& timeline;
    std::unique_ptr<TimelineAudioReader> mixdown;
    std::array<Chunk, chunkCount> chunks;
    std::atomic<std::uint64_t> writeIndex{0};
    std::atomic<std::uint64_t> readIndex{0};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::int64_t> target{0};
    std::atomic<bool> timelineChangedSinceStart{false};
    std::atomic<std::int64_t> underrunFrames{0};
    // Written by the reading side only; atomic for getQueuedFrames and getPosition.
    std::atomic<std::int64_t> position{0};
    /** Frames of the oldest chunk already delivered. */
    std::atomic<int> offset{0};
    /** Frames played as silence whose mixed audio, when it arrives, is skipped. */
    std::atomic<std::int64_t> owed{0};
    /** Set by restartAt until read delivers the first mixed frame of the new position. The reading side's own. */
    std::atomic<bool> awaitingFirstChunk{true};

    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread mixer;
};
} // namespace kelm::editing
