/*
 * Reads audio through a clip reader over a looped part of a ramp file and compares frames with the
 * ramp's known values, so a wrong source frame or channel shows directly. The helper writes the
 * file and sets the range and offset; a test then sets a position and reads blocks, each read
 * continuing where the last one stopped. Further tests cover mixing between channel layouts,
 * silence when there is nothing to read, and reading without allocations.
 */
#include "editing/ClipAudioReader.h"

#include "tests/editing/TimelineReadersTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace clipaudioreadertest
{

namespace
{
using kelm::audio::Signal32;
using kelm::editing::ClipAudioReader;
using kelm::editing::TimelineClip;
using kelm::test::makeFormat;
using kelm::test::rampValue;

class ClipAudioReaderTest : public testing::Test
{
protected:
    /** A clip over a stereo ramp of 6,000 frames at rate, source range [1000, 5000) and offset 500. */
    std::shared_ptr<TimelineClip> makeLoopClip(double rate = 44100.0, int channels = 2)
    {
        const auto format = makeFormat(channels, rate);
        // Channel count and rate are part of the name, so variants written to the same folder do
        // not overwrite each other.
        const std::string path = folder + "/ramp" + std::to_string(channels) + "-" + std::to_string(int(rate)) + ".wav";
        kelm::test::writeFloatWave(path, kelm::test::makeSignal(channels, 6000, rampValue), format);
        auto clip = std::make_shared<TimelineClip>(0, 0, path, path + ".peaks", format, 6000);
        clip->setSourceRange({1000, 5000});
        clip->setSourceOffset(500);
        return clip;
    }

    const std::string folder = kelm::test::makeTestFolder("clip-audio-reader");
};

TEST_F(ClipAudioReaderTest, PositionsMapIntoTheLoopFromTheOffset)
{
    const auto clip = makeLoopClip();
    ClipAudioReader reader(*clip, makeFormat(2));
    // The source frame is 1000 + (500 + position) % 4000. Position 3500 lands on the range start
    // 1000; 7999 gives 8499 % 4000 = 499, hence 1499, in the third pass through the loop.
    const struct
    {
        std::int64_t position;
        int sourceFrame;
    } rows[] = {{0, 1500}, {3500, 1000}, {3600, 1100}, {7999, 1499}};
    for (const auto& row : rows)
    {
        ASSERT_TRUE(reader.setPosition(row.position));
        Signal32 block(2, 1);
        ASSERT_EQ(reader.read(block), 1);
        EXPECT_EQ(block.getReadPointer(0)[0], rampValue(0, row.sourceFrame)) << row.position;
        EXPECT_EQ(block.getReadPointer(1)[0], rampValue(1, row.sourceFrame)) << row.position;
    }
}

TEST_F(ClipAudioReaderTest, ReadsWrapSeamlesslyAtTheRangeEnd)
{
    const auto clip = makeLoopClip();
    ClipAudioReader reader(*clip, makeFormat(2));
    ASSERT_TRUE(reader.setPosition(3000)); // source frame 4500
    Signal32 block(2, 1000);
    ASSERT_EQ(reader.read(block), 1000);
    for (int f = 0; f < 1000; ++f)
    {
        // Position 3000 plus the offset is 3500 frames into the loop, at 4500; after 500 frames
        // the read meets the exclusive end 5000 and goes on at 1000.
        const int expected = f < 500 ? 4500 + f : 1000 + (f - 500);
        ASSERT_EQ(block.getReadPointer(0)[f], rampValue(0, expected)) << f;
        ASSERT_EQ(block.getReadPointer(1)[f], rampValue(1, expected)) << f;
    }
    Signal32 next(2, 10);
    ASSERT_EQ(reader.read(next), 10);
    EXPECT_EQ(next.getReadPointer(0)[0], rampValue(0, 1500));
    // Reported as the source frame reached, 1500 + 10, not as the 4010 frames counted from
    // position 0.
    EXPECT_EQ(reader.getPosition(), 1510);
    // The length covers all 6000 source frames, not the 4000 of the range.
    EXPECT_EQ(reader.getLength(), 6000);
}

TEST_F(ClipAudioReaderTest, ChannelLayoutsMixByTheSpeakersPositions)
{
    const struct
    {
        int sourceChannels;
        int outputChannels;
        double sourceRate;
        // Output channel j is the sum over source channels i of gain[j][i] x source i.
        float gains[2][2];
    } rows[] = {
        {1, 2, 44100.0, {{0.5f, 0.0f}, {0.5f, 0.0f}}},
        {2, 1, 44100.0, {{0.5f, 0.5f}, {0.0f, 0.0f}}},
        // Another rate with the same layout: the identity, no resampling.
        {2, 2, 48000.0, {{1.0f, 0.0f}, {0.0f, 1.0f}}},
    };
    for (const auto& row : rows)
    {
        const auto clip = makeLoopClip(row.sourceRate, row.sourceChannels);
        ClipAudioReader reader(*clip, makeFormat(row.outputChannels));
        ASSERT_TRUE(reader.setPosition(0));
        Signal32 block(row.outputChannels, 700);
        ASSERT_EQ(reader.read(block), 700);
        for (int j = 0; j < row.outputChannels; ++j)
            for (int f = 0; f < 700; f += 7)
            {
                float expected = 0.0f;
                // Position 0 is source frame 1500 and 700 frames stay below 5000, so no wrap
                // enters the expected value.
                for (int i = 0; i < row.sourceChannels; ++i)
                    expected += row.gains[j][i] * rampValue(i, 1500 + f);
                ASSERT_NEAR(block.getReadPointer(j)[f], expected, 1e-7f) << row.sourceChannels << " " << j << " " << f;
            }
    }
}

TEST_F(ClipAudioReaderTest, MissingFileOrEmptyRangeReadsSilenceAndZero)
{
    auto missing =
        std::make_shared<TimelineClip>(0, 0, folder + "/none.wav", folder + "/none.peaks", makeFormat(2), 100);
    ClipAudioReader noSource(*missing, makeFormat(2));
    EXPECT_TRUE(noSource.setPosition(10));
    EXPECT_EQ(noSource.getPosition(), 0);
    EXPECT_EQ(noSource.getLength(), 0);

    const auto empty = makeLoopClip();
    // A loop of length zero: a position cannot be wrapped into it, yet setting one still succeeds.
    empty->setSourceRange({2000, 2000});
    ClipAudioReader emptyRange(*empty, makeFormat(2));
    EXPECT_TRUE(emptyRange.setPosition(10));

    for (ClipAudioReader* reader : {&noSource, &emptyRange})
    {
        // Filled with 1 beforehand, so the zeros below prove that read clears the block even
        // though it reports 0 frames.
        Signal32 block(2, 64, 1.0f);
        EXPECT_EQ(reader->read(block), 0);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 64; ++f)
                ASSERT_EQ(block.getReadPointer(c)[f], 0.0f);
    }
}

TEST_F(ClipAudioReaderTest, ReadingAllocatesNothingAfterTheFirstBlock)
{
    // Mono into stereo, so the mixing step is part of the measured reads too.
    const auto clip = makeLoopClip(44100.0, 1);
    ClipAudioReader reader(*clip, makeFormat(2));
    ASSERT_TRUE(reader.setPosition(0));
    Signal32 block(2, 512);
    ASSERT_EQ(reader.read(block), 512);
    // Counting starts after one complete read, so buffers set up by the first block are not
    // counted.
    kelm::test::AllocationCounter counter;
    // Sixteen blocks cross the loop's end twice.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(reader.read(block), 512);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace clipaudioreadertest
