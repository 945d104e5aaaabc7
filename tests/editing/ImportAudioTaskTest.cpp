/*
 * Runs ImportAudioTask on an AudioClip's worker and checks both what the clip holds afterwards and
 * what its listeners hear, for imports that complete, run short, fail or bring an unsupported
 * format. A scripted reader supplies samples whose values tell their channel and frame, so lost,
 * repeated or shifted audio shows up in a plain comparison. One helper builds the task and another
 * starts it, waits for its end and drains the worker before the test thread looks at the clip.
 * Building the task is already a step with effects: it fixes the insert position and undo
 * recording and may give an empty clip its format, so tests take their snapshots with that moment
 * in mind.
 */
#include "editing/ImportAudioTask.h"

#include "core/Paths.h"
#include "editing/AudioClip.h"
#include "editing/AudioProcessingReader.h"
#include "editing/TemporarySegmentManager.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <stdexcept>

namespace importaudiotasktest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;
using editing::ImportAudioTask;
using test::RecordingClipListener;
using test::ScopedFileSizeLimit;

// Two faults share this text: a folder that cannot be used at all and a write that fails partway.
constexpr const char* temporaryFileFailure = "Unable to write to temporary file. Please check your temporary file "
                                             "folder setting in the Preferences (Edit menu)";

/** Delivers marked samples (frame and channel readable from the value) from where it stands, remembering the
    block sizes asked for. Can deliver half of each block (leaving stale values behind) or throw. */
class MarkedReader : public BaseAudioReader
{
public:
    // Takes any channel count and rate without checking, so that unsupported formats such as 0
    // channels or 49 Hz reach the import itself.
    MarkedReader(int channels, std::int64_t frames, double rate = 44100.0)
    {
        format = test::makeFormat(channels, rate);
        length = frames;
    }

    // Writes the whole block but returns only the frames that count as delivered; the caller has
    // to go by the return value. The faults below are decided in order: throw first, then halve,
    // then cut at endsAt.
    int read(Signal32& block) override
    {
        const int asked = block.getNumFrames();
        // Recorded before the throw below, so a failing read is counted too and throwAtRead
        // numbers the reads from 1.
        blockSizes.push_back(asked);
        if (throwAtRead == static_cast<int>(blockSizes.size()))
        {
            // Both exceptions leave the block unwritten and the position unmoved. They differ in
            // type because the import answers a failed allocation with a message of its own and
            // passes on the text of the other.
            if (outOfMemory)
                throw std::bad_alloc();
            throw std::runtime_error("The decoder lost its file.");
        }
        int delivered = halfReads ? asked / 2 : asked;
        // With endsAt at 70000 and blocks of 65536 and 34464 frames, the second read would reach
        // 100000, so it delivers 70000 - 65536 = 4464. A further read at the end delivers 0; the
        // max keeps the count from going negative.
        if (endsAt >= 0 && position + delivered > endsAt)
        {
            delivered = static_cast<int>(std::max<std::int64_t>(0, endsAt - position));
            if (!problem.empty())
                reportReadError(problem);
            // The length changes during the very read that falls short, so the import can see the
            // new value as soon as it gets the short count.
            if (restatesLength)
                length = endsAt;
        }
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* out = block.getWritePointer(c);
            // Frames past the delivered count get 99.0f instead of silence, so an import that
            // stored the whole block would leave an obvious wrong value in the clip.
            for (int f = 0; f < asked; ++f)
                out[f] = f < delivered ? test::markedSample(c, position + f) : 99.0f;
        }
        // Advances by what was delivered, not by what was asked, so the next read continues
        // without a gap even when blocks are halved.
        position += delivered;
        return delivered;
    }

    // One entry for each read call, in order. An empty list after an import proves that the source
    // was never read.
    std::vector<int> blockSizes;
    bool halfReads = false;
    /** Where the audio ends before the length (-1: it does not), what the reader then reports, and whether it
        then states the length it found (a decoder whose length was an estimate). */
    std::int64_t endsAt = -1;
    // Only reported when a read crosses endsAt; left empty, the reader falls short without giving
    // a reason.
    std::string problem;
    bool restatesLength = false;
    // The number of the read that throws, counted from 1. The default of -1 never matches, since
    // at least one read is recorded by the time it is compared.
    int throwAtRead = -1;
    // Chooses which exception is thrown and has no effect unless throwAtRead matches.
    bool outOfMemory = false;
    std::int64_t position = 0;
};

