/*
 * Exercises a curve editor through its public calls: the mapping between values and pixels, the
 * painting of curves, grid and handles, and the mouse handling that turns presses and drags into
 * listener calls. Paint tests render the editor into an image and probe single pixels whose place
 * they derive from that mapping. Mouse tests call the editor's handlers directly and compare a
 * shared text log, so both the content and the order of the notifications count. The last test
 * replaces curves from two threads while the main one paints, and then checks which curves remain.
 */
#include "ui/graphs/CurveEditor.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/graphs/Axis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace kelm::ui::curveeditortest
{
namespace
{
juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f)
        .convertedToFormat(juce::Image::ARGB);
}

void expectColour(juce::Colour got, juce::uint32 expected, int tolerance = 0)
{
    const juce::Colour want(expected);
    const auto text = "got " + got.toDisplayString(true) + ", want " + want.toDisplayString(true);
    EXPECT_NEAR(got.getRed(), want.getRed(), tolerance) << text;
    EXPECT_NEAR(got.getGreen(), want.getGreen(), tolerance) << text;
    EXPECT_NEAR(got.getBlue(), want.getBlue(), tolerance) << text;
}

// The press position handed to the event is the event's own position, for drags too, so the editor
// has to remember where a press began; the band tests depend on that. The modifiers carry no
// button flag by default, and clicks is the count that double-click handling looks at.
juce::MouseEvent eventAt(CurveEditor& editor, juce::Point<float> position, juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, position, now,
                            clicks, false);
}

/** Writes every notification as one line ("moved 3 0.50 0.25"). */
class RecordingListener : public CurveEditor::Listener
{
public:
    // Keeps a reference, not a copy: listeners that share a log show the order in which the editor
    // called them, told apart by name. The log must outlive them.
    explicit RecordingListener(std::vector<juce::String>& sharedLog, juce::String listenerName = {})
        : log(sharedLog), name(std::move(listenerName))
    {
    }

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override { add("started " + juce::String(id)); }
    void handleDragEnded(CurveEditor*, int id) override { add("ended " + juce::String(id)); }
    // Two decimals absorb the rounding between pixels and values: pixel 160 is 159 / 319 = 0.498
    // and still logs as 0.50.
    void handleMoved(CurveEditor*, int id, CurveEditor::Handle& handle) override
    {
        add("moved " + juce::String(id) + " " + juce::String(handle.x, 2) + " " + juce::String(handle.y, 2));
    }
    void handleSelected(CurveEditor*, int id) override { add("selected " + juce::String(id)); }
    void handleDoubleClicked(CurveEditor*, int id, CurveEditor::Handle&) override
    {
        add("doubleClicked " + juce::String(id));
    }
    void backgroundDoubleClicked(CurveEditor*, juce::Point<float>) override { add("backgroundDoubleClicked"); }
    void backgroundClicked(CurveEditor*, juce::Point<float>, juce::ModifierKeys) override { add("backgroundClicked"); }
    void getLabelText(CurveEditor*, juce::Point<float> value, juce::String& text) override
    {
        if (labelled)
            text = juce::String(value.x, 2) + " / " + juce::String(value.y, 2);
    }

    bool labelled = false;

private:
    void add(const juce::String& line) { log.push_back(name.isEmpty() ? line : name + ": " + line); }

    std::vector<juce::String>& log;
    juce::String name;
};

CurveEditor::Handle makeHandle(float x, float y, float size = 12.0f, int shape = 2,
                               juce::Colour colour = juce::Colour(0xff3c0000))
{
    return CurveEditor::Handle(x, y, size, shape, 0, 0, colour, {});
}

