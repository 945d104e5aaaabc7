/*
 * Records from a virtual device into the wizard's clip and checks the tracks, undo steps, files
 * and disc layout that follow. The input is computed from the frame number and the device runs
 * only as many callbacks as the test steps, so a recording's length does not depend on the
 * machine. A test visits the page, presses Record, steps the device and then leaves the page
 * without pressing Stop. It waits for the tasks after leaving, before it reads the clip.
 */
#include "app/wizard/CleaningWizardRecordPage.h"
#include "tests/app/wizard/WizardAudioFixture.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

namespace kelm::test::recordpagetest
{
namespace
{
constexpr double rate = 44100.0;
constexpr int blockFrames = 512;

/** The virtual input plays 25 s of tone, 3 s of silence and 25 s of tone from the frame the test names. */
class RecordPageTest : public WizardAudioTest
{
protected:
    void SetUp() override
    {
        VirtualDeviceSpec spec;
        spec.sampleRates = {rate};
        spec.bufferSizes = {blockFrames};
        spec.defaultBufferSize = blockFrames;
        addDeviceType({spec});
        // The order matters: the device type is added before the base set-up, and device is used
        // only after it.
        WizardAudioTest::SetUp();
        device->setStepped();
        // Reads toneStart on each call, so record() can move the tone without installing a new
        // signal.
        const auto signal = [this](std::int64_t frame, double sampleRate)
        {
            const auto t = static_cast<double>(frame - toneStart.load()) / sampleRate;
            // Frames before toneStart give a negative t and therefore silence.
            const bool tone = (t >= 0.0 && t < 25.0) || (t >= 28.0 && t < 53.0);
            return tone ? 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * t)) : 0.0f;
        };
        device->setInputSignal(0, VirtualInputSignal::callable(signal));
        device->setInputSignal(1, VirtualInputSignal::callable(signal));
    }

    CleaningWizardRecordPage& page()
    {
        return *dynamic_cast<CleaningWizardRecordPage*>(wizard->findPage(CleaningWizardPage::recordPageId));
    }

    // Goes through the start page when the wizard is elsewhere, so a test can call it again for a
    // later visit.
    void visitRecordPage()
    {
        if (wizard->getCurrentPage()->getPageId() != CleaningWizardPage::startPageId)
        {
            ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
        }
        ASSERT_TRUE(wizard->showPage(CleaningWizardPage::recordPageId));
    }

    /** Presses Record as the user does and lets the device run for that many seconds. */
    void record(double seconds)
    {
        auto* recordButton = findChildByName<juce::Button>(page(), "recordButton");
        ASSERT_NE(recordButton, nullptr);
        // Set before the click. The device stands still between steps, so the tone begins with the
        // first frame recorded.
        toneStart = device->getFramesProcessed();
        ASSERT_TRUE(clickButton(*recordButton));
        // Rounded up to whole blocks: 53.5 s is 2,359,350 frames, which takes 4,609 callbacks and
        // yields 2,359,808 frames.
        const auto callbacks = static_cast<int>(std::ceil(seconds * rate / blockFrames));
        ASSERT_EQ(device->step(callbacks), callbacks);
    }

    // Atomic, so the signal may be read on another thread than the one that sets it.
    std::atomic<std::int64_t> toneStart{0};
};

TEST_F(RecordPageTest, LayoutAndEmbeddedRecorder)
{
    visitRecordPage();
    page().setSize(800, 600);
    auto* header = findChildByName<juce::Label>(page(), "headerLabel");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->getText(), "Please choose your audio source and record your tracks");
    // 8 pixels of margin on both sides leave 784 of 800. The recorder starts 8 below the label:
    // 116 + 24 + 8 = 148.
    EXPECT_EQ(header->getBounds(), juce::Rectangle<int>(8, 116, 784, 24));
    ASSERT_NE(page().getRecorder(), nullptr);
    EXPECT_EQ(page().getRecorder()->getBounds(), juce::Rectangle<int>(136, 148, 520, 346));
    EXPECT_TRUE(page().getRecorder()->areCommitButtonsHidden());
    KELM_EXPECT_SCREENSHOT(page(), "record-page");
}

