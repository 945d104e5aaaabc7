/*
 * Checks small building blocks used around the effects: second-order filter design, channel
 * decimation, level linking between channels, per-channel gains, and filters that keep state
 * between blocks. The tests use short hand-computed signals or compare two routes to the same
 * result. Several cases also pin down storage behaviour, namely when a result shares its input's
 * buffer and when processing must not allocate memory.
 */
#include "dsp/effects/ChannelLevels.h"
#include "dsp/filters/Delay.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/filters/IirFilter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace effecthelperstest
{

using namespace kelm::audio;

namespace
{
// The left list sets the length of both channels, so the right list must not be longer.
Signal32 twoChannels(std::initializer_list<float> left, std::initializer_list<float> right)
{
    Signal32 s(2, static_cast<int>(left.size()));
    int t = 0;
    for (float v : left)
        s.getWritePointer(0)[t++] = v;
    t = 0;
    for (float v : right)
        s.getWritePointer(1)[t++] = v;
    return s;
}

// Evaluates the filter on the unit circle at the angle of hz. The coefficients are real, so the
// sign of the angle does not affect the magnitude.
double responseDb(const FilterCoefficients& f, double hz, double rate)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    return 20.0 * std::log10(std::abs(evaluateTransferFunction(f, z)));
}
} // namespace

TEST(EffectHelpersTest, ButterworthDesignsShareTheDenominatorAndMeetAtMinusThreeDb)
{
    const FilterCoefficients high = designHighPassFilter(1000.0, 48000.0, 0.7071067811865);
    const FilterCoefficients low = designLowPassFilter(1000.0, 48000.0, 0.7071067811865);
    // This is 1 + sin(w) / (2 Q) with w = 2 pi / 48: 1 + 0.1305 / 1.4142 = 1.0923. It shows that
    // the coefficients are not divided by the leading one.
    EXPECT_NEAR(high.denominator[0], 1.0922959, 1e-7);
    EXPECT_DOUBLE_EQ(high.numerator[1], -2.0 * high.numerator[0]);
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(high.denominator[static_cast<std::size_t>(k)], low.denominator[static_cast<std::size_t>(k)]);
    // At the cutoff a Butterworth filter passes 1 / sqrt(2) of the amplitude, which is -3.0103 dB.
    EXPECT_NEAR(responseDb(high, 1000.0, 48000.0), -3.0103, 0.01);
    EXPECT_NEAR(responseDb(low, 1000.0, 48000.0), -3.0103, 0.01);
}

TEST(EffectHelpersTest, SampleDownChannelsKeepsEveryFactorthFrame)
{
    Signal32 s(2, 1024);
    // Each sample encodes its own frame and channel, so a wrong stride or swapped channels cannot
    // go unnoticed.
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 1024; ++t)
            s.getWritePointer(c)[t] = static_cast<float>(t + 10000 * c);
    const Signal32 down = s.sampleDownChannels(4);
    ASSERT_EQ(down.getNumChannels(), 2);
    ASSERT_EQ(down.getNumFrames(), 256);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(down.getReadPointer(c)[k], s.getReadPointer(c)[4 * k]);
    EXPECT_EQ(s.sampleDownChannels(3).getNumFrames(), 341); // the trailing partial group is dropped

    // A factor of 1 changes nothing, so the result shares the buffer until one of the two signals
    // is written to.
    Signal32 same = s.sampleDownChannels(1);
    EXPECT_EQ(same.getStorage(), s.getStorage());
    same.getWritePointer(0)[0] = -1.0f; // copy-on-write keeps both
    EXPECT_EQ(s.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(same.getReadPointer(0)[0], -1.0f);
}

