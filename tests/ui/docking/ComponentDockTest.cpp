/*
 * Checks a tree of docks in which each dock shows a single component, a split of child docks or a
 * group of tabs, while panels can also float in windows of their own. The fixture starts from a
 * 1000 by 600 main dock with a nameless main component; tests add panels, then inspect split
 * sizes, parent links and the last place stored in the panel, which toggling uses to bring it
 * back. A replaced tab pane is deleted only when messages run, so pointers are watched across a
 * pump. A seeded random run finally checks the rules of the tree after each step.
 */
#include "ui/docking/ComponentDock.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"
#include "ui/docking/FloatingDockWindow.h"
#include "ui/themes/EmbeddedFonts.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace kelm::ui::componentdocktest
{
namespace
{
using test::makePanel;

class ComponentDockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        mainComponent.setName("");
        dock.setSize(1000, 600);
        dock.setContentComponent(&mainComponent);
    }

    DockableComponent* add(const juce::String& name, int width = 300, int height = 200)
    {
        // The fixture owns the panels and the docks only show them. The plain pointers handed out
        // stay valid as the vector grows, because just the unique_ptrs move.
        panels.push_back(makePanel(name, width, height));
        return panels.back().get();
    }

    // Panels and main component come before the dock, so the dock is destroyed first, while what
    // it shows still exists.
    std::vector<std::unique_ptr<DockableComponent>> panels;
    DockableComponent mainComponent{""};
    ComponentDock dock;
};

TEST_F(ComponentDockTest, APanelDockedRightKeepsItsWidthBesideTheFillingMainComponent)
{
    auto* panel = add("Level Meter", 300, 200);
    auto* created = dock.addDockable(dockRight, panel, 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getContentComponent(), panel);
    EXPECT_EQ(dock.getLayoutMode(), verticalSplitLayout);
    auto* split = dock.getSplitPane();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->getNumComponents(), 2);
    // Mode 1 goes with the main component, which takes the remaining 1000 - 300 = 700; the new
    // panel gets mode 0, the value passed to addDockable.
    EXPECT_EQ(split->getResizeMode(0), 1);
    EXPECT_FLOAT_EQ(split->getPreferredSize(0), 700.0f);
    EXPECT_EQ(split->getResizeMode(1), 0);
    EXPECT_FLOAT_EQ(split->getPreferredSize(1), 300.0f);
    // Preferred sizes add up to the full 1000, but each pane is laid out 2 pixels short of its
    // own: 698 + 298 = 996, which leaves 4 pixels to neither.
    EXPECT_EQ(split->getComponent(0)->getWidth(), 698);
    EXPECT_EQ(split->getComponent(1)->getWidth(), 298);
    EXPECT_EQ(split->getComponent(1), created);
    EXPECT_EQ(mainComponent.getBounds(), juce::Rectangle<int>(0, 0, 698, 600));
    // Named: a title bar above the panel.
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(0, 24, 298, 576));
    // The panel stores the id of the dock that took the call, the position and the resize mode, so
    // that a later toggle can return it there.
    EXPECT_EQ(panel->lastDockId, 0);
    EXPECT_EQ(panel->lastPosition, dockRight);
    EXPECT_EQ(panel->lastResizeMode, 0);
    EXPECT_EQ(dock.findRegisteredPanel("Level Meter"), panel);
    EXPECT_EQ(dock.getMainComponent(), &mainComponent);
}

