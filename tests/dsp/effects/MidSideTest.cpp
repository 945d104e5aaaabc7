/*
 * Checks that mid/side encoding halves the sum and the difference of two channels, so that
 * decoding restores the stereo block, and that a run of channels can be copied out of a wider
 * signal.
 */
#include "dsp/effects/MidSide.h"

#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::audio::midsidetest
{
namespace
{
TEST(MidSideTest, EncodeThenDecodeReturnsTheStereoBlock)
{
    const Signal32 stereo = test::makeGaussianNoise(2, 1000, 0.3, 7);
    Signal32 midSide;
    encodeMidSide(stereo, midSide);
    EXPECT_NEAR(midSide.getReadPointer(0)[10], 0.5f * (stereo.getReadPointer(0)[10] + stereo.getReadPointer(1)[10]),
                1e-7f);
    EXPECT_NEAR(midSide.getReadPointer(1)[10], 0.5f * (stereo.getReadPointer(0)[10] - stereo.getReadPointer(1)[10]),
                1e-7f);
    Signal32 decoded;
    decodeMidSide(midSide, decoded);
    ASSERT_EQ(decoded.getNumChannels(), 2);
    ASSERT_EQ(decoded.getNumFrames(), 1000);
    EXPECT_LT(test::maxAbsDifference(stereo, decoded), 1e-6);
}

TEST(MidSideTest, ExtractChannelsCopiesFromTheFirstChannelOn)
{
    // Channel c holds the constant c + 1, so a copy that starts at channel 1 must give 2 and 3; a
    // 1 would mean the offset was ignored.
    Signal32 three(3, 8);
    for (int c = 0; c < 3; ++c)
        three.fill(static_cast<float>(c + 1), 0, -1, c);
    Signal32 two(2, 8, 0.0f);
    three.extractChannels(1, two);
    EXPECT_EQ(two.getReadPointer(0)[5], 2.0f);
    EXPECT_EQ(two.getReadPointer(1)[5], 3.0f);
}
} // namespace
} // namespace kelm::audio::midsidetest
