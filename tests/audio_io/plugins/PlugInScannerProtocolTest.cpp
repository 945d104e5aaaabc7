// The scanner's side of the validation protocol, driven by a scripted stand-in for the validation process: what
// it sends and when, what it makes of each answer, and what it does without a validator.
#include "audio_io/plugins/PlugInValidationProtocol.h"
#include "tests/audio_io/plugins/PlugInTestSupport.h"
#include "tests/support/TestPaths.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kelm::test::pluginscannerprotocoltest
{
namespace
{
namespace protocol = plugin_validation;

// Checks a plug-in scanner against a substitute validator whose answers are written in advance. A
// test creates empty plug-in files, writes one script entry per file that needs particular
// answers, and only then builds the scanner, because the validator starts in the scanner's
// constructor and finds its script and log through inherited environment variables. The scan runs
// while the test pumps messages until the listener hears the end. Results are then read from four
// places: the validator's log, the listener, the host's known list with its blacklist, and the
// scanner's statistics.
const juce::File fakeValidator{kelm::test::buildPath(KELM_FAKE_VALIDATOR)};

// The friendly name given here is what the listener later hears as the plug-in being scanned, so
// tests choose short names such as "A" that differ from the path.
juce::ValueTree startingScan(const juce::String& identifier, const juce::String& friendlyName)
{
    juce::ValueTree tree(protocol::startingScanType);
    tree.setProperty(protocol::identifierProperty, identifier, nullptr);
    tree.setProperty(protocol::friendlyNameProperty, friendlyName, nullptr);
    return tree;
}

// An empty list gives a successful result without children, which is how a file that holds no
// plug-ins is scripted.
juce::ValueTree succeeded(std::initializer_list<juce::PluginDescription> descriptions)
{
    juce::ValueTree tree(protocol::scanResultType);
    tree.setProperty(protocol::successProperty, true, nullptr);
    for (const auto& description : descriptions)
        tree.appendChild(protocol::descriptionToTree(description), nullptr);
    return tree;
}

/** A failed result; a null identifier or friendly name leaves that property out. */
juce::ValueTree failed(const char* identifier, const char* friendlyName)
{
    juce::ValueTree tree(protocol::scanResultType);
    tree.setProperty(protocol::successProperty, false, nullptr);
    if (identifier != nullptr)
        tree.setProperty(protocol::identifierProperty, identifier, nullptr);
    if (friendlyName != nullptr)
        tree.setProperty(protocol::friendlyNameProperty, friendlyName, nullptr);
    return tree;
}

// A script step rather than a protocol message: it holds back the step after it and leaves no line
// of its own in the expected log.
juce::ValueTree pause(int milliseconds)
{
    juce::ValueTree tree("PAUSE");
    tree.setProperty("ms", milliseconds, nullptr);
    return tree;
}

// Ends the validator at this step. Placed before a result it leaves the entry unanswered; placed
// after one it loses the connection between entries.
juce::ValueTree exitProcess()
{
    return juce::ValueTree("EXIT");
}

// The path and modification time are taken from the real file, so the file must exist before this
// is called. The path is also what findType later compares. Outputs stay at 2, so only the input
// count varies between cases.
juce::PluginDescription describe(const juce::File& file, const juce::String& formatName, int inputs,
                                 const juce::String& descriptiveName = "Echo", bool instrument = false)
{
    juce::PluginDescription description;
    description.name = file.getFileNameWithoutExtension();
    description.descriptiveName = descriptiveName;
    description.pluginFormatName = formatName;
    description.fileOrIdentifier = file.getFullPathName();
    description.lastFileModTime = file.getLastModificationTime();
    // Both ids get the same value, derived from the file name, so describing a file again gives
    // the same ids.
    description.uniqueId = description.deprecatedUid = file.getFileName().hashCode();
    description.numInputChannels = inputs;
    description.numOutputChannels = 2;
    description.isInstrument = instrument;
    return description;
}

/** The script and log of the stand-in validator, passed to it through its environment. */
class FakeValidatorScript
{
public:
    explicit FakeValidatorScript(const TemporaryFolder& temporary)
        : scriptFile(temporary.folder.getChildFile("script.bin")), logFile(temporary.folder.getChildFile("log.txt"))
    {
        // A child process inherits the environment as it is at launch, so this object must exist
        // before the scanner. setenv copies its arguments, so the temporary strings may go
        // afterwards.
        setenv("KELM_FAKE_VALIDATOR_SCRIPT", scriptFile.getFullPathName().toRawUTF8(), 1);
        setenv("KELM_FAKE_VALIDATOR_LOG", logFile.getFullPathName().toRawUTF8(), 1);
    }
    ~FakeValidatorScript()
    {
        unsetenv("KELM_FAKE_VALIDATOR_SCRIPT");
        unsetenv("KELM_FAKE_VALIDATOR_LOG");
    }
    FakeValidatorScript(const FakeValidatorScript&) = delete;
    FakeValidatorScript& operator=(const FakeValidatorScript&) = delete;

    /** What the validator does when asked for this file. */
    void script(const juce::File& file, std::initializer_list<juce::ValueTree> steps)
    {
        // Entries are keyed by full path, the same text the scanner sends as the identifier.
        juce::ValueTree entry("ENTRY");
        entry.setProperty(protocol::identifierProperty, file.getFullPathName(), nullptr);
        // A ValueTree is a shared reference and can have only one parent, so pass a fresh tree for
        // each step, as the helpers above return, and don't reuse one in two entries.
        for (const auto& step : steps)
            entry.appendChild(step, nullptr);
        tree.appendChild(entry, nullptr);
        // The whole tree is written again on each call, so the file holds the entries of all calls
        // so far. The first memory block is a temporary that lives until replaceWithData returns,
        // which keeps its data pointer valid; the second is only asked for its size.
        scriptFile.replaceWithData(protocol::valueTreeToMemoryBlock(tree).getData(),
                                   protocol::valueTreeToMemoryBlock(tree).getSize());
    }

    // Reads the file afresh on each call, so call it after the scan has ended. Dropping empty
    // strings keeps a line break at the end from counting as a line.
    juce::StringArray log() const
    {
        juce::StringArray lines;
        logFile.readLines(lines);
        lines.removeEmptyStrings();
        return lines;
    }

private:
    const juce::File scriptFile;
    const juce::File logFile;
    juce::ValueTree tree{"SCRIPT"};
};

class PlugInScannerProtocolTest : public PlugInScannerTestBase
{
protected:
    /** An empty file that the VST (".so") or VST3 (".vst3") format lists, in a folder of its own so that the
        search path fixes the queue's order. */
    juce::File dummyPlugin(const juce::String& fileName)
    {
        // For "a.so" this gives "a.so-folder/a.so". The folder name keeps the extension, which one
        // test uses to sort folders by format.
        auto file = temporary.sub(fileName + "-folder").getChildFile(fileName);
        file.create();
        return file;
    }

    // Hides the base version only to supply the substitute validator as the default.
    std::unique_ptr<PlugInScanner> makeScanner(const juce::File& executable = fakeValidator)
    {
        return PlugInScannerTestBase::makeScanner(executable);
    }

    bool waitForScanFinished() { return PlugInScannerTestBase::waitForScanFinished(20000); }

    // Base class members are built first, so the temporary folder exists when this takes its paths
    // from it. Destruction runs the other way: the variables are unset before the folder is
    // deleted.
    FakeValidatorScript validator{temporary};
};

// Covers the three ways an entry can end: a result with a type, a lost connection and a failed
// result. The log is compared as a whole, so a command sent before the previous entry has ended
// would appear in the wrong place.
TEST_F(PlugInScannerProtocolTest, SendsEachPairOnlyAfterTheResultOrTheLostConnection)
{
    const auto a = dummyPlugin("a.so");
    const auto b = dummyPlugin("b.so");
    const auto c = dummyPlugin("c.so");
    // The pauses give a scanner that sends too early the time to show it in the log.
    validator.script(a, {startingScan(a.getFullPathName(), "A"), pause(200), succeeded({describe(a, "VST", 2)})});
    validator.script(b, {startingScan(b.getFullPathName(), "B"), pause(200), exitProcess()});
    validator.script(c, {startingScan(c.getFullPathName(), "C"), failed(c.getFullPathName().toRawUTF8(), "C")});

    auto scanner = makeScanner();
    scanner->setSearchPath(PluginHost::vstIndex,
                           searchPathOf({a.getParentDirectory(), b.getParentDirectory(), c.getParentDirectory()}));
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished());

    // Each entry takes two commands, the time limit and then the file. After b's exit a second
    // "started" appears, and the limit is sent again to the new process before c.
    const juce::StringArray expectedLog{"started",
                                        "received setMaximumValidationTime 10",
                                        "received scanIdentfier VST " + a.getFullPathName(),
                                        "sent STARTINGSCAN",
                                        "sent SCANRESULT",
                                        "received setMaximumValidationTime 10",
                                        "received scanIdentfier VST " + b.getFullPathName(),
                                        "sent STARTINGSCAN",
                                        "exit",
                                        "started",
                                        "received setMaximumValidationTime 10",
                                        "received scanIdentfier VST " + c.getFullPathName(),
                                        "sent STARTINGSCAN",
                                        "sent SCANRESULT"};
    // Joined into one string so that a mismatch shows the whole exchange.
    EXPECT_EQ(validator.log().joinIntoString("\n"), expectedLog.joinIntoString("\n"));

    EXPECT_EQ(listener.scanned, stringsOf({"A", "B", "C"}));
    ASSERT_EQ(listener.finished.size(), 1u);
    // B is reported although no result came for it: losing the connection during its scan counts
    // as its failure.
    EXPECT_EQ(listener.finished[0], stringsOf({"B", "C"}));
    EXPECT_EQ(host.known.getBlacklistedFiles(), stringsOf({b.getFullPathName(), c.getFullPathName()}));
    ASSERT_EQ(host.known.getNumTypes(), 1);
    EXPECT_EQ(host.known.getTypes()[0].fileOrIdentifier, a.getFullPathName());
    // One launch by the constructor and one after b's exit.
    EXPECT_EQ(scanner->getStatistics().launches, 2);
    // Two commands for each of three entries: 3 * 2 = 6.
    EXPECT_EQ(scanner->getStatistics().messagesSent, 6);
    EXPECT_EQ(scanner->getStatistics().messagesDropped, 0);
    EXPECT_TRUE(scanner->isValidationProcessStarted());
}

struct TimeLimitCase
{
    const char* name;
    // Empty means the property is not set at all, which differs from being set to zero.
    std::optional<Variant> property;
    double expectedSeconds;

    // Makes GoogleTest print the case's name instead of the bytes of the struct.
    friend void PrintTo(const TimeLimitCase& row, std::ostream* out) { *out << row.name; }
};

class PlugInScannerTimeLimitTest : public PlugInScannerProtocolTest, public testing::WithParamInterface<TimeLimitCase>
{
};

TEST_P(PlugInScannerTimeLimitTest, SendsTheLimitBeforeEachEntry)
{
    // Declared outside the if so that the setting lasts until the test ends. It is also declared
    // before the scanner, so the scanner is destroyed before the old settings return.
    std::optional<ScopedGlobalProperty> limit;
    if (GetParam().property)
        limit.emplace(editing::GlobalProperty::maximumValidationTime, *GetParam().property);
    const auto a = dummyPlugin("a.so");
    const auto b = dummyPlugin("b.vst3");

    auto scanner = makeScanner();
    scanner->setSearchPath(PluginHost::vstIndex, searchPathOf({a.getParentDirectory()}));
    scanner->setSearchPath(PluginHost::vst3Index, searchPathOf({b.getParentDirectory()}));
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished());

    juce::StringArray commands;
    for (const auto& line : validator.log())
        if (line.startsWith("received "))
            commands.add(line);
    // Two entries with two commands each. This must be an ASSERT because the lines below index
    // into the list.
    ASSERT_EQ(commands.size(), 4) << commands.joinIntoString("\n");
    for (int i : {0, 2})
    {
        EXPECT_TRUE(commands[i].startsWith("received setMaximumValidationTime ")) << commands[i];
        // Takes the text after the last space and compares it as a number, so "10" and "10.0"
        // would both match 10.0.
        EXPECT_DOUBLE_EQ(commands[i].fromLastOccurrenceOf(" ", false, false).getDoubleValue(),
                         GetParam().expectedSeconds);
    }
    // The VST entry is expected before the VST3 one, so the formats are queued in index order.
    EXPECT_EQ(commands[1], "received scanIdentfier VST " + a.getFullPathName());
    EXPECT_EQ(commands[3], "received scanIdentfier VST3 " + b.getFullPathName());
}

