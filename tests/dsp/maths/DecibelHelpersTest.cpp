/*
 * Pins down the numeric helpers for levels, sizes, phases and rounding at the points where they
 * are easiest to get wrong: zero, negative input, ties, the limits of int and NaN. The
 * parameterised suites hand one table row at a time to a helper and compare the result with the
 * row's expected value, and four of them share IntCase. The plain tests check pairs of inverse
 * conversions, the accuracy of the double overloads, and saturation or exceptions where a result
 * would not fit its type.
 */
#include "dsp/maths/DecibelHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <stdexcept>

namespace decibelhelperstest
{

using namespace kelm::audio;

namespace
{
// A linear gain and the lowest level that may be reported for it. expectedDb is floorDb itself
// when the true level lies below the floor or does not exist.
struct FlooredDbCase
{
    float gain;
    float floorDb;
    float expectedDb;
};

void PrintTo(const FlooredDbCase& c, std::ostream* os)
{
    *os << "gain " << c.gain << " floor " << c.floorDb;
}

class DecibelFloorTest : public ::testing::TestWithParam<FlooredDbCase>
{
};

TEST_P(DecibelFloorTest, LevelNeverFallsBelowTheFloor)
{
    const auto p = GetParam();
    EXPECT_NEAR(gainToDecibels(p.gain, p.floorDb), p.expectedDb, 1e-4f);
}

// A gain of 1e-6 is -120 dB and is raised to the floor of -100. Zero and negative gains have no
// finite logarithm and give the floor too, while 10 gives 20 dB unchanged.
INSTANTIATE_TEST_SUITE_P(Levels, DecibelFloorTest,
                         ::testing::Values(FlooredDbCase{0.0f, -100.0f, -100.0f}, FlooredDbCase{1.0f, -100.0f, 0.0f},
                                           FlooredDbCase{-1.0f, -100.0f, -100.0f},
                                           FlooredDbCase{1e-6f, -100.0f, -100.0f},
                                           FlooredDbCase{0.5f, -100.0f, -6.0206f},
                                           FlooredDbCase{10.0f, -100.0f, 20.0f}));

// Input and result for the four power-of-two suites. IsPowerOfTwoTest reads expected as a flag,
// with 0 for false and 1 for true.
struct IntCase
{
    int n;
    int expected;
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << c.n << " -> " << c.expected;
}

class NearestPowerOfTwoTest : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(NearestPowerOfTwoTest, TiesGoToTheSmaller)
{
    EXPECT_EQ(nearestPowerOfTwo(GetParam().n), GetParam().expected);
}

// 6 lies midway between 4 and 8 and goes to 4, as 3 goes to 2. 44100 / 25 = 1764 is past 1536, the
// middle between 1024 and 2048, so it goes up. Zero and negative input give 1, the smallest power.
INSTANTIATE_TEST_SUITE_P(Sizes, NearestPowerOfTwoTest,
                         ::testing::Values(IntCase{3, 2}, IntCase{5, 4}, IntCase{6, 4}, IntCase{7, 8},
                                           IntCase{1000, 1024}, IntCase{1, 1}, IntCase{0, 1}, IntCase{-5, 1},
                                           IntCase{44100 / 25, 2048}, IntCase{48000 / 25, 2048},
                                           IntCase{(1 << 30) + 5, 1 << 30}));

class FloorLog2Test : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(FloorLog2Test, CountsHalvings)
{
    EXPECT_EQ(floorLog2(GetParam().n), GetParam().expected);
}

// An input of 0 has no logarithm and is defined to give 0. 1023 is still below 2^10 and gives 9,
// and the largest int, 2^31 - 1, gives 30.
INSTANTIATE_TEST_SUITE_P(Sizes, FloorLog2Test,
                         ::testing::Values(IntCase{0, 0}, IntCase{1, 0}, IntCase{2, 1}, IntCase{1023, 9},
                                           IntCase{1024, 10}, IntCase{std::numeric_limits<int>::max(), 30}));

class NextPowerOfTwoTest : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(NextPowerOfTwoTest, SmallestPowerAtLeastN)
{
    EXPECT_EQ(nextPowerOfTwo(GetParam().n), GetParam().expected);
}

// Exact powers map to themselves and anything below 1 maps to 1. 2^30 is the largest power of two
// an int can hold, so it is the last input with an answer.
INSTANTIATE_TEST_SUITE_P(Sizes, NextPowerOfTwoTest,
                         ::testing::Values(IntCase{-3, 1}, IntCase{0, 1}, IntCase{1, 1}, IntCase{2, 2}, IntCase{3, 4},
                                           IntCase{1025, 2048}, IntCase{1 << 30, 1 << 30}));

class IsPowerOfTwoTest : public ::testing::TestWithParam<IntCase>
{
};

// The lowest int has a single bit set once cast to unsigned, and must still count as no power of two.
TEST_P(IsPowerOfTwoTest, OnlyPositivePowersQualify)
{
    // Turns the 0 or 1 of the row into a bool before comparing.
    EXPECT_EQ(isPowerOfTwo(GetParam().n), GetParam().expected != 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IsPowerOfTwoTest,
                         ::testing::Values(IntCase{1, 1}, IntCase{2, 1}, IntCase{1024, 1}, IntCase{1 << 30, 1},
                                           IntCase{0, 0}, IntCase{3, 0}, IntCase{1023, 0}, IntCase{-2, 0},
                                           IntCase{std::numeric_limits<int>::min(), 0},
                                           IntCase{std::numeric_limits<int>::max(), 0}));

struct PhaseCase
{
    float x;
    float expected;
};

void PrintTo(const PhaseCase& c, std::ostream* os)
{
    *os << c.x << " -> " << c.expected;
}

class WrapPhaseTest : public ::testing::TestWithParam<PhaseCase>
{
};

TEST_P(WrapPhaseTest, WrapsIntoMinusPiToPi)
{
    const float wrapped = wrapPhase(GetParam().x);
    EXPECT_NEAR(wrapped, GetParam().expected, 2e-6f);
    // Checked without a tolerance, so a result that rounding pushes just past pi fails even though
    // it would pass the comparison above.
    EXPECT_LE(std::abs(wrapped), std::numbers::pi_v<float>);
}

constexpr float pi = std::numbers::pi_v<float>;
// Both pi and -pi stay where they are, so the range is closed at both ends. Far input needs
// several turns removed: -7 pi + 1 plus three turns of 2 pi is 1 - pi.
INSTANTIATE_TEST_SUITE_P(Phases, WrapPhaseTest,
                         ::testing::Values(PhaseCase{1.5f * pi, -0.5f * pi}, PhaseCase{pi, pi}, PhaseCase{-pi, -pi},
                                           PhaseCase{0.0f, 0.0f}, PhaseCase{-1.5f * pi, 0.5f * pi},
                                           PhaseCase{2.0f * pi + 0.25f, 0.25f},
                                           PhaseCase{-7.0f * pi + 1.0f, 1.0f - pi}));
} // namespace

TEST(DecibelHelpersTest, UnflooredConversionsAreInverse)
{
    EXPECT_NEAR(gainToDecibels(10.0f), 20.0f, 1e-5f);
    // Without a floor argument a gain of zero gives minus infinity instead of a lowest level.
    EXPECT_EQ(gainToDecibels(0.0f), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(decibelsToGain(-6.0206f), 0.5f, 1e-5f);
    for (float db : {-60.0f, -3.0f, 0.0f, 12.0f})
        EXPECT_NEAR(gainToDecibels(decibelsToGain(db)), db, 1e-4f);
}

// The meters compute in doubles: the double forms keep double precision.
TEST(DecibelHelpersTest, DoubleConversionsKeepDoublePrecision)
{
    // The double literal selects the double overload. A detour through float would leave an error
    // in the order of 1e-7, far above the tolerance of 1e-12.
    EXPECT_NEAR(gainToDecibels(0.5), -6.020599913279624, 1e-12);
    EXPECT_EQ(gainToDecibels(0.0), -std::numeric_limits<double>::infinity());
    for (double db : {-120.0, -6.0, 0.0, 24.0})
        EXPECT_NEAR(gainToDecibels(decibelsToGain(db)), db, 1e-12);
}

TEST(DecibelHelpersTest, DecayTimeAndGainAreInverse)
{
    // The arguments are a decay time of 2 s to -60 dB and a period of 0.05 s. That makes 40
    // periods of -1.5 dB, and 10^(-1.5 / 20) is about 0.8414.
    const float gain = decayTimeToGain(2.0f, 0.05f);
    EXPECT_NEAR(gain, 0.8414f, 1e-4f);
    EXPECT_NEAR(gainToDecayTime(gain, 0.05f), 2.0f, 1e-4f);
    // 2 s at 0.05 s per period is 40 periods of gain g, which must total -60 dB.
    EXPECT_NEAR(40.0f * gainToDecibels(gain), -60.0f, 1e-3f);
}

TEST(DecibelHelpersTest, RoundingGoesAwayFromZeroAndSaturates)
{
    // Halves move away from zero, where rounding to even would turn 2.5 into 2. Values beyond the
    // 64-bit range, such as 1e30, stop at its limits because converting them directly would be
    // undefined behaviour, and NaN is defined to give 0.
    EXPECT_EQ(roundToInt64(2.5), 3);
    EXPECT_EQ(roundToInt64(-2.5), -3);
    EXPECT_EQ(roundToInt64(2.49), 2);
    EXPECT_EQ(roundToInt64(-0.4), 0);
    EXPECT_EQ(roundToInt64(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(roundToInt64(-1e30), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(roundToInt64(std::nan("")), 0);
}

// A size above 2^30 used to overflow the doubling loop instead of reporting that no int power fits.
TEST(DecibelHelpersTest, PowersOfTwoBeyondTheIntRangeThrow)
{
    // The next power after 2^30 is 2^31, one more than the largest int. nearestPowerOfTwo throws
    // for the largest int because 2^31 is also its closest power, whereas 2^30 + 5 in the table
    // above still goes down to 2^30.
    EXPECT_THROW(nextPowerOfTwo((1 << 30) + 1), std::overflow_error);
    EXPECT_THROW(nearestPowerOfTwo(std::numeric_limits<int>::max()), std::overflow_error);
}
} // namespace decibelhelperstest
