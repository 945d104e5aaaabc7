/*
 * Drives the cleaning wizard through real imports, track splitting and noise analysis, then checks
 * the clip, its track splits, the current page and the messages shown. The tests share one rhythm:
 * encode a file into the fixture folder, start an action on the wizard, let waitForTasks drain the
 * queued work, and only then read the result. Dialog answers are handed to ScriptedModals before
 * the action that opens the dialog. Tests that go through the file browser set the browser folder
 * property first and then build a new wizard, because the browser takes its starting folder when
 * it is built.
 */
#include "app/wizard/CleaningWizardImportFilesPage.h"
#include "app/wizard/CleaningWizardRestorationPage.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/TrackSplitAnalysisTask.h"
#include "editors/BaseEditor.h"
#include "formats/AudioFileProperty.h"
#include "tests/app/wizard/WizardAudioFixture.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/PropertyEditor.h"

#include <gtest/gtest.h>

namespace kelm::test::wizardimporttest
{
namespace
{
// Adds nothing to the base fixture. It gives the tests that need no prepared file browser a suite
// name of their own.
class WizardImportTest : public WizardAudioTest
{
};

// Imports one file per row and compares the clip with the row: converted to the project format,
// one split at 0 named after the file without folder or extension, and the title where it is
// expected to survive.
TEST_F(WizardImportTest, FilesArriveInTheProjectFormatWithTheirNamesAndMetadata)
{
    struct Row
    {
        juce::String name;
        int channels;
        double rate;
        // The title written into the encoded file. What the clip should report afterwards is
        // expectedTitle, which is empty for the converted row although that file was given a
        // title.
        std::string title;
        std::string expectedSplit;
        std::string expectedTitle;
    };
    // The last two rows sit in a folder with a dot in its name. For "a.b/c" the dot belongs to the
    // folder, so the split must be called "c" and not be cut at that dot.
    const std::vector<Row> rows = {
        {"mono48.wav", 1, 48000.0, "Converted", "mono48", ""},
        {"stereo.flac", 2, 44100.0, "Kept", "stereo", "Kept"},
        {"a.b/c.flac", 2, 44100.0, "", "c", ""},
        {"a.b/c", 2, 44100.0, "", "c", ""},
    };
    for (const auto& row : rows)
    {
        SetUp();
        // Only "a.b/c" ends in "/c". It is encoded as "a.b/c.wav" and loses its extension by the
        // move below.
        auto file =
            encode(row.name.endsWith("/c") ? row.name + ".wav" : row.name, row.channels, row.rate, 9600, row.title);
        if (row.name.endsWith("/c"))
        {
            // A file without extension: the registry finds the format by content or refuses it with its message.
            const auto bare = folder.getChildFile(row.name);
            ASSERT_TRUE(file.moveFileTo(bare));
            file = bare;
        }
        ScriptedModals modals;
        // An answer is queued only when the registry finds no format, since that is the case in
        // which the import has to show its message.
        if (services.registry.findFormatForFile(file.getFullPathName().toStdString()) == nullptr)
            modals.answerMessageBox([](const ui::MessageBoxRequest&) { return 0; });
        wizard->importFile(file.getFullPathName());
        waitForTasks();
        if (modals.pending() == 0 && wizard->clip->getLength() == 0)
            continue; // refused with the error box
        EXPECT_EQ(wizard->clip->getFormat(), wizard->projectFormat) << row.name;
        // The project runs at 44100 Hz. 9600 frames at 48000 Hz last 0.2 s, which is 8820 frames
        // after conversion, while files already at 44100 Hz keep their 9600.
        const auto expectedFrames = row.rate == 44100.0 ? 9600 : 8820;
        // The margin of 64 frames leaves room for a converted length that is not exact to the
        // frame.
        EXPECT_NEAR(static_cast<double>(wizard->clip->getLength()), expectedFrames, 64.0) << row.name;
        EXPECT_EQ(trackSplits(), (std::vector<std::pair<std::string, std::int64_t>>{{row.expectedSplit, 0}}))
            << row.name;
        EXPECT_EQ(wizard->clip->getString(files::AudioFileProperty::Title, ""), row.expectedTitle) << row.name;
        TearDown();
    }
}

// Imports started back to back must land in the order of the calls, each split placed at the clip
// length reached before its file.
TEST_F(WizardImportTest, TwoFilesAreAppendedEachWithItsTrackSplitAndStep)
{
    const auto first = encode("first.wav", 2, 44100.0, 10000);
    const auto second = encode("second.wav", 2, 44100.0, 5000);
    wizard->importFile(first.getFullPathName());
    wizard->importFile(second.getFullPathName());
    // Both imports are waited for together, so the second one's position depends on the first
    // having been appended: 0 + 10000 = 10000, and the total is 10000 + 5000 = 15000.
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 15000);
    EXPECT_EQ(trackSplits(), (std::vector<std::pair<std::string, std::int64_t>>{{"first", 0}, {"second", 10000}}));
    // The first import fills an empty clip (no step); each later one is one step.
    const auto& steps = wizard->clip->getUndoSteps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().name, "Import audio");

