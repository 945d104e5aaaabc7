/*
 * Exercises the repair page on clips imported from generated files: its layout, time ruler, keys,
 * restoration controls, track splits, undo history and playback. The fixture imports a tone, walks
 * to the page and waits for the noise analysis, after which a test presses keys or clicks children
 * found by name. Results are read from the clip, the processors or the virtual device's captured
 * output rather than from the controls alone. Playback tests switch the device to stepped mode, so
 * positions move only when the test steps it. Button states follow through the message loop and
 * are waited for.
 */
#include "app/wizard/CleaningWizardImportFilesPage.h"
#include "app/wizard/CleaningWizardRestorationPage.h"
#include "editing/EmptyAudioSource.h"
#include "editors/OverviewScrollBar.h"
#include "editors/TimeRuler.h"
#include "tests/app/wizard/WizardAudioFixture.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/PeerMouse.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/widgets/UndoRedoSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kelm::test::repairpagetest
{
namespace
{
class RepairPageTest : public WizardAudioTest
{
protected:
    CleaningWizardRestorationPage& page()
    {
        return *dynamic_cast<CleaningWizardRestorationPage*>(wizard->findPage(CleaningWizardPage::restorationPageId));
    }

    // Looks a control up by name and type. The check is an EXPECT because the ASSERT macros need a
    // function that returns void.
    template <typename T = juce::Component>
    T& child(const juce::String& name)
    {
        auto* found = findChildByName<T>(page(), name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    /** Imports a stereo tone of that many frames and shows the repair page, its noise analysis done. */
    void showWithAudio(int frames)
    {
        const auto file = encode("tone.wav", 2, 44100.0, frames);
        wizard->importFile(file.getFullPathName());
        goToRepairPage();
        // One wait covers both the import and the analysis that showing the page starts.
        waitForTasks();
    }

    /** From the start page through the import page, as the user goes. */
    void goToRepairPage()
    {
        ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));
        ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    }

    // Hands the key straight to the page, so keyboard focus plays no part, and expects the page to
    // use it. A key that should be ignored has to call keyPressed directly.
    void press(const juce::KeyPress& key) { EXPECT_TRUE(page().keyPressed(key, &page())); }
};

TEST_F(RepairPageTest, LayoutFollowsThePageSizeAndNeverGoesNegative)
{
    auto& repair = page();
    repair.setSize(1000, 700);
    EXPECT_EQ(child("overviewScrollBar").getBounds(), juce::Rectangle<int>(0, 0, 1000, 40));
    // Buttons stand 32 pixels apart within a group and 48 or more between groups. Undo takes 44,
    // the room for its history part on the right.
    const std::vector<std::pair<const char*, int>> transport = {
        {"previousTrackButton", 16}, {"rewindButton", 48},         {"playButton", 80},       {"pauseButton", 112},
        {"stopButton", 144},         {"forwardButton", 176},       {"nextTrackButton", 208}, {"cutButton", 256},
        {"copyButton", 288},         {"pasteButton", 320},         {"undoButton", 368},      {"redoButton", 412},
        {"analyzeNoiseButton", 472}, {"redetectTracksButton", 504}};
    // Inner area from y 56, 628 high: editor 420, transport row at 476 + 8.
    for (const auto& [name, x] : transport)
    {
        EXPECT_EQ(child(name).getX(), x) << name;
        EXPECT_EQ(child(name).getY(), 484) << name;
        EXPECT_EQ(child(name).getHeight(), 28) << name;
    }
    // Comes to 664: the margin of 16, the inner width of 968 less the 336 of the right column, and
    // a gap of 16.
    EXPECT_EQ(child("trackList").getX(), 16 + 968 - 336 + 16);
    EXPECT_EQ(child<juce::Label>("trackListLabel").getText(), "Track list");
    EXPECT_EQ(child<juce::Label>("effectListLabel").getText(), "Processing chain");
    EXPECT_EQ(child<juce::Button>("hum60Button").getButtonText(), "60 Hz");
    EXPECT_EQ(child<juce::Button>("clickToggle").getButtonText(), "Pristel (%)");
    EXPECT_FALSE(child("taskStatusBar").isVisible());
    const auto& slider = child<juce::Slider>("clipRepairSlider");
    EXPECT_EQ(slider.getMinimum(), 0.0);
    EXPECT_EQ(slider.getMaximum(), 100.0);
    EXPECT_EQ(slider.getInterval(), 0.1);
    EXPECT_EQ(slider.getTextBoxWidth(), 40);

    // Sizes too small for the fixed parts. JUCE accepts a negative width in a rectangle
    // calculation, so the layout has to clamp it.
    for (const auto& size : {juce::Point<int>(20, 30), juce::Point<int>(300, 600), juce::Point<int>(0, 0)})
    {
        repair.setSize(size.x, size.y);
        for (auto* component : repair.getChildren())
        {
            EXPECT_GE(component->getWidth(), 0) << component->getName() << " at " << size.toString();
            EXPECT_GE(component->getHeight(), 0) << component->getName() << " at " << size.toString();
        }
        // The right column and the two margins need 368 pixels. At a width of 300 the editor would
        // get 300 - 32 - 336 = -68, which must become 0.
        if (size.x < 336 + 32)
        {
            EXPECT_EQ(child("clipEditor").getWidth(), 0) << size.toString();
        }
    }
}

TEST_F(RepairPageTest, TheRulerLabelsTheClipsOwnTime)
{
    // The ruler kept its default 48 kHz: at 44.1 kHz every label read about 8 % low.
    // Three minutes of silence at the project's 44.1 kHz, without reading or analysing any audio.
    constexpr std::int64_t length = 180 * 44100;
    auto& clip = *wizard->clip;
    ASSERT_EQ(clip.getFormat().sampleRate, 44100.0);
    // One silent source serves all channels. The loop below inserts a segment per channel, because
    // a segment names the channel it reads.
    const auto silence = std::make_shared<audio::EmptyAudioSource>(length, clip.getFormat());
    for (int c = 0; c < clip.getFormat().getNumChannels(); ++c)
        ASSERT_TRUE(
            clip.insertSegment(clip.makeChannelSelection(c), 0, audio::AudioSegment(0, length, c, silence), false));
    auto& repair = page();
    repair.setSize(2000, 700); // a ruler 1,632 pixels wide: a label every 10 s
    auto& editor = *repair.getClipEditor();
    editor.setAudioClip(wizard->clip);
    // The editor takes over the length by way of the message loop. Setting the range has to wait
    // for that, or it would be set against the old length.
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getLength() == length; }));
    editor.setRange({0, length});
    const auto& ruler = child<ui::TimeRuler>("timeRuler");
    const auto shown = ruler.getRange();
    ASSERT_EQ(shown, (SampleRange{0, 7938000}));
    // Lays the labels out again from the ruler's own rate and format, so a wrong rate in the ruler
    // shows up in the texts.
    const auto layout =
        ui::layOutTimeRuler(shown.begin, shown.end, ruler.getWidth(), ruler.getSampleRate(), ruler.getTimeFormat());
    ASSERT_FALSE(layout.labels.empty());
    // The pixel of the clip's middle, plus the one pixel by which labels are offset. At a width of
    // 1,632 this is 816 + 1 = 817.
    const double middleX = 3969000.0 * ruler.getWidth() / 7938000.0 + 1.0;
    const auto atMiddle =
        std::find_if(layout.labels.begin(), layout.labels.end(),
                     [&](const ui::TimeRulerLabel& label) { return std::abs(label.x - middleX) < 1.0; });
    // Collected for the failure messages, which then list the labels that were there.
    juce::String seen;
    for (const auto& label : layout.labels)
        seen << label.text << " at " << label.x << "; ";
    ASSERT_NE(atMiddle, layout.labels.end()) << "no label at the pixel of frame 3,969,000: " << seen;
    // Frame 3,969,000 at 44.1 kHz is 90 s. Taken at 48 kHz it would read about 82.7 s.
    EXPECT_EQ(atMiddle->text, "00:01:30:000");
    // Labels stand before the end of the range: the last of them is 10 s before the clip's end at 3:00.
    EXPECT_EQ(layout.labels.back().text, "00:02:50:000") << seen;
    // One label every 10 s from 0:00 to 2:50 makes 18.
    EXPECT_EQ(layout.labels.size(), 18u) << seen;
    EXPECT_EQ(ruler.getTimeFormat().format, ui::TimeFormat::HoursMinutesSeconds);
}

