/*
 * Drives the wizard's export pages from the outside: saving to files, the progress log and burning
 * to a disc image. A fixture puts a synthetic clip into a wizard and walks it along a route of
 * page ids: 32, 64 (repair), 80 (export choice), then 96 (files) or 112 (burn), with 128
 * (progress) following Process. The tests look up child components by name, act on them, and pump
 * the message loop until the wizard's state shows the effect, because tasks, exports and burns run
 * on other threads. Answers to dialogs have to be queued in ScriptedModals before the click that
 * opens them.
 */
#include "app/wizard/CleaningWizardBurnPage.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelm::test::exportpagestest
{
namespace
{
// Frames per second. Positions and lengths are counted in frames, so a split at rate lies at 1 s
// and the clip's 3 * rate is 132300 frames.
constexpr int rate = 44100;

// Returns a reference so that a lookup can be used inside an expression. A missing child is
// recorded by name and then thrown, which ends the test instead of letting it go on with a null
// pointer.
template <typename T = juce::Component>
T& child(juce::Component& parent, const juce::String& name)
{
    auto* found = findChildByName<T>(parent, name);
    if (found == nullptr)
    {
        ADD_FAILURE() << "no child " << name;
        throw std::runtime_error("missing child");
    }
    return *found;
}

// Compares each named child's bounds, relative to its own parent, with the expected ones. A wrong
// rectangle is reported and the loop goes on, so one run shows each misplaced child; a missing
// child ends it through child().
void expectBounds(juce::Component& page, const std::vector<std::pair<const char*, juce::Rectangle<int>>>& rows)
{
    for (const auto& [name, bounds] : rows)
        EXPECT_EQ(child(page, name).getBounds(), bounds) << name;
}

/** A wizard on a three-second clip with track splits at 0 and 1 s, on the page with the id, reached as the user
    would. */
struct ExportWizard
{
    // The route holds page ids in visiting order. The clip and its splits are in place before the
    // first page is shown. A refused page is reported with EXPECT_TRUE because the ASSERT macros
    // return from the function, which a constructor does not allow.
    explicit ExportWizard(std::initializer_list<int> route)
    {
        audio::Signal32 signal(2, 3 * rate);
        // Quiet sines that differ per channel: the phase steps are 0.05 and 0.1 radians per frame,
        // about 351 Hz and 702 Hz at this rate.
        for (int i = 0; i < signal.getNumFrames(); ++i)
            for (int c = 0; c < 2; ++c)
                signal.getWritePointer(c)[i] =
                    0.25f * std::sin(static_cast<float>(i) * 0.05f * static_cast<float>(c + 1));
        wizard->clip = makeClipOf(signal);
        // The first pair is spelled out because it gives the list its element type; the second
        // pair of braces is converted to it. The splits make two tracks, Side A from 0 to 1 s and
        // Side B from 1 s to the end at 3 s.
        for (const auto& [position, name] : {std::pair<int, const char*>(0, "Side A"), {rate, "Side B"}})
        {
            auto anchor = std::make_shared<Anchor>(AnchorType::TrackSplit, position, 0);
            anchor->setName(name);
            wizard->clip->addAnchor(anchor);
        }
        wizard->setSize(1024, 600);
        for (const int page : route)
            EXPECT_TRUE(wizard->showPage(page));
    }

    // Looked up by component id, since the button's text changes with the page ("Process",
    // "Finish").
    juce::Button& nextButton() { return *dynamic_cast<juce::Button*>(wizard->findChildWithID("nextButton")); }
    // Gives the page current at the time of the call. A reference kept across navigation goes on
    // meaning the earlier page, which some tests rely on.
    juce::Component& page() { return *wizard->getCurrentPage(); }

    // Must stay declared before the wizard, which is built from it: members are destroyed in
    // reverse order, so the wizard goes first.
    WizardServices services;
    std::unique_ptr<ProbedWizard> wizard = std::make_unique<ProbedWizard>(services);
};

TEST(ExportFilesPageTest, CollectsFolderAlbumAndTypeAndKeepsThemForTheNextWizard)
{
    const auto chosen = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("chosen");
    chosen.createDirectory();
    ExportWizard setup({32, 64, 80, 96});
    auto& wizard = *setup.wizard;
    auto& page = setup.page();
    page.setSize(800, 240);
    // The 28-pixel buttons sit 2 pixels above their 24-pixel rows, which centres them: 72 - 2 = 70
    // and 152 - 2 = 150. The rows themselves are 40 pixels apart.
    expectBounds(page, {{"headerLabel", {16, 32, 760, 24}},
                        {"targetFolderLabel", {24, 72, 150, 24}},
                        {"albumNameLabel", {24, 112, 150, 24}},
                        {"fileTypeLabel", {24, 152, 150, 24}},
                        {"targetFolderEditor", {176, 72, 552, 24}},
                        {"browserButton", {736, 70, 32, 28}},
                        {"albumNameEditor", {176, 112, 592, 24}},
                        {"fileTypeCombo", {176, 152, 552, 24}},
                        {"optionsButton", {736, 150, 32, 28}}});
    EXPECT_EQ(child<juce::Label>(page, "headerLabel").getText(), "Where would you like to save your files?");
    EXPECT_EQ(child<ui::IconButton>(page, "browserButton").getLabelText(), juce::String::charToString(0xf07b));
    EXPECT_EQ(child<ui::IconButton>(page, "optionsButton").getLabelText(), juce::String::charToString(0xf085));
    EXPECT_EQ(setup.nextButton().getButtonText(), "Process");

    auto& combo = child<juce::ComboBox>(page, "fileTypeCombo");
    const auto types = setup.services.registry.getWritableFileTypes();
    ASSERT_EQ(combo.getNumItems(), static_cast<int>(types.size()));
    for (int i = 0; i < combo.getNumItems(); ++i)
    {
        // Ids start at 1 because a juce::ComboBox reserves id 0 for "nothing selected".
        EXPECT_EQ(combo.getItemId(i), i + 1);
        EXPECT_EQ(combo.getItemText(i), juce::String(types[static_cast<size_t>(i)].description));
    }
    pumpMessages(20);
    EXPECT_EQ(combo.getSelectedItemIndex(), 0);
    // The folder is the test's own temporary one.
    KELM_EXPECT_SCREENSHOT(page, "export-files-page",
                           ScreenshotTolerance{8, 0.002, {juce::Rectangle<int>(176, 72, 552, 24)}});

    // The type reaches the wizard at once; the arrow key is how the user moves in the closed list.
    combo.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    // A combo box tells its listeners of a change asynchronously, so the wizard's fields are only
    // right after the loop has run.
    pumpMessages(20);
    EXPECT_EQ(wizard.fileFilterIndex, 1);
    EXPECT_EQ(wizard.selectedFormat, setup.services.registry.getWritableFormat(1));

    ScriptedModals modals;
    // Read after the arrow key, so the dialog is expected to carry the name of the newly chosen
    // format.
    const auto formatName = juce::String(wizard.selectedFormat->getName());
    modals.answerComponent(
        [&](juce::Component& shown)
        {
            EXPECT_EQ(shown.getName(), formatName + " Settings");
            return 2;
        });
    // triggerClick only posts the click; nothing happens until messages are pumped.
    child<juce::Button>(page, "optionsButton").triggerClick();
    pumpMessages(20);
    // The chooser opens in the folder the field names: the one shown, or the one the user typed.
    auto& folderEditor = child<juce::TextEditor>(page, "targetFolderEditor");
    const auto typed = chosen.getSiblingFile("typed");
    // Clearing sends no change message, while inserting at the caret does, as typing would. The
    // typed path differs from both the initial folder and the one chosen later, so the request can
    // only have taken it from the field.
    folderEditor.setText({}, false);
    folderEditor.insertTextAtCaret(typed.getFullPathName());
    // The two chooser answers are used in the order they are queued. This one cancels by returning
    // false; the next one picks a folder, and must still be offered the typed path as its start.
    modals.answerFileChooser(
        [&typed](const ui::FileChooserRequest& request, juce::Array<juce::File>&)
        {
            EXPECT_EQ(request.title, "Destination Folder");
            EXPECT_EQ(request.initialFileOrDirectory, typed);
            return false;
        });
    modals.answerFileChooser(
        [&](const ui::FileChooserRequest& request, juce::Array<juce::File>& results)
        {
            EXPECT_EQ(request.initialFileOrDirectory, typed);
            results.add(chosen);
            return true;
        });
    const auto before = folderEditor.getText();
    child<juce::Button>(page, "browserButton").triggerClick();
    pumpMessages(20);
    EXPECT_EQ(folderEditor.getText(), before) << "a cancelled chooser changes nothing";
    child<juce::Button>(page, "browserButton").triggerClick();
    pumpMessages(20);
    EXPECT_EQ(folderEditor.getText(), chosen.getFullPathName());
    // Shows that the settings dialog and both choosers really opened; otherwise an unused answer
    // would go unnoticed.
    EXPECT_EQ(modals.pending(), 0u);

    auto& albumEditor = child<juce::TextEditor>(page, "albumNameEditor");
    albumEditor.setText({}, false);
    albumEditor.insertTextAtCaret("Restored Album");
    // Left by the header's "Repair" tab: the typed texts are kept.
    wizard.clickStep(1);
    EXPECT_EQ(wizard.albumName, "Restored Album");
    ASSERT_TRUE(wizard.showPage(80));
    ASSERT_TRUE(wizard.showPage(96));
    setup.nextButton().triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.getCurrentPage()->getPageId() == 128; }));
    // The log line marks the end of the whole run, so the album folder, created under the chosen
    // one, can be checked after it.
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.logLines.contains("Information: Completed."); }, 20000));
    EXPECT_TRUE(chosen.getChildFile("Restored Album").isDirectory());

    // A new wizard on the same settings starts with them.
    ProbedWizard next(setup.services);
    // The second wizard shares the services with the first, which is still alive; no text is typed
    // and no key pressed in it, so what its page shows comes from what was stored.
    pumpMessages(20);
    ASSERT_TRUE(next.showPage(32) && next.showPage(64) && next.showPage(80) && next.showPage(96));
    auto& nextPage = *next.getCurrentPage();
    EXPECT_EQ(child<juce::TextEditor>(nextPage, "targetFolderEditor").getText(), chosen.getFullPathName());
    EXPECT_EQ(child<juce::TextEditor>(nextPage, "albumNameEditor").getText(), "Restored Album");
    EXPECT_EQ(child<juce::ComboBox>(nextPage, "fileTypeCombo").getSelectedItemIndex(), 1);
    EXPECT_EQ(next.fileFilterIndex, 1);
}