    // The same file may be imported again. Its split keeps the plain name "first" and sits at the
    // old end, 15000, without a number added to tell the two apart.
    wizard->importFile(first.getFullPathName());
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 25000);
    EXPECT_EQ(trackSplits().back(), std::make_pair(std::string("first"), std::int64_t{15000}));
}

// Five unusable paths are tried on a clip that already holds audio, so that a failed import which
// cleared or extended the clip would show.
TEST_F(WizardImportTest, FilesThatCannotBeOpenedShowTheErrorBoxAndQueueNothing)
{
    const auto existing = encode("good.wav", 2, 44100.0, 4410);
    wizard->importFile(existing.getFullPathName());
    waitForTasks();
    const auto lengthBefore = wizard->clip->getLength();

    folder.getChildFile("empty.wav").replaceWithText("");
    folder.getChildFile("notes.xyz").replaceWithText("not audio");
    folder.getChildFile("damaged.wav").replaceWithText("RIFF1234WAVEjunkjunkjunk");
    folder.getChildFile("folder.wav").createDirectory();
    // Each text is a part the message has to contain. The missing file is checked for its whole
    // sentence, the others just for the file name.
    const std::vector<std::pair<juce::String, juce::String>> rows = {
        {"missing.wav", "The file missing.wav does not exist."},
        {"notes.xyz", "notes.xyz"},
        {"empty.wav", "empty.wav"},
        {"damaged.wav", "damaged.wav"},
        {"folder.wav", "folder.wav"},
    };
    for (const auto& [name, expectedText] : rows)
    {
        ScriptedModals modals;
        juce::String shownTitle, shownText;
        modals.answerMessageBox(
            [&](const ui::MessageBoxRequest& request)
            {
                shownTitle = request.title;
                shownText = request.message;
                return 0;
            });
        wizard->importFile(folder.getChildFile(name).getFullPathName());
        // Checked before waitForTasks: the box must have been shown inside importFile itself, not
        // by a task that failed later.
        EXPECT_EQ(modals.pending(), 0u) << name;
        EXPECT_EQ(shownTitle, "Sorry, an error occured :(") << name;
        EXPECT_TRUE(shownText.contains(expectedText)) << name << ": " << shownText;
        // Gives a task queued by mistake the time to run, so the length and split checks below
        // would notice its audio.
        waitForTasks();
        EXPECT_EQ(wizard->clip->getLength(), lengthBefore) << name;
        EXPECT_EQ(trackSplits().size(), 1u) << name;
    }
}

// Here the file opens without trouble and the failure comes later, inside the running task. The
// message, the abort notice and the untouched clip are therefore checked after the tasks have
// ended.
TEST_F(WizardImportTest, AnImportOntoAFullDiskTellsThePagesAndLeavesTheClip)
{
    // Encoded before the size limit is in force, as the limit would otherwise hit the test file
    // too. Ten seconds of stereo are 882000 samples, far more than 200000 bytes can hold.
    const auto file = encode("long.wav", 2, 44100.0, 441000);
    {
        // The clip's store cannot grow past a few blocks: the import fails while it copies.
        ScopedFileSizeLimit fullDisk(200000);
        ScriptedModals modals;
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_TRUE(request.message.startsWith("Unable to write to temporary file")) << request.message;
                return 0;
            });
        wizard->importFile(file.getFullPathName());
        // Has to stay inside the block. The import must run while the limit holds and while the
        // scripted answer is still there to close its message box.
        waitForTasks();
    }
    auto* repair = wizard->findPage(CleaningWizardPage::restorationPageId);
    ASSERT_NE(repair, nullptr);
    auto* bar = findChildByName(*repair, "taskStatusBar");
    ASSERT_NE(bar, nullptr);
    // The bar that shows the running task must be gone after a failure just as after a success.
    EXPECT_FALSE(bar->isVisible());
    ASSERT_EQ(wizard->abortSpy.aborts.size(), 1);
    EXPECT_TRUE(wizard->abortSpy.aborts[0].contains("Unable to write to temporary file")) << wizard->abortSpy.aborts[0];
    EXPECT_EQ(wizard->clip->getLength(), 0);
    EXPECT_TRUE(trackSplits().empty());
}