TEST_F(RepairPageTest, ControlsDriveTheRestorationProcessors)
{
    goToRepairPage();
    auto& repair = page();
    repair.setSize(1000, 700);
    for (const auto* name :
         {"clickToggle", "crackleToggle", "clipRepairToggle", "noiseReductionToggle", "humRemovalToggle"})
        EXPECT_FALSE(child<juce::Button>(name).getToggleState()) << name;

    struct ToggleRow
    {
        const char* name;
        // Asks the processor and not the button, so the row proves that the click reached the
        // audio side.
        std::function<bool()> isOn;
    };
    auto& chain = *wizard->restorationChain;
    // Three toggles work by lifting the bypass of a slot in the chain. Click and crackle share one
    // processor, so they switch parameters 2 and 0 of it instead.
    const std::vector<ToggleRow> toggles = {
        {"clipRepairToggle", [&] { return !chain.isBypassed(0); }},
        {"humRemovalToggle", [&] { return !chain.isBypassed(2); }},
        {"noiseReductionToggle", [&] { return !chain.isBypassed(3); }},
        {"clickToggle", [&] { return wizard->declicker->getParameterValue(2) > 0.5f; }},
        {"crackleToggle", [&] { return wizard->declicker->getParameterValue(0) > 0.5f; }},
    };
    for (const auto& row : toggles)
    {
        ASSERT_TRUE(clickButton(child<juce::Button>(row.name)));
        EXPECT_TRUE(row.isOn()) << row.name;
        // The second click restores the off state, so the rows do not affect each other or the
        // checks after the loop.
        ASSERT_TRUE(clickButton(child<juce::Button>(row.name)));
        EXPECT_FALSE(row.isOn()) << row.name;
    }

    auto& clipRepair = child<juce::Slider>("clipRepairSlider");
    // 100 comes first so that 0 is a real change: JUCE sends no notification when a slider is set
    // to the value it already has. Both parameters must follow the one slider.
    for (const auto& [value, expected] : std::vector<std::pair<double, float>>{{100.0, -12.0f}, {0.0, 0.0f}})
    {
        clipRepair.setValue(value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(wizard->declipper->getParameterValue(0), expected) << value;
        EXPECT_FLOAT_EQ(wizard->declipper->getParameterValue(1), expected) << value;
    }
    auto& noise = child<juce::Slider>("noiseReductionSlider");
    // The slider's 0 to 100 maps onto -6 to 6 with the neutral value in the middle: 50 gives 0.
    for (const auto& [value, expected] :
         std::vector<std::pair<double, float>>{{0.0, -6.0f}, {50.0, 0.0f}, {100.0, 6.0f}})
    {
        noise.setValue(value, juce::sendNotificationSync);
        EXPECT_NEAR(wizard->denoiser->getParameterValue(0), expected, 1e-4) << value;
    }

    ASSERT_TRUE(clickButton(child<juce::Button>("humRemovalToggle")));
    ASSERT_TRUE(clickButton(child<juce::Button>("hum60Button")));
    EXPECT_EQ(wizard->dehummer->getParameterValue(0), 60.0f);
    EXPECT_TRUE(child<juce::Button>("hum60Button").getToggleState());
    // The two frequencies exclude each other, so choosing 60 must clear 50.
    EXPECT_FALSE(child<juce::Button>("hum50Button").getToggleState());

    // Changes made elsewhere show when the page is shown again.
    wizard->dehummer->setParameterValue(0, 55.0f, nullptr, true);
    chain.setBypassed(3, false);
    // The page takes over outside changes when it is shown, so the test leaves it and returns.
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::exportPageId));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    waitForTasks();
    // 55 matches neither button, so neither may be lit.
    EXPECT_FALSE(child<juce::Button>("hum60Button").getToggleState());
    EXPECT_FALSE(child<juce::Button>("hum50Button").getToggleState());
    EXPECT_TRUE(child<juce::Button>("noiseReductionToggle").getToggleState());

    // A value set elsewhere comes back through the slider, snapped to its 0.1 step.
    wizard->declicker->setParameterValue(audio::Declicker::clickSensitivityIndex, 33.333f, nullptr, true);
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::exportPageId));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    // The slider's correction arrives through the message loop. Waiting for the value to differ
    // from 33.333 tells when it has been written back.
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return wizard->declicker->getParameterValue(audio::Declicker::clickSensitivityIndex) != 33.333f; }));
    EXPECT_NEAR(wizard->declicker->getParameterValue(audio::Declicker::clickSensitivityIndex), 33.3f, 1e-4);
}

