/*
 * Drives an AudioTransport by hand, without a device, and checks which frames it reads, where its
 * position ends up and which state it reports. The table test starts the transport on a source
 * whose samples are their own frame numbers, reads one block and compares the samples directly.
 * The other tests cover pausing and stopping, setting a position and changing the range. A
 * transport that plays has to be prepared first, then started with its source, and the same source
 * is passed again to the later calls.
 */
#include "audio_io/AudioTransport.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/MemoryAudioReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelm::test::audiotransporttest
{
namespace
{
using Range = AudioTransport::PlayRange;

const audio::AudioFormat monoFormat{{audio::ChannelType::Mono}, 8000.0};
constexpr int preparedFrames = 64;

/** Reads one block from a reader whose sample is its frame number (ending with a short read at sourceLength unless
    endless), after starting at start over range. */
struct ReadRow
{
    std::string name;
    std::int64_t sourceLength;
    std::int64_t start;
    Range range;
    bool loop;
    // Its size also sets the length of the block that is read.
    std::vector<float> expected;
    std::int64_t position;
    // What read() returns: true once the end of a range that is not looped is reached, while a
    // source that merely runs short gives false.
    bool ended;
};

class AudioTransportReadTest : public ::testing::TestWithParam<ReadRow>
{
};

TEST_P(AudioTransportReadTest, OneBlock)
{
    const ReadRow& row = GetParam();
    MemoryAudioReader source(
        monoFormat, row.sourceLength, [](int, std::int64_t frame) { return static_cast<float>(frame); },
        MemoryAudioReader::PastEnd::ShortRead);
    AudioTransport transport;
    transport.prepare(1, preparedFrames);
    transport.start(source, row.start, row.range, row.loop);

    // Filled with -1, a value the source cannot deliver, so a sample that read() leaves untouched
    // differs from the silence it must write.
    audio::Signal32 block(1, static_cast<int>(row.expected.size()), -1.0f);
    EXPECT_EQ(transport.read(source, block), row.ended);
    EXPECT_EQ(std::vector<float>(block.getReadPointer(0), block.getReadPointer(0) + block.getNumFrames()),
              row.expected);
    EXPECT_EQ(transport.getPosition(), row.position);
    EXPECT_EQ(transport.getState(), AudioTransport::Playing) << "the caller stops it";
}

constexpr std::int64_t endless = MemoryAudioReader::endless;

// Range ends are exclusive. In the loop row, 8 frames from 12 in 10 to 14 give 12, 13, then 10 to
// 13, then 10, 11, which leaves the position at 12. A source of 8 frames read from 5 without a
// range still moves the position by the whole block, to 11; inside a range it moves by the frames
// delivered, from 10 to 12.
INSTANTIATE_TEST_SUITE_P(
    AudioTransport, AudioTransportReadTest,
    ::testing::Values(
        ReadRow{"WithoutARangeTheWholeBlock", endless, 5, {}, false, {5, 6, 7, 8, 9, 10}, 11, false},
        ReadRow{"AnEmptyRangeIsNoRange", endless, 7, {20, 10}, true, {7, 8, 9, 10}, 11, false},
        ReadRow{"AShortReadIsPaddedWithSilence", 8, 5, {}, false, {5, 6, 7, 0, 0, 0}, 11, false},
        ReadRow{"InsideARangeThePositionFollowsTheSource", 12, 10, {10, 20}, false, {10, 11, 0, 0, 0, 0}, 12, false},
        ReadRow{"ARangeEndInsideTheBlockEndsIt", endless, 10, {10, 14}, false, {10, 11, 12, 13, 0, 0, 0, 0}, 14, true},
        ReadRow{
            "ARangeEndWithTheBlockEndsIt", endless, 10, {10, 18}, false, {10, 11, 12, 13, 14, 15, 16, 17}, 18, true},
        ReadRow{"APositionAtTheRangeEndReadsSilence", endless, 14, {10, 14}, false, {0, 0, 0, 0}, 14, true},
        ReadRow{"ALoopWrapsInsideTheBlock", endless, 12, {10, 14}, true, {12, 13, 10, 11, 12, 13, 10, 11}, 12, false}),
    [](const ::testing::TestParamInfo<ReadRow>& row) { return row.param.name; });

TEST(AudioTransportTest, PauseReadsWithoutMovingAndStopReturnsToTheStart)
{
    RampSource source(monoFormat);
    AudioTransport transport;
    transport.prepare(1, preparedFrames);
    transport.start(source, 100, {}, false);
    EXPECT_FALSE(source.isIdle());
    audio::Signal32 block(1, 16, 0.0f);
    transport.read(source, block);
    EXPECT_EQ(transport.getPosition(), 116);

    EXPECT_TRUE(transport.changeState(source, AudioTransport::Paused));
    // Asking for the state it is already in changes nothing and returns false.
    EXPECT_FALSE(transport.changeState(source, AudioTransport::Paused));
    EXPECT_TRUE(source.isIdle());
    transport.read(source, block);
    EXPECT_EQ(transport.getPosition(), 116);

    EXPECT_TRUE(transport.changeState(source, AudioTransport::Stopped));
    EXPECT_EQ(transport.getState(), AudioTransport::Stopped);
    EXPECT_EQ(transport.getPosition(), 100);
}

// A position set while looping stays inside the range, the source follows it, and a stop comes back to it.
struct PositionRow
{
    bool loop;
    std::int64_t requested;
    std::int64_t expected;
};

TEST(AudioTransportTest, ASetPositionKeepsInsideALoopedRangeAndBecomesTheStart)
{
    const Range range{10, 20};
    // With the loop on, 20 goes back to 10 because the end lies outside the range; with it off,
    // positions beyond the range are kept as requested.
    const PositionRow rows[] = {{true, 15, 15}, {true, 25, 10},  {true, 5, 10},
                                {true, 20, 10}, {false, 25, 25}, {false, 5, 5}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "loop " << row.loop << ", position " << row.requested);
        RampSource source(monoFormat);
        AudioTransport transport;
        transport.prepare(1, preparedFrames);
        transport.start(source, 12, range, row.loop);
        transport.setPosition(&source, row.requested);
        EXPECT_EQ(transport.getPosition(), row.expected);
        EXPECT_EQ(source.position.load(), row.expected);
        audio::Signal32 block(1, 4, 0.0f);
        transport.read(source, block);
        // The read has moved the position 4 frames on, so the stop shows that the requested
        // position replaced the start at 12.
        transport.changeState(source, AudioTransport::Stopped);
        EXPECT_EQ(transport.getPosition(), row.expected);
    }

    AudioTransport withoutSource;
    withoutSource.setPosition(nullptr, 42);
    EXPECT_EQ(withoutSource.getPosition(), 42);
}

TEST(AudioTransportTest, ANewRangeMovesAPositionOutsideItToItsBeginning)
{
    AudioTransport transport;
    transport.setPosition(nullptr, 15);
    transport.setRange({10, 20});
    EXPECT_EQ(transport.getPosition(), 15);
    // 15 lies before 16 and moves to the new beginning; in the next range 16 is the exclusive end,
    // so the position moves again, to 0.
    transport.setRange({16, 30});
    EXPECT_EQ(transport.getPosition(), 16);
    transport.setRange({0, 16});
    EXPECT_EQ(transport.getPosition(), 0);
    EXPECT_EQ(transport.getRange().end, 16);
}
} // namespace
} // namespace kelm::test::audiotransporttest
