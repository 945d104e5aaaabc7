/*
 * Checks the byte form of signals and of segment lists, in both directions. Small helpers build
 * signals and raw bytes, and a stream that hands out a few bytes at a time stands beside
 * MemoryStream, so that reading is tested with and without a known size. Good data must come back
 * sample for sample. Corrupt data must fail in two different ways: a signal read leaves an empty
 * signal, while a list read leaves the caller's list as it was.
 */
#include "dsp/processors/CustomData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace customdatatest
{

using namespace kelm::audio;
using kelm::files::MemoryStream;

namespace
{
// Each sample is channel * 100 + frame, so a swapped channel or a shifted frame shows up in the
// value as long as there are no more than 100 frames. ramp(2, 3) holds 0, 1, 2 and 100, 101, 102.
Signal32 ramp(int channels, int frames)
{
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            s.getWritePointer(c)[f] = static_cast<float>(c * 100 + f);
    return s;
}

// Copies with memcpy because a char buffer need not be aligned for float. The offset must not
// exceed the size, as the subtraction is unsigned; up to three bytes left over at the end are
// dropped.
std::vector<float> floatsOf(const std::vector<char>& bytes, std::size_t offset)
{
    std::vector<float> out((bytes.size() - offset) / 4);
    std::memcpy(out.data(), bytes.data() + offset, out.size() * 4);
    return out;
}

// Lays the ints out in host byte order and adds zero bytes after them: bytesOf({2, 3}, 20) is a
// header of 8 bytes and 20 bytes of samples.
std::vector<char> bytesOf(std::initializer_list<std::int32_t> ints, std::size_t extraBytes = 0)
{
    std::vector<char> out(ints.size() * 4 + extraBytes, 0);
    std::memcpy(out.data(), std::data(ints), ints.size() * 4);
    return out;
}

// The sizes are asserted first so that the loops cannot read past the smaller signal. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expectSameSamples(const Signal32& a, const Signal32& b)
{
    ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ(a.getNumFrames(), b.getNumFrames());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int f = 0; f < a.getNumFrames(); ++f)
            ASSERT_EQ(a.getReadPointer(c)[f], b.getReadPointer(c)[f]) << c << ", " << f;
}

/** A stream that cannot tell its size and hands out a few bytes per call. */
class TrickleStream : public kelm::files::InputStream
{
public:
    explicit TrickleStream(std::vector<char> bytes) : data(std::move(bytes)) {}
    int read(void* buffer, int count) override
    {
        // At most 5 bytes per call, so even the 8-byte header takes two reads and the reader has
        // to loop until it has what it asked for. At the end the result is 0.
        const int n = std::max(0, std::min({count, 5, static_cast<int>(data.size() - position)}));
        std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(n));
        position += static_cast<std::size_t>(n);
        return n;
    }
    bool setPosition(std::int64_t) override { return false; }
    std::int64_t getPosition() override { return static_cast<std::int64_t>(position); }
    std::int64_t getSize() override { return -1; }
    bool isSeekable() override { return false; }

private:
    std::vector<char> data;
    std::size_t position = 0;
};
} // namespace

TEST(CustomDataTest, SignalLayoutIsCountsThenChannelMajorFloats)
{
    const CustomDataSegment segment("NoiseProfile", ramp(2, 3));
    const auto bytes = segment.stream->toVector();
    // Two counts of 4 bytes plus 2 x 3 floats of 4 bytes: 8 + 24 = 32.
    ASSERT_EQ(bytes.size(), 32u);
    std::int32_t counts[2];
    std::memcpy(counts, bytes.data(), 8);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 3);
    EXPECT_EQ(floatsOf(bytes, 8), (std::vector<float>{0, 1, 2, 100, 101, 102}));
    EXPECT_EQ(segment.stream->getPosition(), 0) << "rewound, so it reads back at once";

    // Only the copy is read, yet the original's position moves to 32, because both hold the same
    // stream. Reading one segment therefore disturbs its copies.
    CustomDataSegment copy = segment;
    expectSameSamples(copy.readSignal(), ramp(2, 3));
    EXPECT_EQ(segment.stream->getPosition(), 32) << "copies share the stream";
}