/** A reader that carries file metadata, as decoders do. */
class MetadataReader : public MarkedReader, public PropertyContainer
{
public:
    using MarkedReader::MarkedReader;
};

/** Cancels the task when it reports its first block. */
class CancelOnProgress : public BaseTask::Listener
{
public:
    // Cancelling from inside the callback ties the request to a fixed point in the import, so the
    // failure test can expect exactly one read instead of depending on timing.
    void taskProgress(BaseTask* task, const std::string&, float) override { task->cancel(); }
};

// The anchor's position is relative to the imported audio: 0 here ends up at 70000 when the import
// is inserted behind 70000 frames.
std::shared_ptr<AnchorSupport> makeTrackSplit(const std::string& name)
{
    auto anchors = std::make_shared<AnchorSupport>();
    auto anchor = std::make_shared<Anchor>(AnchorType::TrackSplit, 0, 0);
    anchor->setName(name);
    anchors->addAnchor(anchor);
    return anchors;
}

/** Starts the import on the clip's worker and waits for its end; returns the events the clip's listeners heard. */
std::vector<test::ClipEvent> runImport(const std::shared_ptr<AudioClip>& clip,
                                       const std::shared_ptr<ImportAudioTask>& task)
{
    RecordingClipListener listener;
    // Added before the task starts, or the "started" event could be missed.
    clip->addListener(&listener);
    clip->startTask(task);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(listener.waitForEnds(1));
    test::drainWorker(*clip);
    // The listener is a local object, so the clip must let go of it before this function returns.
    clip->removeListener(&listener);
    std::vector<test::ClipEvent> taskEvents;
    // Keeps only this task's events, compared by address. The caller still holds the task, so the
    // address cannot have been reused by another one.
    for (const auto& e : listener.getEvents())
        if (e.task == task.get())
            taskEvents.push_back(e);
    return taskEvents;
}

// The insert position is the clip's length at this call, not when the task runs. Two imports made
// before either has run therefore get the same position.
std::shared_ptr<ImportAudioTask> makeImport(const std::shared_ptr<BaseAudioReader>& reader,
                                            const std::shared_ptr<AudioClip>& clip, long long frames,
                                            std::shared_ptr<AnchorSupport> anchors = nullptr,
                                            BaseTask::Listener* first = nullptr)
{
    return std::make_shared<ImportAudioTask>("Importing the audio file", reader, types::Range<long long>(0, frames),
                                             clip, clip->getLength(), std::move(anchors), first);
}

// Expects source frame sourceStart at clip frame clipStart and compares exactly, without a
// tolerance. With 0, 70000 and 30000, clip frame 70000 must hold source frame 0 and clip frame
// 99999 source frame 29999. The assertion leaves only this helper at the first mismatch; the
// calling test goes on.
void expectMarked(const Signal32& audio, std::int64_t sourceStart, int clipStart, int frames)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int f = 0; f < frames; ++f)
            ASSERT_EQ(audio.getReadPointer(c)[clipStart + f], test::markedSample(c, sourceStart + f))
                << "channel " << c << " frame " << clipStart + f;
}

