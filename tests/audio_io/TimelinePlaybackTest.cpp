#include "audio_io/AudioIO.h"
#include "editing/Timeline.h"
#include "editing/TimelineAudioReader.h"
#include "editing/TimelinePlaybackReader.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/editing/TimelineReadersTestSupport.h"
#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test::timelineplaybacktest
{
namespace
{
constexpr double rate = 44100.0;
constexpr int deviceBlock = 256;
/** How long the test holds the timeline's mutex during playback, as a long edit would; and what no wait of the
    device thread may reach: ten blocks, so that a loaded machine preempting a short holder stays under it, while
    waiting for the mutex's holder reaches the whole hold. */
constexpr auto timelineHold = std::chrono::milliseconds(300);
constexpr double longestWaitSeconds = 10.0 * deviceBlock / rate;

/** What the engine's device thread reads from the playback reader: every block it plays (with the timeline frame
    it starts at) is kept in room sized beforehand, and its allocations and file-system calls are counted there. */
class WatchedPlayback final : public audio::BaseAudioReader
{
public:
    WatchedPlayback(std::shared_ptr<audio::BaseAudioReader> playbackReader, DeviceThreadRecord& threadRecord,
                    int capacity)
        : played(2, capacity, 0.0f), reader(std::move(playbackReader)), record(threadRecord)
    {
        format = reader->getFormat();
        blocks.reserve(static_cast<std::size_t>(capacity / 64 + 1));
    }

    bool isSeekable() const override { return true; }
    std::int64_t getPosition() const override { return reader->getPosition(); }
    bool setPosition(std::int64_t frame) override { return reader->setPosition(frame); }
    void setIdle(bool goIdle) override
    {
        BaseAudioReader::setIdle(goIdle);
        reader->setIdle(goIdle);
    }

    int read(audio::Signal32& block) override
    {
        // The device's own thread: watched from its first callback on, for its life.
        if (!isCurrentThreadWatched())
            watchCurrentThread(&record);
        const std::int64_t start = reader->getPosition();
        const bool playing = !isIdle();
        int got = 0;
        {
            AllocationCounter counter;
            got = reader->read(block);
            allocations += static_cast<std::int64_t>(counter.count());
        }
        const int frames = block.getNumFrames();
        if (playing && playedFrames + frames <= played.getNumFrames() && blocks.size() < blocks.capacity())
        {
            if (!blocks.empty() && start < blocks.back().start)
                ++jumpsBack;
            for (int c = 0; c < 2; ++c)
                std::copy_n(block.getReadPointer(c), frames, played.getWritePointer(c) + playedFrames);
            blocks.push_back({start, frames});
            playedFrames += frames;
            framesPlayed.store(playedFrames);
        }
        return got;
    }

    std::atomic<std::int64_t> allocations{0};
    std::atomic<int> framesPlayed{0};
    /** Blocks kept that start before the one kept last: a loop's wraps and seeks back. */
    std::atomic<int> jumpsBack{0};
    /** Read by the test once the device has stopped. */
    audio::Signal32 played;
    /** Each block played: its first timeline frame and its length. */
    struct Block
    {
        std::int64_t start;
        int frames;
    };
    std::vector<Block> blocks;

private:
    std::shared_ptr<audio::BaseAudioReader> reader;
    DeviceThreadRecord& record;
    int playedFrames = 0;
};

/** Frame f of a clip: a tone of its own frequency, different on each channel, so that any misplaced frame shows. */
audio::Signal32 toneClip(int frames, double frequency)
{
    return makeSignal(2, frames,
                      [frequency](int c, int f)
                      { return static_cast<float>(0.25 * std::sin(frequency * (c + 1) * f / rate)); });
}

/** Polls until the condition holds; false only after a minute, a hang. */
bool waitUntil(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class TimelinePlaybackTest : public VirtualDeviceTest
{
protected:
    /** Static: the device thread keeps pointing at it until it ends. */
    static inline DeviceThreadRecord record;
};

// Three tracks of clips in files, with a cross-fade, gaps and a track gain, played by the engine with the device
// calling back on its own thread: the device thread opens and reads no file, allocates nothing and never waits for
// the timeline's mutex (held a while by the test), through clip starts and ends, the cross-fade and a seek back
// into it, and what it plays is the offline mixdown, frame for frame. Each callback waits until the mixing has
// queued what it needs (and the test parks the device for play and seek), so that no frame depends on the
// machine's speed.
TEST_F(TimelinePlaybackTest, TheDeviceThreadReadsNoFileAndPlaysTheMixdownThroughCrossfadesAndASeek)
{
    VirtualDeviceSpec spec;
    spec.bufferSizes = {deviceBlock};
    spec.defaultBufferSize = deviceBlock;
    addDeviceType({spec});
    device->setTimed(0.0);
    AudioIO& audio = createAudioIO();
    record.clear();

    const auto format = stereoFormat(rate);
    const std::string folder = makeTestFolder("timeline-playback");
    auto timeline = makeTimeline(format, 3);
    addWaveClip(*timeline, 0, 0, folder + "/a.wav", toneClip(30000, 300.0), format);
    // Overlaps the first: a cross-fade over [20000, 30000).
    addWaveClip(*timeline, 0, 20000, folder + "/b.wav", toneClip(30000, 500.0), format);
    addWaveClip(*timeline, 1, 10000, folder + "/c.wav", toneClip(30000, 700.0), format);
    addWaveClip(*timeline, 1, 45000, folder + "/d.wav", toneClip(25000, 900.0), format);
    addWaveClip(*timeline, 2, 5000, folder + "/e.wav", toneClip(75000, 1100.0), format);
    timeline->setTrackProperty(2, editing::TimelineTrack::gainProperty, Variant(-6.0f));

    // The timeline mixed offline, as an export reads it, from the two frames playback starts at, in blocks of the
    // playback's chunks (a cross-fade's gain steps along its block, so the partition shows in the last bits).
    constexpr int seekAfter = 36000;
    constexpr std::int64_t seekTo = 22000;
    constexpr int playedAfterSeek = 30000;
    constexpr int chunk = editing::TimelinePlaybackReader::chunkFrames;
    const auto offline = timeline->createAudioReader();
    const auto mixFrom = [&](std::int64_t start, int frames)
    {
        audio::Signal32 mixed(2, frames + chunk, 0.0f);
        EXPECT_TRUE(offline->setPosition(start));
        audio::Signal32 block(2, chunk);
        for (int done = 0; done < frames; done += chunk)
        {
            EXPECT_EQ(offline->read(block), chunk);
            for (int c = 0; c < 2; ++c)
                std::copy_n(block.getReadPointer(c), chunk, mixed.getWritePointer(c) + done);
        }
        return mixed;
    };
    const audio::Signal32 fromStart = mixFrom(0, 2 * seekAfter);
    const audio::Signal32 fromSeek = mixFrom(seekTo, 2 * playedAfterSeek);

    auto reader = std::dynamic_pointer_cast<editing::TimelinePlaybackReader>(timeline->createPlaybackReader());
    ASSERT_NE(reader, nullptr);
    auto source = std::make_shared<WatchedPlayback>(reader, record, 2 * (seekAfter + playedAfterSeek));
    ASSERT_TRUE(audio.setSource(source));

    // The device parks before a callback when asked to, or once it has played up to holdAt.
    std::atomic<bool> parkRequested{false};
    std::atomic<bool> parked{false};
    std::atomic<int> holdAt{seekAfter};
    device->setReadyForCallback(
        [&]
        {
            if (parkRequested.load() || source->framesPlayed.load() >= holdAt.load())
            {
                parked.store(true);
                return false;
            }
            return source->isIdle() || reader->getQueuedFrames() >= 2 * chunk;
        });
    // The check and the source refer to this test's locals (the timeline): both gone before those are, whatever
    // ends the test.
    struct Release
    {
        VirtualAudioDeviceType* device;
        AudioIO& audio;
        ~Release()
        {
            device->setReadyForCallback({});
            audio.clearSource();
        }
    } release{device, audio};
    // Moves the transport between two callbacks, never while a readiness check has let one through.
    const auto whileParked = [&](const std::function<void()>& move)
    {
        parked.store(false);
        parkRequested.store(true);
        ASSERT_TRUE(waitUntil([&] { return parked.load(); })) << "the device never came to a callback";
        move();
        parkRequested.store(false);
    };

    const auto playUpToTheHold = [&]
    { ASSERT_TRUE(waitUntil([&] { return source->framesPlayed.load() >= holdAt.load(); })) << "playback stalled"; };
    whileParked([&] { audio.play(0, {}, false); });
    {
        std::lock_guard held(timeline->getLock());
        std::this_thread::sleep_for(timelineHold);
    }
    playUpToTheHold();
    whileParked(
        [&]
        {
            audio.setPlaybackPosition(seekTo);
            holdAt.store(source->framesPlayed.load() + playedAfterSeek);
        });
    playUpToTheHold();
    whileParked([&] { audio.stop(); });
    const int playedFrames = source->framesPlayed.load();

    EXPECT_EQ(record.fileSystemCalls.load(), 0) << "last: " << record.lastCall.load();
    EXPECT_EQ(source->allocations.load(), 0);
    EXPECT_LT(static_cast<double>(record.longestLockWaitNanoseconds.load()) * 1e-9, longestWaitSeconds);
    EXPECT_EQ(reader->getUnderrunFrames(), 0);
    EXPECT_TRUE(reader->getLastError().empty()) << reader->getLastError();

    // Every block played is the mixdown at its timeline frames: from 0 up to the seek, then from the seek on.
    ASSERT_FALSE(source->blocks.empty());
    EXPECT_EQ(source->blocks.front().start, 0);
    bool seeked = false;
    int frame = 0;
    for (std::size_t b = 0; b < source->blocks.size(); ++b)
    {
        const auto [start, frames] = source->blocks[b];
        if (b > 0 && start != source->blocks[b - 1].start + source->blocks[b - 1].frames)
        {
            EXPECT_FALSE(seeked) << "a second jump at block " << b;
            EXPECT_EQ(start, seekTo);
            seeked = true;
        }
        const audio::Signal32& expected = seeked ? fromSeek : fromStart;
        const std::int64_t offset = start - (seeked ? seekTo : 0);
        ASSERT_LE(offset + frames, expected.getNumFrames());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ(source->played.getReadPointer(c)[frame + i], expected.getReadPointer(c)[offset + i])
                    << "timeline frame " << start + i << ", channel " << c;
        frame += frames;
    }
    EXPECT_TRUE(seeked);
    EXPECT_EQ(frame, playedFrames);
    EXPECT_GE(playedFrames, seekAfter + playedAfterSeek);
}
// Regression: after each wrap of a loop the reader played silence for the frames not yet mixed, counted them as
// owed and skipped that much of the freshly mixed audio, so the first milliseconds of every pass were never heard.
// The device runs free at real time (no callback waits for the mixing); the loop's length is no multiple of the
// block, so every wrap falls inside a block and the rest of that block is asked for at once.
TEST_F(TimelinePlaybackTest, EveryPassOfALoopStartsWithTheAudioOfTheLoopStart)
{
    VirtualDeviceSpec spec;
    spec.bufferSizes = {deviceBlock};
    spec.defaultBufferSize = deviceBlock;
    addDeviceType({spec});
    device->setTimed(1.0);
    AudioIO& audio = createAudioIO();
    record.clear();

    const auto format = stereoFormat(rate);
    const std::string folder = makeTestFolder("timeline-loop");
    auto timeline = makeTimeline(format, 1);
    addWaveClip(*timeline, 0, 0, folder + "/tone.wav", toneClip(40000, 300.0), format);
    constexpr std::int64_t loopStart = 10000;
    constexpr std::int64_t loopEnd = 20000;
    constexpr int loopFrames = static_cast<int>(loopEnd - loopStart);
    constexpr int wraps = 10;
    constexpr int chunk = editing::TimelinePlaybackReader::chunkFrames;
    const auto offline = timeline->createAudioReader();
    ASSERT_TRUE(offline->setPosition(loopStart));
    audio::Signal32 loopOpening(2, chunk);
    ASSERT_EQ(offline->read(loopOpening), chunk);

    auto reader = std::dynamic_pointer_cast<editing::TimelinePlaybackReader>(timeline->createPlaybackReader());
    ASSERT_NE(reader, nullptr);
    auto source = std::make_shared<WatchedPlayback>(reader, record, 4 * (wraps + 2) * loopFrames);
    ASSERT_TRUE(audio.setSource(source));
    struct Release
    {
        AudioIO& audio;
        ~Release() { audio.clearSource(); }
    } release{audio};
    audio.play(loopStart, {loopStart, loopEnd}, true);
    ASSERT_TRUE(waitUntil([&] { return source->jumpsBack.load() > wraps; })) << "the loop stopped wrapping";
    audio.stop();

    // Each pass: the blocks from the wrap on are silence while the mixing catches up, then the first block with
    // sound is the loop start's audio.
    const auto& blocks = source->blocks;
    int passes = 0;
    int frame = 0;
    for (std::size_t b = 0; b < blocks.size(); frame += blocks[b++].frames)
    {
        if (b > 0 && blocks[b].start >= blocks[b - 1].start)
            continue;
        std::size_t first = b;
        int at = frame;
        const auto silent = [&](std::size_t k, int from)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blocks[k].frames; ++i)
                    if (source->played.getReadPointer(c)[from + i] != 0.0f)
                        return false;
            return true;
        };
        while (first < blocks.size() && silent(first, at))
            at += blocks[first++].frames;
        // The stop may cut the last pass before it sounded.
        if (first == blocks.size())
            break;
        ++passes;
        EXPECT_EQ(blocks[first].start, loopStart) << "pass " << passes << " started later";
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < std::min(blocks[first].frames, chunk); ++i)
                ASSERT_NEAR(source->played.getReadPointer(c)[at + i], loopOpening.getReadPointer(c)[i], 1e-6f)
                    << "pass " << passes << ", frame " << i << " of the loop, channel " << c;
    }
    EXPECT_GT(passes, wraps);
    EXPECT_EQ(record.fileSystemCalls.load(), 0) << "last: " << record.lastCall.load();
    EXPECT_EQ(source->allocations.load(), 0);
}
} // namespace
} // namespace kelm::test::timelineplaybacktest