TEST(ExportFilesPageTest, WithoutWritableFormatsTheListIsEmptyAndOptionsDoNothing)
{
    // Both plugin objects are declared before the wizard because it is given their addresses and
    // must not outlive them.
    juce::AudioPluginFormatManager pluginFormats;
    juce::KnownPluginList knownPlugins;
    // Built directly with null arguments instead of through WizardServices, whose registry
    // supplies the file types in the other tests.
    CleaningWizard wizard(nullptr, &pluginFormats, &knownPlugins, 4, nullptr, nullptr, nullptr);
    ASSERT_TRUE(wizard.showPage(32) && wizard.showPage(64) && wizard.showPage(80) && wizard.showPage(96));
    auto& page = *wizard.getCurrentPage();
    auto& combo = child<juce::ComboBox>(page, "fileTypeCombo");
    EXPECT_EQ(combo.getNumItems(), 0);
    EXPECT_EQ(combo.getTextWhenNoChoicesAvailable(), "(no choices)");
    ScriptedModals none; // any dialog would fail the test
    child<juce::Button>(page, "optionsButton").triggerClick();
    pumpMessages(20);
    EXPECT_EQ(wizard.selectedFormat, nullptr);
}

TEST(ProgressPageTest, ShowsTheExportsLogAndProgress)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("progress");
    ExportWizard setup({32, 64, 80, 96});
    auto& wizard = *setup.wizard;
    auto& folderEditor = child<juce::TextEditor>(setup.page(), "targetFolderEditor");
    folderEditor.setText({}, false);
    folderEditor.insertTextAtCaret(folder.getFullPathName());
    setup.nextButton().triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.getCurrentPage()->getPageId() == 128; }));
    auto& page = setup.page();
    EXPECT_EQ(setup.nextButton().getButtonText(), "Finish");
    EXPECT_TRUE(setup.nextButton().isEnabled());
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.logLines.contains("Information: Completed."); }, 20000));
    pumpMessages(2000); // the bars move towards their values over more than a second

    // No album name was typed here, so the default one names the folder.
    const auto album = folder.getChildFile("Untitled Album");
    // The exact text for two tracks: a start and an end line per file in track order, then one
    // closing line for the run. Any additional log line would fail the comparison.
    const auto expectedLog =
        "Information: Started export to file: " + album.getChildFile("Side A.wav").getFullPathName() +
        "\nInformation: Completed processing. File successfully exported.\n" +
        "Information: Started export to file: " + album.getChildFile("Side B.wav").getFullPathName() +
        "\nInformation: Completed processing. File successfully exported.\nInformation: Completed.\n";
    auto& log = child<juce::TextEditor>(page, "logEditor");
    EXPECT_EQ(log.getText(), expectedLog);
    // The caret at the end keeps the newest lines in view.
    EXPECT_EQ(log.getCaretPosition(), log.getTotalNumChars());
    EXPECT_TRUE(log.isReadOnly());
    EXPECT_EQ(child<juce::Label>(page, "currentTrackIndicator").getText(), "");
    // The finished total stops just short of 1.0. JUCE's stock look draws a progress bar as
    // indeterminate from 1.0 on, but as filled below it.
    EXPECT_EQ(wizard.totalProgress, 0.99999);

    page.setSize(800, 600);
    expectBounds(page, {{"m_logLabel", {12, 8, 760, 24}},
                        {"logEditor", {16, 32, 768, 456}},
                        {"totalProgressLabel", {16, 504, 168, 24}},
                        {"totalProgressBar", {184, 504, 600, 24}},
                        {"trackProgressLabel", {16, 536, 168, 24}},
                        {"trackProgressBar", {184, 536, 600, 24}},
                        {"currentTrackLabel", {16, 568, 168, 24}},
                        {"currentTrackIndicator", {184, 568, 592, 24}}});
    // The paths in the log differ from run to run.
    KELM_EXPECT_SCREENSHOT(page, "progress-page",
                           ScreenshotTolerance{8, 0.002, {juce::Rectangle<int>(16, 32, 768, 456)}});

    // Finish after an export closes without the question.
    setup.nextButton().triggerClick();
    pumpMessages(20);
    EXPECT_TRUE(wizard.canClose());
}

