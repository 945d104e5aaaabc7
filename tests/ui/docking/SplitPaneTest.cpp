/*
 * Checks how SplitPane divides its length among its entries, and how dragging a divider, inserting
 * and removing change that division. Mode 0 marks a fixed entry with a preferred size, mode 1 a
 * fill entry that takes what the fixed ones leave. The table-driven test covers the pure layout,
 * and the tests after it drive the pane through mouse events and compare preferred sizes, current
 * sizes and child bounds. Sizes are measured up to the middle of a divider, so a child's bounds
 * end 2 pixels short of it on each side that has one.
 */
#include "ui/docking/SplitPane.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/docking/DockingTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelm::ui::splitpanetest
{
namespace
{
using test::mouseEventAt;

// One entry to add: mode 0 is fixed and 1 is fill. The size is the preferred length along the
// axis, which the cases also set to zero or below.
struct EntrySpec
{
    int mode;
    float size;
};

// One row of the layout table. The extent is the pane's length along the split axis;
// expectedRanges needs one pair for each entry, as the test indexes it by child.
struct LayoutCase
{
    const char* name;
    bool sideBySide;
    int extent;
    std::vector<EntrySpec> entries;
    std::vector<std::pair<int, int>> expectedRanges; // child start and end along the axis
};

class SplitPaneLayoutTest : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(SplitPaneLayoutTest, ChildrenAndDividersSitWhereTheSizesSay)
{
    const auto& row = GetParam();
    SplitPane pane(row.sideBySide);
    // Only the split axis gets the row's extent. The other side is 300 throughout, and each child
    // is expected to span it fully.
    pane.setSize(row.sideBySide ? row.extent : 300, row.sideBySide ? 300 : row.extent);
    std::vector<std::unique_ptr<juce::Component>> children;
    for (const auto& entry : row.entries)
    {
        children.push_back(std::make_unique<juce::Component>());
        pane.addComponent(children.back().get(), entry.mode, entry.size, false);
    }
    // The pane got its size while it was still empty, so the children are laid out explicitly once
    // all of them are in.
    pane.resized();

    // The count is cast to int before 1 is taken off, so that an empty row would give -1 and then
    // 0, not a huge unsigned number.
    ASSERT_EQ(pane.getNumDividers(), std::max(0, static_cast<int>(row.entries.size()) - 1));
    for (size_t i = 0; i < children.size(); ++i)
    {
        const auto bounds = children[i]->getBounds();
        const int start = row.sideBySide ? bounds.getX() : bounds.getY();
        const int end = row.sideBySide ? bounds.getRight() : bounds.getBottom();
        EXPECT_EQ(start, row.expectedRanges[i].first) << "child " << i;
        EXPECT_EQ(end, row.expectedRanges[i].second) << "child " << i;
        EXPECT_EQ(row.sideBySide ? bounds.getHeight() : bounds.getWidth(), 300);
        if (i > 0)
        {
            // A divider straddles the boundary between two entries, 2 pixels on either side.
            const auto divider = pane.getDividerBounds(static_cast<int>(i) - 1);
            const int dividerStart = row.sideBySide ? divider.getX() : divider.getY();
            // The divider begins where the child before it ends and is 4 pixels thick, which takes
            // it to the start of the next child: 698 to 702 in the first case.
            EXPECT_EQ(dividerStart, row.expectedRanges[i - 1].second);
            EXPECT_EQ(row.sideBySide ? divider.getWidth() : divider.getHeight(), 4);
        }
    }
    EXPECT_EQ(pane.getComponent(static_cast<int>(children.size())), nullptr);
}

// Fixed entries alone are scaled to the extent: 100 and 300 in 200 pixels become 50 and 150, so
// the boundary at 50 gives 0-48 and 52-200. No entry drops below 24: sizes 10 and 1000 in 200
// scale to about 2 and 198, the first is raised to 24, and the second runs on to 222, past the
// pane. Beside a fill entry a fixed 400 is cut to 200 and the fill entry still gets its 24. Two
// fill entries around a fixed 200 halve the other 800, whatever their own sizes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPaneLayoutTest,
    testing::Values(
        LayoutCase{"FillAndFixed", true, 1000, {{1, 700}, {0, 300}}, {{0, 698}, {702, 1000}}},
        LayoutCase{"FixedShrinkInProportion", true, 200, {{0, 100}, {0, 300}}, {{0, 48}, {52, 200}}},
        LayoutCase{"FixedGrowInProportion", false, 800, {{0, 100}, {0, 300}}, {{0, 198}, {202, 800}}},
        LayoutCase{"MinimumEvenIfOverflowing", true, 200, {{0, 10}, {0, 1000}}, {{0, 22}, {26, 222}}},
        LayoutCase{"FixedShrinkBesideFill", true, 200, {{0, 400}, {1, 50}}, {{0, 198}, {202, 224}}},
        LayoutCase{"OneEntryFillsThePane", false, 500, {{0, 100}}, {{0, 500}}},
        LayoutCase{"TwoFillEntriesShareTheRest",
                   true,
                   1000,
                   {{1, 10}, {0, 200}, {1, 10}},
                   {{0, 398}, {402, 598}, {602, 1000}}},
        // Fixed entries with no size to be proportional to share equally (not NaN).
        LayoutCase{
            "ZeroPreferredSizesShareEqually", true, 600, {{0, 0}, {0, 0}, {0, 0}}, {{0, 198}, {202, 398}, {402, 600}}},
        LayoutCase{"NegativePreferredSizesShareEqually", false, 300, {{0, -50}, {0, 20}}, {{0, 148}, {152, 300}}}),
    [](const testing::TestParamInfo<LayoutCase>& testInfo) { return std::string(testInfo.param.name); });

// A pane of two entries, a and b, of 200 pixels each.
struct TwoEntries
{
    // Only the second call passes true: the tests read the bounds straight after construction,
    // with both entries already laid out.
    TwoEntries(bool sideBySide, int width, int height, int modeA, int modeB) : pane(sideBySide)
    {
        pane.setSize(width, height);
        pane.addComponent(&a, modeA, 200, false);
        pane.addComponent(&b, modeB, 200, true);
    }

    // Presses the divider and drags it to a point.
    void dragDividerTo(juce::Point<int> to)
    {
        // The press point is taken before the drag, as the divider moves with it, and is handed to
        // the drag event as the place where the button went down.
        const auto divider = pane.getDividerBounds(0).getCentre();
        pane.mouseDown(mouseEventAt(pane, divider));
        pane.mouseDrag(mouseEventAt(pane, to, juce::ModifierKeys::leftButtonModifier, divider));
        pane.mouseUp(mouseEventAt(pane, to));
    }

    SplitPane pane;
    juce::Component a, b;
};

TEST(SplitPaneTest, DraggingBetweenFixedEntriesChangesTheFirstThenBothShare)
{
    TwoEntries two(true, 400, 100, 0, 0);
    ASSERT_EQ(two.a.getRight(), 198);
    two.dragDividerTo({300, 50});

    // Wanted 300 for a; the pair's total is 400, so b keeps 100. a's preferred size grows by
    // the same ratio (200 * 300 / 200), and the proportional recomputation gives 300 : 200.
    EXPECT_FLOAT_EQ(two.pane.getPreferredSize(0), 300.0f);
    EXPECT_FLOAT_EQ(two.pane.getPreferredSize(1), 200.0f);
    // The preferred sizes now add up to 500 in a pane of 400, so the shares are 400 * 300 / 500 =
    // 240 and 400 * 200 / 500 = 160. The divider therefore comes to rest at 240 and not under the
    // mouse at 300.
    EXPECT_FLOAT_EQ(two.pane.getCurrentSize(0), 240.0f);
    EXPECT_FLOAT_EQ(two.pane.getCurrentSize(1), 160.0f);
    EXPECT_EQ(two.a.getRight() + 4, two.b.getX());
    EXPECT_EQ(two.b.getRight(), 400);
}

TEST(SplitPaneTest, DraggingNextToAFillEntryResizesOnlyTheFixedOne)
{
    // The fixed size is the distance from the mouse to the fixed entry's outer edge: 300 from the
    // top, or 1000 - 700 = 300 from the bottom. At 5 and 990 that distance would be 5 and 10, so
    // the minimum of 24 applies.
    const struct
    {
        bool fixedFirst;
        int mouse;
        float expectedFixed;
    } rows[] = {{true, 300, 300.0f}, {false, 700, 300.0f}, {true, 5, 24.0f}, {false, 990, 24.0f}};
    for (const auto& row : rows)
    {
        TwoEntries two(false, 100, 1000, row.fixedFirst ? 0 : 1, row.fixedFirst ? 1 : 0);
        two.dragDividerTo({50, row.mouse});
        const int fixedIndex = row.fixedFirst ? 0 : 1;
        EXPECT_FLOAT_EQ(two.pane.getCurrentSize(fixedIndex), row.expectedFixed) << row.mouse;
        // The preferred size follows the drag as well, unlike the case of two fixed entries, where
        // it differs from the current one.
        EXPECT_FLOAT_EQ(two.pane.getPreferredSize(fixedIndex), row.expectedFixed) << row.mouse;
        EXPECT_FLOAT_EQ(two.pane.getCurrentSize(1 - fixedIndex), 1000.0f - row.expectedFixed) << row.mouse;
        EXPECT_EQ(two.a.getHeight() + two.b.getHeight() + 4, 1000);
    }
}

// Fill entries split the space evenly and not by their sizes, so a drag between them has nothing
// to change and the boundary stays at 200.
TEST(SplitPaneTest, DraggingBetweenTwoFillEntriesChangesNothing)
{
    TwoEntries two(true, 400, 100, 1, 1);
    const auto before = two.a.getBounds();
    two.dragDividerTo({50, 50});
    EXPECT_EQ(two.a.getBounds(), before);
}

TEST(SplitPaneTest, InsertAndRemoveKeepTheOrderAndLayOut)
{
    SplitPane pane(true);
    pane.setSize(300, 100);
    juce::Component a, b, c;
    pane.addComponent(&a, 0, 100, true);
    // Inserting at 0 pushes a to index 1, and inserting at 2, the current count, appends; the
    // order becomes b, a, c.
    pane.insertComponent(0, &b, 0, 100);
    pane.insertComponent(2, &c, 0, 100);
    EXPECT_EQ(pane.getComponent(0), &b);
    EXPECT_EQ(pane.getComponent(1), &a);
    EXPECT_EQ(pane.getComponent(2), &c);
    EXPECT_EQ(pane.getNumDividers(), 2);

    pane.removeComponent(&a);
    // The pane does not own its components: a removed one is hidden and lives on, and the
    // remaining entries take over its space.
    EXPECT_FALSE(a.isVisible());
    EXPECT_EQ(pane.getNumComponents(), 2);
    EXPECT_EQ(c.getRight(), 300);
    pane.removeComponent(&a); // no entry: nothing happens
    EXPECT_EQ(pane.getNumComponents(), 2);
    pane.removeComponent(&b);
    // A sole remaining entry fills the whole pane although its preferred size is 100, and no
    // divider is left.
    EXPECT_EQ(c.getBounds(), pane.getLocalBounds());
    EXPECT_EQ(pane.getNumDividers(), 0);
}

// Moves the real mouse pointer, so the pane has to be visible on the desktop. Its offset of 100,
// 100 keeps local and screen coordinates apart.
TEST(SplitPaneTest, ResizeCursorOnlyOverDividers)
{
    const struct
    {
        bool sideBySide;
        juce::MouseCursor::StandardCursorType resize;
    } rows[] = {{true, juce::MouseCursor::LeftRightResizeCursor}, {false, juce::MouseCursor::UpDownResizeCursor}};
    for (const auto& row : rows)
    {
        SplitPane pane(row.sideBySide);
        pane.setBounds(100, 100, 400, 400);
        juce::Component a, b;
        pane.addComponent(&a, 1, 100, false);
        pane.addComponent(&b, 0, 100, true);
        pane.addToDesktop(0);
        pane.setVisible(true);

        const auto divider = pane.getDividerBounds(0).getCentre();
        juce::Desktop::setMousePosition(pane.localPointToGlobal(divider));
        // The cursor is checked only once the pane sees the pointer at the new place, because the
        // move may arrive with a delay.
        EXPECT_TRUE(test::pumpMessagesUntil([&] { return pane.getMouseXYRelative() == divider; }, 2000));
        EXPECT_EQ(pane.getMouseCursor(), juce::MouseCursor(row.resize));

        juce::Desktop::setMousePosition(pane.localPointToGlobal(juce::Point<int>(20, 20)));
        EXPECT_TRUE(test::pumpMessagesUntil([&] { return pane.getMouseXYRelative() == juce::Point<int>(20, 20); }));
        EXPECT_EQ(pane.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
        // While a divider is dragged the cursor stays, wherever the mouse is.
        pane.mouseDown(mouseEventAt(pane, divider));
        EXPECT_EQ(pane.getMouseCursor(), juce::MouseCursor(row.resize));
        pane.mouseUp(mouseEventAt(pane, divider));
        // The release event names the divider, but the real pointer is still at (20, 20) over the
        // first entry, so the normal cursor returns.
        EXPECT_EQ(pane.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
        pane.removeFromDesktop();
    }
}

TEST(SplitPaneTest, DividersArePaintedInTheThemeColour)
{
    SplitPane pane(true);
    pane.setSize(1000, 100);
    juce::Component a, b;
    pane.addComponent(&a, 1, 100, false);
    pane.addComponent(&b, 0, 300, true);
    const auto image = test::renderComponent(pane);
    // The fixed 300 on the right puts the boundary at 700, so the divider covers columns 698 to
    // 701. A tolerance of 0 demands the exact colour in all four.
    for (int x = 698; x < 702; ++x)
        test::expectPixel(image, x, 50, 0xff555963, 0);
}
} // namespace
} // namespace kelm::ui::splitpanetest
