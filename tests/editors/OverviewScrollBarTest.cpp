/*
 * Exercises a strip that shows a whole clip in miniature with the editor's visible range as a band
 * and its cursor as a line. Mouse input on the strip travels to the attached editor: a click sets
 * the cursor, a drag moves the band or one of its ends. Changes in the editor travel back as
 * repaint requests, which a recording subclass collects. The strip joins the editor's listeners on
 * attaching, so it has to be detached or moved to another editor before that editor is destroyed.
 * Painting is checked by single pixels and by a screenshot.
 */
#include "TestEditor.h"

#include "editors/OverviewScrollBar.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/ui/TestTheme.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelm::test::overviewscrollbartest
{
namespace
{
juce::MouseEvent mouseAt(juce::Component& c, int x, int downX)
{
    const juce::Point<float> p(static_cast<float>(x), 20.0f);
    const juce::Point<float> down(static_cast<float>(downX), 20.0f);
    // The last argument marks the event as dragged as soon as the current point differs from the
    // press point.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time(), down, juce::Time(), 1, p != down);
}

/** The strip with every repaint request recorded. */
class RecordingStrip final : public OverviewScrollBar
{
public:
    std::vector<juce::Rectangle<int>> repaints;

protected:
    void requestRepaint(juce::Rectangle<int> region) override
    {
        // The region is stored before the call is passed on, so the base class still repaints as
        // usual.
        repaints.push_back(region);
        OverviewScrollBar::requestRepaint(region);
    }
};

/** The clip's waveform as an alpha image: the ramp's envelope grows from the left to the full height. */
juce::Image rampMiniature(int width, int height)
{
    // Single-channel, so the image carries coverage and no colour; the strip supplies the tint.
    juce::Image image(juce::Image::SingleChannel, width, height, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    for (int x = 0; x < width; ++x)
    {
        // Half the bar's height, growing linearly with x. For height 40, the middle column gets 40
        // * 0.5 * 0.5 = 10, a bar 20 px tall around the centre. The minimum of 1 px below keeps
        // the quiet left end visible.
        const float half = static_cast<float>(height) * 0.5f * static_cast<float>(x) / static_cast<float>(width);
        g.fillRect(juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(height) * 0.5f - half, 1.0f,
                                          std::max(1.0f, 2.0f * half)));
    }
    return image;
}

// Compares channel by channel, alpha included; the tolerance absorbs rounding in blending.
bool near(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** A strip 808 x 48 over an editor showing 8,000 samples (pixelOf(s) = s / 10 + 4), with no audio I/O. */
class OverviewScrollBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.setBounds(0, 0, 800, 40);
        // The track is the width less 4 px on either side: 808 - 8 = 800 px for 8,000 samples, or
        // 10 samples a pixel.
        strip.setBounds(0, 0, 808, 48);
        strip.setEditor(&editor);
    }
    void click(int x)
    {
        strip.mouseDown(mouseAt(strip, x, x));
        strip.mouseUp(mouseAt(strip, x, x));
    }
    void dragFromTo(int from, std::vector<int> to)
    {
        // The press point stays the same for the whole gesture, as with a real mouse. The list
        // must not be empty, since the release uses its last entry.
        strip.mouseDown(mouseAt(strip, from, from));
        for (int x : to)
            strip.mouseDrag(mouseAt(strip, x, from));
        strip.mouseUp(mouseAt(strip, to.back(), from));
    }

    // Declared before the strip and therefore destroyed after it, so the strip can still leave the
    // editor's listeners.
    TestEditor editor{nullptr, makeRampClip(8000)};
    RecordingStrip strip;
};

TEST_F(OverviewScrollBarTest, ColoursAndTheMappingBetweenSamplesAndPixels)
{
    const std::pair<int, juce::Colour> colours[] = {
        {OverviewScrollBar::backgroundColourId, juce::Colour(0xff232429)},
        {OverviewScrollBar::outlineColourId, juce::Colours::white.withBrightness(0.3f)},
        {OverviewScrollBar::miniatureColourId, juce::Colour(0x80ffffff)},
        {OverviewScrollBar::visibleRangeColourId, juce::Colour(0x30e0e0ff)},
        {OverviewScrollBar::cursorColourId, juce::Colours::red}};
    for (const auto& [id, colour] : colours)
        EXPECT_EQ(strip.findColour(id), colour) << std::hex << id;

    // Samples inside one pixel round down: 9 / 10 + 4 = 4, while 10 reaches pixel 5.
    for (const std::int64_t s : {0, 5, 9, 10, 4321, 8000})
        EXPECT_EQ(strip.pixelOf(s), s / 10 + 4) << s;
    for (const int x : {4, 5, 404, 804})
        EXPECT_EQ(strip.sampleAt(x), 10 * (x - 4)) << x;

    // 1,000 samples over 800 px: 1.25 samples a pixel, halves rounded away from zero.
    TestEditor short1000(nullptr, makeRampClip(1000));
    strip.setEditor(&short1000);
    // For x = 6, (6 - 4) * 1.25 = 2.5 becomes 3; for x = 2, -2.5 becomes -3. Points left of the
    // track give negative samples, so sampleAt() does not clamp.
    const std::pair<int, std::int64_t> rounded[] = {{5, 1}, {6, 3}, {2, -3}, {3, -1}, {7, 4}};
    for (const auto& [x, sample] : rounded)
        EXPECT_EQ(strip.sampleAt(x), sample) << x;
    strip.setEditor(&editor); // before the short editor goes

    OverviewScrollBar detached;
    detached.setBounds(0, 0, 808, 48);
    // Without an editor there is no scale: a pixel maps to sample 0, and a sample maps to the left
    // end of the track.
    EXPECT_EQ(detached.sampleAt(400), 0);
    EXPECT_EQ(detached.pixelOf(4000), 4);
    strip.setSize(9, 48); // 1 px of track: too narrow to map
    EXPECT_EQ(strip.sampleAt(5), 0);
}

TEST_F(OverviewScrollBarTest, HitTestAndCursors)
{
    editor.setRange({2000, 4000}); // band from 204 to 404
    const juce::MouseCursor resize(juce::MouseCursor::LeftRightResizeCursor);
    const juce::MouseCursor hand = juce::SharedResourcePointer<ui::OpenHandCursor>()->cursor;
    const juce::MouseCursor normal(juce::MouseCursor::NormalCursor);
    struct Row
    {
        int x, mode;
    };
    // Either end can be grabbed within 4 px, limits included: 200..208 around 204 and 400..408
    // around 404. Modes: 0 outside, 1 the band's body, 2 its start, 3 its end.
    for (const Row& row :
         std::vector<Row>{{199, 0}, {200, 2}, {208, 2}, {209, 1}, {300, 1}, {399, 1}, {400, 3}, {408, 3}, {409, 0}})
    {
        EXPECT_EQ(strip.hitTest(row.x), row.mode) << row.x;
        EXPECT_EQ(strip.getCursorAt(row.x), row.mode == 0 ? normal : row.mode == 1 ? hand : resize) << row.x;
    }
    // The band runs from 204 to 208, so pixel 206 is within reach of both ends and the order of
    // the checks decides.
    editor.setRange({2000, 2040}); // band 4 px wide: the start wins
    EXPECT_EQ(strip.hitTest(206), 2);
}

TEST_F(OverviewScrollBarTest, ClicksMoveTheCursorAndDragsScrollOrZoomInsideTheSource)
{
    editor.setRange({2000, 4000});
    click(300); // inside the band
    // (300 - 4) * 10 = 2960. A click inside the band places the cursor just as one outside does.
    EXPECT_EQ(editor.getCursorPosition(), 2960);
    click(700); // outside
    EXPECT_EQ(editor.getCursorPosition(), 6960);
    click(806); // past the end: clamped
    // Pixel 806 maps to 8,020, beyond the 8,000 samples. The clamp belongs to the click, since the
    // mapping itself is unlimited.
    EXPECT_EQ(editor.getCursorPosition(), 8000);

    struct Row
    {
        SampleRange before;
        int from;
        std::vector<int> to;
        SampleRange after;
    };
    // A body drag shifts by the distance from the press: 50 px are 500 samples, and the length of
    // 2,000 is kept at both limits. An end drag moves one edge and holds the other: the start
    // taken to pixel 500 is (500 - 4) * 10 = 4960, past the end at 4,000, so the two swap. The
    // place of the press decides the mode, so passing over the band later does not grab it.
    const std::vector<Row> rows = {
        {{2000, 4000}, 300, {350}, {2500, 4500}},
        {{2000, 4000}, 300, {900}, {6000, 8000}},      // the body stops at the end
        {{2000, 4000}, 300, {900, -100}, {0, 2000}},   // and at the start
        {{2000, 4000}, 204, {500}, {4000, 4960}},      // the start dragged past the end: ordered
        {{2000, 4000}, 204, {-50}, {0, 4000}},         //
        {{2000, 4000}, 404, {100}, {960, 2000}},       // the end dragged past the start
        {{2000, 4000}, 404, {2000}, {2000, 8000}},     //
        {{2000, 4000}, 100, {300, 500}, {2000, 4000}}, // outside the band: no drag
        {{0, 8000}, 300, {600}, {0, 8000}},            // a band over everything cannot move
    };
    for (const auto& row : rows)
    {
        editor.setRange(row.before);
        // Read again for each row, so the check compares the cursor before and after this one
        // gesture.
        const auto cursor = editor.getCursorPosition();
        dragFromTo(row.from, row.to);
        EXPECT_EQ(editor.getRange(), row.after) << row.from << " to " << row.to.back();
        EXPECT_EQ(editor.getCursorPosition(), cursor) << "a drag does not move the cursor";
    }
}

TEST_F(OverviewScrollBarTest, CursorMoveRepaintsTheOldAndNewColumnsOnly)
{
    editor.setCursorPosition(1000, false);
    (void)strip.createComponentSnapshot(strip.getLocalBounds()); // draws the cursor at pixel 104
    // Requests from the setup and the snapshot are dropped, leaving those of the next move.
    strip.repaints.clear();
    editor.setCursorPosition(5000, false);
    // Each region is 4 px wide and starts 2 px before the cursor's pixel: 104 gives 102, and
    // sample 5,000 at pixel 504 gives 502.
    EXPECT_EQ(strip.repaints, (std::vector<juce::Rectangle<int>>{{102, 0, 4, 48}, {502, 0, 4, 48}}));
    strip.repaints.clear();
    editor.setRange({1000, 3000});
    // A range change moves the band, so the whole strip is repainted instead of single columns.
    EXPECT_EQ(strip.repaints, (std::vector<juce::Rectangle<int>>{{0, 0, 808, 48}}));
}

TEST_F(OverviewScrollBarTest, LeavesTheEditorsListWhenReattachedOrDestroyed)
{
    TestEditor other(nullptr, makeRampClip(8000));
    strip.setEditor(&other);
    strip.repaints.clear();
    editor.setRange({100, 200});
    // The editor just left must not reach the strip any more, or the range change would have
    // recorded a region.
    EXPECT_TRUE(strip.repaints.empty());
    strip.setEditor(&editor); // before the other editor goes

    auto destroyed = std::make_unique<OverviewScrollBar>();
    destroyed->setEditor(&editor);
    // A second entry in the list could survive the single removal on destruction and leave a
    // dangling pointer.
    destroyed->setEditor(&editor); // joins once
    destroyed.reset();
    editor.setCursorPosition(300, false); // would reach the destroyed strip
    editor.setRange({0, 8000});
    // Reaching this line is the result: the calls above passed without touching the destroyed
    // strip.
    SUCCEED();
}

TEST_F(OverviewScrollBarTest, PaintsMiniatureCursorBandEndsShadowAndOutline)
{
    editor.overviewRenderer = rampMiniature;
    editor.setRange({2000, 4000});         // band 204..404
    editor.setCursorPosition(6000, false); // column 604
    // Scale 1 makes image pixels equal component pixels, so the coordinates below follow from the
    // mapping.
    const auto image = strip.createComponentSnapshot(strip.getLocalBounds(), true, 1.0f);
    const juce::Colour background(0xff232429);
    const juce::Colour tinted = background.overlaidWith(juce::Colour(0x80ffffff));

    // The ramp is still low at x = 100 and stays close to the middle row, so row 30 shows bare
    // background.
    EXPECT_TRUE(near(image.getPixelAt(100, 30), background)) << "outside the miniature";
    EXPECT_TRUE(near(image.getPixelAt(700, 24), tinted)) << image.getPixelAt(700, 24).toDisplayString(true);
    EXPECT_TRUE(near(image.getPixelAt(604, 30), juce::Colours::red));
    // Row 40 lies below the ramp at this column, so the band's tint sits directly on the
    // background.
    EXPECT_TRUE(near(image.getPixelAt(300, 40), background.overlaidWith(juce::Colour(0x30e0e0ff))));
    // The ends lie outside the band: 4 px left of 204 and 4 px from 404 on. The samples are their
    // outermost columns.
    for (const int x : {200, 203, 404, 407})
        EXPECT_TRUE(near(image.getPixelAt(x, 24), juce::Colour(0xffeeac18))) << x;
    EXPECT_FALSE(near(image.getPixelAt(200, 1), juce::Colour(0xffeeac18))) << "a rounded outer corner";
    // The shadow covers this pixel, so the expected colour is blended with it and the tolerance is
    // wider.
    EXPECT_TRUE(near(image.getPixelAt(203, 1).withAlpha(1.0f),
                     juce::Colour(0xffeeac18).overlaidWith(juce::Colour(0x32000000)), 12))
        << "the inner corner is square (under the shadow)";
    // The dark theme's shadow darkens the top and left 6 px; the outline frames everything.
    EXPECT_LT(image.getPixelAt(100, 1).getBrightness(), image.getPixelAt(100, 10).getBrightness());
    EXPECT_LT(image.getPixelAt(1, 30).getBrightness(), image.getPixelAt(10, 30).getBrightness());
    const juce::Colour outline = juce::Colours::white.withBrightness(0.3f);
    // One point on each side, in the first and last column and the first and last row of 808 x 48.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 20}, {807, 20}, {300, 0}, {300, 47}})
        EXPECT_TRUE(near(image.getPixelAt(x, y), outline)) << x << ", " << y;
}

TEST(OverviewScrollBarThemeTest, NoShadowUnderATransparentShadowAndOnlyFrameWithoutEditor)
{
    TestTheme theme; // a theme without a shadow
    OverviewScrollBar strip;
    strip.setLookAndFeel(&theme);
    strip.setBounds(0, 0, 200, 48);
    strip.mouseDown(mouseAt(strip, 100, 100)); // no editor: ignored
    strip.mouseDrag(mouseAt(strip, 150, 100));
    strip.mouseUp(mouseAt(strip, 150, 100));
    const auto image = strip.createComponentSnapshot(strip.getLocalBounds(), true, 1.0f);
    // The loops leave out the 1 px frame. Exact equality holds here because nothing is blended
    // over the background; the assertion stops at the first wrong pixel.
    for (int y = 1; y < 47; ++y)
        for (int x = 1; x < 199; ++x)
            ASSERT_EQ(image.getPixelAt(x, y), juce::Colour(0xff232429)) << x << ", " << y;
    // Detaches the theme, which the strip refers to without owning.
    strip.setLookAndFeel(nullptr);
}

/** A clip's miniature with the visible band and the cursor, on the dark theme. */
TEST(OverviewScrollBarScreenshotTest, MiniatureBandAndCursor)
{
    TestEditor editor(nullptr, makeRampClip(8000));
    editor.setBounds(0, 0, 800, 40);
    editor.overviewRenderer = rampMiniature;
    // The band runs from pixel 254 to 454, which keeps it clear of the cursor at 604.
    editor.setRange({2500, 4500});
    editor.setCursorPosition(6000, false);
    OverviewScrollBar strip;
    strip.setBounds(0, 0, 808, 48);
    strip.setEditor(&editor);
    KELM_EXPECT_SCREENSHOT(strip, "overview-strip");
}
} // namespace
} // namespace kelm::test::overviewscrollbartest
