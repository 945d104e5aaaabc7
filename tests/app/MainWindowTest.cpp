/*
 * Runs the main window with real services over a virtual audio device and a private settings file.
 * Tests open a window, choose items from its application menu by their text, and then compare
 * where the wizard and the analyzers lie in the content. Much of the work is finished by posted
 * messages, so the helpers pump the message loop before anything is checked. The first-start
 * layout is the common yardstick: a fresh start, a reset and unusable settings must lead to it. A
 * restart is played by destroying the window and reading the settings file again.
 */
#include "app/MainWindow.h"
#include "app/SettingsFile.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/DesktopLauncher.h"
#include "ui/docking/FloatingDockWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace mainwindowtest
{

namespace
{
/** The application's services over the virtual audio device and a settings file of the test's own. */
class MainWindowTest : public testing::Test
{
protected:
    MainWindowTest()
        : settingsPath(
              juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("settings", ".xml"))
    {
        // The virtual type is added before AudioIO is given the manager, so that it is there when
        // AudioIO first uses it.
        deviceManager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>());
        audioIO = std::make_unique<AudioIO>(deviceManager, nullptr);
        settingsFile = std::make_unique<juce::PropertiesFile>(settingsPath, settings::getSettingsFileOptions());
    }

    // Builds the services anew for each window. The audio and settings pointers are dereferenced
    // at that moment, so a settings file replaced later reaches only windows opened after the
    // change. The quit callback looks at onQuitRequest when it is called, so a test can set it
    // after the window is open; while it is empty, quit requests are ignored.
    ApplicationServices services()
    {
        return {registry,
                pluginFormats,
                knownPlugins,
                *audioIO,
                clipboard,
                *settingsFile,
                [this](bool askWizard)
                {
                    if (onQuitRequest)
                        onQuitRequest(askWizard);
                }};
    }

    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = std::make_unique<MainWindow>(services());
        // Lets messages posted while the window was built run, so that tests see a settled layout.
        kelm::test::pumpMessages(50);
        return window;
    }

    // Found by component ID. The result is null if there is no such child or it is not a button.
    static juce::Button* menuButton(MainWindowContent& content)
    {
        return dynamic_cast<juce::Button*>(content.getWizard().findChildWithID("menuButton"));
    }

    // Picks an item by its visible text. The text follows the current state, so a shown analyzer
    // can only be reached by its "Hide" item and a hidden one by "Show". The choice is queued
    // before the menu opens, and the script must live until the messages that carry out the choice
    // have been pumped.
    void choose(MainWindowContent& content, const juce::String& itemText)
    {
        kelm::test::ScriptedModals modals;
        modals.chooseMenuItem(itemText);
        content.showApplicationMenu(menuButton(content));
        kelm::test::pumpMessages(20);
    }

    /** Bounds relative to the content. */
    static juce::Rectangle<int> boundsIn(MainWindowContent& content, juce::Component& c)
    {
        // Converts through the parents between the two, so components nested at different depths
        // in the dock can be compared in one coordinate system.
        return content.getLocalArea(&c, c.getLocalBounds());
    }

    // States the layout by relations and not by fixed pixels, so it also holds after a restart
    // with another window size. isShowing is used because it is false as well when a parent is
    // hidden.
    static void expectFirstStartLayout(MainWindowContent& content)
    {
        EXPECT_TRUE(content.getLevelMeter().isShowing());
        EXPECT_TRUE(content.getCorrelationMeter().isShowing());
        EXPECT_FALSE(content.getTimeDisplay().isShowing());
        EXPECT_FALSE(content.getSpectrumAnalyzer().isShowing());
        EXPECT_FALSE(content.getLoudnessMeter().isShowing());
        EXPECT_TRUE(content.getFloatingWindows().empty());
        const auto wizard = boundsIn(content, content.getWizard());
        const auto level = boundsIn(content, content.getLevelMeter());
        const auto correlation = boundsIn(content, content.getCorrelationMeter());
        // getRight is the first column past the wizard, so "greater" demands a gap between the
        // two: with a right edge of 800 the meter must start at 801 or later. The vertical check
        // below works the same way.
        EXPECT_GT(level.getX(), wizard.getRight());
        EXPECT_EQ(level.getRight(), content.getWidth());
        EXPECT_EQ(correlation.getX(), level.getX());
        EXPECT_GT(correlation.getY(), level.getBottom());
    }

    kelm::files::MediaFormatRegistry registry;
    juce::AudioPluginFormatManager pluginFormats;
    juce::KnownPluginList knownPlugins;
    // Declared before audioIO, which is built on it, so that audioIO is destroyed first.
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioIO> audioIO;
    std::shared_ptr<kelm::editing::Clipboard> clipboard = std::make_shared<kelm::editing::Clipboard>();
    // Kept apart from settingsFile so that a test can open the same file a second time.
    juce::File settingsPath;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    // Set by a test that wants to see quit requests; the argument tells whether the wizard may
    // still object.
    std::function<void(bool askWizard)> onQuitRequest;
};

