/*
 * Feeds a tab pane synthetic mouse events, scripted menu answers and size changes, then checks its
 * layout, its current tab, its painted pixels and the calls it makes to its listeners. The fixture
 * adds three named panels before the recording listener joins, so the recorded lists begin with
 * what the test itself does. Tests reach tabs by position, through the pane's own records, or by
 * panel, which stays the same when tabs move or close. The menu opens from a posted message, so
 * tests that use it pump the message loop before they look at the result.
 */
#include "ui/docking/TabPane.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "tests/ui/docking/DockingTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelm::ui::tabpanetest
{
namespace
{
using test::mouseEventAt;

// Records what a pane tells it, and may refuse closing.
struct RecordingListener : TabPane::Listener
{
    bool allowClose = true;
    int asked = 0;
    std::vector<juce::Component*> closed;
    std::vector<juce::Component*> selected;

    bool canCloseTab(TabPane*, juce::Component*) override
    {
        ++asked;
        return allowClose;
    }
    void tabClosed(TabPane*, juce::Component* c) override { closed.push_back(c); }
    void tabSelected(TabPane*, juce::Component* c) override { selected.push_back(c); }
};

// Members are destroyed in reverse order: the pane goes first, while the listener and the panels
// it points to still exist.
class TabPaneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        pane.setSize(600, 300);
        for (const char* name : {"Level Meter", "Spectrum Analyzer", "Time Display"})
            panels.push_back(test::makePanel(name));
        for (auto& panel : panels)
            pane.addTab(panel.get());
        pane.addListener(&listener);
    }

    juce::Component* panel(int i) { return panels[static_cast<size_t>(i)].get(); }
    // The index counts the pane's present order, not that of panels: once tab 0 has closed,
    // headerCentre(0) points at panel 1.
    juce::Point<int> headerCentre(int i)
    {
        return pane.getTabRecord(pane.getTabComponent(i)).headerBounds.getCentre().toInt();
    }
    juce::Point<int> closeCentre(int i)
    {
        return pane.getTabRecord(pane.getTabComponent(i)).closeBounds.getCentre().toInt();
    }
    void click(juce::Point<int> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        pane.mouseDown(mouseEventAt(pane, at, mods));
        pane.mouseUp(mouseEventAt(pane, at, mods));
    }

    std::vector<std::unique_ptr<DockableComponent>> panels;
    RecordingListener listener; // outlives the pane, which tells it on destruction
    TabPane pane;
};

// For a label of width w the header is w + 58 wide. The close mark, a 10-pixel square, then begins
// w + 30 from the header's left and leaves 18 pixels to its right; 7 pixels above and below centre
// it in the 24-pixel bar.
TEST_F(TabPaneTest, HeadersAre58PixelsWiderThanTheirLabels)
{
    const juce::Font font(15.0f);
    float x = 0.0f;
    for (int i = 0; i < pane.getNumTabs(); ++i)
    {
        const auto tab = pane.getTabRecord(pane.getTabComponent(i));
        const float width = font.getStringWidthFloat(pane.getTabComponent(i)->getName()) + 58.0f;
        EXPECT_FLOAT_EQ(tab.headerBounds.getX(), x);
        EXPECT_FLOAT_EQ(tab.headerBounds.getWidth(), width);
        EXPECT_FLOAT_EQ(tab.headerBounds.getHeight(), 24.0f);
        EXPECT_EQ(tab.closeBounds, juce::Rectangle<float>(x + width - 28.0f, 7.0f, 10.0f, 10.0f));
        x += width;
    }
    EXPECT_EQ(pane.getTabRecord(nullptr).component, nullptr);
    EXPECT_TRUE(pane.getTabRecord(nullptr).headerBounds.isEmpty());
}

