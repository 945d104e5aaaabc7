/*
 * Drives the preferences dialog through scripted modal answers and checks what reaches the global
 * editing settings and how often a quit is requested. A test queues its answers before show()
 * opens the dialog. The component answer wraps the dialog in PreferencesDialog, works its controls
 * and returns 1 after applying or 2 to cancel. Those settings are shared by the whole process, so
 * the fixture sets a known folder and language first and resets both afterwards. The restart test
 * builds the application itself instead, and reads the language back from the settings file once
 * the application has shut down.
 */
#include "app/Preferences.h"
#include "app/MainWindow.h"
#include "app/SonaflintApplication.h"
#include "audio_io/AudioDeviceSettingsComponent.h"
#include "editing/GlobalEditingSettings.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/TabbedPropertyEditor.h"
#include "ui/widgets/IconButton.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace preferencestest
{

namespace
{
using kelm::editing::UILanguage;
namespace GlobalProperty = kelm::editing::GlobalProperty;

// Depth-first search in child order: a child is tested before its own descendants, and the parent
// itself is not tested. Callers name T explicitly because it cannot be deduced from a lambda.
// Gives null when nothing matches.
template <typename T>
T* findChild(juce::Component& parent, const std::function<bool(T&)>& matches)
{
    for (auto* child : parent.getChildren())
    {
        // The null test comes first because matches takes a reference.
        if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && matches(*typed))
            return typed;
        if (auto* deeper = findChild<T>(*child, matches))
            return deeper;
    }
    return nullptr;
}

/** The dialog as the modal seam gets it, with its General page's controls. */
struct PreferencesDialog
{
    // Needs a TabbedPropertyEditor with a page at tab 0; the reference cast throws std::bad_cast
    // for another component type. Both members only borrow, so the wrapper must not outlive the
    // dialog.
    explicit PreferencesDialog(juce::Component& component)
        : editor(dynamic_cast<kelm::ui::TabbedPropertyEditor&>(component)),
          general(*editor.getTabs().getTabContentComponent(0))
    {
    }

    juce::ComboBox* languageBox()
    {
        // Recognised by its contents, so a third language or a different first entry makes this
        // return null.
        return findChild<juce::ComboBox>(general, [](juce::ComboBox& box)
                                         { return box.getNumItems() == 2 && box.getItemText(0) == "English (US)"; });
    }
    juce::TextEditor* folderField()
    {
        // Accepts the first text editor in tree order, so an editor placed before the folder field
        // on the page would be taken instead.
        return findChild<juce::TextEditor>(general, [](juce::TextEditor&) { return true; });
    }
    kelm::ui::IconButton* folderButton()
    {
        // Found by its icon text. The escapes are UTF-8 bytes, hence fromUTF8 rather than the
        // plain literal constructor, which expects ASCII.
        return findChild<kelm::ui::IconButton>(
            general, [](kelm::ui::IconButton& button)
            { return button.getLabelText() == juce::String::fromUTF8("\xef\x81\xbb"); });
    }
    // The text must equal an item exactly; with any other text the selection stays as it was and
    // no failure is reported. The synchronous notification lets the box's listeners finish before
    // pressOk() can follow.
    void chooseLanguage(const juce::String& text)
    {
        auto* box = languageBox();
        // Leaves only this function on failure; the calling lambda carries on.
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < box->getNumItems(); ++i)
            if (box->getItemText(i) == text)
                box->setSelectedItemIndex(i, juce::sendNotificationSync);
    }
    /** What OK does: every page applies, result 1. */
    int pressOk()
    {
        editor.applyChanges();
        return 1;
    }

    // Declared before general, whose initialiser already uses it.
    kelm::ui::TabbedPropertyEditor& editor;
    juce::Component& general;
};

