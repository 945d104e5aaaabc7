/*
 * Checks the description of audio channels: comparing formats, choosing a speaker layout for a
 * channel count, and looking up the name and position of a channel type. Three table-driven suites
 * feed rows to one test body each, and the plain tests after them cover resizing, rejected counts
 * and translated names. The translation function is state shared by the whole process, so the test
 * that sets it must also remove it.
 */
#include "dsp/signals/AudioFormat.h"
#include "core/TranslationHook.h"

#include "dsp/maths/DecibelHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace audioformattest
{

using namespace kelm::audio;
using T = ChannelType;

namespace
{
// Builds a format field by field, without makeChannelLayout, so expected values don't depend on
// the function under test.
AudioFormat format(std::vector<ChannelType> types, double rate)
{
    AudioFormat f;
    f.channelTypes = std::move(types);
    f.sampleRate = rate;
    return f;
}

struct EqualityCase
{
    AudioFormat a;
    AudioFormat b;
    bool equal;
};

class AudioFormatEqualityTest : public ::testing::TestWithParam<EqualityCase>
{
};

TEST_P(AudioFormatEqualityTest, ComparesRateAndChannelsInOrder)
{
    const auto& p = GetParam();
    EXPECT_EQ(p.a == p.b, p.equal);
    // Both operators are checked on each row, so they must stay exact opposites even where the
    // rate is NaN.
    EXPECT_EQ(p.a != p.b, !p.equal);
}

// The rows differ in one respect at a time: rate, channel count, then channel order. A NaN rate
// makes a format unequal even to an identical one, as NaN compares unequal to itself, while two
// default formats are equal.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFormatEqualityTest,
    ::testing::Values(EqualityCase{format({T::Left, T::Right}, 44100), format({T::Left, T::Right}, 44100.0), true},
                      EqualityCase{format({T::Left, T::Right}, 44100), format({T::Left, T::Right}, 48000), false},
                      EqualityCase{format({T::Left, T::Right}, 44100), format({T::Left, T::Right, T::Center}, 44100),
                                   false},
                      EqualityCase{format({T::Left, T::Right}, 44100), format({T::Right, T::Left}, 44100), false},
                      EqualityCase{format({T::Mono}, std::nan("")), format({T::Mono}, std::nan("")), false},
                      EqualityCase{AudioFormat{}, AudioFormat{}, true}));

struct LayoutCase
{
    int count;
    std::vector<ChannelType> types;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// raw bytes, including the vector's pointers.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.count << " channels";
}

class ChannelLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(ChannelLayoutTest, CountGivesTheStandardLayout)
{
    const auto& p = GetParam();
    const AudioFormat f = makeChannelLayout(p.count, 48000.0);
    EXPECT_EQ(f.channelTypes, p.types);
    EXPECT_EQ(f.sampleRate, 48000.0);
}

// Ten channels have no speaker layout of their own, so each channel is expected to be Undefined
// rather than the count being refused.
const std::vector<ChannelType> kUndefined10(10, T::Undefined);

// A shorter layout is not always the start of a longer one. Four channels skip the center that
// three have, and the low frequency channel is present with six, absent with seven and back with
// eight, so these can't be built by cutting the eight-channel list.
INSTANTIATE_TEST_SUITE_P(
    Counts, ChannelLayoutTest,
    ::testing::Values(
        LayoutCase{0, {}}, LayoutCase{1, {T::Mono}}, LayoutCase{2, {T::Left, T::Right}},
        LayoutCase{3, {T::Left, T::Right, T::Center}},
        LayoutCase{4, {T::Left, T::Right, T::LeftSurround, T::RightSurround}},
        LayoutCase{5, {T::Left, T::Right, T::Center, T::LeftSurround, T::RightSurround}},
        LayoutCase{6, {T::Left, T::Right, T::Center, T::LowFrequencyEffects, T::LeftSurround, T::RightSurround}},
        LayoutCase{7, {T::Left, T::Right, T::Center, T::LeftSurround, T::RightSurround, T::SideLeft, T::SideRight}},
        LayoutCase{8,
                   {T::Left, T::Right, T::Center, T::LowFrequencyEffects, T::LeftSurround, T::RightSurround,
                    T::SideLeft, T::SideRight}},
        LayoutCase{10, kUndefined10}));

// One catalogue entry. The type is a plain int so that rows can also hold numbers outside the
// catalogue, such as 25 and -3. In the rows x runs from left -1 to right 1, y from rear -1 to
// front 1, and z is 1 for the top speakers.
struct DescriptionCase
{
    int type;
    const char* shortName;
    const char* longName;
    float x;
    float y;
    float z;
    float bandLimit;
};

void PrintTo(const DescriptionCase& c, std::ostream* os)
{
    *os << "type " << c.type;
}

class ChannelDescriptionTest : public ::testing::TestWithParam<DescriptionCase>
{
};

TEST_P(ChannelDescriptionTest, CatalogueGivesPositionAndNames)
{
    const auto& p = GetParam();
    const ChannelDescription d = makeChannelDescription(static_cast<ChannelType>(p.type));
    // The requested number is kept even when the catalogue doesn't know it: type 25 comes back as
    // 25, though its names fall back to those of Undefined.
    EXPECT_EQ(static_cast<int>(d.type), p.type);
    EXPECT_EQ(d.shortName, p.shortName);
    EXPECT_EQ(d.longName, p.longName);
    EXPECT_EQ(d.x, p.x);
    EXPECT_EQ(d.y, p.y);
    EXPECT_EQ(d.z, p.z);
    EXPECT_EQ(d.bandLimit, p.bandLimit);
}

// A band limit of -1 stands in the rows of full-range channels; the low frequency channel is the
// one with a real limit, 120.
INSTANTIATE_TEST_SUITE_P(Speakers, ChannelDescriptionTest,
                         ::testing::Values(DescriptionCase{0, "N/A", "Undefined", 0, 0, 0, -1},
                                           DescriptionCase{25, "N/A", "Undefined", 0, 0, 0, -1},
                                           DescriptionCase{-3, "N/A", "Undefined", 0, 0, 0, -1},
                                           DescriptionCase{1, "M", "Mono", 0, 1, 0, -1},
                                           DescriptionCase{2, "L", "Left", -1, 1, 0, -1},
                                           DescriptionCase{4, "C", "Center", 0, 1, 0, -1},
                                           DescriptionCase{5, "LFE", "Low frequency effects", 0, -1, 0, 120},
                                           DescriptionCase{7, "RS", "Right surround", 1, -1, 0, -1},
                                           DescriptionCase{8, "LC", "Left of center", -0.5f, 1, 0, -1},
                                           DescriptionCase{12, "SR", "Side right", 1, 0, 0, -1},
                                           DescriptionCase{13, "TM", "Top middle", 0, 0, 1, -1},
                                           DescriptionCase{19, "TRR", "Top rear right", 1, -1, 1, -1}));
} // namespace

