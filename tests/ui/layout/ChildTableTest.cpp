/*
 * Checks how layout values resolve against a parent's size and how one table of rows builds and
 * places a screen's children. TableScreen gives the same static table to buildChildren in its
 * constructor and to layoutChildren in resized, so both follow the same rows and member pointers.
 * The tests then read the children, their properties and their clicks back through the screen's
 * members, and finally hand the screen and its described table to the shared check.
 */
#include "ui/layout/ChildTable.h"

#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::childtabletest
{
namespace
{
using namespace ui::layout;
using ui::LayoutValue;

struct ValueCase
{
    LayoutValue value;
    int width, height, expected;
};

TEST(LayoutValueTest, ResolvesOffsetsFromTheParentsEdges)
{
    // Division is integral: W / 2 - 10 at width 601 gives 300 - 10 = 290, and H / 3 + 1 at height
    // 100 gives 33 + 1 = 34. A plain 16 ignores the parent's size.
    const ValueCase cases[] = {
        {16, 600, 400, 16},     {W - 32, 600, 400, 568},     {H - 40, 600, 400, 360}, {W / 2 - 10, 601, 0, 290},
        {W - H, 600, 400, 200}, {(W - 32) / 2, 600, 0, 284}, {W + 8, 0, 0, 8},        {H / 3 + 1, 0, 100, 34},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.resolve(c.width, c.height), c.expected) << c.width << " x " << c.height;
}

/** A screen with every way a row fills its member: made by the builder, made beforehand, held by value. */
class TableScreen : public juce::Component, public juce::Button::Listener
{
public:
    TableScreen()
    {
        // Has to exist before buildChildren runs. The test later finds "Made" on it, so the row's
        // text replaces the one given here.
        madeBeforehand = std::make_unique<juce::TextButton>("madeBeforehand", "tip");
        ui::buildChildren(*this, childTable());
        // Comes after the build because the change of size calls resized, which places the
        // children the rows point to.
        setSize(300, 200);
    }

    void resized() override { ui::layoutChildren(*this, childTable()); }
    void buttonClicked(juce::Button*) override { ++clicks; }

    static const ui::ChildTable<TableScreen>& childTable()
    {
        using T = TableScreen;
        static const ui::ChildTable<T> rows{
            {&T::title, "title", "Title", {8, 8, W - 16, 20}, {.fontHeight = 15.0f}},
            {&T::first, "first", "First", {8, 32, 100, 24}, {.radioGroup = 3, .tooltip = "The first"}},
            {&T::madeBeforehand, "madeBeforehand", "Made", {W - 108, H - 32, 100, 24}},
            {&T::byValue, "byValue", nullptr, ui::placedByScreen, {.visible = false}},
        };
        return rows;
    }

    std::unique_ptr<juce::Label> title;
    std::unique_ptr<juce::ToggleButton> first;
    std::unique_ptr<juce::TextButton> madeBeforehand;
    juce::Slider byValue;
    int clicks = 0;
};

TEST(ChildTableTest, BuildsNamesConfiguresAndListensInRowOrder)
{
    TableScreen screen;
    ASSERT_EQ(screen.getNumChildComponents(), 4);
    EXPECT_EQ(screen.getChildComponent(0), screen.title.get());
    EXPECT_EQ(screen.getChildComponent(3), &screen.byValue);
    EXPECT_EQ(screen.title->getFont().getHeight(), 15.0f);
    EXPECT_EQ(screen.first->getRadioGroupId(), 3);
    EXPECT_EQ(screen.first->getTooltip(), "The first");
    EXPECT_EQ(screen.madeBeforehand->getButtonText(), "Made");
    EXPECT_FALSE(screen.byValue.isVisible());
    EXPECT_TRUE(screen.title->isVisible());
    screen.first->triggerClick();
    screen.madeBeforehand->triggerClick();
    // triggerClick only posts the click, so the count rises once messages are pumped.
    pumpMessagesUntil([&] { return screen.clicks == 2; }, 1000);
    EXPECT_EQ(screen.clicks, 2);
}

// The generic walk over a table; each library's screens run it in their own test executable.
TEST(ChildTableTest, TheTableCheckWalksATestScreen)
{
    expectScreenFollowsTable({"TableScreen", [] { return std::make_unique<TableScreen>(); },
                              [] { return ui::describeChildren(TableScreen::childTable()); }},
                             {{500, 300}, {120, 90}});
}
} // namespace
} // namespace kelm::test::childtabletest
