/*
 * Checks the choice and opening of help files, the web link behind the logo and the About window,
 * without starting an outside program. RecordingLauncher stands in for the desktop launcher and
 * keeps each request for the test to compare, while ScopedLanguage sets the interface language
 * that decides which help file is wanted. Both change global state and undo it in their
 * destructors, so tests hold them as locals and a failed assertion that returns early still resets
 * it.
 */
#include "editing/GlobalEditingSettings.h"
#include "tests/processors/gui/EditorTestFixture.h"
#include "ui/DesktopLauncher.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kelm::test::helpandabouttest
{
namespace
{
/** Records what would leave the process. */
class RecordingLauncher final : public ui::DesktopLauncher
{
public:
    // Registers a plain pointer to this object. The destructor sets null and not the launcher
    // before it, so keep just one alive at a time.
    RecordingLauncher() { ui::setDesktopLauncher(this); }
    ~RecordingLauncher() override { ui::setDesktopLauncher(nullptr); }
    void openDocument(const juce::File& file, const juce::String& page) override { documents.push_back({file, page}); }
    void openUrl(const juce::String& url) override { urls.add(url); }

    // In the order of the calls, which the tests rely on when they compare entries by index.
    std::vector<std::pair<juce::File, juce::String>> documents;
    juce::StringArray urls;
};

/** The interface language while alive; English afterwards. */
class ScopedLanguage
{
public:
    explicit ScopedLanguage(editing::UILanguage language)
    {
        editing::getGlobalProperties().setValue(editing::GlobalProperty::userInterfaceLanguage, language, false);
    }
    ~ScopedLanguage()
    {
        editing::getGlobalProperties().setValue(editing::GlobalProperty::userInterfaceLanguage,
                                                editing::UILanguage::English, false);
    }
    // A copy's destructor would switch back to English while the first object is still in use.
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;
};

struct HelpFileCase
{
    // Serves as both the folder name and the test name suffix, so it must be unique and hold only
    // characters that GoogleTest accepts.
    const char* name;
    std::vector<const char*> present;
    const char* baseName;
    const char* language;
    // The file name the lookup should return, whether or not that file is among those present.
    const char* expected;
};

class HelpFileLookupTest : public ::testing::TestWithParam<HelpFileCase>
{
};

TEST_P(HelpFileLookupTest, FallsBackToEnglish)
{
    const auto& row = GetParam();
    // A fresh folder for each run, so files left by an earlier run cannot change the result.
    const auto folder = juce::File(juce::String(std::getenv("TMPDIR")))
                            .getChildFile("help")
                            .getChildFile(row.name)
                            .getNonexistentSibling();
    ASSERT_TRUE(folder.createDirectory());
    for (const char* file : row.present)
        ASSERT_TRUE(folder.getChildFile(file).create());
    EXPECT_EQ(ui::findHelpFile(row.baseName, row.language, folder), folder.getChildFile(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelpFileLookupTest,
    ::testing::Values(HelpFileCase{"GermanMissing", {"Sonaflint_en.chm"}, "Sonaflint", "de", "Sonaflint_en.chm"},
                      HelpFileCase{
                          "GermanPresent", {"Custom_de.chm", "Custom_en.chm"}, "Custom", "de", "Custom_de.chm"},
                      HelpFileCase{"NothingPresent", {}, "Sonaflint", "de", "Sonaflint_en.chm"},
                      HelpFileCase{"EmptyBase", {"_de.chm"}, "", "de", "_en.chm"},
                      HelpFileCase{"English", {"Base_de.chm", "Base_en.chm"}, "Base", "en", "Base_en.chm"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DesktopLauncherTest, OpensWithAnArgumentVector)
{
    // The path stays a single argument, with its space and semicolon intact, so no shell gets to
    // split it or run its second half.
    EXPECT_EQ(ui::makeOpenCommand("/tmp/a b; rm -rf x.chm"), (juce::StringArray{"xdg-open", "/tmp/a b; rm -rf x.chm"}));
}

class HelpAndAboutTest : public EditorTest
{
protected:
    void SetUp() override
    {
        // Calls the grandparent's SetUp and skips EditorTest's, which would build a processor
        // named "Settings Test". The tests here expect a page name and a window title that come
        // from "Signal Generator".
        PresetFolderTest::SetUp();
        processor = std::make_unique<SettingsTestProcessor>(exampleParameters(), "Signal Generator");
        editor = std::make_unique<ExampleEditor>(*processor);
    }

    const juce::File executableFolder =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
};

TEST_F(HelpAndAboutTest, HelpOpensTheEnglishFileAtTheProcessorsPageWhenGermanIsMissing)
{
    RecordingLauncher launcher;
    ScopedLanguage german(editing::UILanguage::German);
    header().headerMenuItemChosen(audio::ProcessorHeaderComponent::helpItemId);
    ASSERT_EQ(launcher.documents.size(), 1u);
    // With no German file beside the executable, the lookup ends at the English name.
    EXPECT_EQ(launcher.documents[0].first, executableFolder.getChildFile(ui::getDefaultHelpBaseName() + "_en.chm"));
    // The page is the processor's name without its space, plus ".html".
    EXPECT_EQ(launcher.documents[0].second, "SignalGenerator.html");
}

TEST_F(HelpAndAboutTest, HelpBaseNameComesFromTheProcessorProperty)
{
    // A name of this process's own beside the executable, so parallel test processes do not meet.
    const juce::String baseName = "KelmHelpTest" + juce::String(static_cast<int>(::getpid()));
    const auto germanFile = executableFolder.getChildFile(baseName + "_de.chm");
    ASSERT_TRUE(germanFile.create());
    // The property replaces the default base name for this processor.
    processor->setString(audio::ProcessorHeaderComponent::helpBaseNamePropertyId, baseName.toStdString());
    RecordingLauncher launcher;
    {
        // The inner block ends the German setting, so the second showHelp runs in English. It
        // should then ask for the _en.chm file, although only the German one was created.
        ScopedLanguage german(editing::UILanguage::German);
        header().showHelp();
    }
    header().showHelp();
    // Deleted before the assertions, so that a failure there leaves no file beside the executable.
    germanFile.deleteFile();
    ASSERT_EQ(launcher.documents.size(), 2u);
    EXPECT_EQ(launcher.documents[0].first, germanFile);
    EXPECT_EQ(launcher.documents[1].first, executableFolder.getChildFile(baseName + "_en.chm"));
}

TEST_F(HelpAndAboutTest, LogoOpensTheMakersAddress)
{
    RecordingLauncher launcher;
    // Relies on the logo button being the header's first child.
    ASSERT_TRUE(clickButton(*dynamic_cast<juce::Button*>(header().getChildComponent(0))));
    EXPECT_EQ(launcher.urls, juce::StringArray{audio::ProcessorHeaderComponent::makerWebAddress});
    // Element 0 is the program, so element 1 must be the address, unchanged.
    EXPECT_EQ(ui::makeOpenCommand(launcher.urls[0])[1], audio::ProcessorHeaderComponent::makerWebAddress);
}

TEST_F(HelpAndAboutTest, AboutBoxShowsTheTitleAndClosesWithEscape)
{
    editor->setVisible(true);
    // The window deletes itself on closing; a SafePointer turns null then, where a raw pointer
    // would dangle.
    juce::Component::SafePointer<juce::DialogWindow> window(header().showAboutBox());
    ASSERT_NE(window.getComponent(), nullptr);
    EXPECT_EQ(window->getName(), "About Signal Generator");
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_TRUE(window->isResizable());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_EQ(window->getBackgroundColour(), juce::Colours::white);
    auto* label = findChildByName<juce::Label>(*window, "nameLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "Signal Generator");

    EXPECT_TRUE(static_cast<juce::Component&>(*window).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    // Closing finishes through the message loop, so the test waits up to three seconds for the
    // pointer to clear.
    pumpMessagesUntil([&] { return window == nullptr; }, 3000);
    EXPECT_EQ(window.getComponent(), nullptr);
}
} // namespace
} // namespace kelm::test::helpandabouttest