/** Holds the clip's worker until released. */
class GateTask : public BaseTask
{
public:
    // Polls once a millisecond, keeping the worker busy so that tasks queued behind it cannot
    // start. The completion is told last, after the gate has opened.
    void run() override
    {
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        notifyCompleted();
    }
    // Atomic because the test's thread sets it while the worker reads it.
    std::atomic<bool> open{false};
};

TEST(ProgressPageTest, AnExportGoesOnAfterBackAndTheLogFollowsIt)
{
    ExportWizard setup({32, 64, 80, 96});
    auto& wizard = *setup.wizard;
    auto& folderEditor = child<juce::TextEditor>(setup.page(), "targetFolderEditor");
    // Set without a change message; Process still picks up the folder, as it reads the field's
    // text.
    folderEditor.setText(juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName(), false);
    // The progress page exists before it is first shown, so its initial dash can be checked among
    // the wizard's pages.
    for (auto* candidate : wizard.getPages())
    {
        if (candidate->getPageId() == 128)
        {
            EXPECT_EQ(child<juce::Label>(*candidate, "currentTrackIndicator").getText(), "-");
        }
    }
    // Started before Process, so the export has to wait behind it: the track list is taken only
    // after the clip's queued tasks.
    auto gate = std::make_shared<GateTask>();
    wizard.clip->startTask(gate);
    setup.nextButton().triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.getCurrentPage()->getPageId() == 128; }));
    auto& page = setup.page();
    // Nothing written yet: the dash of the start gives way to the empty status (a busy machine may take a while).
    EXPECT_TRUE(pumpMessagesUntil([&] { return child<juce::Label>(page, "currentTrackIndicator").getText().isEmpty(); },
                                  20000));
    EXPECT_EQ(child<juce::TextEditor>(page, "logEditor").getText(), "");

    // Back from the progress page leads to the export choice (80), not to the files page. From
    // here on, page refers to a page that is no longer current.
    dynamic_cast<juce::Button*>(wizard.findChildWithID("backButton"))->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.getCurrentPage()->getPageId() == 80; }));
    // Opened only after leaving, so the tracks are written while the progress page is hidden.
    gate->open = true;
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.logLines.contains("Information: Completed."); }, 20000));
    // Waited for separately, because the editor may show the last line later than the wizard's own
    // list holds it.
    EXPECT_TRUE(pumpMessagesUntil(
        [&] { return child<juce::TextEditor>(page, "logEditor").getText().endsWith("Information: Completed.\n"); },
        20000));
}

