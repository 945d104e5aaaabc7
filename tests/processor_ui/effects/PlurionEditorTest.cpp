/*
 * Tests the Plurion editor: its defaults, the four equaliser bands, the lock between the dry and
 * effect levels, undo, automation and presets. The fixture opens the editor, and the tests act on
 * its sliders and buttons or call the band callbacks that the curve editor would use. Results are
 * read from the Chorus parameters and from the controls, usually after settle(), since button
 * clicks and parameter changes made outside the editor reach the display later.
 */
#include "processor_ui/effects/PlurionProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::plurioneditortest
{
namespace
{
using audio::Chorus;
using Band = ui::EqualizerCurveEditor::Band;

constexpr const char* plurionId = "{4E700D22-2228-41EB-AAD0-16886AF6025C}";

class PlurionEditorTest : public OpenEffectEditorTest
{
protected:
    PlurionEditorTest() : OpenEffectEditorTest(plurionId) {}

    ui::EqualizerCurveEditor& curves() { return child<ui::EqualizerCurveEditor>("equalizerEditor"); }
    PlurionUI& plurion() { return dynamic_cast<PlurionUI&>(*editor); }
};

TEST_F(PlurionEditorTest, FreshEditorShowsTheDefaultsAndFourBands)
{
    EXPECT_EQ(editor->getWidth(), 720);
    EXPECT_EQ(editor->getHeight(), 440);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("voiceCountSlider").getValue(), 4.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("dryLevelSlider").getValue(), 0.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("effectLevelSlider").getValue(), 0.0);
    EXPECT_NEAR(child<juce::Slider>("frequencyModulationRateSlider").getValue(), 1.0, 1e-6);
    EXPECT_NEAR(child<juce::Slider>("frequencyModulationDepthSlider").getValue(), 20.0, 1e-6);
    EXPECT_NEAR(child<juce::Slider>("amplitudeModulationRateSlider").getValue(), 1.0, 1e-6);
    EXPECT_NEAR(child<juce::Slider>("amplitudeModulationDepthSlider").getValue(), 50.0, 1e-6);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("preDelaySlider").getValue(), 0.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("stereoSpreadSlider").getValue(), 100.0);
    // The equaliser starts switched off, while the dry and effect paths start switched on.
    EXPECT_FALSE(child<juce::Button>("equalizerToggle").getToggleState());
    EXPECT_TRUE(child<juce::Button>("dryToggle").getToggleState());
    EXPECT_TRUE(child<juce::Button>("effectToggle").getToggleState());
    EXPECT_EQ(child<juce::Button>("lockLevelsButton").getBounds(), juce::Rectangle<int>(100, 149, 18, 18));
    EXPECT_EQ(child<ui::IconButton>("lockLevelsButton").getLabelText(),
              juce::String::charToString(static_cast<juce::juce_wchar>(0xf023)));

    auto& voices = child<juce::Slider>("voiceCountSlider");
    EXPECT_DOUBLE_EQ(voices.getMinimum(), 1.0);
    EXPECT_DOUBLE_EQ(voices.getMaximum(), 6.0);
    EXPECT_DOUBLE_EQ(voices.getInterval(), 1.0);

    struct Expected
    {
        int type;
        float frequency;
        juce::uint32 colour;
    };
    // In band order these are high pass, low shelf, high shelf and low pass. The first number is
    // the curve editor's filter type, which is not the band's index.
    const Expected expected[] = {
        {3, 10.0f, 0xffff0000}, {0, 200.0f, 0xff008000}, {2, 2000.0f, 0xff0000ff}, {6, 16000.0f, 0xffee82ee}};
    ASSERT_EQ(curves().getNumBands(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto band = curves().getBand(i);
        EXPECT_EQ(band.type, expected[i].type) << i;
        EXPECT_FLOAT_EQ(band.frequency, expected[i].frequency) << i;
        EXPECT_FLOAT_EQ(band.gain, 0.0f) << i;
        EXPECT_EQ(band.colour.getARGB(), expected[i].colour) << i;
    }
    EXPECT_FLOAT_EQ(curves().getMinimumGain(), -12.0f);
    EXPECT_FLOAT_EQ(curves().getMaximumGain(), 12.0f);
    // Opening the editor and filling its controls must not leave anything to undo.
    EXPECT_EQ(manager().getNumUndoSteps(), 0);
}

TEST_F(PlurionEditorTest, BandChangeIsClampedToTheParameterAndHandedBack)
{
    auto band = curves().getBand(0);
    band.frequency = 0.5f;
    band.slope = 30.0f;
    // The band is passed by reference: 0.5 Hz is raised to the minimum of 1 and a slope of 30
    // lowered to 24, and both limits are written back for the curve editor to draw.
    plurion().bandChanged(&curves(), 0, band);
    EXPECT_FLOAT_EQ(value(Chorus::postHighPassCutOffIndex), 1.0f);
    EXPECT_FLOAT_EQ(value(Chorus::postHighPassSlopeIndex), 24.0f);
    EXPECT_FLOAT_EQ(band.frequency, 1.0f);
    EXPECT_FLOAT_EQ(band.slope, 24.0f);

    // A value that is not finite keeps the parameter where it is.
    band.frequency = std::numeric_limits<float>::quiet_NaN();
    plurion().bandChanged(&curves(), 0, band);
    // The caller's copy is repaired as well, so the undefined number cannot reach the drawing
    // code.
    EXPECT_FLOAT_EQ(band.frequency, 1.0f);
    EXPECT_FLOAT_EQ(value(Chorus::postHighPassCutOffIndex), 1.0f);
}

TEST_F(PlurionEditorTest, DoubleClickResetsThePositionAndKeepsTheSlope)
{
    // All three values are moved away from their starting point, so that a reset can be told from
    // a value that was left alone.
    processor->setParameterValue(Chorus::postLowShelfCutOffIndex, 900.0f, nullptr, true);
    processor->setParameterValue(Chorus::postLowShelfGainIndex, 7.0f, nullptr, true);
    processor->setParameterValue(Chorus::postLowShelfSlopeIndex, 6.0f, nullptr, true);
    settle();
    EXPECT_FLOAT_EQ(curves().getBand(1).frequency, 900.0f);
    plurion().bandDoubleClicked(&curves(), 1);
    EXPECT_FLOAT_EQ(value(Chorus::postLowShelfCutOffIndex), 200.0f);
    EXPECT_FLOAT_EQ(value(Chorus::postLowShelfGainIndex), 0.0f);
    EXPECT_FLOAT_EQ(value(Chorus::postLowShelfSlopeIndex), 6.0f);
    // The band is read without settling first, so the callback itself has to bring the curve
    // editor up to date.
    const auto band = curves().getBand(1);
    EXPECT_FLOAT_EQ(band.frequency, 200.0f);
    EXPECT_FLOAT_EQ(band.gain, 0.0f);
    EXPECT_FLOAT_EQ(band.slope, 6.0f);
}

TEST_F(PlurionEditorTest, LockKeepsTheDifferenceAndTheRangesPullItBack)
{
    auto& dry = child<juce::Slider>("dryLevelSlider");
    auto& effect = child<juce::Slider>("effectLevelSlider");
    dry.setValue(-6.0, juce::sendNotificationSync);
    settle();
    // triggerClick() only posts the click, so the button's state can be checked after settle() and
    // not before.
    child<juce::Button>("lockLevelsButton").triggerClick();
    settle();
    EXPECT_TRUE(child<juce::Button>("lockLevelsButton").getToggleState());
    // The offset is dry minus effect, here -6 - 0.
    EXPECT_FLOAT_EQ(plurion().getLevelOffset(), -6.0f);

    struct Move
    {
        const char* fader;
        double to;
        float dry;
        float effect;
    };
    // The moves build on each other. Effect at -20 takes dry to -26, and effect at 18 takes it to
    // 12. Dry at 18 would need effect at 24, which is past its range, so effect stays at 18 and
    // dry is pulled back to 12.
    const Move moves[] = {{"effectLevelSlider", -20.0, -26.0f, -20.0f},
                          {"effectLevelSlider", 18.0, 12.0f, 18.0f},
                          {"dryLevelSlider", 18.0, 12.0f, 18.0f}};
    for (const auto& move : moves)
    {
        child<juce::Slider>(move.fader).setValue(move.to, juce::sendNotificationSync);
        settle();
        EXPECT_NEAR(value(Chorus::dryLevelIndex), move.dry, 1e-4) << move.fader << " " << move.to;
        EXPECT_NEAR(value(Chorus::effectLevelIndex), move.effect, 1e-4) << move.fader << " " << move.to;
        // The faders must show the corrected values too, including the one that was just moved too
        // far.
        EXPECT_NEAR(dry.getValue(), move.dry, 1e-4);
        EXPECT_NEAR(effect.getValue(), move.effect, 1e-4);
    }
}

TEST_F(PlurionEditorTest, EachToggleAndLockClickIsOneUndoStep)
{
    struct Click
    {
        const char* button;
        int index;
        float after;
    };
    // The dry and effect toggles are inverted against their parameters: clicking one switches it
    // off and sets its bypass to 1. An index of -1 marks the lock, for which only the undo step is
    // checked.
    const Click clicks[] = {{"dryToggle", Chorus::bypassDryIndex, 1.0f},
                            {"effectToggle", Chorus::bypassEffectIndex, 1.0f},
                            {"equalizerToggle", Chorus::equalizerEnabledIndex, 1.0f},
                            {"lockLevelsButton", -1, 0.0f}};
    int steps = 0;
    for (const auto& click : clicks)
    {
        child<juce::Button>(click.button).triggerClick();
        settle();
        EXPECT_EQ(manager().getNumUndoSteps(), ++steps) << click.button;
        if (click.index >= 0)
        {
            EXPECT_FLOAT_EQ(value(click.index), click.after) << click.button;
        }
    }
    // The two undos take back the lock and then the equaliser. The effect toggle was clicked
    // earlier, so its step remains and it stays off.
    manager().undo();
    manager().undo();
    settle();
    EXPECT_FALSE(child<juce::Button>("equalizerToggle").getToggleState());
    EXPECT_FALSE(child<juce::Button>("effectToggle").getToggleState());
}

TEST_F(PlurionEditorTest, AxisFollowsTheInputRateAndALowPassMayLiePastIt)
{
    std::atomic<bool> finite{true};
    // Blocks run at 48000 Hz on a worker while this thread changes parameters. The flag is shared
    // with that worker, so it is read after the join.
    auto worker = processBlocks(*processor, 48000.0, 40, finite);
    processor->setParameterValue(Chorus::equalizerEnabledIndex, 1.0f, nullptr, true);
    processor->setParameterValue(Chorus::postLowPassCutOffIndex, 25000.0f, nullptr, true);
    worker->join();
    settle();
    EXPECT_TRUE(finite.load());
    EXPECT_FLOAT_EQ(curves().getMinimumFrequency(), 10.0f);
    EXPECT_FLOAT_EQ(curves().getSampleRate(), 48000.0f);
    EXPECT_FLOAT_EQ(curves().getBand(3).frequency, 25000.0f);
    // The axis ends at half the sample rate, 24000 Hz, so a cut-off of 25000 Hz lies to the right
    // of 1. The parameter keeps that value and is not cut down to the axis.
    EXPECT_GT(curves().frequencyToX(curves().getBand(3).frequency), 1.0f);
}

TEST_F(PlurionEditorTest, AutomationRefreshesWithTheFinalValue)
{
    // The gain is automated from -3 to 5, and the band must end at the last value, not at one from
    // the way there.
    automate(*processor, Chorus::postHighShelfGainIndex, -3.0f, 5.0f);
    settle();
    EXPECT_FLOAT_EQ(curves().getBand(2).gain, 5.0f);
}

TEST_F(PlurionEditorTest, PresetRoundTripKeepsBandsAndToggles)
{
    presetRoundTrip(
        plurionId,
        [&](audio::ProcessorUI& source)
        {
            auto& typed = dynamic_cast<PlurionUI&>(source);
            auto* eq = findChildByName<ui::EqualizerCurveEditor>(source, "equalizerEditor");
            // Starting from the current band keeps its other fields, so only frequency and gain
            // change when it is handed to the callback.
            auto band = eq->getBand(2);
            band.frequency = 3500.0f;
            band.gain = -4.5f;
            typed.bandChanged(eq, 2, band);
            findChildByName<juce::Button>(source, "equalizerToggle")->triggerClick();
            findChildByName<juce::Slider>(source, "voiceCountSlider")->setValue(2.0, juce::sendNotificationSync);
        },
        [&](audio::ProcessorUI& opened)
        {
            auto* eq = findChildByName<ui::EqualizerCurveEditor>(opened, "equalizerEditor");
            EXPECT_FLOAT_EQ(eq->getBand(2).frequency, 3500.0f);
            EXPECT_FLOAT_EQ(eq->getBand(2).gain, -4.5f);
            EXPECT_TRUE(findChildByName<juce::Button>(opened, "equalizerToggle")->getToggleState());
            EXPECT_DOUBLE_EQ(findChildByName<juce::Slider>(opened, "voiceCountSlider")->getValue(), 2.0);
        });
}

TEST_F(PlurionEditorTest, Screenshot)
{
    // With the equaliser on and its shelves at 4 and -6, the picture shows a curve that is not
    // flat and stays inside the -12 to 12 display.
    processor->setParameterValue(Chorus::equalizerEnabledIndex, 1.0f, nullptr, true);
    processor->setParameterValue(Chorus::postLowShelfGainIndex, 4.0f, nullptr, true);
    processor->setParameterValue(Chorus::postHighShelfGainIndex, -6.0f, nullptr, true);
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "plurion");
}
} // namespace
} // namespace kelm::test::plurioneditortest
