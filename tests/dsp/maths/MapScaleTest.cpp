/*
 * Tests how MapScale divides N inputs into M bands and applies their weights to a signal. The
 * function given to setup maps 0 ... 1 to 0 ... 1, and band b covers N * f(b / M) up to N * f((b +
 * 1) / M). Wide bands average their inputs, and narrow ones interpolate between two inputs at
 * their lower edge.
 */
#include "dsp/maths/MapScale.h"

#include "core/ValueMapping.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kelm::mapscaletest
{
namespace
{
// Each sample holds its own index, so a mapped value reads directly as a position on the input
// axis.
audio::Signal32 makeRamp(int channels, int frames, float channelOffset = 0.0f)
{
    audio::Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(i) + channelOffset * static_cast<float>(c);
    return s;
}

TEST(MapScaleTest, IdentityWithEqualCountsCopiesAndClampsTheTop)
{
    MapScale scale;
    scale.setup(1024, 1024, [](double x) { return x; });
    const auto& bands = scale.getBands();
    EXPECT_EQ(bands[10].start, 10);
    // The band starts exactly on input 10, so interpolation leaves nothing for input 11.
    EXPECT_EQ(bands[10].weights, (std::vector<float>{1.0f, 0.0f}));
    // Both top bands read input 1023 alone, so output 1022 is 1023 and not 1022.
    for (int c : {1022, 1023})
    {
        EXPECT_EQ(bands[static_cast<std::size_t>(c)].start, 1023);
        EXPECT_EQ(bands[static_cast<std::size_t>(c)].weights, std::vector<float>{1.0f});
    }
    const audio::Signal32 out = scale.map(makeRamp(1, 1024));
    for (int c = 0; c < 1022; ++c)
        ASSERT_EQ(out.getReadPointer(0)[c], static_cast<float>(c));
    EXPECT_EQ(out.getReadPointer(0)[1022], 1023.0f);
    EXPECT_EQ(out.getReadPointer(0)[1023], 1023.0f);
}

TEST(MapScaleTest, WideBandsAverageAndLastStopsBeforeFinalInput)
{
    MapScale scale;
    scale.setup(1024, 128, [](double x) { return x; });
    const auto& bands = scale.getBands();
    EXPECT_EQ(bands[3].start, 24);
    EXPECT_EQ(bands[3].end, 32);
    EXPECT_EQ(bands[3].weights, std::vector<float>(8, 1.0f / 8.0f));
    // The band would cover 1016 up to 1024, but its end stops at 1023. It averages the seven
    // inputs 1016 ... 1022, which gives 1019; band 3 averages 24 ... 31 and gives 27.5.
    EXPECT_EQ(bands[127].start, 1016);
    EXPECT_EQ(bands[127].end, 1023);
    EXPECT_EQ(bands[127].weights, std::vector<float>(7, 1.0f / 7.0f));
    const audio::Signal32 out = scale.map(makeRamp(1, 1024));
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[3], 27.5f);
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[127], 1019.0f);
}

TEST(MapScaleTest, BandsBelowZeroReadFirstInputAndOutsideBandsAreEmpty)
{
    MapScale wide;
    wide.setup(100, 10, [](double x) { return x - 0.15; });
    EXPECT_TRUE(wide.getBands()[0].weights.empty()); // [-15, -5): entirely below the input
    EXPECT_EQ(wide.getBands()[1].start, 0);
    // The part below zero is dropped and does not count in the average, so the five weights still
    // sum to 1.
    EXPECT_EQ(wide.getBands()[1].weights, std::vector<float>(5, 0.2f)); // [-5, 5) averages inputs 0 ... 4

    MapScale narrow;
    narrow.setup(100, 100, [](double x) { return x - 0.015; });
    EXPECT_EQ(narrow.getBands()[0].start, 0); // [-1.5, -0.5): input 0 alone
    EXPECT_EQ(narrow.getBands()[0].weights, std::vector<float>{1.0f});
    // Band 2 starts at 100 * (0.02 - 0.015) = 0.5, halfway between inputs 0 and 1.
    EXPECT_EQ(narrow.getBands()[2].weights, (std::vector<float>{0.5f, 0.5f})); // interpolates at 0.5
    const audio::Signal32 out = narrow.map(makeRamp(1, 100, 0.0f));
    EXPECT_EQ(out.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(out.getReadPointer(0)[2], 0.5f);

    MapScale beyond;
    beyond.setup(100, 10, [](double x) { return x + 1.0; }); // starts at N: empty, maps to 0
    EXPECT_TRUE(beyond.getBands()[4].weights.empty());
    EXPECT_EQ(beyond.map(makeRamp(1, 100)).getReadPointer(0)[4], 0.0f);
}

TEST(MapScaleTest, NarrowBandsInterpolateAtLowerEdge)
{
    MapScale scale;
    scale.setup(10, 40, [](double x) { return x; });
    // Band 5 starts at 1.25: inputs 1 and 2 weighted 0.75 and 0.25.
    EXPECT_EQ(scale.getBands()[5].start, 1);
    EXPECT_EQ(scale.getBands()[5].weights, (std::vector<float>{0.75f, 0.25f}));
    EXPECT_FLOAT_EQ(scale.map(makeRamp(1, 10)).getReadPointer(0)[5], 1.25f);
}

TEST(MapScaleTest, ChannelsMapIndependentlyAndMelBandsKeepLevel)
{
    HertzToMelValueMapping mel;
    const double top = mel.map(24000.0);
    MapScale scale;
    // Equal steps in mel become fractions of 24000 Hz, so low bands are narrower than one input
    // and high ones span many.
    scale.setup(1025, 64, [&](double x) { return mel.unmap(x * top) / 24000.0; });
    audio::Signal32 in(2, 1025);
    in.fill(1.0f, 0, -1, 0);
    in.fill(3.0f, 0, -1, 1);
    audio::Signal32 out(2, 64);
    scale.map(in, out);
    for (int b = 0; b < 64; ++b)
    {
        // A constant keeps its level only if the weights of the band sum to 1, whether it
        // interpolates or averages.
        EXPECT_NEAR(out.getReadPointer(0)[b], 1.0f, 1e-5f) << "band " << b;
        EXPECT_NEAR(out.getReadPointer(1)[b], 3.0f, 3e-5f) << "band " << b;
    }
}

TEST(MapScaleTest, DefaultMapHasNoBandsAndShortInputIsRefused)
{
    MapScale empty;
    const audio::Signal32 out = empty.map(makeRamp(2, 16));
    EXPECT_EQ(out.getNumChannels(), 2);
    EXPECT_EQ(out.getNumFrames(), 0);

    MapScale scale;
    scale.setup(64, 8, [](double x) { return x; });
    // One frame short of the 64 that setup was given.
    EXPECT_THROW(scale.map(makeRamp(1, 63)), std::invalid_argument);
}
} // namespace
} // namespace kelm::mapscaletest
