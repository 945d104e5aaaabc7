#pragma once

#include "core/graphics/Direct2DContext.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelm::graphics
{
/** Pixel-format codes of bitmaps. */
inline constexpr int pixelFormatBgr32 = 0;               // 4 bytes a pixel, B G R and an unused byte
inline constexpr int pixelFormatPremultipliedBgra32 = 1; // 4 bytes a pixel, B G R A premultiplied
inline constexpr int pixelFormatAlpha8 = 2;              // 1 byte a pixel: coverage

/** Pixel storage that can be drawn into and read back. */
class BaseBitmapData
{
public:
    virtual ~BaseBitmapData() = default;
    virtual void create(int width, int height, int pixelFormat) = 0;
    virtual void copyPixels(std::span<std::uint8_t> buffer, int strideBytes) = 0;
    virtual std::uint8_t* lock() = 0;
    virtual void unlock() = 0;
};

/** An off-screen bitmap that is its own drawing context: a Graphics made on it draws into
    its pixels, which copyPixels or lock then give back. Rows run top to bottom. */
class Direct2DBitmapData : public BaseBitmapData, public Direct2DContext
{
public:
    Direct2DBitmapData() = default;
    ~Direct2DBitmapData() override;

    /** (Re)creates the pixels, width x height in the format (0, 1 or 2; contents
        undefined: clear them in the first drawing pass) and a render target on them.
        Throws the "COM exception: " error for another format (0x88982f80), a size that is
        not positive or too large (0x80070057) or a failed allocation (0x8007000e); the
        bitmap then has no pixels and no render target. */
    void create(int width, int height, int pixelFormat) override;

    /** Copies all rows, top row first, `strideBytes` apart into the buffer; each row is
        width x bytes-per-pixel bytes (the time-frequency mask's 1-pixel 8-bit bitmap gives
        one byte a row with stride 1). Throws the "COM exception: " error (0x80070057) for a
        stride shorter than a row or a buffer shorter than (height - 1) x stride + row. */
    void copyPixels(std::span<std::uint8_t> buffer, int strideBytes) override;

    /** The pixels for reading and writing, getStrideBytes() apart; nested locks share one.
        Throws the "COM exception: " error when there are no pixels. */
    std::uint8_t* lock() override;

    /** Releases one lock; after the last, drawing may use the pixels again. */
    void unlock() override;

    int getBytesPerPixel() const { return bytesPerPixel; }
    int getStrideBytes() const;

private:
    void release();

    cairo_surface_t* surface = nullptr;
    int bytesPerPixel = 0;
    int width = 0;
    int height = 0;
    int lockCount = 0;
};

/** The bitmap callers create, usually held by a shared pointer. */
class BitmapImage : public Direct2DBitmapData
{
public:
    /** See Direct2DBitmapData::create for the formats and failures. */
    BitmapImage(int width, int height, int pixelFormat);

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getPixelFormat() const { return pixelFormat; }

private:
    int width;
    int height;
    int pixelFormat;
};
} // namespace kelm::graphics
