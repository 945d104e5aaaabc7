/*
 * Checks the binary filter file format by encoding curves in memory, decoding them again and
 * probing the limits on the channel and frame counts. One helper wraps raw bytes in a stream so
 * that decoding needs no disk, and another supplies curves whose values tell channel and frame
 * apart. The last test goes through the path-based reader to check the status for paths that
 * cannot be opened.
 */
#include "dsp/restoration/FilterFile.h"
#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kelm::audio::filterfiletest
{
namespace
{
std::shared_ptr<files::MemoryStream> streamOf(const std::string& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Rewinds after the write so that the decoder starts at the first byte.
    stream->setPosition(0);
    return stream;
}

// Values are multiples of 0.25, which a float holds exactly here, so the tests can compare with
// ==: channel 1, frame 0 gives 1000 * 0.25 = 250.
Signal32 ramp(int channels, int frames)
{
    Signal32 curve(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            curve.getWritePointer(c)[t] = static_cast<float>(c * 1000 + t) * 0.25f;
    return curve;
}

TEST(FilterFileTest, ChannelsRoundTripInTheirOrder)
{
    const auto bytes = encodeFilterFile(ramp(2, 5), 48000.0);
    // A 28-byte header and ten 4-byte floats make 68 bytes.
    ASSERT_EQ(bytes.size(), 28u + 2u * 5u * 4u);
    float first = 0.0f;
    std::memcpy(&first, bytes.data() + 28 + 5 * 4, 4);
    EXPECT_EQ(first, 250.0f); // channel 1 follows all of channel 0
    FilterFileContent content;
    ASSERT_EQ(decodeFilterFile(*streamOf(bytes), content), FilterFileStatus::ok);
    EXPECT_EQ(content.sampleRate, 48000.0);
    EXPECT_EQ(encodeFilterFile(content.curve, content.sampleRate), bytes);
}

TEST(FilterFileTest, CountsAtTheirLimitsAndTrailingBytes)
{
    const struct
    {
        int channels;
        int frames;
        std::size_t trailing;
        FilterFileStatus expected;
    } rows[] = {
        {64, 1, 0, FilterFileStatus::ok},
        {1, 1 << 20, 0, FilterFileStatus::ok},
        {3, 7, 5, FilterFileStatus::ok},
        {65, 1, 0, FilterFileStatus::invalid},
        {2, (1 << 20) + 1, 0, FilterFileStatus::invalid},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.channels) + " x " + std::to_string(row.frames));
        auto bytes = encodeFilterFile(Signal32(std::min(row.channels, 1), 1, 0.5f), 44100.0);
        // Keeps the first 20 bytes of a valid one-value file; the row's two 32-bit counts then
        // complete the 28-byte header, so no curve of the row's size has to be encoded.
        bytes.resize(20);
        const std::int32_t counts[] = {row.channels, row.frames};
        bytes.append(reinterpret_cast<const char*>(counts), sizeof(counts));
        const std::size_t values = static_cast<std::size_t>(row.channels) * static_cast<std::size_t>(row.frames);
        if (row.expected == FilterFileStatus::ok)
            bytes.append(values * 4 + row.trailing, '\0');
        FilterFileContent content;
        EXPECT_EQ(decodeFilterFile(*streamOf(bytes), content), row.expected);
        if (row.expected == FilterFileStatus::ok)
        {
            EXPECT_EQ(content.curve.getNumChannels(), row.channels);
            EXPECT_EQ(content.curve.getNumFrames(), row.frames);
        }
    }
}

TEST(FilterFileTest, AFolderOrAMissingFileCannotBeOpened)
{
    FilterFileContent content;
    EXPECT_EQ(readFilterFile("/", content), FilterFileStatus::cannotOpen);
    EXPECT_EQ(readFilterFile("/nonexistent-folder/x.filter", content), FilterFileStatus::cannotOpen);
}
} // namespace
} // namespace kelm::audio::filterfiletest