TEST_F(ComponentDockTest, EachSidePlacesTheNewDockAndSplitsAlongItsAxis)
{
    const struct
    {
        int position;
        bool newFirst;
        int layout;
        int panelExtent;
        float expectedSize;
    } rows[] = {{dockTop, true, horizontalSplitLayout, 100, 100.0f},
                {dockLeft, true, verticalSplitLayout, 200, 200.0f},
                {dockRight, false, verticalSplitLayout, 800, 500.0f}, // wider than half: half
                {dockBottom, false, horizontalSplitLayout, 400, 300.0f}};
    for (const auto& row : rows)
    {
        ComponentDock main;
        DockableComponent centre("");
        main.setSize(1000, 600);
        main.setContentComponent(&centre);
        // The extent serves as both width and height, but only the one along the split's axis
        // counts. It is capped at half the dock: 800 of 1000 becomes 500 and 400 of 600 becomes
        // 300, while 100 and 200 pass unchanged.
        auto panel = makePanel("Panel", row.panelExtent, row.panelExtent);
        auto* created = main.addDockable(row.position, panel.get(), 0);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(main.getLayoutMode(), row.layout) << row.position;
        auto* split = main.getSplitPane();
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->isSideBySide(), row.layout == verticalSplitLayout);
        const int index = row.newFirst ? 0 : 1;
        EXPECT_EQ(split->getComponent(index), created) << row.position;
        EXPECT_FLOAT_EQ(split->getPreferredSize(index), row.expectedSize) << row.position;
        const float total = row.layout == verticalSplitLayout ? 1000.0f : 600.0f;
        // The former content gets the rest, for example 600 - 100 = 500 below a panel docked at
        // the top.
        EXPECT_FLOAT_EQ(split->getPreferredSize(1 - index), total - row.expectedSize) << row.position;
    }
}

TEST_F(ComponentDockTest, AddDockableReturnsWhatNowShowsThePanel)
{
    auto* right = dock.addDockable(dockRight, add("Right"), 0);
    ASSERT_NE(right, nullptr);
    // Docking in the centre turns the dock itself into the tab group, so the same pointer comes
    // back.
    EXPECT_EQ(right->addDockable(dockCentre, add("Tab"), 0), right);
    // A floating panel is shown by a window and not by a dock, hence null although the call
    // worked.
    EXPECT_EQ(dock.addDockable(dockFloating, add("Float"), 0), nullptr);
    ComponentDock empty;
    // A dock without content refuses a panel at its side and doesn't register it either.
    EXPECT_EQ(empty.addDockable(dockRight, add("Nowhere"), 0), nullptr);
    EXPECT_EQ(empty.findRegisteredPanel("Nowhere"), nullptr);
    EXPECT_EQ(dock.addDockable(7, add("Bad"), 0), nullptr);
}

TEST_F(ComponentDockTest, TopAndBottomStackAndANestedSplitStaysInItsDock)
{
    auto* top = dock.addDockable(dockTop, add("Top", 300, 100), 0);
    // Both panels split along the same axis, yet the second isn't added as a third pane: the
    // existing split moves down one level as a whole.
    auto* bottom = dock.addDockable(dockBottom, add("Bottom", 300, 150), 0);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(dock.getLayoutMode(), horizontalSplitLayout);
    // The whole former layout went into one dock above the bottom panel.
    auto* split = dock.getSplitPane();
    ASSERT_EQ(split->getNumComponents(), 2);
    EXPECT_EQ(split->getComponent(1), bottom);
    // 150 preferred, less the 2 pixels a pane gives up beside its neighbour.
    EXPECT_EQ(bottom->getHeight(), 148);
    auto* upper = dynamic_cast<ComponentDock*>(split->getComponent(0));
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->getLayoutMode(), horizontalSplitLayout);
    // The dock returned for the top panel survives the move down a level, so pointers to it stay
    // good.
    EXPECT_EQ(upper->getSplitPane()->getComponent(0), top);
}

