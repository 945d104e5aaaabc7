/*
 * Checks the crash report window from the files up: tests plant report files in a temporary
 * folder, let showNewestReport pick one, and then look at the window, the renamed files and what
 * is left on disk. A file name carries the unix time of the report, and the ending ".shown.txt"
 * marks one that has had its turn. The buttons are driven through the message loop, with a fake
 * xdg-open catching the mail address. The window sits in a parent window, so a test that does not
 * press the close button deletes that parent itself.
 */
#include "app/CrashReportWindow.h"
#include "tests/app/FakeXdgOpen.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/DesktopLauncher.h"

#include <gtest/gtest.h>

namespace crashreportwindowtest
{

namespace
{
/** Records what would leave the process. */
class RecordingLauncher final : public kelm::ui::DesktopLauncher
{
public:
    // Registers itself for its whole lifetime. The destructor sets nullptr and not the launcher
    // that was there before, so two recorders must not overlap.
    RecordingLauncher() { kelm::ui::setDesktopLauncher(this); }
    ~RecordingLauncher() override { kelm::ui::setDesktopLauncher(nullptr); }
    void openDocument(const juce::File& file, const juce::String&) override { documents.add(file.getFullPathName()); }
    void openUrl(const juce::String& url) override { urls.add(url); }

    juce::StringArray documents;
    juce::StringArray urls;
};

// Mixes CRLF with bare LF line ends, so code that normalises the text meets both kinds.
juce::String sampleReport()
{
    return "Please fill in the user report below.\r\n\r\nUSER REPORT (PLEASE FILL IN ACTIONS PRIOR TO THE "
           "CRASH)\r\n\r\n"
           "\r\nFOR OUR DEVELOPERS\r\nSignal: SIGSEGV\n/opt/Sonaflint(+0x1234)[0x55d0]\n\r\nVersion:          2.0.2\r\n"
           "OS:\t\t\t\tLinux\r\n";
}

class CrashReportWindowTest : public testing::Test
{
protected:
    CrashReportWindowTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("reports", ""))
    {
        // getNonexistentChildFile only picks an unused name; the folder itself has to be made
        // before plant writes into it.
        folder.createDirectory();
    }

    /** A report of the given unix time. */
    juce::File plant(juce::int64 seconds, const juce::String& text, const char* suffix = ".txt")
    {
        // The time and suffix alone tell files apart: 1700000000 gives
        // "crash-1700000000-4242.txt", and a second plant with the same time and suffix overwrites
        // the first.
        const auto file = folder.getChildFile("crash-" + juce::String(seconds) + "-4242" + suffix);
        // The nullptr makes JUCE write the line ends as they stand. Its default would turn them
        // into CRLF, and the tests could no longer see the window do that conversion.
        file.replaceWithText(text, false, false, nullptr);
        return file;
    }

    juce::File folder;
};

TEST_F(CrashReportWindowTest, FollowsItsTable)
{
    kelm::test::expectScreenFollowsTable(
        {"crashReport", [] { return std::make_unique<CrashReportWindow>(sampleReport(), juce::File("/tmp/r.txt")); },
         [] { return kelm::ui::describeChildren(CrashReportWindow::childTable()); }},
        {{640, 480}, {800, 600}});
}

TEST_F(CrashReportWindowTest, ShowsTheNewestUnshownReportOnceAndKeepsTwentyFiles)
{
    // Plants 22 old reports, one already shown and one newest unshown, 24 files in all, so four
    // have to go. The shown one has the latest time, 1800000000, yet 1700000100 must be picked
    // because only unshown reports count.
    for (int i = 0; i < 22; ++i)
        plant(1700000000 + i, "old report " + juce::String(i));
    plant(1800000000, "already shown", ".shown.txt");
    plant(1700000100, "newest\nreport");

    auto shown = CrashReportWindow::showNewestReport(folder, nullptr);
    ASSERT_NE(shown.getComponent(), nullptr);
    auto* window = dynamic_cast<CrashReportWindow*>(shown.getComponent());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "crashReport");
    ASSERT_NE(window->getParentComponent(), nullptr);
    EXPECT_EQ(window->getParentComponent()->getName(), "Sorry, a fatal error occured :(");
    auto* editor = kelm::test::findChildByName<juce::TextEditor>(*window, "reportEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(window->getReportText(), "newest\r\nreport");
    // The editor's own line ends are evened out first, so only the text is compared; the CRLF form
    // is checked through getReportText.
    EXPECT_EQ(editor->getText().replace("\r\n", "\n"), "newest\nreport");
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_TRUE(folder.getChildFile("crash-1700000100-4242.shown.txt").existsAsFile());

    // The twenty left are the shown report of 1800000000, the newest one and 18 old ones. The old
    // ones must carry the shown mark too, although no window was opened for them.
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "crash-*");
    EXPECT_EQ(files.size(), 20);
    for (const auto& file : files)
        EXPECT_TRUE(file.getFileName().endsWith(".shown.txt")) << file.getFileName();
    EXPECT_TRUE(folder.getChildFile("crash-1800000000-4242.shown.txt").existsAsFile());

