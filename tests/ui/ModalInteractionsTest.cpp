/*
 * Drives the modal requests of the ui code (message boxes, popup menus, dialogs, file choosers)
 * without a person at the screen. A test queues answers in a ScriptedModals object, then makes the
 * request, and the queued answer supplies the result; lambdas also check what the request carried.
 * One test swaps in the real interactions to see which command line the desktop's folder dialog
 * gets. The last two check the script itself: a request without a fitting answer fails the test,
 * and so does an answer that is left over.
 */
#include "ui/ModalInteractions.h"
#include "core/TranslationHook.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kelm::ui::modalinteractionstest
{
namespace
{
TEST(ModalInteractionsTest, MessageBoxesShowTheirTextsAndReportTheButtonPressed)
{
    test::ScriptedModals modals;
    modals.answerMessageBox(
        [](const MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Save changes?");
            EXPECT_EQ(request.message, "The clip was modified.");
            EXPECT_EQ(request.buttons, juce::StringArray("Yes", "No", "Cancel"));
            // A script answers with the button's index, counted from zero, while the box functions
            // return their own codes. Index 1 of Yes, No, Cancel is "No", which showYesNoCancelBox
            // reports as 2.
            return 1;
        });
    EXPECT_EQ(showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, "Save changes?", "The clip was modified."), 2);

    // Yes gives 1, No gives 2 and Cancel gives 0. The closed box further down gives 0 too, so a
    // caller cannot tell it from Cancel.
    const struct
    {
        const char* button;
        int expected;
    } yesNoCancel[] = {{"Yes", 1}, {"No", 2}, {"Cancel", 0}};
    for (const auto& row : yesNoCancel)
    {
        modals.pressButton(row.button);
        EXPECT_EQ(showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, "t", "m"), row.expected) << row.button;
    }
    // Closed without a button.
    modals.answerMessageBox([](const MessageBoxRequest&) { return -1; });
    EXPECT_EQ(showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, "t", "m"), 0);

    // The button is found by its text, here the caller's own "Remove"; the second call names no
    // buttons and still offers "Cancel".
    modals.pressButton("Remove");
    EXPECT_TRUE(showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "t", "m", "Remove", "Keep"));
    modals.pressButton("Cancel");
    EXPECT_FALSE(showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "t", "m"));
}