/** The global settings of the test: a temporary folder of its own and English, put back afterwards. */
class PreferencesTest : public testing::Test
{
protected:
    // savedFolder is read in the initialiser list, before the body overwrites the setting it comes
    // from.
    PreferencesTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("preferences", "")),
          savedFolder(settings().getString(GlobalProperty::temporaryFolderPath))
    {
        // getNonexistentChildFile only picks a free name; this call creates that folder along with
        // "temp" inside it.
        folder.getChildFile("temp").createDirectory();
        settings().setValue(GlobalProperty::temporaryFolderPath, temporaryFolder().toStdString(), false);
        settings().setValue(GlobalProperty::userInterfaceLanguage, UILanguage::English, false);
        // With one type already registered, JUCE's device manager does not create the platform's
        // own types, so the tests stay off real sound hardware.
        deviceManager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>());
        audioIO = std::make_unique<AudioIO>(deviceManager, nullptr);
    }
    ~PreferencesTest() override
    {
        // Later tests in this process create their clips' files in the temporary folder.
        settings().setValue(GlobalProperty::temporaryFolderPath, savedFolder, false);
        // Goes back to English, the value each test starts from, not to a saved one.
        settings().setValue(GlobalProperty::userInterfaceLanguage, UILanguage::English, false);
    }

    static kelm::PropertyContainer& settings() { return kelm::editing::getGlobalProperties(); }
    juce::String temporaryFolder() const { return folder.getChildFile("temp").getFullPathName(); }
    static juce::String globalFolder()
    {
        return juce::String::fromUTF8(settings().getString(GlobalProperty::temporaryFolderPath).c_str());
    }
    // As a number, so it compares directly with the case tables: 0 is expected for English and 1
    // for German.
    static int globalLanguage()
    {
        return static_cast<int>(settings().getValue<UILanguage>(GlobalProperty::userInterfaceLanguage, {}));
    }

    // The dialog's answers must be queued before this call. The callback holds a reference to the
    // local counter, so it may run only during showPreferences. Counting rather than flagging
    // makes a doubled quit fail a test that expects 1.
    int show()
    {
        int quits = 0;
        preferences::showPreferences(*audioIO, [&quits] { ++quits; });
        return quits;
    }

    juce::File folder;
    std::string savedFolder;
    juce::AudioDeviceManager deviceManager;
    // Declared after deviceManager and so destroyed before it, while the manager it was built with
    // still exists.
    std::unique_ptr<AudioIO> audioIO;
};

TEST_F(PreferencesTest, GeneralPageAndDevicePageInTheDialogNamedPreferences)
{
    // A path of the same text in every run, for the screenshot.
    const juce::String shownFolder = "/var/tmp/Sonaflint2";
    // Replaces the fixture's folder before the dialog opens, because the field is expected to show
    // this text.
    settings().setValue(GlobalProperty::temporaryFolderPath, shownFolder.toStdString(), false);
    kelm::test::ScriptedModals modals;
    modals.answerComponent(
        [&shownFolder](juce::Component& component)
        {
            PreferencesDialog dialog(component);
            EXPECT_EQ(dialog.editor.getName(), "Preferences");
            EXPECT_TRUE(dialog.editor.isOpaque());
            auto& tabs = dialog.editor.getTabs();
            EXPECT_EQ(tabs.getNumTabs(), 2);
            EXPECT_EQ(tabs.getTabNames()[0], "General");
            EXPECT_NE(dynamic_cast<AudioDeviceSettingsComponent*>(tabs.getTabContentComponent(1)), nullptr);
            // Compared with the page's own name, so the tab title and the component cannot drift
            // apart.
            EXPECT_EQ(tabs.getTabNames()[1], tabs.getTabContentComponent(1)->getName());
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(tabs.getTabBackgroundColour(i), juce::Colours::white.withAlpha(juce::uint8(25)));
            EXPECT_NE(findChild<juce::Label>(dialog.general, [](juce::Label& label)
                                             { return label.getText().startsWith("Folder for temporary files"); }),
                      nullptr);
            EXPECT_NE(findChild<juce::Label>(dialog.general, [](juce::Label& label)
                                             { return label.getText().startsWith("UI Language"); }),
                      nullptr);
            EXPECT_NE(dialog.folderButton(), nullptr);
            EXPECT_NE(dialog.languageBox(), nullptr);
            if (auto* box = dialog.languageBox())
            {
                EXPECT_EQ(box->getItemText(1), "German (DE)");
            }
            // ASSERT macros return void and cannot be used in this lambda, which returns an int.
            // Pointers are therefore tested by hand, and a missing field skips its text check.
            auto* field = dialog.folderField();
            if (field != nullptr)
            {
                EXPECT_EQ(field->getText(), shownFolder);
            }

            dialog.editor.setCurrentPage(0);
            kelm::test::pumpMessages(50);
            // The field's caret blinks.
            const auto fieldArea =
                field != nullptr ? dialog.editor.getLocalArea(field, field->getLocalBounds()) : juce::Rectangle<int>();
            // The capture is of the editor, so the field's area was converted to the editor's
            // coordinates above; it is empty when there is no field.
            KELM_EXPECT_SCREENSHOT(dialog.editor, "preferences", {8, 0.002, {fieldArea}});
            // Cancel: a language chosen meanwhile reaches nothing.
            dialog.chooseLanguage("German (DE)");
            // Returned without applyChanges(), so the language must still be 0 and the folder
            // unchanged below.
            return 2;
        });
    EXPECT_EQ(show(), 0);
    EXPECT_EQ(globalLanguage(), 0);
    EXPECT_EQ(globalFolder(), shownFolder);
}

