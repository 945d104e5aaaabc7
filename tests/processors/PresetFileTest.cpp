/*
 * Saves and loads preset files through small test processors and checks the exact text written,
 * the values applied and the notifications sent. A load that is accepted first puts parameters
 * back to their defaults, then applies the file's elements, then reports the loaded state and the
 * preset name. A file refused as a whole must leave every value as it was, whereas an unknown id
 * stops a load halfway and keeps what came before it. Other tests count attribute visits and
 * parameter writes, so that the cost of a load stays in proportion to the file.
 */
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SettingsTestProcessors.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <filesystem>
#include <locale>
#include <map>
#include <string>
#include <vector>

namespace kelm::test::presetfiletest
{
namespace
{
juce::File goldenFile(const char* name)
{
    return juce::File(kelm::test::sourcePath(KELM_PROCESSORS_GOLDEN_DIR)).getChildFile(name);
}

using PresetFileTest = PresetFolderTest;

// The processor has an addListener for each of two listener types and the log can serve as either,
// so the cast picks the one meant. Saving takes the preset name from the file name but sends no
// notification about it.
TEST_F(PresetFileTest, TheTwoParameterExampleMatchesTheGoldenFile)
{
    SettingsTestProcessor processor;
    NotificationLog log;
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&log));
    const juce::File file = root.getChildFile("Example.xml");
    ASSERT_TRUE(processor.savePresetFile(file));
    EXPECT_EQ(readFile(file), readFile(goldenFile("two-parameters.xml")));
    EXPECT_EQ(processor.getPresetName(), "Example");
    EXPECT_TRUE(log.events.empty());
}

// The C and C++ libraries keep separate numeric locales, and code that formats or parses numbers
// may consult either, so each gets its own run.
enum class NumericLocale
{
    cGerman,
    cppComma,
};

/** A C++ locale whose numbers use "," as the decimal point, made without the system's locale files. */
struct CommaDecimalPoint : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: a million would print as "1.000.000", so a stream that follows the
    // global locale gives itself away through grouping as well as through the comma.
    std::string do_grouping() const override { return "\3"; }
};

// Changes locale settings shared by the whole process, so TearDown has to put both back or later
// tests would run with a decimal comma.
class PresetFileLocaleTest : public PresetFolderTest, public testing::WithParamInterface<NumericLocale>
{
protected:
    void SetUp() override
    {
        PresetFolderTest::SetUp();
        // A null locale name queries without changing anything. The result is copied into a string
        // because later setlocale calls may overwrite the buffer it points to.
        previousC = std::setlocale(LC_NUMERIC, nullptr);
        previousCpp = std::locale();
        if (GetParam() == NumericLocale::cGerman)
        {
            // A fatal failure in SetUp skips the test body, but TearDown still runs and restores
            // the locales.
            ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
                << "the de_DE.UTF-8 locale is missing: run scripts/setup";
            ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        }
        else
        {
            // The new locale takes ownership of the facet and deletes it with its last copy, so
            // there is no matching delete here.
            std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
        }
    }
    void TearDown() override
    {
        std::setlocale(LC_NUMERIC, previousC.c_str());
        std::locale::global(previousCpp);
        PresetFolderTest::TearDown();
    }

    std::string previousC;
    std::locale previousCpp;
};

// Covers both directions: the saved bytes must equal the golden file made with points, and the
// load must see all of 12.75. A parser that expects a comma would stop at the point and return 12.
TEST_P(PresetFileLocaleTest, NumbersAreWrittenAndReadWithAPoint)
{
    SettingsTestProcessor processor;
    const juce::File file = root.getChildFile("Example.xml");
    ASSERT_TRUE(processor.savePresetFile(file));
    EXPECT_EQ(readFile(file), readFile(goldenFile("two-parameters.xml")));

    // The fraction matters here: with a whole number, a parser that stops at the point would still
    // pass.
    writeFile(file, R"(<Preset><ParameterSettings><Parameter id="1" value="12.75"/></ParameterSettings></Preset>)");
    ASSERT_TRUE(processor.loadPresetFile(file, {}));
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 12.75f);
}

INSTANTIATE_TEST_SUITE_P(Locales, PresetFileLocaleTest,
                         testing::Values(NumericLocale::cGerman, NumericLocale::cppComma),
                         [](const auto& testInfo)
                         { return testInfo.param == NumericLocale::cGerman ? "CGerman" : "CppComma"; });

