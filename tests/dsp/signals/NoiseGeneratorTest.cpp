/*
 * Checks that NoiseGenerator gives repeatable noise with the requested level, distribution and
 * correlation between channels. A generator is built from channel count, distribution, level,
 * correlation and seed, and each generate call continues its sequence. Repeatability is tested
 * sample by sample, and the statistical properties on long blocks with tolerances well above the
 * random error. The seeds are fixed, so a result doesn't vary from run to run.
 */
#include "dsp/signals/NoiseGenerator.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelm::audio::noisegeneratortest
{
namespace
{
struct Moments
{
    double mean = 0.0;
    double deviation = 0.0;
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// Needs at least one sample, as it starts the extremes from x[0] and divides by n. The deviation
// is the root of the mean square less the squared mean: for 1 and 3 that is sqrt(10 / 2 - 2 * 2) =
// 1.
Moments momentsOf(const float* x, int n)
{
    Moments m{0.0, 0.0, x[0], x[0]};
    double sum = 0.0;
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        sum += x[i];
        sumSquares += static_cast<double>(x[i]) * x[i];
        m.minimum = std::min(m.minimum, x[i]);
        m.maximum = std::max(m.maximum, x[i]);
    }
    m.mean = sum / n;
    m.deviation = std::sqrt(sumSquares / n - m.mean * m.mean);
    return m;
}

// Normalised product without removing the means, so it equals the correlation only for signals
// with a mean near zero. An all-zero input would give NaN.
double correlationOf(const float* a, const float* b, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i)
    {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

bool sameSamples(const Signal32& a, const Signal32& b)
{
    // The shapes are compared first, because the loops below index both blocks with the sizes of
    // the first.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumFrames() != b.getNumFrames())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumFrames(); ++i)
            if (a.getReadPointer(c)[i] != b.getReadPointer(c)[i])
                return false;
    return true;
}

TEST(NoiseGeneratorTest, SameArgumentsGiveSameBlocks)
{
    NoiseGenerator a(3, gaussianDistribution, 0.5f, 0.3f, 42);
    NoiseGenerator b(3, gaussianDistribution, 0.5f, 0.3f, 42);
    // Several blocks in a row show that the state carried from one call to the next also agrees,
    // not just the seeding.
    for (int block = 0; block < 3; ++block)
        EXPECT_TRUE(sameSamples(a.generate(257), b.generate(257))) << "block " << block;
    NoiseGenerator other(3, gaussianDistribution, 0.5f, 0.3f, 43);
    // A fresh generator is used here because a and b have already moved on by three blocks; both
    // sides must be at their first block for the seeds to be the only difference.
    EXPECT_FALSE(sameSamples(NoiseGenerator(3, gaussianDistribution, 0.5f, 0.3f, 42).generate(64), other.generate(64)));
}

// Regression: the channel seeds used to come from the process-wide rand sequence, so a thread drawing from it
// while another generator was seeded changed that generator's output.
TEST(NoiseGeneratorTest, SeedingIsUndisturbedByOtherThreadsDrawingRandomNumbers)
{
    // Taken before the other thread starts, so the reference can't be disturbed.
    const Signal32 reference = NoiseGenerator(4, uniformDistribution, 1.0f, 0.0f, 7).generate(128);
    std::atomic<bool> stop{false};
    std::thread noisy(
        [&stop]
        {
            while (!stop.load())
            {
                // Reseeding on each turn keeps throwing the process-wide sequence back to the same
                // place, the strongest disturbance for code that draws from it.
                std::srand(1);
                static_cast<void>(std::rand());
            }
        });
    bool allSame = true;
    for (int i = 0; i < 50; ++i)
        allSame =
            allSame && sameSamples(NoiseGenerator(4, uniformDistribution, 1.0f, 0.0f, 7).generate(128), reference);
    // The flag must be set before join, or the loop in the thread would never end. The outcome is
    // gathered in allSame and reported after the thread is gone.
    stop = true;
    noisy.join();
    EXPECT_TRUE(allSame);
}

struct DistributionCase
{
    int distribution;
    float level;
};

class NoiseDistributionTest : public testing::TestWithParam<DistributionCase>
{
};

TEST_P(NoiseDistributionTest, HasZeroMeanAndTheLevelAsDeviation)
{
    const auto [distribution, level] = GetParam();
    // With 100000 samples the mean has a standard error of about 0.003 of the level, so the
    // tolerance of 0.02 leaves ample room.
    const int n = 100000;
    NoiseGenerator generator(1, distribution, level, 0.0f, 3);
    const Signal32 noise = generator.generate(n);
    const Moments m = momentsOf(noise.getReadPointer(0), n);
    EXPECT_NEAR(m.mean, 0.0, 0.02 * level);
    EXPECT_NEAR(m.deviation, level, 0.02 * level);
    // A uniform distribution between -w and w has a deviation of w / sqrt(3), so a deviation equal
    // to the level needs w = 1.732 times the level. The second pair of checks makes sure the range
    // is really filled up to 1.7.
    if (distribution == uniformDistribution)
    {
        EXPECT_GE(m.minimum, -std::sqrt(3.0f) * level);
        EXPECT_LE(m.maximum, std::sqrt(3.0f) * level);
        EXPECT_LT(m.minimum, -1.7f * level);
        EXPECT_GT(m.maximum, 1.7f * level);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Distributions, NoiseDistributionTest,
    testing::Values(DistributionCase{uniformDistribution, 1.0f}, DistributionCase{uniformDistribution, 0.25f},
                    DistributionCase{gaussianDistribution, 1.0f}, DistributionCase{gaussianDistribution, 2.0f}),
    [](const testing::TestParamInfo<DistributionCase>& testInfo)
    {
        // The level is written as a whole percentage because a decimal point isn't allowed in a
        // test name: 0.25 gives UniformLevel25Percent.
        return std::string(testInfo.param.distribution == uniformDistribution ? "Uniform" : "Gaussian") + "Level" +
               std::to_string(static_cast<int>(testInfo.param.level * 100.0f)) + "Percent";
    });

class NoiseCorrelationTest : public testing::TestWithParam<float>
{
};

TEST_P(NoiseCorrelationTest, ChannelsCorrelateBySquareRootOfCorrelationAtEqualLevel)
{
    const float correlation = GetParam();
    const int n = 50000;
    NoiseGenerator generator(3, gaussianDistribution, 1.0f, correlation, 11);
    const Signal32 noise = generator.generate(n);
    // Channel 0 is the reference. The others take sqrt(r) of it and sqrt(1 - r) of their own
    // noise, so a correlation setting of 0.81 is measured as 0.9, while the squares add up to 1
    // and the deviation stays at 1.
    for (int c = 1; c < 3; ++c)
    {
        EXPECT_NEAR(correlationOf(noise.getReadPointer(0), noise.getReadPointer(c), n), std::sqrt(correlation), 0.02)
            << "channel " << c;
        EXPECT_NEAR(momentsOf(noise.getReadPointer(c), n).deviation, 1.0, 0.03) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Correlations, NoiseCorrelationTest, testing::Values(0.0f, 0.25f, 0.81f));

TEST(NoiseGeneratorTest, FullCorrelationCopiesTheFirstChannel)
{
    NoiseGenerator generator(3, uniformDistribution, 1.0f, 1.0f, 5);
    const Signal32 noise = generator.generate(100);
    // Exact equality holds because the share of own noise is zero at a correlation of 1.
    for (int c = 1; c < 3; ++c)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(noise.getReadPointer(c)[i], noise.getReadPointer(0)[i]);
}

TEST(NoiseGeneratorTest, QuarterCorrelationMixesHalfTheFirstChannelWithOwnNoise)
{
    NoiseGenerator mixed(2, gaussianDistribution, 1.0f, 0.25f, 9);
    // With the same seed and no correlation, this generator yields each channel's own noise
    // unmixed. That works as long as the correlation setting doesn't alter the channels' random
    // sequences.
    NoiseGenerator independent(2, gaussianDistribution, 1.0f, 0.0f, 9);
    const Signal32 m = mixed.generate(64);
    const Signal32 own = independent.generate(64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(m.getReadPointer(0)[i], own.getReadPointer(0)[i]);
        // The weights for a setting of 0.25 are sqrt(0.25) = 0.5 and sqrt(1 - 0.25), about 0.866.
        EXPECT_NEAR(m.getReadPointer(1)[i],
                    0.5f * own.getReadPointer(0)[i] + std::sqrt(0.75f) * own.getReadPointer(1)[i], 1e-6f);
    }
}

TEST(NoiseGeneratorTest, UnknownDistributionThrows)
{
    try
    {
        NoiseGenerator generator(2, 2, 1.0f, 0.0f, 1);
        // Reached only if the constructor didn't throw; without it the test would pass silently.
        FAIL() << "distribution 2 was accepted";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Unknown random distribution in call to initializeRandomGenerator.");
    }
    EXPECT_THROW(NoiseGenerator::initializeRandomGenerator(-1, 1.0f, 0), std::invalid_argument);
}

TEST(NoiseGeneratorTest, ZeroFramesGiveChannelsWithoutFrames)
{
    NoiseGenerator generator(2, uniformDistribution, 1.0f, 0.0f, 1);
    const Signal32 block = generator.generate(0);
    EXPECT_EQ(block.getNumChannels(), 2);
    EXPECT_EQ(block.getNumFrames(), 0);
    // No channels is a valid request, in contrast to the negative frame count below, which throws.
    EXPECT_EQ(NoiseGenerator(0, uniformDistribution, 1.0f, 0.0f, 1).generate(10).getNumChannels(), 0);
    EXPECT_THROW(generator.generate(-1), std::invalid_argument);
}

TEST(NoiseGeneratorTest, GenerateIntoAllocatesNothing)
{
    NoiseGenerator generator(2, gaussianDistribution, 1.0f, 0.5f, 1);
    Signal32 block(2, 512);
    // A first call outside the count lets the generator set up whatever it needs for blocks of
    // this size.
    generator.generateInto(block);
    kelm::test::AllocationCounter counter;
    generator.generateInto(block);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace kelm::audio::noisegeneratortest
