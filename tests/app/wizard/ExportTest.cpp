/*
 * Drives a cleaning wizard through whole exports of a three-second stereo clip and checks what
 * reaches the disk, the log and the CD layout. Splits on the clip define the tracks, startExport()
 * begins a run in the background, and waitForExports() pumps messages until it has ended, so
 * results are read only after that call. The written files are decoded again and compared with the
 * clip's own samples, lengths and tags. Other cases make a run fail before, during or after its
 * checks and expect a named reason and no leftover files.
 */
#include "app/wizard/CleaningWizardBurnPage.h"
#include "app/wizard/CleaningWizardExportFilesPage.h"
#include "app/wizard/CleaningWizardProgressPage.h"
#include "formats/AudioFileProperty.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "tests/support/TestProcessors.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace kelm::test::exporttest
{
namespace
{
// Frames per second of the clip. Split positions are counted in frames, so rate stands for one
// second and 3 * rate for the end of the clip.
constexpr int rate = 44100;

/** Holds the clip's worker until released, so that the test can act between the export's checks and its write. */
class GateTask : public BaseTask
{
public:
    void run() override
    {
        // The predicate is tested before sleeping, so a gate released before the worker reaches it
        // lets run() pass straight through. waitForExports() relies on this.
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
        notifyCompleted();
    }
    void release()
    {
        // The flag changes under the mutex, so a worker between testing it and going to sleep
        // cannot miss the notification.
        const std::lock_guard guard(mutex);
        open = true;
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    // Goes from false to true once and never back, so one release() is enough for the task's whole
    // life.
    bool open = false;
};

/** A stereo signal whose left and right differ and whose every frame differs from its neighbours. */
audio::Signal32 makeFixture(int frames)
{
    // The left channel is a 441 Hz tone with a peak of 0.5, which repeats every 100 frames; the
    // right is 1000 Hz with a peak of 0.3. Swapped channels or a shift by a frame therefore show
    // up as large sample differences.
    audio::Signal32 signal(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        signal.getWritePointer(0)[i] =
            0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / rate));
        signal.getWritePointer(1)[i] =
            0.3f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
    }
    return signal;
}

// Returns the file's raw content as a string so that two states of a file compare with ==. The
// size is passed explicitly because audio data contains zero bytes, which would otherwise end the
// string early.
std::string readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Gives each test a fresh wizard with the fixture as its clip, an output folder, the album name
// "Album" and the Wave format. Tests add their splits and change only what they are about.
class WizardExportTest : public testing::Test
{
public:
    WizardExportTest()
    {
        // The clip is set here and not with the wizard, since fixture is declared after wizard and
        // is filled only once the wizard exists.
        wizard->clip = makeClipOf(fixture);
        folder.createDirectory();
        wizard->setDestinationFolderText(folder.getFullPathName());
        wizard->albumName = "Album";
        selectFormat("Wave");
    }

    // Picks the first writable type whose description begins with the given text and passes its
    // index in the registry's list as the filter index. An ASSERT leaves only this function, so
    // after a failure the caller still runs on.
    void selectFormat(const std::string& descriptionStart)
    {
        const auto types = services.registry.getWritableFileTypes();
        for (size_t i = 0; i < types.size(); ++i)
            if (types[i].description.rfind(descriptionStart, 0) == 0)
            {
                ASSERT_TRUE(wizard->setFileFilterIndex(static_cast<int>(i)));
                return;
            }
        FAIL() << "no writable type " << descriptionStart;
    }

    // Marks the start of a track, at a position in frames. The name becomes the track's title and,
    // after cleaning, its file name; splits may be added in any order.
    void addSplit(std::int64_t position, const std::string& name)
    {
        auto anchor = std::make_shared<Anchor>(AnchorType::TrackSplit, position, 0);
        anchor->setName(name);
        wizard->clip->addAnchor(anchor);
    }

    /** Waits until every export queued so far has ended and its events were handled: the run's exports are queued
        once its track list is taken, and the clip runs its tasks in order, so a task queued after them ends after
        them. */
    void waitForExports()
    {
        // The run must have queued its exports before the marker task goes in, or the marker could
        // finish ahead of them.
        ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard->isExporting(); }, 60000));
        auto last = std::make_shared<GateTask>();
        // Opened before it is queued, so this gate never blocks the worker and serves only as an
        // end marker.
        last->release();
        bool done = false;
        wizard->startTask(last, [&done] { done = true; });
        ASSERT_TRUE(pumpMessagesUntil([&] { return done; }, 20000));
        pumpMessages(20);
    }

    // Reads a whole file back through the registry and checks that it is stereo at 44100 Hz. It
    // returns a value, which rules out ASSERT, so a file without a decoder records a failure and
    // gives a default signal. Title and album are filled only when asked for.
    audio::Signal32 decode(const juce::File& file, std::string* title = nullptr, std::string* album = nullptr)
    {
        std::string error;
        auto decoder = services.registry.createDecoderForFile(file.getFullPathName().toStdString(), error);
        EXPECT_NE(decoder, nullptr) << error;
        if (decoder == nullptr)
            return {};
        EXPECT_EQ(decoder->getFormat(),
                  (audio::AudioFormat{{audio::ChannelType::Left, audio::ChannelType::Right}, 44100.0}));
        if (title != nullptr)
            *title = decoder->getString(files::AudioFileProperty::Title);
        if (album != nullptr)
            *album = decoder->getString(files::AudioFileProperty::Album);
        // Sized from the decoder's length, so callers can use getNumFrames() as the length of the
        // file.
        audio::Signal32 all(2, static_cast<int>(decoder->getLength()));
        decoder->read(all);
        return all;
    }

    // Declared before the wizard, which is built from it, and so destroyed after it.
    WizardServices services;
    std::unique_ptr<ProbedWizard> wizard = std::make_unique<ProbedWizard>(services);
    audio::Signal32 fixture = makeFixture(3 * rate);
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("out");
};

