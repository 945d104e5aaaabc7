/*
 * Drives a command toolbar through a real command manager and checks that its buttons mirror the
 * state of their commands, that clicks reach the command target and that drop-down presses open a
 * menu or call a handler. Tests change flags in the target, let the toolbar refresh, either by a
 * direct call or through the manager's asynchronous notice, and read the buttons back. Drop-downs
 * are pressed with made-up mouse events, and scripted answers take the place of a user at the
 * popup menu. Wherever the manager works asynchronously, messages have to be pumped before the
 * result can be seen.
 */
#include "ui/docking/CommandToolbar.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "tests/ui/TestTheme.h"
#include "tests/ui/docking/CommandTestTarget.h"
#include "tests/ui/docking/DockingTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::ui::commandtoolbartest
{
namespace
{
using Info = juce::ApplicationCommandInfo;
using test::mouseEventAt;

// Lists the ids in menu order, without going down into submenus.
std::vector<int> menuItemIds(const juce::PopupMenu& menu)
{
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator i(menu); i.next();)
        ids.push_back(i.getItem().itemID);
    return ids;
}

struct ClickCounter : juce::Button::Listener
{
    void buttonClicked(juce::Button*) override { ++clicks; }
    int clicks = 0;
};

struct RecordingHandler : CommandToolbar::DropDownHandler
{
    void showDropDown(IconButton* button, int commandId) override
    {
        // Recorded before the nested call, so a reentrant press that got through would add a
        // second entry.
        calls.emplace_back(button, commandId);
        if (reenter != nullptr)
            reenter->dropDownClicked(button);
    }
    std::vector<std::pair<IconButton*, int>> calls;
    CommandToolbar* reenter = nullptr;
};

class CommandToolbarTest : public testing::Test
{
protected:
    void SetUp() override
    {
        toolbar.setSize(300, 32);
        int x = 4;
        // By index: 0 is a command without a menu, 1 is command 3 with menu commands 4 and 5, 2
        // has an id the target doesn't register, and 3 has no command.
        for (int id : {1, 3, 99, -1})
        {
            auto& button = toolbar.addItem(id, "x", id == 3 ? std::vector<int>{4, 5} : std::vector<int>{});
            button.setBounds(x, 2, button.getBestWidth(), 28);
            x += button.getBestWidth() + 4;
        }
    }

    IconButton& button(int index) { return *toolbar.getButton(index); }
    void pressDropDown(IconButton& b)
    {
        // Three pixels in from the right edge, which hits the drop-down part of a button that has
        // one.
        const juce::Point<int> at(b.getWidth() - 3, b.getHeight() / 2);
        b.mouseDown(mouseEventAt(b, at));
        b.mouseUp(mouseEventAt(b, at));
    }

    // Declared first so that it outlives the toolbar and the target, which are both built on it.
    juce::ApplicationCommandManager manager;
    test::CommandTestTarget target{manager};
    CommandToolbar toolbar{manager};
};

// Flags for commands 3 and 4 and the state expected of button 1. A tick on either command toggles
// the button, while the disabled flag is varied on its own command 3 alone.
struct StateRow
{
    const char* name;
    int loopFlags;
    int monoFlags;
    bool enabled;
    bool toggled;
};

TEST_F(CommandToolbarTest, ButtonsFollowTheirCommandsState)
{
    const StateRow rows[] = {
        {"plain", 0, 0, true, false},
        {"disabled", Info::isDisabled, 0, false, false},
        {"ticked", Info::isTicked, 0, true, true},
        {"menu command ticked", 0, Info::isTicked, true, true},
        {"disabled and ticked", Info::isDisabled | Info::isTicked, 0, false, true},
    };
    ClickCounter counter;
    button(1).addListener(&counter);
    // Components start enabled, so only a state changed by hand can show that a refresh leaves
    // these two alone.
    button(2).setEnabled(false);
    button(3).setEnabled(false);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        target.setFlags(3, row.loopFlags);
        target.setFlags(4, row.monoFlags);
        // Called directly, so the refresh is done before the checks and no messages need pumping.
        toolbar.applicationCommandListChanged();
        EXPECT_EQ(button(1).isEnabled(), row.enabled);
        EXPECT_EQ(button(1).getToggleState(), row.toggled);
        EXPECT_TRUE(button(0).isEnabled());
        // The unknown command and the item without one keep whatever state they had.
        EXPECT_FALSE(button(2).isEnabled());
        EXPECT_FALSE(button(3).isEnabled());
    }
    // The toggle state turns on at the third row; had it been set with a click notification, the
    // counter would have seen it.
    EXPECT_EQ(counter.clicks, 0);
    // The counter dies with this test body, before the fixture's toolbar, so it must not stay
    // registered.
    button(1).removeListener(&counter);
}