TEST_F(TabPaneTest, AddingShowsOnlyTheNewTabBelowTheBar)
{
    EXPECT_EQ(pane.getCurrentTab(), panel(2));
    EXPECT_EQ(pane.indexOfTab(panel(0)), 0);
    EXPECT_EQ(pane.indexOfTab(&pane), -1);
    EXPECT_EQ(pane.getTabComponent(3), nullptr);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(panel(i)->isVisible(), i == 2);
        EXPECT_EQ(panel(i)->getBounds(), juce::Rectangle<int>(0, 24, 600, 276));
    }
    // The pane is now lower than its bar: 10 - 24 would be -14, and the height stops at 0.
    pane.setSize(500, 10);
    EXPECT_EQ(panel(0)->getBounds(), juce::Rectangle<int>(0, 24, 500, 0));
}

TEST_F(TabPaneTest, DropDownShownExactlyWhenHeadersOverflow)
{
    const float total = pane.getTabRecord(pane.getTabComponent(2)).headerBounds.getRight();
    // Rounded up to the smallest whole width that holds the headers: a total of 350.2 gives 351,
    // which fits, while 350 does not.
    const int fits = static_cast<int>(std::ceil(total));
    const struct
    {
        int width;
        bool shown;
    } rows[] = {{fits + 50, false}, {fits, false}, {fits - 1, true}, {100, true}};
    for (const auto& row : rows)
    {
        pane.setSize(row.width, 300);
        pane.updateTabLayout();
        EXPECT_EQ(pane.getDropDownButton().isVisible(), row.shown) << row.width;
        EXPECT_EQ(pane.getDropDownButton().getBounds(), juce::Rectangle<int>(row.width - 24, 0, 24, 24));
    }
}

TEST_F(TabPaneTest, DropDownMenuListsTheTabsAndTicksOnlyTheCurrent)
{
    pane.setCurrentTab(panel(0));
    test::ScriptedModals modals;
    modals.answerMenu(
        [&](const juce::PopupMenu& menu)
        {
            int count = 0;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            {
                const auto& item = it.getItem();
                // Item ids run from 1, because JUCE reports 0 for a menu closed without a choice;
                // id 2 therefore means tab index 1.
                EXPECT_EQ(item.itemID, count + 1);
                EXPECT_EQ(item.text, pane.getTabComponent(count)->getName());
                EXPECT_TRUE(item.isEnabled);
                EXPECT_EQ(item.isTicked, pane.getTabComponent(count) == panel(0));
                ++count;
            }
            EXPECT_EQ(count, 3);
            return 2;
        });
    pane.buttonClicked(&pane.getDropDownButton());
    EXPECT_EQ(pane.getCurrentTab(), panel(0)); // shown after the click returned
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return modals.pending() == 0; }));
    // No pending answers means that the script has replied; the further pumping gives the reply
    // time to reach the pane.
    test::pumpMessages(10);
    EXPECT_EQ(pane.getCurrentTab(), pane.getTabComponent(1));

    modals.dismissMenu();
    pane.buttonClicked(&pane.getDropDownButton());
    const auto current = pane.getCurrentTab();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return modals.pending() == 0; }));
    EXPECT_EQ(pane.getCurrentTab(), current);
}

// The pane dies inside the menu callback, before the answer 1 is returned, so the choice arrives
// for a pane that no longer exists. Besides the answered flag, the check is that the run ends
// without a crash.
TEST(TabPaneMenuTest, AChoiceAfterThePaneIsDeletedIsIgnored)
{
    auto panel = test::makePanel("Level Meter");
    auto pane = std::make_unique<TabPane>();
    pane->setSize(100, 100);
    pane->addTab(panel.get());
    test::ScriptedModals modals;
    bool answered = false;
    modals.answerMenu(
        [&](const juce::PopupMenu&)
        {
            pane.reset();
            answered = true;
            return 1;
        });
    pane->buttonClicked(&pane->getDropDownButton());
    EXPECT_TRUE(test::pumpMessagesUntil([&] { return answered; }));

    // Deleted before the posted menu was shown: the menu never appears.
    auto other = std::make_unique<TabPane>();
    other->addTab(panel.get());
    other->buttonClicked(&other->getDropDownButton());
    other.reset();
    test::pumpMessages(20);
}

