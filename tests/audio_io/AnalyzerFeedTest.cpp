/*
 * Registers counting analyzers on the feed's input and output sides, pushes blocks and format
 * changes through it, and reads back what each analyzer got. A stray block or format on the wrong
 * side shows as a wrong frame count or format. The last test checks from inside an analyzer's
 * preparation that the feed does not hold the shared lock at that moment.
 */
#include "audio_io/AnalyzerFeed.h"

#include "tests/audio_io/AudioIOTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelm::test::analyzerfeedtest
{
namespace
{
using audio::AudioFormat;
using audio::ChannelType;
using Side = AnalyzerFeed::Side;

// The two formats differ in channels and in sample rate, so an analyzer prepared with the other
// side's format fails the comparison.
const AudioFormat monoFormat{{ChannelType::Mono}, 44100.0};
const AudioFormat stereoFormat{{ChannelType::Left, ChannelType::Right}, 48000.0};

audio::Signal32 loudBlock(int channels, int frames)
{
    return audio::Signal32(channels, frames, 0.5f);
}

class AnalyzerFeedTest : public ::testing::Test
{
protected:
    // Declared before the feed, which is built on it, and so destroyed after it.
    std::recursive_mutex lock;
    AnalyzerFeed feed{lock};
    CountingAnalyzer input, output;
};

TEST_F(AnalyzerFeedTest, EachSideFeedsAndPreparesOnlyItsOwnAnalyzers)
{
    feed.add(Side::Input, &input, monoFormat);
    feed.add(Side::Output, &output, stereoFormat);
    EXPECT_EQ(input.getFormat(), monoFormat);
    EXPECT_EQ(output.getFormat(), stereoFormat);
    EXPECT_TRUE(feed.hasAnalyzers(Side::Input));

    feed.feed(Side::Input, loudBlock(1, 100), false, 0);
    feed.feed(Side::Output, loudBlock(2, 30), false, 0);
    EXPECT_EQ(input.getQueuedFrames(), 100);
    EXPECT_EQ(output.getQueuedFrames(), 30);

    feed.prepare(stereoFormat, monoFormat);
    EXPECT_EQ(input.getFormat(), stereoFormat);
    EXPECT_EQ(output.getFormat(), monoFormat);

    feed.remove(&output);
    EXPECT_FALSE(feed.hasAnalyzers(Side::Output));
    // One channel now, since the output side was prepared as mono above. The expected 0 also means
    // that the 30 frames queued earlier are gone.
    feed.feed(Side::Output, loudBlock(1, 30), false, 0);
    EXPECT_EQ(output.getQueuedFrames(), 0);
}

TEST_F(AnalyzerFeedTest, TransportStatesReachEveryAnalyzerInputSideFirst)
{
    // The output side is added first, so the order found below comes from the sides and not from
    // the order of adding.
    feed.add(Side::Output, &output, stereoFormat);
    feed.add(Side::Input, &input, monoFormat);
    {
        std::lock_guard guard(lock);
        feed.setTransportStateLocked(AudioIO::Playing);
        std::vector<BaseAnalyzer*> all;
        feed.appendAll(all);
        EXPECT_EQ(all, (std::vector<BaseAnalyzer*>{&input, &output}));
    }
    EXPECT_EQ(input.getTransportState(), AudioIO::Playing);
    EXPECT_EQ(output.getTransportState(), AudioIO::Playing);
}

/** Looks from another thread whether the feed's lock is free while it is being prepared. */
class LockProbingAnalyzer final : public CountingAnalyzer
{
public:
    explicit LockProbingAnalyzer(std::recursive_mutex& lockToProbe) : probed(lockToProbe) {}
    void prepare(const AudioFormat& newFormat) override
    {
        CountingAnalyzer::prepare(newFormat);
        // The probe needs a thread of its own: a recursive mutex lets its owner lock it again, so
        // try_lock on the calling thread would succeed even while the feed held it. The join comes
        // before anyone reads lockWasFree.
        std::thread(
            [this]
            {
                if (probed.try_lock())
                {
                    lockWasFree = true;
                    probed.unlock();
                }
            })
            .join();
        ++preparations;
    }

    std::recursive_mutex& probed;
    bool lockWasFree = false;
    int preparations = 0;
};

// Preparing allocates and may take long: the audio thread, which needs the lock, must never wait for it.
TEST_F(AnalyzerFeedTest, PreparationNeverHoldsTheLock)
{
    LockProbingAnalyzer analyzer(lock);
    feed.add(Side::Input, &analyzer, monoFormat);
    EXPECT_TRUE(analyzer.lockWasFree);
    // Cleared so that the second check speaks for prepare alone. The two preparations are one from
    // add and one from prepare.
    analyzer.lockWasFree = false;
    feed.prepare(stereoFormat, monoFormat);
    EXPECT_TRUE(analyzer.lockWasFree);
    EXPECT_EQ(analyzer.preparations, 2);
}
} // namespace
} // namespace kelm::test::analyzerfeedtest
