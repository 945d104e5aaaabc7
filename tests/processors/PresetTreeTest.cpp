/*
 * Checks how preset files on disk become a numbered list and a tree, and how selecting by number
 * loads them. Files are laid out first and the processor is constructed afterwards, since it scans
 * the folders at that moment and later additions need a rebuild. The list order sets the numbers
 * that selection uses, while the tree shows the same presets in a different order. Selecting runs
 * a full load and leaves an undo step.
 */
#include "core/TranslationHook.h"
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SettingsTestProcessors.h"

#include <gtest/gtest.h>

#include <map>

namespace kelm::test::presettreetest
{
namespace
{
// Sets parameter 1 to 50, which differs from its default of 10 and from the 70 the tests set by
// hand, so each value tells where it came from.
const std::string twoParameterPreset = R"(<?xml version="1.0" encoding="UTF-8"?>
<Preset><ParameterSettings><Parameter id="1" value="50"/></ParameterSettings><CustomData/></Preset>
)";

/** The tree below a node as text: folders as Name[children], presets as Name=Index. */
std::string describe(const juce::ValueTree& node)
{
    std::string text;
    for (const juce::ValueTree& child : node)
    {
        if (!text.empty())
            text += " ";
        text += child["Name"].toString().toStdString();
        // Folders recurse, so an empty one shows as "Name[]" and still appears in the text.
        if (child.hasType("PresetFolder"))
            text += "[" + describe(child) + "]";
        else
            text += "=" + child["Index"].toString().toStdString();
    }
    return text;
}

// Lists the names in the order of their numbers, so a position in the result is the number to
// select.
std::vector<std::string> presetNames(const ProcessorSettingsManager& manager)
{
    std::vector<std::string> names;
    for (const auto& entry : manager.getPresets())
        names.push_back(entry.name.toStdString());
    return names;
}

class PresetTreeTest : public PresetFolderTest
{
protected:
    // The translation function is not part of the fixture, so one left in place would rename
    // presets in later tests.
    void TearDown() override
    {
        setTranslationFunction({});
        PresetFolderTest::TearDown();
    }

    /** The factory and user files of the numbering example, with a file that is no preset and a hidden one. */
    void writeExampleFolders()
    {
        // Just three of these five files are presets: "notes.txt" has another extension and
        // ".x.xml" is hidden, although both hold valid preset text.
        const juce::File factory = factoryFolder("Settings Test");
        for (const char* name : {"Soft.xml", "Hard.xml", "Vocal/Warm.xml", "notes.txt", ".x.xml"})
            writeFile(factory.getChildFile(name), twoParameterPreset);
        writeFile(userFolder("Settings Test").getChildFile("Soft.xml"), twoParameterPreset);
    }
};

// With a single entry, next and previous both wrap round to it and must still apply it. Setting 70
// again before the second call makes that visible.
TEST_F(PresetTreeTest, EmptyFoldersListOnlyTheResetEntryWhichPreviousAndNextSelect)
{
    SettingsTestProcessor processor;
    EXPECT_EQ(describe(processor.getPresetTree()), "Factory presets[Reset=0] User presets[]");
    ASSERT_EQ(processor.getPresets().size(), 1u);
    EXPECT_EQ(processor.getPresets()[0].path, "#RESET#");

    NotificationLog log;
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&log));
    processor.setParameterValue(1, 70.0f, nullptr, false);
    processor.selectNextPreset();
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 10.0f);
    processor.setParameterValue(1, 70.0f, nullptr, false);
    processor.selectPreviousPreset();
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 10.0f);
    EXPECT_EQ(processor.getCurrentPresetIndex(), 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"name Reset", "name Reset"}));
}

// Numbers run through a folder's own files before its subfolders: Reset 0, Hard 1, Soft 2, Warm 3,
// then the user's Soft 4. The tree puts subfolders first and Reset last, so a position in the tree
// is not a preset number.
TEST_F(PresetTreeTest, NumbersFactoryFilesThenSubfoldersThenUserFilesInNameOrder)
{
    writeExampleFolders();
    // Factory names pass through the translation hook, user names do not.
    setTranslationFunction([](const std::string& text) { return "~" + text; });
    SettingsTestProcessor processor;

    EXPECT_EQ(presetNames(processor), (std::vector<std::string>{"~Reset", "~Hard", "~Soft", "~Warm", "Soft"}));
    EXPECT_EQ(describe(processor.getPresetTree()),
              "~Factory presets[~Vocal[~Warm=3] ~Hard=1 ~Soft=2 ~Reset=0] ~User presets[Soft=4]");
    EXPECT_EQ(processor.getPresets()[3].path,
              factoryFolder("Settings Test").getChildFile("Vocal/Warm.xml").getFullPathName());
    EXPECT_EQ(processor.getPresetName(), "~Reset");
}

// The extension matches in any letter case, and "folder.xml" is treated as a folder because it is
// one, whatever its name. "A" and "a" differ just in case, yet both are listed, in a fixed order.
TEST_F(PresetTreeTest, ListsInNameOrderWithLetterCaseIgnored)
{
    const juce::File factory = factoryFolder("Settings Test");
    for (const char* name : {"b.xml", "C.Xml", "A.XML", "a.xml", "deeper/x.xml", "Bravo/y.xml", "folder.xml/z.xml"})
        writeFile(factory.getChildFile(name), twoParameterPreset);
    SettingsTestProcessor processor;
    EXPECT_EQ(describe(processor.getPresetTree().getChild(0)),
              "Bravo[y=5] deeper[x=6] folder.xml[z=7] A=1 a=2 b=3 C=4 Reset=0");
}

