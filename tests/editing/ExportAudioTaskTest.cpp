#include "editing/ExportAudioTask.h"
#include "core/TranslationHook.h"

#include "dsp/maths/DecibelHelpers.h"
#include "editing/AudioProcessingReader.h"
#include "editing/ExportFileWriter.h"
#include "formats/AudioFileProperty.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "tests/editing/ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>

namespace exportaudiotasktest
{

using namespace kelm::audio;
using kelm::editing::ExportAudioTask;
using kelm::editing::ExportFileWriter;
using kelm::test::CollectingWriter;
using kelm::test::MarkedReader;
using kelm::test::markedSample;
using kelm::test::TaskRecorder;

namespace
{
/** Index of the first frame of signal that is not the marked frame firstMark + index (silence past
    sourceLength), or -1. */
int firstMismatch(const Signal32& signal, std::int64_t firstMark, std::int64_t sourceLength)
{
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int f = 0; f < signal.getNumFrames(); ++f)
        {
            const std::int64_t frame = firstMark + f;
            if (signal.getReadPointer(c)[f] != (frame < sourceLength ? markedSample(c, frame) : 0.0f))
                return f;
        }
    return -1;
}

TEST(ExportAudioTaskTest, ExportsTheRangeInBlocksOf65536WithProgress)
{
    auto source = std::make_shared<MarkedReader>(2, 200000);
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    ExportAudioTask task("out.wav", writer, source, 44100, 144100, &recorder);
    task.execute();

    ASSERT_TRUE(recorder.completed());
    EXPECT_EQ(recorder.events.front().kind, TaskRecorder::Kind::Started);
    EXPECT_EQ(recorder.events.front().text, "out.wav");
    EXPECT_EQ(source->positions, std::vector<std::int64_t>{44100});
    EXPECT_EQ(writer->blockFrames, (std::vector<int>{65536, 34464}));
    const std::vector<float> progress = recorder.progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_FLOAT_EQ(progress[0], 65.536f);
    EXPECT_FLOAT_EQ(progress[1], 100.0f);
    EXPECT_EQ(firstMismatch(writer->collected, 44100, 200000), -1);
}

TEST(ExportAudioTaskTest, EmptyRangeCompletesWithoutWriting)
{
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    ExportAudioTask task("empty", writer, std::make_shared<MarkedReader>(1, 1000), 500, 500, &recorder);
    task.execute();
    EXPECT_TRUE(recorder.completed());
    EXPECT_TRUE(writer->blockFrames.empty());
    EXPECT_TRUE(recorder.progress().empty());
}

TEST(ExportAudioTaskTest, EncoderThatTakesFewerFramesAbortsAfterThatBlock)
{
    auto source = std::make_shared<MarkedReader>(1, 300000);
    auto writer = std::make_shared<CollectingWriter>();
    writer->shortWriteFrames = 1000;
    TaskRecorder recorder;
    ExportAudioTask task("short", writer, source, 0, 300000, &recorder);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Error occurred while encoding audio.");
    EXPECT_EQ(writer->blockFrames.size(), 1u);
    EXPECT_EQ(source->readCount, 1);
    EXPECT_TRUE(recorder.progress().empty());
}

TEST(ExportAudioTaskTest, EncodingFailureMessagePassesTheTranslationHook)
{
    kelm::setTranslationFunction([](const std::string& text) { return "[" + text + "]"; });
    auto writer = std::make_shared<CollectingWriter>();
    writer->shortWriteFrames = 0;
    TaskRecorder recorder;
    ExportAudioTask task("short", writer, std::make_shared<MarkedReader>(1, 100), 0, 100, &recorder);
    task.execute();
    kelm::setTranslationFunction({});
    EXPECT_EQ(recorder.abortMessage(), "[Error occurred while encoding audio.]");
}

TEST(ExportAudioTaskTest, CancelFollowsTheProgressOfTheBlockItWasSeenAfter)
{
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    recorder.cancelAfterProgress = 1;
    ExportAudioTask task("cancel", writer, std::make_shared<MarkedReader>(1, 300000), 0, 300000, &recorder);
    task.execute();
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[1].kind, TaskRecorder::Kind::Progress);
    EXPECT_EQ(recorder.abortMessage(), "");
    EXPECT_EQ(writer->blockFrames.size(), 1u);
}