// Only a finite, positive double gets through, here 2.5; the other rows fall back to 10 seconds.
// The row names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    PropertyNine, PlugInScannerTimeLimitTest,
    testing::Values(TimeLimitCase{"Absent", std::nullopt, 10.0}, TimeLimitCase{"Set", Variant(2.5), 2.5},
                    TimeLimitCase{"Zero", Variant(0.0), 10.0}, TimeLimitCase{"Negative", Variant(-1.0), 10.0},
                    TimeLimitCase{"NotANumber", Variant(std::numeric_limits<double>::quiet_NaN()), 10.0},
                    TimeLimitCase{"Infinite", Variant(std::numeric_limits<double>::infinity()), 10.0},
                    // An int would throw the container's type error out of a button handler.
                    TimeLimitCase{"NotADouble", Variant(5), 10.0}),
    [](const testing::TestParamInfo<TimeLimitCase>& testInfo) { return std::string(testInfo.param.name); });

struct ResultCase
{
    const char* fileName;
    const char* formatName;
    int inputs;
    bool instrument;
    /** The descriptiveName added to the known list; null when nothing may be added. */
    const char* expectedName;
};

// For VST effects the input count decides the suffix: 1 gives [M], 2 [S], 6 [5.1], 8 [7.1], and
// the other counts tested show the number itself. The VST3 row keeps its name unchanged, and the
// instrument is not added although its result is a success.
TEST_F(PlugInScannerProtocolTest, TurnsEachResultIntoKnownTypesBlacklistEntriesAndNames)
{
    const ResultCase cases[] = {
        {"mono.so", "VST", 1, false, "Echo [M]"},       {"stereo.so", "VST", 2, false, "Echo [S]"},
        {"surround.so", "VST", 6, false, "Echo [5.1]"}, {"wide.so", "VST", 8, false, "Echo [7.1]"},
        {"none.so", "VST", 0, false, "Echo [0]"},       {"three.so", "VST", 3, false, "Echo [3]"},
        {"vst3.vst3", "VST3", 2, false, "Echo"},        {"synth.so", "VST", 2, true, nullptr},
    };
    for (const auto& row : cases)
    {
        const auto file = dummyPlugin(row.fileName);
        validator.script(file, {startingScan(file.getFullPathName(), row.fileName),
                                succeeded({describe(file, row.formatName, row.inputs, "Echo", row.instrument)})});
    }
    // Three entries outside the table: a success without types, a failure without a friendly name
    // and a failure without an identifier.
    const auto empty = dummyPlugin("empty.so");
    validator.script(empty, {startingScan(empty.getFullPathName(), "empty.so"), succeeded({})});
    const auto unnamed = dummyPlugin("unnamed.so");
    validator.script(unnamed, {startingScan(unnamed.getFullPathName(), "unnamed.so"),
                               failed(unnamed.getFullPathName().toRawUTF8(), nullptr)});
    const auto anonymous = dummyPlugin("anonymous.so");
    validator.script(anonymous,
                     {startingScan(anonymous.getFullPathName(), "anonymous.so"), failed(nullptr, "Anonymous")});

    auto scanner = makeScanner();
    juce::FileSearchPath vstPath;
    juce::FileSearchPath vst3Path;
    // Lists only the direct subfolders, one per dummy file, and sorts them by the extension in the
    // folder name. The listing order is not fixed, so the checks below don't depend on the order
    // of scanning.
    for (const auto& folder : temporary.folder.findChildFiles(juce::File::findDirectories, false))
        (folder.getFileName().contains(".vst3") ? vst3Path : vstPath).add(folder);
    scanner->setSearchPath(PluginHost::vstIndex, vstPath);
    scanner->setSearchPath(PluginHost::vst3Index, vst3Path);
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished());

    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.fileName);
        EXPECT_TRUE(listener.scanned.contains(row.fileName));
        const auto type = findType(
            host.known,
            temporary.sub(juce::String(row.fileName) + "-folder").getChildFile(row.fileName).getFullPathName());
        if (row.expectedName == nullptr)
        {
            EXPECT_FALSE(type.has_value());
            continue;
        }
        ASSERT_TRUE(type.has_value());
        EXPECT_EQ(type->descriptiveName, row.expectedName);
        EXPECT_EQ(type->pluginFormatName, row.formatName);
        EXPECT_EQ(type->numInputChannels, row.inputs);
    }
    // Scanning is announced for the 8 rows and the 3 extra files, 11 in all, whatever their
    // result.
    EXPECT_EQ(listener.scanned.size(), static_cast<int>(std::size(cases)) + 3);
    // 8 rows less the instrument leave 7 types.
    EXPECT_EQ(host.known.getNumTypes(), static_cast<int>(std::size(cases)) - 1);
    EXPECT_FALSE(findType(host.known, empty.getFullPathName()).has_value());
    // A failure is named only by its friendlyName and blacklisted only by its identifier.
    EXPECT_EQ(host.known.getBlacklistedFiles(), juce::StringArray(unnamed.getFullPathName()));
    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_EQ(listener.finished[0], juce::StringArray("Anonymous"));
}