// Sorted, the splits lie at 0, 0, 44100 and 88200. A track runs to the next split and the last one
// to the clip's end, so the unnamed track covers 0 to 0 and is empty, while the other three hold
// 44100 frames each. The unnamed track is first in order and is therefore logged as "Track 1".
TEST_F(WizardExportTest, TracksAreWrittenInPositionOrderAndDecodeToTheClipsRanges)
{
    // Stored out of order; the two at 0 keep their list order (the empty one first).
    addSplit(2 * rate, "Third");
    addSplit(0, "");
    addSplit(0, "First");
    addSplit(rate, "Second");
    ASSERT_TRUE(wizard->startExport());
    waitForExports();
    EXPECT_TRUE(wizard->audioExported);
    EXPECT_DOUBLE_EQ(wizard->totalProgress, 0.99999);
    EXPECT_TRUE(wizard->exportStatusText.isEmpty());

    const auto album = folder.getChildFile("Album");
    struct Expected
    {
        const char* file;
        const char* title;
        int begin, end;
    };
    // The empty track is left out: a file without frames is no input the decoders take.
    const std::vector<Expected> expected = {{"First.wav", "First", 0, rate},
                                            {"Second.wav", "Second", rate, 2 * rate},
                                            {"Third.wav", "Third", 2 * rate, 3 * rate}};
    juce::StringArray lines("Warning: The track Track 1 is empty and is left out.");
    for (const auto& track : expected)
    {
        const auto path = album.getChildFile(track.file).getFullPathName();
        lines.add("Information: Started export to file: " + path);
        lines.add("Information: Completed processing. File successfully exported.");
    }
    lines.add("Information: Completed.");
    // Comparing the joined text checks the order and number of the lines as well as their words,
    // and a failure prints the whole log.
    EXPECT_EQ(wizard->logLines.joinIntoString("\n"), lines.joinIntoString("\n"));
    EXPECT_EQ(album.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size(),
              3);
    // The pattern matches names that start with a dot, which the count above leaves out.
    EXPECT_EQ(album.findChildFiles(juce::File::findFiles, false, ".*").size(), 0) << "a temporary file stayed";

    for (const auto& track : expected)
    {
        std::string title;
        const auto decoded = decode(album.getChildFile(track.file), &title);
        EXPECT_EQ(title, track.title);
        // Stops the test on a wrong length, because the loop below uses the decoded length to
        // index the fixture and could run past its end.
        ASSERT_EQ(decoded.getNumFrames(), track.end - track.begin) << track.file;
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < decoded.getNumFrames(); ++i)
                worst = std::max(worst,
                                 std::abs(decoded.getReadPointer(c)[i] - fixture.getReadPointer(c)[track.begin + i]));
        // Allows one and a half steps of 1/32768, about 0.000046, for rounding on the way through
        // the file.
        EXPECT_LE(worst, 1.5f / 32768.0f) << track.file;
    }

    // Again into the same folder: every existing file is kept and named, a new split alone is written.
    std::map<juce::String, std::string> before;
    for (const auto& track : expected)
        before[track.file] = readBytes(album.getChildFile(track.file));
    // The new split at 66150 falls inside "Second", which would now end there. Second.wav must
    // still keep its old, longer content, while New.wav gets 66150 to 88200, which is 22050
    // frames.
    addSplit(rate + rate / 2, "New");
    ASSERT_TRUE(wizard->startExport());
    waitForExports();
    for (const auto& track : expected)
    {
        EXPECT_TRUE(wizard->logLines.contains("Error: " + album.getChildFile(track.file).getFullPathName() +
                                              " already exists."));
        EXPECT_EQ(readBytes(album.getChildFile(track.file)), before[track.file]);
    }
    EXPECT_EQ(decode(album.getChildFile("New.wav")).getNumFrames(), 2 * rate - (rate + rate / 2));
    EXPECT_TRUE(wizard->logLines.contains("Information: Completed."));
}