// A stopped run used to read, process and encode a whole block of every track still queued, and of the running
// one after the block in which the stop came. Now a queued task touches nothing, and a stop that comes while a
// block is read keeps that block from the encoder.
TEST(ExportAudioTaskTest, CancelBeforeTheStartOrDuringAReadEncodesNothingMore)
{
    /** Cancels its task when its read number cancelAtRead begins. */
    class CancellingReader : public MarkedReader
    {
    public:
        using MarkedReader::MarkedReader;
        int read(Signal32& block) override
        {
            if (++reads == cancelAtRead && task != nullptr)
                task->cancel();
            return MarkedReader::read(block);
        }
        kelm::BaseTask* task = nullptr;
        int cancelAtRead = -1;
        int reads = 0;
    };
    struct Case
    {
        const char* name;
        int cancelAtRead; // 0: cancelled while queued
        int expectedReads;
        size_t expectedBlocksWritten;
        bool expectedStarted;
    };
    for (const Case& row :
         {Case{"queued", 0, 0, 0, false}, Case{"first block", 1, 1, 0, true}, Case{"third block", 3, 3, 2, true}})
    {
        SCOPED_TRACE(row.name);
        auto source = std::make_shared<CancellingReader>(1, 300000);
        auto writer = std::make_shared<CollectingWriter>();
        TaskRecorder recorder;
        ExportAudioTask task("cancel", writer, source, 0, 300000, &recorder);
        source->task = &task;
        source->cancelAtRead = row.cancelAtRead;
        if (row.cancelAtRead == 0)
            task.cancel();
        task.execute();
        EXPECT_EQ(recorder.abortMessage(), "");
        EXPECT_EQ(source->reads, row.expectedReads);
        EXPECT_EQ(writer->blockFrames.size(), row.expectedBlocksWritten);
        EXPECT_EQ(!recorder.events.empty() && recorder.events.front().kind == TaskRecorder::Kind::Started,
                  row.expectedStarted);
    }
}

struct ChainCase
{
    const char* name;
    int delayFrames;
    int holdFrames;
};

void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportThroughProcessorTest : public testing::TestWithParam<ChainCase>
{
};

