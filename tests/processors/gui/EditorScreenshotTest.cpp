/*
 * Brings processor headers, parameter sliders and the example editor into chosen states and takes
 * one named screenshot of each group. Headers and sliders are laid out on a Sheet, so that one
 * picture holds several states side by side; the editor is pictured as it is. Values are set on
 * the processors, and the controls show them through their attachment. The last test takes no
 * picture and checks the editor's layout against its child table.
 */
#include "tests/processors/gui/EditorTestFixture.h"
#include "tests/processors/gui/PrecisionProcessor.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

namespace kelm::test::editorscreenshottest
{
namespace
{
/** A themed panel holding the pictured components. */
struct Sheet : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        // Without a theme to be found from here, the sheet paints no background of its own.
        if (auto* theme = ui::BaseTheme::find(*this))
            theme->fillBackground(g, getWidth(), getHeight());
    }
};

TEST_F(EditorTest, HeaderBarScreenshot)
{
    // Declared before its editor because locals are destroyed in reverse order, and the editor
    // refers to the processor.
    auto second = std::make_unique<SettingsTestProcessor>(exampleParameters(), "Signal Generator");
    auto secondEditor = std::make_unique<ExampleEditor>(*second);
    Sheet sheet;
    sheet.setSize(600, 96);
    // Adding a header to the sheet takes it out of its editor's child list, but the editor's
    // unique_ptr still owns it.
    for (auto* shown : {editor.get(), secondEditor.get()})
        sheet.addAndMakeVisible(*shown->header);
    // Two strips of 48 fill the sheet's height of 96: the fixture's header on top, the second one
    // from y = 48.
    editor->header->setBounds(0, 0, 600, 48);
    auto& b = *secondEditor->header;
    b.showPresetControls(40);
    b.setBounds(0, 48, 600, 48);
    ASSERT_TRUE(clickButton(*findChildByName<juce::Button>(b, "bSettingsButton")));
    second->setPresetName("A preset name far longer than its button");
    KELM_EXPECT_SCREENSHOT(sheet, "header-bar");
    // The sheet only borrowed the headers, so it gives them up before the editors delete them.
    for (auto* shown : {editor.get(), secondEditor.get()})
        sheet.removeChildComponent(shown->header.get());
}

TEST(ParameterSliderScreenshot, StylesStatesAndPrecisions)
{
    std::vector<PreciseSpec> specs;
    // Seven equal parameters, one per slider, so that changing one leaves the other pictures
    // alone. Each index equals the spec's position in the vector, and the next loop continues at
    // 7.
    for (int i = 0; i < 7; ++i)
        specs.push_back({{i, "Gain", "dB", -20.0f, 20.0f, 5.0f}, 2});
    for (int precision = 0; precision <= 2; ++precision)
        specs.push_back({{7 + precision, "Fine", "", 0.0f, 10.0f, 3.14159f}, precision});
    PrecisionProcessor processor(specs);
    // Parameters 0 and 2 move to the ends of the range -20 to 20, while parameter 1 keeps its
    // default of 5.
    processor.setParameterValue(0, -20.0f, nullptr, false);
    processor.setParameterValue(2, 20.0f, nullptr, false);

    Sheet sheet;
    sheet.setSize(600, 330);
    // Owns the labels and sliders. It is declared after the processor and the sheet, so the
    // sliders go first and never outlive what they are attached to.
    std::vector<std::unique_ptr<juce::Component>> parts;
    // Places a captioned slider for one parameter. The caption takes the 18 pixels above bounds,
    // so a slider at y = 28 has its label at y = 10. The returned pointer stays valid as long as
    // parts does and lets the caller change the slider after it is attached.
    auto add = [&](const char* caption, int index, juce::Slider::SliderStyle style, juce::Rectangle<int> bounds)
    {
        auto label = std::make_unique<juce::Label>(juce::String(), caption);
        label->setBounds(bounds.getX(), bounds.getY() - 18, bounds.getWidth(), 18);
        sheet.addAndMakeVisible(*label);
        auto slider = std::make_unique<audio::ProcessorParameterSlider>(caption);
        slider->setSliderStyle(style);
        slider->setTextBoxStyle(style == juce::Slider::LinearVertical ? juce::Slider::TextBoxBelow
                                                                      : juce::Slider::TextBoxRight,
                                false, 70, 20);
        slider->attachToParameter(processor, index);
        slider->setBounds(bounds);
        sheet.addAndMakeVisible(*slider);
        auto* raw = slider.get();
        parts.push_back(std::move(label));
        parts.push_back(std::move(slider));
        return raw;
    };
    add("At minimum", 0, juce::Slider::LinearHorizontal, {16, 28, 330, 24});
    add("At default", 1, juce::Slider::LinearHorizontal, {16, 78, 330, 24});
    add("At maximum", 2, juce::Slider::LinearHorizontal, {16, 128, 330, 24});
    add("Disabled", 3, juce::Slider::LinearHorizontal, {16, 178, 330, 24})->setEnabled(false);
    add("Display only", 4, juce::Slider::LinearHorizontal, {16, 228, 330, 24})->setDisplayOnly();
    add("Rotary", 5, juce::Slider::RotaryHorizontalVerticalDrag, {380, 28, 120, 80});
    add("Vertical", 6, juce::Slider::LinearVertical, {510, 28, 80, 160});
    add("Precision 0", 7, juce::Slider::LinearBar, {380, 228, 200, 20});
    add("Precision 1", 8, juce::Slider::LinearBar, {380, 268, 200, 20});
    add("Precision 2", 9, juce::Slider::LinearBar, {380, 308, 200, 20});
    KELM_EXPECT_SCREENSHOT(sheet, "parameter-sliders");
}

TEST_F(EditorTest, ExampleEditorScreenshot)
{
    processor->setPresetName("Soft");
    processor->setParameterValue(3, 1.0f, nullptr, true);
    // The toggle follows the parameter through the message loop, so the picture has to wait for
    // it.
    pumpMessagesUntil([&] { return editor->sidechain.getToggleState(); }, 1000);
    EXPECT_EQ(editor->getWidth(), 640);
    EXPECT_EQ(editor->getHeight(), 240);
    KELM_EXPECT_SCREENSHOT(*editor, "example-editor");
}

TEST_F(EditorTest, ExampleEditorFollowsItsTable)
{
    // The extra size differs from the 640 by 240 design, so positions that only fit the design
    // size would show up.
    expectScreenFollowsTable({"ExampleEditor", [this] { return std::make_unique<ExampleEditor>(*processor); },
                              [] { return ui::describeChildren(ExampleEditor::table()); }},
                             {{800, 320}});
}
} // namespace
} // namespace kelm::test::editorscreenshottest