TEST(ModalInteractionsTest, ErrorBoxHasTheApplicationsTitleAndOneTranslatedButton)
{
    kelm::setTranslationFunction([](const std::string& text) { return text == "OK" ? "D'accord" : text; });
    test::ScriptedModals modals;
    modals.answerMessageBox(
        [](const MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Sorry, an error occured :(");
            EXPECT_EQ(request.message, "The file is damaged.");
            EXPECT_EQ(request.buttons, juce::StringArray("D'accord"));
            return 0;
        });
    showErrorMessage("The file is damaged.");
    // The function outlives this test unless it is cleared, and later tests would then meet
    // "D'accord" in place of "OK".
    kelm::setTranslationFunction(nullptr);
}

TEST(ModalInteractionsTest, PopupMenusAnswerWithTheChosenItem)
{
    // The items are chosen by text and answered by id. "Redo all" is found inside the submenu and
    // yields 7, a dismissed menu yields 0, and "Redo" must not match the longer "Redo all", which
    // is enabled.
    juce::PopupMenu submenu;
    submenu.addItem(7, "Redo all");
    juce::PopupMenu menu;
    menu.addItem(1, "Undo");
    menu.addItem(2, "Redo", false);
    menu.addSubMenu("More", submenu);

    test::ScriptedModals modals;
    modals.chooseMenuItem("Redo all");
    EXPECT_EQ(getModalInteractions().showPopupMenu(menu, {}), 7);
    modals.dismissMenu();
    EXPECT_EQ(getModalInteractions().showPopupMenu(menu, {}), 0);
    // A disabled item cannot be chosen.
    EXPECT_NONFATAL_FAILURE(
        {
            modals.chooseMenuItem("Redo");
            EXPECT_EQ(getModalInteractions().showPopupMenu(menu, {}), 0);
        },
        "no enabled item \"Redo\"");
}

TEST(ModalInteractionsTest, DialogsSeeTheirContentWhichIsDeletedWhenOwned)
{
    // A SafePointer becomes null when its component is deleted, so it can watch the label without
    // owning it. Ownership passes to options.content; the pointer is null at the end while options
    // is still in scope, which shows that running the dialog released the content.
    juce::Component::SafePointer<juce::Component> content(new juce::Label("settingsPage", "Settings"));
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Preferences";
    options.content.setOwned(content.getComponent());

    test::ScriptedModals modals;
    modals.answerDialog(
        [](juce::DialogWindow::LaunchOptions& shown)
        {
            EXPECT_EQ(shown.dialogTitle, "Preferences");
            EXPECT_EQ(shown.content->getName(), "settingsPage");
            return 1;
        });
    EXPECT_EQ(getModalInteractions().runModalDialog(options), 1);
    EXPECT_EQ(content.getComponent(), nullptr);
}

TEST(ModalInteractionsTest, FileDialogsAndChoosersReturnTheScriptedChoice)
{
    test::ScriptedModals modals;
    modals.answerFileDialog(
        [](FileDialogOptions& options, FileDialogMode mode)
        {
            EXPECT_EQ(options.title, "Open Chain");
            EXPECT_EQ(mode, FileDialogMode::open);
            // The script writes into the caller's own options, as the dialog would, and returns
            // true for an accepted choice.
            options.results.push_back("/music/restore.chain");
            return true;
        });
    FileDialogOptions options("Open Chain", "", files::FileTypeDescription{"Processing Chain File", {"chain"}});
    EXPECT_TRUE(getModalInteractions().showFileDialog(options, FileDialogMode::open, nullptr));
    EXPECT_EQ(options.results, std::vector<std::string>{"/music/restore.chain"});

    modals.answerFileChooser(
        [](const FileChooserRequest& request, juce::Array<juce::File>& results)
        {
            EXPECT_EQ(request.title, "Please choose a folder");
            // The flags are a bit mask, so a single bit is tested here and the others are left
            // open.
            EXPECT_NE(request.browserFlags & juce::FileBrowserComponent::canSelectDirectories, 0);
            results.add(juce::File("/music"));
            return true;
        });
    juce::Array<juce::File> chosen;
    const FileChooserRequest request{"Please choose a folder",
                                     {},
                                     {},
                                     juce::FileBrowserComponent::openMode |
                                         juce::FileBrowserComponent::canSelectDirectories};
    EXPECT_TRUE(getModalInteractions().browseForFiles(request, chosen));
    EXPECT_EQ(chosen, juce::Array<juce::File>{juce::File("/music")});

    modals.answerFileChooser([](const FileChooserRequest&, juce::Array<juce::File>&) { return false; });
    EXPECT_FALSE(getModalInteractions().browseForFiles(request, chosen));
}

// Unscripted, a choice of folders starts the desktop's dialog (a stand-in zenity first on PATH here) in the folder
// the caller names, or its nearest existing parent for a folder still to be made: a path without the trailing "/"
// opened its parent instead, with the folder merely selected.
TEST(ModalInteractionsTest, AFolderChoiceOpensTheDesktopsDialogInTheFolderGiven)
{
    const auto temporary = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const auto bin = temporary.getChildFile("fake-zenity");
    const auto log = temporary.getChildFile("fake-zenity.log");
    ASSERT_TRUE(bin.createDirectory());
    // The fake program writes its arguments to the log, one per line, and then prints a folder as
    // its answer. The "\n" passed last keeps plain line feeds: a carriage return after /bin/sh
    // would be taken as part of the interpreter's name.
    const auto script = bin.getChildFile("zenity");
    script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.getFullPathName() +
                               "'\nprintf '/chosen/folder\\n'\n",
                           false, false, "\n");
    // A newly written text file has no execute permission, and without it the script could not be
    // started as a program.
    ASSERT_EQ(::chmod(script.getFullPathName().toRawUTF8(), 0755), 0);
    // The fake folder goes first so that its zenity wins over an installed one; the old path stays
    // behind it for other programs.
    const auto searchPath = bin.getFullPathName() + ":" + juce::String(std::getenv("PATH"));
    test::ScopedEnvironment path("PATH", searchPath.toRawUTF8());
    test::ScopedEnvironment display("DISPLAY", ":99");

    // The real interactions, not the test run's own that fail every unscripted request.
    struct RealInteractions
    {
        // The initialiser list runs before the body, so testRun refers to the test run's object
        // before nullptr replaces it.
        RealInteractions() : testRun(getModalInteractions()) { setModalInteractions(nullptr); }
        // Being in a destructor, this puts the test run's object back even when a failed ASSERT
        // leaves the test early.
        ~RealInteractions() { setModalInteractions(&testRun); }
        ModalInteractions& testRun;
    } real;

    const auto exports = temporary.getChildFile("exports");
    ASSERT_TRUE(exports.createDirectory());
    // The second folder does not exist, so both passes expect the same argument: "exports/not made
    // yet" falls back to its parent, and the dialog is given "exports/" with the slash at its end.
    for (const auto& initial : {exports, exports.getChildFile("not made yet")})
    {
        // Without this, a pass that started no dialog could succeed on the log of the pass before.
        log.deleteFile();
        juce::Array<juce::File> chosen;
        const FileChooserRequest request{"Destination Folder",
                                         initial,
                                         {},
                                         juce::FileBrowserComponent::openMode |
                                             juce::FileBrowserComponent::canSelectDirectories};
        EXPECT_TRUE(getModalInteractions().browseForFiles(request, chosen)) << initial.getFullPathName();
        EXPECT_EQ(chosen, juce::Array<juce::File>{juce::File("/chosen/folder")});
        EXPECT_EQ(juce::StringArray::fromLines(log.loadFileAsString().trimEnd()),
                  juce::StringArray("--file-selection", "--directory", "--title=Destination Folder",
                                    "--filename=" + exports.getFullPathName() + "/"))
            << initial.getFullPathName();
    }
}