TEST_F(MainWindowTest, FirstStartShowsTheLevelMeterAboveTheCorrelationMeterRightOfTheWizard)
{
    auto window = openWindow();
    EXPECT_EQ(window->getName(), "Sonaflint");
    // The settings file is new and holds no position, so this is the default size.
    EXPECT_EQ(window->getWidth(), 1024);
    EXPECT_EQ(window->getHeight(), 600);
    expectFirstStartLayout(window->getContent());
    EXPECT_EQ(window->getContent().getLevelMeter().getWidth(), 138);
    EXPECT_EQ(window->getContent().getLevelMeter().getOversampling(), 4);
    auto& wizard = window->getContent().getWizard();
    ASSERT_NE(wizard.findChildWithID("helpButton"), nullptr);
    EXPECT_TRUE(wizard.findChildWithID("helpButton")->isVisible());
    EXPECT_TRUE(wizard.findChildWithID("helpButton")->isEnabled());
    EXPECT_TRUE(wizard.findChildWithID("menuButton")->isVisible());
    EXPECT_EQ(wizard.getContainer(), &window->getContent());
}

TEST_F(MainWindowTest, IconIsTheWaveformOnAmber)
{
    const auto icon = getApplicationIcon();
    ASSERT_EQ(icon.getBounds(), juce::Rectangle<int>(0, 0, 256, 256));
    juce::ImageComponent view;
    view.setImage(icon);
    // The view has the icon's own size, so the screenshot is compared without scaling.
    view.setBounds(icon.getBounds());
    KELM_EXPECT_SCREENSHOT(view, "window-icon");
}

struct MenuRow
{
    int id;
    // Filled only in the expected rows; rows read back from the menu leave it null.
    const char* text;
    bool enabled;
};

TEST_F(MainWindowTest, MenuListsItsItemsInOrderWithTheFirstStartTexts)
{
    auto window = openWindow();
    // The ids are not in menu order (2 comes before 1), so id and position are both checked. The
    // level and correlation meters are visible at first start and therefore offer "Hide", the
    // other analyzers "Show".
    const std::vector<MenuRow> expected{{2, "Open Preferences...", true},
                                        {1, "Open Audio Plug-in Manager...", true},
                                        {4, "Hide Level Meter", true},
                                        {8, "Show Time Display", true},
                                        {5, "Show Spectrum Analyzer", true},
                                        {6, "Hide Correlation Meter", true},
                                        {7, "Show Loudness Meter", true},
                                        {9, "Reset Analyzer Layout", true},
                                        {3, "Help...", true},
                                        {10, "About Sonaflint...", true}};
    kelm::test::ScriptedModals modals;
    modals.answerMenu(
        [&expected](const juce::PopupMenu& menu)
        {
            std::vector<MenuRow> items;
            // The texts are copied here because a const char* in the row would point into an item
            // that the iterator replaces on its next step.
            std::vector<juce::String> texts;
            // The iterator also goes into submenus. Entries with id 0, such as separators, cannot
            // be chosen and are left out of the comparison.
            for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
                if (const auto& item = it.getItem(); item.itemID != 0)
                {
                    texts.push_back(item.text);
                    items.push_back({item.itemID, nullptr, item.isEnabled});
                }
            EXPECT_EQ(items.size(), expected.size());
            // Stops at the shorter list, so a wrong number of items is reported by the check above
            // without reading past an end.
            for (size_t i = 0; i < std::min(items.size(), expected.size()); ++i)
            {
                EXPECT_EQ(items[i].id, expected[i].id) << i;
                EXPECT_EQ(texts[i], expected[i].text) << i;
                EXPECT_EQ(items[i].enabled, expected[i].enabled) << i;
            }
            // Zero is JUCE's result for a menu closed without a choice, so the layout must be
            // unchanged afterwards.
            return 0;
        });
    window->getContent().showApplicationMenu(menuButton(window->getContent()));
    expectFirstStartLayout(window->getContent());
}

