/*
 * Checks a status bar built from a label, a progress bar and a cancel button: the children's
 * places at two widths, the text and progress setters, and the calls to cancel listeners.
 * Listeners append their names to one shared log, which therefore gives both the order and the
 * number of calls. A triggered click is delivered through the message loop, so each test step
 * pumps messages before it reads the log.
 */
#include "ui/widgets/ProgressStatusBar.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::ui::progressstatusbartest
{
namespace
{
struct CancelListener : ProgressStatusBar::Listener
{
    CancelListener(std::vector<juce::String>& sharedLog, juce::String listenerName)
        : log(sharedLog), name(std::move(listenerName))
    {
    }
    void cancelClicked(ProgressStatusBar* bar) override
    {
        log.push_back(name);
        // Changes the listener list in the middle of a notification, with either this listener or
        // another one.
        if (removeOnCall != nullptr)
            bar->removeListener(removeOnCall);
    }
    std::vector<juce::String>& log;
    juce::String name;
    ProgressStatusBar::Listener* removeOnCall = nullptr;
};

TEST(ProgressStatusBarTest, ChildrenAndLayout)
{
    ProgressStatusBar bar;
    EXPECT_EQ(bar.getBounds(), juce::Rectangle<int>(0, 0, 800, 32));
    EXPECT_EQ(bar.getStatusTextLabel().getName(), "statusTextLabel");
    EXPECT_EQ(bar.getStatusTextLabel().getText(), "Ready");
    // The label ends at 8 + 536 = 544, where the progress bar starts. That ends at 744, 12 before
    // the button, whose right edge at 788 is again 12 from the end.
    EXPECT_EQ(bar.getStatusTextLabel().getBounds(), juce::Rectangle<int>(8, 0, 536, 24));
    EXPECT_EQ(bar.getProgressBar().getBounds(), juce::Rectangle<int>(544, 4, 200, 16));
    EXPECT_EQ(bar.getCancelButton().getName(), "cancelButton");
    EXPECT_EQ(bar.getCancelButton().getTooltip(), "");
    EXPECT_EQ(bar.getCancelButton().getBounds(), juce::Rectangle<int>(756, 0, 32, 24));
    EXPECT_GT(bar.getCancelButton().getIconWidth(24), 0);
    EXPECT_EQ(bar.getProgress(), 0.0);
    for (auto* child : bar.getChildren())
        EXPECT_TRUE(child->isVisible()) << child->getName();

    bar.setStatusText("Importing");
    EXPECT_EQ(bar.getStatusTextLabel().getText(), "Importing");
    bar.setProgress(0.4);
    EXPECT_EQ(bar.getProgress(), 0.4);
    bar.setSize(400, 32);
    // The button keeps its distance from the right edge: 400 - 44 = 356, as 800 - 44 = 756 before.
    EXPECT_EQ(bar.getCancelButton().getBounds(), juce::Rectangle<int>(356, 0, 32, 24));
}

TEST(ProgressStatusBarTest, CancelTellsEachListenerOnceLastAddedFirst)
{
    ProgressStatusBar bar;
    std::vector<juce::String> log;
    CancelListener first(log, "first");
    CancelListener second(log, "second");
    CancelListener third(log, "third");
    bar.addListener(&first);
    bar.addListener(&second);
    // The second add of the same listener and the null must both have no effect, or the log would
    // not have exactly three entries.
    bar.addListener(&second);
    bar.addListener(nullptr);
    bar.addListener(&third);

    bar.getCancelButton().triggerClick();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return log.size() >= 3; }));
    // Waiting for three entries would miss a fourth, so this leaves time for a surplus call to
    // show up.
    test::pumpMessages(50);
    EXPECT_EQ(log, (std::vector<juce::String>{"third", "second", "first"}));

    // Removal during the call: the third removes itself, the second removes the first.
    third.removeOnCall = &third;
    // The second is called before the first and removes it before its turn, so the first is not
    // told even in this round.
    second.removeOnCall = &first;
    log.clear();
    bar.getCancelButton().triggerClick();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return log.size() >= 2; }));
    test::pumpMessages(50);
    EXPECT_EQ(log, (std::vector<juce::String>{"third", "second"}));
    log.clear();
    bar.getCancelButton().triggerClick();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return !log.empty(); }));
    test::pumpMessages(50);
    // The second again asks to remove the first, which is already gone, so removing an absent
    // listener must do no harm.
    EXPECT_EQ(log, std::vector<juce::String>{"second"});
}
} // namespace
} // namespace kelm::ui::progressstatusbartest
