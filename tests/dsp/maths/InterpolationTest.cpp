/*
 * Checks two curves through given points, a cubic spline and a piecewise cosine, by comparing them
 * with shapes that can be worked out by hand. The spline must reproduce straight lines, pass
 * through its points and have no curvature at its ends. The cosine curve must stay flat at turning
 * points and plateaus, keep a slope where the data continues in one direction, and hold its end
 * values outside the points. The last test evaluates a curve through the shared sample method into
 * a one-channel signal.
 */
#include "dsp/maths/Interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelm::audio::interpolationtest
{
namespace
{
using Points = std::vector<BaseInterpolation::Point>;

TEST(SplineInterpolationTest, TwoPointsGiveTheLineExtendedBeyondBothEnds)
{
    const SplineInterpolation spline(Points{{1.0, 2.0}, {3.0, 6.0}});
    // Two points span one segment. Its quadratic and cubic coefficients c and d must vanish for
    // the curve to be the line y = 2x, which also holds at -2 and 7.5, outside the points.
    ASSERT_EQ(spline.getSegments().size(), 1u);
    EXPECT_DOUBLE_EQ(spline.getSegments()[0].c, 0.0);
    EXPECT_DOUBLE_EQ(spline.getSegments()[0].d, 0.0);
    for (const double x : {-2.0, 1.0, 2.0, 3.0, 7.5})
        EXPECT_NEAR(spline.interpolate(x), 2.0 * x, 1e-12) << x;
}

TEST(SplineInterpolationTest, CollinearPointsReproduceTheLine)
{
    const SplineInterpolation spline(Points{{0.0, 1.0}, {1.0, 0.5}, {4.0, -1.0}});
    for (double x = -1.0; x <= 5.0; x += 0.25)
        EXPECT_NEAR(spline.interpolate(x), 1.0 - 0.5 * x, 1e-12) << x;
}

TEST(SplineInterpolationTest, PassesThroughItsPointsWithZeroCurvatureAtTheEnds)
{
    const Points points{{0.0, 0.0}, {1.0, 1.0}, {2.0, 0.0}, {3.0, 2.0}, {5.0, 1.0}};
    const SplineInterpolation spline(points);
    for (const auto& [x, y] : points)
        EXPECT_NEAR(spline.interpolate(x), y, 1e-12) << x;
    // Second derivative 2c + 6 d t: zero at the first point and at the end of the last segment.
    const auto& segments = spline.getSegments();
    EXPECT_NEAR(segments.front().c, 0.0, 1e-12);
    const auto& last = segments.back();
    // The offset t is measured from the start of the segment, so 5 - last.x is its value at the
    // final point.
    EXPECT_NEAR(2.0 * last.c + 6.0 * last.d * (5.0 - last.x), 0.0, 1e-12);
}

TEST(TrigonometricInterpolationTest, SingleStepIsAHalfCosineFlatAtBothEnds)
{
    const TrigonometricInterpolation curve(Points{{0.0, 0.0}, {1.0, 1.0}});
    EXPECT_NEAR(curve.interpolate(0.5), 0.5, 1e-12);
    // The expected curve is (1 - cos(pi x)) / 2, which at 0.25 gives (1 - 0.7071) / 2, about
    // 0.146. Outside the points the end values are held exactly, unlike the spline, which
    // continues its line.
    EXPECT_NEAR(curve.interpolate(0.25), (1.0 - std::cos(M_PI * 0.25)) / 2.0, 1e-12);
    EXPECT_EQ(curve.interpolate(-3.0), 0.0);
    EXPECT_EQ(curve.interpolate(1.0), 1.0);
    EXPECT_EQ(curve.interpolate(4.0), 1.0);
    // Flat ends: the slope near both points tends to zero.
    EXPECT_NEAR((curve.interpolate(1e-4) - curve.interpolate(0.0)) / 1e-4, 0.0, 1e-3);
    // Near an end the half cosine moves by about pi^2 / 4 * 1e-8 over a step of 1e-4. The quotient
    // is then about 2.5e-4, which fits within the tolerance of 1e-3.
    EXPECT_NEAR((curve.interpolate(1.0) - curve.interpolate(1.0 - 1e-4)) / 1e-4, 0.0, 1e-3);
}

TEST(TrigonometricInterpolationTest, EqualValuesStayConstant)
{
    // The curve rises into the plateau and falls out of it, so any overshoot at 1 or 2 would break
    // the exact comparison with 3.
    const TrigonometricInterpolation curve(Points{{0.0, 1.0}, {1.0, 3.0}, {2.0, 3.0}, {3.0, 0.0}});
    for (double x = 1.0; x <= 2.0; x += 0.125)
        EXPECT_EQ(curve.interpolate(x), 3.0) << x;
}

TEST(TrigonometricInterpolationTest, ContinuingSegmentsMeetWithASlopeAndStayContinuous)
{
    const TrigonometricInterpolation curve(Points{{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}});
    // The middle interval continues on both sides, so it is not flat at its ends.
    const double slope = (curve.interpolate(1.0 + 1e-6) - curve.interpolate(1.0)) / 1e-6;
    // A segment that is flat at its start would give a quotient of only about 2.5e-6 here, so 0.5
    // separates the two shapes clearly.
    EXPECT_GT(slope, 0.5);
    for (double x = 0.0; x <= 3.0; x += 0.01)
    {
        const double v = curve.interpolate(x);
        // Neighbouring evaluations must agree across the joints as well, and the two bounds below
        // reject overshoot beyond the values of the points.
        EXPECT_NEAR(v, curve.interpolate(x + 1e-9), 1e-6) << x;
        EXPECT_GE(v, -1e-12);
        EXPECT_LE(v, 3.0 + 1e-12);
    }
}

TEST(TrigonometricInterpolationTest, DuplicatePositionsGiveFiniteValues)
{
    // The two points at 1.0 enclose an interval of width zero, where a plain division by the width
    // would give an infinity or NaN. The test asks for finite results and leaves open which of the
    // two values is taken at 1.0.
    const TrigonometricInterpolation curve(Points{{0.0, 0.0}, {1.0, 1.0}, {1.0, 2.0}, {2.0, 3.0}});
    for (double x = -0.5; x <= 2.5; x += 0.05)
        EXPECT_TRUE(std::isfinite(curve.interpolate(x))) << x;
}

TEST(BaseInterpolationTest, SampleEvaluatesAtEvenlySpacedPositions)
{
    const SplineInterpolation spline(Points{{0.0, 0.0}, {1.0, 4.0}});
    const Signal32 s = spline.sample(5, 0.0f, 1.0f);
    ASSERT_EQ(s.getNumChannels(), 1);
    ASSERT_EQ(s.getNumFrames(), 5);
    const float expected[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(s.getReadPointer(0)[i], expected[i]);
}
} // namespace
} // namespace kelm::audio::interpolationtest