TEST_F(CommandToolbarTest, ManagerChangesReachTheToolbar)
{
    target.setFlags(1, Info::isDisabled);
    // The manager only posts its notice here; the button changes once messages are pumped.
    manager.commandStatusChanged();
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return !button(0).isEnabled(); }));
}

TEST_F(CommandToolbarTest, ClickInvokesTheCommandAsynchronously)
{
    toolbar.buttonClicked(&button(0));
    EXPECT_TRUE(target.performed.empty());
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return !target.performed.empty(); }));
    EXPECT_EQ(target.performed, std::vector<int>{1});

    // As the user clicks: the button's own click message, then the command's.
    target.performed.clear();
    button(1).triggerClick();
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return !target.performed.empty(); }));
    EXPECT_EQ(target.performed, std::vector<int>{3});
}

TEST_F(CommandToolbarTest, DropDownListsTheItemsCommandThenItsMenuCommands)
{
    test::ScriptedModals modals;
    std::vector<int> shown;
    modals.answerMenu(
        [&](const juce::PopupMenu& menu)
        {
            shown = menuItemIds(menu);
            // Zero is what a menu returns when it is dismissed without a choice, so no command may
            // run.
            return 0;
        });
    ASSERT_NE(button(1).getFlags() & IconButton::DropDownPart, 0);
    EXPECT_EQ(button(0).getFlags() & IconButton::DropDownPart, 0);
    pressDropDown(button(1));
    EXPECT_EQ(shown, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(modals.pending(), 0u);
    EXPECT_TRUE(target.performed.empty());
}

TEST_F(CommandToolbarTest, HandlerShowsTheDropDownAndReentrantPressesAreIgnored)
{
    test::ScriptedModals modals; // any menu would fail the test
    RecordingHandler handler;
    // The handler now presses the drop-down again while its own showDropDown is still running.
    handler.reenter = &toolbar;
    auto& b = toolbar.addItem(2, "y", {4}, &handler);
    b.setBounds(200, 2, b.getBestWidth(), 28);
    pressDropDown(b);
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0], std::make_pair(&b, 2));

    // The flag is cleared afterwards: the next press is handled again.
    handler.reenter = nullptr;
    pressDropDown(b);
    EXPECT_EQ(handler.calls.size(), 2u);
}

TEST_F(CommandToolbarTest, FillsWithItsColourOrTheThemesPanel)
{
    test::TestTheme theme;
    toolbar.setLookAndFeel(&theme);
    // The buttons span rows 2 to 29, so a pixel in row 30 shows the background alone.
    const auto pixel = [&] { return test::renderComponent(toolbar).getPixelAt(298, 30).getARGB(); };
    EXPECT_EQ(pixel(), 0xff454954u);
    theme.setColour(CommandToolbar::backgroundColourId, juce::Colour(0xff102030));
    EXPECT_EQ(pixel(), 0xff102030u);
    // The theme is local and the toolbar outlives it, so it has to be detached first.
    toolbar.setLookAndFeel(nullptr);
}

// A toolbar that stayed among the manager's listeners would be called after deletion (ASan).
TEST(CommandToolbarLifetime, DestroyedToolbarLeavesTheManager)
{
    juce::ApplicationCommandManager manager;
    test::CommandTestTarget target(manager);
    auto toolbar = std::make_unique<CommandToolbar>(manager);
    toolbar->addItem(1, "x");
    toolbar.reset();
    target.setFlags(1, Info::isDisabled);
    manager.commandStatusChanged();
    // The notice is asynchronous: without this pump no listener would be called and the test would
    // prove nothing.
    test::pumpMessages(50);
}
} // namespace
} // namespace kelm::ui::commandtoolbartest
