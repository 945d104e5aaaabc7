/*
 * Checks the feedback delay network behind the late reverberation: the line lengths and loop gains
 * it derives from the settings, and the samples it produces. setFormat() comes first and sizes the
 * lines; updateDelayLines() and updateLoopFilters() then apply changed settings, and process()
 * runs audio. Several cases switch damping and shelf off, so that a sample leaving a line is just
 * its input times a sign and the line gain. The others check filter design, block independence and
 * that growing the room touches no new memory.
 */
#include "dsp/effects/ReverbLateNetwork.h"
#include "dsp/filters/FilterDesign.h"

#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iostream>
#include <sys/resource.h>

namespace kelm::test::reverblatenetworktest
{
namespace
{
using audio::LateReverbSettings;
using audio::ReverbLateNetwork;
using audio::Signal32;

constexpr int lines = ReverbLateNetwork::lineCount;

/** Settings without damping at 32 kHz (CutOffFrequency above half the rate) and without the shelf. */
LateReverbSettings undamped()
{
    LateReverbSettings s;
    s.cutOffHz = 20000.0f;
    return s;
}

// Counts the pages mapped without disk access for the calling thread only, so work on other
// threads does not disturb the result. RUSAGE_THREAD is specific to Linux.
long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Regression: the rings were only reserved for the largest room, so the audio thread that grew the room (each line
// assigned anew within that room) mapped their pages there, a page fault each (178 in one device callback of the
// catalogue's Roomcast case, which beside stress-ng slept up to 169 ms). Growing to the largest room maps none.
TEST(ReverbLateNetworkTest, GrowingTheRoomToTheLargestMapsNoPage)
{
    LateReverbSettings smallest;
    smallest.roomSizePercent = 0.0f;
    ReverbLateNetwork network;
    network.setFormat(4, 96000.0, smallest);
    std::size_t smallBytes = 0;
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < lines; ++j)
            smallBytes += sizeof(float) * static_cast<std::size_t>(network.getDelayLineLength(c, j));
    LateReverbSettings largest = smallest;
    largest.roomSizePercent = 100.0f;
    // The two readings enclose nothing but the update, which keeps the length sums and the
    // printing out of the count.
    const long before = minorPageFaults();
    network.updateDelayLines(largest);
    const long faults = minorPageFaults() - before;
    std::size_t largeBytes = 0;
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < lines; ++j)
            largeBytes += sizeof(float) * static_cast<std::size_t>(network.getDelayLineLength(c, j));
    std::cout << "[ reverb ] rings grown from " << smallBytes << " to " << largeBytes << " bytes: " << faults
              << " page faults" << std::endl;
    // The lines did grow, by hundreds of pages.
    EXPECT_GT(largeBytes, smallBytes + 400 * 4096);
    // Allows two stray faults, far fewer than the 400 or more that first use of the added pages
    // would cause.
    EXPECT_LE(faults, 2);
}

TEST(ReverbLateNetworkTest, BaseDelaysStepTheirReciprocalsDownFromThirty)
{
    const auto& base = ReverbLateNetwork::getBaseDelays();
    EXPECT_NEAR(base[0], 0.0333333, 1e-7);
    EXPECT_NEAR(base[1], 0.0345386, 1e-7);
    EXPECT_NEAR(base[10], 0.0512, 1e-7);
    EXPECT_NEAR(base[15], 0.0699454, 1e-7);
}

TEST(ReverbLateNetworkTest, LineLengthsFollowRoomSizeAndChannelStretch)
{
    ReverbLateNetwork mono;
    mono.setFormat(1, 48000.0, {});
    // The default room scales the base delay by 2.2, so 2.2 / 30 s x 48000 = 3520 frames.
    EXPECT_EQ(mono.getDelayLineLength(0, 0), 3520);

    ReverbLateNetwork stereo;
    stereo.setFormat(2, 48000.0, {});
    // The second of two channels is stretched by the square root of base[1] / base[0], which is
    // 1.01792. Lengths are whole frames, hence the tolerance of one.
    for (int j = 0; j < lines; ++j)
        EXPECT_NEAR(stereo.getDelayLineLength(1, j), 1.01792 * stereo.getDelayLineLength(0, j), 1.0) << j;

    ReverbLateNetwork quad;
    quad.setFormat(4, 48000.0, {});
    const auto& base = ReverbLateNetwork::getBaseDelays();
    const double a = std::pow(static_cast<double>(base[1] / base[0]), 0.25);
    const int exponents[4] = {0, 2, 1, 3};
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_EQ(ReverbLateNetwork::channelExponent(c, 4), exponents[c]);
        EXPECT_NEAR(quad.getDelayLineLength(c, 7), std::pow(a, exponents[c]) * quad.getDelayLineLength(0, 7), 1.0);
    }
}

TEST(ReverbLateNetworkTest, LowBoostWithinOnePercentSkipsTheShelf)
{
    ReverbLateNetwork n;
    LateReverbSettings s;
    n.setFormat(1, 48000.0, s);
    const float d0 = ReverbLateNetwork::roomScale(s.roomSizePercent) * ReverbLateNetwork::getBaseDelays()[0];
    // The gain makes the signal fall by 60 dB, a factor of 1000, in one reverb time. For d0 =
    // 0.0733 s and a time of 2 s that is 1000^(-0.0367) = 0.776, then divided by 4.
    EXPECT_FLOAT_EQ(n.getLineGain(0), std::pow(1000.0f, -d0 / s.reverbTimeSeconds) / 4.0f);
    EXPECT_FALSE(n.isShelfActive());
    s.lowBoostPercent = 101.5f;
    n.updateLoopFilters(s);
    EXPECT_TRUE(n.isShelfActive());
}

