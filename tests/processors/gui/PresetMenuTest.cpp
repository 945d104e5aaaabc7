/*
 * Tests an editor's preset menu against preset files in temporary factory and user folders. SetUp
 * writes the files and then makes the editor; a test queues answers for the menu, file chooser and
 * message boxes in a ScriptedModals object before it triggers an action, and then checks parameter
 * 0, the preset name and the undo steps. The order matters: an answer has to be queued before the
 * dialog that asks for it opens.
 */
#include "tests/processors/gui/EditorTestFixture.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

namespace kelm::test::presetmenutest
{
namespace
{
// Flattens a menu into lines that can be compared: headers in brackets, submenus as "name >" with
// their items indented by two spaces for each level, other items as number and text. A submenu's
// own number is left out.
std::vector<std::string> describe(const juce::PopupMenu& menu)
{
    std::vector<std::string> rows;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            rows.push_back("[" + item.text.toStdString() + "]");
        else if (item.subMenu != nullptr)
        {
            rows.push_back(item.text.toStdString() + " >");
            for (const auto& inner : describe(*item.subMenu))
                rows.push_back("  " + inner);
        }
        else
            rows.push_back(std::to_string(item.itemID) + " " + item.text.toStdString());
    }
    return rows;
}

class PresetMenuTest : public EditorTest
{
protected:
    void SetUp() override
    {
        // Calls the base set-up directly instead of EditorTest's, so the preset files can be
        // written before makeEditor builds the editor at the end.
        PresetFolderTest::SetUp();
        const auto factory = factoryFolder(processorName);
        // Each preset holds a different value for parameter 0, so that value alone tells which
        // file was loaded.
        writePreset(factory.getChildFile("Soft.xml"), -12.0f);
        writePreset(factory.getChildFile("Hard.xml"), -40.0f);
        writePreset(factory.getChildFile("Vocal").getChildFile("Warm.xml"), -25.0f);
        writePreset(userFolder(processorName).getChildFile("Mine.xml"), -3.0f);
        writePreset(userFolder(processorName).getChildFile("Ours.xml"), -4.0f);
        makeEditor();
    }

    /** Opens the preset menu as the header's button does and lets the script answer it. */
    void openPresetMenu(ScriptedModals& modals)
    {
        // The answer has to be in the script before this click. Pumping ends when the script is
        // used up or after two seconds, and the short extra run lets the chosen item take effect.
        ASSERT_TRUE(clickButton(child("currentPresetButton")));
        pumpMessagesUntil([&] { return modals.pending() == 0; }, 2000);
        pumpMessages(20);
    }