TEST_F(ComponentDockTest, CentreMakesATabGroupAndClosingOneTurnsItBackIntoASingleDock)
{
    auto* first = add("Level Meter");
    auto* second = add("Loudness Meter");
    auto* target = dock.addDockable(dockRight, first, 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getTitleBarHeight(), 24);
    EXPECT_EQ(target->addDockable(dockCentre, second, 0), target);
    EXPECT_EQ(target->getLayoutMode(), tabsLayout);
    // A tab group has neither title bar nor close button; both come back below once a single named
    // panel is left.
    EXPECT_EQ(target->getTitleBarHeight(), 0);
    EXPECT_EQ(target->getCloseButton(), nullptr);
    // A SafePointer turns null when its component is deleted, which lets the test tell a deferred
    // deletion from an immediate one.
    juce::Component::SafePointer<TabPane> pane(target->getTabPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->getTabComponent(0), first);
    EXPECT_EQ(pane->getTabComponent(1), second);
    EXPECT_EQ(pane->getCurrentTab(), second);
    // The pane refers to the root of the tree, not to the dock that holds it.
    EXPECT_EQ(pane->getMainDock(), &dock);
    EXPECT_TRUE(dock.containsDockable(first));

    // Closing the second of two tabs leaves one, too few for a group, so the dock goes back to
    // showing the first panel directly.
    pane->closeCurrentTab();
    EXPECT_EQ(target->getLayoutMode(), singleLayout);
    EXPECT_EQ(target->getContentComponent(), first);
    EXPECT_EQ(first->getParentComponent(), target);
    // closeCurrentTab is still running inside the pane when the dock replaces it, so deleting it
    // there would pull the object from under its own call.
    EXPECT_NE(pane, nullptr) << "deleted inside the call that replaced it";
    test::pumpMessages(10);
    EXPECT_EQ(pane, nullptr) << "not deleted after a pump";

    EXPECT_EQ(target->getTitleBarHeight(), 24);
    auto* close = target->getCloseButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->getFlags(), IconButton::NoBackground);
    // With the dock 298 wide the button starts at 278 and is 24 wide, so its last 4 pixels run
    // past the dock's edge.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(target->getWidth() - 20, 0, 24, 24));
    EXPECT_EQ(close->findColour(juce::TextButton::textColourOffId), juce::Colour(0xffffffff));
    EXPECT_FALSE(close->getWantsKeyboardFocus());
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(0, 24, target->getWidth(), target->getHeight() - 24));

    const auto image = test::renderComponent(*target);
    // Both points keep clear of the text: one lies left of the name, the other past the middle of
    // the bar.
    test::expectPixel(image, 3, 12, 0xff31343c, 0);
    test::expectPixel(image, target->getWidth() / 2 + 40, 3, 0xff31343c, 0);
    // The name starts at x = 6: no white left of it, some right of it.
    const auto whiteIn = [&](int x0, int x1)
    {
        // Counts bright pixels over the 24 rows of the title bar, for columns from x0 up to but
        // not including x1.
        int count = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = x0; x < x1; ++x)
                count += image.getPixelAt(x, y).getBrightness() > 0.8f ? 1 : 0;
        return count;
    };
    EXPECT_EQ(whiteIn(0, 6), 0);
    EXPECT_GT(whiteIn(6, 60), 10);
}

TEST_F(ComponentDockTest, TheCloseButtonHidesThePanelAndToggleBringsItBack)
{
    auto* panel = add("Level Meter");
    auto* target = dock.addDockable(dockRight, panel, 0);
    ASSERT_NE(target->getCloseButton(), nullptr);
    // Calls the listener method directly, so the panel is gone from the tree without a message
    // having to be pumped.
    target->buttonClicked(target->getCloseButton());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(dock.containsDockable(panel));
    dock.toggleDockable(panel);
    EXPECT_TRUE(dock.containsDockable(panel));
    // A component shows only if its parents do, so this passes as well when the dock itself isn't
    // on screen; the panel's own flag is checked next.
    EXPECT_TRUE(panel->isShowing() || !dock.isShowing());
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(ComponentDockTest, ToggleTwiceReturnsThePanelToTheSameSideOfTheSameDock)
{
    auto* right = add("Right", 250, 200);
    auto* rightDock = dock.addDockable(dockRight, right, 0);
    auto* below = add("Below", 250, 100);
    ASSERT_NE(rightDock->addDockable(dockBottom, below, 0), nullptr);

    // The right-hand dock keeps its split with one pane left and so keeps its id, which is how the
    // second toggle finds it again.
    dock.toggleDockable(below);
    EXPECT_FALSE(dock.containsDockable(below));
    EXPECT_FALSE(below->isVisible());
    dock.toggleDockable(below);
    ASSERT_TRUE(dock.containsDockable(below));
    EXPECT_EQ(below->lastDockId, rightDock->getDockId());
    auto* split = rightDock->getSplitPane();
    ASSERT_NE(split, nullptr);
    EXPECT_FALSE(split->isSideBySide());
    // Still below the right panel, inside the right-hand dock.
    auto* lower = dynamic_cast<ComponentDock*>(split->getComponent(split->getNumComponents() - 1));
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->getContentComponent(), below);
    EXPECT_TRUE(rightDock->containsDockable(right));
}

