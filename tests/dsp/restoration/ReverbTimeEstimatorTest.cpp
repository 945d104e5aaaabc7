#include "dsp/restoration/ReverbTimeEstimator.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::test::reverbtimeestimatortest
{
namespace
{
using audio::ReverbTimeEstimator;

struct GeometryRow
{
    double rate;
    int bins;
    int hop;
    int ring;
    int bandStart;
    int bandEnd;
};

class ReverbTimeEstimatorGeometry : public ::testing::TestWithParam<GeometryRow>
{
};

TEST_P(ReverbTimeEstimatorGeometry, RingAndBandFollowRateAndHop)
{
    const GeometryRow row = GetParam();
    ReverbTimeEstimator estimator;
    estimator.prepare(layout(1, row.rate), row.bins, row.hop);
    EXPECT_EQ(estimator.getRingLength(), row.ring);
    EXPECT_EQ(estimator.getBandStart(), row.bandStart);
    EXPECT_EQ(estimator.getBandEnd(), row.bandEnd);
}

INSTANTIATE_TEST_SUITE_P(Rates, ReverbTimeEstimatorGeometry,
                         ::testing::Values(GeometryRow{44100.0, 513, 512, 18, 23, 232},
                                           GeometryRow{44100.0, 513, 256, 34, 23, 232},
                                           GeometryRow{48000.0, 513, 512, 18, 21, 213}));

/** A frame of every bin at level. */
Signal32 flatFrame(float level)
{
    return Signal32(1, 513, level);
}

TEST(ReverbTimeEstimatorTest, ReportsTheShortestTimeUntilSomethingCounts)
{
    ReverbTimeEstimator estimator;
    EXPECT_FLOAT_EQ(estimator.estimate(flatFrame(0.1f)), 0.1f); // before prepare: nothing counts
    estimator.prepare(layout(1), 513, 512);
    // Steady and rising levels never count; neither does a fall in silence.
    for (int i = 0; i < 40; ++i)
        EXPECT_FLOAT_EQ(estimator.estimate(flatFrame(0.1f)), 0.1f);
    for (int i = 0; i < 40; ++i)
        EXPECT_FLOAT_EQ(estimator.estimate(flatFrame(0.1f * std::pow(1.05f, static_cast<float>(i)))), 0.1f);
    for (int i = 0; i < 40; ++i)
        EXPECT_FLOAT_EQ(estimator.estimate(flatFrame(1e-6f * std::pow(0.9f, static_cast<float>(i)))), 0.1f);
}

TEST(ReverbTimeEstimatorTest, FreeDecaysOfKnownRateAreCountedNearTheirTime)
{
    // Frames of 1024 samples at a hop of 512: a decay of 60 dB in T seconds falls 60 x hop / (T rate) dB per frame.
    // Steady stretches between the decays, as notes between their tails. (Much faster falls change the normalised
    // log spectrum enough to fail the shape test; slower ones read long, as the late window holds one frame more
    // than the early one.)
    for (const double seconds : {1.0, 2.0})
    {
        ReverbTimeEstimator estimator;
        estimator.prepare(layout(1), 513, 512);
        const double dbPerFrame = 60.0 * 512.0 / (seconds * 44100.0);
        float estimate = 0.0f;
        for (int cycle = 0; cycle < 4; ++cycle)
        {
            for (int i = 0; i < 30; ++i)
                estimate = estimator.estimate(flatFrame(0.5f));
            for (int i = 0; i < 60; ++i)
                estimate =
                    estimator.estimate(flatFrame(static_cast<float>(0.5 * std::pow(10.0, -dbPerFrame * i / 20.0))));
        }
        EXPECT_NEAR(estimate, seconds, 0.2 * seconds) << seconds;
    }
}

TEST(ReverbTimeEstimatorTest, ResetForgetsTheHistogram)
{
    ReverbTimeEstimator estimator;
    estimator.prepare(layout(2), 513, 512);
    Signal32 frame(2, 513);
    for (int i = 0; i < 60; ++i)
    {
        frame.fill(static_cast<float>(0.5 * std::pow(10.0, -0.7 * i / 20.0)));
        estimator.estimate(frame);
    }
    EXPECT_GT(estimator.estimate(frame), 0.1f);
    estimator.reset();
    EXPECT_FLOAT_EQ(estimator.estimate(frame), 0.1f);
}
} // namespace
} // namespace kelm::test::reverbtimeestimatortest
