/*
 * Tests the fast approximations against the standard library evaluated in double. forFloats feeds
 * a test's callback with floats spread evenly over the bit patterns of a range; the callback keeps
 * the worst error in a local of the test, which is compared with the bound once at the end.
 * Special values such as 0, 1 and the signed zeros get exact checks of their own, and the minimum,
 * maximum and square root functions must match exactly.
 */
#include "dsp/maths/VectorMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vectormathstest
{

using namespace kelm::audio;

namespace
{
// The bounds the header states, checked against the library in double over each function's whole input range:
// every n-th float bit pattern, so every binade and every mantissa region is visited.

/** Calls check(x) for every stride-th float from lowest to highest (both of the same sign, lowest <= highest). */
template <typename Check>
void forFloats(float lowest, float highest, std::uint32_t stride, Check check)
{
    // Bit patterns of positive floats, read as integers, rise with the value. A fixed stride
    // therefore takes equally many samples from each binade, where a fixed step in value would
    // nearly skip the small ones.
    const auto visit = [&](float from, float to)
    {
        // Walks the bit patterns of |from| .. |to| upwards, restoring the sign.
        const bool negative = std::signbit(from) || std::signbit(to);
        // In a negative range the end nearer zero has the smaller magnitude, so the ends swap: for
        // -87 ... -0 the walk goes from the bits of 0 to those of 87.
        const std::uint32_t a = std::bit_cast<std::uint32_t>(std::abs(negative ? to : from));
        const std::uint32_t b = std::bit_cast<std::uint32_t>(std::abs(negative ? from : to));
        // The 64-bit counter cannot wrap when it steps past b.
        for (std::uint64_t bits = a; bits <= b; bits += stride)
        {
            const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
            check(negative ? -v : v);
        }
        // The stride rarely lands on the far end, so that end is checked on its own. In a negative
        // range it is from, the value of larger magnitude.
        check(negative ? -std::abs(from) : to);
    };
    // A range across zero is walked in two halves, each with one sign, and both zeros are visited.
    if (lowest < 0.0f && highest > 0.0f)
    {
        visit(lowest, -0.0f);
        visit(0.0f, highest);
    }
    else
        visit(lowest, highest);
}

TEST(VectorMathsTest, LogIsWithinItsBoundOverEveryPositiveNormalFloat)
{
    double worst = 0.0;
    forFloats(std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), 1021u,
              [&](float x)
              {
                  const double exact = std::log(static_cast<double>(x));
                  const double error = std::abs(approximateLog(x) - exact);
                  // The error is relative, except at x = 1, where the logarithm is 0 and cannot be
                  // a divisor.
                  worst = std::max(worst, exact == 0.0 ? error : error / std::abs(exact));
              });
    EXPECT_LE(worst, 3e-7);
    EXPECT_EQ(approximateLog(1.0f), 0.0f);
}

TEST(VectorMathsTest, GainToDecibelsIsWithinItsBoundOverEveryPositiveNormalFloat)
{
    double worst = 0.0;
    // The error is absolute, in decibels, because the exact result passes through 0 at unity gain.
    forFloats(std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), 1021u,
              [&](float x) {
                  worst = std::max(worst,
                                   std::abs(approximateGainToDecibels(x) - 20.0 * std::log10(static_cast<double>(x))));
              });
    EXPECT_LE(worst, 3e-4);
}

TEST(VectorMathsTest, ExpIsWithinItsBoundOverItsRangeAndClampsBeyond)
{
    double worst = 0.0;
    // The exponential of these limits still fits a normal float; it would overflow a little above
    // 88.7.
    forFloats(-87.0f, 88.0f, 389u,
              [&](float x)
              {
                  const double exact = std::exp(static_cast<double>(x));
                  worst = std::max(worst, std::abs(approximateExp(x) - exact) / exact);
              });
    EXPECT_LE(worst, 3e-7);
    EXPECT_EQ(approximateExp(0.0f), 1.0f);
    // Beyond the range the result stays at its value on the edge, so -1000 gives a tiny positive
    // number and not 0.
    EXPECT_EQ(approximateExp(-1000.0f), approximateExp(-87.0f));
    EXPECT_EQ(approximateExp(1000.0f), approximateExp(88.0f));
    EXPECT_TRUE(std::isfinite(approximateExp(88.0f)));
}