// The slots 1, 3 and 4 are null. The file leaves them out and the others keep their own ids
// instead of being renumbered, because loading finds parameters by id. In attribute text "^", "`"
// and the degree sign become numeric references, while the apostrophe stays as it is.
TEST_F(PresetFileTest, NullSlotsLeaveIdGapsAndUnitsAreEscaped)
{
    std::vector<ParameterSpec> specs = parametersWithGaps();
    specs.push_back({6, "Marks", "a^b`c&<>\"'", 0.0f, 1.0f, 0.0f});
    SettingsTestProcessor processor(specs);
    const juce::File file = root.getChildFile("Gaps.xml");
    ASSERT_TRUE(processor.savePresetFile(file));
    const std::string text = readFile(file);
    EXPECT_NE(text.find(R"(<Parameter id="0" unit="&#176;" value="0.00000000000000000000" name="Angle"/>)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(<Parameter id="2" unit="dB")"), std::string::npos);
    EXPECT_NE(text.find(R"(<Parameter id="5" unit="%")"), std::string::npos);
    EXPECT_NE(text.find(R"(unit="a&#94;b&#96;c&amp;&lt;&gt;&quot;'")"), std::string::npos) << text;
    for (const char* missing : {R"(id="1")", R"(id="3")", R"(id="4")"})
        EXPECT_EQ(text.find(missing), std::string::npos) << missing;
}

/** A light variant as the catalogue builds them: parameter 1 fixed at 7, then left out of the table before the
    settings manager captures the defaults. */
class LightTableProcessor final : public ParameterTableProcessor, public ProcessorSettingsManager
{
public:
    // The order matters: the value is fixed while parameter 1 is still in the table, then the slot
    // is emptied, and initialise comes last so that the settings manager sees the final table. The
    // using declarations below bring both bases' overloads into one scope; without them a call to
    // addListener would be ambiguous.
    LightTableProcessor() : ParameterTableProcessor("Light", numberedParameters(3))
    {
        setParameterValue(1, 7.0f, nullptr, true);
        removeParameter(1);
        initialise(*this);
    }
    using ParameterTableProcessor::addListener;
    using ParameterTableProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;
};

TEST_F(PresetFileTest, RemovedParametersAreLeftOutOfPresetFiles)
{
    LightTableProcessor processor;
    const juce::File file = root.getChildFile("Light.xml");
    ASSERT_TRUE(processor.savePresetFile(file));
    const std::string text = readFile(file);
    EXPECT_NE(text.find(R"(id="0")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(id="2")"), std::string::npos) << text;
    EXPECT_EQ(text.find(R"(id="1")"), std::string::npos) << text;
    // Removal empties the slot without closing the gap, so the count stays 3 and parameter 2 keeps
    // its id.
    EXPECT_EQ(processor.getNumParameters(), 3);
}

// The limit applies to the attributes alone, not to the whole line. Here id, unit and value take 7
// + 24 + 32 = 63 characters, so name moves to the next line, indented to stand under id. In the
// test with gaps, the "Angle" element has 7 + 14 + 31 = 52 characters before name and stays on one
// line.
TEST_F(PresetFileTest, AttributesContinueOnTheNextLinePastSixtyCharacters)
{
    SettingsTestProcessor processor({{0, "Mix", "percent of range", 0.0f, 100.0f, 50.0f}});
    const juce::File file = root.getChildFile("Wrapped.xml");
    ASSERT_TRUE(processor.savePresetFile(file));
    EXPECT_NE(
        readFile(file).find("    <Parameter id=\"0\" unit=\"percent of range\" value=\"50.00000000000000000000\"\n"
                            "               name=\"Mix\"/>\n"),
        std::string::npos)
        << readFile(file);
}

TEST_F(PresetFileTest, CustomDataAndNullSlotsRoundTrip)
{
    CustomDataSettingsProcessor processor(parametersWithGaps());
    // Holds each byte value once, zero included, so data cut at a zero byte or altered as text
    // would show up.
    std::string allBytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        allBytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    processor.segments = {{"NoiseProfile", allBytes}, {"Empty", ""}, {"SourceFilter", "abc"}};
    processor.setParameterValue(0, 45.5f, nullptr, false);
    processor.setParameterValue(5, 12.0f, nullptr, false);
    const juce::File file = root.getChildFile("Round trip.xml");
    ASSERT_TRUE(processor.savePresetFile(file));
    EXPECT_NE(readFile(file).find(R"(<SourceFilter binaryData="3.gI1X"/>)"), std::string::npos);
    EXPECT_NE(readFile(file).find(R"(<Empty binaryData="0."/>)"), std::string::npos);

    // The copy is taken before the reset, so the comparison after the load is with what was saved
    // and not with the processor's current state.
    const auto saved = processor.segments;
    processor.resetToDefaults();
    ASSERT_TRUE(processor.loadPresetFile(file, {}));
    EXPECT_EQ(processor.segments, saved);
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 45.5f);
    // Parameter 2 was never set, so it has to come back with its default after the trip through
    // the file.
    EXPECT_FLOAT_EQ(processor.getParameterValue(2), 0.0f);
    EXPECT_FLOAT_EQ(processor.getParameterValue(5), 12.0f);
    EXPECT_EQ(processor.getPresetName(), "Round trip");
}

// The segments already held are replaced, not added to. The element "customdata" is found despite
// its lower case, and the loose text between children is ignored. Attribute names must match
// exactly, so D with "BinaryData" gives an empty segment, just like A without an attribute.
TEST_F(PresetFileTest, CustomDataComesFromTheChildrenInDocumentOrder)
{
    CustomDataSettingsProcessor processor;
    processor.segments = {{"Old", "x"}};
    const juce::File file = root.getChildFile("Custom.xml");
    writeFile(file, R"(<Preset><ParameterSettings/><customdata>
        <B binaryData="3.gI1X"/>text<A/><C binaryData="0."/><D BinaryData="3.gI1X"/></customdata></Preset>)");
    ASSERT_TRUE(processor.loadPresetFile(file, {}));
    EXPECT_EQ(processor.segments,
              (std::vector<std::pair<std::string, std::string>>{{"B", "abc"}, {"A", ""}, {"C", ""}, {"D", ""}}));
}

// A missing element counts as empty custom data: segments from the earlier state must not survive
// into the new preset.
TEST_F(PresetFileTest, AFileWithoutCustomDataLeavesItEmpty)
{
    CustomDataSettingsProcessor processor;
    processor.segments = {{"Old", "x"}};
    const juce::File file = root.getChildFile("Plain.xml");
    writeFile(file, "<Preset><ParameterSettings/></Preset>");
    ASSERT_TRUE(processor.loadPresetFile(file, {}));
    EXPECT_TRUE(processor.segments.empty());
}

// The first load passes a name, which wins over the file name. The second passes none, so the name
// comes from the file, losing just the last extension: "Stem.name.xml" gives "Stem.name". Both
// parameters are reported although the file holds no values, because going back to the defaults
// notifies too.
TEST_F(PresetFileTest, ASuccessfulLoadTellsStateLoadedThenTheName)
{
    SettingsTestProcessor processor;
    NotificationLog log;
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&log));
    const juce::File file = root.getChildFile("Stem.name.xml");
    writeFile(file, "<Preset><ParameterSettings/></Preset>");

    ASSERT_TRUE(processor.loadPresetFile(file, {"Given", file.getFullPathName()}));
    ASSERT_TRUE(processor.loadPresetFile(file, {}));
    EXPECT_EQ(log.events, (std::vector<std::string>{"parameter 0", "parameter 1", "stateLoaded", "name Given",
                                                    "parameter 0", "parameter 1", "stateLoaded", "name Stem.name"}));
}

TEST_F(PresetFileTest, LoadingLeavesTheWorkingDirectoryAlone)
{
    SettingsTestProcessor processor;
    const juce::File file = root.getChildFile("elsewhere").getChildFile("Somewhere.xml");
    writeFile(file, "<Preset><ParameterSettings/></Preset>");
    const auto before = std::filesystem::current_path();
    ASSERT_TRUE(processor.loadPresetFile(file, {}));
    EXPECT_EQ(std::filesystem::current_path(), before);
}

// One file text with its expected outcome. The return value and the changes are separate on
// purpose: a load can fail and still have reset the parameters and applied some elements.
struct LoadCase
{
    const char* name;
    std::string text;
    // Ids the processor is told to exclude; they keep their earlier value through both the reset
    // and the file's own elements.
    std::set<int> excluded;
    bool loads;
    /** Values after the load, over the defaults; unset: every parameter still at its value before. */
    std::optional<std::map<int, float>> changes;
};

// Differs from every default used here, which run from 0 to 19, so an untouched parameter can be
// told from one that was reset.
constexpr float valueBefore = 500.0f;

class PresetLoadTest : public PresetFolderTest, public testing::WithParamInterface<LoadCase>
{
};

std::string preset(const std::string& parameters)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset><ParameterSettings>" + parameters +
           "</ParameterSettings><CustomData/></Preset>\n";
}