// No control is touched here: importing and showing the page must be enough to give the denoiser a
// profile.
TEST_F(RepairPageTest, ShowingThePageMeasuresTheNoiseOfTheImportedAudio)
{
    showWithAudio(44100);
    EXPECT_EQ(wizard->denoiser->getParameterValue(audio::Denoiser::noiseProfileModeIndex), 1.0f);
    EXPECT_GT(wizard->denoiser->getNoiseProfile(false).getNumFrames(), 0);
    EXPECT_FALSE(child("taskStatusBar").isVisible());
}

TEST_F(RepairPageTest, KeysSelectCutCopyPasteUndoAndRedo)
{
    showWithAudio(10000);
    auto& editor = *page().getClipEditor();
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    press(juce::KeyPress('A', ctrl, 0));
    EXPECT_EQ(editor.getSelection().getTimeRange(), (std::pair<std::int64_t, std::int64_t>{0, 10000}));
    // Nothing has been copied yet, so there is nothing to paste.
    EXPECT_FALSE(child<juce::Button>("pasteButton").isEnabled());

    editor.setSelection(Selection({0, 4000}));
    press(juce::KeyPress('C', ctrl, 0));
    // The copy lands in the application's clipboard, which the other editors share.
    EXPECT_TRUE(services.clipboard->get().is<audio::AudioClip>());
    EXPECT_TRUE(child<juce::Button>("pasteButton").isEnabled());
    // With an empty selection and the cursor at the end, the paste adds its 4,000 frames to the
    // 10,000 and replaces nothing.
    editor.setSelection(Selection({0, 0}));
    editor.setCursorPosition(10000, false);
    press(juce::KeyPress('V', ctrl, 0));
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 14000);
    EXPECT_EQ(wizard->clip->getUndoSteps().back().name, "Paste");

    // On this page Ctrl+Shift+Z undoes, it does not redo: the length falls back to 10,000. Ctrl+Y
    // brings the paste back.
    press(juce::KeyPress('Z', ctrl | juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ(wizard->clip->getLength(), 10000);
    press(juce::KeyPress('Y', ctrl, 0));
    EXPECT_EQ(wizard->clip->getLength(), 14000);

    editor.setSelection(Selection({0, 4000}));
    // Cuts the 4,000 selected frames, which takes 14,000 back to 10,000.
    press(juce::KeyPress('X', ctrl, 0));
    EXPECT_EQ(wizard->clip->getLength(), 10000);
    // A key the page does not know must return false, so that JUCE can offer it to other
    // components.
    EXPECT_FALSE(page().keyPressed(juce::KeyPress('Q', ctrl, 0), &page()));
}

TEST_F(RepairPageTest, TrackSplitsAreAddedAtTheCursorAndNavigated)
{
    showWithAudio(44100);
    auto& editor = *page().getClipEditor();
    editor.setCursorPosition(20000, false);
    ASSERT_TRUE(clickButton(child<juce::Button>("addTrackSplit")));
    EXPECT_EQ(wizard->clip->getUndoSteps().back().name, "Add Track split");
    const auto splits = trackSplits();
    // Two and not one: the clip holds a split besides the one added here.
    ASSERT_EQ(splits.size(), 2u);
    EXPECT_EQ(splits[1].second, 20000);

    editor.setCursorPosition(30000, false);
    ASSERT_TRUE(clickButton(child<juce::Button>("previousTrackButton")));
    EXPECT_EQ(editor.getCursorPosition(), 20000);
    // The cursor now stands on the split at 20,000, and the command must go to the one before it
    // rather than stay. A further press at 0 changes nothing.
    ASSERT_TRUE(clickButton(child<juce::Button>("previousTrackButton")));
    EXPECT_EQ(editor.getCursorPosition(), 0);
    ASSERT_TRUE(clickButton(child<juce::Button>("previousTrackButton")));
    EXPECT_EQ(editor.getCursorPosition(), 0);
    ASSERT_TRUE(clickButton(child<juce::Button>("nextTrackButton")));
    EXPECT_EQ(editor.getCursorPosition(), 20000);

    editor.setCursorPosition(5000, false);
    ASSERT_TRUE(clickButton(child<juce::Button>("rewindButton")));
    EXPECT_EQ(editor.getCursorPosition(), 0);
    editor.setCursorPosition(44000, false);
    ASSERT_TRUE(clickButton(child<juce::Button>("forwardButton")));
    // Forward goes to the clip's length, one past its last frame, 44,099.
    EXPECT_EQ(editor.getCursorPosition(), 44100);
}

TEST_F(RepairPageTest, SpacePlaysThroughTheChainAndStops)
{
    showWithAudio(44100);
    auto& editor = *page().getClipEditor();
    // From here the device plays only in step(), so the number of blocks heard is fixed.
    device->setStepped();
    // Drops what was captured before, so the peak can only come from this playback.
    device->clearCapture();
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_EQ(editor.getTransportState(), AudioIO::Playing);
    // The tone comes out through the restoration chain.
    device->step(100);
    float peak = 0.0f;
    for (int i = 0; i < device->getCapturedFrames(); ++i)
        peak = std::max(peak, std::abs(captured(0)[i]));
    EXPECT_GT(peak, 0.1f);
    // The button follows the transport through the message loop, so its state is waited for, while
    // the transport is read at once.
    ASSERT_TRUE(pumpMessagesUntil([&] { return child<juce::Button>("playButton").getToggleState(); }));
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_NE(editor.getTransportState(), AudioIO::Playing);
    // Leaving the page ends playback.
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::exportPageId));
    EXPECT_NE(editor.getTransportState(), AudioIO::Playing);
}

