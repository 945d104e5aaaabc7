/*
 * Tests the four-voice pitch editor against its processor: defaults, panel colours, and the way a
 * control reaches its own voice's parameters. Controls count voices from 1, while parameters lie
 * in groups indexed from 0, so voice 3 is the group's first index plus 2. Most tests operate a
 * control, settle the message queue, and then compare parameter, control and number of undo steps.
 */
#include "processor_ui/effects/HarmonizeProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace kelm::test::harmonizeeditortest
{
namespace
{
constexpr const char* harmonizeId = "{BE2597D0-3B33-425A-8C8B-9701119197BE}";
using audio::PitchScaleModification;

class HarmonizeEditorTest : public OpenEffectEditorTest
{
protected:
    HarmonizeEditorTest() : OpenEffectEditorTest(harmonizeId) {}

    // Looks in the open editor by name and type. Voice controls carry their number as a suffix,
    // except the interval combos, which need intervalCombo.
    template <typename T = juce::Component>
    T& child(const juce::String& name)
    {
        auto* found = findChildByName<T>(*editor, name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    /** Voice n's interval combo (they all carry the first voice's name). */
    juce::ComboBox& intervalCombo(int voice)
    {
        // Counts only the children with the shared name and returns the one at the wanted place,
        // counted from 1. This relies on the combos being added to the editor in voice order.
        int seen = 0;
        for (auto* c : editor->getChildren())
            if (c->getName() == "intervalCombo1" && ++seen == voice)
                return *dynamic_cast<juce::ComboBox*>(c);
        throw std::runtime_error("no interval combo");
    }

    int undoSteps() { return settings(*processor).getNumUndoSteps(); }
};

TEST_F(HarmonizeEditorTest, FreshEditorShowsTheDefaults)
{
    for (int n = 1; n <= 4; ++n)
    {
        // The suffix joins the control's base name, so n = 2 reads "enableVoiceToggle2". Only
        // voice 1 is on in a fresh editor.
        const auto s = juce::String(n);
        EXPECT_EQ(child<juce::Button>("enableVoiceToggle" + s).getButtonText(), "VOICE " + s);
        EXPECT_EQ(child<juce::Button>("enableVoiceToggle" + s).getToggleState(), n == 1);
        EXPECT_EQ(intervalCombo(n).getText(), "Prime");
        EXPECT_TRUE(child<juce::Button>("upButton" + s).getToggleState());
        EXPECT_FALSE(child<juce::Button>("downButton" + s).getToggleState());
        for (const auto* knob : {"fineTuneSlider", "volumeSlider", "panSlider"})
            EXPECT_DOUBLE_EQ(child<juce::Slider>(knob + s).getValue(), 0.0);
    }
    EXPECT_TRUE(child<juce::Button>("maintainTimbreToggle").getToggleState());
    EXPECT_TRUE(child<juce::Slider>("smoothingSlider").isEnabled());
    EXPECT_DOUBLE_EQ(child<juce::Slider>("smoothingSlider").getValue(), 500.0);
    // Opening the editor and filling its controls must not count as an edit.
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_EQ(processor->getName(), "Harmonize");
    // The folder is derived from the environment variable, so the expected path follows whatever
    // directory the test run has set.
    EXPECT_EQ(settings(*processor).getUserPresetFolder(),
              juce::File(juce::String(std::getenv("XDG_CONFIG_HOME"))).getChildFile("Kelm Digital/Harmonize/Presets"));
}

TEST_F(HarmonizeEditorTest, VoicePanelsAreTintedAtTheirPlaces)
{
    // Each panel's colour over the background, compared at a spot no control covers.
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    juce::Image background(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        // The graphics context lives in its own scope, so drawing is finished before the pixels
        // are read.
        juce::Graphics g(background);
        editor->fillBackground(g, editor->getWidth(), editor->getHeight());
    }
    for (size_t v = 0; v < 4; ++v)
    {
        // The spot lies just inside the panel's right edge: five pixels further on, the last check
        // of the loop already expects plain background.
        const int x = HarmonizeUI::panelX[v] + 316;
        const int y = HarmonizeUI::panelY[v] + 196;
        // The panel colour is translucent, so the expected pixel is a blend with the background at
        // the same spot. The tolerance of 2 allows for rounding in that blend.
        const auto expected = background.getPixelAt(x, y).overlaidWith(juce::Colour(HarmonizeUI::panelColours[v]));
        const auto probe = image.getPixelAt(x, y);
        EXPECT_NEAR(probe.getRed(), expected.getRed(), 2) << v;
        EXPECT_NEAR(probe.getGreen(), expected.getGreen(), 2) << v;
        EXPECT_NEAR(probe.getBlue(), expected.getBlue(), 2) << v;
        // Just outside the panel the background shows.
        EXPECT_EQ(image.getPixelAt(x + 5, y), background.getPixelAt(x + 5, y)) << v;
    }
}

TEST_F(HarmonizeEditorTest, DirectionButtonsSetOnlyTheirVoice)
{
    child<juce::Button>("downButton2").triggerClick();
    settle();
    // Voice 2 is offset 1 in the group; 1 means down and 0 means up.
    EXPECT_FLOAT_EQ(processor->getParameterValue(PitchScaleModification::transposeDirectionIndex + 1), 1.0f);
    EXPECT_TRUE(child<juce::Button>("downButton2").getToggleState());
    EXPECT_FALSE(child<juce::Button>("upButton2").getToggleState());
    // The remaining offsets belong to voices 1, 3 and 4, which a wrong offset would have changed.
    for (int v : {0, 2, 3})
        EXPECT_FLOAT_EQ(processor->getParameterValue(PitchScaleModification::transposeDirectionIndex + v), 0.0f);
    EXPECT_EQ(undoSteps(), 1);

    // A click that changes nothing is still one step.
    child<juce::Button>("upButton1").triggerClick();
    settle();
    EXPECT_EQ(undoSteps(), 2);
    EXPECT_TRUE(child<juce::Button>("upButton1").getToggleState());
    EXPECT_FLOAT_EQ(processor->getParameterValue(PitchScaleModification::transposeDirectionIndex), 0.0f);
}

TEST_F(HarmonizeEditorTest, IntervalChoiceWritesItsVoiceAndSoundsThatInterval)
{
    // No settling is needed before the parameter check, because the combo notifies synchronously.
    intervalCombo(3).setText("Perfect fifth", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->getParameterValue(PitchScaleModification::transposeIntervalIndex + 2), 7.0f);
    EXPECT_EQ(undoSteps(), 1);
    auto* shifter = dynamic_cast<PitchScaleModification*>(processor.get());
    ASSERT_NE(shifter, nullptr);
    // A perfect fifth is 7 semitones, so the ratio is 2^(7/12), about 1.4983. The voice argument
    // counts from 0, so 2 is voice 3.
    EXPECT_NEAR(shifter->getPitchRatio(2), std::pow(2.0, 7.0 / 12.0), 1e-6);
    settle();
    EXPECT_EQ(intervalCombo(3).getText(), "Perfect fifth");
    // Still one step after settling: the refresh that follows the change must not write back as a
    // second edit.
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(HarmonizeEditorTest, MaintainTimbreDisablesOnlyTheSmoothingAndOffVoicesStayUsable)
{
    auto& timbre = child<juce::Button>("maintainTimbreToggle");
    timbre.triggerClick();
    settle();
    EXPECT_FLOAT_EQ(processor->getParameterValue(PitchScaleModification::maintainTimbreIndex), 0.0f);
    EXPECT_FALSE(child<juce::Slider>("smoothingSlider").isEnabled());
    // Voices 2 to 4 are off at this point, so the loop also shows that their controls stay
    // enabled.
    for (auto* c : editor->getChildren())
    {
        if (c->getName() != "smoothingSlider")
        {
            EXPECT_TRUE(c->isEnabled()) << c->getName();
        }
    }
    timbre.triggerClick();
    settle();
    EXPECT_TRUE(child<juce::Slider>("smoothingSlider").isEnabled());
    // Switching off and on again counts as two steps, although the value is back where it began.
    EXPECT_EQ(undoSteps(), 2);

    child<juce::Button>("enableVoiceToggle3").triggerClick();
    settle();
    EXPECT_FLOAT_EQ(processor->getParameterValue(PitchScaleModification::enableVoiceIndex + 2), 1.0f);
    EXPECT_EQ(undoSteps(), 3);
}

TEST_F(HarmonizeEditorTest, Screenshot)
{
    // Both clicks are posted while the combo acts at once, so the interval is set before the
    // clicks arrive. The settling has to come before the picture is taken, or voice 3 would still
    // look off.
    child<juce::Button>("enableVoiceToggle3").triggerClick();
    child<juce::Button>("downButton3").triggerClick();
    intervalCombo(3).setText("Perfect fifth", juce::sendNotificationSync);
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "harmonize");
}
} // namespace
} // namespace kelm::test::harmonizeeditortest