TEST_F(ComponentDockTest, ToggleReturnsATabToItsGroup)
{
    auto* a = add("A");
    auto* b = add("B");
    auto* c = add("C");
    auto* group = dock.addDockable(dockLeft, a, 0);
    group->addDockable(dockCentre, b, 0);
    group->addDockable(dockCentre, c, 0);
    // Three tabs are needed here: with one gone, two remain and the group stays a group.
    dock.toggleDockable(b);
    EXPECT_EQ(group->getTabPane()->indexOfTab(b), -1);
    EXPECT_FALSE(b->isVisible());
    dock.toggleDockable(b);
    // The tab returns at the end, at index 2 and not at its former 1, and becomes the current one.
    EXPECT_EQ(group->getTabPane()->indexOfTab(b), 2);
    EXPECT_EQ(group->getTabPane()->getCurrentTab(), b);
}

TEST_F(ComponentDockTest, ToggleDocksAtTheBottomWhenTheLastDockIsGone)
{
    auto* a = add("A", 300, 120);
    auto* b = add("B", 300, 120);
    auto* aDock = dock.addDockable(dockRight, a, 0);
    // Docked with position dockTop and resize mode 1, so that the fallback values checked at the
    // end differ from the stored ones.
    aDock->addDockable(dockTop, b, 1);
    EXPECT_EQ(b->lastDockId, aDock->getDockId());
    dock.toggleDockable(b);
    // This was the last panel in the right-hand dock, so the dock is pruned and the id that b
    // remembers leads nowhere.
    dock.toggleDockable(a); // the right-hand split is gone now
    EXPECT_EQ(dock.findDock(aDock->getDockId()), nullptr);
    // With its old dock gone, the panel goes to the bottom of the main dock.
    dock.toggleDockable(b);
    ASSERT_TRUE(dock.containsDockable(b));
    auto* split = dock.getSplitPane();
    ASSERT_NE(split, nullptr);
    EXPECT_FALSE(split->isSideBySide());
    auto* last = dynamic_cast<ComponentDock*>(split->getComponent(1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getContentComponent(), b);
    EXPECT_EQ(split->getResizeMode(1), 0);
    // The fallback overwrites the stored place: dockTop and mode 1 have become dockBottom and mode
    // 0.
    EXPECT_EQ(b->lastPosition, dockBottom);
    EXPECT_EQ(b->lastResizeMode, 0);
}

TEST_F(ComponentDockTest, CentreOfASplitTabsIntoItsFirstDock)
{
    auto* a = add("A");
    auto* b = add("B");
    auto* aDock = dock.addDockable(dockRight, a, 0);
    aDock->addDockable(dockBottom, b, 0); // aDock is a split now
    auto* c = add("C");
    // A split has no tabs of its own, so the panel joins the first dock inside it, the one showing
    // a. That dock is returned, and c remembers its id.
    auto* result = aDock->addDockable(dockCentre, c, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getLayoutMode(), tabsLayout);
    EXPECT_EQ(result->getTabPane()->getTabComponent(0), a);
    EXPECT_EQ(result->getTabPane()->getCurrentTab(), c);
    EXPECT_TRUE(aDock->containsDockable(c));
    EXPECT_EQ(c->lastDockId, result->getDockId());
}

TEST_F(ComponentDockTest, RemovingPanelsShrinksAndPrunesTheTree)
{
    // The main component isn't a removable panel, so the call answers false and changes nothing.
    EXPECT_FALSE(dock.removeDockable(&mainComponent));
    auto* a = add("A");
    auto* b = add("B");
    auto* aDock = dock.addDockable(dockRight, a, 0);
    auto* bDock = aDock->addDockable(dockBottom, b, 0);
    ASSERT_NE(bDock, nullptr);
    auto* outer = dock.getSplitPane();
    ASSERT_EQ(outer->getNumComponents(), 2);

    EXPECT_TRUE(dock.removeDockable(a));
    EXPECT_FALSE(a->isVisible());
    auto* inner = aDock->getSplitPane();
    // A split with one pane left isn't collapsed; the remaining dock just fills it.
    ASSERT_EQ(inner->getNumComponents(), 1);
    EXPECT_EQ(inner->getComponent(0), bDock);
    EXPECT_EQ(bDock->getBounds(), inner->getLocalBounds());
    // Removing a panel that is no longer placed answers false, so a repeated call does no harm.
    EXPECT_FALSE(dock.removeDockable(a));

    // The last panel of a split takes its dock out of the parent split.
    EXPECT_TRUE(dock.removeDockable(b));
    EXPECT_EQ(outer->getNumComponents(), 1);
    // The dock has left the tree but is still read here and below, with no messages pumped in
    // between.
    EXPECT_FALSE(aDock->isVisible());
    // With the right side gone, the main component's dock takes up the whole split.
    EXPECT_EQ(mainComponent.getParentComponent()->getBounds(), outer->getLocalBounds());
    EXPECT_FALSE(dock.containsDockable(b));
    EXPECT_EQ(dock.findDock(aDock->getDockId()), nullptr);
}

TEST_F(ComponentDockTest, DockIdsGrowAndAreNeverReused)
{
    EXPECT_EQ(dock.getDockId(), 0);
    EXPECT_EQ(dock.findDock(0), &dock);
    int last = 0;
    for (int round = 0; round < 3; ++round)
    {
        auto* panel = add("P" + juce::String(round));
        auto* created = dock.addDockable(dockLeft, panel, 0);
        ASSERT_NE(created, nullptr);
        // Strictly greater than in the round before, although that round's dock has already left
        // the tree.
        EXPECT_GT(created->getDockId(), last);
        last = created->getDockId();
        EXPECT_EQ(dock.findDock(last), created);
        dock.removeDockable(panel);
        // Gives deferred deletions a chance to run, so that ids handed out again after a deletion
        // would be caught in the next round.
        test::pumpMessages(1);
    }
    EXPECT_EQ(dock.findDock(12345), nullptr);
}

TEST_F(ComponentDockTest, APanelWithoutANameGetsNoTitleBar)
{
    auto* panel = add("");
    auto* created = dock.addDockable(dockLeft, panel, 0);
    // The name decides: without one there is no bar and no close button, and the panel starts at y
    // = 0 instead of 24.
    EXPECT_EQ(created->getTitleBarHeight(), 0);
    EXPECT_EQ(created->getCloseButton(), nullptr);
    EXPECT_EQ(panel->getY(), 0);
}

TEST_F(ComponentDockTest, PositionFiveFloatsThePanelInAWindowOfItsOwn)
{
    auto* panel = add("Spectrum Analyzer", 400, 250);
    dock.setVisible(true);
    EXPECT_EQ(dock.addDockable(dockFloating, panel, 0), nullptr);
    ASSERT_EQ(dock.getFloatingWindows().size(), 1u);
    juce::Component::SafePointer<FloatingDockWindow> window(dock.getFloatingWindows().front());
    EXPECT_EQ(window->getName(), "Spectrum Analyzer");
    EXPECT_EQ(window->getWidth(), 400);
    // The panel's 250 plus 24 for the title bar.
    EXPECT_EQ(window->getHeight(), 274);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // One pixel of tolerance, because halving odd sizes in whole numbers can shift the centre.
    EXPECT_NEAR(window->getBounds().getCentreX(), screen.getCentreX(), 1);
    EXPECT_NEAR(window->getBounds().getCentreY(), screen.getCentreY(), 1);
    EXPECT_EQ(window->getBackgroundColour(), juce::Colour(0xff454954));
    EXPECT_NE(window->getMinimiseButton(), nullptr);
    EXPECT_NE(window->getMaximiseButton(), nullptr);
    EXPECT_NE(window->getCloseButton(), nullptr);
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_FALSE(window->isUsingNativeTitleBar());
    EXPECT_EQ(window->getContentComponent(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(dock.findFloatingWindow(panel), window.getComponent());
    EXPECT_EQ(panel->lastPosition, dockFloating);

    // triggerClick only posts a message, so the window goes while messages are being pumped.
    window->getCloseButton()->triggerClick();
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return window == nullptr; }));
    EXPECT_TRUE(dock.getFloatingWindows().empty());
    EXPECT_FALSE(panel->isVisible());
    // The window lets go of the panel without deleting it, as the panel belongs to the fixture.
    EXPECT_EQ(panel->getParentComponent(), nullptr);

    dock.toggleDockable(panel); // at its last place: floating again
    ASSERT_EQ(dock.getFloatingWindows().size(), 1u);
    window = dock.getFloatingWindows().front();
    // Unlike the close button, a toggle deletes the window within the call: the pointer is null
    // with no pump in between.
    dock.toggleDockable(panel); // floating: the window goes, the panel hides
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(panel->isVisible());
}

