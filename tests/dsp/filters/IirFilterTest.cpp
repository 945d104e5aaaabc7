/*
 * Checks the recursive filters against a difference equation computed in double. IirFilter takes
 * one coefficient set per channel, while IirFilter64 takes a channel count and one shared set.
 * Both follow the same rule for a change in mid-stream: the state survives if the order stays the
 * same and is cleared if it differs, so a test's result depends on the sequence of setCoefficients
 * and process calls. Other tests cover refused coefficients, channels without a filter and
 * allocation.
 */
#include "dsp/filters/IirFilter.h"
#include "dsp/filters/FilterDesign.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace kelm::audio::iirfiltertest
{
namespace
{
/** Channel c starts c radians later. */
constexpr test::SineShape perChannelPhase{.channelPhase = 1.0};

/** Direct form I in double, with the coefficients switched at a frame while the history runs on. */
std::vector<double> referenceFilter(const std::vector<float>& x, const FilterCoefficients& first,
                                    const FilterCoefficients& second, int switchFrame)
{
    std::vector<double> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        // Only the coefficients change at the switch; x and y keep running, so later frames feed
        // on output made with the first set.
        const auto& c = static_cast<int>(n) < switchFrame ? first : second;
        double acc = 0.0;
        // k indexes both arrays, so the denominator must be at least as long as the numerator, and
        // its terms beyond that length are not used.
        for (std::size_t k = 0; k < c.numerator.size(); ++k)
        {
            if (k <= n)
                acc += c.numerator[k] * x[n - k];
            // The k = 0 term is left out because it belongs to the output being solved for; the
            // division by denominator[0] below accounts for it.
            if (k > 0 && k <= n)
                acc -= c.denominator[k] * y[n - k];
        }
        y[n] = acc / c.denominator[0];
    }
    return y;
}

TEST(IirFilterTest, OrderZeroPassesSignalUnchanged)
{
    IirFilter filter;
    filter.setCoefficients({{{1.0}, {1.0}}, {{1.0}, {1.0}}});
    const Signal32 in = test::makeSine(2, 300, 440.0, 44100.0, perChannelPhase);
    const Signal32 out = filter.processToNew(in);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 300; ++t)
            ASSERT_EQ(out.getReadPointer(c)[t], in.getReadPointer(c)[t]);
}

TEST(IirFilterTest, CoefficientsAreDividedByFirstDenominator)
{
    IirFilter scaled, plain;
    // Dividing by the leading 2 gives numerator 1, 0, -1, the same filter as plain: y[n] = x[n] -
    // x[n - 2]. Frame 5 is therefore in[5] - in[3].
    scaled.setCoefficients({{{2.0, 0.0, -2.0}, {2.0, 0.0, 0.0}}});
    plain.setCoefficients({{{1.0, 0.0, -1.0}, {1.0, 0.0, 0.0}}});
    const Signal32 in = test::makeSine(1, 200, 1000.0, 44100.0, perChannelPhase);
    const Signal32 a = scaled.processToNew(in);
    const Signal32 b = plain.processToNew(in);
    for (int t = 0; t < 200; ++t)
        ASSERT_EQ(a.getReadPointer(0)[t], b.getReadPointer(0)[t]);
    EXPECT_FLOAT_EQ(a.getReadPointer(0)[5], in.getReadPointer(0)[5] - in.getReadPointer(0)[3]);
}

TEST(IirFilterTest, SameOrderChangeKeepsStateMidSine)
{
    const FilterCoefficients first = designLowPassFilter(2000.0, 44100.0, 0.7071);
    const FilterCoefficients second = designLowPassFilter(3000.0, 44100.0, 0.7071);
    const Signal32 in = test::makeSine(2, 2000, 1000.0, 44100.0, perChannelPhase);

    IirFilter filter;
    filter.setCoefficients({first, first});
    Signal32 head(2, 1000), tail(2, 1000);
    head.copyRangeFrom(0, in, 0, 1000);
    // The source range excludes its end, so frames 1000 to 1999 fill the 1000 frames of tail and
    // continue directly from head.
    tail.copyRangeFrom(0, in, 1000, 2000);
    Signal32 headOut = filter.processToNew(head);
    // Both sets are second order, so the state left by head must carry over into tail.
    filter.setCoefficients({second, second});
    Signal32 tailOut = filter.processToNew(tail);

    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> x(in.getReadPointer(c), in.getReadPointer(c) + 2000);
        const std::vector<double> expected = referenceFilter(x, first, second, 1000);
        for (int t = 0; t < 2000; ++t)
        {
            const float got = t < 1000 ? headOut.getReadPointer(c)[t] : tailOut.getReadPointer(c)[t - 1000];
            ASSERT_NEAR(got, expected[static_cast<std::size_t>(t)], 1e-6) << "channel " << c << " frame " << t;
        }
    }
}

