/*
 * Checks the repair that replaces a short stretch of audio around a splice, from the choice of its
 * length to its effect on a whole clip. Most tests join two synthetic signals into a clip, call
 * repairSplice and compare the samples read back before and after. The last two call
 * makeSpliceRepairFrame directly, which takes twice the repair length of audio and returns the
 * middle half.
 */
#include "editing/SpliceRepair.h"

#include "editing/AudioClip.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>

namespace splicerepairtest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;

// At 44100 Hz, 20 ms are 882 frames, nearer to 1024 than to 512. At 8000 Hz they are 160 frames,
// nearer to 128 than to 256, so the length can also round down. At 50 Hz a single frame is left.
struct LengthCase
{
    double rate;
    int frames;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LengthCase; otherwise a failure would print the raw bytes of the struct.
void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.rate << "Hz";
}

class SpliceRepairLengthTest : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P(SpliceRepairLengthTest, IsThePowerOfTwoNearestTo20Ms)
{
    EXPECT_EQ(getSpliceRepairLength(GetParam().rate), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpliceRepairLengthTest,
                         ::testing::Values(LengthCase{44100.0, 1024}, LengthCase{48000.0, 1024},
                                           LengthCase{96000.0, 2048}, LengthCase{22050.0, 512}, LengthCase{8000.0, 128},
                                           LengthCase{50.0, 1}),
                         [](const ::testing::TestParamInfo<LengthCase>& testInfo)
                         { return std::to_string(static_cast<int>(testInfo.param.rate)) + "Hz"; });

using SampleFunction = std::function<float(int channel, int frame)>;

/** A clip at the rate whose content is `before` for frames [0, splice) and `after` from there, joined from two
    regions as an edit would leave them. */
std::shared_ptr<AudioClip> makeSplicedClip(int channels, int frames, int splice, double rate,
                                           const SampleFunction& before, const SampleFunction& after)
{
    // Both functions get frame numbers counted from the start of the clip, so `after` continues
    // the time line of `before` and is not restarted at the splice.
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(test::makeFormat(channels, rate));
    Signal32 first(channels, splice);
    Signal32 second(channels, frames - splice);
    for (int c = 0; c < channels; ++c)
    {
        for (int f = 0; f < splice; ++f)
            first.getWritePointer(c)[f] = before(c, f);
        for (int f = splice; f < frames; ++f)
            second.getWritePointer(c)[f - splice] = after(c, f);
    }
    const auto a = test::writeRegion(clip->getStore(), first, rate);
    const auto b = test::writeRegion(clip->getStore(), second, rate);
    // The first part has to go in before the second, as the second is inserted at frame `splice`,
    // which is the clip's end only once the first part is there.
    for (int c = 0; c < channels; ++c)
    {
        clip->insertSegment(clip->makeChannelSelection(c), 0, a.segments[static_cast<std::size_t>(c)], false);
        clip->insertSegment(clip->makeChannelSelection(c), splice, b.segments[static_cast<std::size_t>(c)], false);
    }
    return clip;
}

// Looks at pairs of neighbours inside [from, to), starting with from and from + 1. With fewer than
// two frames the result is 0.
float largestJump(const Signal32& audio, int channel, int from, int to)
{
    float jump = 0.0f;
    for (int f = from + 1; f < to; ++f)
        jump = std::max(jump, std::abs(audio.getReadPointer(channel)[f] - audio.getReadPointer(channel)[f - 1]));
    return jump;
}

// The channel number shifts the phase, so the channels differ and a mix-up between them would
// show.
float tone(int channel, int frame)
{
    return 0.4f * std::sin(0.05f * static_cast<float>(frame) + static_cast<float>(channel));
}

// Differs from tone in level, frequency and phase, so that joining the two leaves a break in the
// waveform.
float otherTone(int channel, int frame)
{
    return 0.3f * std::sin(0.11f * static_cast<float>(frame) + 2.0f + static_cast<float>(channel));
}

TEST(SpliceRepairTest, ReplacesExactlyTheFramesAroundTheSpliceOnTheSelectedChannels)
{
    // Declared before the clip and therefore destroyed after it.
    test::ScopedTemporaryFolder folder(test::makeTestFolder("splice-exact"));
    constexpr int splice = 10000;
    auto clip = makeSplicedClip(2, 20000, splice, 48000.0, tone, otherTone);
    const Signal32 before = test::readWholeClip(*clip);

    ASSERT_TRUE(clip->repairSplice(splice, ChannelSelection{true, false}));
    const Signal32 after = test::readWholeClip(*clip);
    ASSERT_EQ(after.getNumFrames(), 20000);
    int changed = 0;
    for (int f = 0; f < 20000; ++f)
    {
        // At 48000 Hz the repair length is 1024, half of it on each side of the splice: frames
        // 9488 to 10511.
        const bool inside = f >= splice - 512 && f < splice + 512;
        const float was = before.getReadPointer(0)[f];
        const float now = after.getReadPointer(0)[f];
        if (!inside)
            ASSERT_EQ(std::memcmp(&was, &now, sizeof(float)), 0) << "frame " << f;
        else if (was != now)
            ++changed;
    }
    // Of the 1024 replaced frames a few may come out with their old value, so the count is only
    // required to exceed 1000. Outside them, and on the unselected channel, the samples must match
    // bit for bit.
    EXPECT_GT(changed, 1000);
    EXPECT_EQ(std::memcmp(before.getReadPointer(1), after.getReadPointer(1), sizeof(float) * 20000), 0);
}

TEST(SpliceRepairTest, ASpliceCloserThanOneRepairLengthToAnEndIsLeftAlone)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("splice-ends"));
    auto clip = makeSplicedClip(1, 5000, 2500, 44100.0, tone, otherTone);
    const auto content = test::checksum(test::readWholeClip(*clip));
    // The repair length at 44100 Hz is 1024, and the repair needs that many frames on both sides
    // as input. Frame 500 has too few before it and frame 3977 has 1023 after it, one short; 1024
    // and 3976 just fit. The position need not be an actual join, which here lies at 2500.
    EXPECT_FALSE(clip->repairSplice(500, ChannelSelection()));
    EXPECT_FALSE(clip->repairSplice(5000 - 1023, ChannelSelection()));
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), content);
    EXPECT_TRUE(clip->repairSplice(1024, ChannelSelection()));
    EXPECT_TRUE(clip->repairSplice(5000 - 1024, ChannelSelection()));
    EXPECT_EQ(clip->getLength(), 5000);
}

