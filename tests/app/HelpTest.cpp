/*
 * Checks how the help file is chosen and what happens when it is opened. The lookup tests create
 * empty files in a fresh folder and compare the path found with the row's expectation. The opening
 * tests call showHelp with a fake xdg-open on PATH and either read the arguments it logged or
 * answer the error box that must appear. The fake opener and the scripted answers have to be in
 * place before showHelp is called.
 */
#include "app/Help.h"
#include "editing/GlobalEditingSettings.h"
#include "tests/app/FakeXdgOpen.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/DesktopLauncher.h"

#include <gtest/gtest.h>

namespace helptest
{

namespace
{
// The test program itself, as showHelp derives the help file's name and folder from the running
// executable.
const juce::File executable = juce::File::getSpecialLocation(juce::File::currentExecutableFile);

TEST(HelpTest, HelpFileIsNamedAfterTheExecutableUpToItsLastDot)
{
    EXPECT_EQ(help::getHelpFile("de"),
              executable.getParentDirectory().getChildFile(executable.getFileNameWithoutExtension() + "_de.chm"));
    // Only the last extension is dropped: "a.b.c" becomes "a.b" and then "a.b_en.chm". A name
    // without a dot is used whole.
    EXPECT_EQ(help::getHelpFile("en", juce::File("/opt/kelm/a.b.c")), juce::File("/opt/kelm/a.b_en.chm"));
    EXPECT_EQ(help::getHelpFile("de", juce::File("/opt/kelm/Sonaflint")), juce::File("/opt/kelm/Sonaflint_de.chm"));
}

TEST(HelpTest, TheHelpPagesLieBesideTheApplication)
{
    const auto folder = juce::File(kelm::test::buildPath(KELM_SONAFLINT)).getParentDirectory();
    // getSize is 0 for a file that does not exist, so this catches a missing page as well as an
    // empty one.
    for (const char* page : {"Sonaflint_en.html", "Sonaflint_de.html"})
        EXPECT_GT(folder.getChildFile(page).getSize(), 0) << page;
}

struct LookupCase
{
    const char* name;
    // Files created, empty, in the otherwise empty folder before the lookup.
    std::vector<const char*> present;
    const char* language;
    // Name of the file the lookup must return, whether or not it is in the list of present files.
    const char* expected;
};

class HelpLookupTest : public testing::TestWithParam<LookupCase>
{
};

// The help viewer's files come first; the HTML pages stand in where none is shipped.
TEST_P(HelpLookupTest, FindsTheFirstFileThatExists)
{
    const auto& row = GetParam();
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("help", "");
    ASSERT_TRUE(folder.createDirectory());
    for (const char* file : row.present)
        ASSERT_TRUE(folder.getChildFile(file).create());
    EXPECT_EQ(kelm::ui::findHelpFile("Sonaflint", row.language, folder), folder.getChildFile(row.expected));
}

// The rows fix the order of the search. An English .chm wins over a German .html, and a German
// request falls back to the English page. With no file at all the English .chm is still returned,
// so a caller gets a path that may not exist.
INSTANTIATE_TEST_SUITE_P(
    Files, HelpLookupTest,
    testing::Values(LookupCase{"GermanPage", {"Sonaflint_de.html", "Sonaflint_en.html"}, "de", "Sonaflint_de.html"},
                    LookupCase{"GermanWithoutGermanFile", {"Sonaflint_en.html"}, "de", "Sonaflint_en.html"},
                    LookupCase{
                        "ViewerFileBeforePages", {"Sonaflint_en.chm", "Sonaflint_de.html"}, "de", "Sonaflint_en.chm"},
                    LookupCase{"Nothing", {}, "de", "Sonaflint_en.chm"}),
    [](const auto& row) { return std::string(row.param.name); });

struct OpenCase
{
    const char* name;
    int exitStatus;
    kelm::test::FakeXdgOpen::Presence presence;
    // Whether an error box must appear; if not, the opener's arguments are checked instead.
    bool failureTold;
};

/** What the error box says for the row: a missing opener is named, not blamed on the file. */
juce::String expectedFailure(const OpenCase& row, const juce::File& file)
{
    if (row.presence == kelm::test::FakeXdgOpen::Presence::absent)
        return "Unable to open " + file.getFullPathName() +
               ": the program xdg-open is not installed (Debian package xdg-utils).";
    return "Unable to open the help file " + file.getFullPathName() + ".";
}

class HelpOpenTest : public testing::TestWithParam<OpenCase>
{
};

TEST_P(HelpOpenTest, OpensTheFileWithXdgOpenAndTellsAFailure)
{
    const auto& row = GetParam();
    // showHelp takes the language from these global properties, so it must be set before the call.
    // It is put back to English afterwards, or later tests in the same process would run in
    // German.
    kelm::editing::getGlobalProperties().setValue(kelm::editing::GlobalProperty::userInterfaceLanguage,
                                                  kelm::editing::UILanguage::German, false);
    // Uses the same lookup as the application, so the test holds whether or not help files lie
    // beside the test program.
    const auto expected =
        kelm::ui::findHelpFile(executable.getFileNameWithoutExtension(), "de", executable.getParentDirectory());
    kelm::test::FakeXdgOpen xdgOpen(row.exitStatus, row.presence);
    kelm::test::ScriptedModals modals;
    // The answer is queued before the call, and the checks inside it run only when the box asks
    // for it.
    if (row.failureTold)
        modals.answerMessageBox(
            [&expected, &row](const kelm::ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.title, "Sorry, an error occured :(");
                EXPECT_EQ(request.message, expectedFailure(row, expected));
                return 0;
            });
    help::showHelp();
    kelm::editing::getGlobalProperties().setValue(kelm::editing::GlobalProperty::userInterfaceLanguage,
                                                  kelm::editing::UILanguage::English, false);
    // An answered box leaves nothing pending, which proves that it was shown. The opener ends in
    // its own time, hence the long wait.
    if (row.failureTold)
        EXPECT_TRUE(kelm::test::pumpMessagesUntil([&modals] { return modals.pending() == 0; }, 10000));
    else
    {
        ASSERT_TRUE(kelm::test::pumpMessagesUntil([&xdgOpen] { return xdgOpen.hasRun(); }, 10000));
        EXPECT_EQ(xdgOpen.arguments(), juce::StringArray{expected.getFullPathName()});
        // Nothing more is told once it ended well.
        kelm::test::pumpMessages(200);
    }
}

// "ViewerFails" has an opener that runs and ends with status 1, while "NoXdgOpen" has none to
// start; the two must give different messages. The status of the last row has no effect, since no
// script is written for it.
INSTANTIATE_TEST_SUITE_P(Launcher, HelpOpenTest,
                         testing::Values(OpenCase{"Opened", 0, kelm::test::FakeXdgOpen::Presence::present, false},
                                         OpenCase{"ViewerFails", 1, kelm::test::FakeXdgOpen::Presence::present, true},
                                         OpenCase{"NoXdgOpen", 0, kelm::test::FakeXdgOpen::Presence::absent, true}),
                         [](const auto& row) { return std::string(row.param.name); });
} // namespace
} // namespace helptest
