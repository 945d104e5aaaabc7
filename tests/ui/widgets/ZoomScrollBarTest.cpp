/*
 * Checks a bar that shows and edits a range within a total range, by dragging a thumb and by four
 * buttons that scroll and zoom. The fixture hands made-up mouse events straight to the bar's
 * handlers, so most tests need neither a window nor real input. A press picks the start, the end,
 * the body or the bare track; drags continue from that choice until the release. Listeners hear
 * about changes made by mouse or button but not about those set from code, and RecordingListener
 * notes the order of the calls and the ranges passed.
 */
#include "ui/widgets/ZoomScrollBar.h"
#include "ui/themes/BaseTheme.h"

#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelm::ui::zoomscrollbartest
{
namespace
{
using Range = ZoomScrollBar::ValueRange;

// Builds a left-button event at x, half way down a 20 px bar. downX is where the press began and
// has to stay the same through a drag; the event counts as dragged once x differs from it.
juce::MouseEvent mouseAt(juce::Component& c, float x, float downX)
{
    const juce::Point<float> p(x, 10.0f);
    const juce::Point<float> down(downX, 10.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), down, juce::Time(), 1, p != down);
}

// Several listeners write their ids to one shared log, which shows the order they were told in,
// while each keeps its own ranges. The log is held by reference and must outlive the listener.
struct RecordingListener : ZoomScrollBar::Listener
{
    RecordingListener(std::vector<int>& sharedLog, int listenerId) : log(sharedLog), id(listenerId) {}
    void rangeChanged(ZoomScrollBar* bar, Range newRange) override
    {
        log.push_back(id);
        ranges.push_back(newRange);
        // Removes a listener from inside the callback, while the bar is still going through its
        // listeners. The target may be this listener or another one.
        if (removeOnCall != nullptr)
            bar->removeListener(removeOnCall);
    }
    std::vector<int>& log;
    int id;
    std::vector<Range> ranges;
    ZoomScrollBar::Listener* removeOnCall = nullptr;
};

/** A 400 x 20 bar over [0, 1,000]: the track is (24, 4, 312, 12), so value v sits at x = 24 + 0.312 v. */
class ZoomScrollBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bar.setBounds(0, 0, 400, 20);
        bar.setTotalRange(0.0, 1000.0);
        bar.setCurrentRange(0.0, 1000.0);
        bar.addListener(&listener);
    }
    // With the total range at [0, 1000], one pixel is about 3.2 units. Values outside the range
    // give positions beyond the track, which the drag tests use on purpose.
    static float xOf(double value) { return static_cast<float>(24.0 + 0.312 * value); }
    void press(float x) { bar.mouseDown(mouseAt(bar, x, x)); }
    void drag(float x, float downX) { bar.mouseDrag(mouseAt(bar, x, downX)); }
    void release(float x, float downX) { bar.mouseUp(mouseAt(bar, x, downX)); }

    ZoomScrollBar bar;
    // Declared before listener, whose initializer takes a reference to it.
    std::vector<int> log;
    RecordingListener listener{log, 1};
};

/** Mouse positions are floats: values from the mouse agree to 0.01. */
void expectRange(Range actual, double start, double end, double tolerance = 0.01)
{
    EXPECT_NEAR(actual.start, start, tolerance);
    EXPECT_NEAR(actual.end, end, tolerance);
}