TEST(BurnPageTest, BurnsTheTracksToAnImageAndCountsAsExported)
{
    const auto image = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("disc.bin");
    // Set before the wizard is built, and restored only after it is gone. For libburn an address
    // beginning with "stdio:" is a file acting as a drive, so the burn ends up in disc.bin.
    ScopedEnvironment drives("KELM_CD_PSEUDO_DRIVES", ("stdio:" + image.getFullPathName()).toRawUTF8());
    ExportWizard setup({32, 64, 80, 112});
    auto& wizard = *setup.wizard;
    auto& page = setup.page();
    // The layout is filled once the clip's queued tasks have run.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard.isBuildingCdLayout(); }, 20000));
    EXPECT_EQ(wizard.cdLayout->getNumTracks(), 2);
    EXPECT_EQ(setup.nextButton().getButtonText(), "Finish");

    // A split added on the repair page gives one more track when the page is shown again.
    ASSERT_TRUE(wizard.showPage(64));
    // With splits at 0, 1 and 2 s the clip falls into three tracks of one second each.
    wizard.clip->addAnchor(std::make_shared<Anchor>(AnchorType::TrackSplit, 2 * rate, 0));
    ASSERT_TRUE(wizard.showPage(80) && wizard.showPage(112));
    // Showing the page again rebuilds the layout, so the wait is needed a second time before
    // counting.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard.isBuildingCdLayout(); }, 20000));
    EXPECT_EQ(wizard.cdLayout->getNumTracks(), 3);

    page.setSize(800, 200);
    auto& panel = child(page, "burnComponent");
    // The recorders are listed when the scan on the recorder's worker ends.
    auto& burn = child<juce::TextButton>(panel, "burnButton");
    ASSERT_TRUE(pumpMessagesUntil([&] { return burn.isEnabled(); }, 60000));
    // The panel is centred: (800 - 600) / 2 = 100 across and (200 - 176) / 2 = 12 down.
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(100, 12, 600, 176));
    // The header ends where the panel begins: 12 - 48 = -36, so most of it is cut off at this
    // height.
    EXPECT_EQ(child(page, "headerLabel").getBounds(), juce::Rectangle<int>(100, -36, 600, 48));
    // Taller than its initial size, as in the wizard, so that the header shows; the image's path differs per run.
    page.setSize(800, 300);
    // The combo's bounds are relative to the panel, so the panel's position is added to mask the
    // right area of the page.
    KELM_EXPECT_SCREENSHOT(
        page, "burn-page",
        ScreenshotTolerance{8, 0.002, {child(panel, "deviceCombo").getBounds() + panel.getPosition()}});

    ScriptedModals modals; // an error box would fail the test
    EXPECT_FALSE(wizard.isExportingOrBurning());
    burn.triggerClick();
    // Either state will do: a quick burn could start and end between two polls, and waiting for
    // the busy state alone would then miss it.
    EXPECT_TRUE(pumpMessagesUntil([&] { return wizard.isExportingOrBurning() || wizard.audioExported; }));
    ASSERT_TRUE(pumpMessagesUntil([&] { return wizard.audioExported; }, 60000))
        << dynamic_cast<BurnCDComponent&>(panel).getStatusBar().getStatusTextLabel().getText();
    // Disc audio is 16-bit stereo, 4 bytes a frame: 3 * 44100 * 4 = 529200 bytes, or 225 sectors
    // of 2352. This is a lower bound, as the image may hold more than the clip's audio.
    EXPECT_GE(image.getSize(), 3 * rate * 4);
    EXPECT_FALSE(wizard.isExportingOrBurning());
    // Finish closes without the question.
    setup.nextButton().triggerClick();
    pumpMessages(20);
    EXPECT_TRUE(wizard.canClose());
}

TEST(BurnPageTest, WithoutARecorderBurnIsDisabledAndFinishAsks)
{
    ScopedEnvironment drives("KELM_CD_PSEUDO_DRIVES", nullptr);
    ExportWizard setup({32, 64, 80, 112});
    EXPECT_FALSE(child<juce::TextButton>(setup.page(), "burnButton").isEnabled());
    ScriptedModals modals;
    // Queued before canClose(), which asks the question itself and turns the answer into its
    // result. The returned number is the index of the button, counted from 0.
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.message, "No audio was exported, are you sure you want to close the Cleaning Wizard?");
            return 1; // No
        });
    EXPECT_FALSE(setup.wizard->canClose());
}
} // namespace
} // namespace kelm::test::exportpagestest
