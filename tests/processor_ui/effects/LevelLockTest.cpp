/*
 * Drags one of two locked level faders with mouse events and checks that both parameters move
 * together and that the gesture can be undone and redone as a unit. The parameterised test runs
 * once for each LockedEditor row, which supplies the processor and the name of its effect fader.
 * Levels are set and the lock is switched on first, and only then are the reference values and the
 * undo count taken, so the setup steps stay out of the comparison.
 */
#include "processors/ProcessorParameterSlider.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/PeerMouse.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::test::levellocktest
{
namespace
{
struct LockedEditor
{
    const char* name;
    const char* processorId;
    const char* effectFader;
};

class LevelLockTest : public EffectEditorFixture, public ::testing::WithParamInterface<LockedEditor>
{
protected:
    audio::ProcessorParameterSlider& fader(const char* name) { return child<audio::ProcessorParameterSlider>(name); }

    /** A drag of the fader's thumb upwards in steps, through the window's peer as the display delivers it. */
    void dragUp(juce::Slider& slider, int steps)
    {
        // Events are sent to the editor, so the fader's centre is converted to editor coordinates.
        const auto start = editor->getLocalPoint(&slider, slider.getLocalBounds().getCentre());
        const auto held = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        // A move without buttons comes first, so that the next event at the same place is a press.
        sendMouse(*editor, start);
        sendMouse(*editor, start, held);
        for (int i = 1; i <= steps; ++i)
        {
            // Offsets count from the start point, not from the previous event: 8 steps end 24
            // pixels up.
            sendMouse(*editor, start.translated(0, -3 * i), held);
            settle();
        }
        sendMouse(*editor, start.translated(0, -3 * steps));
        settle();
    }
};

TEST_P(LevelLockTest, OneDragIsOneUndoStepHoldingBothFaders)
{
    // The partner fader followed with a notification that recorded an undo step for every mouse event of the drag
    // and cleared the redo list each time.
    processor = makeProcessor(GetParam().processorId);
    ASSERT_NE(processor, nullptr);
    editor = openEditor(*processor);
    ASSERT_NE(editor, nullptr);
    // The drag helper needs a window peer, which the editor gets by being put on the desktop.
    editor->addToDesktop(0);
    editor->setVisible(true);
    settle();

    auto& dry = fader("dryLevelSlider");
    auto& effect = fader(GetParam().effectFader);
    // Unequal levels give the lock a difference of 6 to keep; with equal faders a plain copy of
    // the value would pass too.
    dry.setValue(-12.0, juce::sendNotificationSync);
    effect.setValue(-18.0, juce::sendNotificationSync);
    settle();
    ASSERT_TRUE(clickButton(child<juce::Button>("lockLevelsButton")));
    settle();
    ASSERT_TRUE(child<juce::Button>("lockLevelsButton").getToggleState());
    auto& history = manager();
    const float dryBefore = value(dry.getParameterIndex());
    const float effectBefore = value(effect.getParameterIndex());
    const int stepsBefore = history.getNumUndoSteps();

    dragUp(effect, 8);
    const float dryAfter = value(dry.getParameterIndex());
    const float effectAfter = value(effect.getParameterIndex());
    // Without this check a drag that missed the fader would satisfy the difference test below.
    ASSERT_NE(effectAfter, effectBefore) << "the drag moved the fader";
    EXPECT_NEAR(dryAfter - effectAfter, dryBefore - effectBefore, 0.11) << "the lock kept the difference";
    EXPECT_NEAR(dry.getValue(), dryAfter, 1e-4);
    EXPECT_EQ(history.getNumUndoSteps(), stepsBefore + 1);

    history.undo();
    settle();
    EXPECT_FLOAT_EQ(value(dry.getParameterIndex()), dryBefore);
    EXPECT_FLOAT_EQ(value(effect.getParameterIndex()), effectBefore);
    history.redo();
    settle();
    EXPECT_FLOAT_EQ(value(dry.getParameterIndex()), dryAfter);
    EXPECT_FLOAT_EQ(value(effect.getParameterIndex()), effectAfter);
}

// The row name becomes the test's suffix, so it must be unique and made of characters allowed in a
// test name.
INSTANTIATE_TEST_SUITE_P(
    Editors, LevelLockTest,
    ::testing::Values(LockedEditor{"Plurion", "{4E700D22-2228-41EB-AAD0-16886AF6025C}", "effectLevelSlider"},
                      LockedEditor{"Reverb", "{C296CE0F-E228-4A79-8D5A-3AD552D7D99B}", "reverbLevelSlider"},
                      LockedEditor{"Roomcast", "{F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}", "reverbLevelSlider"}),
    [](const ::testing::TestParamInfo<LockedEditor>& row) { return std::string(row.param.name); });
} // namespace
} // namespace kelm::test::levellocktest