// Through a processor with an output delay the export used to start late and lose its last frames.
TEST_P(ExportThroughProcessorTest, TrackHasExactlyItsLengthAlignedWithTheSource)
{
    const ChainCase c = GetParam();
    auto source = std::make_shared<MarkedReader>(2, 90000, 44100.0, MarkedReader::PastEnd::ShortRead);
    std::shared_ptr<BaseAudioProcessor> processor;
    if (c.delayFrames > 0)
        processor = std::make_shared<kelm::test::DelayingProcessor>(c.delayFrames);
    else
        processor = std::make_shared<kelm::test::HoldBackProcessor>(c.holdFrames);
    auto reader = std::make_shared<AudioProcessingReader>(source, processor);
    auto writer = std::make_shared<CollectingWriter>();
    TaskRecorder recorder;
    ExportAudioTask task("track", writer, reader, 1000, 89000, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    EXPECT_EQ(writer->collected.getNumFrames(), 88000);
    EXPECT_EQ(firstMismatch(writer->collected, 1000, 90000), -1);
}

INSTANTIATE_TEST_SUITE_P(Processors, ExportThroughProcessorTest,
                         testing::Values(ChainCase{"OutputDelay", 2500, 0}, ChainCase{"FewerFramesAtFirst", 0, 5000}),
                         [](const testing::TestParamInfo<ChainCase>& testInfo) { return testInfo.param.name; });

class ExportFileWriterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = kelm::test::makeTestFolder("export-file-writer");
        destination = folder + "/track.wav";
        std::ofstream(destination) << "old content";
    }

    std::string readDestination() const
    {
        std::ifstream in(destination, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int filesInFolder() const
    {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
            ++count;
        return count;
    }

    std::string folder;
    std::string destination;
};

TEST_F(ExportFileWriterTest, CompletedExportReplacesTheFile)
{
    auto writer =
        ExportFileWriter::create(std::make_shared<kelm::files::WaveEncoder>(), destination, kelm::test::makeFormat(2));
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(std::filesystem::path(writer->getTemporaryPath()).parent_path(), std::filesystem::path(folder));
    TaskRecorder recorder;
    ExportAudioTask task("track", writer, std::make_shared<MarkedReader>(2, 5000), 0, 5000, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    writer.reset();

    EXPECT_EQ(filesInFolder(), 1);
    auto decoder = std::make_shared<kelm::files::WaveDecoder>();
    ASSERT_TRUE(decoder->openFile(destination));
    EXPECT_EQ(decoder->getLength(), 5000);
}

// A failed export used to leave a half-written file in place of the old one.
TEST_F(ExportFileWriterTest, FailedOrCancelledExportLeavesTheOldFile)
{
    for (const bool cancel : {false, true})
    {
        // A mono file refuses stereo blocks, which the export reports as an encoding error.
        auto writer = ExportFileWriter::create(std::make_shared<kelm::files::WaveEncoder>(), destination,
                                               kelm::test::makeFormat(cancel ? 2 : 1));
        ASSERT_NE(writer, nullptr);
        TaskRecorder recorder;
        recorder.cancelAfterProgress = 1;
        auto task = std::make_unique<ExportAudioTask>("track", writer, std::make_shared<MarkedReader>(2, 200000), 0,
                                                      200000, &recorder);
        task->execute();
        EXPECT_EQ(recorder.abortMessage(), cancel ? "" : "Error occurred while encoding audio.");
        // The hidden temporary file used to stay until the task object was released.
        EXPECT_EQ(filesInFolder(), 1) << "gone when the task ended";
        task.reset();
        writer.reset();
        EXPECT_EQ(readDestination(), "old content");
        EXPECT_EQ(filesInFolder(), 1);
    }
}

// A disk that filled during the closing chunks used to give a completed export and a truncated file in place of
// the old one.
TEST_F(ExportFileWriterTest, DiskFullWhileFinishingAbortsAndKeepsTheOldFile)
{
    auto encoder = std::make_shared<kelm::files::WaveEncoder>();
    encoder->setString(kelm::files::AudioFileProperty::Title, std::string(3000, 't'));
    auto writer = ExportFileWriter::create(encoder, destination, kelm::test::makeFormat(2));
    encoder.reset();
    ASSERT_NE(writer, nullptr);
    TaskRecorder recorder;
    ExportAudioTask task("track", writer, std::make_shared<MarkedReader>(2, 5000), 0, 5000, &recorder);
    {
        // The audio (46 + 20,000 bytes) fits; the 3 kB tag list does not.
        kelm::test::ScopedFileSizeLimit diskFull(21000);
        task.execute();
    }
    // The system's reason follows, so that the user learns what to mend.
    EXPECT_EQ(recorder.abortMessage(), "Error occurred while encoding audio. File too large");
    EXPECT_FALSE(recorder.completed());
    EXPECT_EQ(readDestination(), "old content");
    EXPECT_EQ(filesInFolder(), 1);
}

// A folder removed while the export ran (an unplugged disk): the file cannot take its name, and the message says
// why instead of leaving the reason on standard error.
TEST_F(ExportFileWriterTest, AVanishedFolderIsNamedAsTheReason)
{
    auto writer =
        ExportFileWriter::create(std::make_shared<kelm::files::WaveEncoder>(), destination, kelm::test::makeFormat(2));
    ASSERT_NE(writer, nullptr);
    std::filesystem::remove_all(folder);
    TaskRecorder recorder;
    ExportAudioTask task("track", writer, std::make_shared<MarkedReader>(2, 5000), 0, 5000, &recorder);
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "Error occurred while encoding audio. No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A queued export of a stopped run leaves neither its temporary file nor a changed destination.
TEST_F(ExportFileWriterTest, ExportCancelledInTheQueueLeavesNoFile)
{
    auto writer =
        ExportFileWriter::create(std::make_shared<kelm::files::WaveEncoder>(), destination, kelm::test::makeFormat(2));
    ASSERT_NE(writer, nullptr);
    TaskRecorder recorder;
    ExportAudioTask task("track", writer, std::make_shared<MarkedReader>(2, 5000), 0, 5000, &recorder);
    task.cancel();
    task.execute();
    EXPECT_EQ(recorder.abortMessage(), "");
    EXPECT_FALSE(std::filesystem::exists(writer->getTemporaryPath()));
    EXPECT_EQ(readDestination(), "old content");
    EXPECT_EQ(filesInFolder(), 1);
}

TEST_F(ExportFileWriterTest, UncreatableFileGivesNoWriter)
{
    EXPECT_EQ(ExportFileWriter::create(std::make_shared<kelm::files::WaveEncoder>(), folder + "/missing/track.wav",
                                       kelm::test::makeFormat(2)),
              nullptr);
    EXPECT_EQ(filesInFolder(), 1);
}
} // namespace

// The export page's road: the writable format at a list position gives the encoder, the export writes the file,
// and the registry opens it again by its extension.
class ExportThroughRegistryTest : public ExportFileWriterTest, public testing::WithParamInterface<int>
{
};

TEST_P(ExportThroughRegistryTest, WrittenFileOpensAgainWithItsLength)
{
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    const auto format = registry.getWritableFormat(GetParam());
    ASSERT_NE(format, nullptr);
    const std::string path = folder + "/track." + format->getFileType().extensions.front();
    auto writer = ExportFileWriter::create(format->createEncoder(), path, kelm::test::makeFormat(2));
    ASSERT_NE(writer, nullptr) << format->getName();
    TaskRecorder recorder;
    ExportAudioTask task("track", writer, std::make_shared<MarkedReader>(2, 20000), 0, 20000, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << format->getName() << ": " << recorder.abortMessage();
    writer.reset();

    std::string error;
    const auto decoder = registry.createDecoderForFile(path, error);
    ASSERT_NE(decoder, nullptr) << error;
    EXPECT_EQ(decoder->getFormat().getNumChannels(), 2);
    // The lossy codecs round their length to whole packets (WMA to its 2048-frame blocks and the ASF packets).
    const bool lossless = GetParam() == 0 || GetParam() == 4 || GetParam() == 5 || GetParam() == 6;
    EXPECT_NEAR(static_cast<double>(decoder->getLength()), 20000.0, lossless ? 0.0 : 4096.0) << format->getName();
}

INSTANTIATE_TEST_SUITE_P(WritableFormats, ExportThroughRegistryTest, testing::Range(0, 8));
} // namespace exportaudiotasktest