TEST_F(RepairPageTest, SpaceWhilePausedStartsFromTheCursor)
{
    showWithAudio(44100);
    auto& editor = *page().getClipEditor();
    device->setStepped();
    editor.setCursorPosition(1000, false);
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    // Moves playback on from 1,000 before the pause, so the paused position differs both from the
    // old cursor and from the one set next.
    device->step(4);
    ASSERT_TRUE(clickButton(child<juce::Button>("pauseButton")));
    ASSERT_EQ(editor.getTransportState(), AudioIO::Paused);
    ASSERT_TRUE(pumpMessagesUntil([&] { return child<juce::Button>("pauseButton").getToggleState(); }));
    EXPECT_FALSE(child<juce::Button>("playButton").getToggleState());

    // Not a resume at the paused position: playback starts anew where the cursor now stands.
    editor.setCursorPosition(20000, false);
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_EQ(editor.getTransportState(), AudioIO::Playing);
    EXPECT_EQ(io->getPlaybackRange().begin, 20000);
    // The device has not been stepped since the key, so the position must be exactly the cursor's.
    // The two steps below then show that it moves.
    EXPECT_EQ(io->getPlaybackPosition(), 20000);
    device->step(2);
    EXPECT_GT(io->getPlaybackPosition(), 20000);
    // Waits for both buttons together, since Pause must go out as Play lights up.
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            return child<juce::Button>("playButton").getToggleState() &&
                   !child<juce::Button>("pauseButton").getToggleState();
        }));
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_NE(editor.getTransportState(), AudioIO::Playing);
}

