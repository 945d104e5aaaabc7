#include "app/SettingsFile.h"
#include "app/SonaflintApplication.h"
#include "app/wizard/CleaningWizardPage.h"
#include "audio_io/MediaFileBrowser.h"
#include "editing/GlobalEditingSettings.h"
#include "formats/AudioFileProperty.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "processors/ProcessorCatalogue.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace applicationtest
{

namespace
{
/** The application without its message loop: a quit is counted instead of ending the test's loop. */
class RecordingApplication final : public SonaflintApplication
{
public:
    int quitRequests = 0;

protected:
    void requestApplicationQuit() override { ++quitRequests; }
};

juce::JUCEApplicationBase* createNothing()
{
    return nullptr;
}

/** JUCE lets an application object exist only where an application is being created; the test's theme comes back
    afterwards. */
class ApplicationTest : public testing::Test
{
protected:
    ApplicationTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("application", "")),
          configuration("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8()),
          previousLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel())
    {
        folder.createDirectory();
        juce::JUCEApplicationBase::createInstance = &createNothing;
    }
    ~ApplicationTest() override
    {
        juce::JUCEApplicationBase::createInstance = nullptr;
        juce::Desktop::getInstance().setDefaultLookAndFeel(previousLookAndFeel);
    }

    juce::File settingsFile() const
    {
        return folder.getChildFile("config").getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml");
    }

    juce::File folder;
    kelm::test::ScopedEnvironment configuration;
    juce::LookAndFeel* previousLookAndFeel;
};

TEST_F(ApplicationTest, StartsSilentQuitsOnlyWhenTheWizardAgreesAndSavesAtShutdown)
{
    {
        RecordingApplication app;
        app.setTranslationFolder(folder);
        app.initialise({});
        EXPECT_EQ(SonaflintApplication::getInstance(), &app);
        EXPECT_EQ(app.getApplicationName(), "Sonaflint");
        EXPECT_EQ(app.getApplicationVersion(), "2.0.2");
        ASSERT_NE(app.getMainWindow(), nullptr);
        ASSERT_NE(app.getAudioIO(), nullptr);
        EXPECT_EQ(app.getMediaFormatRegistry().formats.size(), 8u);
        ASSERT_EQ(app.getPluginFormatManager().getNumFormats(), 2);
        EXPECT_EQ(app.getPluginFormatManager().getFormat(0)->getName(), "VST");
        EXPECT_EQ(app.getPluginFormatManager().getFormat(1)->getName(), "VST3");
        {
            // The restoration processors join every factory, added once however often the application starts.
            const auto families = kelm::audio::getProcessorFamilyNames();
            EXPECT_EQ(std::count(families.begin(), families.end(), "Restoration"), 1);
            auto pristel = kelm::audio::makeProcessorFactory(app.getPluginFormatManager(), app.getKnownPluginList())
                               .createProcessor(kelm::audio::PristelProcessor::classId());
            ASSERT_NE(pristel, nullptr);
            EXPECT_EQ(pristel->getName(), "Pristel");
        }
        EXPECT_EQ(
            kelm::editing::getTemporaryFolder(),
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Sonaflint2").getFullPathName());
        kelm::test::pumpMessages(50);

        {
            // Nothing was exported: the wizard asks, and "No" keeps the application running.
            kelm::test::ScriptedModals modals;
            modals.answerMessageBox(
                [](const kelm::ui::MessageBoxRequest& request)
                {
                    EXPECT_EQ(request.title, "You might lose some changes!");
                    EXPECT_EQ(request.message,
                              "No audio was exported, are you sure you want to close the Cleaning Wizard?");
                    return request.buttons.indexOf("No");
                });
            app.systemRequestedQuit();
            EXPECT_EQ(app.quitRequests, 0);
            modals.pressButton("Yes");
            app.getMainWindow()->closeButtonPressed();
            EXPECT_EQ(app.quitRequests, 1);
        }
        // The agreement holds: the user's Finish that follows asks no more (an unscripted question fails the test)
        // and quits.
        kelm::test::clickFinish(app.getMainWindow()->getContent().getWizard());
        EXPECT_EQ(app.quitRequests, 2);

        app.shutdown();
        EXPECT_EQ(app.getMainWindow(), nullptr);
    }
    EXPECT_EQ(SonaflintApplication::getInstance(), nullptr);
    const auto saved = juce::parseXML(settingsFile());
    ASSERT_NE(saved, nullptr) << settingsFile().getFullPathName();
    int values = 0;
    for (const auto* value : saved->getChildWithTagNameIterator("VALUE"))
        values += value->getStringAttribute("name") == "EDITINGSETTINGS" ? 1 : 0;
    EXPECT_EQ(values, 1);
}

/** The import page's file browser of the running application. */
MediaFileBrowser& importBrowser(SonaflintApplication& app)
{
    auto& wizard = app.getMainWindow()->getContent().getWizard();
    EXPECT_TRUE(wizard.showPage(CleaningWizardPage::importFilesPageId));
    auto* browser = kelm::test::findChildByName<MediaFileBrowser>(wizard, "browser");
    EXPECT_NE(browser, nullptr);
    return *browser;
}

// Regression: the browser's folder was kept while the application ran and forgotten by the next start, since the
// settings file never held it.
TEST_F(ApplicationTest, TheImportFolderIsKeptAcrossAQuitAndAStart)
{
    const auto albums = folder.getChildFile("music").getChildFile("albums");
    ASSERT_TRUE(albums.createDirectory());
    // Where the first start's browser begins (the folder of an earlier import in this process).
    kelm::editing::getGlobalProperties().setString(kelm::editing::GlobalProperty::mediaBrowserFolder,
                                                   albums.getFullPathName().toStdString(), false);
    {
        RecordingApplication app;
        app.setTranslationFolder(folder);
        app.initialise({});
        auto& browser = importBrowser(app);
        ASSERT_EQ(browser.getCurrentFolder(), albums);
        // The user goes one folder up.
        auto* up = dynamic_cast<juce::Button*>(browser.getChildComponent(0));
        ASSERT_NE(up, nullptr);
        ASSERT_TRUE(kelm::test::clickButton(*up));
        ASSERT_EQ(browser.getCurrentFolder(), albums.getParentDirectory());
        app.shutdown();
    }
    {
        // As a new process has them: nothing of the browser's folder.
        auto& global = kelm::editing::getGlobalProperties();
        kelm::PropertyContainer fresh;
        for (const auto& [id, value] : global.getProperties())
            if (id != kelm::editing::GlobalProperty::mediaBrowserFolder)
                fresh.setProperty(id, value, false);
        fresh.listeners = global.listeners;
        global = fresh;
    }
    RecordingApplication again;
    again.setTranslationFolder(folder);
    again.initialise({});
    EXPECT_EQ(importBrowser(again).getCurrentFolder(), albums.getParentDirectory());
    again.shutdown();
}

/** Each setting of the three analyzers that keep settings, as key and text. */
std::map<std::string, std::string> analyzerSettings(SonaflintApplication& app)
{
    auto& content = app.getMainWindow()->getContent();
    std::map<std::string, std::string> settings;
    for (const auto& [group, analyzer] : std::initializer_list<std::pair<const char*, BaseAnalyzer*>>{
             {"level meter", &content.getLevelMeter()},
             {"spectrum analyzer", &content.getSpectrumAnalyzer()},
             {"loudness meter", &content.getLoudnessMeter()}})
        for (const auto& [key, id] : analyzer->getPropertyKeys())
            settings[std::string(group) + " " + key] = analyzer->getProperties().getProperty(id).toString();
    return settings;
}

TEST_F(ApplicationTest, EveryAnalyzersSettingsReadBackEqualAfterAQuitAndAStart)
{
    std::map<std::string, std::string> first;
    {
        RecordingApplication app;
        app.setTranslationFolder(folder);
        app.initialise({});
        first = analyzerSettings(app);
        app.shutdown();
    }
    ASSERT_EQ(first.size(), 12u);
    RecordingApplication again;
    again.setTranslationFolder(folder);
    again.initialise({});
    EXPECT_EQ(analyzerSettings(again), first);
    again.shutdown();
}

// A damaged settings file was replaced by the defaults at quit with no word: the start says so once, through the
// modal seam and without waiting for an answer, and names the copy it kept.
TEST_F(ApplicationTest, ADamagedSettingsFileIsToldOnceAtStartAndKeptAside)
{
    ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(settingsFile().replaceWithText("<PROPERTIES><VALUE name=\"cut"));
    std::vector<kelm::ui::MessageBoxRequest> told;
    {
        kelm::test::ScriptedModals modals;
        modals.answerMessageBox(
            [&told](const kelm::ui::MessageBoxRequest& request)
            {
                told.push_back(request);
                return 0;
            });
        RecordingApplication app;
        app.setTranslationFolder(folder);
        app.initialise({});
        ASSERT_NE(app.getMainWindow(), nullptr);
        kelm::test::pumpMessages(20);
        app.shutdown();
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, "The settings could not be read");
    const auto copy = settingsFile().getSiblingFile("Sonaflint2.xml.damaged");
    EXPECT_TRUE(told[0].message.contains(copy.getFullPathName())) << told[0].message;
    EXPECT_EQ(copy.loadFileAsString(), "<PROPERTIES><VALUE name=\"cut");
    ASSERT_NE(juce::parseXML(settingsFile()), nullptr);
}
/** A plug-in list of count VST3 plug-ins, their files the prefix and their number. */
std::unique_ptr<juce::XmlElement> knownPlugins(int count, const juce::String& prefix)
{
    auto list = std::make_unique<juce::XmlElement>("KNOWNPLUGINS");
    for (int i = 0; i < count; ++i)
    {
        auto* plugin = list->createNewChildElement("PLUGIN");
        plugin->setAttribute("name", "P" + juce::String(i));
        plugin->setAttribute("format", "VST3");
        plugin->setAttribute("category", "Fx");
        plugin->setAttribute("manufacturer", "M");
        plugin->setAttribute("file", prefix + juce::String(i) + ".vst3");
        plugin->setAttribute("uniqueId", juce::String(i));
    }
    return list;
}

/** The number format a fresh registry's format at this index starts with. */
juce::String defaultNumberFormat(int format)
{
    kelm::files::MediaFormatRegistry defaults;
    defaults.registerDefaultFormats();
    return defaults.formats[static_cast<std::size_t>(format)]
        ->settings.getProperty(kelm::files::AudioFileProperty::NumberFormat)
        .toString();
}

// Regression: a plug-in list past its limit reset every setting. The application, started on such a file, reads
// the device, window, layout and format settings it holds and leaves the list empty, saying so once and naming the
// copy it kept; a value that cannot be read (text among its elements) keeps its default.
TEST_F(ApplicationTest, APluginListPastItsLimitIsResetAloneAndTheOtherSettingsAreKept)
{
    const struct
    {
        const char* name;
        std::unique_ptr<juce::XmlElement> list;
        const char* reason;
    } rows[] = {
        {"5,000 plug-ins", knownPlugins(5000, "/home/someone/.vst3/"),
         "its plug-in list holds more than 4096 plug-ins"},
        {"3,000 plug-in files alike",
         knownPlugins(3000, "/home/someone/.vst3/" + juce::String::repeatedString("a", 300)),
         "its plug-in list names too many plug-in files that begin alike"},
    };
    const auto device = juce::parseXML("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Kept device\"/>");
    const juce::String window = "100 80 900 700";
    const juce::String layout = "<LAYOUT kept=\"1\"/>";
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory());
        settingsFile().deleteFile();
        {
            // The file as an earlier run wrote it, with the list too long and the Wave format's group damaged.
            settings::SettingsFile stored(settingsFile(), -1);
            kelm::files::MediaFormatRegistry registry;
            registry.registerDefaultFormats();
            const auto formats = settings::collectFormatSettings(registry);
            for (const int format : {0, 5})
            {
                // A stored value other than the start's, so that reading it shows.
                registry.formats[static_cast<std::size_t>(format)]->settings.setInt(
                    kelm::files::AudioFileProperty::NumberFormat, 4);
                ASSERT_EQ(registry.formats[static_cast<std::size_t>(format)]
                              ->settings.getProperty(kelm::files::AudioFileProperty::NumberFormat)
                              .toString(),
                          "4");
                ASSERT_NE(defaultNumberFormat(format), "4") << format;
            }
            settings::saveFormatSettings(stored, formats);
            stored.setValue(settings::audioSetupKey, device.get());
            stored.setValue(settings::mainWindowPositionKey, window);
            stored.setValue(settings::dockingStateKey, layout);
            stored.setValue(settings::pluginListKey, row.list.get());
            ASSERT_TRUE(stored.saveNow());
        }
        auto text = settingsFile().loadFileAsString();
        const auto wave = text.indexOf("<VALUE name=\"WAVE-AUDIO\">");
        ASSERT_GE(wave, 0);
        text = text.replaceSection(text.indexOf(wave, "<WAVE-AUDIO>") + 12, 0, "text among the elements");
        ASSERT_TRUE(settingsFile().replaceWithText(text));

        std::vector<kelm::ui::MessageBoxRequest> told;
        kelm::test::ScriptedModals modals;
        modals.answerMessageBox(
            [&told](const kelm::ui::MessageBoxRequest& request)
            {
                told.push_back(request);
                return 0;
            });
        RecordingApplication app;
        app.setTranslationFolder(folder);
        app.initialise({});
        ASSERT_NE(app.getMainWindow(), nullptr);
        kelm::test::pumpMessages(20);
        EXPECT_EQ(app.getKnownPluginList().getNumTypes(), 0);
        auto& userSettings = *app.getUserSettings();
        EXPECT_FALSE(userSettings.containsKey(settings::pluginListKey));
        const auto keptDevice = userSettings.getXmlValue(settings::audioSetupKey);
        EXPECT_TRUE(keptDevice != nullptr && keptDevice->isEquivalentTo(device.get(), false));
        EXPECT_EQ(userSettings.getValue(settings::mainWindowPositionKey), window);
        EXPECT_EQ(userSettings.getValue(settings::dockingStateKey), layout);
        const auto& formats = app.getMediaFormatRegistry().formats;
        EXPECT_EQ(formats[5]->settings.getProperty(kelm::files::AudioFileProperty::NumberFormat).toString(), "4");
        EXPECT_EQ(formats[0]->settings.getProperty(kelm::files::AudioFileProperty::NumberFormat).toString(),
                  defaultNumberFormat(0));
        app.shutdown();

        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].title, "The plug-in list could not be read");
        EXPECT_TRUE(told[0].message.contains(juce::String("(") + row.reason + ")")) << told[0].message;
        const auto copy = settingsFile().getSiblingFile("Sonaflint2.xml.damaged");
        EXPECT_TRUE(told[0].message.contains(copy.getFullPathName())) << told[0].message;
        EXPECT_EQ(copy.loadFileAsString(), text);
    }
}
} // namespace
} // namespace applicationtest
