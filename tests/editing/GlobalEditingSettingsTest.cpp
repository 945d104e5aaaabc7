/*
 * Checks how the editing settings choose the interface language from the POSIX locale variables
 * and where they put the temporary folder. The properties are shared by the whole process, so the
 * language tests read the old value first and write it back at the end. The folder tests run the
 * startup function against a usable and an unusable place, then look at both its result and the
 * stored property.
 */
#include "editing/GlobalEditingSettings.h"

#include "core/Paths.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace globaleditingsettingstest
{

using namespace kelm::editing;

namespace
{
using kelm::test::ScopedEnvironment;

// One setting of the locale variables with the language it must lead to. A null pointer stands for
// a variable that is not set.
struct LocaleCase
{
    const char* all;
    const char* messages;
    const char* lang;
    UILanguage expected;
    // What the language code must be once the startup defaults have been applied, so the row
    // covers the stored property as well as the detection.
    const char* code;
};

/** The variables that are set, as LC_ALL=...,LANG=...; "NoLocale" when none is. */
void PrintTo(const LocaleCase& c, std::ostream* os)
{
    // Doubles as a flag: it changes only when a variable has been printed, so the check after the
    // loop can tell that there was none. LANG=de alone prints without a comma.
    const char* separator = "";
    for (const auto& [variable, value] : {std::pair{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}})
        if (value != nullptr)
        {
            *os << separator << variable << '=' << value;
            separator = ",";
        }
    if (*separator == '\0')
        *os << "NoLocale";
}

class GlobalEditingSettingsLocaleTest : public testing::TestWithParam<LocaleCase>
{
};

TEST_P(GlobalEditingSettingsLocaleTest, LanguageFollowsThePosixLocale)
{
    const auto& row = GetParam();
    // All three variables are covered in every row, also the null ones, because a value from the
    // machine running the test could otherwise decide the outcome.
    ScopedEnvironment all("LC_ALL", row.all);
    ScopedEnvironment messages("LC_MESSAGES", row.messages);
    ScopedEnvironment lang("LANG", row.lang);
    // Must be read before applyStartupDefaults, which works on the same property.
    const auto keep = getGlobalProperties().getProperty(GlobalProperty::userInterfaceLanguage);

    EXPECT_EQ(getSystemUserInterfaceLanguage(), row.expected);
    applyStartupDefaults();
    EXPECT_EQ(getUserInterfaceLanguageCode(), row.code);

    // Reached even when a check above fails, since EXPECT does not leave the test. A property that
    // was empty before is written back as English.
    getGlobalProperties().setProperty(GlobalProperty::userInterfaceLanguage,
                                      keep.isEmpty() ? kelm::Variant(UILanguage::English) : keep);
}

// LC_ALL outranks LC_MESSAGES, which outranks LANG: "C" in LC_ALL gives English although LANG says
// de_DE. The language part is compared as a whole, up to the underscore, hyphen or end, so "de-DE"
// is German but "dex_DE" is not. Languages without a translation, such as fr_FR, fall back to
// English.
INSTANTIATE_TEST_SUITE_P(Cases, GlobalEditingSettingsLocaleTest,
                         testing::Values(LocaleCase{nullptr, nullptr, "de_DE.UTF-8", UILanguage::German, "de"},
                                         LocaleCase{nullptr, nullptr, "de", UILanguage::German, "de"},
                                         LocaleCase{nullptr, nullptr, "de-DE", UILanguage::German, "de"},
                                         LocaleCase{nullptr, nullptr, "en_GB.UTF-8", UILanguage::English, "en"},
                                         LocaleCase{nullptr, nullptr, "fr_FR", UILanguage::English, "en"},
                                         LocaleCase{nullptr, nullptr, "C", UILanguage::English, "en"},
                                         LocaleCase{nullptr, nullptr, "POSIX", UILanguage::English, "en"},
                                         LocaleCase{nullptr, nullptr, nullptr, UILanguage::English, "en"},
                                         LocaleCase{nullptr, nullptr, "dex_DE", UILanguage::English, "en"},
                                         LocaleCase{"en_US.UTF-8", "de_DE", "de_DE", UILanguage::English, "en"},
                                         LocaleCase{"", "de_AT.UTF-8", "en_US", UILanguage::German, "de"},
                                         LocaleCase{"C", nullptr, "de_DE", UILanguage::English, "en"}));

// The settings are read once per process and other tests of this process may have read them already: the start
// is checked in a process of its own (the "threadsafe" style runs this test alone in a new process).
TEST(GlobalEditingSettingsTest, TemporaryFolderStartsAsTheUsersTemporaryFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code and standard error, and the parent checks both, so a
    // failure shows which of the two comparisons was false. The rfind call with position 0 is a
    // prefix test: the folder must begin with the value of TMPDIR. _Exit ends the child without
    // running exit handlers or static destructors.
    EXPECT_EXIT(
        {
            const bool fromSettings =
                getGlobalProperties().getString(GlobalProperty::temporaryFolderPath) == kelm::files::getTempDirectory();
            const bool fromEnvironment = kelm::files::getTempDirectory().rfind(std::getenv("TMPDIR"), 0) == 0;
            std::fprintf(stderr, "settings %d environment %d\n", fromSettings, fromEnvironment);
            std::_Exit(fromSettings && fromEnvironment ? 0 : 1);
        },
        testing::ExitedWithCode(0), "settings 1 environment 1");
}

TEST(GlobalEditingSettingsTest, StartupCreatesTheSubfolderAndUsesIt)
{
    kelm::test::ScopedTemporaryFolder keep(kelm::files::getTempDirectory());
    // The one call has to create the directory and store its path; the checks below look at each
    // effect separately, and at the getter that other code would use.
    EXPECT_TRUE(applyDefaultTemporaryFolder());
    const std::string folder = getGlobalProperties().getString(GlobalProperty::temporaryFolderPath);
    EXPECT_EQ(std::filesystem::path(folder).filename(), "Sonaflint2");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(getTemporaryFolder(), folder);
}

TEST(GlobalEditingSettingsTest, UncreatableSubfolderKeepsTheFolder)
{
    // Only compared as text afterwards, so this folder does not have to exist.
    kelm::test::ScopedTemporaryFolder keep("/kept/folder");
    // A plain file where the temporary folder should be makes the subfolder impossible.
    const std::string blocked = kelm::test::makeTestFolder("blocked") + "/notAFolder";
    std::FILE* file = std::fopen(blocked.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // Takes effect only because the temporary directory is looked up from the environment when the
    // startup function runs; a path remembered from an earlier test would miss the blocked place.
    ScopedEnvironment tmp("TMPDIR", blocked.c_str());

    // A failure has to show in the result and leave the property alone, so that a folder chosen
    // earlier survives.
    EXPECT_FALSE(applyDefaultTemporaryFolder());
    EXPECT_EQ(getGlobalProperties().getString(GlobalProperty::temporaryFolderPath), "/kept/folder");
}

TEST(GlobalEditingSettingsTest, LanguageCodeReadsEnumOrIntAndDefaultsToEnglish)
{
    auto& properties = getGlobalProperties();
    const auto keep = properties.getProperty(GlobalProperty::userInterfaceLanguage);
    // The property can hold the enum itself or a plain integer. 1 is the number of German, so both
    // forms must give "de", while 7 matches no language and must give "en" instead of failing.
    properties.setEnum(GlobalProperty::userInterfaceLanguage, UILanguage::German);
    EXPECT_EQ(getUserInterfaceLanguageCode(), "de");
    properties.setInt(GlobalProperty::userInterfaceLanguage, 1);
    EXPECT_EQ(getUserInterfaceLanguageCode(), "de");
    properties.setInt(GlobalProperty::userInterfaceLanguage, 7);
    EXPECT_EQ(getUserInterfaceLanguageCode(), "en");
    properties.setProperty(GlobalProperty::userInterfaceLanguage,
                           keep.isEmpty() ? kelm::Variant(UILanguage::English) : keep);
}

TEST(GlobalEditingSettingsTest, EmptyFolderFallsBackToTheTemporaryFolder)
{
    // The fallback happens in the getter when the folder is read: the startup function is not
    // called here.
    kelm::test::ScopedTemporaryFolder keep("");
    EXPECT_EQ(getTemporaryFolder(), kelm::files::getTempDirectory());
}
} // namespace
} // namespace globaleditingsettingstest