TEST(ImportAudioTaskTest, IntoAnEmptyClipInBlocksWithProgressMetadataAndNoUndoStep)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("import-empty"));
    auto clip = std::make_shared<AudioClip>();
    auto reader = std::make_shared<MetadataReader>(2, 100000);
    reader->setString(files::AudioFileProperty::Title, "Side A");
    reader->setFloat(files::AudioFileProperty::Tempo, 96.0f);
    auto task = makeImport(reader, clip, 100000, makeTrackSplit("side-a"));
    EXPECT_EQ(clip->getFormat(), test::makeFormat(2)); // taken at once, for the editors
    EXPECT_FALSE(task->getRecordUndo());

    const auto events = runImport(clip, task);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, "started");
    EXPECT_EQ(events[0].text, "Importing the audio file");
    EXPECT_EQ(events[1].kind, "progress");
    // The first block brings 65536 of 100000 frames, which is 65.536 percent; the remaining 34464
    // frames make the second block and bring it to 100.
    EXPECT_FLOAT_EQ(events[1].percent, 65.536f);
    EXPECT_EQ(events[2].kind, "progress");
    EXPECT_FLOAT_EQ(events[2].percent, 100.0f);
    EXPECT_EQ(events[3].kind, "completed");
    EXPECT_EQ(reader->blockSizes, (std::vector<int>{65536, 34464}));

    EXPECT_TRUE(clip->getUndoSteps().empty());
    ASSERT_EQ(clip->getLength(), 100000);
    expectMarked(test::readWholeClip(*clip), 0, 0, 100000);
    EXPECT_EQ(clip->getString(files::AudioFileProperty::Title), "Side A");
    EXPECT_EQ(clip->getFloat(files::AudioFileProperty::Tempo), 96.0f);
    ASSERT_EQ(clip->anchors.size(), 1u);
    EXPECT_EQ(clip->anchors.front()->getType(), AnchorType::TrackSplit);
    EXPECT_EQ(clip->anchors.front()->getPosition(), 0);
    EXPECT_EQ(clip->anchors.front()->getName(), "side-a");
}

TEST(ImportAudioTaskTest, IntoAClipWithAudioIsOneUndoStepAndUndoRedoRestoreTheContentBitForBit)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("import-second"));
    auto clip = std::make_shared<AudioClip>();
    runImport(clip, makeImport(std::make_shared<MarkedReader>(2, 70000), clip, 70000, makeTrackSplit("first")));
    // A label already at the insert position moves behind the new audio.
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 70000, 0));
    const auto before = test::checksum(test::readWholeClip(*clip));

    auto second = makeImport(std::make_shared<MarkedReader>(2, 30000), clip, 30000, makeTrackSplit("second"));
    EXPECT_TRUE(second->getRecordUndo());
    const auto events = runImport(clip, second);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "completed");

    // Only the second import left a step, since the first went into an empty clip.
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps()[0].name, "Import audio");
    ASSERT_EQ(clip->getLength(), 100000);
    const auto all = test::readWholeClip(*clip);
    expectMarked(all, 0, 0, 70000);
    expectMarked(all, 0, 70000, 30000);
    std::vector<std::pair<AnchorType, std::int64_t>> anchors;
    for (const auto& a : clip->anchors)
        anchors.emplace_back(a->getType(), a->getPosition());
    // The list is in the order of adding, not of position. The label moved by the 30000 inserted
    // frames from 70000 to 100000, and the new split was added last at its offset 0 plus the
    // insert position 70000.
    EXPECT_EQ(anchors, (std::vector<std::pair<AnchorType, std::int64_t>>{
                           {AnchorType::TrackSplit, 0}, {AnchorType::Label, 100000}, {AnchorType::TrackSplit, 70000}}));
    const auto after = test::checksum(all);

    ASSERT_TRUE(clip->undo());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), before);
    // The first split and the label remain; the anchor that came with the undone import is gone.
    EXPECT_EQ(clip->anchors.size(), 2u);
    ASSERT_TRUE(clip->redo());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), after);
}

// Whether the import can be undone is fixed when the task is made: two imports queued into an empty clip both
// record nothing, even though the second finds audio when it runs.
TEST(ImportAudioTaskTest, UndoRecordingIsDecidedWhenTheTaskIsMade)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("import-queued"));
    auto clip = std::make_shared<AudioClip>();
    auto first = makeImport(std::make_shared<MarkedReader>(1, 1000), clip, 1000);
    // Made before the first task has started, while the clip is still empty.
    auto second = makeImport(std::make_shared<MarkedReader>(1, 500), clip, 500);
    // Listens directly instead of using runImport, which waits for a single end and so could not
    // have both tasks queued together.
    RecordingClipListener listener;
    clip->addListener(&listener);
    clip->startTask(first);
    clip->startTask(second);
    ASSERT_TRUE(listener.waitForEnds(2));
    test::drainWorker(*clip);
    EXPECT_EQ(listener.eventsOfKind("completed").size(), 2u);
    EXPECT_EQ(clip->getLength(), 1500);
    EXPECT_TRUE(clip->getUndoSteps().empty());
}

