/*
 * Drives Graphics through whole passes on small bitmaps and compares the resulting pixels,
 * messages and status codes. Many cases share a pattern: set up the Canvas, call begin, draw,
 * check that endDraw returns 0, then read pixels back. Colour, clip, transform and font belong to
 * the graphics and not to the pass, so several tests set them before begin and rely on them
 * staying in force. Bad arguments are expected as exceptions, while drawing at the wrong time is
 * expected as a status from endDraw. The last test compares narrow renderings with a wide one.
 */
#include "core/graphics/Direct2DGraphics.h"
#include "core/graphics/BitmapImage.h"
#include "core/graphics/GraphicsStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace direct2dgraphicstest
{

using namespace kelm::graphics;

namespace
{
// A geometry and a font of another implementation, which the graphics must refuse.
class ForeignGeometry : public Geometry
{
public:
    void beginFigure(const Point&, bool, bool) override {}
    void endFigure(bool) override {}
    void lineTo(const Point&) override {}
    void cubicTo(const Point&, const Point&, const Point&) override {}
    Point getCurrentPoint() override { return {}; }
};

class ForeignFont : public Font
{
public:
    Size measureText(const std::string&) override { return {}; }
};

// Builds one closed, filled figure. The last argument of beginFigure is what makes it filled;
// HollowFiguresAreStrokedButNotFilled passes false there to get an outline without an inside.
std::shared_ptr<Geometry> rectangle(IBaseGraphics& g, float left, float top, float right, float bottom,
                                    bool evenOdd = false)
{
    auto geometry = g.createGeometry();
    geometry->beginFigure({left, top}, evenOdd, true);
    geometry->lineTo({right, top});
    geometry->lineTo({right, bottom});
    geometry->lineTo({left, bottom});
    geometry->endFigure(true);
    return geometry;
}

// An 8-bit coverage canvas, 10 x 10, cleared at the start of every pass.
struct Canvas
{
    // The order of the two members matters: graphics is built from bitmap, so bitmap must be
    // declared first, and it is then destroyed last.
    BitmapImage bitmap{10, 10, pixelFormatAlpha8};
    Graphics graphics{bitmap};

    // Cleared through the pixels, since clear itself keeps to the clip.
    void begin()
    {
        std::uint8_t* p = bitmap.lock();
        // The fill runs over whole strides, so padding bytes at the row ends are zeroed as well.
        std::fill(p, p + bitmap.getStrideBytes() * 10, std::uint8_t{0});
        bitmap.unlock();
        // Only the pixels and the colour are reset here. Clip and transform carry over from before
        // the call, which the clip and transform tests depend on. Opaque white gives a coverage of
        // 255 where a shape fully covers a pixel.
        graphics.beginDraw();
        graphics.setColour({1, 1, 1, 1});
    }

    // Copies all 100 pixels with a stride of 10, so that pixel (x, y) is at y * 10 + x, for
    // example (7, 5) at 57. Call it after endDraw, once the pass has finished.
    std::vector<std::uint8_t> pixels()
    {
        std::vector<std::uint8_t> out(100);
        bitmap.copyPixels(out, 10);
        return out;
    }

    int at(int x, int y) { return pixels()[static_cast<std::size_t>(y * 10 + x)]; }
};

// Passes only for std::invalid_argument with exactly this text. An exception of another type is
// not caught here and fails the test as an unexpected exception.
void expectInvalidArgument(const std::function<void()>& call, const std::string& text)
{
    try
    {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(std::string(e.what()), text);
    }
}
} // namespace

TEST(Direct2DGraphicsTest, FreshGraphicsDrawsOpaqueBlackInArialTwelve)
{
    BitmapImage bitmap(4, 4, pixelFormatPremultipliedBgra32);
    Graphics g(bitmap);
    // Alpha comes first in Colour, so this is opaque black.
    EXPECT_EQ(g.getColour(), (Colour{1, 0, 0, 0}));
    auto* font = dynamic_cast<DirectWriteFont*>(g.getCurrentFont().get());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->getFamilyName(), "Arial");
    EXPECT_EQ(font->getSize(), 12.0f);
    EXPECT_EQ(font->getWeight(), 400);
    EXPECT_EQ(font->getStyle(), FontStyle::normal);

    g.beginDraw();
    g.clear({1, 1, 1, 1});
    g.fillGeometry(rectangle(g, 0, 0, 4, 4));
    ASSERT_EQ(g.endDraw(), 0);
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    bitmap.copyPixels(pixels, 16);
    EXPECT_EQ((std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4)),
              (std::vector<std::uint8_t>{0, 0, 0, 255}));
}