TEST_F(WizardExportTest, AFileMadeWhileTheExportWaitsKeepsItsBytes)
{
    addSplit(0, "One");
    addSplit(rate, "Two");
    ASSERT_TRUE(wizard->startExport());
    // Held before the exports queued once the track list is taken.
    auto gate = std::make_shared<GateTask>();
    wizard->exportWorker->enqueue(gate);
    // Both exports are now queued behind the gate and have passed the check for existing files,
    // but neither has been written.
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard->exportCount == 2; }, 20000));
    EXPECT_TRUE(wizard->isExportingOrBurning());
    const auto intruder = folder.getChildFile("Album/One.wav");
    // Takes the place of One.wav after that check, so only a second look at the moment of writing
    // can protect it.
    ASSERT_TRUE(intruder.replaceWithText("someone else's"));
    // Must come before waitForExports(), whose marker task would otherwise stay stuck behind the
    // closed gate.
    gate->release();
    waitForExports();
    EXPECT_FALSE(wizard->isExportingOrBurning());
    EXPECT_EQ(intruder.loadFileAsString(), "someone else's");
    EXPECT_TRUE(wizard->logLines.contains("Error: " + intruder.getFullPathName() + " already exists."));
    EXPECT_FALSE(wizard->logLines.contains("Information: Completed."));
    // The refused first track does not stop the second, which runs from 44100 to 132300.
    EXPECT_EQ(decode(folder.getChildFile("Album/Two.wav")).getNumFrames(), 2 * rate);
    EXPECT_EQ(folder.getChildFile("Album").findChildFiles(juce::File::findFiles, false, ".*").size(), 0);
}

TEST_F(WizardExportTest, AFullDiskLeavesNoFileAndNoCompletion)
{
    addSplit(0, "Big");
    {
        // The clip has 264600 samples, so even at one byte each the Wave file passes 65536 bytes
        // and writing breaks off partway. The scope includes the wait because the writing happens
        // there, and the limit is gone before the checks.
        ScopedFileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(wizard->startExport());
        waitForExports();
    }
    // The log used to end at "encoding audio." with the reason on standard error, where the user never looks.
    EXPECT_TRUE(wizard->logLines.contains("Error: Error occurred while encoding audio. File too large"))
        << wizard->logLines.joinIntoString("\n");
    EXPECT_FALSE(wizard->logLines.contains("Information: Completed."));
    // Hidden files are counted too, so a partly written temporary file would also fail this.
    EXPECT_EQ(folder.getChildFile("Album").findChildFiles(juce::File::findFiles, false, "*").size(), 0);
}

