/*
 * Pins how a bitmap's pixels are stored, copied out and shared. Pixels get in either by a Graphics
 * pass that fills rectangles or by direct writes under lock, and come back through copyPixels, so
 * the checks read plain bytes. A pass must end with a zero result from endDraw before its pixels
 * are compared. The remaining cases cover refused sizes and formats, refused copy buffers, and a
 * Graphics destroyed after its bitmap.
 */
#include "core/graphics/BitmapImage.h"
#include "core/graphics/Direct2DGraphics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace bitmapimagetest
{

using namespace kelm::graphics;

namespace
{
void fillRectangle(Graphics& g, float left, float top, float right, float bottom)
{
    auto geometry = g.createGeometry();
    geometry->beginFigure({left, top}, false, true);
    geometry->lineTo({right, top});
    geometry->lineTo({right, bottom});
    geometry->lineTo({left, bottom});
    geometry->endFigure(true);
    g.fillGeometry(geometry);
}
} // namespace

TEST(BitmapImageTest, OnePixelWideAlphaBitmapCopiesOneByteARowTopFirst)
{
    BitmapImage bitmap(1, 300, pixelFormatAlpha8);
    Graphics g(bitmap);
    g.beginDraw();
    g.clear({0, 0, 0, 0});
    g.setColour({1, 1, 1, 1});
    fillRectangle(g, 0, 0, 1, 100);
    ASSERT_EQ(g.endDraw(), 0);

    // The 7 is a value that neither the clear nor the fill produces, so a byte the copy skipped
    // would show up. Rows 0 to 99 must read 255 and the rest 0, which also proves that row 0 is
    // the top.
    std::vector<std::uint8_t> row(300, 7);
    bitmap.copyPixels(row, 1);
    for (int y = 0; y < 300; ++y)
        ASSERT_EQ(row[static_cast<std::size_t>(y)], y < 100 ? 255 : 0) << "row " << y;
}

TEST(BitmapImageTest, PremultipliedColourBytesAreBlueGreenRedAlpha)
{
    BitmapImage bitmap(4, 2, pixelFormatPremultipliedBgra32);
    Graphics g(bitmap);
    g.beginDraw();
    g.clear({0, 0, 0, 0});
    // Colour takes alpha first, so this is half-transparent full red. Premultiplied red is 1.0 x
    // 0.5 x 255 = 127.5, the same as alpha, hence 128 with a tolerance of 1 for both bytes.
    g.setColour({0.5f, 1.0f, 0.0f, 0.0f});
    fillRectangle(g, 0, 0, 4, 2);
    ASSERT_EQ(g.endDraw(), 0);
    std::vector<std::uint8_t> pixels(4 * 4 * 2);
    bitmap.copyPixels(pixels, 16);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_NEAR(pixels[2], 128, 1);
    EXPECT_NEAR(pixels[3], 128, 1);
}

TEST(BitmapImageTest, UnsupportedFormatAndSizesFailWithTheStatusError)
{
    for (auto [width, height, format] : {std::tuple{10, 10, 3}, std::tuple{10, 10, -1}, std::tuple{0, 10, 2},
                                         std::tuple{10, -5, 1}, std::tuple{1 << 20, 1 << 20, 1}})
    {
        try
        {
            BitmapImage bitmap(width, height, format);
            ADD_FAILURE() << width << " x " << height << " format " << format;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_THAT(e.what(), testing::StartsWith("COM exception: "));
            if (format == 3)
            {
                EXPECT_THAT(e.what(), testing::EndsWith("(0x88982f80)"));
            }
        }
    }
}

TEST(BitmapImageTest, CopyRejectsAShortStrideOrBuffer)
{
    BitmapImage bitmap(3, 4, pixelFormatAlpha8);
    std::vector<std::uint8_t> buffer(100);
    EXPECT_THROW(bitmap.copyPixels(buffer, 2), std::runtime_error);
    // Three strides of 3 bytes and a last row of 3 make 12 bytes; 11 is one short and must throw.
    EXPECT_THROW(bitmap.copyPixels(std::span(buffer).first(3 * 3 + 2), 3), std::runtime_error);
    EXPECT_NO_THROW(bitmap.copyPixels(std::span(buffer).first(3 * 3 + 3), 3));
}

TEST(BitmapImageTest, LockIsSharedUntilTheLastUnlockAndWritesShowInCopies)
{
    BitmapImage bitmap(2, 2, pixelFormatAlpha8);
    std::uint8_t* first = bitmap.lock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bitmap.lock(), first);
    bitmap.unlock();
    bitmap.unlock();
    std::uint8_t* again = bitmap.lock();
    ASSERT_NE(again, nullptr);
    // The stride may be larger than the 2 pixels of a row, so the second row is addressed through
    // it, while copyPixels packs the rows to the stride of 2 asked for below.
    const int stride = bitmap.getStrideBytes();
    again[0] = 11;
    again[1] = 12;
    again[stride] = 21;
    again[stride + 1] = 22;
    bitmap.unlock();
    std::vector<std::uint8_t> pixels(4);
    bitmap.copyPixels(pixels, 2);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{11, 12, 21, 22}));
}

TEST(BitmapImageTest, GraphicsMayOutliveItsBitmap)
{
    auto bitmap = std::make_unique<BitmapImage>(8, 8, pixelFormatAlpha8);
    auto g = std::make_unique<Graphics>(*bitmap);
    // A clip is still set when the bitmap goes, so tearing down the graphics has state left to
    // release.
    g->setClipRectangle({0, 0, 4, 4});
    bitmap.reset();
    g.reset();
}
} // namespace bitmapimagetest
