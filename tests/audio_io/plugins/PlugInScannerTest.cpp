// The scanner with the real validation process and plug-in modules that load, crash, hang, fail and flood their
// output: the test process survives them all, and every scan ends with one report.
#include "tests/audio_io/plugins/PlugInTestSupport.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelm::test::pluginscannertest
{
namespace
{
const juce::File validationExecutable{kelm::test::buildPath(KELM_PLUGIN_VALIDATION)};

/** The states ('R', 'S', 'Z' for an exited child nobody waited for, ...) of this process's children that run the
    validator. */
std::vector<char> validatorChildStates()
{
    const auto name = validationExecutable.getFileName().substring(0, 15);
    std::vector<char> states;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories))
    {
        // The kernel's files report no size, which juce::File would believe.
        std::ifstream statFile(entry.getFile().getChildFile("stat").getFullPathName().toStdString());
        std::string line;
        std::getline(statFile, line);
        const auto stat = juce::String(line);
        // "pid (name) state ppid ...": the name ends at the last ')'.
        const auto open = stat.indexOfChar('(');
        const auto close = stat.lastIndexOfChar(')');
        if (open < 0 || close < open || stat.substring(open + 1, close) != name)
            continue;
        const auto fields = juce::StringArray::fromTokens(stat.substring(close + 1).trim(), " ", "");
        if (fields.size() >= 2 && fields[1].getIntValue() == ::getpid())
            states.push_back(static_cast<char>(fields[0][0]));
    }
    return states;
}

class PlugInScannerTest : public PlugInScannerTestBase
{
protected:
    juce::File copyVst(const juce::String& name, const juce::File& folder) { return copyBuiltVst(name, folder); }
    juce::File copyVst3(const juce::String& name) { return copyBuiltVst3(name, temporary); }

    std::unique_ptr<PlugInScanner> makeScanner(const juce::File& executable = validationExecutable)
    {
        return PlugInScannerTestBase::makeScanner(executable);
    }
};

TEST_F(PlugInScannerTest, SixModulesEndInThreeTypesThreeBlacklistedAndOneReport)
{
    const ScopedGlobalProperty limit(editing::GlobalProperty::maximumValidationTime, Variant(2.0));
    const auto vstFolder = temporary.sub("vst");
    const auto goodVst = copyVst("GoodVst", vstFolder);
    const auto chattyVst = copyVst("ChattyVst", vstFolder);
    // Each failing module is followed by one that must still be validated; the last entry fails.
    const auto crash = copyVst3("CrashVst3");
    const auto good = copyVst3("GoodVst3");
    const auto hang = copyVst3("HangVst3");
    const auto fail = copyVst3("FailVst3");

    auto scanner = makeScanner();
    ASSERT_TRUE(scanner->isValidationProcessStarted());
    scanner->setSearchPath(PluginHost::vstIndex, searchPathOf({vstFolder}));
    scanner->setSearchPath(PluginHost::vst3Index, searchPathOf({crash.getParentDirectory(), good.getParentDirectory(),
                                                                hang.getParentDirectory(), fail.getParentDirectory()}));
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished(30000)) << "the whole scan must end within 30 s";

    EXPECT_EQ(listener.scanned.size(), 6);
    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_EQ(listener.finished[0],
              stringsOf({crash.getFullPathName(), hang.getFullPathName(), fail.getFullPathName()}));
    EXPECT_EQ(host.known.getBlacklistedFiles(),
              stringsOf({crash.getFullPathName(), hang.getFullPathName(), fail.getFullPathName()}));

    ASSERT_EQ(host.known.getNumTypes(), 3);
    const auto goodType = findType(host.known, goodVst.getFullPathName());
    ASSERT_TRUE(goodType.has_value());
    EXPECT_EQ(goodType->descriptiveName, "GoodVst [S]");
    EXPECT_EQ(goodType->pluginFormatName, "VST");
    EXPECT_EQ(goodType->numInputChannels, 2);
    // Its megabyte of standard error goes nowhere instead of blocking it until the time limit.
    const auto chattyType = findType(host.known, chattyVst.getFullPathName());
    ASSERT_TRUE(chattyType.has_value());
    EXPECT_EQ(chattyType->descriptiveName, "ChattyVst [S]");
    const auto vst3Type = findType(host.known, good.getFullPathName());
    ASSERT_TRUE(vst3Type.has_value());
    EXPECT_EQ(vst3Type->descriptiveName, "GoodVst3");
    EXPECT_EQ(vst3Type->pluginFormatName, "VST3");
    EXPECT_EQ(vst3Type->numInputChannels, 2);
    EXPECT_NE(vst3Type->uniqueId, 0);

    // One launch at the start and one after each of the crash and the hang.
    EXPECT_EQ(scanner->getStatistics().launches, 3);
    EXPECT_TRUE(scanner->isValidationProcessStarted());
    const auto hangToNext = listener.timeFromScanningToNext(hang.getFullPathName());
    ASSERT_TRUE(hangToNext.has_value());
    EXPECT_LE(*hangToNext, 2000.0 + 8000.0) << "the hang is charged within its limit and JUCE's time-out";
}