TEST_F(WizardExportTest, ExportsThatCannotStartSayWhyAndExportNothing)
{
    // One row per reason: arrange spoils a single thing in an otherwise valid setup, line is the
    // entire log expected, and queued is what startExport() should return.
    struct Case
    {
        const char* name;
        std::function<void(WizardExportTest&)> arrange;
        juce::String line;
        // Only the run finds out that there are no tracks: after the tasks queued before it.
        bool queued = false;
    };
    const std::vector<Case> cases = {
        {"no split", [](WizardExportTest&) {}, "Warning: There are no tracks to export.", true},
        {"relative folder",
         [](WizardExportTest& t)
         {
             // A relative path is refused rather than resolved against the current directory.
             t.addSplit(0, "x");
             t.wizard->setDestinationFolderText("Music");
         },
         "Error: Unable to create the folder Music"},
        {"empty folder",
         [](WizardExportTest& t)
         {
             t.addSplit(0, "x");
             t.wizard->setDestinationFolderText("");
         },
         "Error: Unable to create the folder "},
        {"file in the album's place",
         [](WizardExportTest& t)
         {
             // A plain file already holds the name, so no directory can be made there.
             t.addSplit(0, "x");
             t.folder.getChildFile("Album").replaceWithText("file");
         },
         "Error: Unable to create the folder " +
             juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("out/Album").getFullPathName()},
        {"no type",
         [](WizardExportTest& t)
         {
             t.addSplit(0, "x");
             // An index that fits no writable type leaves none selected, although Wave was chosen
             // just before.
             t.wizard->setFileFilterIndex(99);
         },
         "Error: No file type is selected."},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Wizard and folder are rebuilt for each row, since log lines, splits and the plain file
        // named "Album" would otherwise carry over into the next one.
        wizard = std::make_unique<ProbedWizard>(services);
        wizard->clip = makeClipOf(fixture);
        folder.deleteRecursively();
        folder.createDirectory();
        wizard->setDestinationFolderText(folder.getFullPathName());
        wizard->albumName = "Album";
        selectFormat("Wave");
        row.arrange(*this);
        EXPECT_EQ(wizard->startExport(), row.queued);
        waitForExports();
        EXPECT_FALSE(wizard->audioExported);
        EXPECT_EQ(wizard->logLines.joinIntoString("\n"), row.line);
        EXPECT_EQ(wizard->exportCount, 0);
    }
}

// The export and the burn said only that the chain "cannot be copied" when the user's chain held more members than
// its copy through the saved state takes.
TEST_F(WizardExportTest, AChainPastTheMemberLimitIsRefusedNamingTheLimit)
{
    addSplit(0, "A");
    // 60 processors in 5 nested chains: 65 members in all.
    for (int c = 0; c < 5; ++c)
    {
        auto nested = std::make_shared<audio::CompositeAudioProcessor>();
        for (int i = 0; i < 12; ++i)
            nested->insertProcessor(-1, std::make_shared<GainProcessor>());
        wizard->getUserChain()->insertProcessor(-1, nested);
    }
    // Shared ending of both messages: 5 chains of 12 processors give 60 + 5 = 65 members, one more
    // than the 64 allowed.
    const juce::String limit = " The processing chain holds 65 processors and nested chains in all (the processors "
                               "inside nested chains included); a processing chain holds at most 64.";

    // The refusal comes from startExport() itself, so there is nothing to wait for before reading
    // the log.
    EXPECT_FALSE(wizard->startExport());
    EXPECT_EQ(wizard->logLines.joinIntoString("\n"),
              "Error: The processing chain cannot be copied for the export." + limit);
    EXPECT_EQ(wizard->exportCount, 0);

    // Cleared so that the comparison below sees only the line from the burn.
    wizard->logLines.clear();
    wizard->buildCdLayout();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard->isBuildingCdLayout(); }, 20000));
    ASSERT_EQ(wizard->cdLayout->getNumTracks(), 1);
    // Building the CD layout succeeds with the oversized chain; only making the burn layout needs
    // the copy, and it answers with null.
    EXPECT_EQ(wizard->createBurnLayout(), nullptr);
    EXPECT_EQ(wizard->logLines.joinIntoString("\n"),
              "Error: The processing chain cannot be copied for the CD." + limit);
}