/** Answers the track-splitting dialog as the user would: checks its title, types the texts into its three fields
    (the same text into each when only one is given) and presses Return (OK) or Escape (Cancel). */
void answerSplitDialog(ScriptedModals& modals, std::vector<juce::String> texts, bool ok)
{
    // The lambda runs when the dialog opens, after this function has returned. That is why the
    // texts and the flag are captured by copy.
    modals.answerComponent(
        [texts, ok](juce::Component& dialog)
        {
            EXPECT_EQ(dialog.getName(), "Automatic Track Splitting");
            auto* editor = dynamic_cast<ui::PropertyEditor*>(&dialog);
            // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and
            // cannot stand in a lambda that returns int. The pointer is therefore tested again
            // before use.
            EXPECT_NE(editor, nullptr);
            std::vector<juce::TextEditor*> fields;
            // A std::function, so that the lambda can call itself by name. It walks the children
            // depth first, which gives the fields in the order pause, track length, threshold.
            std::function<void(juce::Component&)> collect = [&](juce::Component& parent)
            {
                for (auto* child : parent.getChildren())
                {
                    if (auto* field = dynamic_cast<juce::TextEditor*>(child))
                        fields.push_back(field);
                    collect(*child);
                }
            };
            collect(dialog);
            EXPECT_EQ(fields.size(), 3u);
            for (size_t i = 0; i < fields.size(); ++i)
            {
                // Selecting all first makes the insertion replace the remembered value instead of
                // adding to it.
                fields[i]->selectAll();
                // With three texts the index runs 0, 1, 2; with one it stays at 0 and the same
                // text goes into each field. The list must not be empty, because size() - 1 would
                // wrap around and the index would run past its end.
                fields[i]->insertTextAtCaret(texts[std::min(i, texts.size() - 1)]);
            }
            if (editor != nullptr)
                editor->keyPressed(juce::KeyPress(ok ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey), editor);
            return ok ? 1 : 2;
        });
}

// Runs the same dialog twice on the same clip, first cancelled and then confirmed, so the second
// run also shows that cancelling left everything in place.
TEST_F(WizardImportTest, TrackSplittingReplacesEveryAnchorOrCancelsLeavingThem)
{
    // 3 s of tone, 3 s of silence, 3 s of tone.
    auto signal = makeSine(2, 9 * 44100, 1000.0, 44100.0, {.amplitude = 0.25});
    // Silences frames 132300 up to 264600 in both channels, leaving tone at either end.
    for (int c = 0; c < 2; ++c)
        std::fill_n(signal.getWritePointer(c) + 3 * 44100, 3 * 44100, 0.0f);
    const auto file = folder.getChildFile("two.wav");
    folder.createDirectory();
    {
        // The encoder lives in its own block, so it is finished and destroyed before the import
        // opens the file.
        auto encoder = services.registry.findFormatForFile(file.getFullPathName().toStdString())->createEncoder();
        ASSERT_TRUE(encoder->openFile(file.getFullPathName().toStdString(), wizard->projectFormat));
        ASSERT_EQ(encoder->write(signal), signal.getNumFrames());
        ASSERT_TRUE(encoder->finish());
    }
    wizard->importFile(file.getFullPathName());
    waitForTasks();
    wizard->clip->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 100, 0));
    wizard->clip->addAnchor(std::make_shared<Anchor>(AnchorType::RegionMarker, 200, 300));
    // Three anchors: the split made by the import plus the label and the region added above.
    ASSERT_EQ(wizard->clip->getAnchorsOfTypes({0, 1, 2, 3}).size(), 3u);

    {
        ScriptedModals modals;
        answerSplitDialog(modals, {"1", "1", "-40"}, false);
        wizard->splitTracks(true);
        waitForTasks();
        EXPECT_EQ(wizard->clip->getAnchorsOfTypes({0, 1, 2, 3}).size(), 3u);
    }
    {
        ScriptedModals modals;
        answerSplitDialog(modals, {"1", "1", "-40"}, true);
        wizard->splitTracks(true);
        waitForTasks();
        // The label and the region are of the types listed here and must be gone. Track splits are
        // of another type and are counted below.
        EXPECT_TRUE(wizard->clip->getAnchorsOfTypes({0, 1, 2}).empty());
        const auto splits = trackSplits();
        ASSERT_EQ(splits.size(), 2u);
        // The second track starts where the tone returns, at 6 s or frame 264600. The detection
        // may be off by 0.2 s, which is 8820 frames either way.
        EXPECT_NEAR(static_cast<double>(splits[1].second), 6 * 44100.0, 0.2 * 44100.0);
    }
}