TEST(ImportAudioTaskTest, AnEmptyRangeCompletesWithoutBlocksAndStillAddsMetadataAndAnchors)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("import-nothing"));
    auto clip = std::make_shared<AudioClip>();
    auto reader = std::make_shared<MetadataReader>(2, 0);
    reader->setString(files::AudioFileProperty::Artist, "Nobody");
    const auto events = runImport(clip, makeImport(reader, clip, 0, makeTrackSplit("empty")));
    // Just "started" and "completed": without a block there is no progress to report.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, "completed");
    EXPECT_TRUE(reader->blockSizes.empty());
    EXPECT_EQ(clip->getLength(), 0);
    EXPECT_EQ(clip->getString(files::AudioFileProperty::Artist), "Nobody");
    EXPECT_EQ(clip->anchors.size(), 1u);
}

// A short read used to be padded with silence and the import reported as completed: a cut file became a
// recording that was mostly silence. A short read now aborts with the reader's own report (or, when it gives none,
// one naming the task), leaving the clip as it was, also through a wrapping reader that pads its short reads;
// only a reader that restates its length at its end (an estimate, an MP3's or AAC's last packet) gives exactly
// the frames it has.
TEST(ImportAudioTaskTest, AShortReadAbortsUnlessTheReaderRestatesItsLength)
{
    struct Row
    {
        const char* what;
        bool halfReads;
        std::int64_t endsAt;
        std::string problem;
        bool restatesLength;
        bool wrapped;
        /** Empty: completes with endsAt frames. */
        std::string message;
    };
    const std::string notImported = " The file was not imported.";
    // Times in the messages are cut to hundredths, not rounded. At 44100 Hz, 100000 frames last
    // 2.267 s and read 0:02.26, 70000 last 1.587 s and read 0:01.58, and the half of the first
    // block, 32768 frames, lasts 0.743 s and reads 0:00.74.
    const std::vector<Row> rows = {
        {"half reads", true, -1, "", false, false,
         "Importing the audio file: the audio ends after 0:00.74 of 0:02.26." + notImported},
        {"ends without a word", false, 70000, "", false, false,
         "Importing the audio file: the audio ends after 0:01.58 of 0:02.26." + notImported},
        {"reports why", false, 70000, "The file x.flac ends after 0:01.58 of 0:02.26.", false, false,
         "The file x.flac ends after 0:01.58 of 0:02.26." + notImported},
        {"reports why through a converter", false, 70000, "The file x.flac ends after 0:01.58 of 0:02.26.", false, true,
         "The file x.flac ends after 0:01.58 of 0:02.26." + notImported},
        {"restates its length", false, 99500, "", true, false, ""},
        {"restates its length through a converter", false, 99500, "", true, true, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Folder, clip and reader are new for each row, so no row sees the audio or the read
        // position of the one before.
        test::ScopedTemporaryFolder folder(test::makeTestFolder("import-short"));
        auto clip = std::make_shared<AudioClip>();
        auto marked = std::make_shared<MarkedReader>(2, 100000);
        marked->halfReads = row.halfReads;
        marked->endsAt = row.endsAt;
        marked->problem = row.problem;
        marked->restatesLength = row.restatesLength;
        std::shared_ptr<BaseAudioReader> reader = marked;
        // The wrapper stands between the task and the marked reader, so both the report and the
        // restated length have to pass through it to reach the import.
        if (row.wrapped)
            reader = std::make_shared<AudioProcessingReader>(marked, nullptr);
        const auto events = runImport(clip, makeImport(reader, clip, 100000));
        ASSERT_FALSE(events.empty());
        if (row.message.empty())
        {
            EXPECT_EQ(events.back().kind, "completed");
            ASSERT_EQ(clip->getLength(), row.endsAt);
            expectMarked(test::readWholeClip(*clip), 0, 0, static_cast<int>(row.endsAt));
        }
        else
        {
            EXPECT_EQ(events.back().kind, "aborted");
            EXPECT_EQ(events.back().text, row.message);
            // The frames that arrived before the end, such as the full first block of 65536, must
            // not stay in the clip either.
            EXPECT_EQ(clip->getLength(), 0);
            EXPECT_TRUE(clip->getUndoSteps().empty());
        }
    }
}

TEST(ImportAudioTaskTest, AFullSpeedEndToEndWaveFileReadsBackAsTheDecodedFloats)
{
    const std::string path = std::string(std::getenv("TMPDIR")) + "/import-end-to-end.wav";
    constexpr int frames = 150000;
    {
        files::WaveEncoder encoder;
        ASSERT_TRUE(encoder.openFile(path, test::makeFormat(2, 48000.0)));
        Signal32 block(2, frames);
        // The second channel's first sine runs at twice the frequency of the first channel's, so
        // swapped channels would not go unnoticed. The sum stays within 0.9 and does not clip.
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < frames; ++f)
                block.getWritePointer(c)[f] =
                    0.7f * std::sin(0.013f * static_cast<float>(f) * static_cast<float>(c + 1)) +
                    0.2f * std::sin(1.7f * static_cast<float>(f));
        ASSERT_EQ(encoder.write(block), frames);
    }
    // The reference is what a separate decoder reads from the file, not the floats that were
    // written, because storing them as 16-bit PCM rounds them.
    Signal32 decoded(2, frames);
    {
        files::WaveDecoder reference;
        ASSERT_TRUE(reference.openFile(path));
        ASSERT_EQ(reference.read(decoded), frames);
    }

    test::ScopedTemporaryFolder folder(test::makeTestFolder("import-wave"));
    auto clip = std::make_shared<AudioClip>();
    auto decoder = std::make_shared<files::WaveDecoder>();
    ASSERT_TRUE(decoder->openFile(path));
    const auto events = runImport(clip, makeImport(decoder, clip, decoder->getLength()));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "completed");
    EXPECT_EQ(clip->getFormat(), test::makeFormat(2, 48000.0));
    EXPECT_EQ(files::getNumberFormat(*clip, NumberFormat::float32), NumberFormat::pcm16);
    const auto all = test::readWholeClip(*clip);
    // Has to stop the test on a mismatch, because the memcmp below reads this many frames from
    // both buffers.
    ASSERT_EQ(all.getNumFrames(), frames);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(all.getReadPointer(c), decoded.getReadPointer(c), sizeof(float) * frames), 0);
    files::deleteFile(path);
}