// With five entries, next from 4 goes to 0 and previous from 0 goes to 4. The values are checked
// as well, since moving must load the preset and not merely change the number.
TEST_F(PresetTreeTest, NextWrapsFromTheLastPresetToResetAndPreviousBack)
{
    writeExampleFolders();
    SettingsTestProcessor processor;
    processor.selectPreset(4);
    processor.selectNextPreset();
    EXPECT_EQ(processor.getCurrentPresetIndex(), 0);
    processor.selectPreviousPreset();
    EXPECT_EQ(processor.getCurrentPresetIndex(), 4);
    EXPECT_EQ(processor.getPresetName(), "Soft");
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 50.0f);
    processor.selectNextPreset();
    EXPECT_EQ(processor.getPresetName(), "Reset");
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 10.0f);
}

TEST_F(PresetTreeTest, SelectingLoadsTheFileAndCanBeUndone)
{
    writeExampleFolders();
    SettingsTestProcessor processor;
    NotificationLog log;
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&log));
    processor.selectPreset(3);
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 50.0f);
    // Every parameter goes back to its default before the file's values are applied.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"parameter 0", "parameter 1", "parameter 1", "stateLoaded", "name Warm"}));
    // Undo brings back the preset name along with the values, so the two cannot disagree.
    processor.undo();
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 10.0f);
    EXPECT_EQ(processor.getPresetName(), "Reset");
}

// Valid numbers are 0 to 4, so 5 is the first one past the end. The number asked for becomes the
// current one even though nothing loads and no listener hears of it.
TEST_F(PresetTreeTest, IndicesOutsideTheListLoadNothingButLeaveAnUndoStep)
{
    writeExampleFolders();
    SettingsTestProcessor processor;
    processor.setParameterValue(1, 70.0f, nullptr, false);
    NotificationLog log;
    processor.addListener(static_cast<audio::BaseAudioProcessor::Listener*>(&log));
    processor.addListener(static_cast<ProcessorSettingsManager::Listener*>(&log));
    for (int index : {5, 99, -1})
    {
        processor.selectPreset(index);
        EXPECT_EQ(processor.getCurrentPresetIndex(), index);
    }
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 70.0f);
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(processor.canUndo());
}

// The new file gets number 1, after the reset entry, so the current number 0 still means the same
// preset after the rebuild.
TEST_F(PresetTreeTest, RebuildingSeesFilesAddedSinceAndKeepsTheCurrentNumber)
{
    SettingsTestProcessor processor;
    processor.selectPreset(0);
    writeFile(userFolder("Settings Test").getChildFile("New.xml"), twoParameterPreset);
    processor.rebuildPresetTree();
    EXPECT_EQ(presetNames(processor), (std::vector<std::string>{"Reset", "New"}));
    EXPECT_EQ(processor.getCurrentPresetIndex(), 0);
}

TEST_F(PresetTreeTest, InitialiseCreatesTheUserFolderAndLeavesTheFactoryFolderAlone)
{
    writeExampleFolders();
    const juce::File factory = factoryFolder("Settings Test");
    // Maps each path to its modification time plus its size, so added, removed or rewritten
    // entries make two snapshots differ. The "." entry covers the folder itself, which the
    // iterator does not return.
    const auto snapshot = [&factory]
    {
        std::map<std::string, std::int64_t> entries;
        for (const auto& entry : juce::RangedDirectoryIterator(factory, true, "*", juce::File::findFilesAndDirectories))
            entries[entry.getFile().getFullPathName().toStdString()] =
                entry.getModificationTime().toMilliseconds() + entry.getFile().getSize();
        entries["."] = factory.getLastModificationTime().toMilliseconds();
        return entries;
    };
    // The example files created the user folder too; it is deleted here so that its return can be
    // credited to the processor.
    ASSERT_TRUE(userFolder("Settings Test").deleteRecursively());
    const auto before = snapshot();

    SettingsTestProcessor processor;
    processor.selectPreset(2);
    processor.rebuildPresetTree();
    EXPECT_TRUE(userFolder("Settings Test").isDirectory());
    EXPECT_EQ(processor.getUserPresetFolder(), userFolder("Settings Test"));
    EXPECT_EQ(processor.getFactoryPresetFolder(), factory);
    EXPECT_EQ(snapshot(), before);
}

// A relative entry and a folder without presets come first in the search path, and the search must
// go on past both to reach "data".
TEST_F(PresetTreeTest, TheFactoryFolderIsTheFirstDataFolderThatHoldsOne)
{
    writeFile(factoryFolder("Settings Test").getChildFile("Found.xml"), twoParameterPreset);
    const std::string dataFolders = "relative:" + root.getChildFile("empty").getFullPathName().toStdString() + ":" +
                                    root.getChildFile("data").getFullPathName().toStdString();
    // Overwrites the value the fixture set; the fixture's TearDown still restores the original
    // one.
    setenv("XDG_DATA_DIRS", dataFolders.c_str(), 1);
    SettingsTestProcessor processor;
    EXPECT_EQ(presetNames(processor), (std::vector<std::string>{"Reset", "Found"}));
}
} // namespace
} // namespace kelm::test::presettreetest