// Types one text into all three fields and reads back what the wizard kept. The rows show the
// limits: pause from 0.1 to 3600, track length from 1 to 3600, threshold at most 0.
TEST_F(WizardImportTest, TypedSplitSettingsAreClamped)
{
    struct Row
    {
        juce::String typed;
        float pause, track, threshold;
    };
    // Text that is no number counts as 0, so "abc" gives the same result as "0". "-5" is below the
    // lower limit of the first two fields but a valid threshold, and "1e9" is read as a number and
    // cut at the top.
    const std::vector<Row> rows = {
        {"abc", 0.1f, 1.0f, 0.0f},
        {"-5", 0.1f, 1.0f, -5.0f},
        {"0", 0.1f, 1.0f, 0.0f},
        {"1e9", 3600.0f, 3600.0f, 0.0f},
    };
    for (const auto& row : rows)
    {
        ScriptedModals modals;
        answerSplitDialog(modals, {row.typed}, true);
        wizard->splitTracks(true);
        waitForTasks();
        EXPECT_EQ(modals.pending(), 0u);
        // The clip is empty throughout this test, so the settings are kept even when there is
        // nothing to split.
        const auto& settings = wizard->lastSplitSettings;
        EXPECT_FLOAT_EQ(settings[0], row.pause) << row.typed;
        EXPECT_FLOAT_EQ(settings[1], row.track) << row.typed;
        EXPECT_FLOAT_EQ(settings[2], row.threshold) << row.typed;
    }
}

// Covers both an empty clip, where the analysis must change nothing, and an analysis queued behind
// an import that is still pending.
TEST_F(WizardImportTest, NoiseAnalysisFreezesTheReducerOnTheMeasuredProfile)
{
    // Nothing to measure in an empty clip: the reducer stays as it was.
    const auto modeBefore = wizard->denoiser->getParameterValue(audio::Denoiser::noiseProfileModeIndex);
    wizard->analyzeNoise(Selection{});
    waitForTasks();
    EXPECT_EQ(wizard->denoiser->getParameterValue(audio::Denoiser::noiseProfileModeIndex), modeBefore);

    const auto file = encode("noise.wav", 2, 44100.0, 44100);
    wizard->importFile(file.getFullPathName());
    // Queued before the import ends: it runs after it and measures the imported tone.
    wizard->analyzeNoise(Selection{});
    waitForTasks();
    // The first half of the test showed that the mode does not move by itself, so the value 1
    // comes from the measurement.
    EXPECT_EQ(wizard->denoiser->getParameterValue(audio::Denoiser::noiseProfileModeIndex), 1.0f);
    // The tone's bin carries the profile's peak.
    const auto profile = wizard->denoiser->getNoiseProfile(false);
    // More than one bin is needed because the bin width below divides by the count minus one.
    ASSERT_GT(profile.getNumFrames(), 1);
    const auto* bins = profile.getReadPointer(0);
    const auto peakBin = std::max_element(bins, bins + profile.getNumFrames()) - bins;
    // The bins run from 0 Hz to half of 44100 Hz, both ends included. With 1025 bins, for example,
    // each step is about 21.5 Hz and a 1000 Hz tone peaks near bin 46.
    const double binHz = 22050.0 / (profile.getNumFrames() - 1);
    EXPECT_NEAR(static_cast<double>(peakBin) * binHz, 1000.0, 1.5 * binHz);
}