// Entities that would double ten times per level: refused before anything expands.
const std::string entityBomb = R"(<?xml version="1.0"?>
<!DOCTYPE Preset [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">]>
<Preset><ParameterSettings><Parameter id="1" value="1" name="&f;&f;&f;&f;&f;&f;&f;&f;"/></ParameterSettings></Preset>)";

/** count attributes of distinct names, " a0=\"0\" a1=\"0\" ...". */
std::string distinctAttributes(int count)
{
    std::string attributes;
    for (int i = 0; i < count; ++i)
        attributes += " a" + std::to_string(i) + "=\"0\"";
    return attributes;
}

// The expected value is built in layers: the value before if the file is refused whole; otherwise
// the default, which equals the id, or the value before for an excluded id; and last the row's own
// change. In the row with ids 2, 999 and 3, parameter 2 ends at 40 while parameter 3 ends at its
// default of 3, because the load stops at 999.
TEST_P(PresetLoadTest, AppliesWhatTheFileHolds)
{
    const LoadCase& row = GetParam();
    SettingsTestProcessor processor(numberedParameters(20));
    for (int i = 0; i < 20; ++i)
        processor.setParameterValue(i, valueBefore, nullptr, false);
    processor.setExcludedParameters(row.excluded);
    NotificationLog log;
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&log));
    const juce::File file = root.getChildFile("Case.xml");
    writeFile(file, row.text);

    EXPECT_EQ(processor.loadPresetFile(file, {}), row.loads);
    for (int i = 0; i < 20; ++i)
    {
        float expected = valueBefore;
        if (row.changes)
        {
            expected = row.excluded.contains(i) ? valueBefore : static_cast<float>(i);
            if (const auto change = row.changes->find(i); change != row.changes->end())
                expected = change->second;
        }
        EXPECT_FLOAT_EQ(processor.getParameterValue(i), expected) << "parameter " << i;
    }
    // The log listens just to the settings manager, so a successful load shows up as one name
    // event and a failed one as none, even if it changed values.
    EXPECT_EQ(log.events.size(), row.loads ? 1u : 0u);
}

