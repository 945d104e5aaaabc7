#include "editing/TimelinePlaybackReader.h"

#include "tests/editing/TimelineReadersTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace timelineplaybackreadertest
{

namespace
{
using kelm::Variant;
using kelm::audio::Signal32;
using kelm::editing::Timeline;
using kelm::editing::TimelinePlaybackReader;
using kelm::editing::TimelineTrack;
using kelm::test::makeFormat;
using kelm::test::makeSignal;
using kelm::test::rampValue;

/** Holds the mixing thread inside the first block past passFrames rendered frames until released, as a starved
    machine would. */
class StallingListener : public TimelineTrack::BlockListener
{
public:
    explicit StallingListener(std::int64_t framesToPass = 0) : passFrames(framesToPass) {}
    void trackBlockRendered(const Signal32& block) override
    {
        rendered += block.getNumFrames();
        if (rendered <= passFrames)
            return;
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }

private:
    const std::int64_t passFrames;
    std::int64_t rendered = 0;
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
};

/** Polls until the reader has queued at least the frames; false only after a minute, a hang. */
bool waitForQueued(const TimelinePlaybackReader& reader, std::int64_t frames)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (reader.getQueuedFrames() < frames)
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class TimelinePlaybackReaderTest : public testing::Test
{
protected:
    const std::string folder = kelm::test::makeTestFolder("timeline-playback-reader");
    const kelm::audio::AudioFormat format = makeFormat(2);
};

// Before the first chunk of a position is mixed (the start, a seek, a loop's wrap) the reader plays silence and
// stands still: the audio from that position is then heard from its first frame, none of it skipped.
TEST_F(TimelinePlaybackReaderTest, UntilTheFirstChunkArrivesItPlaysSilenceInPlaceAndLosesNothing)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    kelm::test::addWaveClip(*timeline, 0, 0, folder + "/ramp.wav", makeSignal(2, 20000, rampValue), format);
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{5000}})
    {
        SCOPED_TRACE("from frame " + std::to_string(start));
        auto stall = std::make_shared<StallingListener>();
        timeline->getTrack(0)->addListener(stall);
        TimelinePlaybackReader reader(*timeline);
        EXPECT_TRUE(reader.setPosition(start));

        Signal32 block(2, 300, 9.0f);
        for (int waiting = 0; waiting < 3; ++waiting)
        {
            EXPECT_EQ(reader.read(block), 300);
            EXPECT_EQ(block.getRms(), 0.0f);
        }
        EXPECT_EQ(reader.getPosition(), start);
        EXPECT_EQ(reader.getUnderrunFrames(), 0);

        stall->release();
        ASSERT_TRUE(waitForQueued(reader, 300)) << "the mixing never caught up";
        EXPECT_EQ(reader.read(block), 300);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 300; ++f)
                ASSERT_EQ(block.getReadPointer(c)[f], rampValue(c, static_cast<int>(start) + f)) << f;
        EXPECT_EQ(reader.getPosition(), start + 300);
        timeline->getTrack(0)->removeListener(stall);
    }
}

// Once playing, frames the mixing has not reached play as silence at once, are counted, and their audio is skipped
// when it arrives, so that what follows plays at its own time.
TEST_F(TimelinePlaybackReaderTest, AnUnderrunWhilePlayingPlaysSilenceAndKeepsThePace)
{
    constexpr int chunk = TimelinePlaybackReader::chunkFrames;
    auto timeline = kelm::test::makeTimeline(format, 1);
    kelm::test::addWaveClip(*timeline, 0, 0, folder + "/ramp.wav", makeSignal(2, 20000, rampValue), format);
    auto stall = std::make_shared<StallingListener>(chunk);
    timeline->getTrack(0)->addListener(stall);
    TimelinePlaybackReader reader(*timeline);
    ASSERT_TRUE(waitForQueued(reader, chunk)) << "the first chunk was never mixed";
    Signal32 first(2, chunk);
    EXPECT_EQ(reader.read(first), chunk);

    Signal32 block(2, 300, 9.0f);
    EXPECT_EQ(reader.read(block), 300);
    EXPECT_EQ(block.getRms(), 0.0f);
    EXPECT_EQ(reader.getUnderrunFrames(), 300);
    EXPECT_EQ(reader.getPosition(), chunk + 300);

    stall->release();
    ASSERT_TRUE(waitForQueued(reader, 300)) << "the mixing never caught up";
    EXPECT_EQ(reader.read(block), 300);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 300; ++f)
            ASSERT_EQ(block.getReadPointer(c)[f], rampValue(c, chunk + 300 + f)) << f;
    EXPECT_EQ(reader.getUnderrunFrames(), 300);
    timeline->getTrack(0)->removeListener(stall);
}

// Repositioning where playback already is keeps what is queued (a play after a pause goes on without a gap), unless
// the timeline changed meanwhile: then it is mixed afresh and the change is heard at once.
TEST_F(TimelinePlaybackReaderTest, RepositioningInPlaceMixesAfreshOnlyAfterAChange)
{
    auto timeline = kelm::test::makeTimeline(format, 1);
    kelm::test::addWaveClip(*timeline, 0, 0, folder + "/half.wav", makeSignal(2, 40000, [](int, int) { return 0.5f; }),
                            format);
    TimelinePlaybackReader reader(*timeline);
    const std::int64_t full = TimelinePlaybackReader::chunkFrames * std::int64_t{TimelinePlaybackReader::chunkCount};
    ASSERT_TRUE(waitForQueued(reader, full));

    Signal32 block(2, 256);
    EXPECT_EQ(reader.read(block), 256);
    EXPECT_TRUE(reader.setPosition(256));
    // The ring is full and its first chunk partly read: only the kept queue has this count.
    EXPECT_EQ(reader.getQueuedFrames(), full - 256);

    timeline->beginChange(true, "Gain");
    timeline->setTrackProperty(0, TimelineTrack::gainProperty, Variant(-20.0f));
    timeline->endChange();
    EXPECT_TRUE(reader.setPosition(256));
    ASSERT_TRUE(waitForQueued(reader, 256));
    EXPECT_EQ(reader.read(block), 256);
    EXPECT_NEAR(block.getReadPointer(0)[0], 0.05f, 1e-6f);
    EXPECT_NEAR(block.getReadPointer(1)[255], 0.05f, 1e-6f);
    EXPECT_EQ(reader.getUnderrunFrames(), 0);
}
} // namespace
} // namespace timelineplaybackreadertest