TEST_F(MainWindowTest, SpectrumAnalyzerDocksAlongTheBottomAndTheLoudnessMeterLeftOfIt)
{
    auto window = openWindow();
    auto& content = window->getContent();
    choose(content, "Show Spectrum Analyzer");
    ASSERT_TRUE(content.getSpectrumAnalyzer().isShowing());
    const auto wizard = boundsIn(content, content.getWizard());
    auto spectrum = boundsIn(content, content.getSpectrumAnalyzer());
    // The spectrum analyzer takes a row of its own below everything else, over the full width.
    EXPECT_GT(spectrum.getY(), wizard.getBottom());
    EXPECT_EQ(spectrum.getBottom(), content.getHeight());
    EXPECT_EQ(spectrum.getWidth(), content.getWidth());

    choose(content, "Show Loudness Meter");
    ASSERT_TRUE(content.getLoudnessMeter().isShowing());
    // Read again, because the loudness meter takes its place out of the same row and narrows the
    // spectrum analyzer.
    spectrum = boundsIn(content, content.getSpectrumAnalyzer());
    const auto loudness = boundsIn(content, content.getLoudnessMeter());
    EXPECT_EQ(loudness.getY(), spectrum.getY());
    EXPECT_LT(loudness.getRight(), spectrum.getX());
    EXPECT_EQ(loudness.getX(), 0);

    choose(content, "Hide Level Meter");
    EXPECT_FALSE(content.getLevelMeter().isShowing());
    // Succeeds only if hiding the meter has turned its menu text back to "Show".
    choose(content, "Show Level Meter");
    EXPECT_TRUE(content.getLevelMeter().isShowing());
}

TEST_F(MainWindowTest, AllAnalyzersShownAroundTheWizard)
{
    auto window = openWindow();
    auto& content = window->getContent();
    for (const char* item : {"Show Spectrum Analyzer", "Show Loudness Meter", "Show Time Display"})
        choose(content, item);
    // Away from the virtual display's pointer, which would light the tile under it.
    const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // With the pointer at (100, 100) the window starts at (120, 120), so the pointer lies outside
    // it.
    window->setTopLeftPosition(pointer + juce::Point<int>(20, 20));
    kelm::test::pumpMessages(100);
    KELM_EXPECT_SCREENSHOT(content, "all-analyzers");
}

TEST_F(MainWindowTest, ResetAnalyzerLayoutReturnsToTheFirstStartAndClosesFloatingWindows)
{
    auto window = openWindow();
    auto& content = window->getContent();
    // Moves away from the first start in three ways, one analyzer added, one hidden and one
    // floating, so that the reset has each of them to undo.
    choose(content, "Show Spectrum Analyzer");
    choose(content, "Hide Correlation Meter");
    content.addDockable(kelm::ui::dockFloating, &content.getTimeDisplay(), 0);
    kelm::test::pumpMessages(20);
    // Makes sure that there is a floating window, as otherwise the check after the reset would
    // prove nothing.
    ASSERT_EQ(content.getFloatingWindows().size(), 1u);

    choose(content, "Reset Analyzer Layout");
    kelm::test::pumpMessages(50);
    expectFirstStartLayout(content);
}

TEST_F(MainWindowTest, RestartRestoresWindowDockAndAnalyzerSettings)
{
    {
        // The inner block destroys the window before the settings are saved, so whatever it stores
        // while closing is in the file too.
        auto window = openWindow();
        choose(window->getContent(), "Show Spectrum Analyzer");
        choose(window->getContent(), "Hide Correlation Meter");
        window->getContent().getLevelMeter().getProperties().setFloat(LevelMeter::peakHoldTimeId, 5.0f);
        window->setBounds(40, 50, 900, 560);
        kelm::test::pumpMessages(20);
    }
    // Forces the changes to disk and fails if they cannot be written.
    ASSERT_TRUE(settingsFile->saveIfNeeded());
    // A new object on the same path reads the values from disk, so nothing can pass merely because
    // it was still in memory. It must be replaced before the next window is opened.
    settingsFile = std::make_unique<juce::PropertiesFile>(settingsPath, settings::getSettingsFileOptions());
    auto window = openWindow();
    auto& content = window->getContent();
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(40, 50, 900, 560));
    EXPECT_TRUE(content.getSpectrumAnalyzer().isShowing());
    EXPECT_FALSE(content.getCorrelationMeter().isShowing());
    EXPECT_TRUE(content.getLevelMeter().isShowing());
    EXPECT_FLOAT_EQ(content.getLevelMeter().getPeakHoldTime(), 5.0f);

    // The first-start layout is still the one the reset returns to.
    choose(content, "Reset Analyzer Layout");
    kelm::test::pumpMessages(20);
    expectFirstStartLayout(content);
}

TEST_F(MainWindowTest, UnusableSavedLayoutAndPositionLeaveTheFirstStart)
{
    // Well-formed XML with an element that fits no layout, so the reader gets past parsing and
    // must refuse the content. Both values are set before the window opens, since they are read at
    // its start.
    settingsFile->setValue(settings::dockingStateKey, "<MAIN><NOTHING/></MAIN>");
    settingsFile->setValue(settings::mainWindowPositionKey, "garbage");
    auto window = openWindow();
    EXPECT_EQ(window->getWidth(), 1024);
    EXPECT_EQ(window->getHeight(), 600);
    expectFirstStartLayout(window->getContent());
}