TEST(ComponentDockWindowsTest, DeletingTheMainDockDeletesItsWindows)
{
    auto first = makePanel("First");
    auto second = makePanel("Second");
    DockableComponent centre("");
    auto main = std::make_unique<ComponentDock>();
    main->setSize(500, 400);
    main->setContentComponent(&centre);
    main->addDockable(dockFloating, first.get(), 0);
    main->addDockable(dockFloating, second.get(), 0);
    ASSERT_EQ(main->getFloatingWindows().size(), 2u);
    // Copied before the dock goes, because the list of windows goes with it. The safe pointers
    // then show whether each window was deleted.
    std::vector<juce::Component::SafePointer<FloatingDockWindow>> windows(main->getFloatingWindows().begin(),
                                                                          main->getFloatingWindows().end());
    // Xvfb has no window manager, so minimising has no visible effect: this only checks that
    // every window is reached and survives it.
    main->setFloatingWindowsMinimised(true);
    main->setFloatingWindowsMinimised(false);
    EXPECT_EQ(main->getFloatingWindows().size(), 2u);

    main.reset();
    for (const auto& window : windows)
        EXPECT_EQ(window, nullptr);
    // The panel outlives its window and must not keep a link to a deleted parent.
    EXPECT_EQ(first->getParentComponent(), nullptr);
}

