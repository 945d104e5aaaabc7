/*
 * Builds a small dock tree in a real desktop window and drives it with made-up mouse events to
 * check tear-out, drop targets, docking and window lifetime. A panel leaves its place when its
 * title bar or tab is dragged far enough; it then rides in a half-transparent floating window
 * while the main dock shows targets under the mouse. Docking by a drop takes two target updates,
 * one that puts up the cross over a dock and one that lights a target in it, before the release.
 * Removals and deletions set off by a release can be posted, so tests pump messages before they
 * check the final tree.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"
#include "ui/docking/ComponentDock.h"
#include "ui/docking/FloatingDockWindow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::ui::dockdragtest
{
namespace
{
using test::makePanel;

// A 1000 x 600 main dock on the screen at (100, 100): the main component with "Right"
// (300 wide) docked at its right and "Bottom" below it.
class DockDragTest : public testing::Test
{
protected:
    // The tree is built before the window opens. It has to be on the desktop and visible because
    // the tests use screen positions and isShowing(), which is false for a component without a
    // native window.
    void SetUp() override
    {
        dock.setBounds(100, 100, 1000, 600);
        dock.setContentComponent(&centre);
        right = makePanel("Right", 300, 400);
        bottom = makePanel("Bottom", 600, 150);
        rightDock = dock.addDockable(dockRight, right.get(), 0);
        // Docked to the main dock after Right, so it takes a strip under both the main component
        // and Right, not just under the main component.
        bottomDock = dock.addDockable(dockBottom, bottom.get(), 0);
        dock.addToDesktop(0);
        dock.setVisible(true);
    }

    // The pump lets calls posted by the test run while the dock and its panels still exist.
    void TearDown() override
    {
        dock.removeFromDesktop();
        test::pumpMessages(1);
    }

    // Drags the title bar of the dock showing panel from its middle by (dx, dy), without releasing.
    juce::MouseEvent titleBarEvent(ComponentDock& d, juce::Point<int> offset)
    {
        // The press is 12 pixels below the dock's top edge, inside its title bar. The event
        // carries the press as its mouse-down point, so the drag distance is the length of offset.
        const juce::Point<int> press(d.getWidth() / 2, 12);
        return test::mouseEventAt(d, press + offset, juce::ModifierKeys::leftButtonModifier, press);
    }

    // An event on component whose screen position is screenPoint (the press where it started).
    juce::MouseEvent eventAtScreen(juce::Component& c, juce::Point<int> screenPoint, juce::Point<int> pressLocal)
    {
        // The position is converted again for each event because a dragged window moves between
        // events: the same screen point then has another local position.
        return test::mouseEventAt(c, c.getLocalPoint(nullptr, screenPoint), juce::ModifierKeys::leftButtonModifier,
                                  pressLocal);
    }

    // Returns null when there is no such target. Look a target up again after updateDropTargets,
    // since an update can add and remove the local ones.
    IconButton* target(const juce::String& name)
    {
        for (auto* t : dock.getDropTargets())
            if (t->getName() == name)
                return t;
        return nullptr;
    }

    juce::Point<int> screenCentre(juce::Component& c) { return c.getScreenBounds().getCentre(); }

    DockableComponent centre{""};
    ComponentDock dock;
    // Declared after dock and so destroyed before it: the dock outlives the panels it was given.
    // The main component is declared first and outlives the dock.
    std::unique_ptr<DockableComponent> right, bottom;
    // Not owned here, and good only while that dock stays in the tree. Tests that move a panel
    // several times find its dock through getParentComponent() instead.
    ComponentDock* rightDock = nullptr;
    ComponentDock* bottomDock = nullptr;
};

TEST_F(DockDragTest, ATitleBarDragBeyondSixteenPixelsTearsThePanelOut)
{
    const struct
    {
        // The limit applies to the straight-line distance, not to dx or dy alone. (12, 11) is
        // about 16.3 pixels and stays docked, (12, 12) is about 17.0 and tears out, so a small
        // fraction above 16 is not yet enough.
        int dx, dy;
        bool tears;
    } rows[] = {{16, 0, false}, {12, 11, false}, {0, -16, false}, {12, 12, true}, {0, 17, true}};
    for (const auto& row : rows)
    {
        // Looked up for each row, because a row that tears the panel out ends with toggleDockable,
        // which may put it into a different dock.
        auto* from = dynamic_cast<ComponentDock*>(right->getParentComponent());
        ASSERT_NE(from, nullptr);
        // Taken before the drag, since the tear-out moves the panel into a window and the expected
        // window size is worked out from its docked size.
        const auto panelSize = right->getBounds();
        const auto event = titleBarEvent(*from, {row.dx, row.dy});
        from->mouseDrag(event);
        EXPECT_EQ(dock.getFloatingWindows().size(), row.tears ? 1u : 0u) << row.dx << " " << row.dy;
        if (!row.tears)
        {
            from->mouseUp(event);
            EXPECT_TRUE(dock.containsDockable(right.get()));
            continue;
        }
        juce::Component::SafePointer<FloatingDockWindow> window(dock.getFloatingWindows().front());
        EXPECT_EQ(window->getName(), "Right");
        EXPECT_EQ(window->getContentComponent(), right.get());
        const auto screen = event.getScreenPosition();
        // Screen position minus local position is the dock's own origin on the screen, so the
        // window opens exactly where the dock was. The frame adds 8 to the width and 36 to the
        // height: a panel of 290 x 570 gives a window of 298 x 606.
        EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(screen.x - event.x, screen.y - event.y,
                                                            panelSize.getWidth() + 8, panelSize.getHeight() + 36));
        // JUCE keeps a component's alpha in 8 bits, so 0.7 reads back as 178/255 or 179/255, which
        // needs a tolerance; 1.0 comes back exactly.
        EXPECT_NEAR(window->getAlpha(), 0.7f, 0.005f);

        // Released over nothing: the panel floats, its old dock leaves the tree after a pump.
        from->mouseUp(event);
        EXPECT_FLOAT_EQ(window->getAlpha(), 1.0f);
        EXPECT_TRUE(dock.getDropTargets().isEmpty());
        // The release only posts the removal of the old place, so the main dock can still contain
        // the panel until messages run.
        ASSERT_TRUE(test::pumpMessagesUntil([&] { return !dock.containsDockable(right.get()); }));
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(right->isVisible());
        EXPECT_EQ(right->getParentComponent(), window.getComponent());
        EXPECT_FALSE(from->isVisible());

        // Closed, the panel hides; toggleDockable brings it back at its last place.
        window->closeButtonPressed();
        EXPECT_FALSE(right->isVisible());
        dock.toggleDockable(right.get());
        EXPECT_TRUE(dock.containsDockable(right.get()));
        EXPECT_TRUE(right->isShowing());
    }
}

TEST_F(DockDragTest, TheMainTargetsSitAtTheEdgesAndTheLocalCrossOverTheDockUnderTheMouse)
{
    auto* result = dock.updateDropTargets(right.get(), screenCentre(*bottomDock));
    EXPECT_EQ(result, bottomDock);
    EXPECT_EQ(dock.getLocalTargetDock(), bottomDock);
    // Targets are children of the main dock, so the expected centres are in its coordinates, not
    // in those of the dock under the mouse.
    const auto c = dock.getLocalPoint(nullptr, screenCentre(*bottomDock));
    const struct
    {
        const char* name;
        // Main targets are 32 pixels square with centres 24 from the edge, which leaves a gap of
        // 24 - 16 = 8; on the far sides 1000 - 24 = 976 and 600 - 24 = 576. Local centres are 32
        // apart, so the five squares of the cross touch.
        juce::Point<int> centre;
        int glyph;
        // JUCE's connected-edge flags: 1 left, 2 right, 4 top, 8 bottom. An arm is joined on the
        // side facing the middle, so the left arm has 2, and the middle has 1 + 2 + 4 + 8 = 15.
        int edges;
    } rows[] = {{"mainDockLeft", {24, 300}, 0xf0d9, 0},
                {"mainDockRight", {976, 300}, 0xf0da, 0},
                {"mainDockUp", {500, 24}, 0xf0d8, 0},
                {"mainDockDown", {500, 576}, 0xf0d7, 0},
                {"localDockLeft", c + juce::Point<int>(-32, 0), 0xf0d9, 2},
                {"localDockRight", c + juce::Point<int>(32, 0), 0xf0da, 1},
                {"localDockUp", c + juce::Point<int>(0, -32), 0xf0d8, 8},
                {"localDockDown", c + juce::Point<int>(0, 32), 0xf0d7, 4},
                {"localDockCenter", c, 0xf07b, 15}};
    ASSERT_EQ(dock.getDropTargets().size(), 9);
    // The order of the list is checked too: the four main targets come first, then the cross.
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const auto* t = dock.getDropTargets()[static_cast<int>(i)];
        EXPECT_EQ(t->getName(), rows[i].name);
        EXPECT_EQ(t->getBounds(), juce::Rectangle<int>(32, 32).withCentre(rows[i].centre)) << rows[i].name;
        EXPECT_EQ(t->getConnectedEdgeFlags(), rows[i].edges) << rows[i].name;
        EXPECT_EQ(t->getParentComponent(), &dock);
        EXPECT_EQ(t->getButtonText(), "");
        // Only the target under the mouse is lit (none here: the local ones were made after).
        EXPECT_FALSE(t->getToggleState()) << rows[i].name;
    }

    // Over a local target: it lights, and the cross stays.
    const auto overLeft = target("localDockLeft")->getScreenBounds().getCentre();
    EXPECT_EQ(dock.updateDropTargets(right.get(), overLeft), bottomDock);
    EXPECT_TRUE(target("localDockLeft")->getToggleState());
    EXPECT_FALSE(target("localDockCenter")->getToggleState());
    EXPECT_EQ(dock.getDropTargets().size(), 9);

    // Onto a divider (a split dock): the cross goes; back over the same dock, it returns.
    auto* split = dock.getSplitPane();
    const auto divider = split->localPointToGlobal(split->getDividerBounds(0).getCentre());
    EXPECT_EQ(dock.updateDropTargets(right.get(), divider), nullptr);
    EXPECT_EQ(dock.getDropTargets().size(), 4);
    EXPECT_EQ(dock.getLocalTargetDock(), nullptr);
    EXPECT_EQ(dock.updateDropTargets(right.get(), screenCentre(*bottomDock)), bottomDock);
    EXPECT_EQ(dock.getDropTargets().size(), 9);

    // Outside the window: no dock, no cross.
    EXPECT_EQ(dock.updateDropTargets(right.get(), {5000, 5000}), nullptr);
    // Leaving the window takes away only the cross. The main targets stay until clearDropTargets
    // or a drop.
    EXPECT_EQ(dock.getDropTargets().size(), 4);
    dock.clearDropTargets();
    EXPECT_TRUE(dock.getDropTargets().isEmpty());
    EXPECT_FALSE(dock.removeDropTarget("mainDockLeft"));
}

TEST_F(DockDragTest, NoCrossOverTheDockTornFromAndOnlyAllowedPositions)
{
    // The dock under the mouse is still returned here; only its cross is held back.
    EXPECT_EQ(dock.updateDropTargets(right.get(), screenCentre(*right)), rightDock);
    EXPECT_EQ(dock.getDropTargets().size(), 4) << "no targets over the panel's own dock";

    // The limit is read from the panel already in the dock under the mouse, not from the one being
    // dragged. Two allowed positions leave two arms and no middle.
    bottom->allowedPositions = {dockLeft, dockBottom};
    dock.updateDropTargets(right.get(), screenCentre(*bottomDock));
    EXPECT_NE(target("localDockLeft"), nullptr);
    EXPECT_NE(target("localDockDown"), nullptr);
    EXPECT_EQ(target("localDockRight"), nullptr);
    EXPECT_EQ(target("localDockUp"), nullptr);
    EXPECT_EQ(target("localDockCenter"), nullptr);
    dock.clearDropTargets();
}

TEST_F(DockDragTest, DropsDockAtTheLitTarget)
{
    // Centre of the bottom dock: a tab group with the dropped panel current.
    dock.updateDropTargets(right.get(), screenCentre(*bottomDock));
    // The first update had to create the cross before this one could find the middle target and
    // light it. dropAtTarget docks at whichever target is lit.
    dock.updateDropTargets(right.get(), target("localDockCenter")->getScreenBounds().getCentre());
    EXPECT_TRUE(dock.dropAtTarget(right.get()));
    EXPECT_TRUE(dock.getDropTargets().isEmpty());
    ASSERT_EQ(bottomDock->getLayoutMode(), tabsLayout);
    EXPECT_EQ(bottomDock->getTabPane()->getCurrentTab(), right.get());
    EXPECT_EQ(right->lastResizeMode, 0);
    test::pumpMessages(5);

    // The main left target: the whole left edge at the panel's own width.
    right->setSize(250, 300);
    dock.updateDropTargets(right.get(), screenCentre(*bottomDock));
    dock.updateDropTargets(right.get(), target("mainDockLeft")->getScreenBounds().getCentre());
    EXPECT_TRUE(dock.dropAtTarget(right.get()));
    auto* split = dock.getSplitPane();
    ASSERT_TRUE(split->isSideBySide());
    auto* first = dynamic_cast<ComponentDock*>(split->getComponent(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getContentComponent(), right.get());
    EXPECT_EQ(split->getResizeMode(0), 0);
    // The preferred width comes from the panel's size just before the drop, 250, not from the 300
    // it was made with.
    EXPECT_FLOAT_EQ(split->getPreferredSize(0), 250.0f);
    // The full height of the main dock shows that the panel was put beside the whole tree and not
    // beside a single dock in it.
    EXPECT_EQ(first->getHeight(), 600);
    EXPECT_EQ(split->getResizeMode(1), 1);

    // Nothing lit: nothing docks.
    dock.updateDropTargets(right.get(), {5000, 5000});
    EXPECT_FALSE(dock.dropAtTarget(right.get()));
    EXPECT_TRUE(dock.containsDockable(right.get()));
    test::pumpMessages(5);
}

TEST_F(DockDragTest, EveryTargetKindDocksThePanel)
{
    // The tree is not reset between names: each drop starts from the layout the one before it
    // left, so docking is also tried in nested splits.
    for (const char* name : {"mainDockLeft", "mainDockRight", "mainDockUp", "mainDockDown", "localDockLeft",
                             "localDockRight", "localDockUp", "localDockDown", "localDockCenter"})
    {
        SCOPED_TRACE(name);
        auto* over = dynamic_cast<ComponentDock*>(bottom->getParentComponent());
        if (over == nullptr) // bottom is a tab now: aim at its group
            over = dynamic_cast<ComponentDock*>(bottom->getParentComponent()->getParentComponent());
        ASSERT_NE(over, nullptr);
        // Clear of the main targets, which cover what lies under them.
        const auto area = over->getScreenBounds();
        // The main left target covers x from 8 to 40, so a point 60 pixels into a dock at the left
        // edge is 20 past it. A point on a main target would not serve to put up the cross.
        dock.updateDropTargets(right.get(), {area.getX() + 60, area.getCentreY()});
        ASSERT_NE(target(name), nullptr);
        dock.updateDropTargets(right.get(), target(name)->getScreenBounds().getCentre());
        EXPECT_TRUE(dock.dropAtTarget(right.get()));
        EXPECT_TRUE(dock.containsDockable(right.get()));
        // A panel in a tab group need not be the tab on show, so having a TabPane as its parent is
        // enough.
        EXPECT_TRUE(right->isShowing() || dynamic_cast<TabPane*>(right->getParentComponent()) != nullptr);
        test::pumpMessages(2);
    }
}

TEST_F(DockDragTest, ATabTornOutFloatsAndItsGroupShrinksAfterAFailedDrop)
{
    auto extra = makePanel("Extra", 200, 100);
    bottomDock->addDockable(dockCentre, extra.get(), 0);
    auto* pane = bottomDock->getTabPane();
    ASSERT_NE(pane, nullptr);
    const auto header = pane->getTabRecord(bottom.get()).headerBounds.getCentre().toInt();
    pane->mouseDown(test::mouseEventAt(*pane, header));
    // (10, 10) is about 14.1 pixels from the press, short of the tear-out distance, so no window
    // may appear yet.
    pane->mouseDrag(
        test::mouseEventAt(*pane, header + juce::Point<int>(10, 10), juce::ModifierKeys::leftButtonModifier, header));
    EXPECT_TRUE(dock.getFloatingWindows().empty());
    EXPECT_EQ(pane->getCurrentTab(), bottom.get()) << "painted as current while dragged";

    // (30, -40) is exactly 50 pixels from the press, well past the limit, and leads up out of the
    // header.
    const auto torn =
        test::mouseEventAt(*pane, header + juce::Point<int>(30, -40), juce::ModifierKeys::leftButtonModifier, header);
    pane->mouseDrag(torn);
    ASSERT_EQ(dock.getFloatingWindows().size(), 1u);
    juce::Component::SafePointer<FloatingDockWindow> window(dock.getFloatingWindows().front());
    EXPECT_EQ(window->getName(), "Bottom");
    EXPECT_NEAR(window->getAlpha(), 0.7f, 0.005f);
    EXPECT_EQ(window->getPosition(), torn.getScreenPosition() - torn.getPosition());
    EXPECT_EQ(pane->indexOfTab(bottom.get()), 0) << "the tab record stays while dragged";
    // The pane no longer sizes, shows or hides a tab that is not its child.
    const auto inWindow = bottom->getBounds();
    // Either call would resize or hide Bottom if the pane still treated it as its own: it still
    // has Bottom's tab record, but the panel is now a child of the window.
    pane->setSize(pane->getWidth() - 50, pane->getHeight() - 20);
    pane->setCurrentTab(extra.get());
    EXPECT_EQ(bottom->getBounds(), inWindow);
    EXPECT_TRUE(bottom->isVisible());

    // Further drags move the window and refresh the targets.
    const auto far = eventAtScreen(*pane, {5000, 5000}, header);
    pane->mouseDrag(far);
    // The offset of the mouse in the window is fixed at the tear-out. If torn was at (70, -28) in
    // the pane, a mouse at (5000, 5000) puts the window at (4930, 5028).
    EXPECT_EQ(window->getPosition(), juce::Point<int>(5000, 5000) - torn.getPosition());
    EXPECT_EQ(dock.getDropTargets().size(), 4);

    juce::Component::SafePointer<TabPane> safePane(pane);
    pane->mouseUp(far);
    EXPECT_TRUE(dock.getDropTargets().isEmpty());
    // With Bottom gone the group has one tab left, so the dock returns to a single panel and the
    // pane is dropped. That waits for the message loop, as the pane is still inside its own
    // mouseUp at the release.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return safePane == nullptr; }));
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->getAlpha(), 1.0f);
    EXPECT_EQ(bottomDock->getLayoutMode(), singleLayout);
    EXPECT_EQ(bottomDock->getContentComponent(), extra.get());
    EXPECT_EQ(bottom->getParentComponent(), window.getComponent());
    EXPECT_TRUE(bottom->isVisible());
    EXPECT_FALSE(dock.containsDockable(bottom.get()));
}

TEST_F(DockDragTest, ATabDroppedOnATargetDocksThereAndItsWindowGoes)
{
    auto extra = makePanel("Extra", 200, 100);
    bottomDock->addDockable(dockCentre, extra.get(), 0);
    auto* pane = bottomDock->getTabPane();
    const auto header = pane->getTabRecord(extra.get()).headerBounds.getCentre().toInt();
    pane->mouseDown(test::mouseEventAt(*pane, header));
    pane->mouseDrag(
        test::mouseEventAt(*pane, header + juce::Point<int>(0, -30), juce::ModifierKeys::leftButtonModifier, header));
    ASSERT_EQ(dock.getFloatingWindows().size(), 1u);
    // Passing over the dock first puts up its cross; without this step there would be no
    // localDockDown to look up below.
    pane->mouseDrag(eventAtScreen(*pane, screenCentre(*rightDock), header));
    const auto onTarget = target("localDockDown")->getScreenBounds().getCentre();
    pane->mouseDrag(eventAtScreen(*pane, onTarget, header));
    pane->mouseUp(eventAtScreen(*pane, onTarget, header));
    // Checked without a pump: the mouse events belong to the pane, so the window can go during the
    // release. The pane's own group shrinks only later, hence the pump before the last check.
    EXPECT_TRUE(dock.getFloatingWindows().empty());
    EXPECT_TRUE(rightDock->containsDockable(extra.get()));
    // Docking below stacks the two panels, so the split is not side by side.
    EXPECT_EQ(rightDock->getSplitPane()->isSideBySide(), false);
    test::pumpMessages(5);
    EXPECT_EQ(bottomDock->getContentComponent(), bottom.get());
}

TEST_F(DockDragTest, AWindowDraggedByItsTitleOntoATargetDocksItsPanel)
{
    // Floating a docked panel does not clear its docked place, so that has to be removed
    // separately.
    dock.addDockable(dockFloating, right.get(), 0);
    dock.removeDockable(right.get()); // its old dock goes, as after a tear-out
    ASSERT_EQ(dock.getFloatingWindows().size(), 1u);
    juce::Component::SafePointer<FloatingDockWindow> window(dock.getFloatingWindows().front());
    const juce::Point<int> title(60, 10);
    // For a floating window the press alone already makes it translucent, with no drag distance to
    // pass first.
    window->mouseDown(test::mouseEventAt(*window, title));
    EXPECT_NEAR(window->getAlpha(), 0.7f, 0.005f);
    window->mouseDrag(eventAtScreen(*window, screenCentre(*bottomDock), title));
    const auto onTarget = target("localDockCenter")->getScreenBounds().getCentre();
    window->mouseDrag(eventAtScreen(*window, onTarget, title));
    EXPECT_TRUE(target("localDockCenter")->getToggleState());
    window->mouseUp(eventAtScreen(*window, onTarget, title));
    EXPECT_FLOAT_EQ(window->getAlpha(), 1.0f);
    EXPECT_NE(window, nullptr) << "deleted inside its own mouse handler";
    EXPECT_EQ(bottomDock->getLayoutMode(), tabsLayout);
    EXPECT_EQ(bottomDock->getTabPane()->getCurrentTab(), right.get());
    // Unlike a torn-out tab's window, this one is handling the release itself, so its deletion has
    // to wait until mouseUp has returned.
    ASSERT_TRUE(test::pumpMessagesUntil([&] { return window == nullptr; }));
    EXPECT_TRUE(right->isVisible());
    EXPECT_TRUE(dock.getFloatingWindows().empty());
}

TEST_F(DockDragTest, PostedCallsDoNothingWhenTheirObjectsAreGone)
{
    auto* from = dynamic_cast<ComponentDock*>(right->getParentComponent());
    from->mouseDrag(titleBarEvent(*from, {0, 40}));
    ASSERT_EQ(dock.getFloatingWindows().size(), 1u);
    from->mouseUp(titleBarEvent(*from, {0, 40})); // a failed drop: the removal is posted
    delete dock.getFloatingWindows().front();     // the user closes the window first
    // The posted removal now runs with its window already deleted and must cope with that. The
    // panel survives because the fixture owns it, not the window, and it ends up hidden.
    test::pumpMessages(10);
    EXPECT_FALSE(right->isVisible());

    // A restore while a replaced tab pane waits for its deletion.
    auto extra = makePanel("Extra", 200, 100);
    // Saved before Extra joins, so the restore has to rebuild a tree in which Bottom stands alone.
    const auto layout = dock.createWindowLayoutXml();
    bottomDock->addDockable(dockCentre, extra.get(), 0);
    bottomDock->getTabPane()->closeCurrentTab(); // the replaced pane's deletion is posted
    // No pump comes before this call, so the restore replaces the docks while the old pane's
    // deletion is still queued; the pump after it then runs that deletion against the new tree.
    EXPECT_TRUE(dock.restoreWindowLayout(*layout));
    test::pumpMessages(10);
    EXPECT_TRUE(dock.containsDockable(bottom.get()));
}
} // namespace
} // namespace kelm::ui::dockdragtest