// A device that will not run at the clip's rate: playing on the repair page and recording on the record page
// show the audio I/O's own reason in the error box, and nothing starts.
TEST_F(RepairPageTest, ARefusedDeviceShowsTheAudioEnginesError)
{
    // One way to start the device: the action, and a question that tells whether it started in
    // spite of the refusal.
    struct Row
    {
        const char* what;
        std::function<void()> start;
        std::function<bool()> started;
    };
    const std::vector<Row> rows = {
        {"playback",
         [&]
         {
             showWithAudio(44100);
             // The device was closed meanwhile (taken by another program), so playing has to open it again.
             manager.closeAudioDevice();
             press(juce::KeyPress(juce::KeyPress::spaceKey));
         },
         [&] { return page().getClipEditor()->getTransportState() != AudioIO::Stopped; }},
        {"recording",
         [&]
         {
             // Needs the playback row to have run first. That row leaves the wizard on the repair
             // page, from which the start page is allowed, whereas on the start page itself this
             // move would be refused.
             ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
             ASSERT_TRUE(wizard->showPage(CleaningWizardPage::recordPageId));
             auto* record =
                 findChildByName<juce::Button>(*wizard->findPage(CleaningWizardPage::recordPageId), "recordButton");
             ASSERT_NE(record, nullptr);
             ASSERT_TRUE(clickButton(*record));
         },
         [&] { return io->getRecordingState() != AudioIO::NotRecording; }},
    };
    // Set before the rows run, so both meet the refusal.
    device->refuseRate(44100.0, "The device cannot run at 44100 Hz");
    for (const auto& row : rows)
    {
        // Declared outside the block, because the handler writes to it and the checks below read
        // it after the modals are gone.
        std::vector<ui::MessageBoxRequest> shown;
        {
            ScriptedModals modals;
            modals.answerMessageBox(
                [&shown](const ui::MessageBoxRequest& request)
                {
                    shown.push_back(request);
                    return 0;
                });
            row.start();
            pumpMessages(20);
        }
        // Exactly one box: none would hide the failure, two would report it twice.
        ASSERT_EQ(shown.size(), 1u) << row.what;
        EXPECT_EQ(shown[0].title, "Sorry, an error occured :(") << row.what;
        EXPECT_TRUE(shown[0].message.contains("The device cannot run at 44100 Hz"))
            << row.what << ": " << shown[0].message;
        EXPECT_FALSE(row.started()) << row.what;
    }
}