TEST(AudioFormatTest, ResizedLayoutKeepsRateAndOldEntriesBeyondEight)
{
    const AudioFormat stereo = format({T::Left, T::Right}, 44100.0);
    // Within the known layouts a resize picks the standard one for the new count, here adding
    // Center.
    const AudioFormat three = makeChannelLayout(stereo, 3);
    EXPECT_EQ(three, format({T::Left, T::Right, T::Center}, 44100.0));

    // Twelve channels have no standard layout, so the two old entries stay in front and the ten
    // new ones are Undefined.
    const AudioFormat twelve = makeChannelLayout(stereo, 12);
    ASSERT_EQ(twelve.getNumChannels(), 12);
    EXPECT_EQ(twelve.channelTypes[0], T::Left);
    EXPECT_EQ(twelve.channelTypes[1], T::Right);
    for (int c = 2; c < 12; ++c)
        EXPECT_EQ(twelve.channelTypes[static_cast<std::size_t>(c)], T::Undefined);
    EXPECT_EQ(twelve.sampleRate, 44100.0);

    // Resizing to nothing drops the channels but not the sample rate.
    EXPECT_EQ(makeChannelLayout(stereo, 0), format({}, 44100.0));
    EXPECT_EQ(makeChannelLayout(0, 44100.0), format({}, 44100.0));
}

TEST(AudioFormatTest, NegativeChannelCountIsRejected)
{
    EXPECT_THROW(makeChannelLayout(-1, 44100.0), std::invalid_argument);
    // The resizing overload has to reject a negative count as well, even when the source has no
    // channels.
    EXPECT_THROW(makeChannelLayout(AudioFormat{}, -2), std::invalid_argument);
}

TEST(AudioFormatTest, LongNamesPassThroughTheTranslationHookButShortNamesDoNot)
{
    kelm::setTranslationFunction([](const std::string& text) { return "tr:" + text; });
    const ChannelDescription left = makeChannelDescription(T::Left);
    const ChannelDescription undefined = makeChannelDescription(T::Undefined);
    // The hook is removed before the checks, so later tests see plain names again. The
    // descriptions hold the text they got when they were made, which is why "tr:Left" is still
    // there afterwards.
    kelm::setTranslationFunction({});
    EXPECT_EQ(left.longName, "tr:Left");
    EXPECT_EQ(left.shortName, "L");
    // The fallback name bypasses the hook, unlike the long names of real speakers.
    EXPECT_EQ(undefined.longName, "Undefined");
}
} // namespace audioformattest