// The tree's invariants, checked after every random step.
void checkTree(ComponentDock& dock, std::map<juce::Component*, int>& places)
{
    // Walks the docks from the top and counts in places how often each component is shown; the
    // caller then requires every count to be 1.
    if (auto* split = dock.getSplitPane())
    {
        // A split whose last pane goes is taken out of its parent, so an empty one must not turn
        // up here.
        EXPECT_GT(split->getNumComponents(), 0);
        for (int i = 0; i < split->getNumComponents(); ++i)
        {
            // ASSERT_NE leaves only this call and not the test, so the random test asks HasFailure
            // after each step.
            auto* child = dynamic_cast<ComponentDock*>(split->getComponent(i));
            ASSERT_NE(child, nullptr) << "a split holds only docks";
            EXPECT_EQ(child->getParentComponent(), split);
            checkTree(*child, places);
        }
        return;
    }
    if (dock.getLayoutMode() == tabsLayout)
    {
        auto* pane = dock.getTabPane();
        ASSERT_NE(pane, nullptr) << "a tabs dock shows a tab pane";
        // A group reduced to one tab turns back into a single dock, so two is the least that may
        // be seen.
        EXPECT_GE(pane->getNumTabs(), 2);
        for (int i = 0; i < pane->getNumTabs(); ++i)
        {
            ++places[pane->getTabComponent(i)];
            EXPECT_EQ(pane->getTabComponent(i)->getParentComponent(), pane);
        }
        return;
    }
    // Neither split nor tabs: such a dock must show exactly one component and be its direct
    // parent.
    ASSERT_NE(dock.getContentComponent(), nullptr);
    EXPECT_EQ(dock.getContentComponent()->getParentComponent(), &dock);
    ++places[dock.getContentComponent()];
}