// The faults are set up in different places: the cancel through the task's listener, the other
// format through the reader's channel count, and the rest in the switch just before the import
// runs.
enum class Fault
{
    UnwritableFolder,
    FailedWrite,
    CancelAfterFirstBlock,
    ThrowingReader,
    OutOfMemory,
    OtherFormat,
};

// The name becomes part of the folder's name and of the test's name, so it must be unique and made
// of letters and digits.
struct FailureCase
{
    const char* name;
    Fault fault;
    const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImportAudioTaskFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

// Every failure aborts with its message and leaves the clip and its store as they were; the worker goes on.
TEST_P(ImportAudioTaskFailureTest, AbortsWithItsMessageAndChangesNothing)
{
    const FailureCase& failure = GetParam();
    test::ScopedTemporaryFolder folder(test::makeTestFolder(std::string("import-fail-") + failure.name));
    auto clip = std::make_shared<AudioClip>();
    // The unwritable folder case starts from an empty clip, so that nothing has been stored for it
    // before the folder goes bad. The others start with 20000 frames that the failure must not
    // touch.
    if (failure.fault != Fault::UnwritableFolder)
        runImport(clip, makeImport(std::make_shared<MarkedReader>(2, 20000), clip, 20000));
    // At 300000 frames the import needs several blocks, so a fault at the second read or write
    // strikes when some audio has already been taken in.
    auto reader = std::make_shared<MarkedReader>(failure.fault == Fault::OtherFormat ? 1 : 2, 300000);
    CancelOnProgress canceller;
    auto task = makeImport(reader, clip, 300000, makeTrackSplit("never"),
                           failure.fault == Fault::CancelAfterFirstBlock ? &canceller : nullptr);
    // Taken after the task was made: into an empty clip its constructor sets the format, as intended.
    const auto length = clip->getLength();
    const auto content = test::checksum(test::readWholeClip(*clip));
    const auto storeEnd = clip->getStore()->getAudioEnd();
    const auto steps = clip->getUndoSteps().size();

    std::unique_ptr<test::ScopedTemporaryFolder> badFolder;
    std::unique_ptr<ScopedFileSizeLimit> limit;
    switch (failure.fault)
    {
    case Fault::UnwritableFolder:
        badFolder = std::make_unique<test::ScopedTemporaryFolder>("/nonexistent/kelm/folder");
        break;
    case Fault::FailedWrite:
        // The limit is in bytes and counts from the store's present end. As 32-bit floats a stereo
        // block of 65536 frames takes 524288 bytes and fits within the 600000, while the whole
        // import would need 2400000.
        limit = std::make_unique<ScopedFileSizeLimit>(storeEnd + 600000);
        break;
    case Fault::ThrowingReader:
        reader->throwAtRead = 2;
        break;
    case Fault::OutOfMemory:
        reader->throwAtRead = 2;
        reader->outOfMemory = true;
        break;
    default:
        break;
    }
    const auto events = runImport(clip, task);
    // Both faults are lifted before the checks, since the follow-up import below has to be able to
    // write again.
    limit.reset();
    badFolder.reset();

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "aborted");
    EXPECT_EQ(events.back().text, failure.message);
    EXPECT_EQ(clip->getLength(), length);
    // This holds for the clip that was empty as well: making the task gave it the reader's two
    // channels, and the failed run does not take them back.
    EXPECT_EQ(clip->getNumChannels(), 2);
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), content);
    EXPECT_EQ(clip->getStore()->getAudioEnd(), storeEnd);
    // The dropped region's bytes went back to the disk (a failed import used to keep them until the clip went).
    if (clip->getStore()->isOpened())
    {
        EXPECT_EQ(std::filesystem::file_size(clip->getStore()->getAudioPath()), static_cast<std::uintmax_t>(storeEnd));
    }
    EXPECT_EQ(clip->getUndoSteps().size(), steps);
    // The import of the starting audio passes no anchors, so any anchor here would be the failed
    // task's own.
    EXPECT_TRUE(clip->anchors.empty());
    if (failure.fault == Fault::CancelAfterFirstBlock)
    {
        EXPECT_EQ(reader->blockSizes.size(), 1u);
    }

    // The worker lives on: the next import into the same clip completes.
    const auto next = runImport(clip, makeImport(std::make_shared<MarkedReader>(2, 1000), clip, 1000));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back().kind, "completed");
    EXPECT_EQ(clip->getLength(), length + 1000);
}

