/*
 * Checks the frequency mappings at known points, then runs each kind the factory makes through map
 * and unmap to show that the two are inverses.
 */
#include "core/ValueMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelm::valuemappingtest
{
namespace
{
TEST(ValueMappingTest, MelMapsKnownPoints)
{
    // At 700 Hz the formula 1127 * ln(1 + f / 700) reduces to 1127 * ln 2, about 781.17.
    HertzToMelValueMapping mel;
    EXPECT_NEAR(mel.map(700.0), 1127.0 * std::log(2.0), 1e-9);
    EXPECT_NEAR(mel.map(700.0), 781.17, 0.01);
    EXPECT_EQ(mel.map(0.0), 0.0);
}

TEST(ValueMappingTest, LogarithmicMapsKnownPoints)
{
    LogarithmicValueMapping log;
    EXPECT_DOUBLE_EQ(log.map(1000.0), 3.0);
    EXPECT_DOUBLE_EQ(log.unmap(2.0), 100.0);
    // Input is not clamped: zero gives minus infinity and a negative frequency NaN, so callers
    // must expect both.
    EXPECT_EQ(log.map(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(log.map(-1.0)));
}

class ValueMappingRoundTripTest : public ::testing::TestWithParam<int>
{
};

TEST_P(ValueMappingRoundTripTest, UnmapInvertsMap)
{
    const auto mapping = makeValueMapping(GetParam());
    ASSERT_TRUE(mapping);
    // The tolerance grows with the frequency, since rounding error is relative: at 1000 Hz it is
    // 1e-10.
    for (double f : {1.0, 20.0, 440.0, 700.0, 1000.0, 12345.6, 22050.0})
        EXPECT_NEAR(mapping->unmap(mapping->map(f)), f, f * 1e-13) << "at " << f;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ValueMappingRoundTripTest, ::testing::Values(0, 1, 2));

TEST(ValueMappingTest, FactoryNumbersKindsLikeTheFrequencyScale)
{
    EXPECT_NE(dynamic_cast<HertzToMelValueMapping*>(makeValueMapping(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<LogarithmicValueMapping*>(makeValueMapping(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<IdentityValueMapping*>(makeValueMapping(2).get()), nullptr);
    // Numbers outside 0 to 2 yield a null pointer, which callers must check.
    EXPECT_EQ(makeValueMapping(3), nullptr);
    EXPECT_EQ(makeValueMapping(-1), nullptr);
    EXPECT_NE(dynamic_cast<LogarithmicValueMapping*>(makeLogarithmicValueMapping().get()), nullptr);
}
} // namespace
} // namespace kelm::valuemappingtest