    juce::String presetName() { return child("currentPresetButton").getButtonText(); }
};

TEST_F(PresetMenuTest, MenuListsFactoryAndUserPresetsWithTheirNumbers)
{
    editor->buildPresetMenu();
    // Numbers follow the preset list and not the order on screen: Reset is 8448, then come the
    // factory folder's own files, then the subfolder's Warm as 8451 although it is shown first.
    // User files continue at 8452.
    EXPECT_EQ(describe(editor->getPresetMenu()),
              (std::vector<std::string>{"[Factory presets]", "Vocal >", "  8451 Warm", "8449 Hard", "8450 Soft",
                                        "8448 Reset", "[User presets]", "8452 Mine", "8453 Ours", "[Saving & loading]",
                                        "8208 Save user preset file...", "8209 Load user preset file..."}));
}

TEST_F(PresetMenuTest, AFileAddedWhileOpenIsListedNextTimeAfterTheFactoryPresets)
{
    // The menu is built once before the new file exists, so choosing "Added" works only if opening
    // the menu reads the folders again.
    editor->buildPresetMenu();
    writePreset(userFolder(processorName).getChildFile("Added.xml"), -1.0f);
    ScriptedModals modals;
    modals.chooseMenuItem("Added");
    openPresetMenu(modals);
    EXPECT_EQ(presetName(), "Added");
    EXPECT_EQ(processor->getParameterValue(0), -1.0f);
    // Added sorts before Mine and takes the place Mine had: 8452 - 8448 = 4.
    EXPECT_EQ(processor->getCurrentPresetIndex(), 4); // Reset, Hard, Soft, Warm, then the user folder
}

TEST_F(PresetMenuTest, ResetRestoresTheDefaultsAndDismissalChangesNothing)
{
    // Neither the default of -20 nor the value of a preset, so any load would show.
    processor->setParameterValue(0, -33.0f, nullptr, true);
    ScriptedModals modals;
    modals.dismissMenu();
    openPresetMenu(modals);
    EXPECT_EQ(processor->getParameterValue(0), -33.0f);
    // A dismissed menu must not leave an undo step, and setting the parameter above doesn't make
    // one either.
    EXPECT_FALSE(processor->canUndo());

    // The name is changed first, so that "Reset" below has to come from choosing the item.
    processor->setPresetName("Something");
    modals.chooseMenuItem("Reset");
    openPresetMenu(modals);
    EXPECT_EQ(processor->getParameterValue(0), -20.0f);
    EXPECT_EQ(presetName(), "Reset");
    // The slider follows the parameter asynchronously. The wait ends after a second at the latest,
    // and the check after it gives the verdict.
    pumpMessagesUntil([&] { return editor->threshold.getValue() == -20.0; }, 1000);
    EXPECT_EQ(editor->threshold.getValue(), -20.0);
}

TEST_F(PresetMenuTest, ExportAsksForAFileAndRenamesThePreset)
{
    const auto outside = root.getChildFile("elsewhere");
    ASSERT_TRUE(outside.createDirectory());
    // Says for each target whether the menu should list it afterwards: a file saved in the user
    // folder is listed, one saved elsewhere is not.
    struct ExportCase
    {
        juce::File target;
        bool listed;
    };
    for (const auto& row : {ExportCase{userFolder(processorName).getChildFile("Saved.xml"), true},
                            ExportCase{outside.getChildFile("Away.xml"), false}})
    {
        SCOPED_TRACE(row.target.getFullPathName());
        processor->setParameterValue(0, -8.0f, nullptr, true);
        ScriptedModals modals;
        modals.answerFileChooser(
            [&](const ui::FileChooserRequest& request, juce::Array<juce::File>& results)
            {
                EXPECT_EQ(request.title, "Please choose a file name for the preset file you want to export...");
                EXPECT_EQ(request.initialFileOrDirectory, userFolder(processorName));
                EXPECT_EQ(request.filePatterns, "*.xml");
                // Single bits are tested because the chooser may carry other flags too.
                EXPECT_NE(request.browserFlags & juce::FileBrowserComponent::saveMode, 0);
                EXPECT_NE(request.browserFlags & juce::FileBrowserComponent::warnAboutOverwriting, 0);
                results.add(row.target);
                return true;
            });
        // Goes in by item number, so no menu answer is queued, just the one for the file chooser.
        editor->presetMenuItemChosen(audio::ProcessorUI::exportPresetItemId);
        EXPECT_TRUE(row.target.existsAsFile());
        EXPECT_EQ(presetName(), row.target.getFileNameWithoutExtension());
        // The menu is not rebuilt by the test, so the export itself has to refresh it.
        const auto menu = describe(editor->getPresetMenu());
        const bool listed =
            std::any_of(menu.begin(), menu.end(),
                        [&](const std::string& text)
                        { return text.ends_with(" " + row.target.getFileNameWithoutExtension().toStdString()); });
        EXPECT_EQ(listed, row.listed);
    }
}

TEST_F(PresetMenuTest, ImportFromAnywhereLoadsAndUndoReturns)
{
    const auto file = root.getChildFile("elsewhere").getChildFile("Imported.xml");
    writePreset(file, -50.0f);
    // The value that undo must bring back; it differs from the imported -50.
    processor->setParameterValue(0, -9.0f, nullptr, true);
    ScriptedModals modals;
    // Answers are queued in the order the dialogs appear: the menu first, then the chooser it
    // opens.
    modals.chooseMenuItem("Load user preset file...");
    modals.answerFileChooser(
        [&](const ui::FileChooserRequest& request, juce::Array<juce::File>& results)
        {
            EXPECT_EQ(request.title, "Please select the preset file you want to import...");
            EXPECT_EQ(request.initialFileOrDirectory, userFolder(processorName));
            EXPECT_EQ(request.filePatterns, "*.xml");
            EXPECT_EQ(request.browserFlags & juce::FileBrowserComponent::saveMode, 0);
            results.add(file);
            return true;
        });
    openPresetMenu(modals);
    EXPECT_EQ(processor->getParameterValue(0), -50.0f);
    EXPECT_EQ(presetName(), "Imported");
    // One undo step takes back the whole import.
    ASSERT_TRUE(clickButton(child("undoButton")));
    EXPECT_EQ(processor->getParameterValue(0), -9.0f);
}

TEST_F(PresetMenuTest, FailedExportOrImportShowsTheErrorBoxAndChangesNothing)
{
    // A folder that cannot be made (its parent is a file) fails for every user, root included.
    const auto blocker = root.getChildFile("blocker");
    writeFile(blocker, "a file, not a folder");
    const auto unwritable = blocker.getChildFile("locked");
    const auto notAPreset = root.getChildFile("notes.xml");
    writeFile(notAPreset, "just text");
    processor->setParameterValue(0, -6.0f, nullptr, true);
    processor->setPresetName("Before");

    ScriptedModals modals;
    modals.answerFileChooser(
        [&](const ui::FileChooserRequest&, juce::Array<juce::File>& results)
        {
            results.add(unwritable.getChildFile("Denied.xml"));
            return true;
        });
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            // The message names the file without its folder.
            EXPECT_EQ(request.message, "Unable to create the file Denied.xml.");
            return 0;
        });
    // The chooser's answer leads straight to the error box, so both answers for this step are
    // queued before the call.
    editor->exportPresetFile();

    modals.answerFileChooser(
        [&](const ui::FileChooserRequest&, juce::Array<juce::File>& results)
        {
            // This file exists and can be read, but its content is no preset, so the failure comes
            // from parsing and not from access.
            results.add(notAPreset);
            return true;
        });
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.message, "The file notes.xml does not seem to be a valid preset file.");
            return 0;
        });
    editor->importPresetFile();
    // The checks inside the answers run only when a dialog asks. An empty script shows that both
    // error boxes really appeared.
    EXPECT_EQ(modals.pending(), 0u);
    EXPECT_EQ(processor->getParameterValue(0), -6.0f);
    EXPECT_EQ(presetName(), "Before");
    EXPECT_EQ(processor->getNumUndoSteps(), 1); // the import's snapshot stays
}
} // namespace
} // namespace kelm::test::presetmenutest