// A cancelled import also ends as "aborted", but with an empty text, which sets it apart from a
// real failure.
INSTANTIATE_TEST_SUITE_P(
    Failures, ImportAudioTaskFailureTest,
    ::testing::Values(
        FailureCase{"UnwritableFolder", Fault::UnwritableFolder, temporaryFileFailure},
        FailureCase{"FailedWrite", Fault::FailedWrite, temporaryFileFailure},
        FailureCase{"CancelAfterFirstBlock", Fault::CancelAfterFirstBlock, ""},
        FailureCase{"ThrowingReader", Fault::ThrowingReader, "The decoder lost its file."},
        // Used to abort with "std::bad_alloc".
        FailureCase{"OutOfMemory", Fault::OutOfMemory, "There is not enough memory to complete the operation."},
        FailureCase{"OtherFormat", Fault::OtherFormat, "The audio's format doesn't match the clip's format."}),
    [](const ::testing::TestParamInfo<FailureCase>& testInfo) { return std::string(testInfo.param.name); });

// Changing the format of a clip that holds audio would drop channels; the import leaves it and refuses instead.
TEST(ImportAudioTaskTest, ASourceOfAnotherFormatLeavesTheClipsFormatAlone)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("import-format"));
    auto clip = std::make_shared<AudioClip>();
    runImport(clip, makeImport(std::make_shared<MarkedReader>(2, 5000), clip, 5000));
    auto task = makeImport(std::make_shared<MarkedReader>(1, 5000, 48000.0), clip, 5000);
    // Checked once before the task runs and again after, because both the making of the task and
    // its refusal could alter the format.
    EXPECT_EQ(clip->getFormat(), test::makeFormat(2));
    EXPECT_EQ(clip->getNumChannels(), 2);
    // Channel 1 is the second of the two, the one that a change to the mono source's format would
    // drop.
    EXPECT_EQ(clip->getChannelLength(1), 5000);
    runImport(clip, task);
    EXPECT_EQ(clip->getFormat(), test::makeFormat(2));
}