TEST(Direct2DGraphicsTest, VerticalAlignmentIsCheckedFirstAndJustifiedIsAccepted)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    g.beginDraw();
    const std::string vertical = "In Direct2DGraphics::drawText: Invalid verticalAlignment parameter.";
    const std::string horizontal = "In Direct2DGraphics::drawText: Invalid horizontalAlignment parameter.";
    // The pairs with 3 or -1 as the vertical code must report the vertical parameter. The pair 7,
    // 3 is wrong in both, which is what proves the vertical check runs first. The loop variables
    // are structured bindings, so the lambda below captures them by named copies.
    for (auto [h, v, text] : {std::tuple{0, 3, vertical}, std::tuple{7, 3, vertical}, std::tuple{0, -1, vertical},
                              std::tuple{4, 0, horizontal}, std::tuple{-1, 2, horizontal}})
        expectInvalidArgument([&, h = h, v = v] { g.drawText({0, 0, 10, 10}, "x", h, v); }, text);
    // 3 is the highest horizontal code accepted and 2 the highest vertical one, each one below a
    // value refused above.
    EXPECT_NO_THROW(g.drawText({0, 0, 10, 10}, "x", 3, 2));
    EXPECT_EQ(g.endDraw(), 0);
}

TEST(Direct2DGraphicsTest, TextNeedsAFontOfTheTextEngine)
{
    Canvas canvas;
    // Covers a font of a foreign class and no font at all. Neither is refused by setFont; the
    // error appears only when text is drawn.
    for (const auto& font : {std::shared_ptr<Font>(std::make_shared<ForeignFont>()), std::shared_ptr<Font>()})
    {
        canvas.graphics.setFont(font);
        try
        {
            canvas.graphics.drawText({0, 0, 10, 10}, "x", 0, 0);
            ADD_FAILURE();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "In Direct2DGraphics::drawText: Invalid current font.");
        }
    }
}

TEST(Direct2DGraphicsTest, GeometriesOfAnotherImplementationAreRefused)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    const auto foreign = std::make_shared<ForeignGeometry>();
    expectInvalidArgument([&] { g.fillGeometry(foreign); },
                          "In Direct2DGraphics::fillGeometry: Invalid geometry parameter.");
    expectInvalidArgument([&] { g.strokeGeometry(foreign, 1.0f); },
                          "In Direct2DGraphics::strokeGeometry: Invalid geometry parameter.");
    // An accepted clip is put in place first, so that the refused call has something to lose. A
    // caller that catches the exception must set its clip again.
    g.setClipRectangle({0, 0, 5, 5});
    EXPECT_TRUE(g.hasClip());
    expectInvalidArgument([&] { g.setClipGeometry(foreign); },
                          "In Direct2DGraphics::setClipGeometry: Invalid geometry parameter.");
    EXPECT_FALSE(g.hasClip()) << "the previous clip is gone before the new geometry is refused";
}

TEST(Direct2DGraphicsTest, NullClipRemovesTheClipAndANewClipReplacesTheOld)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    // The clip is set outside a pass and still has to apply in the next one. It keeps columns 0 to
    // 4, so x = 2 is painted and x = 7 is not.
    g.setClipRectangle({0, 0, 5, 10});
    canvas.begin();
    g.fillGeometry(rectangle(g, 0, 0, 10, 10));
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_EQ(canvas.at(2, 5), 255);
    EXPECT_EQ(canvas.at(7, 5), 0);

    // Were the new clip intersected with the old one, only the top left quarter would be painted.
    // Pixel (7, 2) lies in the new clip but outside the old, so it tells the two behaviours apart.
    g.setClipRectangle({0, 0, 10, 5});
    canvas.begin();
    g.fillGeometry(rectangle(g, 0, 0, 10, 10));
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_EQ(canvas.at(7, 2), 255) << "only the second clip is active";
    EXPECT_EQ(canvas.at(2, 7), 0);

    g.setClipGeometry(nullptr);
    EXPECT_FALSE(g.hasClip());
    canvas.begin();
    g.fillGeometry(rectangle(g, 0, 0, 10, 10));
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_EQ(canvas.at(7, 7), 255);
}