TEST(SpliceRepairTest, ADcStepBecomesASmoothTransition)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("splice-step"));
    constexpr int splice = 8000;
    auto clip = makeSplicedClip(
        1, 16000, splice, 44100.0, [](int, int) { return -0.5f; }, [](int, int) { return 0.5f; });
    ASSERT_FLOAT_EQ(largestJump(test::readWholeClip(*clip), 0, 0, 16000), 1.0f);

    ASSERT_TRUE(clip->repairSplice(splice, ChannelSelection()));
    const Signal32 after = test::readWholeClip(*clip);
    // Scanning the whole clip also covers the two places where the repaired frames meet the
    // untouched ones. A straight ramp over 1024 frames would rise by about 0.001 per frame, so the
    // limit of 0.01 leaves room for a curved transition.
    const float jump = largestJump(after, 0, 0, 16000);
    EXPECT_LT(jump, 0.01f) << "largest sample-to-sample step after repair";
    for (int f = 0; f < 16000; ++f)
        ASSERT_LE(std::abs(after.getReadPointer(0)[f]), 1.0f);
}

// Where no splice is, the repair keeps the audio: the middle frame's spectrum already lies within its
// neighbours', so only the reconstruction error remains.
TEST(SpliceRepairTest, ContinuousToneStaysWithinMinus80Db)
{
    constexpr int length = 2048;
    Signal32 around(1, 2 * length);
    for (int f = 0; f < 2 * length; ++f)
        around.getWritePointer(0)[f] =
            0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * f / 44100.0));
    const Signal32 repaired = makeSpliceRepairFrame(around);
    ASSERT_EQ(repaired.getNumFrames(), length);
    double error = 0.0;
    double signal = 0.0;
    for (int i = 0; i < length; ++i)
    {
        // The repaired frame stands for the middle half of the input, so its sample 0 belongs to
        // input frame 2048 / 2 = 1024.
        const double expected = around.getReadPointer(0)[length / 2 + i];
        const double d = repaired.getReadPointer(0)[i] - expected;
        error += d * d;
        signal += expected * expected;
    }
    // The sums are energies, hence the factor 10: -80 dB means the error holds less than 1e-8 of
    // the signal's energy.
    EXPECT_LT(10.0 * std::log10(error / signal), -80.0);
}

TEST(SpliceRepairTest, RefusesAFrameThatIsNotTwicePowerOfTwo)
{
    // Half of 3000 is 1500, which is not a power of two. Two frames are refused as well, although
    // half of them is 1, the length getSpliceRepairLength gives at 50 Hz.
    EXPECT_THROW(makeSpliceRepairFrame(Signal32(1, 3000)), std::invalid_argument);
    EXPECT_THROW(makeSpliceRepairFrame(Signal32(1, 2)), std::invalid_argument);
}
} // namespace
} // namespace splicerepairtest