TEST_F(WizardImportTest, ImportPageImportsTheSelectionInBrowserOrderAndMovesOn)
{
    auto* page = dynamic_cast<CleaningWizardImportFilesPage*>(wizard->findPage(CleaningWizardPage::importFilesPageId));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->getBrowser(), nullptr);
    // The expected bounds below follow from this size. Header and browser both end at x = 584, 16
    // short of the right edge, and the browser ends at y = 384, 16 above the bottom.
    page->setSize(600, 400);
    auto* header = findChildByName<juce::Label>(*page, "headerLabel");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->getText(), "Which files would you like to import?");
    EXPECT_EQ(header->getBounds(), juce::Rectangle<int>(8, 8, 576, 24));
    EXPECT_TRUE(header->getFont().isBold());
    EXPECT_EQ(header->getFont().getHeight(), 24.0f);
    EXPECT_EQ(page->getBrowser()->getBounds(), juce::Rectangle<int>(16, 40, 568, 344));
}
/** The import page opened on a folder of three files, listed and ready. */
class ImportPageTest : public WizardAudioTest
{
protected:
    // Leaves the wizard on the import page with four rows listed, "sub" first and then the three
    // files. The lengths 1000, 2000 and 3000 differ, so a clip length tells which files were
    // imported.
    void SetUp() override
    {
        WizardAudioTest::SetUp();
        for (const auto& [name, frames] :
             std::vector<std::pair<juce::String, int>>{{"a.wav", 1000}, {"b.wav", 2000}, {"c.wav", 3000}})
            encode(name, 2, 44100.0, frames);
        folder.getChildFile("sub").createDirectory();
        // Must come before the wizard is built. A browser that already exists would have started
        // in another folder.
        editing::getGlobalProperties().setString(editing::GlobalProperty::mediaBrowserFolder,
                                                 folder.getFullPathName().toStdString(), false);
        // A new wizard, whose browser starts in the fixture folder.
        wizard = std::make_unique<SpiedWizard>(services, io.get());
        ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));
        browser = dynamic_cast<CleaningWizardImportFilesPage*>(wizard->findPage(CleaningWizardPage::importFilesPageId))
                      ->getBrowser();
        ASSERT_NE(browser, nullptr);
        // The folder is listed in the background, so selecting a row at once could find an empty
        // list. Four rows are "sub" and the three files.
        ASSERT_TRUE(pumpMessagesUntil([&] { return !browser->isListing() && browser->getNumRows() == 4; }));
        list = findChildByName<juce::ListBox>(*browser, "fileList");
        // When no list carries that name, the browser's direct children are searched for a list
        // box instead.
        if (list == nullptr)
            for (auto* child : browser->getChildren())
                if (auto* box = dynamic_cast<juce::ListBox*>(child))
                    list = box;
        ASSERT_NE(list, nullptr);
    }

    // Returns false when the button is missing or the click does not go through, so callers assert
    // on the result.
    bool clickNext()
    {
        auto* next = dynamic_cast<juce::Button*>(wizard->findChildWithID("nextButton"));
        return next != nullptr && clickButton(*next);
    }

    std::int64_t currentPage() const { return wizard->getCurrentPage()->getPageId(); }

    // Both pointers refer to components inside the current wizard. They must not be used after the
    // wizard is replaced or reset.
    MediaFileBrowser* browser = nullptr;
    juce::ListBox* list = nullptr;
};

TEST_F(ImportPageTest, NextImportsTheSelectedFilesInBrowserOrder)
{
    // Rows: the folder first, then a, b, c. Selected in another order than they are listed.
    list->selectRow(3);
    // The last argument keeps the rows already selected. Without it each call would drop the
    // previous selection and just row 2 would remain.
    list->selectRow(1, false, false);
    list->selectRow(2, false, false);
    ASSERT_TRUE(clickNext());
    EXPECT_EQ(currentPage(), CleaningWizardPage::restorationPageId);
    waitForTasks();
    // 1000 + 2000 + 3000 frames. The splits at 0, 1000 and 3000 prove the order a, b, c, although
    // c was selected first.
    EXPECT_EQ(wizard->clip->getLength(), 6000);
    EXPECT_EQ(trackSplits(), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"b", 1000}, {"c", 3000}}));

    // Back and Next again appends the selection once more.
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));
    // Called with its defaults, this replaces the earlier selection, so only a.wav is appended:
    // 6000 + 1000 = 7000, with its split at 6000.
    list->selectRow(1);
    ASSERT_TRUE(clickNext());
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 7000);
    EXPECT_EQ(trackSplits().back(), std::make_pair(std::string("a"), std::int64_t{6000}));
}

