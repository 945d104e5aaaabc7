/*
 * Checks that a toggle, a combo box and a bare ParameterBinding carry values between a control and
 * a processor parameter in both directions. A processor change reaches the control later, through
 * the message loop, which is why the tests pump messages before they look at a control. The tests
 * also cover how writes are grouped into undo states, how changes from another thread are merged,
 * and what happens when the processor or the control is deleted first.
 */
#include "processors/ParameterBinding.h"

#include "tests/processors/SettingsTestProcessors.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace kelm::test::parameterbindingtest
{
namespace
{
// Whole-number ranges whose sizes give the combo boxes their items: 0 to 3 makes four, 2 to 4
// makes three.
std::vector<ParameterSpec> switchAndChoice()
{
    return {
        {0, "Enabled", "", 0.0f, 1.0f, 0.0f}, {1, "Mode", "", 0.0f, 3.0f, 1.0f}, {2, "Order", "dB", 2.0f, 4.0f, 2.0f}};
}

/** Counts undo states and gestures as the processor's listeners hear them. */
struct GestureLog : audio::BaseAudioProcessor::Listener
{
    void gestureStarted(int index) override { events.push_back("start " + std::to_string(index)); }
    void gestureEnded(int index) override { events.push_back("end " + std::to_string(index)); }
    std::vector<std::string> events;
};

class ParameterBindingTest : public ::testing::Test
{
protected:
    // Held by pointer so that a test can delete the processor while controls are still attached.
    std::unique_ptr<SettingsTestProcessor> processor = std::make_unique<SettingsTestProcessor>(switchAndChoice());
};

TEST_F(ParameterBindingTest, ToggleWritesOneUndoStatePerClickAndFollowsTheParameter)
{
    audio::ParameterToggleButton toggle;
    toggle.attachToParameter(*processor, 0);
    EXPECT_EQ(toggle.getButtonText(), "Enabled");
    EXPECT_FALSE(toggle.getToggleState());
    GestureLog log;
    processor->addListener(&log);

    // The click is delivered as a message, so nothing has changed until the loop runs.
    toggle.triggerClick();
    pumpMessagesUntil([&] { return processor->getParameterValue(0) == 1.0f; }, 1000);
    EXPECT_EQ(processor->getParameterValue(0), 1.0f);
    EXPECT_TRUE(toggle.getToggleState());
    EXPECT_EQ(log.events, (std::vector<std::string>{"start 0", "end 0"}));

    // The undo state was taken before the change.
    ASSERT_TRUE(processor->canUndo());
    processor->undo();
    EXPECT_EQ(processor->getParameterValue(0), 0.0f);
    EXPECT_FALSE(processor->canUndo());
    // Undo changes the parameter at once, but the button follows only when its refresh is
    // delivered.
    pumpMessagesUntil([&] { return !toggle.getToggleState(); }, 1000);
    EXPECT_FALSE(toggle.getToggleState());
    // The log is a local and dies before the fixture's processor, which must not keep a pointer to
    // it.
    processor->removeListener(&log);
}

TEST_F(ParameterBindingTest, ComboBoxListsTheRangeAndWritesTheChosenValue)
{
    audio::ParameterComboBox modes, orders;
    modes.attachToParameter(*processor, 1, {"Off", "Soft", "Hard", "Auto"});
    orders.attachToParameter(*processor, 2);
    ASSERT_EQ(modes.getNumItems(), 4);
    EXPECT_EQ(modes.getItemText(2), "Hard");
    // Item ids start at 1 for the lowest value, so id = value - minimum + 1. Mode at 1 has id 1 -
    // 0 + 1 = 2, and Order at 2 has id 2 - 2 + 1 = 1. In the other direction, id 4 below writes 3.
    EXPECT_EQ(modes.getSelectedId(), 2);
    ASSERT_EQ(orders.getNumItems(), 3);
    EXPECT_EQ(orders.getItemText(0), "2 dB");
    EXPECT_EQ(orders.getSelectedId(), 1);

    modes.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(processor->getParameterValue(1), 3.0f);
    modes.setSelectedId(4, juce::sendNotificationSync); // no change, no second undo state
    processor->undo();
    EXPECT_EQ(processor->getParameterValue(1), 1.0f);
    EXPECT_FALSE(processor->canUndo());
}

TEST_F(ParameterBindingTest, ADragOfManyWritesIsOneUndoState)
{
    audio::ParameterBinding binding([] {});
    binding.attach(*processor, 1);
    // Everything written until endGesture shares one undo state, so a single undo goes from 3 back
    // to the starting value of 1.
    binding.beginGesture();
    // The NaN comes before the last value to show that it does not stop later writes in the same
    // gesture.
    for (float value : {1.5f, 2.0f, 2.5f, std::numeric_limits<float>::quiet_NaN(), 3.0f})
        binding.write(value);
    binding.endGesture();
    EXPECT_EQ(processor->getParameterValue(1), 3.0f);
    processor->undo();
    EXPECT_EQ(processor->getParameterValue(1), 1.0f);
    EXPECT_FALSE(processor->canUndo());
}

TEST_F(ParameterBindingTest, ABurstOfChangesFromAnotherThreadRefreshesOnceWithTheFinalValue)
{
    int refreshes = 0;
    float shown = -1.0f;
    audio::ParameterBinding binding(
        [&]
        {
            ++refreshes;
            shown = processor->getParameterValue(1);
        });
    binding.attach(*processor, 1);
    // Attaching causes a refresh of its own. It is waited for and the counter cleared, so that
    // only the burst is counted.
    pumpMessagesUntil([&] { return refreshes == 1; }, 1000);
    refreshes = 0;

    std::thread worker(
        [&]
        {
            // The loop ends on 999 % 4 = 3, so the closing write of 2 is a real change and shows
            // whether the refresh reads the final value.
            for (int i = 0; i < 1000; ++i)
                processor->setParameterValue(1, static_cast<float>(i % 4), nullptr, true);
            processor->setParameterValue(1, 2.0f, nullptr, true);
        });
    // The test thread is blocked here and delivers no messages, so all 1001 writes are done before
    // the first refresh can run. The callback also touches plain locals and therefore has to run
    // on this thread.
    worker.join();
    pumpMessages(50);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(shown, 2.0f);
}

TEST_F(ParameterBindingTest, ControlsLetGoOfADeletedProcessorAndWriteNothing)
{
    audio::ParameterToggleButton toggle;
    audio::ParameterComboBox modes;
    toggle.attachToParameter(*processor, 0);
    modes.attachToParameter(*processor, 1);
    processor->setParameterValue(1, 3.0f, nullptr, true); // a refresh is pending when the processor goes
    processor.reset();
    // The bindings must know of the deletion at once, before any message is pumped.
    EXPECT_FALSE(toggle.getBinding().isBound());
    EXPECT_FALSE(modes.getBinding().isBound());
    toggle.triggerClick();
    // Id 1 differs from what the box can be showing, 2 or 4, so the change handler really runs
    // without a processor.
    modes.setSelectedId(1, juce::sendNotificationSync);
    pumpMessages(50); // ASan reports any access to the deleted processor
}

TEST_F(ParameterBindingTest, AnIndexTheProcessorLacksLeavesTheControlUnbound)
{
    audio::ParameterToggleButton toggle;
    // The parameters end at index 2.
    toggle.attachToParameter(*processor, 7);
    EXPECT_FALSE(toggle.getBinding().isBound());
    toggle.triggerClick();
    pumpMessages(20);
    // No undo state means that the click wrote nothing to the processor.
    EXPECT_FALSE(processor->canUndo());
}

TEST_F(ParameterBindingTest, AControlDeletedWithARefreshPendingIsNeverReached)
{
    auto toggle = std::make_unique<audio::ParameterToggleButton>();
    toggle->attachToParameter(*processor, 0);
    processor->setParameterValue(0, 1.0f, nullptr, true);
    // The refresh is already queued when the button goes. Pumping afterwards delivers it, and the
    // test passes if nothing touches the deleted button, so there is no value to compare.
    toggle.reset();
    pumpMessages(50);
}
} // namespace
} // namespace kelm::test::parameterbindingtest