TEST(Direct2DGraphicsTest, ClearKeepsToTheClipAndIgnoresTheTransform)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    canvas.begin();
    // This transform would map the canvas to start at (3, 3). If clear obeyed it, pixel (0, 0)
    // would be left at 0 and not be part of the cleared area.
    g.setTransform({2, 0, 0, 2, 3, 3});
    g.clear({1, 1, 1, 1});
    g.setTransform(identityTransform);
    g.setClipRectangle({0, 0, 10, 5});
    // Clear replaces pixels and does not blend: half alpha over 255 gives about 128 in the top
    // five rows, where blending would have left 255. Row 9 is outside the clip and keeps the 255
    // of the first clear.
    g.clear({0.5f, 1, 1, 1});
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_NEAR(canvas.at(0, 0), 128, 1);
    EXPECT_EQ(canvas.at(0, 9), 255);
}

TEST(Direct2DGraphicsTest, ClipKeepsTheTransformItWasSetUnder)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    // The clip of columns 0 to 4 is set under a shift of 5, so it lands on columns 5 to 9. Going
    // back to the identity before drawing must not move it back.
    g.setTransform({1, 0, 0, 1, 5, 0});
    g.setClipRectangle({0, 0, 5, 10});
    g.setTransform(identityTransform);
    canvas.begin();
    g.fillGeometry(rectangle(g, 0, 0, 10, 10));
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_EQ(canvas.at(2, 5), 0);
    EXPECT_EQ(canvas.at(7, 5), 255);
}

TEST(Direct2DGraphicsTest, SameGeometryFilledTwiceDrawsTwiceAndTakesNoFiguresAfterItsFirstUse)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    auto geometry = rectangle(g, 0, 0, 5, 5);
    canvas.begin();
    // Each fill at half alpha halves what is left uncovered. After three fills the coverage is 255
    // x (1 - 0.125), about 223, so a fill that was dropped would be noticed.
    g.setColour({0.5f, 1, 1, 1});
    g.fillGeometry(geometry);
    g.fillGeometry(geometry);
    // The late figure still moves the current point to (10, 10), but it must not be drawn. Pixel
    // (9, 6) lies inside that triangle and outside the first square, so it has to stay 0.
    geometry->beginFigure({5, 5}, false, true);
    geometry->lineTo({10, 5});
    geometry->lineTo({10, 10});
    geometry->endFigure(true);
    EXPECT_EQ(geometry->getCurrentPoint(), (Point{10, 10}));
    g.fillGeometry(geometry);
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_NEAR(canvas.at(2, 2), 255 * (1 - 0.5 * 0.5 * 0.5), 1.0);
    EXPECT_EQ(canvas.at(9, 6), 0);
}

TEST(Direct2DGraphicsTest, FillRulesOfNestedSquares)
{
    for (bool evenOdd : {false, true})
    {
        Canvas canvas;
        auto& g = canvas.graphics;
        auto geometry = g.createGeometry();
        // Both squares run in the same direction. The centre therefore has a winding number of 2,
        // which is filled under the winding rule, while its two crossings make it a hole under
        // even-odd. Pixel (1, 1) is only inside the outer square and is filled either way.
        for (float inset : {0.0f, 3.0f})
        {
            geometry->beginFigure({inset, inset}, evenOdd, true);
            geometry->lineTo({10 - inset, inset});
            geometry->lineTo({10 - inset, 10 - inset});
            geometry->lineTo({inset, 10 - inset});
            geometry->endFigure(true);
        }
        canvas.begin();
        g.fillGeometry(geometry);
        ASSERT_EQ(g.endDraw(), 0);
        EXPECT_EQ(canvas.at(1, 1), 255);
        EXPECT_EQ(canvas.at(5, 5), evenOdd ? 0 : 255);
    }
}

TEST(Direct2DGraphicsTest, HollowFiguresAreStrokedButNotFilled)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    auto geometry = g.createGeometry();
    // The false at the end makes the figure hollow. Two lines are drawn explicitly, and closing
    // the figure adds the diagonal from (8, 8) back to (2, 2).
    geometry->beginFigure({2, 2}, false, false);
    geometry->lineTo({8, 2});
    geometry->lineTo({8, 8});
    geometry->endFigure(true);
    canvas.begin();
    g.fillGeometry(geometry);
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_EQ(canvas.at(7, 4), 0);
    // begin wipes the canvas, so the pixels checked next come from the stroke alone. A width of 2
    // reaches 1 to each side: the top edge at y = 2 covers rows 1 and 2.
    canvas.begin();
    g.strokeGeometry(geometry, 2.0f);
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_GT(canvas.at(5, 2), 250);
    EXPECT_GT(canvas.at(8, 5), 250);
    EXPECT_GT(canvas.at(5, 5), 250) << "the closing segment of a closed figure is stroked";
    EXPECT_EQ(canvas.at(3, 7), 0);
}