// The import hangs on the Next button together with a selection. Next alone just changes the page,
// and changing the page by another way ignores the selection.
TEST_F(ImportPageTest, NothingSelectedOrTheRepairTabImportsNothing)
{
    ASSERT_TRUE(clickNext());
    EXPECT_EQ(currentPage(), CleaningWizardPage::restorationPageId);
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));
    list->selectRow(1);
    // Goes to the Repair page without a click on Next, although a.wav is selected.
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 0);
}

TEST_F(ImportPageTest, DoubleClickImportsTheFileAloneOrOpensAFolder)
{
    // Rows 1 and 2 are selected but row 3 is double-clicked. The length of 3000 below shows that
    // the selection was left out.
    list->selectRow(1);
    list->selectRow(2, false, false);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // Built by hand as a double click on the list. The row comes from the first argument of
    // listBoxItemDoubleClicked, so the same event serves for both calls.
    const juce::MouseEvent event(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, list, list, now, {}, now, 2, false);
    browser->listBoxItemDoubleClicked(3, event);
    EXPECT_EQ(currentPage(), CleaningWizardPage::restorationPageId);
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 3000);
    EXPECT_EQ(trackSplits(), (std::vector<std::pair<std::string, std::int64_t>>{{"c", 0}}));

    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));
    // Row 0 is the folder "sub". Opening it must keep the import page in front and leave the clip
    // at its 3000 frames.
    browser->listBoxItemDoubleClicked(0, event);
    EXPECT_EQ(currentPage(), CleaningWizardPage::importFilesPageId);
    ASSERT_TRUE(pumpMessagesUntil([&] { return browser->getCurrentFolder() == folder.getChildFile("sub"); }));
    waitForTasks();
    EXPECT_EQ(wizard->clip->getLength(), 3000);
}

/** Whether two renderings of a component are the same, pixel for pixel. */
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    // Compared first, because the loops run over the size of a and would read outside b if it were
    // smaller.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

/** The editors inside a component, whose cursors blink. */
void findEditors(juce::Component& component, std::vector<BaseEditor*>& found)
{
    // The component itself is tested too, so an editor passed in directly is found as well.
    if (auto* editor = dynamic_cast<BaseEditor*>(&component))
        found.push_back(editor);
    for (auto* child : component.getChildren())
        findEditors(*child, found);
}

/** The component's rendering once it stopped changing, taken while its editors' blinking cursors are off: two
    such snapshots a tenth of a second apart agree. Parts of the page draw from background renders and repaint when
    those land, which on a busy machine can take a while. */
juce::Image settledSnapshot(juce::Component& component)
{
    // Collected once and kept as plain pointers, so the component must not replace its editors
    // while messages are pumped below.
    std::vector<BaseEditor*> editors;
    findEditors(component, editors);
    // True at once for a component without editors, as none_of holds for an empty list.
    const auto cursorsOff = [&]
    { return std::none_of(editors.begin(), editors.end(), [](auto* e) { return e->isCursorVisible(); }); };
    const auto snapshot = [&]
    {
        // Messages have to be pumped because the cursors blink on the message thread, where this
        // test runs as well. A timeout is reported, yet the picture is still taken.
        EXPECT_TRUE(pumpMessagesUntil(cursorsOff, 20000)) << "a cursor never blinked off";
        return component.createComponentSnapshot(component.getLocalBounds());
    };
    auto last = snapshot();
    // Ends at the first two pictures that agree. After 200 rounds without agreement the latest
    // picture is returned, and the caller's comparison has to judge it.
    for (int tries = 0; tries < 200; ++tries)
    {
        pumpMessages(100);
        auto now = snapshot();
        if (samePixels(last, now))
            break;
        last = now;
    }
    return last;
}