// The rate is a double because one case needs a fraction: 22.5 Hz has to appear in the message as
// it is.
struct UnsupportedCase
{
    const char* name;
    int channels;
    double rate;
    const char* message;
};

class ImportAudioTaskUnsupportedTest : public ::testing::TestWithParam<UnsupportedCase>
{
};

// A 49 Hz source used to give the empty clip its format and then abort with "Unable to write to temporary
// file...", leaving the bogus format behind; 65 channels imported (with buffers sized by the channel count).
TEST_P(ImportAudioTaskUnsupportedTest, IsRefusedWithItsReasonAndLeavesTheEmptyClipAlone)
{
    const UnsupportedCase& row = GetParam();
    test::ScopedTemporaryFolder folder(test::makeTestFolder(std::string("import-unsupported-") + row.name));
    auto clip = std::make_shared<AudioClip>();
    const AudioFormat before = clip->getFormat();
    auto reader = std::make_shared<MarkedReader>(row.channels, 1000, row.rate);
    auto task = makeImport(reader, clip, 1000);
    // Making the task must already leave the format alone; the checks after the run could not tell
    // at which of the two steps it had changed.
    EXPECT_EQ(clip->getFormat(), before);

    const auto events = runImport(clip, task);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "aborted");
    EXPECT_EQ(events.back().text, row.message);
    // The refusal comes before the first read, so no block is ever requested in the unsupported
    // format.
    EXPECT_TRUE(reader->blockSizes.empty());
    EXPECT_EQ(clip->getFormat(), before);
    EXPECT_EQ(clip->getLength(), 0);
}

// The rates lie on both sides of the supported 1000 to 768000 Hz, and 65 is one channel over the
// limit. The messages write 1e9 in plain digits, not in exponent form.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImportAudioTaskUnsupportedTest,
    ::testing::Values(
        UnsupportedCase{"FortyNineHertz", 2, 49.0,
                        "The sample rate of 49 Hz is below the lowest supported rate of 1000 Hz."},
        UnsupportedCase{"OneHertz", 1, 1.0, "The sample rate of 1 Hz is below the lowest supported rate of 1000 Hz."},
        UnsupportedCase{"FractionalHertz", 1, 22.5,
                        "The sample rate of 22.5 Hz is below the lowest supported rate of 1000 Hz."},
        UnsupportedCase{"OneGigahertz", 2, 1e9,
                        "The sample rate of 1000000000 Hz is above the highest supported rate of 768000 Hz."},
        UnsupportedCase{"SixtyFiveChannels", 65, 44100.0,
                        "The audio has 65 channels; at most 64 channels are supported."},
        UnsupportedCase{"NoChannels", 0, 44100.0, "The audio has no channels or no sample rate."}),
    [](const ::testing::TestParamInfo<UnsupportedCase>& row) { return std::string(row.param.name); });

// Blocks of many channels are shortened so that a block's samples stay within the import's budget.
TEST(ImportAudioTaskTest, BlocksOfManyChannelsStayWithinTheBudget)
{
    test::ScopedTemporaryFolder folder(test::makeTestFolder("import-wide"));
    auto clip = std::make_shared<AudioClip>();
    auto reader = std::make_shared<MarkedReader>(64, 40000);
    const auto events = runImport(clip, makeImport(reader, clip, 40000));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "completed");
    // At 64 channels, the highest supported count, a block of 65536 frames would hold 4194304
    // samples. It is halved to 32768 frames, or 2097152 samples, which leaves 40000 - 32768 = 7232
    // for the second block.
    EXPECT_EQ(reader->blockSizes, (std::vector<int>{32768, 7232}));
    ASSERT_EQ(clip->getLength(), 40000);
    // Reading the clip back also shows that the shorter blocks join at frame 32768 without a gap
    // or overlap.
    expectMarked(test::readWholeClip(*clip), 0, 0, 40000);
}
} // namespace
} // namespace importaudiotasktest