TEST(Direct2DGraphicsTest, TransformMovesDrawingAndASingularOneDrawsNothing)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    auto geometry = rectangle(g, 0, 0, 2, 2);
    // Moves the 2 x 2 square to columns 6 and 7 and rows 3 and 4. The geometry itself was built
    // before the transform was set, so the transform is applied when drawing.
    g.setTransform({1, 0, 0, 1, 6, 3});
    canvas.begin();
    g.fillGeometry(geometry);
    ASSERT_EQ(g.endDraw(), 0);
    EXPECT_EQ(canvas.at(7, 4), 255);
    EXPECT_EQ(canvas.at(1, 1), 0);

    // An all-zero matrix has no inverse and flattens each shape to a point. That counts as drawing
    // nothing and not as an error, so endDraw must still return 0.
    g.setTransform({0, 0, 0, 0, 0, 0});
    canvas.begin();
    g.fillGeometry(geometry);
    EXPECT_EQ(g.endDraw(), 0);
    const auto pixels = canvas.pixels();
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == 0; }));
}

TEST(Direct2DGraphicsTest, DrawingOutsideAPassIsReportedByEndDrawNotThrown)
{
    Canvas canvas;
    auto& g = canvas.graphics;
    EXPECT_LT(g.endDraw(), 0) << "endDraw without beginDraw";
    // The stray fill must not throw. The next endDraw returns wrongState although its own pass
    // drew nothing, and the pass after that starts afresh and returns 0.
    EXPECT_NO_THROW(g.fillGeometry(rectangle(g, 0, 0, 10, 10)));
    g.beginDraw();
    EXPECT_EQ(g.endDraw(), kelm::graphics::status::wrongState);
    canvas.begin();
    EXPECT_EQ(g.endDraw(), 0) << "the failure is reported once";
}

// A narrow bitmap sees only a slice of a long outline; the slice must get the coverage it
// gets in a bitmap that holds the whole outline, for both fill rules and self-crossings.
TEST(Direct2DGraphicsTest, NarrowBitmapShowsTheSameSliceOfALongOutlineAsAWideOne)
{
    // The fixed seed gives the same outline on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> x(0.0f, 200.0f);
    std::uniform_real_distribution<float> y(0.0f, 40.0f);
    std::vector<Point> points(60);
    for (auto& p : points)
        p = {x(rng), y(rng)};

    for (bool evenOdd : {false, true})
    {
        // Draws the same outline into a bitmap of the given width, moved left by shift. With width
        // 1 and shift 57, the single column shows what column 57 of the wide bitmap shows.
        auto render = [&](int width, float shift)
        {
            BitmapImage bitmap(width, 40, pixelFormatAlpha8);
            Graphics g(bitmap);
            auto outline = g.createGeometry();
            outline->beginFigure(points[0], evenOdd, true);
            for (std::size_t i = 1; i < points.size(); ++i)
                outline->lineTo(points[i]);
            outline->endFigure(true);
            g.beginDraw();
            g.clear({0, 0, 0, 0});
            g.setColour({1, 1, 1, 1});
            g.setTransform({1, 0, 0, 1, -shift, 0});
            g.fillGeometry(outline);
            EXPECT_EQ(g.endDraw(), 0);
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 40);
            // An alpha bitmap takes one byte per pixel, so the width serves as the stride.
            bitmap.copyPixels(pixels, width);
            return pixels;
        };
        const auto wide = render(200, 0.0f);
        for (int column : {30, 57, 100, 150})
        {
            const auto narrow = render(1, static_cast<float>(column));
            int covered = 0;
            int totalDifference = 0;
            for (int row = 0; row < 40; ++row)
            {
                const int expected = wide[static_cast<std::size_t>(row * 200 + column)];
                // Counts the rows with ink, so that a column where both renderings are blank
                // cannot pass as a match.
                covered += expected > 0;
                totalDifference += std::abs(narrow[static_cast<std::size_t>(row)] - expected);
                // Sloped edges are sampled on 15 sub-rows a pixel, so a cut that moves where
                // an edge starts may shift a pixel by a fraction of a sub-row.
                EXPECT_NEAR(narrow[static_cast<std::size_t>(row)], expected, 8)
                    << "column " << column << " row " << row << (evenOdd ? " even-odd" : " winding");
            }
            EXPECT_GT(covered, 0);
            // One sub-row is worth 255 / 15 = 17, so the limit of 8 per pixel is less than half a
            // sub-row. The total of 40 over 40 rows allows an average of 1, which stops small
            // errors from piling up in one direction.
            EXPECT_LE(totalDifference, 40) << "column " << column;
        }
    }
}
} // namespace direct2dgraphicstest