TEST(EffectHelpersTest, MaxOverChannelsAndLinking)
{
    const Signal32 maximum = maxOverChannels(twoChannels({0.1f, 0.5f}, {0.3f, 0.2f}));
    ASSERT_EQ(maximum.getNumChannels(), 1);
    EXPECT_FLOAT_EQ(maximum.getReadPointer(0)[0], 0.3f);
    EXPECT_FLOAT_EQ(maximum.getReadPointer(0)[1], 0.5f);

    const Signal32 levels = twoChannels({0.2f}, {0.6f});
    struct Row
    {
        float linking;
        float left;
        float right;
    };
    // Linking moves each channel towards the loudest by the given percentage: at 50, the left
    // level becomes 0.2 + 0.5 * (0.6 - 0.2) = 0.4, while the right, already the maximum, stays at
    // 0.6.
    for (const Row& row : {Row{50.0f, 0.4f, 0.6f}, Row{100.0f, 0.6f, 0.6f}, Row{0.0f, 0.2f, 0.6f}})
    {
        const Signal32 linked = linkChannelLevels(levels, row.linking);
        EXPECT_FLOAT_EQ(linked.getReadPointer(0)[0], row.left) << row.linking;
        EXPECT_FLOAT_EQ(linked.getReadPointer(1)[0], row.right) << row.linking;
        // The overload with an output argument must size an empty signal itself and agree with the
        // returning one.
        Signal32 into;
        linkChannelLevels(levels, row.linking, into);
        EXPECT_FLOAT_EQ(into.getReadPointer(0)[0], row.left) << row.linking;
        EXPECT_FLOAT_EQ(into.getReadPointer(1)[0], row.right) << row.linking;
    }
    // With no linking the levels come back in the same storage, without a copy.
    EXPECT_EQ(linkChannelLevels(levels, 0.0f).getStorage(), levels.getStorage());
}

TEST(EffectHelpersTest, ChannelGainsScaleEachRow)
{
    Signal32 s = twoChannels({1.0f, -2.0f}, {1.0f, 4.0f});
    // Gains are applied in place and the call can be chained. The second call, with unit gains,
    // must leave the values alone.
    s.applyChannelGains({2.0f, 0.5f}).applyChannelGains({1.0f, 1.0f});
    EXPECT_FLOAT_EQ(s.getReadPointer(0)[1], -4.0f);
    EXPECT_FLOAT_EQ(s.getReadPointer(1)[1], 2.0f);
}

TEST(EffectHelpersTest, IirResetToConstantStartsAtTheSteadyState)
{
    IirFilter filter;
    filter.setCoefficients({designLowPassFilter(250.0, 44100.0, 0.7071067811865)});
    // A low-pass passes a constant unchanged, so a state primed for 0.25 must give 0.25 from the
    // first frame, with no start-up ramp from zero.
    filter.resetToConstant(0.25f);
    const Signal32 out = filter.processToNew(Signal32(1, 256, 0.25f));
    EXPECT_LT(kelm::test::maxAbsDifference(out, Signal32(1, 256, 0.25f)), 1e-6);
}

TEST(EffectHelpersTest, PreparedDelayAndPeakHoldMatchTheSharedModeWithoutAllocating)
{
    const Signal32 noise = kelm::test::makeUniformNoise(2, 64 * 40, 5);
    Delay<float> shared, own;
    SlidingMaxFilter<float> sharedPeak, ownPeak;
    // The delay of 37 and the window of 11 are shorter than the 64-frame block, so each output
    // block mixes frames from the current and the previous block.
    shared.setDelaySamples(37);
    own.setDelaySamples(37);
    sharedPeak.setWindowLength(11);
    ownPeak.setWindowLength(11);
    own.prepare(2, 64);
    ownPeak.prepare(2, 64);
    Signal32 block(2, 64);
    std::size_t allocations = 0;
    for (int b = 0; b < 40; ++b)
    {
        block.copyRangeFrom(0, noise, b * 64, b * 64 + 64);
        const Signal32 expected = shared.process(block);
        const Signal32 expectedPeak = sharedPeak.process(block);
        // The counter starts after the shared instances have run, so only the prepared ones and
        // the comparisons fall under it.
        kelm::test::AllocationCounter counter;
        const double delayError = kelm::test::maxAbsDifference(expected, own.process(block));
        const double peakError = kelm::test::maxAbsDifference(expectedPeak, ownPeak.process(block));
        // The first block is left out of the count; from the second one on, no allocation is
        // accepted.
        allocations += b > 0 ? counter.count() : 0;
        ASSERT_EQ(delayError, 0.0) << b;
        ASSERT_EQ(peakError, 0.0) << b;
    }
    EXPECT_EQ(allocations, 0u);
}
} // namespace effecthelperstest