TEST(IirFilterTest, OrderChangeRestartsFromZeroState)
{
    const FilterCoefficients second = designLowPassFilter(2000.0, 44100.0, 0.7071);
    // Two cascaded sections multiplied out: a fourth-order filter.
    FilterCoefficients fourth{std::vector<double>(5, 0.0), std::vector<double>(5, 0.0)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // Multiplying polynomials adds the products whose indices have the same sum: entry 2
            // collects b0 b2 + b1 b1 + b2 b0. Three by three terms give five, hence order 4.
            fourth.numerator[static_cast<std::size_t>(i + j)] += second.numerator[i] * second.numerator[j];
            fourth.denominator[static_cast<std::size_t>(i + j)] += second.denominator[i] * second.denominator[j];
        }
    const Signal32 warmUp = test::makeSine(1, 500, 1000.0, 44100.0, perChannelPhase);
    // Starts at frame 500 and so continues the warm-up sine, as a real stream would.
    const Signal32 block = test::makeSine(1, 500, 1000.0, 44100.0, {.channelPhase = 1.0, .startFrame = 500});

    IirFilter running, fresh;
    running.setCoefficients({second});
    running.processToNew(warmUp);
    running.setCoefficients({fourth});
    EXPECT_EQ(running.getMaxOrder(), 4);
    fresh.setCoefficients({fourth});
    const Signal32 a = running.processToNew(block);
    const Signal32 b = fresh.processToNew(block);
    // Bit-exact equality with a filter that never saw the warm-up shows that none of the old state
    // is left.
    for (int t = 0; t < 500; ++t)
        ASSERT_EQ(a.getReadPointer(0)[t], b.getReadPointer(0)[t]);
}

TEST(IirFilterTest, FiltersOnlyItsOwnChannels)
{
    IirFilter filter;
    // One coefficient set means one filtered channel. The second output channel must keep its
    // earlier 7.0 instead of being cleared or copied from the input.
    filter.setCoefficients({{{0.5}, {1.0}}});
    Signal32 in(2, 64, 1.0f);
    Signal32 out(2, 64, 7.0f);
    filter.process(in, out);
    EXPECT_EQ(out.getReadPointer(0)[10], 0.5f);
    EXPECT_EQ(out.getReadPointer(1)[10], 7.0f);
}

TEST(IirFilterTest, RefusedCoefficientsLeaveFilterUnchanged)
{
    IirFilter filter;
    filter.setCoefficients({{{1.0, 1.0}, {1.0, 0.5}}});
    // A leading denominator of zero cannot be divided by, an empty denominator has no leading
    // term, and a NaN would stay in the feedback. After each refusal the first-order filter must
    // still be in place.
    EXPECT_THROW(filter.setCoefficients({{{1.0}, {0.0}}}), std::invalid_argument);
    EXPECT_THROW(filter.setCoefficients({{{1.0}, {}}}), std::invalid_argument);
    EXPECT_THROW(filter.setCoefficients({{{NAN}, {1.0}}}), std::invalid_argument);
    EXPECT_EQ(filter.getNumChannels(), 1);
    EXPECT_EQ(filter.getMaxOrder(), 1);
    IirFilter64 filter64;
    // The 64-bit filter takes its channel count from the caller, so a negative one has to be
    // refused.
    EXPECT_THROW(filter64.setCoefficients(-1, {{1.0}, {1.0}}), std::invalid_argument);
}

TEST(IirFilterTest, ProcessAndSameShapeChangesAllocateNothing)
{
    IirFilter filter;
    const FilterCoefficients first = designHighPassFilter(100.0, 48000.0, 0.7);
    const FilterCoefficients second = designHighPassFilter(200.0, 48000.0, 0.7);
    filter.setCoefficients({first, first});
    Signal32 block = test::makeSine(2, 512, 440.0, 48000.0, perChannelPhase);
    // Built before the counter because the vectors allocate.
    const std::vector<FilterCoefficients> changed{second, second};
    kelm::test::AllocationCounter counter;
    // Input and output are the same signal here. Even this first call is counted, so
    // setCoefficients must already have made room for the state.
    filter.process(block, block);
    filter.setCoefficients(changed);
    filter.process(block, block);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(IirFilter64Test, SameOrderChangeKeepsStateAndOrderChangeClearsIt)
{
    const FilterCoefficients first = designLowPassFilter(500.0, 48000.0, 1.0);
    const FilterCoefficients second = designLowPassFilter(800.0, 48000.0, 1.0);
    Signal64 in(2, 400);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 400; ++t)
            in.getWritePointer(c)[t] = std::sin(0.05 * t + c);

    IirFilter64 filter;
    filter.setCoefficients(2, first);
    // The output is dropped; this run serves to build up state for the next one.
    filter.processToNew(in);
    filter.setCoefficients(2, second);
    const Signal64 continued = filter.processToNew(in);

    std::vector<float> x(800);
    // The same 400 frames are filtered twice, so the reference input repeats them with t % 400
    // rather than letting the sine run on. It matches channel 0, whose phase offset is zero.
    for (int t = 0; t < 800; ++t)
        x[static_cast<std::size_t>(t)] = static_cast<float>(std::sin(0.05 * (t % 400)));
    const std::vector<double> expected = referenceFilter(x, first, second, 400);
    for (int t = 0; t < 400; ++t)
        ASSERT_NEAR(continued.getReadPointer(0)[t], expected[static_cast<std::size_t>(t) + 400], 1e-6);

    // This third-order set is y[n] = x[n] - 0.5 y[n - 3], simple enough to check by hand after the
    // change from order 2.
    filter.setCoefficients(2, {{1.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.5}});
    EXPECT_EQ(filter.getOrder(), 3);
    const Signal64 restarted = filter.processToNew(in);
    EXPECT_EQ(restarted.getNumChannels(), 2);
    // With cleared state frame 0 passes through unchanged, and frame 3 is the first to receive
    // feedback: in[3] - 0.5 * in[0].
    EXPECT_EQ(restarted.getReadPointer(1)[0], in.getReadPointer(1)[0]);
    EXPECT_EQ(restarted.getReadPointer(1)[3], in.getReadPointer(1)[3] - 0.5 * in.getReadPointer(1)[0]);
}
} // namespace
} // namespace kelm::audio::iirfiltertest