TEST_F(MainWindowTest, PluginManagerOpenedTwiceIsReplaced)
{
    auto window = openWindow();
    auto& content = window->getContent();
    choose(content, "Open Audio Plug-in Manager...");
    // Safe pointers turn null when their component is deleted, which lets the test follow the
    // first manager and its window without touching freed memory.
    juce::Component::SafePointer<juce::Component> first(content.getPluginManager());
    ASSERT_NE(first, nullptr);
    juce::Component::SafePointer<juce::Component> firstWindow(first->getParentComponent());
    ASSERT_NE(firstWindow, nullptr);
    EXPECT_TRUE(firstWindow->isOnDesktop());
    EXPECT_EQ(firstWindow->getName(), "Plug-in Manager");

    choose(content, "Open Audio Plug-in Manager...");
    // The old manager is gone by the time the choice has been carried out, but its window may need
    // further messages, hence the wait that follows.
    EXPECT_EQ(first, nullptr);
    EXPECT_TRUE(kelm::test::pumpMessagesUntil([&] { return firstWindow == nullptr; }));
    ASSERT_NE(content.getPluginManager(), nullptr);
    ASSERT_NE(content.getPluginManager()->getParentComponent(), nullptr);
    EXPECT_TRUE(content.getPluginManager()->getParentComponent()->isOnDesktop());
}

// The close button is a quit that the wizard may refuse with its question; Finish, which asked already, quits
// without a second question.
TEST_F(MainWindowTest, CloseButtonAsksTheWizardAndFinishQuitsWithoutAskingAgain)
{
    auto window = openWindow();
    int quits = 0;
    // As the application answers a quit request.
    onQuitRequest = [&](bool askWizard)
    {
        // When askWizard is false, canClose is not called, so no question is put and the quit
        // counts at once.
        if (!askWizard || window->getContent().canClose())
            ++quits;
    };
    {
        kelm::test::ScriptedModals modals;
        // One answer is queued for each question expected, so a pending count of zero shows that
        // the question was really asked.
        modals.pressButton("No");
        window->closeButtonPressed();
        EXPECT_EQ(modals.pending(), 0u) << "the close button asks the wizard";
        EXPECT_EQ(quits, 0) << "the wizard's No keeps the application";
    }
    kelm::test::ScriptedModals modals;
    // Answers the question that Finish itself puts. The quit request it then sends must come with
    // askWizard false, which gives exactly one quit in total.
    modals.pressButton("Yes");
    kelm::test::clickFinish(window->getContent().getWizard());
    EXPECT_EQ(modals.pending(), 0u);
    EXPECT_EQ(quits, 1);
}
/** Records what would leave the process. */
class RecordingLauncher final : public kelm::ui::DesktopLauncher
{
public:
    // Takes the place of the real launcher until it is destroyed, so opening help starts no
    // program on the test machine.
    RecordingLauncher() { kelm::ui::setDesktopLauncher(this); }
    ~RecordingLauncher() override { kelm::ui::setDesktopLauncher(nullptr); }
    void openDocument(const juce::File& file, const juce::String&) override { documents.add(file.getFullPathName()); }
    void openUrl(const juce::String& url) override { urls.add(url); }

    juce::StringArray documents;
    juce::StringArray urls;
};

TEST_F(MainWindowTest, HelpFromTheMenuAndTheWizardAndTheAboutBoxFromTheMenu)
{
    auto window = openWindow();
    auto& content = window->getContent();
    RecordingLauncher launcher;
    // Runs the command by its id without opening a menu, so no scripted choice is needed.
    content.performMenuItem(MainWindowContent::helpId);
    content.helpRequested(&content.getWizard(), nullptr);
    ASSERT_EQ(launcher.documents.size(), 2);
    // The menu and the wizard's help request must lead to the same file.
    EXPECT_EQ(launcher.documents[0], launcher.documents[1]);
    // Only the language part of the name is checked, so both a "_en.chm" and a "_en.html" file
    // will do.
    EXPECT_TRUE(launcher.documents[0].contains("_en.")) << launcher.documents[0];

    content.performMenuItem(MainWindowContent::aboutId);
    // The command hands back no pointer to the box, so it is looked for by name among the windows
    // on the desktop.
    juce::Component* aboutWindow = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* shown = juce::Desktop::getInstance().getComponent(i); shown->getName() == "About Sonaflint")
            aboutWindow = shown;
    ASSERT_NE(aboutWindow, nullptr);
    EXPECT_NE(kelm::test::findChildByName(*aboutWindow, "okButton"), nullptr);
    // Nobody presses OK here, so the test removes the box itself and does not leave it on the
    // desktop for later tests.
    delete aboutWindow;
}
} // namespace
} // namespace mainwindowtest