// The connection is lost here too, but only after a's result has arrived, so neither a nor the
// next entry may be blamed. b has no script entry, and the test asks only that it is not reported
// or blacklisted.
TEST_F(PlugInScannerProtocolTest, AValidatorLostAfterAResultChargesNobody)
{
    const auto a = dummyPlugin("a.so");
    const auto b = dummyPlugin("b.so");
    validator.script(a, {startingScan(a.getFullPathName(), "A"), succeeded({describe(a, "VST", 2)}), exitProcess()});

    auto scanner = makeScanner();
    scanner->setSearchPath(PluginHost::vstIndex, searchPathOf({a.getParentDirectory(), b.getParentDirectory()}));
    scanner->scanForChanges();
    ASSERT_TRUE(waitForScanFinished());

    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_TRUE(listener.finished[0].isEmpty());
    EXPECT_TRUE(host.known.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE(findType(host.known, a.getFullPathName()).has_value());
    // The exit costs one relaunch, as a loss during a scan does.
    EXPECT_EQ(scanner->getStatistics().launches, 2);
    EXPECT_TRUE(scanner->isValidationProcessStarted());
}

TEST_F(PlugInScannerProtocolTest, AMissingValidatorShowsOneLaterBoxAndScansEndWithoutSending)
{
    ScriptedModals modals;
    // The answer must be scripted before the scanner is built, since the constructor already asks
    // for the box.
    expectErrorBox(modals, "Unable to find the PlugInValidation executable file. Please reinstall the application");
    const auto a = dummyPlugin("a.so");

    auto scanner = makeScanner(temporary.folder.getChildFile("PlugInValidation"));
    // The count is of scripted answers not yet used. Still 1 here means the box has not been
    // shown; it appears once messages are pumped.
    EXPECT_EQ(modals.pending(), 1u) << "the box must not hold up the constructor";
    EXPECT_FALSE(scanner->isValidationProcessStarted());
    ASSERT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));

    scanner->setSearchPath(PluginHost::vstIndex, searchPathOf({a.getParentDirectory()}));
    scanner->scanForChanges();
    // The entry has nobody to go to: the scan ends at once instead of waiting forever.
    ASSERT_EQ(listener.finished.size(), 1u);
    EXPECT_TRUE(listener.finished[0].isEmpty());
    EXPECT_EQ(scanner->getStatistics().messagesSent, 0);
    // The time limit and the scan command for a, both counted as dropped rather than sent.
    EXPECT_EQ(scanner->getStatistics().messagesDropped, 2);
    EXPECT_EQ(scanner->getStatistics().launches, 0);
    EXPECT_TRUE(host.known.getBlacklistedFiles().isEmpty());
}

// Here the path exists but cannot be run, once as a file without execute permission and once as a
// folder. The message differs from the one for a missing file.
TEST_F(PlugInScannerProtocolTest, AValidatorThatCannotRunIsNotStarted)
{
    auto notExecutable = temporary.folder.getChildFile("NotExecutable");
    notExecutable.replaceWithText("#!/bin/sh\n");
    notExecutable.setExecutePermission(false);
    const auto aFolder = temporary.sub("AFolder");

    for (const auto& path : {notExecutable, aFolder})
    {
        SCOPED_TRACE(path.getFullPathName());
        // Created anew for each path, so each scanner must show its own box.
        ScriptedModals modals;
        expectErrorBox(modals, "Unable to start plug-in validation process. Please reinstall the application");
        auto scanner = makeScanner(path);
        EXPECT_FALSE(scanner->isValidationProcessStarted());
        EXPECT_EQ(scanner->getStatistics().launches, 0);
        // Pumped while the scanner is still alive, because the box comes later than the
        // constructor here as well.
        ASSERT_TRUE(pumpMessagesUntil([&] { return modals.pending() == 0; }));
    }
}
} // namespace
} // namespace kelm::test::pluginscannerprotocoltest
