/*
 * Draws shapes and text on a larger page and judges them by how much ink each pixel or region
 * holds. SetUp opens the pass, the test draws, and finish closes it, copies the pixels and makes a
 * round trip through a PNG file. Only after finish do coverage, coverageSum and inkBox have pixels
 * to read. Expected values come from geometry, such as areas and cut pixels, or from the measured
 * size of the text.
 */
#include "core/graphics/BitmapImage.h"
#include "core/graphics/Direct2DGraphics.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace graphicspicturetest
{

using namespace kelm::graphics;

// Shapes and text drawn black on white, written to a PNG in the test's temporary folder and
// checked against the coverage each pixel must get (coverage = 1 - red / 255).
class GraphicsPictureTest : public testing::Test
{
protected:
    static constexpr int width = 240;
    static constexpr int height = 120;

    void SetUp() override
    {
        graphics.beginDraw();
        graphics.clear({1, 1, 1, 1});
        graphics.setColour({1, 0, 0, 0});
    }

    // Must be called exactly once, after the drawing, because it ends the pass that SetUp began.
    // It returns void since the ASSERT macros need that.
    void finish(const std::string& name)
    {
        ASSERT_EQ(graphics.endDraw(), 0);
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        bitmap.copyPixels(pixels, width * 4);

        const auto path = std::filesystem::path(std::getenv("TMPDIR")) / (name + ".png");
        // Cairo does not copy the data but works on the vector's memory, so pixels must not be
        // resized while the surface exists. Blue, green, red, alpha in memory is what ARGB32 means
        // on a little-endian machine.
        cairo_surface_t* image =
            cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
        ASSERT_EQ(cairo_surface_write_to_png(image, path.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(image);

        // The file holds what was drawn.
        cairo_surface_t* read = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_width(read), width);
        const unsigned char* data = cairo_image_surface_get_data(read);
        // Cairo picks the stride of the image it loads, so rows are compared one by one with each
        // side's own stride.
        const int stride = cairo_image_surface_get_stride(read);
        // PNG stores colour without premultiplication. The page is opaque throughout, so the
        // conversion there and back loses nothing and the bytes can be compared exactly.
        int differences = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 4; ++x)
                differences += data[y * stride + x] != pixels[static_cast<std::size_t>(y * width * 4 + x)];
        cairo_surface_destroy(read);
        EXPECT_EQ(differences, 0);
    }

    // Red is the third byte of a pixel, hence the + 2. For (10, 5) the index is (5 x 240 + 10) x 4
    // + 2 = 4842.
    double coverage(int x, int y) const
    {
        return 1.0 - pixels[static_cast<std::size_t>((y * width + x) * 4 + 2)] / 255.0;
    }

    // Adds up coverage over columns x0 to x1 - 1 and rows y0 to y1 - 1. The result is an area in
    // pixels, which can be compared directly with the area of a shape.
    double coverageSum(int x0, int y0, int x1, int y1) const
    {
        double sum = 0.0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += coverage(x, y);
        return sum;
    }

    // Starts inside out, so the first inked pixel sets all four sides. A box that still has left
    // greater than right found no ink, which the text test checks before using it.
    struct Box
    {
        int left = width;
        int top = height;
        int right = -1;
        int bottom = -1;
    };

    // The region excludes x1 and y1, but the box returned includes its right and bottom pixels, so
    // its width is right - left + 1. The threshold drops faint pixels at the edges of letters.
    Box inkBox(int x0, int y0, int x1, int y1, double threshold = 0.1) const
    {
        Box box;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (coverage(x, y) > threshold)
                {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
        return box;
    }

    // Must stay ahead of graphics, which is constructed from it.
    BitmapImage bitmap{width, height, pixelFormatPremultipliedBgra32};
    Graphics graphics{bitmap};
    std::vector<std::uint8_t> pixels;
};

TEST_F(GraphicsPictureTest, FilledShapesCoverTheirArea)
{
    // A rectangle with edges inside pixels.
    auto rectangle = graphics.createGeometry();
    // The left edge at 10.25 leaves 0.75 of column 10, and the top at 5.5 leaves half of row 5, so
    // the corner pixel gets 0.75 x 0.5 = 0.375. The whole area is 50.5 x 34.5 = 1742.25.
    rectangle->beginFigure({10.25f, 5.5f}, false, true);
    rectangle->lineTo({60.75f, 5.5f});
    rectangle->lineTo({60.75f, 40.0f});
    rectangle->lineTo({10.25f, 40.0f});
    rectangle->endFigure(true);
    graphics.fillGeometry(rectangle);

    // A circle of radius 30 from four cubic arcs.
    constexpr float cx = 120.0f, cy = 60.0f, r = 30.0f, k = 0.5522847f * r;
    // The factor 0.5522847 is the usual distance of the control points, as a share of the radius,
    // for a cubic curve that stands in for a quarter circle. It is slightly inexact, which the
    // tolerance of 0.2 percent on the area leaves room for.
    auto circle = graphics.createGeometry();
    circle->beginFigure({cx + r, cy}, false, true);
    circle->cubicTo({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r});
    circle->cubicTo({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy});
    circle->cubicTo({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r});
    circle->cubicTo({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy});
    circle->endFigure(true);
    graphics.fillGeometry(circle);

    // A right triangle whose hypotenuse runs diagonally through pixel corners.
    auto triangle = graphics.createGeometry();
    triangle->beginFigure({170.0f, 20.0f}, false, true);
    triangle->lineTo({230.0f, 80.0f});
    triangle->lineTo({170.0f, 80.0f});
    triangle->endFigure(true);
    graphics.fillGeometry(triangle);

    finish("filled-shapes");

    EXPECT_NEAR(coverage(30, 20), 1.0, 1e-9);
    EXPECT_NEAR(coverage(10, 20), 0.75, 1.0 / 255);
    EXPECT_NEAR(coverage(60, 20), 0.75, 1.0 / 255);
    EXPECT_NEAR(coverage(30, 5), 0.5, 1.0 / 255);
    EXPECT_NEAR(coverage(10, 5), 0.375, 1.0 / 255);
    EXPECT_NEAR(coverage(30, 40), 0.0, 1e-9);
    EXPECT_NEAR(coverageSum(0, 0, 80, 60), 50.5 * 34.5, 0.5);

    // The region encloses the circle, which spans 90 to 150 and 30 to 90, with a margin of 5 and
    // touches neither of the other shapes.
    EXPECT_NEAR(coverageSum(85, 25, 155, 95), M_PI * r * r, 0.002 * M_PI * r * r);
    EXPECT_NEAR(coverage(static_cast<int>(cx), static_cast<int>(cy)), 1.0, 1e-9);

    EXPECT_NEAR(coverageSum(165, 15, 235, 85), 60.0 * 60.0 / 2.0, 2.0);
    // The steps stay away from the triangle's corners, where other edges would cut the same
    // pixels. Two rows below the hypotenuse is fully inside, two columns to its right fully
    // outside.
    for (int i = 5; i < 55; i += 7)
    {
        // Pixels the hypotenuse cuts corner to corner are half covered.
        EXPECT_NEAR(coverage(170 + i, 20 + i), 0.5, 0.04) << i;
        EXPECT_NEAR(coverage(170 + i, 22 + i), 1.0, 1e-9) << i;
        EXPECT_NEAR(coverage(172 + i, 20 + i), 0.0, 1e-9) << i;
    }
}

TEST_F(GraphicsPictureTest, TextLandsInsideItsMeasuredBoxWithTheRequestedAlignment)
{
    auto font = graphics.getFont("Arial", {24.0f, 2, 0});
    graphics.setFont(font);
    const Size size = font->measureText("Kelm");

    // The three boxes use separate bands of rows, so inkBox can examine each text by itself. The
    // last two arguments are the horizontal and the vertical alignment, going from left and top
    // through centre to right and bottom.
    graphics.drawText({10, 10, 230, 40}, "Kelm", 0, 0);
    graphics.drawText({10, 40, 230, 70}, "Kelm", 1, 1);
    graphics.drawText({10, 70, 230, 118}, "Kelm", 2, 2);
    finish("text");

    const Box left = inkBox(0, 10, width, 40);
    ASSERT_LE(left.left, left.right) << "no ink";
    EXPECT_GE(left.left, 10);
    EXPECT_LE(left.right, 10 + static_cast<int>(size.width));
    EXPECT_GT(left.right - left.left, size.width - 6);
    EXPECT_GE(left.top, 10);
    EXPECT_LE(left.bottom, 10 + static_cast<int>(size.height));
    EXPECT_GT(coverageSum(10, 10, 10 + static_cast<int>(size.width) + 1, 40), 60.0) << "strokes of four letters";

    const Box centre = inkBox(0, 40, width, 70);
    // The middle of the box is (10 + 230) / 2 = 120 across and (40 + 70) / 2 = 55 down. The
    // vertical tolerance is wider because letters without descenders do not fill their line
    // evenly.
    EXPECT_NEAR((centre.left + centre.right + 1) / 2.0, 120.0, 2.0);
    EXPECT_NEAR((centre.top + centre.bottom + 1) / 2.0, 55.0, 4.0);

    const Box right = inkBox(0, 70, width, height);
    EXPECT_NEAR(right.right + 1, 230, 3.0);
    // 0.905 is the ascent as a share of the font size, so 24 x 0.905 = 21.72 and the rest of the
    // measured height is the descent. "Kelm" has no descenders, so its ink ends at the baseline.
    EXPECT_NEAR(right.bottom + 1, 118 - (size.height - 24.0 * 0.905), 3.0) << "baseline a descent above the bottom";
}
} // namespace graphicspicturetest