// Playback, export and burning share the restoration chain: while an export waits on the clip's worker, Space
// starts nothing and says why; once it has ended, Space plays again.
TEST_F(RepairPageTest, NoPlaybackWhileTracksAreExported)
{
    showWithAudio(44100);
    auto split = std::make_shared<Anchor>(AnchorType::TrackSplit, 0, 0);
    split->setName("One");
    wizard->clip->addAnchor(split);
    const auto exportFolder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("exported");
    ASSERT_TRUE(exportFolder.createDirectory());
    wizard->setDestinationFolderText(exportFolder.getFullPathName());
    ASSERT_TRUE(wizard->setFileFilterIndex(0));

    // Holds the worker, so the export stays pending while the user presses Space.
    struct Gate : BaseTask
    {
        // Waits with a predicate, so a release that comes before the worker gets here is not
        // missed.
        void run() override
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return open; });
            notifyCompleted();
        }
        void release()
        {
            // The flag changes under the lock. Otherwise the worker could test it, miss the
            // notification and then sleep for good.
            const std::lock_guard guard(mutex);
            open = true;
            opened.notify_all();
        }
        std::mutex mutex;
        std::condition_variable opened;
        // Guarded by the mutex on both sides.
        bool open = false;
    };
    // Shared, so the test keeps a handle to open the gate after the clip has been given the task.
    auto gate = std::make_shared<Gate>();
    // Must be started before the export, which then waits behind it on the clip's worker.
    wizard->clip->startTask(gate);
    ASSERT_TRUE(wizard->startExport());
    // Confirms that the export is still pending. If it had ended already, the key press below
    // would prove nothing.
    ASSERT_TRUE(wizard->isExportingOrBurning());

    auto& editor = *page().getClipEditor();
    juce::String shown;
    {
        ScriptedModals modals;
        modals.answerMessageBox(
            [&shown](const ui::MessageBoxRequest& request)
            {
                shown = request.message;
                return 0;
            });
        press(juce::KeyPress(juce::KeyPress::spaceKey));
    }
    EXPECT_EQ(shown, "Playback is not possible while tracks are exported or burned.");
    EXPECT_NE(editor.getTransportState(), AudioIO::Playing);

    // The gate opens before the wait. The other way round, the wait would be for a task that
    // cannot end.
    gate->release();
    waitForTasks();
    ASSERT_FALSE(wizard->isExportingOrBurning());
    // The same key that was refused now has to play, which shows that the block ends with the
    // export.
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_EQ(editor.getTransportState(), AudioIO::Playing);
    press(juce::KeyPress(juce::KeyPress::spaceKey));
}