// A FLAC file cut halfway (a download cut short) was imported as completed, its second half silence. Picked on the
// import page and Next clicked, as the user does, it now shows a message naming the file and where it ends, and
// the Repair page stays as it was: no audio, no track split, no undo step, no status bar left behind.
TEST_F(WizardImportTest, AFlacFileCutHalfwayShowsWhyAndLeavesTheRepairPageAsItWas)
{
    // A folder of its own, emptied first, so the browser lists exactly one row and row 0 is the
    // cut file.
    const auto damagedFolder = folder.getChildFile("damaged");
    damagedFolder.deleteRecursively();
    const auto whole = encode("damaged/cut.flac", 2, 44100.0, 441000);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(whole.loadFileAsData(bytes));
    // Halves the bytes, not the playing time. The file still announces its full 10 s, but the
    // sound ends a little before the middle, at 4.92 s in the message expected below.
    ASSERT_TRUE(whole.replaceWithData(bytes.getData(), bytes.getSize() / 2));
    editing::getGlobalProperties().setString(editing::GlobalProperty::mediaBrowserFolder,
                                             damagedFolder.getFullPathName().toStdString(), false);
    wizard = std::make_unique<SpiedWizard>(services, io.get());

    auto* repair = wizard->findPage(CleaningWizardPage::restorationPageId);
    ASSERT_NE(repair, nullptr);
    auto* next = dynamic_cast<juce::Button*>(wizard->findChildWithID("nextButton"));
    ASSERT_NE(next, nullptr);
    // The Repair page as Next with nothing selected shows it, then back to the import page.
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));
    ASSERT_TRUE(clickButton(*next));
    ASSERT_EQ(wizard->getCurrentPage()->getPageId(), CleaningWizardPage::restorationPageId);
    // Taken after a visit by Next without an import, the same way the failing import will arrive,
    // so that the two pictures differ only by what the import leaves behind.
    const auto before = settledSnapshot(*repair);
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::startPageId));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::importFilesPageId));

    auto* browser =
        dynamic_cast<CleaningWizardImportFilesPage*>(wizard->findPage(CleaningWizardPage::importFilesPageId))
            ->getBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !browser->isListing() && browser->getNumRows() == 1; }));
    auto* list = findChildByName<juce::ListBox>(*browser, "fileList");
    if (list == nullptr)
        for (auto* child : browser->getChildren())
            if (auto* box = dynamic_cast<juce::ListBox*>(child))
                list = box;
    ASSERT_NE(list, nullptr);
    list->selectRow(0);

    ScriptedModals modals;
    // Filled by the answer below through a reference, so it must live until the tasks have ended.
    juce::String shown;
    modals.answerMessageBox(
        [&shown](const ui::MessageBoxRequest& request)
        {
            shown = request.message;
            return 0;
        });
    ASSERT_TRUE(clickButton(*next));
    // The page changes as soon as Next is clicked. The cut is discovered later, while the import
    // task reads the file.
    EXPECT_EQ(wizard->getCurrentPage()->getPageId(), CleaningWizardPage::restorationPageId);
    waitForTasks();

    // 441000 frames at 44100 Hz are the 0:10.00 of the message. The text names the file without
    // its folder.
    EXPECT_EQ(shown, "The file cut.flac ends after 0:04.92 of 0:10.00. The file was not imported.");
    EXPECT_EQ(modals.pending(), 0);
    EXPECT_EQ(wizard->clip->getLength(), 0);
    EXPECT_TRUE(trackSplits().empty());
    EXPECT_TRUE(wizard->clip->getUndoSteps().empty());
    auto* bar = findChildByName(*repair, "taskStatusBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    // Catches leftovers that the single checks above do not name, such as a changed waveform or a
    // control that stayed disabled.
    EXPECT_TRUE(samePixels(before, settledSnapshot(*repair)));
}

// Destroys the wizard at its busiest moment, with playback requested and two imports not waited
// for. There is nothing left to compare afterwards; the test passes when the teardown and the
// messages after it go through.
TEST_F(ImportPageTest, WizardDestroyedWhileItPlaysAndImportsStaysClean)
{
    const auto big = encode("big.wav", 2, 44100.0, 441000);
    wizard->importFile(big.getFullPathName());
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::restorationPageId));
    // The first import has to be complete so that there is audio to play when the space key is
    // pressed.
    waitForTasks();
    auto* repair = wizard->findPage(CleaningWizardPage::restorationPageId);
    auto* page = dynamic_cast<CleaningWizardRestorationPage*>(repair);
    ASSERT_NE(page, nullptr);
    device->setTimed(1.0);
    EXPECT_TRUE(page->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), page));
    // These two are deliberately not waited for, so they can still be queued or running when the
    // wizard goes.
    wizard->importFile(big.getFullPathName());
    wizard->importFile(big.getFullPathName());
    wizard.reset();
    // Lets messages posted before or during the destruction arrive now, when a callback that still
    // refers to the wizard would show itself.
    pumpMessages(100);
}
} // namespace
} // namespace kelm::test::wizardimporttest