TEST_F(WizardExportTest, AFileThatCannotBeMadeIsNamedAndTheExportGoesOn)
{
    addSplit(0, "x");
    folder.getChildFile("Album").createDirectory();
    {
        // Not even the file's header fits.
        ScopedFileSizeLimit limit(1);
        EXPECT_TRUE(wizard->startExport());
        waitForExports();
    }
    // The single line shows that neither a start nor a completion is logged for a file that could
    // not be created, and exportCount stays at 0 for it.
    EXPECT_EQ(wizard->logLines, juce::StringArray("Error: Unable to create the file " +
                                                  folder.getChildFile("Album/x.wav").getFullPathName()));
    EXPECT_EQ(wizard->exportCount, 0);
    EXPECT_EQ(folder.getChildFile("Album").getNumberOfChildFiles(juce::File::findFiles, "*"), 0);
}

TEST_F(WizardExportTest, FlacUnderATildeFolderNestsTheAlbumAndCarriesItsTags)
{
    // The only split is at one second, so the audio before it belongs to no track and the file
    // holds 132300 - 44100 = 88200 frames.
    addSplit(rate, "B-side/2");
    selectFormat("FLAC");
    wizard->setDestinationFolderText("~/Out");
    wizard->albumName = "a/b";
    ASSERT_TRUE(wizard->startExport());
    waitForExports();
    std::string title, album;
    // A slash in the album name makes nested folders, whereas one in a track name becomes an
    // underscore. The tags keep both names as they were typed.
    const auto file =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Out/a/b/B-side_2.flac");
    EXPECT_EQ(decode(file, &title, &album).getNumFrames(), 2 * rate);
    EXPECT_EQ(title, "B-side/2");
    EXPECT_EQ(album, "a/b");
}

TEST(WizardTrackNames, BecomeSafeFileNames)
{
    // Slashes and tabs turn into underscores, while leading dots and outer spaces are dropped, so
    // "../x" ends as "_x". An unnamed track takes the number passed in, here 2. The length limit
    // counts characters, not bytes: 100 two-byte letters remain, which is 200 bytes.
    const std::vector<std::pair<juce::String, juce::String>> rows = {
        {"../x", "_x"},
        {"a/b", "a_b"},
        {"", "Track 2"},
        {".hidden", "hidden"},
        {"  tab\there  ", "tab_here"},
        {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa4"), 150),
         juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa4"), 100)}};
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(CleaningWizard::toFileName(name, 2), expected) << name;
}

TEST_F(WizardExportTest, CdLayoutHoldsEachTrackOnceWithItsRange)
{
    addSplit(rate, "B");
    addSplit(0, "A");
    wizard->buildCdLayout();
    // The second call arrives while the first build may still be under way, and the tracks must
    // not be added twice.
    wizard->buildCdLayout();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard->isBuildingCdLayout(); }, 20000));
    auto& layout = *wizard->cdLayout;
    ASSERT_EQ(layout.getNumTracks(), 2);
    // Durations are in seconds: A covers 0 to 44100 and B the remaining 88200 frames, although B
    // was added first.
    const std::vector<std::pair<std::string, double>> expected = {{"A", 1.0}, {"B", 2.0}};
    for (int i = 0; i < 2; ++i)
    {
        const auto track = layout.getTrack(i);
        EXPECT_EQ(track->getTitle(), expected[static_cast<size_t>(i)].first);
        EXPECT_DOUBLE_EQ(track->getDuration(), expected[static_cast<size_t>(i)].second);
        EXPECT_DOUBLE_EQ(track->getPauseBeforeTrack(), 2.0);
    }
}
} // namespace
} // namespace kelm::test::exporttest
