/*
 * Checks the sector arithmetic, the byte stream that feeds audio to a CD writer, and the handling
 * of the writer's progress events. The stream wraps an audio reader and presents it as 16-bit
 * stereo PCM with a fixed length in sectors, whatever the reader's own length. The tests compare
 * what the stream returns with the position left in the shared reader. The event test passes times
 * to a receiver and reads the outcome from its task.
 */
#include "cd/AudioStream.h"

#include "cd/RecordTask.h"
#include "tests/cd/CdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace audiostreamtest
{

using namespace kelm;
using namespace kelm::cd;
using namespace kelm::test;

namespace
{
std::shared_ptr<audio::BaseAudioReader> makeReader(std::int64_t frames)
{
    return GeneratedSource({.frames = frames}).createAudioReader();
}

// A sector holds 588 frames, so one frame more needs a second sector. Pauses count 75 sectors a
// second, and a half goes to the even neighbour: 1.5 s is 112.5 and gives 112, while 2.5 s is
// 187.5 and gives 188.
TEST(CdSectorArithmeticTest, TracksRoundUpToSectorsAndPausesToEvenSectors)
{
    EXPECT_EQ(RecordTask::sectorsForFrames(588), 1);
    EXPECT_EQ(RecordTask::sectorsForFrames(589), 2);
    EXPECT_EQ(RecordTask::sectorsForFrames(0), 0);
    const std::pair<double, double> pauses[] = {{2.0, 150}, {1.5, 112}, {2.5, 188}, {0.5, 38}};
    for (const auto& [seconds, sectors] : pauses)
        EXPECT_EQ(RecordTask::pauseSectors(seconds), sectors) << seconds;
    // Three minutes followed by a track with a two-second pause.
    EXPECT_EQ(RecordTask::sectorsForFrames(7'938'000) + RecordTask::pauseSectors(2.0), 13'650);
}

TEST(CdSectorArithmeticTest, IsrcsAreCheckedAndWrittenUpperCase)
{
    EXPECT_EQ(RecordTask::normaliseIsrc("USABC2600001"), "USABC2600001");
    EXPECT_EQ(RecordTask::normaliseIsrc("usab12600001"), "USAB12600001");
    // In turn: dashes, a digit in the country code, a letter in the closing digits, one character
    // too few, and nothing at all. Each gives an empty string rather than an error.
    for (const char* bad : {"US-ABC-26-00001", "1SABC2600001", "USABC260000A", "USABC260000", ""})
        EXPECT_EQ(RecordTask::normaliseIsrc(bad), "") << bad;
}

TEST(AudioStreamTest, ReadsWholeFramesAsLittleEndianPcm)
{
    auto reader = makeReader(1000);
    AudioStream stream(2, reader);
    std::uint8_t buffer[24] = {};
    std::uint32_t count = 0;
    // A frame is four bytes, so six bytes would split one and the read is refused.
    EXPECT_EQ(stream.Read(buffer, 6, &count), E_FAIL);
    EXPECT_EQ(AudioStream(2, nullptr).Read(buffer, 8, &count), E_FAIL);
    EXPECT_EQ(stream.Read(buffer, 24, &count), S_OK);
    EXPECT_EQ(count, 24u);
    // 24 bytes are six frames. The reader standing at 6 shows that the refused read did not move
    // it.
    EXPECT_EQ(reader->getPosition(), 6);
    for (int frame = 0; frame < 6; ++frame)
        for (int channel = 0; channel < 2; ++channel)
        {
            std::int16_t value = 0;
            // Channels are interleaved, two bytes each: frame 3, channel 1 starts at byte 14.
            // Copying avoids reading a 16-bit value through a byte pointer.
            std::memcpy(&value, buffer + frame * 4 + channel * 2, 2);
            EXPECT_EQ(value, static_cast<std::int16_t>(std::lround(GeneratedSource::sampleAt(channel, frame) * 32768)));
        }
    EXPECT_EQ(stream.Write(buffer, 4, &count), E_FAIL);
}

TEST(AudioStreamTest, FramesPastTheReaderReadAsSilence)
{
    auto reader = makeReader(2);
    AudioStream stream(1, reader);
    std::uint8_t buffer[16];
    // Filled with ones first, so the zeros checked below must have been written by the read.
    std::memset(buffer, 0xff, sizeof(buffer));
    // Byte 4 is frame 1, the last the reader has. The 16-byte read therefore gets one real frame
    // and three of silence, bytes 4 to 15. Both calls also accept a null result pointer.
    ASSERT_EQ(stream.Seek(4, AudioStream::STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream.Read(buffer, 16, nullptr), S_OK);
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(buffer[i], 0) << i;
}

TEST(AudioStreamTest, SeeksByWholeFramesFromEachOrigin)
{
    auto reader = makeReader(100'000);
    AudioStream stream(10, reader);
    struct Row
    {
        std::int64_t offset;
        int origin;
        std::int64_t expectedFrame;
    };
    // The rows run in order, as the second starts where the first ended. Offsets are cut to whole
    // frames toward zero before they are added: 4003 bytes give frame 1000, and -7 bytes are one
    // frame back, to 999. The end is 10 sectors of 588 frames, 5880, not the reader's 100,000.
    const Row rows[] = {
        {4003, AudioStream::STREAM_SEEK_SET, 1000},
        {-7, AudioStream::STREAM_SEEK_CUR, 999},
        {0, AudioStream::STREAM_SEEK_END, 5880},
        {-400, AudioStream::STREAM_SEEK_END, 5780},
    };
    for (const auto& row : rows)
    {
        std::uint64_t position = 0;
        EXPECT_EQ(stream.Seek(row.offset, row.origin, &position), S_OK);
        EXPECT_EQ(reader->getPosition(), row.expectedFrame);
        // The reported position is in bytes and reflects the frame reached, not the offset asked
        // for: 4003 comes back as 4000.
        EXPECT_EQ(position, static_cast<std::uint64_t>(row.expectedFrame * 4));
    }
    std::uint64_t position = 0;
    EXPECT_EQ(stream.Seek(0, AudioStream::STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 10u * 2352u);
    // An origin outside the three known ones is refused, and the reader stays where it was.
    EXPECT_EQ(stream.Seek(8, 3, &position), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(reader->getPosition(), 5880);
    EXPECT_EQ(AudioStream(1, nullptr).Seek(0, AudioStream::STREAM_SEEK_SET, nullptr), E_FAIL);
}

TEST(AudioStreamTest, StatReportsTheSizeAndTheRestIsNotImplemented)
{
    AudioStream stream(13'650, makeReader(10));
    AudioStream::StreamStatistics statistics;
    EXPECT_EQ(stream.Stat(&statistics, 0), S_OK);
    // The size comes from the sector count, 13,650 times 2352 bytes, although the reader holds
    // just 10 frames.
    EXPECT_EQ(statistics.size, 32'104'800u);
    EXPECT_EQ(AudioStream(1, nullptr).Stat(&statistics, 0), E_FAIL);
    std::shared_ptr<AudioStream> clone;
    EXPECT_EQ(stream.SetSize(1), E_NOTIMPL);
    EXPECT_EQ(stream.CopyTo(nullptr, 1, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream.Commit(0), E_NOTIMPL);
    EXPECT_EQ(stream.Revert(), E_NOTIMPL);
    EXPECT_EQ(stream.LockRegion(0, 1, 0), E_NOTIMPL);
    EXPECT_EQ(stream.UnlockRegion(0, 1, 0), E_NOTIMPL);
    EXPECT_EQ(stream.Clone(&clone), E_NOTIMPL);
}

// Stands in for the running write and counts how often the receiver asks it to stop.
class CountingControl : public CdWriteControl
{
public:
    void cancelWrite() override { ++cancels; }
    int cancels = 0;
};

TEST(RecordTaskEventsTest, UpdateReportsActionTimesAndProgress)
{
    struct Row
    {
        int action;
        int elapsed;
        int remaining;
        std::string status;
        float percent;
    };
    // Progress is elapsed time as a share of elapsed plus remaining: 30 of 120 gives 25 percent.
    // Two zero times must give 0 rather than a division by zero. Action 7 has no text of its own,
    // so the status set beforehand stays.
    const Row rows[] = {
        {1, 0, 0, "Preparing write", 0.0f},
        {2, 30, 90, "Writing to CD", 25.0f},
        {3, 118, 2, "Finishing write", 118.0f * 100.0f / 120.0f},
        {7, 5, 5, "Initializing CD recording device", 50.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.action);
        auto layout = std::make_shared<editing::AudioCdLayout>();
        // A new task for each row, since the cancel at the end of a row would otherwise carry over
        // to the next.
        RecordTask task("Cleaning Wizard", "stdio:/nowhere", layout, false, nullptr);
        task.setStatusText("Initializing CD recording device");
        RecordTask::EventReceiver receiver(&task);
        CountingControl control;
        testing::internal::CaptureStdout();
        EXPECT_EQ(receiver.Update(control, row.action, row.elapsed, row.remaining), S_OK);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ElapsedTime=" + std::to_string(row.elapsed) +
                                                              ", RemainingTime=" + std::to_string(row.remaining) +
                                                              "\n");
        EXPECT_EQ(task.getStatusText(), row.status);
        EXPECT_FLOAT_EQ(task.getProgress(), row.percent);
        EXPECT_EQ(control.cancels, 0);
        // Cancelling the task does not reach the writer by itself here; the next Update passes it
        // on, exactly once.
        task.cancel();
        // Captured again and thrown away, to keep the second progress line out of the test log.
        testing::internal::CaptureStdout();
        receiver.Update(control, row.action, row.elapsed, row.remaining);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(control.cancels, 1);
    }
}
} // namespace
} // namespace audiostreamtest