// Each validator that crashed stayed a zombie until the application ended: nobody waited for it.
TEST_F(PlugInScannerTest, ACrashedValidatorIsReapedAndNoneOutlivesTheScanner)
{
    const auto crash = copyVst3("CrashVst3");
    const auto good = copyVst3("GoodVst3");
    auto scanner = makeScanner();
    scanner->setSearchPath(PluginHost::vst3Index,
                           searchPathOf({crash.getParentDirectory(), good.getParentDirectory()}));
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished(20000));
    ASSERT_EQ(listener.finished.back(), juce::StringArray(crash.getFullPathName()));
    ASSERT_EQ(scanner->getStatistics().launches, 2);

    const auto states = validatorChildStates();
    EXPECT_EQ(std::count(states.begin(), states.end(), 'Z'), 0) << "the crashed validator is a zombie";
    EXPECT_EQ(states.size(), 1u) << "only the validator that replaced it runs";
    scanner.reset();
    EXPECT_TRUE(validatorChildStates().empty()) << "the last validator outlives its scanner";
}

TEST_F(PlugInScannerTest, LaterScansQueueOnlyWhatIsNewOrChanged)
{
    const auto vstFolder = temporary.sub("vst");
    const auto goodVst = copyVst("GoodVst", vstFolder);
    copyVst("ChattyVst", vstFolder);
    const auto good = copyVst3("GoodVst3");
    const auto crash = copyVst3("CrashVst3");
    const auto fail = copyVst3("FailVst3");

    auto scanner = makeScanner();
    scanner->setSearchPath(PluginHost::vstIndex, searchPathOf({vstFolder}));
    scanner->setSearchPath(PluginHost::vst3Index, searchPathOf({good.getParentDirectory(), crash.getParentDirectory(),
                                                                fail.getParentDirectory()}));
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished(30000));
    ASSERT_EQ(host.known.getNumTypes(), 3);
    const auto blacklist = host.known.getBlacklistedFiles();
    ASSERT_EQ(blacklist.size(), 2);

    // Nothing new: the scan ends inside the call and nothing goes to the validator.
    const auto sent = scanner->getStatistics().messagesSent;
    listener.events.clear();
    scanner->scanForChanges();
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_EQ(listener.events[0].text, "started");
    EXPECT_EQ(listener.events[1].text, "finished ");
    EXPECT_EQ(scanner->getStatistics().messagesSent, sent);

    // "Rescan all" validates the known three again and leaves the blacklisted alone.
    listener.scanned.clear();
    scanner->rescanAll();
    ASSERT_TRUE(waitForScanFinished(30000));
    EXPECT_EQ(listener.scanned.size(), 3);
    EXPECT_TRUE(listener.finished.back().isEmpty());
    EXPECT_EQ(host.known.getNumTypes(), 3);
    EXPECT_EQ(host.known.getBlacklistedFiles(), blacklist);

    // A file changed on disk is removed from the list and validated again, alone.
    const auto before = findType(host.known, goodVst.getFullPathName());
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(goodVst.setLastModificationTime(before->lastFileModTime + juce::RelativeTime::seconds(10.0)));
    listener.scanned.clear();
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished(30000));
    EXPECT_EQ(listener.scanned, juce::StringArray(goodVst.getFullPathName()));
    const auto after = findType(host.known, goodVst.getFullPathName());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->lastFileModTime, goodVst.getLastModificationTime());
    EXPECT_EQ(host.known.getNumTypes(), 3);
}

TEST_F(PlugInScannerTest, AValidatorRemovedMidScanEndsTheScanAfterTheNextCrash)
{
    // A link stands in for an installed validator that can be removed while it runs.
    const auto installed = temporary.folder.getChildFile("PlugInValidation");
    ASSERT_EQ(::symlink(validationExecutable.getFullPathName().toRawUTF8(), installed.getFullPathName().toRawUTF8()),
              0);
    const auto crash = copyVst3("CrashVst3");
    const auto good = copyVst3("GoodVst3");

    struct RemovingListener : PlugInScanner::Listener
    {
        void scanningPlugin(const juce::String&) override { executable.deleteFile(); }
        juce::File executable;
    } remover;
    remover.executable = installed;

    ScriptedModals modals;
    expectErrorBox(modals, "Unable to find the PlugInValidation executable file. Please reinstall the application");

    auto scanner = makeScanner(installed);
    scanner->addListener(&remover);
    scanner->setSearchPath(PluginHost::vst3Index,
                           searchPathOf({crash.getParentDirectory(), good.getParentDirectory()}));
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished(20000));
    ASSERT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));

    EXPECT_EQ(listener.finished.back(), juce::StringArray(crash.getFullPathName()));
    EXPECT_FALSE(scanner->isValidationProcessStarted());
    // The rest is dropped unscanned: not blacklisted, not known, so the next scan offers it again.
    EXPECT_EQ(host.known.getBlacklistedFiles(), juce::StringArray(crash.getFullPathName()));
    EXPECT_EQ(host.known.getNumTypes(), 0);
}
} // namespace
} // namespace kelm::test::pluginscannertest