TEST(ComponentDockRandomTest, FiveHundredRandomOperationsKeepTheTreeConsistent)
{
    // The fixed seed repeats the same steps on each run with the same standard library, so a
    // failing step number can be reproduced.
    std::mt19937 random(20261214);
    // Gives 0 to n - 1, so n must be at least 1.
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

    DockableComponent centre("");
    ComponentDock main;
    main.setSize(1000, 700);
    main.setContentComponent(&centre);
    std::vector<std::unique_ptr<DockableComponent>> panels;
    for (int i = 0; i < 8; ++i)
        panels.push_back(makePanel("Panel " + juce::String(i), 150 + 40 * i, 100 + 30 * i));

    // A panel counts as placed in the tree or in a window; only one that is in neither may be
    // docked anew.
    const auto isPlaced = [&](DockableComponent* p) { return main.containsDockable(p) || main.findFloatingWindow(p); };
    for (int step = 0; step < 500; ++step)
    {
        auto* panel = panels[static_cast<size_t>(pick(8))].get();
        switch (pick(7))
        {
        case 0: // dock a hidden panel at any position of any dock in the tree
            if (!isPlaced(panel))
            {
                // Docks are found by trying ids. Id 0 is the main dock, so the list is never empty
                // and pick gets at least 1.
                std::vector<ComponentDock*> docks;
                for (int id = 0; id < 2000 && docks.size() < 64; ++id)
                    if (auto* d = main.findDock(id))
                        docks.push_back(d);
                // Positions 0 to 5 include floating, and the resize mode is 0 or 1.
                docks[static_cast<size_t>(pick(static_cast<int>(docks.size())))]->addDockable(pick(6), panel, pick(2));
            }
            break;
        case 1:
            // May hit a hidden panel as well, where the call has nothing to remove.
            main.removeDockable(panel);
            break;
        case 2:
        case 3:
            main.toggleDockable(panel);
            break;
        case 4: // close a tab the way the user does
            // Closes one tab in the first group found by id. The centre can end up in a group too
            // and is skipped, because the check below wants it shown once after each step.
            for (int id = 0; id < 2000; ++id)
                if (auto* d = main.findDock(id);
                    d != nullptr && d->getTabPane() != nullptr && d->getTabPane()->getCurrentTab() != &centre)
                {
                    d->getTabPane()->closeCurrentTab();
                    break;
                }
            break;
        case 5: // a window's close button, or a dock's
            // A tab's parent is the tab pane and not a dock, so for a panel in a group neither
            // branch applies and the step does nothing.
            if (auto* window = main.findFloatingWindow(panel))
                window->closeButtonPressed();
            else if (auto* parent = dynamic_cast<ComponentDock*>(panel->getParentComponent()))
                if (parent->getCloseButton() != nullptr)
                    parent->buttonClicked(parent->getCloseButton());
            break;
        default:
            // Widths run from 400 to 1199 and heights from 300 to 899, so layouts are also tried
            // below the starting size.
            main.setSize(400 + pick(800), 300 + pick(600));
            break;
        }
        // Lets deferred deletions and posted updates run before the tree is checked.
        test::pumpMessages(1);

        std::map<juce::Component*, int> places;
        checkTree(main, places);
        // Windows aren't part of the tree that checkTree walks, so their panels are added here;
        // one shown both docked and floating would count 2.
        for (auto* window : main.getFloatingWindows())
            ++places[window->getContentComponent()];
        for (const auto& [component, count] : places)
            EXPECT_EQ(count, 1) << "step " << step << ": " << component->getName() << " shown twice";
        // If the centre is missing, the lookup inserts a 0 and the check fails.
        EXPECT_EQ(places[&centre], 1) << "step " << step;
        // Stops at the first bad step, since later ones would work on a broken tree and bury the
        // cause.
        if (testing::Test::HasFailure())
            break;
    }
}
} // namespace
} // namespace kelm::ui::componentdocktest