// A signal without frames is still valid: its channel count of 1 survives, which tells it apart
// from a failed read, where the channel count is 0.
TEST(CustomDataTest, OneChannelWithoutFramesIsEightBytes)
{
    CustomDataSegment segment("Empty", Signal32(1, 0));
    EXPECT_EQ(segment.stream->getSize(), 8);
    const Signal32 back = segment.readSignal();
    EXPECT_EQ(back.getNumChannels(), 1);
    EXPECT_EQ(back.getNumFrames(), 0);
}

TEST(CustomDataTest, NarrowedSignalWritesOnlyItsOwnFrames)
{
    // ramp values do not depend on the frame count, so the first 5 of 40 frames equal ramp(2, 5).
    // The stream must hold 48 bytes, with nothing from the 35 frames cut off.
    Signal32 signal = ramp(2, 40);
    signal.setSize(2, 5);
    CustomDataSegment segment("Narrow", signal);
    EXPECT_EQ(segment.stream->getSize(), 8 + 2 * 5 * 4);
    expectSameSamples(segment.readSignal(), ramp(2, 5));
}

TEST(CustomDataTest, SegmentFromBytesHoldsThemAtPositionZero)
{
    const char bytes[4] = {9, 8, 7, 6};
    CustomDataSegment segment("Raw", bytes, 4);
    EXPECT_EQ(segment.name, "Raw");
    EXPECT_EQ(segment.stream->getSize(), 4);
    EXPECT_EQ(segment.stream->getPosition(), 0);
    EXPECT_EQ(segment.stream->toVector(), std::vector<char>(bytes, bytes + 4));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct CorruptSignal
{
    const char* name;
    std::vector<char> bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of a dump of the
// bytes.
void PrintTo(const CorruptSignal& c, std::ostream* os)
{
    *os << c.name;
}

class CorruptSignalTest : public testing::TestWithParam<CorruptSignal>
{
};

// The counts used to be trusted: a corrupt header allocated whatever it named and a
// short stream left samples uninitialised.
TEST_P(CorruptSignalTest, ReadsAsAnEmptySignal)
{
    const auto& bytes = GetParam().bytes;
    CustomDataSegment segment("Bad", bytes.data(), static_cast<int>(bytes.size()));
    const Signal32 signal = segment.readSignal();
    EXPECT_EQ(signal.getNumChannels(), 0);
    EXPECT_EQ(signal.getNumFrames(), 0);

    TrickleStream unknownSize(bytes);
    // Begins with one channel so that the empty result has to come from the failed read.
    Signal32 viaTrickle = ramp(1, 1);
    EXPECT_FALSE(readSignal(unknownSize, viaTrickle));
    EXPECT_EQ(viaTrickle.getNumChannels(), 0);
}

// SamplesMissing needs 2 x 3 x 4 = 24 bytes and has 20. HugeCounts asks for INT_MAX x INT_MAX x 4
// bytes, just under 2^64, which a signed 64-bit product cannot hold. ShortHeader ends after the
// first of the two counts.
INSTANTIATE_TEST_SUITE_P(CustomDataTest, CorruptSignalTest,
                         testing::Values(CorruptSignal{"NegativeChannels", bytesOf({-1, 3}, 12)},
                                         CorruptSignal{"NegativeFrames", bytesOf({1, -3}, 12)},
                                         CorruptSignal{"SamplesMissing", bytesOf({2, 3}, 20)},
                                         CorruptSignal{"HugeCounts", bytesOf({INT_MAX, INT_MAX}, 16)},
                                         CorruptSignal{"ShortHeader", bytesOf({2})}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(CustomDataTest, StreamOfUnknownSizeReadsAWholeSignal)
{
    MemoryStream written;
    ASSERT_TRUE(writeSignal(written, ramp(3, 7)));
    // The 8 + 3 x 7 x 4 = 92 bytes arrive in pieces of at most 5, so in no fewer than 19 reads.
    TrickleStream trickle(written.toVector());
    Signal32 back;
    ASSERT_TRUE(readSignal(trickle, back));
    expectSameSamples(back, ramp(3, 7));
}

TEST(CustomDataTest, SegmentListRoundTripsInSavedStateForm)
{
    // The temporary vector dies at the end of this declaration, so the segment has to take its own
    // copy of the 16 bytes.
    std::vector<CustomDataSegment> segments{CustomDataSegment("Profile", std::vector<char>(16, 'p').data(), 16),
                                            CustomDataSegment("Curve", ramp(1, 2))};
    segments[1].stream->setPosition(5); // the position does not matter: the whole content is saved
    MemoryStream state;
    ASSERT_TRUE(writeCustomDataSegments(state, segments));
    // A count comes first, then for each segment the name length, name, data length and data.
    // "Curve" holds 8 + 2 x 4 = 16 bytes of data, and the total is 4 + 31 + 29 = 64.
    EXPECT_EQ(state.getSize(), 4 + (4 + 7 + 4 + 16) + (4 + 5 + 4 + 16));

    state.setPosition(0);
    std::vector<CustomDataSegment> back;
    ASSERT_TRUE(readCustomDataSegments(state, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "Profile");
    EXPECT_EQ(back[0].stream->toVector(), std::vector<char>(16, 'p'));
    EXPECT_EQ(back[1].name, "Curve");
    expectSameSamples(back[1].readSignal(), ramp(1, 2));
    // The reader must stop exactly at the end of the list, so that whatever is saved after it can
    // be read next.
    EXPECT_EQ(state.getPosition(), state.getSize());
}

struct CorruptList
{
    const char* name;
    std::vector<char> bytes;
};

void PrintTo(const CorruptList& c, std::ostream* os)
{
    *os << c.name;
}

class CorruptSegmentListTest : public testing::TestWithParam<CorruptList>
{
};

// The list starts with one segment, so both clearing it and appending a partly read segment would
// be noticed. The same list then goes through the stream of unknown size, where the counts cannot
// be held against a total.
TEST_P(CorruptSegmentListTest, FailsAndLeavesTheListAlone)
{
    MemoryStream stream;
    stream.write(GetParam().bytes.data(), static_cast<int>(GetParam().bytes.size()));
    stream.setPosition(0);
    std::vector<CustomDataSegment> segments{CustomDataSegment("Kept")};
    EXPECT_FALSE(readCustomDataSegments(stream, segments));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].name, "Kept");

    TrickleStream trickle(GetParam().bytes);
    EXPECT_FALSE(readCustomDataSegments(trickle, segments));
    EXPECT_EQ(segments.size(), 1u);
}

// The ints are the segment count, then name length and data length. NameLengthPastTheEnd claims
// 2^30 characters with 4 bytes left. SecondSegmentMissing holds one complete segment with no name
// and no data, then ends: the first one parses, but must not reach the caller's list.
INSTANTIATE_TEST_SUITE_P(CustomDataTest, CorruptSegmentListTest,
                         testing::Values(CorruptList{"NegativeCount", bytesOf({-1})},
                                         CorruptList{"CountPastTheEnd", bytesOf({1000000})},
                                         CorruptList{"NameLengthPastTheEnd", bytesOf({1, 1 << 30, 0})},
                                         CorruptList{"NegativeDataLength", bytesOf({1, 0, -5})},
                                         CorruptList{"DataLengthPastTheEnd", bytesOf({1, 0, INT_MAX, 0})},
                                         CorruptList{"SecondSegmentMissing", bytesOf({2, 0, 0})}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
} // namespace customdatatest