TEST_F(RecordPageTest, FirstRecordingIsSplitIntoTracksAndALaterOneAppendedWithASplit)
{
    visitRecordPage();
    EXPECT_EQ(page().getRecorder()->getInsertPosition(), 0);
    record(53.5);
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    waitForTasks();
    const auto firstLength = wizard->clip->getLength();
    // Two blocks, 1,024 frames, cover the rounding up in record().
    EXPECT_NEAR(static_cast<double>(firstLength), 53.5 * rate, 2.0 * blockFrames);
    auto splits = trackSplits();
    ASSERT_EQ(splits.size(), 2u);
    // The second track begins where the tone returns after the pause, near frame 1,234,800. Half a
    // second is allowed either way.
    EXPECT_NEAR(static_cast<double>(splits[1].second), 28.0 * rate, 0.5 * rate);

    // Second visit, left by Back: appended, a split exactly at the old length, one step "Record audio".
    const auto stepsBefore = wizard->clip->getUndoSteps().size();
    visitRecordPage();
    EXPECT_EQ(page().getRecorder()->getInsertPosition(), firstLength);
    record(2.0);
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
    waitForTasks();
    EXPECT_GT(wizard->clip->getLength(), firstLength);
    splits = trackSplits();
    ASSERT_EQ(splits.size(), 3u);
    EXPECT_EQ(splits[2].second, firstLength);
    ASSERT_EQ(wizard->clip->getUndoSteps().size(), stepsBefore + 1);
    EXPECT_EQ(wizard->clip->getUndoSteps().back().name, "Record audio");

    // A visit with nothing recorded still marks the end.
    const auto length = wizard->clip->getLength();
    visitRecordPage();
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), length);
    EXPECT_EQ(trackSplits().back().second, length);
}

// A visit with nothing recorded marks the end with a split: the empty track after it used to become an empty file
// and a track of no sectors on the disc. Both leave it out with a line in the log.
TEST_F(RecordPageTest, AnEmptyLastTrackIsLeftOutOfTheFilesAndTheDisc)
{
    visitRecordPage();
    record(53.5);
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    waitForTasks();
    // This visit records nothing, so it puts a third split at the very end of the clip.
    visitRecordPage();
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    waitForTasks();
    const auto splits = trackSplits();
    ASSERT_EQ(splits.size(), 3u);
    ASSERT_EQ(splits.back().second, wizard->clip->getLength());

    const auto target = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("out");
    for (const int id : {CleaningWizardPage::exportPageId, CleaningWizardPage::exportFilesPageId})
        ASSERT_TRUE(wizard->showPage(id));
    auto* folderField = findChildByName<juce::TextEditor>(*wizard->getCurrentPage(), "targetFolderEditor");
    ASSERT_NE(folderField, nullptr);
    folderField->setText(target.getFullPathName(), false);
    auto* process = dynamic_cast<juce::Button*>(wizard->findChildWithID("nextButton"));
    ASSERT_NE(process, nullptr);
    process->triggerClick();
    waitForTasks();
    const auto emptyLine = "Warning: The track " + juce::String(splits.back().first) + " is empty and is left out.";
    EXPECT_TRUE(wizard->logLines.contains(emptyLine)) << wizard->logLines.joinIntoString("\n");
    EXPECT_TRUE(wizard->logLines.contains("Information: Completed."));
    const auto album = target.getChildFile(wizard->albumName);
    // Counts files of any name, so a file for the empty third track would make it 3.
    EXPECT_EQ(album.getNumberOfChildFiles(juce::File::findFiles, "*"), 2);

    // Back leads to the export page, from which the burn page may be shown.
    dynamic_cast<juce::Button*>(wizard->findChildWithID("backButton"))->triggerClick();
    pumpMessages(20);
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::burnPageId));
    // The layout is built in the background, so its tracks are read only after that has ended.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard->isBuildingCdLayout(); }, 20000));
    ASSERT_EQ(wizard->cdLayout->getNumTracks(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_GT(wizard->cdLayout->getTrack(i)->getDuration(), 1.0);
    EXPECT_TRUE(wizard->logLines.contains(emptyLine));
}

// The counterpart to a later visit without a recording: with no audio in the clip, no split marks
// the end.
TEST_F(RecordPageTest, NothingRecordedOnTheFirstVisitLeavesAnEmptyClip)
{
    visitRecordPage();
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 0);
    EXPECT_TRUE(trackSplits().empty());
}
} // namespace
} // namespace kelm::test::recordpagetest