TEST_F(TabPaneTest, SelectingACutOffTabMovesItFirst)
{
    // The new width ends at most 5 pixels past the second header, which cuts off the third. The
    // 24-pixel drop-down button then covers the end of the second, yet panel 1 counts as fitting
    // and stays in place.
    const float secondEnd = pane.getTabRecord(panel(1)).headerBounds.getRight();
    pane.setSize(static_cast<int>(secondEnd) + 5, 300);
    pane.updateTabLayout();
    pane.setCurrentTab(panel(1)); // fits: stays
    EXPECT_EQ(pane.indexOfTab(panel(1)), 1);
    pane.setCurrentTab(panel(2)); // cut off: first
    EXPECT_EQ(pane.indexOfTab(panel(2)), 0);
    EXPECT_EQ(pane.getTabRecord(panel(2)).headerBounds.getX(), 0.0f);
    EXPECT_EQ(pane.getTabComponent(1), panel(0));
    EXPECT_EQ(listener.selected, (std::vector<juce::Component*>{panel(1), panel(2)}));
    pane.setCurrentTab(nullptr);
    EXPECT_EQ(pane.getCurrentTab(), panel(2));
}

TEST_F(TabPaneTest, RemovingTheCurrentMakesTheLastCurrent)
{
    pane.setCurrentTab(panel(0));
    EXPECT_TRUE(pane.removeTab(panel(0)));
    EXPECT_FALSE(panel(0)->isVisible());
    // The last tab takes over, not the neighbour, panel 1.
    EXPECT_EQ(pane.getCurrentTab(), panel(2));
    EXPECT_TRUE(panel(2)->isVisible());
    EXPECT_FALSE(pane.removeTab(panel(0)));
    EXPECT_TRUE(pane.removeTab(panel(1)));
    EXPECT_EQ(pane.getCurrentTab(), panel(2));
    EXPECT_TRUE(pane.removeTab(panel(2)));
    EXPECT_EQ(pane.getCurrentTab(), nullptr);
    EXPECT_EQ(listener.closed, (std::vector<juce::Component*>{panel(0), panel(1), panel(2)}));
}

TEST_F(TabPaneTest, ARefusalKeepsTheTabAndStopsAsking)
{
    RecordingListener second;
    // Listeners are asked in the order they were added, and a refusal ends the round: second is
    // not asked at all.
    listener.allowClose = false;
    pane.addListener(&second);
    click(closeCentre(2));
    EXPECT_EQ(pane.getNumTabs(), 3);
    EXPECT_EQ(listener.asked, 1);
    EXPECT_EQ(second.asked, 0);

    listener.allowClose = true;
    click(closeCentre(2));
    EXPECT_EQ(second.asked, 1);
    EXPECT_EQ(pane.indexOfTab(panel(2)), -1);
    EXPECT_EQ(second.closed, (std::vector<juce::Component*>{panel(2)}));
    // second is a local and dies before the fixture's pane, whose destructor still calls its
    // listeners, so it has to leave first.
    pane.removeListener(&second);
}

TEST_F(TabPaneTest, MiddleClickOnAHeaderClosesIt)
{
    click(headerCentre(0), juce::ModifierKeys::middleButtonModifier);
    EXPECT_EQ(pane.indexOfTab(panel(0)), -1);
    EXPECT_EQ(pane.getCurrentTab(), panel(2)); // a middle click selects nothing
    click(headerCentre(0));                    // a left click on a header only selects
    EXPECT_EQ(pane.getCurrentTab(), panel(1));
    EXPECT_EQ(pane.getNumTabs(), 2);
}

TEST_F(TabPaneTest, CloseMarkOfAnotherTabSelectsThenClosesIt)
{
    ASSERT_EQ(pane.getCurrentTab(), panel(2));
    // Tab 0 is not the current one, so the click selects it before closing it. Closing what is now
    // the current tab then makes the last one current, which adds the second selection.
    click(closeCentre(0));
    EXPECT_EQ(pane.indexOfTab(panel(0)), -1);
    ASSERT_GE(listener.selected.size(), 2u);
    EXPECT_EQ(listener.selected[0], panel(0));
    // The last remaining tab becomes current, not the one current before the click.
    EXPECT_EQ(pane.getCurrentTab(), panel(2));
    pane.setCurrentTab(panel(1));
    click(closeCentre(0)); // panel 1 is first now, current: closed, the last (2) current
    EXPECT_EQ(pane.getCurrentTab(), panel(2));
}

