/*
 * Checks how a stored filter response is fitted to the bin count of a canceller and how it is
 * written back. Test signals are wrapped in named segments, applied to a canceller built for a
 * chosen sample rate, and read back through its getter. Lengths above, below and equal to the bin
 * count are covered, as are an empty response, malformed headers that must leave the current
 * response alone, and a save and reload that must match bit for bit.
 */
#include "dsp/restoration/FilterResponseSegment.h"
#include "dsp/signals/AudioFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelm::audio::filterresponsesegmenttest
{
namespace
{
/** A canceller at a rate whose frame size gives the bin count: 25,600 Hz -> 2,048 points (1,025 bins), 44,100 Hz
    -> 4,096 points (2,049 bins). */
std::unique_ptr<ReferenceCancelling> makeCanceller(double rate)
{
    auto canceller = std::make_unique<ReferenceCancelling>();
    const AudioFormat format = makeChannelLayout(2, rate);
    EXPECT_TRUE(canceller->setFormats(format, format));
    return canceller;
}

/** A channels x frames signal whose channel c, frame t holds t + 10000 c. */
Signal32 numbered(int channels, int frames)
{
    Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            signal.getWritePointer(c)[t] = static_cast<float>(t + 10000 * c);
    return signal;
}

// The first segment carries the same data under another name, so applying the list has to get past
// a segment that does not match before it reaches the right one.
std::vector<CustomDataSegment> segmentsOf(const Signal32& response)
{
    return {CustomDataSegment("Other", response), CustomDataSegment("FilterResponse", response)};
}

TEST(FilterResponseSegmentTest, ALongerResponseIsThinnedByNearestIndex)
{
    auto canceller = makeCanceller(25600.0);
    applyFilterResponseSegments(*canceller, segmentsOf(numbered(1, 2049)));
    const Signal32 response = canceller->getFilterResponse(false);
    ASSERT_EQ(response.getNumFrames(), 1025);
    // These values fit truncating k * 2049 / 1025: bin 1 gives 1.999 and reads index 1, bin 2
    // gives 3.998 and reads index 3, and bin 1024 gives 2047.001 and reads index 2047.
    const float expected[] = {0.0f, 1.0f, 3.0f, 5.0f, 7.0f, 9.0f};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(response.getReadPointer(0)[k], expected[k]) << k;
    EXPECT_EQ(response.getReadPointer(0)[1024], 2047.0f);
}

TEST(FilterResponseSegmentTest, AShorterResponseRepeatsEachValueAboutFourTimes)
{
    auto canceller = makeCanceller(44100.0);
    // Extra channels are read but only the first is used.
    applyFilterResponseSegments(*canceller, segmentsOf(numbered(3, 513)));
    const Signal32 response = canceller->getFilterResponse(false);
    ASSERT_EQ(response.getNumFrames(), 2049);
    // Counts how often each source value appears. On average that is 2049 / 513 = 3.99 times, and
    // values below 513 can come from channel 0 alone, since the other channels start at 10000.
    std::map<float, int> repeats;
    for (int k = 0; k < 2049; ++k)
        ++repeats[response.getReadPointer(0)[k]];
    EXPECT_EQ(repeats.size(), 513u);
    for (const auto& [value, count] : repeats)
    {
        ASSERT_LT(value, 513.0f);
        ASSERT_GE(count, 3);
        ASSERT_LE(count, 5);
    }
}

TEST(FilterResponseSegmentTest, AnEmptyResponseIsFlat)
{
    auto canceller = makeCanceller(25600.0);
    applyFilterResponseSegments(*canceller, segmentsOf(Signal32(1, 0)));
    const Signal32 response = canceller->getFilterResponse(false);
    ASSERT_EQ(response.getNumFrames(), 1025);
    for (int k = 0; k < 1025; ++k)
        ASSERT_EQ(response.getReadPointer(0)[k], 1.0f);
}

// The 8 bytes in front of the samples: channel count, then frame count, both 32-bit in the
// machine's byte order.
std::string header(std::int32_t channels, std::int32_t frames)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &channels, 4);
    std::memcpy(bytes.data() + 4, &frames, 4);
    return bytes;
}

TEST(FilterResponseSegmentTest, SegmentsWithImpossibleCountsAreSkipped)
{
    auto canceller = makeCanceller(25600.0);
    applyFilterResponseSegments(*canceller, segmentsOf(numbered(1, 1025)));
    const Signal32 before = canceller->getFilterResponse(false);
    // Room for 16 floats, far fewer than the 1,000,000 claimed below. The count 0x7FFFFFFF times 2
    // does not fit in 32 bits, and the last entry is shorter than the header itself.
    const std::string payload(64, '\x01');
    for (const std::string& bytes : {header(-1, 4) + payload, header(1, -4) + payload, header(1, 1000000) + payload,
                                     header(0x7FFFFFFF, 2) + payload, std::string("\x01\x00", 2)})
    {
        applyFilterResponseSegments(
            *canceller, {CustomDataSegment("FilterResponse", bytes.data(), static_cast<int>(bytes.size()))});
        const Signal32 after = canceller->getFilterResponse(false);
        ASSERT_EQ(after.getNumFrames(), before.getNumFrames());
        ASSERT_EQ(std::memcmp(after.getReadPointer(0), before.getReadPointer(0), sizeof(float) * 1025), 0);
    }
}

TEST(FilterResponseSegmentTest, AResponseSurvivesTheRoundTrip)
{
    auto source = makeCanceller(44100.0);
    applyFilterResponseSegments(*source, segmentsOf(numbered(1, 700)));
    std::vector<CustomDataSegment> saved;
    appendFilterResponseSegment(*source, saved);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "FilterResponse");
    EXPECT_EQ(saved[0].stream->getPosition(), 0);
    // The response is saved at the canceller's 2049 bins, not at the 700 values it was given: 8 +
    // 8196 = 8204 bytes.
    EXPECT_EQ(saved[0].stream->getSize(), 8 + 4 * 2049);

    auto target = makeCanceller(44100.0);
    applyFilterResponseSegments(*target, saved);
    const Signal32 expected = source->getFilterResponse(false);
    const Signal32 actual = target->getFilterResponse(false);
    ASSERT_EQ(actual.getNumFrames(), 2049);
    EXPECT_EQ(std::memcmp(actual.getReadPointer(0), expected.getReadPointer(0), sizeof(float) * 2049), 0);
}
} // namespace
} // namespace kelm::audio::filterresponsesegmenttest