// At 32 kHz the 20 kHz cut-off lies above the 16 kHz limit. A coefficient of 1 turns the one-pole
// damping filter into a plain wire.
TEST(ReverbLateNetworkTest, CutOffAboveHalfTheRateSwitchesDampingOff)
{
    ReverbLateNetwork n;
    n.setFormat(1, 32000.0, undamped());
    for (int j = 0; j < lines; ++j)
        EXPECT_EQ(n.getDampingCoefficient(j), 1.0) << j;
    LateReverbSettings damped = undamped();
    damped.cutOffHz = 4000.0f;
    n.updateLoopFilters(damped);
    EXPECT_LT(n.getDampingCoefficient(15), n.getDampingCoefficient(0)); // longer lines damp more per pass
}

TEST(ReverbLateNetworkTest, ShelfWrittenInPlaceEqualsTheSharedDesign)
{
    for (const double g : {0.25, 1.0, 3.5})
    {
        // The coefficient lists already hold three entries each, since the function under test
        // writes into existing storage.
        audio::FilterCoefficients c{{0, 0, 0}, {0, 0, 0}};
        audio::setReverbShelfCoefficients(c, 250.0, g, 44100.0);
        const audio::FilterCoefficients expected = audio::designHighShelfFilter(250.0, g, 44100.0);
        for (int k = 0; k < 3; ++k)
        {
            // Exact equality is asked for, so both versions must do the same arithmetic in the
            // same order.
            EXPECT_EQ(c.numerator[static_cast<std::size_t>(k)], expected.numerator[static_cast<std::size_t>(k)]);
            EXPECT_EQ(c.denominator[static_cast<std::size_t>(k)], expected.denominator[static_cast<std::size_t>(k)]);
        }
    }
}

TEST(ReverbLateNetworkTest, OneExcitedLineReachesTheOutputWithTheSignOfItsSetBits)
{
    for (int j = 0; j < lines; ++j)
    {
        ReverbLateNetwork n;
        n.setFormat(1, 32000.0, undamped());
        n.setDelayLineSample(0, j, 0, 1.0f);
        Signal32 out;
        n.process(Signal32(1, 1, 0.0f), out);
        const float sign = std::popcount(static_cast<unsigned>(j)) % 2 == 0 ? 1.0f : -1.0f;
        EXPECT_FLOAT_EQ(out.getReadPointer(0)[0], sign * n.getLineGain(j)) << j;
    }
}

// One path through the network: an impulse on inputChannel is observed where the given line of
// outputChannel first delivers it.
struct FeedRow
{
    int channels;
    int inputChannel;
    int outputChannel;
    int line;
    float fed; // share of the input impulse entering that line's channel
};

class ReverbFeed : public ::testing::TestWithParam<FeedRow>
{
};

// A mono network feeds every line 0.35 x + y + 0.65 x = x + y; more channels swap neighbours (odd lines, or
// fewer than four channels) or opposite pairs (even lines of four).
TEST_P(ReverbFeed, ImpulseArrivesThroughThePermutedFeed)
{
    const FeedRow row = GetParam();
    ReverbLateNetwork n;
    n.setFormat(row.channels, 32000.0, undamped());
    const int length = n.getDelayLineLength(row.outputChannel, row.line);
    // The impulse enters at frame 0 and leaves the line at frame length, so the buffer needs one
    // frame more than the line.
    Signal32 in(row.channels, length + 1, 0.0f);
    in.getWritePointer(row.inputChannel)[0] = 1.0f;
    Signal32 out;
    n.process(in, out);
    const float sign = std::popcount(static_cast<unsigned>(row.line)) % 2 == 0 ? 1.0f : -1.0f;
    EXPECT_FLOAT_EQ(out.getReadPointer(row.outputChannel)[length], sign * row.fed * n.getLineGain(row.line));
    // Nothing arrives before the channel's shortest line.
    for (int t = 0; t < n.getDelayLineLength(row.outputChannel, 0); ++t)
        ASSERT_EQ(out.getReadPointer(row.outputChannel)[t], 0.0f) << t;
}

INSTANTIATE_TEST_SUITE_P(Permutations, ReverbFeed,
                         ::testing::Values(FeedRow{1, 0, 0, 0, 1.0f}, FeedRow{1, 0, 0, 5, 1.0f},
                                           FeedRow{2, 0, 0, 0, 0.65f}, FeedRow{2, 0, 1, 0, 0.35f},
                                           FeedRow{4, 0, 0, 0, 0.65f}, FeedRow{4, 0, 2, 0, 0.35f},
                                           FeedRow{4, 0, 1, 1, 0.35f}));

// One call with 12,000 frames must equal 24 calls with 500, bit for bit, so lines, filters and
// modulation have to carry their state across calls. The low boost switches the shelf on to bring
// its state into the comparison.
TEST(ReverbLateNetworkTest, LongBlocksRunInChunksWithTheSameResultAsShortOnes)
{
    LateReverbSettings s;
    s.lowBoostPercent = 150.0f;
    Signal32 in = makeGaussianNoise(2, 12000, 0.3, 5);
    ReverbLateNetwork whole;
    whole.setFormat(2, 48000.0, s);
    Signal32 wholeOut;
    whole.process(in, wholeOut);

    ReverbLateNetwork blocks;
    blocks.setFormat(2, 48000.0, s);
    Signal32 blockOut;
    for (int start = 0; start < in.getNumFrames(); start += 500)
    {
        Signal32 part;
        blocks.process(in.getRegion(start, 500), part);
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 500; ++t)
                ASSERT_EQ(part.getReadPointer(c)[t], wholeOut.getReadPointer(c)[start + t]) << c << " " << start + t;
    }
}
} // namespace
} // namespace kelm::test::reverblatenetworktest