TEST_F(RepairPageTest, Screenshots)
{
    // The two files give 44,100 + 22,050 = 66,150 frames, the range set below.
    const auto first = encode("first.wav", 2, 44100.0, 44100);
    const auto second = encode("second.wav", 2, 44100.0, 22050);
    wizard->importFile(first.getFullPathName());
    wizard->importFile(second.getFullPathName());
    goToRepairPage();
    waitForTasks();
    ASSERT_TRUE(clickButton(child<juce::Button>("clickToggle")));
    ASSERT_TRUE(clickButton(child<juce::Button>("noiseReductionToggle")));
    wizard->setSize(1000, 700);
    // The whole clip in view, whenever the imports ended.
    page().getClipEditor()->setRange({0, 66150});
    page().getClipEditor()->setSelection(Selection({11025, 33075}));
    // The result is not checked, because the picture comparison leaves the editor's area out.
    pumpMessagesUntil([&] { return page().getClipEditor()->getRenderCount() > 0; });
    // The overview strip's miniature renders on the editor's worker: the settled page shows it, however long the
    // worker takes on a loaded machine.
    auto& strip = child<OverviewScrollBar>("overviewScrollBar");
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return page().getClipEditor()->renderOverview(strip.getWidth(), strip.getHeight()).isValid(); }, 60000));
    // Gives repaints still under way time to finish before the picture is taken.
    pumpMessages(300);
    KELM_EXPECT_SCREENSHOT(page(), "repair-page", {.ignoredAreas = {page().getClipEditor()->getBounds()}});

    // The import page is reached from the start page, so the wizard goes back there first.
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));
    auto& import = *wizard->findPage(CleaningWizardPage::importFilesPageId);
    pumpMessages(300);
    // Compares only the top 40 pixels of the page. Everything below them is left out.
    KELM_EXPECT_SCREENSHOT(import, "import-page", {.ignoredAreas = {import.getLocalBounds().withTrimmedTop(40)}});
}
TEST_F(RepairPageTest, UndoHistoryListsTheNewestStepFirstAndUndoesTheRowsChosen)
{
    showWithAudio(44100);
    page().setSize(1000, 700);
    auto& editor = *page().getClipEditor();
    // Three undo steps, oldest first: the split at 3,000 is the newest.
    for (const std::int64_t position : {1000, 2000, 3000})
    {
        editor.setCursorPosition(position, false);
        ASSERT_TRUE(clickButton(child<juce::Button>("addTrackSplit")));
    }
    ASSERT_EQ(trackSplits().size(), 4u);

    // A press on the right part of the undo button opens the history instead of undoing one step.
    auto& undo = child<ui::IconButton>("undoButton");
    ASSERT_TRUE(undo.isEnabled());
    ScriptedModals modals;
    // The script stands in for the user choosing in the popup. The 2 it returns means two steps
    // are undone.
    modals.answerComponent(
        [](juce::Component& popup)
        {
            EXPECT_NE(dynamic_cast<ui::UndoRedoSelection*>(&popup), nullptr);
            return 2;
        });
    // Three pixels from the right edge, well inside the part that opens the history.
    const juce::Point<float> where(static_cast<float>(undo.getWidth() - 3), 5.0f);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // Built by hand and passed to both mouse handlers, so the test needs neither a window nor the
    // real pointer.
    const juce::MouseEvent press(source, where, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &undo, &undo, now, where, now, 1,
                                 false);
    undo.mouseDown(press);
    undo.mouseUp(press);
    pumpMessages(20);
    // Proves that the popup opened and took the answer.
    EXPECT_EQ(modals.pending(), 0u);
    // The two newest splits went; the redo list holds them.
    ASSERT_EQ(trackSplits().size(), 2u);
    // The splits at 3,000 and 2,000 are undone, newest first, so the one at 1,000 remains as the
    // second.
    EXPECT_EQ(trackSplits()[1].second, 1000);
    EXPECT_EQ(wizard->clip->getRedoSteps().size(), 2u);

    // The remove button takes the selected rows of the track list in one step.
    auto& table = child<AnchorListEditor>("trackList").getTable();
    ASSERT_EQ(table.getNumRows(), 2);
    table.selectRow(0);
    // The last argument keeps row 0 selected. JUCE would otherwise clear the selection first and
    // just one row would be removed.
    table.selectRow(1, false, false);
    const auto stepsBefore = wizard->clip->getUndoSteps().size();
    ASSERT_TRUE(clickButton(child<juce::Button>("removeTrackSplit")));
    EXPECT_TRUE(trackSplits().empty());
    // One more step for two removed rows, so a single undo would bring both back.
    EXPECT_EQ(wizard->clip->getUndoSteps().size(), stepsBefore + 1);
}
// Regression: the buttons followed only the page's own commands, so after a marker dragged in the editor Redo stayed
// lit for a redo list the drag had cleared (and Undo stayed grey where the drag made the first step).
TEST_F(RepairPageTest, UndoAndRedoFollowAMarkerDraggedInTheEditor)
{
    showWithAudio(44100);
    wizard->setSize(1000, 700);
    // Mouse events are sent through the window's peer, which exists only while the component is on
    // the desktop.
    wizard->addToDesktop(0);
    wizard->setVisible(true);
    auto& editor = *page().getClipEditor();
    editor.setRange({0, 44100});
    for (const std::int64_t position : {11025, 33075})
    {
        editor.setCursorPosition(position, false);
        ASSERT_TRUE(clickButton(child<juce::Button>("addTrackSplit")));
    }
    // Takes back the split at 33,075 and so fills the redo list, which the drag then has to clear.
    press(juce::KeyPress('Z', juce::ModifierKeys::ctrlModifier, 0));
    auto& undo = child<juce::Button>("undoButton");
    auto& redo = child<juce::Button>("redoButton");
    ASSERT_TRUE(redo.isEnabled());
    ASSERT_EQ(trackSplits().size(), 2u);

    const auto area = editor.getAnchorOverlay()->getBounds();
    // Turns a frame into a pixel of the editor. It holds because the editor shows exactly frames 0
    // to 44,100: with an overlay 600 wide, frame 11,025 lies 150 pixels from its left edge.
    const auto xOf = [&area](std::int64_t frame)
    { return area.getX() + static_cast<int>(frame * area.getWidth() / 44100); };
    const int y = area.getCentreY();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    // A full drag: move onto the marker, press, move twice with the button held, then release at
    // 22,050. The events without a modifier are the ones with the button up.
    sendMouse(editor, {xOf(11025), y});
    sendMouse(editor, {xOf(11025), y}, left);
    sendMouse(editor, {xOf(16000), y}, left);
    sendMouse(editor, {xOf(22050), y}, left);
    sendMouse(editor, {xOf(22050), y});
    // The clip itself changes at once and is checked first, so a failure further down can only
    // concern the buttons.
    ASSERT_EQ(wizard->clip->getUndoSteps().back().name, "Moved Track split");
    ASSERT_TRUE(wizard->clip->getRedoSteps().empty());

    // The buttons learn of the drag later, through the message loop.
    EXPECT_TRUE(pumpMessagesUntil([&] { return !redo.isEnabled(); }, 60000));
    EXPECT_TRUE(undo.isEnabled());
}