TEST_F(TabPaneTest, CloseAllTabsHidesNothing)
{
    pane.closeAllTabs();
    EXPECT_EQ(pane.getNumTabs(), 0);
    // Tabs close from last to first. Unlike removeTab, closeAllTabs leaves panel 2 visible and
    // still returned by getCurrentTab, though no tabs are left.
    EXPECT_EQ(listener.closed, (std::vector<juce::Component*>{panel(2), panel(1), panel(0)}));
    EXPECT_EQ(pane.getCurrentTab(), panel(2));
    EXPECT_TRUE(panel(2)->isVisible());

    auto other = std::make_unique<TabPane>();
    other->setSize(600, 300);
    // Declared after other, so it would be destroyed first; the explicit reset runs the pane's
    // destructor while told still exists.
    RecordingListener told;
    other->addTab(panel(0));
    other->addTab(panel(1));
    other->addListener(&told);
    other.reset(); // the destructor tells the listeners as closeAllTabs does
    EXPECT_EQ(told.closed, (std::vector<juce::Component*>{panel(1), panel(0)}));
}

TEST_F(TabPaneTest, HeadersArePaintedInTheirStateColours)
{
    // Puts the three tabs in three states: 0 idle, 1 under the mouse, 2 current.
    pane.mouseMove(mouseEventAt(pane, headerCentre(1)));
    const auto image = test::renderComponent(pane);
    const auto probe = [&](int i) { return pane.getTabRecord(pane.getTabComponent(i)).headerBounds; };
    // Probes inside each trapezoid, clear of the label and the close mark.
    const auto at = [&](int i) { return juce::Point<int>(static_cast<int>(probe(i).getX()) + 16, 20); };
    // Shrinks a channel's distance to 255 by 1 / 1.4 = 0.714, as JUCE's Colour::brighter does with
    // its default of 0.4. For 0x64, which is 100: 255 - 155 x 0.714 = 144.3, cut to 144 (0x90).
    const auto lighten = [](juce::uint32 argb)
    {
        const juce::Colour c(argb);
        const auto ch = [](juce::uint8 v) { return static_cast<juce::uint8>(255 - (255 - v) * 0.71428573f); };
        return juce::Colour(ch(c.getRed()), ch(c.getGreen()), ch(c.getBlue()), c.getAlpha()).getARGB();
    };
    test::expectPixel(image, at(0).x, at(0).y, 0xff646a7b);
    test::expectPixel(image, at(1).x, at(1).y, lighten(0xff646a7b));
    test::expectPixel(image, at(2).x, at(2).y, 0xfff8b824);
    test::expectPixel(image, 400, 23, 0xfff8b824); // the line under the bar
    test::expectPixel(image, 500, 10, 0xff31343c);

    pane.mouseMove(mouseEventAt(pane, closeCentre(2)));
    const auto hovered = test::renderComponent(pane);
    const auto mark = pane.getTabRecord(panel(2)).closeBounds.toNearestInt();
    test::expectPixel(hovered, mark.getX() - 1, mark.getY() - 1, 0xffff0000); // the red square
    test::expectPixel(hovered, mark.getCentreX(), mark.getCentreY(), 0xffffffff, 40);
    test::expectPixel(hovered, at(2).x, at(2).y, lighten(0xfff8b824));

    // Leaving the pane ends both hover effects: tab 1 is idle again and the mark turns from white
    // to black.
    pane.mouseExit(mouseEventAt(pane, {0, 0}));
    const auto left = test::renderComponent(pane);
    test::expectPixel(left, at(1).x, at(1).y, 0xff646a7b);
    test::expectPixel(left, mark.getCentreX(), mark.getCentreY(), 0xff000000, 40);
}
} // namespace
} // namespace kelm::ui::tabpanetest