TEST_F(ZoomScrollBarTest, ButtonsLayoutAndColours)
{
    struct Row
    {
        const char* name;
        juce::Rectangle<int> bounds;
        juce::juce_wchar glyph;
    };
    // Each button is 20 px wide, and the track keeps 4 px clear of its neighbours: it starts at 20
    // + 4 = 24 and ends at 336, 4 px before the zoom-in button at 340.
    const std::vector<Row> rows = {{"scrollLeftButton", {0, 0, 20, 20}, 0xf0d9},
                                   {"zoomInButton", {340, 0, 20, 20}, 0xf00e},
                                   {"zoomOutButton", {360, 0, 20, 20}, 0xf010},
                                   {"scrollRightButton", {380, 0, 20, 20}, 0xf0da}};
    for (const auto& row : rows)
    {
        auto* button = test::findChildByName<IconButton>(bar, row.name);
        ASSERT_NE(button, nullptr) << row.name;
        EXPECT_EQ(button->getBounds(), row.bounds) << row.name;
        EXPECT_EQ(button->getLabelText(), juce::String::charToString(row.glyph)) << row.name;
        // 12 is JUCE's ConnectedOnTop (4) plus ConnectedOnBottom (8).
        EXPECT_EQ(button->getConnectedEdgeFlags(), 12) << row.name;
        EXPECT_FALSE(button->getWantsKeyboardFocus()) << row.name;
        EXPECT_TRUE(button->isVisible()) << row.name;
    }
    EXPECT_EQ(bar.getTrackArea(), juce::Rectangle<int>(24, 4, 312, 12));
    EXPECT_EQ(bar.findColour(ZoomScrollBar::trackColourId), juce::Colours::white.withAlpha(0.15f));
    EXPECT_EQ(bar.findColour(ZoomScrollBar::thumbColourId), juce::Colour(0xffc3c6cc));

    // The scroll buttons take 40 of the 50 px. Zoom out gets the 10 px that remain and zoom in
    // gets none, and the track's width stops at 0 instead of turning negative.
    bar.setSize(50, 20); // too narrow for a track between the buttons
    EXPECT_EQ(bar.getTrackArea(), juce::Rectangle<int>(24, 4, 0, 12));
    EXPECT_EQ(bar.getZoomOutButton().getBounds(), juce::Rectangle<int>(20, 0, 10, 20));
    EXPECT_EQ(bar.getZoomInButton().getBounds(), juce::Rectangle<int>(20, 0, 0, 20));
}

TEST_F(ZoomScrollBarTest, ThumbBodyAndEndBarsByPixel)
{
    struct Row
    {
        double start, end;
        std::vector<int> thumb, track;
    };
    // Over [0, 312] value v sits at x = 24 + v: end bars [p0, p0 + 2) and [p1 - 2, p1), body [p0 + 3, p1 - 3).
    const std::vector<Row> rows = {
        {100, 200, {124, 125, 127, 150, 220, 222, 223}, {123, 126, 221, 224}},
        {100, 103, {124, 125, 126}, {123, 127}}, // narrower than 6 px: no body, the end bars overlap
    };
    // The total range is as long as the track is wide, so one unit is one pixel and the expected
    // columns can be read directly from the values.
    bar.setTotalRange(0, 312);
    // In the wide case the thumb starts at 124 and ends before 224. Columns 126 and 221 are the 1
    // px gaps between the end bars and the body, and 123 and 224 lie just outside. In the narrow
    // case the bars cover 124 to 125 and 125 to 126, sharing a column.
    for (const auto& row : rows)
    {
        bar.setCurrentRange(row.start, row.end);
        const auto image = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
        // The thumb is opaque and the track is not: alpha 0.15 comes to 38 of 255. Any limit
        // between the two tells them apart, so the test needs no exact colours.
        for (int x : row.thumb)
            EXPECT_EQ(image.getPixelAt(x, 10).getAlpha(), 255) << row.start << " x " << x;
        for (int x : row.track)
            EXPECT_LT(image.getPixelAt(x, 10).getAlpha(), 128) << row.start << " x " << x;
        EXPECT_EQ(image.getPixelAt(200, 2).getAlpha(), 38) << "the track colour reaches 4 px around the track";
    }
}