// EXPECT_NONFATAL_FAILURE wants exactly one failure, holding the given text. An inner EXPECT on
// the cancelled answer therefore has to succeed, or it would add a second failure, so the refusal
// and the returned value are both checked.
TEST(ModalInteractionsTest, UnscriptedRequestsFailAtOnceAndAnswerAsCancelled)
{
    // Outside any script the test main's object refuses every request.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(showYesNoCancelBox(juce::MessageBoxIconType::NoIcon, "Quit?", "m"), 0),
                            "unexpected message box \"Quit?\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(getModalInteractions().showPopupMenu(juce::PopupMenu(), {}), 0),
                            "unexpected popup menu");
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedModals modals;
            EXPECT_FALSE(showOkCancelBox(juce::MessageBoxIconType::NoIcon, "Delete?", "m"));
        },
        "unscripted message box \"Delete?\"");
    // The message box does not use up the queued menu answer. The popup menu after it takes that
    // answer; if it stayed in the queue, the script's end would report it as a second failure and
    // the check would not hold.
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedModals modals;
            modals.dismissMenu();
            showMessageBox(juce::MessageBoxIconType::NoIcon, "Done", "m");
            getModalInteractions().showPopupMenu(juce::PopupMenu(), {}); // the answer stays for its own kind
        },
        "the script expected a popup menu, not message box \"Done\"");
}

TEST(ModalInteractionsTest, AnswersLeftOverFailTheTest)
{
    // The script object has to die inside this block, since leftovers are reported at its end and
    // the macro sees only failures raised within the block.
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedModals modals;
            modals.pressButton("OK");
        },
        "1 scripted answers were never asked for, the next for a message box");
}
} // namespace
} // namespace kelm::ui::modalinteractionstest
