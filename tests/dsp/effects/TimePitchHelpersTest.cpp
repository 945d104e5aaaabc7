/*
 * Checks the building blocks of the time and pitch effects one at a time: convolution, complex
 * addition, the scale map, the frame size rule and the guard against non-finite input. Two of the
 * tests also count allocations: the buffers are built first, the counter lives in an inner scope
 * round the calls under test, and its count is copied out before that scope closes.
 */
#include "dsp/effects/TimePitchSupport.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/maths/MapScale.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace timepitchhelperstest
{

using namespace kelm::audio;
using namespace kelm::test;

TEST(TimePitchHelpersTest, CentredConvolutionMatchesTheWholeSignalConvolution)
{
    // The lengths cover a single tap, even counts (2 and 46), which have no middle tap, and a long
    // odd count that has one.
    for (const int taps : {1, 2, 46, 279})
    {
        const Signal32 kernel = makeUniformNoise(1, taps, 3);
        const Signal32 x = makeUniformNoise(1, 2049, 4);
        FirFilter filter(kernel);
        const Signal32 expected = filter.convolve(x);
        Signal32 actual(1, 2049, 0.0f);
        std::size_t allocations = 0;
        {
            AllocationCounter counter;
            filter.convolveCentred(x.getReadPointer(0), actual.getWritePointer(0), 2049);
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_LT(maxAbsDifference(expected, actual), 1e-4) << taps << " taps";
    }
}

TEST(TimePitchHelpersTest, ComplexAddInPlaceAddsElementWise)
{
    ComplexSignal32 a(2, 5), b(2, 5);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 5; ++k)
        {
            // With c = 1 and k = 4 the sum is (4 + 1i) + (0.5 - 4i) = 4.5 - 3i. Such values are
            // exact in float, so the checks below can use equality.
            a.getWritePointer(c)[k] = {float(k), float(c)};
            b.getWritePointer(c)[k] = {0.5f, float(-k)};
        }
    const ComplexSignal32 shared = a;
    a.addInPlace(b);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 5; ++k)
        {
            EXPECT_EQ(a.getReadPointer(c)[k], std::complex<float>(float(k) + 0.5f, float(c - k)));
            // The copy taken before is untouched (copy-on-write).
            EXPECT_EQ(shared.getReadPointer(c)[k], std::complex<float>(float(k), float(c)));
        }
}

TEST(TimePitchHelpersTest, MapRebuiltForAnotherRatioAllocatesNothingWithinItsReserve)
{
    kelm::MapScale map;
    map.reserve(2049, 4);
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        // Ratio 1 has to stay last, because the identity check below reads the map left by the
        // final setup.
        for (const double r : {2.0, 0.5, 1.498, 0.471, 2.119, 1.0})
            map.setup(2049, 2049, [r](double x) { return x / r; });
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    // The last map (ratio 1) is the identity below the top bin (a band reaching the last input reads it alone).
    Signal32 in = makeUniformNoise(1, 2049, 8);
    Signal32 out(1, 2049, 0.0f);
    map.map(in, out);
    EXPECT_LT(maxAbsDifference(in, out, 0, 2047), 1e-6);
}

TEST(TimePitchHelpersTest, FrameSizeRuleAndFiniteGuard)
{
    // 44100 / 12.5 = 3528 is nearer to 4096 than to 2048; 38400 / 12.5 = 3072 is exactly halfway
    // and goes down; 10 / 12.5 = 0.8 gives 0, as NaN does.
    EXPECT_EQ(nearestPowerOfTwoFrameSize(44100.0, 12.5), 4096);
    EXPECT_EQ(nearestPowerOfTwoFrameSize(38400.0, 12.5), 2048);
    EXPECT_EQ(nearestPowerOfTwoFrameSize(10.0, 12.5), 0);
    EXPECT_EQ(nearestPowerOfTwoFrameSize(std::numeric_limits<double>::quiet_NaN(), 12.5), 0);

    FiniteInputGuard guard;
    guard.prepare(2, 16);
    Signal32 clean = makeUniformNoise(2, 16, 1);
    // Equal pointers mean that finite input is passed through without a copy.
    EXPECT_EQ(guard.apply(clean).getReadPointer(0), clean.getReadPointer(0));
    Signal32 dirty = clean;
    dirty.getWritePointer(1)[3] = std::numeric_limits<float>::infinity();
    const Signal32& cleaned = guard.apply(dirty);
    EXPECT_EQ(cleaned.getReadPointer(1)[3], 0.0f);
    EXPECT_EQ(cleaned.getReadPointer(1)[4], clean.getReadPointer(1)[4]);
    const Signal32& widened = guard.apply(clean, 3);
    ASSERT_EQ(widened.getNumChannels(), 3);
    EXPECT_EQ(widened.getReadPointer(2)[0], 0.0f);
}
} // namespace timepitchhelperstest
