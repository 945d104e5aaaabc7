/*
 * Runs the start-up's language choice and checks which language results and whether texts are then
 * translated. Each test may write a German table into the fixture's folder, then calls startWith,
 * which loads the settings before it installs the table. The chosen language and the installed
 * table are separate results: German can be chosen while no table is found. Texts are looked up
 * through process-wide state, so the fixture's destructor removes it before the next test.
 */
#include "app/Translation.h"
#include "app/SettingsFile.h"
#include "core/TranslationHook.h"
#include "editing/GlobalEditingSettings.h"
#include "tests/support/ScopedEnvironment.h"
#include "ui/Strings.h"

#include <gtest/gtest.h>

#include <optional>

namespace translationtest
{

namespace
{
/** A translation folder holding the German table, or none; the table and the hook are removed afterwards. */
class TranslationTest : public testing::Test
{
protected:
    TranslationTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("loc", ""))
    {
        // Created empty, so a test that never calls writeGermanTable starts with an existing
        // folder that has no table in it.
        folder.createDirectory();
    }
    ~TranslationTest() override { translation::removeTranslation(); }

    void writeGermanTable()
    {
        ASSERT_TRUE(folder.getChildFile("Sonaflint_de.loc")
                        .replaceWithText("language: German\ncountries: de at ch\n\"Level Meter\" = \"Pegelmesser\"\n"));
    }

    /** The start-up order: defaults and saved editing settings, then the table of the chosen language. */
    bool startWith(const char* lang, std::optional<int> savedLanguage)
    {
        const kelm::test::ScopedEnvironment langVariable("LANG", lang);
        // POSIX lets LC_ALL and then LC_MESSAGES override LANG, so both are set aside; otherwise
        // the locale of the machine running the test could decide the result.
        const kelm::test::ScopedEnvironment all("LC_ALL", nullptr);
        const kelm::test::ScopedEnvironment messages("LC_MESSAGES", nullptr);
        juce::PropertiesFile file(
            juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("settings", ".xml"),
            settings::getSettingsFileOptions());
        // With no saved language the file stays empty, and the choice falls to the locale set
        // above.
        if (savedLanguage)
            file.setValue(kelm::editing::editingSettingsGroup, "<EDITINGSETTINGS><USERINTERFACELANGUAGE Value=\"" +
                                                                   juce::String(*savedLanguage) +
                                                                   "\"/></EDITINGSETTINGS>");
        settings::loadEditingSettings(file);
        // The language code is read from the global editing settings, so this has to come after
        // they are loaded.
        return translation::installTranslation(folder, kelm::editing::getUserInterfaceLanguageCode());
    }

    int language() const
    {
        return static_cast<int>(kelm::editing::getGlobalProperties().getEnum<kelm::editing::UILanguage>(
            kelm::editing::GlobalProperty::userInterfaceLanguage));
    }

    juce::File folder;
};

TEST_F(TranslationTest, AGermanLocaleOfAnyCountryChoosesGermanAndItsTable)
{
    writeGermanTable();
    EXPECT_TRUE(startWith("de_AT.UTF-8", std::nullopt));
    EXPECT_EQ(language(), 1);
    EXPECT_EQ(juce::translate("Level Meter"), "Pegelmesser");
    EXPECT_EQ(kelm::translateText("Level Meter"), "Pegelmesser");
    EXPECT_EQ(kelm::ui::translate("Level Meter"), "Pegelmesser");
    // A text the table lacks comes back unchanged.
    EXPECT_EQ(kelm::translateText("Not in the table"), "Not in the table");
}

TEST_F(TranslationTest, WithoutTheTableTextsStayEnglishAndNoHookIsSet)
{
    EXPECT_FALSE(startWith("de_DE.UTF-8", std::nullopt));
    EXPECT_EQ(language(), 1);
    EXPECT_EQ(juce::LocalisedStrings::getCurrentMappings(), nullptr);
    EXPECT_EQ(juce::translate("Level Meter"), "Level Meter");
    // A hook would pass the library's texts on to JUCE's table: one set behind the start-up's back shows it.
    juce::LocalisedStrings::setCurrentMappings(
        new juce::LocalisedStrings("language: German\n\"Level Meter\" = \"Pegelmesser\"\n", false));
    // Asserted first, because without a working JUCE table the next check would pass even with a
    // hook set.
    ASSERT_EQ(juce::translate("Level Meter"), "Pegelmesser");
    EXPECT_EQ(kelm::translateText("Level Meter"), "Level Meter");
}

TEST_F(TranslationTest, SavedLanguageWinsOverTheSystemLanguage)
{
    writeGermanTable();
    // The locale says English, so only the saved 1 can lead to German here.
    EXPECT_TRUE(startWith("en_US.UTF-8", 1));
    EXPECT_EQ(language(), 1);
    EXPECT_EQ(kelm::translateText("Level Meter"), "Pegelmesser");
}

TEST_F(TranslationTest, OtherLanguagesAndAnEmptyLocaleChooseEnglish)
{
    writeGermanTable();
    // "dee_XX" starts with "de" but its language part is "dee", so matching on the first two
    // letters alone would wrongly choose German.
    for (const char* lang : {"en_US.UTF-8", "fr_FR", "C", "", "dee_XX"})
    {
        // The table is in the folder, so false comes from the language and not from a missing
        // file.
        EXPECT_FALSE(startWith(lang, std::nullopt)) << lang;
        EXPECT_EQ(language(), 0) << lang;
    }
    EXPECT_EQ(kelm::translateText("Level Meter"), "Level Meter");
}
} // namespace
} // namespace translationtest