TEST_F(RepairPageTest, ClickRemovalLowersTheClicksThatPlaybackCarries)
{
    // A quiet tone with a short click every 0.1 s.
    auto signal = makeSine(2, 88200, 440.0, 44100.0, {.amplitude = 0.2});
    // Clicks start at frame 2,205 and come every 4,410 frames. Each has three samples, +0.7, -0.7
    // and +0.7, so with the tone's 0.2 the peak stays at 0.9 at most, below full scale.
    for (int c = 0; c < 2; ++c)
        for (int at = 2205; at < signal.getNumFrames(); at += 4410)
            for (int i = 0; i < 3; ++i)
                signal.getWritePointer(c)[at + i] += (i % 2 == 0 ? 0.7f : -0.7f);
    const auto file = folder.getChildFile("clicks.wav");
    folder.createDirectory();
    {
        // Written through the application's own encoder for the file type.
        auto encoder = services.registry.findFormatForFile(file.getFullPathName().toStdString())->createEncoder();
        ASSERT_TRUE(encoder->openFile(file.getFullPathName().toStdString(), wizard->projectFormat));
        ASSERT_EQ(encoder->write(signal), signal.getNumFrames());
        // The file has to be finished before the import reads it.
        ASSERT_TRUE(encoder->finish());
    }
    wizard->importFile(file.getFullPathName());
    goToRepairPage();
    waitForTasks();
    device->setStepped();

    // The energy of the output's first difference: the tone contributes little, the clicks most.
    const auto clickEnergy = [&]
    {
        // Both runs start at frame 0 and play the same number of blocks, so their energies can be
        // compared.
        page().getClipEditor()->setCursorPosition(0, false);
        device->clearCapture();
        press(juce::KeyPress(juce::KeyPress::spaceKey));
        device->step(300);
        press(juce::KeyPress(juce::KeyPress::spaceKey));
        double energy = 0.0;
        const auto* out = captured(0);
        // Leaves out the first 0.1 s of the capture and stops before the clip's 88,200 frames end.
        // Starting above 0 also keeps out[i - 1] inside the buffer.
        for (int i = 4410; i < std::min(device->getCapturedFrames(), 80000); ++i)
            energy += std::pow(static_cast<double>(out[i] - out[i - 1]), 2.0);
        return energy;
    };
    const auto withClicks = clickEnergy();
    ASSERT_TRUE(clickButton(child<juce::Button>("clickToggle")));
    child<juce::Slider>("clickAmountSlider").setValue(100.0, juce::sendNotificationSync);
    const auto removed = clickEnergy();
    // Checked first, since the logarithm below needs a positive value.
    ASSERT_GT(withClicks, 0.0);
    // At least 6 dB less, so about a quarter of the energy may remain. The lower bound of 1e-12
    // avoids dividing by zero if nothing is left.
    EXPECT_GE(10.0 * std::log10(withClicks / std::max(removed, 1e-12)), 6.0)
        << "with clicks " << withClicks << ", removed " << removed;
}
} // namespace
} // namespace kelm::test::repairpagetest
