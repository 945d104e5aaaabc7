#pragma once

#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/gui/ExampleEditor.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "ui/themes/DarkTheme.h"

#include <memory>

namespace kelm::test
{
/** The dark theme with a title width the tests choose, so the header's layout has round numbers. */
class FixedTitleWidthTheme final : public ui::DarkTheme
{
public:
    float getTextWidth(const juce::String&) override { return titleWidth; }
    float titleWidth = 100.0f;
};

/** An example editor over a processor with its own preset folders; presets are written by the manager itself, so
    they have the real file format. */
class EditorTest : public PresetFolderTest
{
protected:
    static constexpr const char* processorName = "Settings Test";

    void SetUp() override
    {
        PresetFolderTest::SetUp();
        makeEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        PresetFolderTest::TearDown();
    }

    void makeEditor()
    {
        editor.reset();
        processor = std::make_unique<SettingsTestProcessor>(exampleParameters(), processorName);
        editor = std::make_unique<ExampleEditor>(*processor);
    }

    /** A preset file with parameter 0 at threshold, written through a scratch processor. */
    void writePreset(const juce::File& file, float threshold) const
    {
        SettingsTestProcessor scratch(exampleParameters(), "Scratch");
        scratch.setParameterValue(0, threshold, nullptr, false);
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(scratch.savePresetFile(file));
    }

    audio::ProcessorHeaderComponent& header() { return *editor->header; }

    template <typename T = juce::Button>
    T& child(const juce::String& name)
    {
        auto* found = findChildByName<T>(header(), name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    std::unique_ptr<SettingsTestProcessor> processor;
    std::unique_ptr<ExampleEditor> editor;
};
} // namespace kelm::test