    // Not clickButton: the click deletes the button.
    kelm::test::findChildByName<juce::Button>(*window, "closeButton")->triggerClick();
    // triggerClick only posts the click, so messages must run before the window goes and the
    // pointer turns null.
    EXPECT_TRUE(kelm::test::pumpMessagesUntil([&shown] { return shown.getComponent() == nullptr; }));
    // With the remaining files marked as shown there is nothing to open, and the result is null.
    EXPECT_EQ(CrashReportWindow::showNewestReport(folder, nullptr).getComponent(), nullptr);
}

// Regression: with the clock set back, the new report sorted after twenty shown ones with later times and the
// clean-up deleted it before it could be shown.
TEST_F(CrashReportWindowTest, AReportOlderThanTheKeptOnesByItsTimeIsStillShownAndKept)
{
    for (int i = 0; i < CrashReportWindow::keptReports; ++i)
        plant(1800000000 + i, "later report " + juce::String(i), ".shown.txt");
    plant(1700000000, "after the clock went back");

    auto shown = CrashReportWindow::showNewestReport(folder, nullptr);
    auto* window = dynamic_cast<CrashReportWindow*>(shown.getComponent());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getReportText(), "after the clock went back");
    EXPECT_TRUE(folder.getChildFile("crash-1700000000-4242.shown.txt").existsAsFile());
    // The report just shown is kept on top of the usual number, because by its time it would be
    // the first to be deleted.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "crash-*").size(),
              CrashReportWindow::keptReports + 1);
    delete window->getParentComponent();
}

TEST_F(CrashReportWindowTest, EmailHandsABoundedMailAddressToXdgOpenAndCopyFillsTheClipboard)
{
    juce::String longReport = sampleReport();
    // Makes the report far longer than the 2100 characters the address may have, so the body must
    // be cut.
    while (longReport.length() < 10000)
        longReport << "frame with spaces & symbols ?=%\r\n";
    const auto file = plant(1700000000, longReport);
    auto shown = CrashReportWindow::showNewestReport(folder, nullptr);
    auto* window = dynamic_cast<CrashReportWindow*>(shown.getComponent());
    ASSERT_NE(window, nullptr);

    // Has to exist before the click, because it changes PATH only while it is alive.
    kelm::test::FakeXdgOpen xdgOpen;
    kelm::test::ScriptedModals modals;
    kelm::test::clickButton(*kelm::test::findChildByName<juce::Button>(*window, "emailButton"));
    // The opener is a separate process. Its script writes a side file and renames it at the end,
    // so once hasRun is true the arguments are complete.
    ASSERT_TRUE(kelm::test::pumpMessagesUntil([&xdgOpen] { return xdgOpen.hasRun(); }, 10000));
    const auto arguments = xdgOpen.arguments();
    ASSERT_EQ(arguments.size(), 1);
    const auto& address = arguments[0];
    EXPECT_TRUE(address.startsWith("mailto:" + juce::String(CrashReportWindow::supportAddress) +
                                   "?subject=Crash%20Report&body=Please%20fill%20in"))
        << address;
    EXPECT_LT(address.length(), 2100);
    // The address as a whole holds "?", "&" and "=" as separators, so the result rests on the
    // second half: nothing after "body=" may be left unescaped.
    EXPECT_FALSE(address.containsAnyOf(" \r\n&?=#") &&
                 address.fromFirstOccurrenceOf("body=", false, false).containsAnyOf(" \r\n&?=#"));
    const auto shownFile = folder.getChildFile("crash-1700000000-4242.shown.txt");
    // The file name must survive the cut, since it is what leads the user to the full report.
    EXPECT_TRUE(address.endsWith(juce::URL::addEscapeChars(shownFile.getFileName(), true))) << address;

    kelm::test::clickButton(*kelm::test::findChildByName<juce::Button>(*window, "copyButton"));
    // Unlike the mail, the clipboard gets the report uncut.
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), CrashReportWindow::withCrlfLineEnds(longReport));
    delete window->getParentComponent();
    (void)file;
}

TEST_F(CrashReportWindowTest, MailAddressOfAShortReportCarriesItWhole)
{
    RecordingLauncher launcher;
    // Traced: the bare LF in "a b\nc" becomes %0D%0A, then come a line of three dots and the path
    // with its slashes and space escaped. The dots are there even when nothing was cut.
    const auto address = CrashReportWindow::makeMailAddress("a b\nc", juce::File("/tmp/crash 1.txt"));
    EXPECT_EQ(address, juce::String("mailto:") + CrashReportWindow::supportAddress +
                           "?subject=Crash%20Report&body=a%20b%0D%0Ac%0D%0A...%0D%0A%2Ftmp%2Fcrash%201.txt");
}

TEST_F(CrashReportWindowTest, Screenshot)
{
    CrashReportWindow window(sampleReport(), juce::File("/tmp/crash-1700000000-4242.shown.txt"));
    window.setSize(640, 480);
    kelm::test::pumpMessages(20);
    KELM_EXPECT_SCREENSHOT(window, "crash-report");
}
} // namespace
} // namespace crashreportwindowtest