// Across, a value v lies at 1 + v x 319, and upwards at 200 - v x 199, so 0.5 gives 160.5 and
// 100.5. Values are first held to -2 to 2, so 3 lands where 2 would, and NaN counts as -2; the
// pixel result stays finite. The way back is held to 0 to 1, so a pixel outside the plot still
// gives a value inside it.
TEST(CurveEditorTest, MapsRelativeValuesToPixelsAndBack)
{
    CurveEditor editor;
    ASSERT_EQ(editor.getWidth(), 320);
    ASSERT_EQ(editor.getHeight(), 200);
    const struct
    {
        float value;
        float xPixel;
        float yPixel;
    } rows[] = {{0.0f, 1.0f, 200.0f},
                {1.0f, 320.0f, 1.0f},
                {0.5f, 160.5f, 100.5f},
                {3.0f, 1.0f + 2.0f * 319.0f, 1.0f - 199.0f},
                {-3.0f, 1.0f - 2.0f * 319.0f, 1.0f + 3.0f * 199.0f},
                {std::numeric_limits<float>::quiet_NaN(), 1.0f - 2.0f * 319.0f, 1.0f + 3.0f * 199.0f}};
    for (const auto& row : rows)
    {
        EXPECT_FLOAT_EQ(editor.xToPixel(row.value), row.xPixel) << row.value;
        EXPECT_FLOAT_EQ(editor.yToPixel(row.value), row.yPixel) << row.value;
    }
    EXPECT_FLOAT_EQ(editor.pixelToX(320.0f), 1.0f);
    EXPECT_FLOAT_EQ(editor.pixelToX(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(editor.pixelToY(200.0f), 0.0f);
    EXPECT_FLOAT_EQ(editor.pixelToY(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(editor.pixelToX(5000.0f), 1.0f);
    EXPECT_FLOAT_EQ(editor.pixelToY(-50.0f), 1.0f);

    editor.setMargins(10.0f, 5.0f);
    EXPECT_FLOAT_EQ(editor.xToPixel(0.0f), 11.0f);
    EXPECT_FLOAT_EQ(editor.xToPixel(1.0f), 310.0f);
    EXPECT_FLOAT_EQ(editor.yToPixel(1.0f), 6.0f);
    EXPECT_FLOAT_EQ(editor.pixelToY(195.0f), 0.0f);

    // Regression: with no plotting extent left the mapping back divided by zero.
    editor.setSize(10, 8);
    EXPECT_EQ(editor.pixelToX(3.0f), 0.0f);
    EXPECT_EQ(editor.pixelToY(3.0f), 0.0f);
}

// Value i of n gets x = i / (n - 1): 0, 0.5 and 1 for three values, 1/3 for the second of four
// samples.
TEST(CurveEditorTest, CurvesAreBuiltFromValuesAndTheFirstChannelOnly)
{
    const Curve fromValues(std::vector<float>{0.0f, 0.5f, 1.0f}, juce::Colours::red);
    ASSERT_EQ(fromValues.points.size(), 3u);
    EXPECT_EQ(fromValues.points[1], juce::Point<float>(0.5f, 0.5f));
    EXPECT_EQ(fromValues.fillBaseline, 0.0f);
    EXPECT_EQ(fromValues.thickness, 1.5f);

    kelm::audio::Signal32 signal(2, 4, 0.25f);
    signal.getWritePointer(0)[3] = 0.75f;
    const Curve fromSignal(signal, juce::Colours::red);
    ASSERT_EQ(fromSignal.points.size(), 4u);
    EXPECT_EQ(fromSignal.points[3], juce::Point<float>(1.0f, 0.75f));
    EXPECT_FLOAT_EQ(fromSignal.points[1].x, 1.0f / 3.0f);

    // One value gives 0 / 0, so its x is NaN, and painting leaves such a point out.
    const Curve single(std::vector<float>{0.5f}, juce::Colours::red);
    ASSERT_EQ(single.points.size(), 1u);
    EXPECT_TRUE(std::isnan(single.points[0].x));

    const Curve empty;
    EXPECT_EQ(empty.lineColour, juce::Colour(0xff000000));
    EXPECT_EQ(empty.fillColour, juce::Colour(0x00000000));
}

class CurvePaintTest : public testing::Test
{
protected:
    CurveEditor editor;
    const juce::uint32 background = 0xff232429;
};

TEST_F(CurvePaintTest, FirstAndLastPointsArePinnedToTheEdges)
{
    // 0.3 and 0.6 would lie at pixels 96.7 and 192.4, yet the line is found at 8 and 316: the end
    // points are drawn at the plot's edges whatever their own x.
    editor.setCurve(0, Curve(std::vector<juce::Point<float>>{{0.3f, 0.5f}, {0.5f, 0.5f}, {0.6f, 0.5f}},
                             juce::Colours::red, {}, 4.0f));
    const auto image = render(editor);
    const int row = static_cast<int>(editor.yToPixel(0.5f));
    expectColour(image.getPixelAt(8, row), 0xffff0000);
    expectColour(image.getPixelAt(316, row), 0xffff0000);
    expectColour(image.getPixelAt(160, 40), background);
}

TEST_F(CurvePaintTest, FillReachesItsBaselineAndCoversTheLineBelowItsCentre)
{
    // The line's centre is at 200 - 0.75 x 199 = 50.75 and its 10 pixels reach from about 46 to
    // 56; the fill runs from the centre down to the baseline at 100.5. Row 47 is thus line, 53 is
    // fill over line, 90 is fill and 110 is bare.
    Curve curve(std::vector<float>{0.75f, 0.75f}, juce::Colours::red, juce::Colours::lime, 10.0f);
    curve.fillBaseline = 0.5f;
    editor.setCurve(0, curve);
    const auto image = render(editor);
    const int line = static_cast<int>(editor.yToPixel(0.75f));
    expectColour(image.getPixelAt(160, line - 3), 0xffff0000); // the line above its centre
    expectColour(image.getPixelAt(160, line + 3), 0xff00ff00); // the fill drawn over it
    expectColour(image.getPixelAt(160, 90), 0xff00ff00);
    expectColour(image.getPixelAt(160, 110), background); // below mid-height
}

TEST_F(CurvePaintTest, CurvesAreDrawnInAscendingKeyOrder)
{
    // Key 7 is set first but drawn last, so blue covers red until it is removed; the order of the
    // setCurve calls plays no part.
    editor.setCurve(7, Curve(std::vector<float>{0.5f, 0.5f}, juce::Colours::blue, {}, 6.0f));
    editor.setCurve(3, Curve(std::vector<float>{0.5f, 0.5f}, juce::Colours::red, {}, 6.0f));
    EXPECT_TRUE(editor.hasCurve(3));
    const int row = static_cast<int>(editor.yToPixel(0.5f));
    expectColour(render(editor).getPixelAt(100, row), 0xff0000ff);
    editor.removeCurve(7);
    editor.removeCurve(99);
    EXPECT_FALSE(editor.hasCurve(7));
    expectColour(render(editor).getPixelAt(100, row), 0xffff0000);
}

// Regression: a meter's NaN padding reached the path; now a non-finite y lies below the
// plot and a non-finite x leaves its point out.
TEST_F(CurvePaintTest, NonFiniteValuesNeverReachThePlot)
{
    // Curve 0 has a lone NaN x, curve 1 has NaN for y, which maps far below the plot, and curve 2
    // must run straight across at 0.2. Had its middle point kept a place, lime would show above
    // row 100, since 0.9 lies at row 20.9. The counts leave out the outer pixels, where the border
    // and the pinned ends are.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    editor.setCurve(0, Curve(std::vector<float>{0.5f}, juce::Colours::red, juce::Colours::red));
    editor.setCurve(1, Curve(std::vector<float>{nan, nan, nan}, juce::Colours::red, {}, 4.0f));
    editor.setCurve(2, Curve(std::vector<juce::Point<float>>{{0.0f, 0.2f}, {nan, 0.9f}, {1.0f, 0.2f}},
                             juce::Colours::lime, {}, 4.0f));
    const auto image = render(editor);
    int red = 0;
    int limeAbove = 0;
    for (int y = 1; y < 199; ++y)
        for (int x = 8; x < 312; ++x)
        {
            const auto c = image.getPixelAt(x, y);
            red += c.getRed() > 200 && c.getGreen() < 50 ? 1 : 0;
            limeAbove += y < 100 && c.getGreen() > 200 ? 1 : 0;
        }
    EXPECT_EQ(red, 0);
    EXPECT_EQ(limeAbove, 0);
    expectColour(image.getPixelAt(160, static_cast<int>(editor.yToPixel(0.2f))), 0xff00ff00);
}

TEST_F(CurvePaintTest, TinyEditorDrawsBackgroundAndBorderOnly)
{
    // Margins of 8 leave 12 - 16 = -4 pixels, so there is no plot. The limit of 100 lets the
    // border's grey through (0x4c is 76) but not a red curve.
    editor.setSize(12, 12);
    editor.setMargins(8.0f, 8.0f);
    editor.setCurve(0, Curve(std::vector<float>{0.0f, 1.0f}, juce::Colours::red, juce::Colours::red));
    editor.setHandle(1, makeHandle(0.5f, 0.5f));
    const auto image = render(editor);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_LT(image.getPixelAt(x, y).getRed(), 100) << x << "," << y;
}

TEST_F(CurvePaintTest, DarkThemeColoursGridAndShadow)
{
    Axis axis;
    axis.setSize(300, 30);
    axis.setOrientation(Axis::Below);
    axis.setCustomTicks({{"a", 0.5f}});
    editor.setHorizontalAxis(&axis);
    editor.setGridLines({0.25f}, {0.9f});
    const auto image = render(editor);
    expectColour(image.getPixelAt(100, 120), background);
    expectColour(image.getPixelAt(319, 120), 0xff4c4c4c);
    expectColour(image.getPixelAt(100, 199), 0xff4c4c4c);
    // Grid: the axis's tick replaces the upright list; the lines across come from the list.
    const auto gridColumn = image.getPixelAt(static_cast<int>(editor.xToPixel(0.5f)), 120);
    EXPECT_GT(gridColumn.getRed(), 0x23 + 4);
    expectColour(image.getPixelAt(static_cast<int>(editor.xToPixel(0.9f)), 120), background);
    EXPECT_GT(image.getPixelAt(100, static_cast<int>(editor.yToPixel(0.25f))).getRed(), 0x23 + 4);
    // The inner shadow darkens the left and top edges.
    EXPECT_LT(image.getPixelAt(2, 50).getBlue(), 0x29 - 3);
    // The editor belongs to the fixture and outlives this local axis, so its pointer is cleared
    // before the test ends.
    editor.setHorizontalAxis(nullptr);

    // A plain JUCE look-and-feel defines no editor colours: the dark ones, and no shadow.
    juce::LookAndFeel_V4 plain;
    editor.setLookAndFeel(&plain);
    expectColour(render(editor).getPixelAt(2, 50), background);
    editor.setColour(CurveEditor::backgroundColourId, juce::Colours::white);
    expectColour(render(editor).getPixelAt(2, 50), 0xffffffff);
    // plain is destroyed before the fixture's editor and must no longer be in use by then.
    editor.setLookAndFeel(nullptr);
}

// The centre is cut to whole pixels (160.5 to 160), and with size 12 the area runs from 160 - 12 =
// 148 inclusive to 172 exclusive, and likewise from 88 to 112 down. That is twice the width of the
// drawn square, whose edges lie 6 pixels from the centre.
TEST(CurveEditorHandles, HitAreaReachesTheSizeFromTheCentreAndTheNearerCentreWins)
{
    CurveEditor editor;
    // Integer centre (160, 100).
    editor.setHandle(4, makeHandle(0.5f, 0.5f));
    const struct
    {
        int x;
        int y;
        int expected;
    } rows[] = {{160, 100, 4}, {148, 88, 4}, {171, 111, 4}, {147, 100, -1}, {172, 100, -1}, {160, 112, -1}};
    for (const auto& row : rows)
        EXPECT_EQ(editor.findHandleAt({row.x, row.y}), row.expected) << row.x << "," << row.y;

    // Another handle 10 pixels to the right: the nearer centre wins, a tie the lower id.
    editor.setHandle(2, makeHandle(0.5f + 10.0f / 319.0f, 0.5f));
    EXPECT_EQ(editor.findHandleAt({163, 100}), 4);
    EXPECT_EQ(editor.findHandleAt({168, 100}), 2);
    EXPECT_EQ(editor.findHandleAt({165, 100}), 2);

    EXPECT_EQ(editor.getHandle(99).rotation, 2);
    EXPECT_EQ(editor.getHandle(99).shape, 1);
    editor.removeHandle(2);
    EXPECT_FALSE(editor.hasHandle(2));
    editor.clearHandles();
    EXPECT_FALSE(editor.hasHandle(4));
}

// Outlines are centred on the origin and 1 across at their widest. rotation counts quarter turns,
// clockwise on a screen where y grows downwards, so shape 3 points down, left, up and right for 0
// to 3, and a single turn swaps its width of 1 and depth of 0.5. The probe (0.45, 0.45) for shape
// 2 lies 0.64 from the centre, outside a circle of radius 0.5, so it tells a square from a circle.
TEST(CurveEditorHandles, ShapesAreUnitOutlinesTurnedClockwise)
{
    const struct
    {
        int shape;
        int rotation;
        juce::Rectangle<float> bounds;
        juce::Point<float> inside;
    } rows[] = {{1, 0, {-0.5f, -0.5f, 1.0f, 1.0f}, {0.0f, 0.0f}},   {2, 1, {-0.5f, -0.5f, 1.0f, 1.0f}, {0.45f, 0.45f}},
                {3, 0, {-0.5f, -0.25f, 1.0f, 0.5f}, {0.0f, 0.2f}},   // points down
                {3, 1, {-0.25f, -0.5f, 0.5f, 1.0f}, {-0.2f, 0.0f}},  // left
                {3, 2, {-0.5f, -0.25f, 1.0f, 0.5f}, {0.0f, -0.2f}},  // up
                {3, 3, {-0.25f, -0.5f, 0.5f, 1.0f}, {0.2f, 0.0f}},   // right
                {4, 0, {-0.5f, -0.25f, 1.0f, 0.5f}, {0.0f, 0.2f}},   // stem down
                {4, 2, {-0.5f, -0.25f, 1.0f, 0.5f}, {0.0f, -0.2f}}}; // stem up
    for (const auto& row : rows)
    {
        CurveEditor::Handle handle;
        handle.shape = row.shape;
        handle.rotation = row.rotation;
        const auto path = handle.createShapePath();
        const auto bounds = path.getBounds();
        EXPECT_NEAR(bounds.getX(), row.bounds.getX(), 1e-5f) << row.shape << "/" << row.rotation;
        EXPECT_NEAR(bounds.getY(), row.bounds.getY(), 1e-5f) << row.shape << "/" << row.rotation;
        EXPECT_NEAR(bounds.getWidth(), row.bounds.getWidth(), 1e-5f) << row.shape << "/" << row.rotation;
        EXPECT_NEAR(bounds.getHeight(), row.bounds.getHeight(), 1e-5f) << row.shape << "/" << row.rotation;
        EXPECT_TRUE(path.contains(row.inside)) << row.shape << "/" << row.rotation;
    }
    CurveEditor::Handle none;
    none.shape = 5;
    EXPECT_TRUE(none.createShapePath().isEmpty());
}

TEST(CurveEditorHandles, HoveredHandleIsLightenedAndASelectedOneOutlinedInWhite)
{
    CurveEditor editor;
    editor.setHandle(1, makeHandle(0.5f, 0.5f));
    auto selected = makeHandle(0.25f, 0.5f);
    selected.selected = true;
    editor.setHandle(2, selected);

    auto image = render(editor);
    expectColour(image.getPixelAt(160, 100), 0xff3c0000);
    // The square starts at 160.5 - 6 = 154.5, so an outline would reach 153.25 and brighten column
    // 153; a dark pixel means that this handle has none.
    EXPECT_LT(image.getPixelAt(153, 100).getBrightness(), 0.2f);
    // The 2.5-pixel stroke reaches 1.25 pixels outside the square's edge.
    const int left = static_cast<int>(editor.xToPixel(0.25f) - 6.75f);
    EXPECT_GT(image.getPixelAt(left, 100).getBrightness(), 0.7f);

    editor.mouseMove(eventAt(editor, {160.0f, 100.0f}));
    EXPECT_EQ(editor.getHoveredHandle(), 1);
    image = render(editor);
    expectColour(image.getPixelAt(160, 100), 0xff7d5555); // 255 - (255 - c) x 2/3
}

class CurveEditorMouseTest : public testing::Test
{
protected:
    CurveEditorMouseTest()
    {
        editor.addListener(&listener);
        editor.setHandle(1, makeHandle(0.5f, 0.5f)); // integer centre (160, 100)
    }

    void press(juce::Point<float> at, juce::ModifierKeys mods = {}) { editor.mouseDown(eventAt(editor, at, mods)); }
    void drag(juce::Point<float> to, juce::ModifierKeys mods = {}) { editor.mouseDrag(eventAt(editor, to, mods)); }
    void release(juce::Point<float> at, juce::ModifierKeys mods = {}) { editor.mouseUp(eventAt(editor, at, mods)); }

    CurveEditor editor;
    std::vector<juce::String> log;
    RecordingListener listener{log};
};

// getDragMode gives 0 at rest, 1 while a handle is held and 2 while a band is drawn. The move is
// reported even though the mouse stayed put, so a listener sees a start, a move and an end for a
// plain click on a handle.
TEST_F(CurveEditorMouseTest, PressAndReleaseWithoutMovingReportsAWholeDrag)
{
    press({160.0f, 100.0f});
    EXPECT_EQ(editor.getDragMode(), 1);
    release({160.0f, 100.0f});
    EXPECT_EQ(log, (std::vector<juce::String>{"selected 1", "started 1", "moved 1 0.50 0.50", "ended 1"}));
    EXPECT_EQ(editor.getSelectedHandle(), 1);
    EXPECT_EQ(editor.getDragMode(), 0);
}

TEST_F(CurveEditorMouseTest, AltKeepsXAndAltShiftKeepsY)
{
    const juce::ModifierKeys alt(juce::ModifierKeys::altModifier);
    const juce::ModifierKeys altShift(juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier);
    const struct
    {
        juce::ModifierKeys mods;
        float x;
        float y;
    } rows[] = {{{}, 0.25f, 0.75f}, {alt, 0.5f, 0.75f}, {altShift, 0.25f, 0.5f}};
    for (const auto& row : rows)
    {
        editor.setHandle(1, makeHandle(0.5f, 0.5f));
        press({160.0f, 100.0f});
        // The target is pixel (80.75, 50.75), the place of the value (0.25, 0.75). Alt holds x at
        // 0.5; Alt with Shift holds y there instead.
        drag({1.0f + 0.25f * 319.0f, 1.0f + 0.25f * 199.0f}, row.mods);
        // Far from the handle and without modifiers: the release ends the drag but does not move
        // the handle, or the values below would be off.
        release({0.0f, 0.0f});
        EXPECT_NEAR(editor.getHandle(1).x, row.x, 1e-4f) << row.mods.getRawFlags();
        EXPECT_NEAR(editor.getHandle(1).y, row.y, 1e-4f) << row.mods.getRawFlags();
    }
}

TEST_F(CurveEditorMouseTest, DraggedHandleStaysInsideThePlot)
{
    press({160.0f, 100.0f});
    drag({5000.0f, -3000.0f});
    EXPECT_EQ(editor.getHandle(1).x, 1.0f);
    EXPECT_EQ(editor.getHandle(1).y, 1.0f);
    drag({-5000.0f, 3000.0f});
    EXPECT_EQ(editor.getHandle(1).x, 0.0f);
    EXPECT_EQ(editor.getHandle(1).y, 0.0f);
}

TEST_F(CurveEditorMouseTest, DoubleClicksButNoTripleClicks)
{
    press({160.0f, 100.0f});
    release({160.0f, 100.0f});
    log.clear();
    // JUCE calls mouseDoubleClick for a third click as well, so the editor has to look at the
    // click count.
    editor.mouseDoubleClick(eventAt(editor, {160.0f, 100.0f}, {}, 3));
    EXPECT_TRUE(log.empty());
    editor.mouseDoubleClick(eventAt(editor, {160.0f, 100.0f}, {}, 2));
    EXPECT_EQ(log, std::vector<juce::String>{"doubleClicked 1"});

    log.clear();
    press({20.0f, 20.0f});
    release({20.0f, 20.0f});
    editor.mouseDoubleClick(eventAt(editor, {20.0f, 20.0f}, {}, 2));
    EXPECT_EQ(log, (std::vector<juce::String>{"selected -1", "backgroundClicked", "backgroundDoubleClicked"}));
}

TEST_F(CurveEditorMouseTest, BandOverNoHandleIsABackgroundClick)
{
    editor.selectionEnabled = true;
    press({20.0f, 20.0f});
    EXPECT_EQ(editor.getDragMode(), 2);
    drag({60.0f, 60.0f});
    EXPECT_EQ(editor.getSelectionRect(), juce::Rectangle<int>(20, 20, 40, 40));
    release({60.0f, 60.0f});
    // The band took in no handle, so it ends as an ordinary background click. With bands enabled,
    // selected -1 is logged although nothing was selected before.
    EXPECT_EQ(log, (std::vector<juce::String>{"selected -1", "backgroundClicked"}));
    EXPECT_EQ(editor.getDragMode(), 0);
}

TEST_F(CurveEditorMouseTest, BandSelectsSelectableHandlesWhoseRoundedCentresLieInside)
{
    editor.selectionEnabled = true;
    editor.clearHandles();
    // Integer centres: 1 at (81, 51), 2 at (101, 51) not selectable, 3 at (121, 151).
    const auto at = [](int px, int py)
    {
        // The inverse of the editor's mapping, which puts the handle's centre at (px, py): for px
        // = 81, x is 80 / 319 and maps back to 1 + 80 = 81.
        auto handle = makeHandle(static_cast<float>(px - 1) / 319.0f, 1.0f - static_cast<float>(py - 1) / 199.0f);
        handle.selectable = true;
        return handle;
    };
    editor.setHandle(1, at(81, 51));
    auto fixed = at(101, 51);
    fixed.selectable = false;
    editor.setHandle(2, fixed);
    editor.setHandle(3, at(121, 151));

    // Dragged up and to the left, the band covers columns 81 to 150 and rows 51 to 120. Handle 1
    // sits on its corner and counts, 2 is inside but not selectable, and 3, at row 151, is below
    // it.
    press({150.0f, 120.0f});
    drag({81.0f, 51.0f}); // left and top edges inclusive
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({1}));
    EXPECT_EQ(editor.getSelectedHandle(), 1);
    drag({60.0f, 30.0f});
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({1}));
    release({60.0f, 30.0f});
    EXPECT_EQ(editor.getSelectedHandle(), 1); // survives the release

    // The new band drops the earlier selection. Columns 20 to 121 stop just short of handle 3; one
    // column more takes it in, and the new top at row 20 adds handle 1.
    press({20.0f, 190.0f});
    drag({121.0f, 140.0f});
    EXPECT_TRUE(editor.getHandles().isEmpty()); // right edge exclusive
    drag({122.0f, 20.0f});
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({1, 3}));
    release({122.0f, 20.0f});

    // A click on a selectable handle replaces the selection unless Shift or Ctrl is held.
    editor.deselectAllHandles();
    press({81.0f, 51.0f});
    release({81.0f, 51.0f});
    press({121.0f, 151.0f}, juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    release({121.0f, 151.0f});
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({1, 3}));
    press({81.0f, 51.0f}, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    release({81.0f, 51.0f});
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({1, 3}));
    // Puts back a handle 3 that is not marked as selected, so the plain click meets an unselected
    // handle while 1 is still selected.
    editor.setHandle(3, at(121, 151));
    press({121.0f, 151.0f});
    release({121.0f, 151.0f});
    EXPECT_EQ(editor.getHandles(), juce::Array<int>({3}));
}

TEST_F(CurveEditorMouseTest, ListenersAreCalledLastAddedFirstAndMayLeaveMidCall)
{
    RecordingListener second(log, "second");
    editor.addListener(&second);
    // Added twice, second is still called once for a click, and the null below is ignored.
    editor.addListener(&second);
    editor.addListener(nullptr);
    press({20.0f, 20.0f});
    EXPECT_TRUE(log.empty()); // nothing was selected, so nothing changed
    release({20.0f, 20.0f});
    EXPECT_EQ(log, (std::vector<juce::String>{"second: backgroundClicked", "backgroundClicked"}));

    // The last added removes the first during its call: the first is not called.
    struct Remover : CurveEditor::Listener
    {
        CurveEditor::Listener* victim = nullptr;
        int calls = 0;
        void backgroundClicked(CurveEditor* e, juce::Point<float>, juce::ModifierKeys) override
        {
            ++calls;
            // Changes the listener list in the middle of a call: the victim, whose turn is still
            // to come, is skipped, while second, between the two, is called as usual.
            e->removeListener(victim);
            e->removeListener(this);
        }
    } remover;
    remover.victim = &listener;
    editor.addListener(&remover);
    log.clear();
    press({20.0f, 20.0f});
    log.clear();
    release({20.0f, 20.0f});
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(log, (std::vector<juce::String>{"second: backgroundClicked"}));
}

TEST_F(CurveEditorMouseTest, CrosshairNeedsALabelText)
{
    editor.crosshairEnabled = true;
    const juce::ModifierKeys alt(juce::ModifierKeys::altModifier);
    // Alt with the crosshair enabled hides the pointer and makes isCrosshairVisible true, but
    // without a label text nothing is drawn: (100, 150), on the upright line, is still background.
    editor.mouseMove(eventAt(editor, {100.0f, 80.0f}, alt));
    EXPECT_EQ(editor.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NoCursor));
    EXPECT_TRUE(editor.isCrosshairVisible());
    auto image = render(editor);
    expectColour(image.getPixelAt(100, 150), 0xff232429);

    listener.labelled = true;
    editor.mouseMove(eventAt(editor, {100.0f, 80.0f}, alt));
    image = render(editor);
    expectColour(image.getPixelAt(100, 150), 0xff808080);
    expectColour(image.getPixelAt(250, 80), 0xff808080);
    const juce::Font font(13.0f);
    const int tw = static_cast<int>(font.getStringWidthFloat(editor.getValueLabelText())) + 2;
    // The box starts right of the pointer at y = 1; near the right edge it moves to its left.
    expectColour(image.getPixelAt(101 + tw - 1, 13), 0xff808080);
    // A box starting at 311 would run past the editor's width of 320, so it is placed to the left
    // of the pointer instead.
    editor.mouseMove(eventAt(editor, {310.0f, 80.0f}, alt));
    image = render(editor);
    expectColour(image.getPixelAt(310 - tw, 13), 0xff808080);

    editor.mouseMove(eventAt(editor, {100.0f, 80.0f}));
    EXPECT_FALSE(editor.isCrosshairVisible());
    EXPECT_EQ(editor.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    expectColour(render(editor).getPixelAt(100, 150), 0xff232429);
}

TEST_F(CurveEditorMouseTest, DraggedHandleCarriesTheValueLabel)
{
    editor.setLabelText("1.0 kHz");
    press({160.0f, 100.0f});
    drag({160.0f, 40.0f}); // upper half: the label goes below the handle
    const auto image = render(editor);
    EXPECT_TRUE(editor.isLabelVisible());
    const int py = static_cast<int>(editor.yToPixel(editor.getHandle(1).y));
    // With the handle at row 40 and size 12 this is 40 + 24 + 8 - 6.5 = 65.5, cut to 65; the probe
    // one row further down is inside the box.
    const int labelTop = static_cast<int>(static_cast<float>(py) + 2.0f * 12.0f + 8.0f - 6.5f);
    const auto boxPixel = image.getPixelAt(160, labelTop + 1);
    EXPECT_GT(boxPixel.getBrightness(), 0.4f);
    release({160.0f, 40.0f});
    EXPECT_FALSE(editor.isLabelVisible());
}

// Two threads replace curves 10,000 times each while the message thread paints 1000 times, the load the editor is
// made for: every paint sees whole curves, and the last curve each thread set is the one kept. How long a set
// takes is a benchmark figure (CurveEditorBench), not a pass mark; the thread-sanitizer pass runs this too.
TEST(CurveEditorThreads, CurvesAreSetFromOtherThreadsWhilePainting)
{
    CurveEditor editor;
    editor.setSize(160, 100);
    juce::Image image(juce::Image::ARGB, 160, 100, true, juce::SoftwareImageType());
    // Both writers wait for this flag, so neither gets a head start while the other thread is
    // being created.
    std::atomic<bool> go{false};
    constexpr int sets = 10000;
    const auto writer = [&](int key)
    {
        std::vector<float> values(1000);
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < sets; ++i)
        {
            std::fill(values.begin(), values.end(), static_cast<float>(i % 10) / 10.0f);
            editor.setCurve(key, Curve(values, juce::Colours::red));
            // Removal happens at i = 1, 4, 7 and so on. The last i, 9999, leaves remainder 0, so
            // the final curve stays, with 9999 % 10 / 10 = 0.9 as its value for the check below. A
            // different number of sets could end on a removal.
            if (i % 3 == 1)
                editor.removeCurve(key);
            (void)editor.hasCurve(key);
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    go = true;
    for (int i = 0; i < 1000; ++i)
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, false);
    }
    // Joined before the ASSERT lines, which return early on failure: destroying a std::thread that
    // is still joinable ends the program. It also means that no writer can change a curve while it
    // is checked.
    first.join();
    second.join();
    for (int key : {0, 1})
    {
        const auto curve = editor.getCurve(key);
        ASSERT_NE(curve, nullptr) << key;
        ASSERT_EQ(curve->points.size(), 1000u) << key;
        for (const auto& point : curve->points)
            ASSERT_FLOAT_EQ(point.y, static_cast<float>((sets - 1) % 10) / 10.0f) << key;
    }
}
} // namespace
} // namespace kelm::ui::curveeditortest