TEST_F(ZoomScrollBarTest, ButtonsZoomAndScrollAndAlwaysTell)
{
    struct Row
    {
        Range before;
        // A pointer to the member function that returns the button, so one loop can press
        // whichever button the row names.
        IconButton& (ZoomScrollBar::*button)();
        Range after;
    };
    // Zooming divides or multiplies the width by 1.15 around the middle. From [100, 900] zooming
    // out gives 800 * 1.15 = 920, so 500 - 460 = 40 to 960. From the full range it would pass both
    // limits and is held at [0, 1000]. Scrolling moves both ends by 5 here and stops at the
    // limits.
    const std::vector<Row> rows = {
        {{0, 1000}, &ZoomScrollBar::getZoomInButton, {500 - 1000 / 1.15 / 2, 500 + 1000 / 1.15 / 2}},
        {{0, 1000}, &ZoomScrollBar::getZoomOutButton, {0, 1000}},
        {{100, 900}, &ZoomScrollBar::getZoomOutButton, {40, 960}},
        {{0, 400}, &ZoomScrollBar::getScrollLeftButton, {0, 400}},
        {{0, 400}, &ZoomScrollBar::getScrollRightButton, {5, 405}},
        {{700, 1000}, &ZoomScrollBar::getScrollRightButton, {700, 1000}},
    };
    for (const auto& row : rows)
    {
        bar.setCurrentRange(row.before.start, row.before.end);
        listener.ranges.clear();
        ASSERT_TRUE(test::clickButton((bar.*row.button)()));
        expectRange(bar.getCurrentRange(), row.after.start, row.after.end, 1.0e-9);
        // A listener therefore cannot take a call to mean that the range is different from before.
        ASSERT_EQ(listener.ranges.size(), 1u) << "told even when nothing changed";
        EXPECT_EQ(listener.ranges[0], bar.getCurrentRange());
    }
    bar.setCurrentRange(0, 1000);
    ASSERT_TRUE(test::clickButton(bar.getZoomInButton()));
    // States the width as a number as well, so a changed zoom factor fails here even if someone
    // adapts the expressions in the table.
    EXPECT_NEAR(bar.getCurrentRange().getWidth(), 869.5652173913, 1.0e-9);
}

TEST_F(ZoomScrollBarTest, TrackPressMovesTheNearEndThereWithWidthKept)
{
    struct Row
    {
        Range before;
        double pressAt;
        Range after;
    };
    // The end nearer to the press moves to it and the other follows at the same distance. A press
    // at 500 beside [100, 200] brings the end there and gives [400, 500], while a press at 100
    // beside [400, 500] brings the start there and gives [100, 200].
    const std::vector<Row> rows = {
        {{100, 200}, 500, {400, 500}}, {{400, 500}, 100, {100, 200}},   {{100, 200}, 990, {890, 990}},
        {{600, 800}, 100, {100, 300}}, {{100, 300}, 1000, {800, 1000}}, // the track's end value: constrained
    };
    for (const auto& row : rows)
    {
        bar.setCurrentRange(row.before.start, row.before.end);
        listener.ranges.clear();
        press(xOf(row.pressAt));
        release(xOf(row.pressAt), xOf(row.pressAt));
        expectRange(bar.getCurrentRange(), row.after.start, row.after.end);
        // The press alone makes the change and tells the listener; the release must not tell it a
        // second time.
        EXPECT_EQ(listener.ranges.size(), 1u);
    }
}