// Some rows need a second look. An id of "x" reads as 0, so its value 3 lands on parameter 0, but
// an element with no id is skipped, or the 7 after it would win. "1e400" reads as infinity and is
// held to the parameter's upper limit of 1000. An id of 99999999999 must count as unknown rather
// than wrap to a smaller number. A negative id is skipped without ending the load, unlike one past
// the table.
INSTANTIATE_TEST_SUITE_P(
    Rows, PresetLoadTest,
    testing::Values(
        LoadCase{"PartialFileLeavesTheRestAtDefaults",
                 preset(R"(<Parameter id="1" value="33"/>)"),
                 {},
                 true,
                 std::map<int, float>{{1, 33.0f}}},
        LoadCase{
            "UnknownIdFailsAfterTheElementsBeforeIt",
            preset(R"(<Parameter id="2" value="40"/><Parameter id="999" value="1"/><Parameter id="3" value="41"/>)"),
            {},
            false,
            std::map<int, float>{{2, 40.0f}}},
        LoadCase{"RepeatedWritesLastWinsBeforeAnUnknownId",
                 preset(R"(<Parameter id="2" value="40"/><Parameter id="3" value="1"/><Parameter id="2" value="41"/>)"
                        R"(<Parameter id="999" value="1"/><Parameter id="3" value="50"/>)"),
                 {},
                 false,
                 std::map<int, float>{{2, 41.0f}, {3, 1.0f}}},
        LoadCase{"IdBeyondInt32IsOutOfRange",
                 preset(R"(<Parameter id="99999999999" value="1"/>)"),
                 {},
                 false,
                 std::map<int, float>{}},
        LoadCase{"ElementNamesIgnoreCaseAttributeNamesDoNot",
                 R"(<preset><parametersettings><Parameter id="4" value="44"/><Parameter ID="5" value="45"/>)"
                 R"(</parametersettings></preset>)",
                 {},
                 true,
                 std::map<int, float>{{4, 44.0f}}},
        LoadCase{
            "NegativeAndExcludedIdsAreSkipped",
            preset(R"(<Parameter id="-1" value="9"/><Parameter id="6" value="46"/><Parameter id="7" value="47"/>)"),
            {6},
            true,
            std::map<int, float>{{7, 47.0f}}},
        LoadCase{"ValuesThatAreNoNumbersReadAsZero",
                 preset(R"(<Parameter id="8"/><Parameter id="9" value="abc"/><Parameter id="10" value=" +12.5xyz"/>)"
                        R"(<Parameter id="11" value="1e400"/><Parameter id="x" value="3"/><Parameter value="7"/>)"),
                 {},
                 true,
                 std::map<int, float>{{8, 0.0f}, {9, 0.0f}, {10, 12.5f}, {11, 1000.0f}, {0, 3.0f}}},
        LoadCase{"NoParameterSettingsChangesNothing", "<Preset><Other/></Preset>", {}, false, std::nullopt},
        LoadCase{"NotXmlChangesNothing", "this is not a preset", {}, false, std::nullopt},
        LoadCase{"TruncatedXmlChangesNothing",
                 R"(<Preset><ParameterSettings><Parameter id="1" value="3")",
                 {},
                 false,
                 std::nullopt},
        LoadCase{
            "UnknownEntityChangesNothing", preset(R"(<Parameter id="1" value="&bogus;"/>)"), {}, false, std::nullopt},
        LoadCase{"EmptyFileChangesNothing", "", {}, false, std::nullopt},
        LoadCase{"InvalidUtf8ChangesNothing",
                 preset("<Parameter id=\"1\" value=\"3\" name=\"\xff\xfe\"/>"),
                 {},
                 false,
                 std::nullopt},
        LoadCase{"DocumentTypeDeclarationsAreRefused", entityBomb, {}, false, std::nullopt},
        LoadCase{"MoreDistinctNamesThanTheParserPoolsCheaplyAreRefused",
                 preset(R"(<Parameter id="1" value="3")" + distinctAttributes(1025) + "/>"),
                 {},
                 false,
                 std::nullopt},
        // JUCE's parser looped forever on this one (found by fuzzing): refused before it parses.
        LoadCase{"ProcessingInstructionsInsideElementsAreRefused",
                 preset(R"(<Parameter id="1" value="0.5<?xml version="1.0"?>00" name="Gain"/>)"),
                 {},
                 false,
                 std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Each look-up walked JUCE's attribute list by index, once per index: quadratic in one element's attributes.
TEST_F(PresetFileTest, FindingAttributesIsLinearInTheirNumber)
{
    // Visits are counted instead of time, so the result does not depend on the machine.
    SettingsTestProcessor processor(numberedParameters(20));
    for (const int count : {2000, 8000})
    {
        // One name repeated: JUCE's parser keeps repeats, and distinct names beyond a limit are refused.
        std::string attributes;
        for (int i = 0; i < count; ++i)
            attributes += R"( n="0")";
        const juce::File file = root.getChildFile("Wide.xml");
        writeFile(file, preset("<Parameter" + attributes + "/><Parameter" + attributes + R"( id="3" value="33"/>)"));
        ASSERT_TRUE(processor.loadPresetFile(file, {}));
        // Shows that the id and value at the very end of the long list were really found, so the
        // count below belongs to a complete load.
        EXPECT_FLOAT_EQ(processor.getParameterValue(3), 33.0f);
        // Both lists are walked to their ends (no id in the first, id and value last in the second), each node once.
        EXPECT_EQ(processor.getLastPresetLoadStats().attributeVisits, 2u * static_cast<std::size_t>(count) + 2u)
            << count << " attributes";
    }
}

// Every element was applied with notification, so one parameter written K times was applied K times (a reverb
// rebuilds on each).
TEST_F(PresetFileTest, RepeatedWritesOfOneParameterAreAppliedOnceTheLastWinning)
{
    // Repeats of one id are merged before anything is applied. With 100 repeats the values
    // alternate between 100 and 101, and the last index, 99, gives 101.
    SettingsTestProcessor processor(numberedParameters(20));
    NotificationLog log;
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    for (const int repeats : {100, 1000})
    {
        std::string elements = R"(<Parameter id="5" value="55"/>)";
        for (int i = 0; i < repeats; ++i)
            elements += R"(<Parameter id="2" value=")" + std::to_string(100 + i % 2) + R"("/>)";
        elements += R"(<Parameter id="7" value="77"/>)";
        const juce::File file = root.getChildFile("Repeated.xml");
        writeFile(file, preset(elements));
        // Counter and log are cleared after the file is written and before the load, so each round
        // counts its own load alone.
        processor.parameterWrites = 0;
        log.events.clear();
        ASSERT_TRUE(processor.loadPresetFile(file, {}));
        EXPECT_EQ(processor.parameterWrites, 3) << repeats << " writes of one parameter";
        EXPECT_FLOAT_EQ(processor.getParameterValue(2), 101.0f);
        // The notifications from the reset to defaults come earlier in the log, so just the last
        // four entries are compared. The minimum keeps the start iterator inside the log when it
        // holds fewer than four, giving a readable failure instead of undefined behaviour.
        const std::vector<std::string> tail(log.events.end() - std::min<std::size_t>(log.events.size(), 4),
                                            log.events.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"parameter 5", "parameter 2", "parameter 7", "stateLoaded"}));
    }
}

TEST_F(PresetFileTest, MissingAndOversizedFilesChangeNothing)
{
    SettingsTestProcessor processor;
    processor.setParameterValue(1, 70.0f, nullptr, false);
    const juce::File huge = root.getChildFile("Huge.xml");
    writeFile(huge, preset(R"(<Parameter id="1" value="3"/>)"));
    // A sparse file just over the limit: a valid start, then zero bytes.
    std::filesystem::resize_file(huge.getFullPathName().toStdString(), 64 * 1024 * 1024 + 1);
    // The folder itself stands in for a path that exists but is not a file. The huge file starts
    // with a complete preset, so its size is what must cause the refusal.
    for (const juce::File& file : {root.getChildFile("Missing.xml"), root, huge})
        EXPECT_FALSE(processor.loadPresetFile(file, {})) << file.getFullPathName();
    // Still 70 and not the default: the checks come before the reset to defaults.
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 70.0f);
}