// Both German rows expect language 1: the choice is stored whichever way the restart question is
// answered, and the answer decides only the quit count.
struct LanguageCase
{
    const char* name;
    const char* choice;
    /** The "Restart Required" answer; null when no question may come. */
    const char* answer;
    int expectedQuits;
    int expectedLanguage;
};

class PreferencesLanguageTest : public PreferencesTest, public testing::WithParamInterface<LanguageCase>
{
};

TEST_P(PreferencesLanguageTest, ANewLanguageAsksForARestart)
{
    const auto& row = GetParam();
    kelm::test::ScriptedModals modals;
    modals.answerComponent(
        [&row](juce::Component& component)
        {
            PreferencesDialog dialog(component);
            dialog.chooseLanguage(row.choice);
            return dialog.pressOk();
        });
    // The row that keeps English queues no answer, since choosing the current language must not
    // raise the question.
    if (row.answer != nullptr)
        modals.answerMessageBox(
            [&row](const kelm::ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.icon, juce::MessageBoxIconType::WarningIcon);
                EXPECT_EQ(request.title, "Restart Required");
                EXPECT_EQ(request.message, "You will need to restart Sonaflint in order to switch user interface "
                                           "language. Would you like to quit Sonaflint now?");
                // The extra parentheses keep the macro from splitting its arguments at the comma
                // inside the braces.
                EXPECT_EQ(request.buttons, (juce::StringArray{"Yes", "No"}));
                // The answer is a button index: "Yes" gives 0 and "No" gives 1.
                return request.buttons.indexOf(row.answer);
            });
    EXPECT_EQ(show(), row.expectedQuits);
    EXPECT_EQ(globalLanguage(), row.expectedLanguage);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Answers, PreferencesLanguageTest,
                         testing::Values(LanguageCase{"GermanNo", "German (DE)", "No", 0, 1},
                                         LanguageCase{"GermanYes", "German (DE)", "Yes", 1, 1},
                                         LanguageCase{"SameLanguage", "English (US)", nullptr, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// The text comes from a function because the rows are built before any fixture has a folder. The
// function may also create what its path points to.
struct FolderCase
{
    const char* name;
    /** The typed text, made from the test's folder. */
    std::function<juce::String(const juce::File&)> typed;
    bool readOnly = false;
};

class PreferencesFolderTest : public PreferencesTest, public testing::WithParamInterface<FolderCase>
{
};

// Expects two message boxes: the refusal of the folder, then the restart question, because the
// language from the same dialog is still applied. The old folder stays and the language becomes 1.
TEST_P(PreferencesFolderTest, AnUnusableTypedFolderIsRefusedAndTheRestApplies)
{
    // Called once and kept, as some rows create files or folders when called.
    const auto typed = GetParam().typed(folder);
    // Declared outside the block so that the folder stays read-only until the test ends, past
    // show().
    std::unique_ptr<kelm::test::ReadOnlyFolder> readOnly;
    if (GetParam().readOnly)
    {
        readOnly = std::make_unique<kelm::test::ReadOnlyFolder>(typed.toStdString());
        // Stops here if the folder can still be written, as the row would then not test a refusal.
        ASSERT_TRUE(readOnly->isReadOnly());
    }
    kelm::test::ScriptedModals modals;
    modals.answerComponent(
        [&typed](juce::Component& component)
        {
            PreferencesDialog dialog(component);
            if (auto* field = dialog.folderField())
                field->setText(typed, true);
            dialog.chooseLanguage("German (DE)");
            return dialog.pressOk();
        });
    modals.answerMessageBox(
        [&typed](const kelm::ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Sorry, an error occured :(");
            EXPECT_EQ(request.message, "The folder " + typed + " cannot be used for temporary files.");
            return 0;
        });
    // Answers the restart question, which keeps the expected quit count at 0.
    modals.pressButton("No");
    EXPECT_EQ(show(), 0);
    EXPECT_EQ(globalFolder(), temporaryFolder());
    EXPECT_EQ(globalLanguage(), 1);
}

// Each row fails in its own way: no text, a relative path, a file instead of a folder, a folder
// that does not exist, and one that cannot be written.
INSTANTIATE_TEST_SUITE_P(Folders, PreferencesFolderTest,
                         testing::Values(FolderCase{"Empty", [](const juce::File&) { return juce::String(); }},
                                         FolderCase{"Relative",
                                                    [](const juce::File&) { return juce::String("rel/dir"); }},
                                         FolderCase{"AFile",
                                                    [](const juce::File& folder)
                                                    {
                                                        const auto file = folder.getChildFile("plain.txt");
                                                        file.replaceWithText("x");
                                                        return file.getFullPathName();
                                                    }},
                                         FolderCase{"Missing", [](const juce::File& folder)
                                                    { return folder.getChildFile("missing").getFullPathName(); }},
                                         FolderCase{"ReadOnly",
                                                    [](const juce::File& folder)
                                                    {
                                                        const auto readOnly = folder.getChildFile("read-only");
                                                        // Must exist before the test body makes it
                                                        // read-only.
                                                        readOnly.createDirectory();
                                                        return readOnly.getFullPathName();
                                                    },
                                                    true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PreferencesTest, AUsableTypedFolderApplies)
{
    const auto other = folder.getChildFile("other");
    // A missing folder would be refused, so it has to be there before the dialog applies it.
    ASSERT_TRUE(other.createDirectory());
    kelm::test::ScriptedModals modals;
    modals.answerComponent(
        [&other](juce::Component& component)
        {
            PreferencesDialog dialog(component);
            if (auto* field = dialog.folderField())
                field->setText(other.getFullPathName(), true);
            return dialog.pressOk();
        });
    // No language was chosen, so no restart question is scripted and no quit is expected.
    EXPECT_EQ(show(), 0);
    EXPECT_EQ(globalFolder(), other.getFullPathName());
}

// Clicks the button twice. The first chooser is cancelled and the field must keep its text; the
// second returns a folder, which shows in the field and becomes the global setting after OK.
TEST_F(PreferencesTest, FolderButtonOpensTheChooserAtTheFolderAndCancelChangesNothing)
{
    const auto chosen = folder.getChildFile("chosen");
    ASSERT_TRUE(chosen.createDirectory());
    kelm::test::ScriptedModals modals;
    // Captures modals by reference because the chooser answers are queued while the dialog is
    // already open.
    modals.answerComponent(
        [this, &modals, &chosen](juce::Component& component)
        {
            PreferencesDialog dialog(component);
            auto* button = dialog.folderButton();
            // Cancelling leaves the global folder as it was, so the check after show() fails as
            // well.
            if (button == nullptr)
                return 2;
            const auto expectRequest = [this](const kelm::ui::FileChooserRequest& request)
            {
                EXPECT_EQ(request.title, "Please choose a folder");
                EXPECT_EQ(request.initialFileOrDirectory.getFullPathName(), temporaryFolder());
                EXPECT_TRUE(request.browserFlags & juce::FileBrowserComponent::canSelectDirectories);
            };
            modals.answerFileChooser(
                [expectRequest](const kelm::ui::FileChooserRequest& request, juce::Array<juce::File>&)
                {
                    expectRequest(request);
                    return false;
                });
            // triggerClick() only posts the click, so messages are pumped until the queued answer
            // has been used; checking the field sooner would see its old state.
            button->triggerClick();
            kelm::test::pumpMessagesUntil([&modals] { return modals.pending() == 0; });
            EXPECT_EQ(dialog.folderField()->getText(), temporaryFolder());

            modals.answerFileChooser(
                [&chosen](const kelm::ui::FileChooserRequest&, juce::Array<juce::File>& results)
                {
                    results.add(chosen);
                    return true;
                });
            button->triggerClick();
            kelm::test::pumpMessagesUntil([&modals] { return modals.pending() == 0; });
            EXPECT_EQ(dialog.folderField()->getText(), chosen.getFullPathName());
            return dialog.pressOk();
        });
    show();
    EXPECT_EQ(globalFolder(), chosen.getFullPathName());
}

// Only its address is used: JUCE's isStandaloneApp() reports true while createInstance is not
// null. The test constructs the application object itself.
juce::JUCEApplicationBase* createNothing()
{
    return nullptr;
}

/** The application without its message loop: a quit is counted instead. */
class RecordingApplication final : public SonaflintApplication
{
public:
    int quitRequests = 0;

protected:
    void requestApplicationQuit() override { ++quitRequests; }
};

// Has no language column because both answers must save the same one.
struct RestartCase
{
    const char* name;
    const char* answer;
    int expectedQuits;
};

// Uses no shared fixture, so the test body itself puts back the global state it changes.
class PreferencesRestartTest : public testing::TestWithParam<RestartCase>
{
};

// "Yes" quits at once, without the wizard's question; either way the new language is written at shut-down.
TEST_P(PreferencesRestartTest, TheNewLanguageIsSavedAtShutdown)
{
    const auto folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("application", "");
    // Set before the application is constructed, so that its settings file lands in the test's
    // folder.
    kelm::test::ScopedEnvironment configuration("XDG_CONFIG_HOME",
                                                folder.getChildFile("config").getFullPathName().toRawUTF8());
    auto* previousLookAndFeel = &juce::LookAndFeel::getDefaultLookAndFeel();
    juce::JUCEApplicationBase::createInstance = &createNothing;
    {
        RecordingApplication app;
        app.setTranslationFolder(folder);
        app.initialise({});
        kelm::test::pumpMessages(50);
        {
            // Lives in an inner block so that the scripted answers are gone before shutdown()
            // runs.
            kelm::test::ScriptedModals modals;
            modals.answerComponent(
                [](juce::Component& component)
                {
                    PreferencesDialog dialog(component);
                    dialog.chooseLanguage("German (DE)");
                    return dialog.pressOk();
                });
            modals.pressButton(GetParam().answer);
            // Opens the dialog through the real menu command, so "Yes" has to reach the
            // application's own quit request rather than a test callback.
            app.getMainWindow()->getContent().performMenuItem(MainWindowContent::openPreferencesId);
        }
        EXPECT_EQ(app.quitRequests, GetParam().expectedQuits);
        app.shutdown();
    }
    // The block above has already destroyed the application, so nothing of it is left when these
    // globals are put back.
    juce::JUCEApplicationBase::createInstance = nullptr;
    juce::Desktop::getInstance().setDefaultLookAndFeel(previousLookAndFeel);
    // The dialog left German in the process-wide settings. It is reset before the assertion below,
    // which would leave the test early.
    kelm::editing::getGlobalProperties().setValue(GlobalProperty::userInterfaceLanguage, UILanguage::English, false);

    const auto saved =
        juce::parseXML(folder.getChildFile("config").getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml"));
    ASSERT_NE(saved, nullptr);
    // Collects the element's XML and its unescaped "val" text, because quotes inside an attribute
    // come out of toString() escaped. The search below thus matches whether the group is stored as
    // a child element or as text.
    juce::String editingSettings;
    for (const auto* value : saved->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "EDITINGSETTINGS")
            editingSettings = value->toString() + value->getStringAttribute("val");
    EXPECT_TRUE(editingSettings.contains("USERINTERFACELANGUAGE Value=\"1\"")) << editingSettings;
}

INSTANTIATE_TEST_SUITE_P(Answers, PreferencesRestartTest,
                         testing::Values(RestartCase{"No", "No", 0}, RestartCase{"Yes", "Yes", 1}),
                         [](const auto& row) { return std::string(row.param.name); });
} // namespace
} // namespace preferencestest