// One sequence of three drags, each starting from the range the last one left: [100, 150] after
// the end drag and [0, 150] after the start drag. Adding or removing a step changes the numbers
// expected further down.
TEST_F(ZoomScrollBarTest, EndDragsStopAtTheMiddleAndBodyDragsStayInside)
{
    bar.setCurrentRange(100, 300);
    const float endX = xOf(300);
    press(endX);
    drag(xOf(20), endX);
    expectRange(bar.getCurrentRange(), 100, 200); // the middle of [100, 300]
    // The same position moves the end again because the limit is the middle of the range as it is
    // now, not as it was at the press. The middle of [100, 200] is 150.
    drag(xOf(20), endX);
    expectRange(bar.getCurrentRange(), 100, 150);
    release(xOf(20), endX);

    const float startX = xOf(100);
    press(startX);
    drag(xOf(900), startX);
    // The start obeys the same rule from the other side: the middle of [100, 150] is 125.
    expectRange(bar.getCurrentRange(), 125, 150);
    drag(xOf(-300), startX); // clamped into the total range
    expectRange(bar.getCurrentRange(), 0, 150);
    release(xOf(-300), startX);

    const float bodyX = xOf(100);
    press(bodyX); // grabOffset 100
    // The body keeps its width of 150 and stops at the limits, however far outside the bar the
    // mouse goes.
    drag(xOf(2000), bodyX);
    expectRange(bar.getCurrentRange(), 850, 1000);
    drag(xOf(-500), bodyX);
    expectRange(bar.getCurrentRange(), 0, 150);
    drag(xOf(400), bodyX);
    // The press was 100 units into the thumb, so a mouse at 400 puts the start at 300.
    EXPECT_NEAR(bar.getCurrentRange().start, 300, 0.01); // grabOffset is a float
    EXPECT_NEAR(bar.getCurrentRange().getWidth(), 150, 1.0e-9);
    release(xOf(400), bodyX);
    // Value 600 lies outside the thumb, now at about [300, 450], so the normal cursor shows that
    // the release ended the drag.
    EXPECT_EQ(bar.getCursorAt(static_cast<int>(xOf(600))), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

TEST_F(ZoomScrollBarTest, NarrowThumbPressGrabsTheStart)
{
    bar.setCurrentRange(500, 510); // p0 180, p1 183.12
    // The press is 2 px from the start and only 1.12 px from the end, yet it takes the start. On a
    // thumb this narrow the start wins, whichever end is nearer.
    press(182.0f);
    drag(100.0f, 182.0f);
    EXPECT_NEAR(bar.getCurrentRange().start, (100.0 - 24.0) / 0.312, 0.01);
    EXPECT_EQ(bar.getCurrentRange().end, 510);
}

TEST_F(ZoomScrollBarTest, DoubleClickRestoresTheDefaultUnconstrained)
{
    bar.setDefaultRange(0, 1000);
    bar.setCurrentRange(200, 300);
    // Made shorter than the default range, so the double click would give [0, 500] if it respected
    // the total.
    bar.setTotalRange(0, 500);
    bar.mouseDoubleClick(mouseAt(bar, 100, 100));
    expectRange(bar.getCurrentRange(), 0, 1000);
    ASSERT_EQ(listener.ranges.size(), 1u);

    // The setters go by two names for the same thing in one case: what setDoubleClickRange stores
    // is what getDefaultRange returns. The listener's count stays at the one call from the double
    // click above.
    bar.setCurrentRange(10, 20);
    bar.setVisibleRange(30, 40);
    bar.setDoubleClickRange(5, 6);
    EXPECT_EQ(bar.getVisibleRange(), (Range{30, 40}));
    EXPECT_EQ(bar.getDefaultRange(), (Range{5, 6}));
    EXPECT_EQ(listener.ranges.size(), 1u) << "setting from code tells nobody";
}

TEST_F(ZoomScrollBarTest, CursorsFollowTheHitTestAndTheDrag)
{
    bar.setCurrentRange(100, 300); // p0 55.2, p1 117.6
    const juce::MouseCursor normal(juce::MouseCursor::NormalCursor);
    const juce::MouseCursor resize(juce::MouseCursor::LeftRightResizeCursor);
    EXPECT_EQ(bar.getCursorAt(80), bar.getHandCursor());
    EXPECT_NE(bar.getHandCursor(), normal);
    // The resize zones reach inwards from the thumb's ends: 56 is 0.8 px inside the start and 114
    // is 3.6 px inside the end. Position 80 is far enough from both to be the body.
    EXPECT_EQ(bar.getCursorAt(56), resize);
    EXPECT_EQ(bar.getCursorAt(114), resize);
    EXPECT_EQ(bar.getCursorAt(200), normal);
    // A press on the body starts a drag, and from then on its cursor holds even over places
    // outside the thumb, such as 200.
    press(80.0f);
    EXPECT_EQ(bar.getCursorAt(200), bar.getHandCursor()) << "the drag's cursor while dragging";
    release(80.0f, 80.0f);

    ZoomScrollBar other;
    EXPECT_EQ(other.getHandCursor(), bar.getHandCursor()) << "one picture for all bars";
}

// Every press here lands on the bare track outside the current thumb, so each one alone changes
// the range and tells the listeners.
TEST_F(ZoomScrollBarTest, ListenersLastAddedFirstAndOneMayRemoveItself)
{
    RecordingListener second(log, 2);
    RecordingListener third(log, 3);
    bar.addListener(&second);
    bar.addListener(&third);
    // Adding a listener again neither makes it heard twice nor moves it to the front, so 3 still
    // comes before 2. Adding null has no effect.
    bar.addListener(&second);
    bar.addListener(nullptr);
    third.removeOnCall = &third;
    bar.setCurrentRange(100, 200);
    press(xOf(500));
    // The third listener removes itself during its own call, and the two after it must still be
    // told. A loop that lost its place on removal would skip one of them.
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    log.clear();
    press(xOf(900));
    EXPECT_EQ(log, (std::vector<int>{2, 1}));

    log.clear();
    second.removeOnCall = &listener; // removes one not yet told: it is skipped, and nobody is told twice
    press(xOf(100));
    EXPECT_EQ(log, (std::vector<int>{2}));
}

TEST_F(ZoomScrollBarTest, UnusableTrackOrTotalDrawsNoThumbAndIgnoresTheMouse)
{
    struct Row
    {
        int width;
        Range total;
    };
    // A bar 60 px wide has no room for a track, the second total range has no length, and the
    // third runs backwards. In none of these can a position be turned into a value, so the mouse
    // must have no effect.
    const std::vector<Row> rows = {{60, {0, 1000}}, {400, {0, 0}}, {400, {500, 100}}};
    for (const auto& row : rows)
    {
        bar.setSize(row.width, 20);
        bar.setTotalRange(row.total.start, row.total.end);
        bar.setCurrentRange(0, 10);
        listener.ranges.clear();
        // The points cover a place before the track, its first pixel, one just inside it and one
        // farther along. Each gets a press, a drag, a release and a double click.
        for (float x : {10.0f, 24.0f, 26.0f, 100.0f})
        {
            press(x);
            drag(x + 30.0f, x);
            release(x + 30.0f, x);
            bar.mouseDoubleClick(mouseAt(bar, x, x));
        }
        EXPECT_TRUE(listener.ranges.empty()) << row.width;
        EXPECT_EQ(bar.getCurrentRange(), (Range{0, 10}));
        EXPECT_EQ(bar.getCursorAt(25), juce::MouseCursor(juce::MouseCursor::NormalCursor));
        const auto image = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
        // On the 60 px bar the track is empty and this loop has nothing to look at. For the other
        // two rows it checks that no column is as opaque as a thumb.
        for (int x = bar.getTrackArea().getX(); x < bar.getTrackArea().getRight(); ++x)
            ASSERT_LT(image.getPixelAt(x, 10).getAlpha(), 128) << row.width << " x " << x;
    }
}

/** A wide thumb and a narrow one, on the dark theme's panel colour. */
TEST(ZoomScrollBarScreenshotTest, WideAndNarrowThumb)
{
    struct Panel : juce::Component
    {
        Panel()
        {
            wide.setTotalRange(0, 1000);
            wide.setCurrentRange(250, 700);
            narrow.setTotalRange(0, 1000);
            // 12 units are about 3.7 px on this track, which is under the 6 px a thumb needs
            // before it shows a body, so the picture covers the case of two end bars alone.
            narrow.setCurrentRange(600, 612);
            addAndMakeVisible(wide);
            addAndMakeVisible(narrow);
            setSize(420, 64);
            wide.setBounds(10, 10, 400, 20);
            narrow.setBounds(10, 36, 400, 20);
        }
        void paint(juce::Graphics& g) override { g.fillAll(findColour(BaseTheme::panelColourId)); }
        ZoomScrollBar wide, narrow;
    } panel;
    KELM_EXPECT_SCREENSHOT(panel, "zoom-scroll-bar");
}
} // namespace
} // namespace kelm::ui::zoomscrollbartest