TEST_F(PresetFileTest, SelectingAFileThatIsNoPresetKeepsItsUndoStep)
{
    // Written before the processor is constructed, because the preset list is built then; as the
    // one user file it gets number 1, after the reset entry.
    writeFile(userFolder("Settings Test").getChildFile("Broken.xml"), "<Preset/>");
    SettingsTestProcessor processor;
    processor.setParameterValue(1, 70.0f, nullptr, false);
    processor.selectPreset(1);
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 70.0f);
    EXPECT_EQ(processor.getPresetName(), "Reset");
    // The undo step is recorded before the file is read, so it remains even though the load
    // failed.
    EXPECT_TRUE(processor.canUndo());
}

TEST_F(PresetFileTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    SettingsTestProcessor processor(numberedParameters(20));
    const juce::File file = userFolder("Settings Test").getChildFile("Kept.xml");
    ASSERT_TRUE(processor.savePresetFile(file));
    const std::string before = readFile(file);
    // The first save set the name to "Kept". Changing it makes a name wrongly taken over by the
    // failed save visible.
    processor.setPresetName("Current");
    processor.setParameterValue(3, 99.0f, nullptr, false);
    {
        // The limit is lifted at the end of the block, before the file is read back and compared.
        const ScopedFileSizeLimit limit(100);
        EXPECT_FALSE(processor.savePresetFile(file));
    }
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(processor.getPresetName(), "Current");
    // The single entry left is the preset itself; a leftover temporary file would make it two.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}

// Saves a short preset over longer content. Any tail left from the twenty-parameter file would
// break the comparison with the golden file.
TEST_F(PresetFileTest, SavingOverAPresetReplacesItWhole)
{
    SettingsTestProcessor processor(numberedParameters(20));
    const juce::File file = root.getChildFile("Replaced.xml");
    writeFile(file, std::string(10000, 'x'));
    ASSERT_TRUE(processor.savePresetFile(file));
    SettingsTestProcessor other;
    ASSERT_TRUE(other.savePresetFile(file));
    EXPECT_EQ(readFile(file), readFile(goldenFile("two-parameters.xml")));
    // Counts files and not folders, because the test's configuration folder also lies under root.
    EXPECT_EQ(root.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
}

// Segment names become XML element names, which cannot hold spaces. One bad name fails the whole
// save, so the good segment is not written alone and no file appears.
TEST_F(PresetFileTest, SegmentsThatCannotBeElementNamesAreNotSaved)
{
    CustomDataSettingsProcessor processor;
    processor.segments = {{"Good", "1"}, {"not a name", "2"}};
    const juce::File file = root.getChildFile("Bad.xml");
    EXPECT_FALSE(processor.savePresetFile(file));
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(processor.savePresetFile(root.getChildFile("no such folder").getChildFile("x.xml")));
}
} // namespace
} // namespace kelm::test::presetfiletest
