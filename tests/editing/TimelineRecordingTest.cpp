/*
 * Checks how a timeline records: it hands out a writer with its file paths, takes in a clip that
 * grows with the recording, and is mixed while that clip changes. The fixture points the media
 * folder of a two-track timeline at a test folder. One test pushes known samples through the
 * writer, releases it and decodes the sound and peak files; the clip tests add a clip over the
 * writer's paths and report its length in frames until the recording is finished. Two tests
 * without the fixture cover the take name and the writer that passes a block on to several others.
 */
#include "core/FileStream.h"
#include "editing/AggregateAudioWriter.h"
#include "editing/ClipMediaSource.h"
#include "editing/EnvelopeDecoder.h"
#include "editing/TimelineAudioReader.h"
#include "formats/WaveDecoder.h"
#include "tests/editing/TimelineReadersTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace timelinerecordingtest
{

namespace
{
using kelm::audio::AggregateAudioWriter;
using kelm::audio::BaseAudioWriter;
using kelm::audio::Signal32;
using kelm::editing::ClipMediaSource;
using kelm::editing::Timeline;
using kelm::editing::TimelineClip;
using kelm::test::makeFormat;
using kelm::test::makeSignal;

/** Values a 16-bit file holds exactly. */
float take16(int channel, int frame)
{
    // The remainder minus 1000 is a whole number from -1000 to 999, so a sample is a whole count
    // of 1/32768 steps: frame 1 of channel 1 gives 20 - 1000 = -980 steps.
    return static_cast<float>((frame * 7 + channel * 13) % 2000 - 1000) / 32768.0f;
}

// Reports a fixed count whatever the block holds, and counts its calls to show that it was
// reached.
class FixedWriter : public BaseAudioWriter
{
public:
    explicit FixedWriter(int result) : written(result) {}
    int write(const Signal32&) override
    {
        ++calls;
        return written;
    }
    const int written;
    int calls = 0;
};

class TimelineRecordingTest : public testing::Test
{
protected:
    TimelineRecordingTest() { timeline->setTimelineProperty(Timeline::mediaFolderProperty, kelm::Variant(folder)); }

    const std::string folder = kelm::test::makeTestFolder("timeline-recording");
    const kelm::audio::AudioFormat format = makeFormat(2);
    // Built from format, which therefore has to stay declared above it; the constructor body runs
    // once all three members exist.
    std::unique_ptr<Timeline> timeline = kelm::test::makeTimeline(format, 2);
};

TEST(TakeNameTest, NamesTheTakeAfterItsLocalTime)
{
    std::tm time{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March. The single-digit values
    // show that the parts are padded to two digits.
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 14;
    time.tm_min = 7;
    time.tm_sec = 9;
    EXPECT_EQ(kelm::editing::makeTakeName(time), "Take 2024-03-05 at 14.07.09");
}

TEST(AggregateAudioWriterTest, WritesEveryWriterAndReturnsTheSmallestCount)
{
    // The short writer comes first: an aggregate that stopped at its count of 1000 would leave the
    // full one uncalled.
    auto short1 = std::make_shared<FixedWriter>(1000);
    auto full = std::make_shared<FixedWriter>(4096);
    const Signal32 block(2, 4096, 0.0f);
    AggregateAudioWriter both({short1, full});
    EXPECT_EQ(both.write(block), 1000);
    EXPECT_EQ(short1->calls, 1);
    EXPECT_EQ(full->calls, 1);
    // With no writers there is no smallest count, and the whole block counts as written.
    AggregateAudioWriter none({});
    EXPECT_EQ(none.write(block), 4096);
}

TEST_F(TimelineRecordingTest, WriterFillsUniqueWaveAndPeakFilesInNewFolders)
{
    // The first audio name is already taken, while the peak folder does not exist yet. Each file
    // gets its own free number, so the two paths of one take can differ: audio number 2 goes with
    // peak number 1.
    std::filesystem::create_directories(folder + "/Audio Files");
    std::ofstream(folder + "/Audio Files/Take 1.wav") << "x";
    std::string audioPath;
    std::string peakPath;
    auto writer = timeline->createRecordingWriter("Take 1", format, audioPath, peakPath);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(audioPath, folder + "/Audio Files/Take  2.wav");
    EXPECT_EQ(peakPath, folder + "/Peak Files/Take 1.peaks");

    std::string secondAudio;
    std::string secondPeaks;
    EXPECT_NE(timeline->createRecordingWriter("Take 1", format, secondAudio, secondPeaks), nullptr);
    EXPECT_EQ(secondAudio, folder + "/Audio Files/Take  3.wav");
    EXPECT_EQ(secondPeaks, folder + "/Peak Files/Take  2.peaks");

    const Signal32 recorded = makeSignal(2, 44100, take16);
    for (int start = 0; start < 44100; start += 4410)
        ASSERT_EQ(writer->write(recorded.getRegion(start, 4410)), 4410);
    // Releasing the writer ends the recording; the files are read back only after that.
    writer.reset();

    kelm::files::WaveDecoder wave;
    ASSERT_TRUE(wave.openFile(audioPath));
    EXPECT_EQ(wave.getLength(), 44100);
    Signal32 decoded(2, 44100);
    ASSERT_EQ(wave.read(decoded), 44100);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 44100; ++f)
            ASSERT_EQ(decoded.getReadPointer(c)[f], recorded.getReadPointer(c)[f]) << c << " " << f;

    auto stream = std::make_shared<kelm::files::FileStream>(peakPath, kelm::files::FileStream::accessRead,
                                                            kelm::files::FileStream::openExisting);
    kelm::audio::EnvelopeDecoder peaks(stream, format);
    // One record covers 441 frames, so 44100 frames give 100 records; record 57 spans frames 25137
    // to 25577.
    Signal32 minima(2, 100);
    Signal32 maxima(2, 100);
    ASSERT_TRUE(peaks.read(minima, maxima));
    for (int record : {0, 57, 99})
    {
        const float* first = recorded.getReadPointer(1) + 441 * record;
        EXPECT_EQ(minima.getReadPointer(1)[record], *std::min_element(first, first + 441)) << record;
        EXPECT_EQ(maxima.getReadPointer(1)[record], *std::max_element(first, first + 441)) << record;
    }
}

TEST_F(TimelineRecordingTest, UnwritableMediaFolderGivesNoWriter)
{
    // A plain file in the place of a parent folder makes creating the media folder fail whatever
    // the user's rights.
    std::ofstream(folder + "/plain file") << "x";
    timeline->setTimelineProperty(Timeline::mediaFolderProperty, kelm::Variant(folder + "/plain file/media"));
    // Filled beforehand, so that empty paths afterwards prove they were cleared.
    std::string audioPath = "old";
    std::string peakPath = "old";
    EXPECT_EQ(timeline->createRecordingWriter("Take", format, audioPath, peakPath), nullptr);
    EXPECT_TRUE(audioPath.empty());
    EXPECT_TRUE(peakPath.empty());
}

TEST_F(TimelineRecordingTest, RecordingClipIsOneUndoStepAndGrowsWithoutMore)
{
    std::string audioPath;
    std::string peakPath;
    auto writer = timeline->createRecordingWriter("Take", format, audioPath, peakPath);
    ASSERT_NE(writer, nullptr);
    auto clip = std::make_shared<TimelineClip>(1, 88200, audioPath, peakPath, format, 0);
    const auto stepsBefore = timeline->getUndoSteps().size();
    ASSERT_TRUE(timeline->addRecordingClip(clip));
    ASSERT_EQ(timeline->getUndoSteps().size(), stepsBefore + 1);
    EXPECT_EQ(timeline->getUndoSteps().back().name, "Record audio clip");
    EXPECT_EQ(timeline->getRecordingClip(), clip);
    EXPECT_EQ(timeline->getTrack(1)->getClips().size(), 1u);
    EXPECT_GT(std::filesystem::file_size(timeline->getStateFilePath()), 0u);

    auto* source = dynamic_cast<ClipMediaSource*>(clip->getMediaSource().get());
    ASSERT_NE(source, nullptr);
    // The length follows each report, even back to 0, until the finished one fixes it at 50000;
    // the later 70000 changes nothing. The clip then covers frames 88200 to 138200.
    const struct
    {
        std::int64_t frames;
        bool finished;
        std::int64_t expectedLength;
    } rows[] = {{44100, false, 44100}, {0, false, 0}, {50000, true, 50000}, {70000, false, 50000}};
    for (const auto& row : rows)
    {
        timeline->updateRecordingClip(row.frames, row.finished);
        EXPECT_EQ(clip->getTimelineRange(), (TimelineClip::Range{88200, 88200 + row.expectedLength})) << row.frames;
        EXPECT_EQ(clip->getSourceRange(), (TimelineClip::Range{0, row.expectedLength})) << row.frames;
        EXPECT_EQ(source->getLength(), row.expectedLength) << row.frames;
    }
    EXPECT_EQ(timeline->getRecordingClip(), nullptr);
    EXPECT_EQ(timeline->getUndoSteps().size(), stepsBefore + 1);

    // Undo takes the clip off its track but leaves the recorded files on disk.
    writer.reset();
    ASSERT_TRUE(timeline->undo());
    EXPECT_TRUE(timeline->getTrack(1)->getClips().empty());
    EXPECT_TRUE(std::filesystem::exists(audioPath));
    EXPECT_TRUE(std::filesystem::exists(peakPath));

    EXPECT_FALSE(timeline->addRecordingClip(std::make_shared<TimelineClip>(5, 0, audioPath, peakPath, format, 0)));
}

// The recording clip grows and clips move on the message thread while the audio thread mixes.
TEST_F(TimelineRecordingTest, GrowingAndMovingClipsWhileTheMixdownPlays)
{
    std::string audioPath;
    std::string peakPath;
    auto writer = timeline->createRecordingWriter("Take", format, audioPath, peakPath);
    ASSERT_NE(writer, nullptr);
    // Written before the mixing starts, so the reported lengths, at most 20000, stay within what
    // was recorded.
    ASSERT_EQ(writer->write(makeSignal(2, 20000, take16)), 20000);
    auto recording = std::make_shared<TimelineClip>(0, 0, audioPath, peakPath, format, 0);
    ASSERT_TRUE(timeline->addRecordingClip(recording));
    auto moving = kelm::test::addWaveClip(*timeline, 1, 0, folder + "/moving.wav", makeSignal(2, 5000, take16), format);

    const auto reader = timeline->createAudioReader();
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            Signal32 block(2, 512);
            for (int i = 0; i < 200 && !stop.load(); ++i)
            {
                reader->read(block);
                // Twenty blocks are 10240 frames; going back then keeps the reads near the clips
                // that are changing.
                if (i % 20 == 19)
                    reader->setPosition(0);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        timeline->updateRecordingClip(100 * i, false);
        timeline->setClipTimelineRange(moving, {i * 10, i * 10 + 5000});
    }
    timeline->updateRecordingClip(20000, true);
    stop = true;
    // The reader is asked for its error only after its thread has ended. Sample values are not
    // checked, as they depend on how the threads interleave.
    audio.join();
    EXPECT_TRUE(std::dynamic_pointer_cast<kelm::editing::TimelineAudioReader>(reader)->getLastError().empty());
}
} // namespace
} // namespace timelinerecordingtest
