#include "app/SettingsFile.h"
#include "app/Translation.h"
#include "editing/GlobalEditingSettings.h"
#include "formats/AudioFileProperty.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using settings::PropertyKeyList;

juce::File freshSettingsFile()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("settings", ".xml");
}

struct GroupRow
{
    const char* name;
    /** The stored group's text. */
    const char* xml;
    /** Property 1 (text) and property 2 (int) afterwards; the container starts with "old" and 7. */
    std::string expectedText;
    int expectedNumber;
    int expectedNotifications;
};

class PropertyGroupLoadTest : public testing::TestWithParam<GroupRow>
{
};

class CountingListener final : public kelm::PropertyContainer::Listener
{
public:
    void propertyChanged(int, const kelm::Variant&) override { ++count; }
    int count = 0;
};

TEST_P(PropertyGroupLoadTest, ReadsListedChildrenOnlyByExactName)
{
    const auto& row = GetParam();
    juce::PropertiesFile file(freshSettingsFile(), settings::getSettingsFileOptions());
    file.setValue("GROUP", juce::String(row.xml));

    kelm::PropertyContainer container;
    container.setString(1, "old");
    container.setInt(2, 7);
    CountingListener listener;
    container.addListener(&listener);
    // Id 3 is listed but the container lacks it: it is skipped, not created.
    settings::loadPropertyGroup(file, container, "GROUP", {{"TEXT", 1}, {"NUMBER", 2}, {"MISSING", 3}});

    EXPECT_EQ(container.getString(1), row.expectedText);
    EXPECT_EQ(container.getInt(2), row.expectedNumber);
    EXPECT_FALSE(container.hasProperty(3));
    EXPECT_EQ(listener.count, row.expectedNotifications);
    container.removeListener(&listener);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, PropertyGroupLoadTest,
    testing::Values(
        GroupRow{"BothRead", R"(<GROUP><TEXT Value="new"/><NUMBER Value="42"/></GROUP>)", "new", 42, 2},
        GroupRow{"CaseDiffers", R"(<GROUP><text Value="new"/><Number Value="42"/></GROUP>)", "old", 7, 0},
        GroupRow{"UnknownChildSkipped", R"(<GROUP><OTHER Value="x"/><NUMBER Value="5"/></GROUP>)", "old", 5, 1},
        GroupRow{"NoValueReadsEmpty", R"(<GROUP><TEXT/></GROUP>)", "", 7, 1},
        GroupRow{"NotANumberKeepsTheValue", R"(<GROUP><NUMBER Value="many"/></GROUP>)", "old", 7, 0},
        GroupRow{"AnyRootTagName", R"(<SOMETHING><NUMBER Value="9"/></SOMETHING>)", "old", 9, 1},
        GroupRow{"MissingKeyOrNotXml", "not xml at all", "old", 7, 0},
        GroupRow{"RepeatedChildLastWins", R"(<GROUP><NUMBER Value="1"/><NUMBER Value="2"/></GROUP>)", "old", 2, 2}),
    [](const testing::TestParamInfo<GroupRow>& testInfo) { return std::string(testInfo.param.name); });

TEST(PropertyGroupSaveTest, WritesHeldPropertiesInListOrderWithTheirTextForms)
{
    juce::PropertiesFile file(freshSettingsFile(), settings::getSettingsFileOptions());
    kelm::PropertyContainer container;
    container.setFloat(0, 0.5f);
    container.setBool(1, true);
    container.setString(2, "text");
    settings::savePropertyGroup(file, container, "GROUP", {{"BOOL", 1}, {"ABSENT", 9}, {"FLOAT", 0}, {"TEXT", 2}});
    const auto first = file.getValue("GROUP");
    EXPECT_EQ(first, R"(<GROUP><BOOL Value="1"/><FLOAT Value="0.500000"/><TEXT Value="text"/></GROUP>)") << first;
    settings::savePropertyGroup(file, container, "GROUP", {{"BOOL", 1}, {"ABSENT", 9}, {"FLOAT", 0}, {"TEXT", 2}});
    EXPECT_EQ(file.getValue("GROUP"), first);
}

TEST(FormatSettingsTest, KeysComeFromTheEnglishNamesEvenUnderAGermanTable)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("loc", "");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(
        folder.getChildFile("Sonaflint_de.loc")
            .replaceWithText("language: German\n\"Audio Interchange File Format (AIFF)\" = \"Audio-Austauschformat "
                             "(AIFF)\"\n\"Wave Audio\" = \"Wave-Ton\"\n"));
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    const auto entries = settings::collectFormatSettings(registry);
    ASSERT_TRUE(translation::installTranslation(folder, "de"));
    ASSERT_EQ(registry.formats[0]->getName(), "Wave-Ton");

    juce::StringArray keys;
    for (const auto& entry : entries)
        keys.add(entry.key);
    EXPECT_EQ(keys.joinIntoString(" "), "WAVE-AUDIO OGG-VORBIS-AUDIO MPEG-4-AUDIO MPEG-LAYER-3-AUDIO-FILES FLAC-AUDIO "
                                        "AUDIO-INTERCHANGE-FILE-FORMAT-AIFF WAVE64-AUDIO WINDOWS-MEDIA-AUDIO-FILES");

    // Saved under German and read back on the next start.
    juce::PropertiesFile file(freshSettingsFile(), settings::getSettingsFileOptions());
    registry.formats[5]->settings.setInt(kelm::files::AudioFileProperty::NumberFormat, 4);
    settings::saveFormatSettings(file, entries);
    translation::removeTranslation();
    EXPECT_TRUE(file.containsKey("AUDIO-INTERCHANGE-FILE-FORMAT-AIFF"));

    kelm::files::MediaFormatRegistry next;
    next.registerDefaultFormats();
    settings::loadFormatSettings(file, settings::collectFormatSettings(next));
    EXPECT_EQ(next.formats[5]->settings.getProperty(kelm::files::AudioFileProperty::NumberFormat).toString(), "4");
}

TEST(SettingsFileTest, LiesUnderTheXdgConfigurationFolder)
{
    const auto config = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("xdg", "");
    const kelm::test::ScopedEnvironment xdg("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    EXPECT_EQ(settings::getSettingsFileOptions().getDefaultFile(),
              config.getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml"));
}

TEST(SettingsFileTest, RandomBytesGiveTheDefaults)
{
    const auto path = freshSettingsFile();
    std::mt19937 random(7);
    juce::MemoryBlock bytes(4096);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = static_cast<char>(random());
    ASSERT_TRUE(path.replaceWithData(bytes.getData(), bytes.getSize()));

    const kelm::test::ScopedEnvironment lang("LANG", "en_GB.UTF-8");
    const kelm::test::ScopedEnvironment all("LC_ALL", nullptr);
    const kelm::test::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    juce::PropertiesFile file(path, settings::getSettingsFileOptions());
    settings::loadEditingSettings(file);
    auto& global = kelm::editing::getGlobalProperties();
    EXPECT_EQ(global.getString(kelm::editing::GlobalProperty::temporaryFolderPath),
              juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Sonaflint2").getFullPathName());
    EXPECT_EQ(kelm::editing::getUserInterfaceLanguageCode(), "en");
}
} // namespace
