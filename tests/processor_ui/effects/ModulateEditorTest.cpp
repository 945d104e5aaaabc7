/*
 * Drives the Modulate editor through its child controls and checks what arrives in the processor's
 * parameters, in the undo history and back in the controls. The fixture hands the processor's id
 * to its base class, and the tests then use the processor and editor without opening them.
 * Controls are set with synchronous notification, so a parameter can be read straight after;
 * settle() comes before checks on what the editor shows in return.
 */
#include "processor_ui/effects/ModulateProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::modulateeditortest
{
namespace
{
constexpr const char* modulateId = "{AB385C2D-42A3-430C-8B31-0C953C12F418}";

class ModulateEditorTest : public OpenEffectEditorTest
{
protected:
    ModulateEditorTest() : OpenEffectEditorTest(modulateId) {}
};

TEST_F(ModulateEditorTest, FreshEditorShowsTheDefaultsAndMakesNoUndoStep)
{
    EXPECT_EQ(child<juce::ComboBox>("effectModeCombo").getText(), "Flanger");
    EXPECT_EQ(child<juce::ComboBox>("modulationShapeCombo").getText(), "Sinusoidal");
    EXPECT_DOUBLE_EQ(child<juce::Slider>("modulationDepthSlider").getValue(), 20.0);
    EXPECT_NEAR(child<juce::Slider>("modulationFrequencySlider").getValue(), 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("delaySlider").getValue(), 0.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("dryLevelSlider").getValue(), 0.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("effectLevelSlider").getValue(), 0.0);
    // Filling the controls with the parameter values while opening must not be recorded as a
    // user's edit.
    EXPECT_EQ(manager().getNumUndoSteps(), 0);
}

TEST_F(ModulateEditorTest, SliderWritesItsParameterOnceAndTinyMovesTellNobody)
{
    ProcessorEventCounter counter(*processor);
    auto& depth = child<juce::Slider>("modulationDepthSlider");
    depth.setValue(55.0, juce::sendNotificationSync);
    // Exactly one change is counted: the editor's refresh must not write the value back as a
    // second one.
    EXPECT_EQ(counter.parameterChanges.load(), 1);
    EXPECT_FLOAT_EQ(processor->getParameterValue(audio::Modulation::modulationDepthIndex), 55.0f);
    settle();
    EXPECT_DOUBLE_EQ(depth.getValue(), 55.0);

    // The step from 55 to 55.0005 is too small to be announced, so the count stays at 1.
    processor->setParameterValue(audio::Modulation::modulationDepthIndex, 55.0005f, nullptr, true);
    EXPECT_EQ(counter.parameterChanges.load(), 1);
}

TEST_F(ModulateEditorTest, CombosWriteOneStepEachAndUndoRedoFollow)
{
    auto& mode = child<juce::ComboBox>("effectModeCombo");
    auto& shape = child<juce::ComboBox>("modulationShapeCombo");
    mode.setText("Phaser", juce::sendNotificationSync);
    // The parameter holds the choice as a number, here 1 for Phaser and below 4 for Triangular.
    EXPECT_FLOAT_EQ(processor->getParameterValue(audio::Modulation::effectModeIndex), 1.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 1);
    shape.setText("Triangular", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->getParameterValue(audio::Modulation::modulationShapeIndex), 4.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 2);
    settle();

    manager().undo();
    manager().undo();
    settle();
    EXPECT_EQ(manager().getNumUndoSteps(), 0);
    EXPECT_EQ(manager().getNumRedoSteps(), 2);
    EXPECT_EQ(mode.getText(), "Flanger");
    EXPECT_EQ(shape.getText(), "Sinusoidal");

    // Redo replays in the original order, so the first one brings back the mode and leaves the
    // shape's step waiting.
    manager().redo();
    settle();
    EXPECT_EQ(manager().getNumRedoSteps(), 1);
    EXPECT_EQ(mode.getText(), "Phaser");
}

TEST_F(ModulateEditorTest, OneSliderDragIsOneUndoStep)
{
    auto& depth = child<juce::Slider>("modulationDepthSlider");
    const auto centre = depth.getLocalBounds().getCentre().toFloat();
    auto* source = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    juce::ignoreUnused(source);
    depth.setVelocityModeParameters();
    const auto time = juce::Time::getCurrentTime();
    // Builds each mouse event by hand with the slider's centre as the press position, so the
    // slider measures its movement from there.
    auto event = [&](juce::Point<float> at)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &depth, &depth,
                                time, centre, time, 1, false);
    };
    depth.mouseDown(event(centre));
    // The drag goes up in five moves of 8 pixels, to 40 above the centre, and the release happens
    // at that same point so that it adds no movement.
    for (int step = 1; step <= 5; ++step)
        depth.mouseDrag(event(centre.translated(0.0f, -8.0f * static_cast<float>(step))));
    depth.mouseUp(event(centre.translated(0.0f, -40.0f)));
    EXPECT_GT(processor->getParameterValue(audio::Modulation::modulationDepthIndex), 20.0f);
    // The five value changes between press and release must be merged into one step.
    EXPECT_EQ(manager().getNumUndoSteps(), 1);
}

TEST_F(ModulateEditorTest, WideningWidensOnlyTheCombosAndShrinkingStopsAtTheDesignSize)
{
    editor->setSize(610, 272);
    // The combos take up all the extra width: 610 - 336 = 274, against 264 at the design width of
    // 600. The delay slider keeps its place.
    EXPECT_EQ(child<juce::ComboBox>("effectModeCombo").getWidth(), 610 - 336);
    EXPECT_EQ(child<juce::ComboBox>("modulationShapeCombo").getWidth(), 610 - 336);
    EXPECT_EQ(child<juce::Slider>("delaySlider").getBounds(), juce::Rectangle<int>(384, 176, 104, 80));
    EXPECT_EQ(editor->getConstrainer().getMinimumWidth(), 600);
    EXPECT_EQ(editor->getConstrainer().getMinimumHeight(), 272);
}

TEST_F(ModulateEditorTest, PresetRoundTripKeepsValuesSetThroughTheEditor)
{
    // The first callback edits the editor it is given and the second checks the one opened
    // afterwards. Both look children up in their argument, because the fixture's own lookup does
    // not take an editor.
    presetRoundTrip(
        modulateId,
        [&](audio::ProcessorUI& source)
        {
            findChildByName<juce::ComboBox>(source, "effectModeCombo")->setText("Phaser", juce::sendNotificationSync);
            findChildByName<juce::Slider>(source, "delaySlider")->setValue(12.5, juce::sendNotificationSync);
        },
        [&](audio::ProcessorUI& opened)
        {
            EXPECT_EQ(findChildByName<juce::ComboBox>(opened, "effectModeCombo")->getText(), "Phaser");
            EXPECT_DOUBLE_EQ(findChildByName<juce::Slider>(opened, "delaySlider")->getValue(), 12.5);
        });
}
} // namespace
} // namespace kelm::test::modulateeditortest