TEST(VectorMathsTest, DecibelsToGainIsWithinItsBoundOverItsRange)
{
    double worst = 0.0;
    // The exponential's range in decibels: -755 / 20 * ln 10 is about -86.9, and 764 gives about
    // 88.
    forFloats(-755.0f, 764.0f, 389u,
              [&](float db)
              {
                  const double exact = std::pow(10.0, static_cast<double>(db) / 20.0);
                  worst = std::max(worst, std::abs(approximateDecibelsToGain(db) - exact) / exact);
              });
    EXPECT_LE(worst, 4e-6);
}

TEST(VectorMathsTest, HalfTanhStepIsWithinItsBoundOverEveryFiniteFloat)
{
    double worst = 0.0;
    forFloats(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 1021u,
              [&](float x)
              {
                  const double exact = 0.5 * (1.0 + std::tanh(static_cast<double>(x)));
                  // The exact value reaches 0 for large negative x, so only an absolute error
                  // makes sense here.
                  worst = std::max(worst, std::abs(approximateHalfTanhStep(x) - exact));
              });
    EXPECT_LE(worst, 2e-7);
    EXPECT_EQ(approximateHalfTanhStep(0.0f), 0.5f);
}

TEST(VectorMathsTest, Atan2IsWithinItsBoundInEveryQuadrantMagnitudeAndDirection)
{
    // Magnitudes from the smallest normal to the largest float, each paired with each, in all four quadrants.
    std::vector<float> magnitudes;
    // A binade has 2^23 patterns, so this stride takes four magnitudes from each of the 254 normal
    // binades. With the end point that makes 1017, and over a million pairs.
    forFloats(std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), 1u << 21,
              [&](float m) { magnitudes.push_back(m); });
    double worst = 0.0;
    for (const float a : magnitudes)
        for (const float b : magnitudes)
            for (const float sy : {1.0f, -1.0f})
                for (const float sx : {1.0f, -1.0f})
                {
                    const float y = sy * a;
                    const float x = sx * b;
                    const double exact = std::atan2(static_cast<double>(y), static_cast<double>(x));
                    worst = std::max(worst, std::abs(approximateAtan2(y, x) - exact));
                }
    // And every direction on the unit circle, where the ratio of the two covers each mantissa.
    for (int i = 0; i < 400000; ++i)
    {
        const double angle = -3.14159 + 6.28318 * i / 400000.0;
        const auto y = static_cast<float>(std::sin(angle));
        const auto x = static_cast<float>(std::cos(angle));
        // The reference gets the rounded y and x, not the angle, so rounding the sine and cosine
        // does not count as an error of the approximation.
        worst = std::max(worst,
                         std::abs(approximateAtan2(y, x) - std::atan2(static_cast<double>(y), static_cast<double>(x))));
    }
    EXPECT_LE(worst, 3e-7);
    EXPECT_GT(magnitudes.size(), 1000u);
}

TEST(VectorMathsTest, Atan2KeepsTheLibrarySignsOnTheAxes)
{
    for (const float y : {0.0f, -0.0f, 1.0f, -1.0f})
        for (const float x : {0.0f, -0.0f, 2.0f, -2.0f})
        {
            const float expected = std::atan2(y, x);
            const float actual = approximateAtan2(y, x);
            EXPECT_NEAR(actual, expected, 3e-7f) << y << ", " << x;
            // EXPECT_NEAR takes 0 and -0 as equal, so the sign is compared separately. For y = -0
            // the library gives -0 at x = 2 but -pi at x = -2.
            EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << y << ", " << x;
        }
}

TEST(VectorMathsTest, MinimumMaximumAndSquareRootsMatchTheStandardLibraryBitForBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparing bits distinguishes 0 from -0 and lets a NaN equal itself. The order of arguments
    // matters too: std::min returns its first argument on a tie, so (0, -0) gives 0. 1e-40 is
    // subnormal and would show up if it were flushed to zero.
    const std::vector<float> values{-2.5f, -0.0f, 0.0f, 1e-40f, 3.0f, 7.25f, nan};
    for (const float a : values)
        for (const float b : values)
        {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(minimumOf(a, b)), std::bit_cast<std::uint32_t>(std::min(a, b)));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(maximumOf(a, b)), std::bit_cast<std::uint32_t>(std::max(a, b)));
        }
    // 37 values: the four-wide part and the rest.
    std::vector<float> in(37), out(37);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.37f * static_cast<float>(i * i) + 1e-3f;
    squareRoots(in.data(), out.data(), static_cast<int>(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], std::sqrt(in[i])) << i;
}
} // namespace
} // namespace vectormathstest
