/*
 * Supplies the fixture that preset tests derive from, so that they work on folders of their own
 * and not on the user's. SetUp creates a folder for the running test and points the environment at
 * paths inside it; a processor has to be constructed after that to pick them up. A derived fixture
 * that overrides SetUp or TearDown must call the ones here.
 */
#pragma once

#include "core/StandardFolders.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace kelm::test
{
/** Gives each test fresh configuration and data folders (XDG_CONFIG_HOME, XDG_DATA_DIRS) inside the test
    process's private temporary folder, and puts the environment back afterwards. */
class PresetFolderTest : public testing::Test
{
protected:
    // Needs TMPDIR to be set. Parameterised tests have "/" in their names, which simply gives
    // nested folders, and a name already taken, as when a test is repeated, gets a fresh sibling.
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        root = juce::File(juce::String(std::getenv("TMPDIR")))
                   .getChildFile("presets")
                   .getChildFile(juce::String(info->test_suite_name()) + "." + info->name())
                   .getNonexistentSibling();
        ASSERT_TRUE(root.createDirectory());
        configHome = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME",
                                                         root.getChildFile("config").getFullPathName().toRawUTF8());
        dataDirs = std::make_unique<ScopedEnvironment>("XDG_DATA_DIRS",
                                                       root.getChildFile("data").getFullPathName().toRawUTF8());
    }

    // Restores the two variables; the folder and its files stay on disk.
    void TearDown() override
    {
        configHome.reset();
        dataDirs.reset();
    }

    juce::File factoryFolder(const juce::String& processorName) const
    {
        return root.getChildFile("data")
            .getChildFile(files::makerFolderName)
            .getChildFile(processorName)
            .getChildFile("Presets");
    }

    juce::File userFolder(const juce::String& processorName) const
    {
        return root.getChildFile("config")
            .getChildFile(files::makerFolderName)
            .getChildFile(processorName)
            .getChildFile("Presets");
    }

    /** Writes text to the file, creating its folders. */
    static void writeFile(const juce::File& file, const std::string& text)
    {
        // An assertion here ends just this helper: the test is marked as failed, but its body
        // carries on.
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
    }

    // Reads raw bytes without converting line ends or encoding, so comparisons are exact. A file
    // that cannot be read gives an empty string.
    static std::string readFile(const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }

    juce::File root;

private:
    std::unique_ptr<ScopedEnvironment> configHome;
    std::unique_ptr<ScopedEnvironment> dataDirs;
};
} // namespace kelm::test
