/*
 * Owns a cairo image surface and keeps the inherited render target drawing on it. create drops the
 * old pixels first and records the new surface and size only once both surface and render target
 * exist. Cairo may hold drawing back, so copyPixels and the outermost lock flush before the memory
 * is read, and the last unlock tells cairo that the memory may have changed.
 */
#include "core/graphics/BitmapImage.h"

#include "core/graphics/GraphicsStatus.h"

#include <cairo.h>

#include <cstring>

namespace kelm::graphics
{
Direct2DBitmapData::~Direct2DBitmapData()
{
    release();
}

void Direct2DBitmapData::release()
{
    // The render target holds its own reference to the surface, so the pixels live until both
    // references are dropped. A null surface creates nothing and so cannot fail, which lets the
    // destructor come through here.
    setRenderTargetSurface(nullptr);
    if (surface != nullptr)
        cairo_surface_destroy(surface);
    surface = nullptr;
    bytesPerPixel = 0;
    width = 0;
    height = 0;
    lockCount = 0;
}

void Direct2DBitmapData::create(int newWidth, int newHeight, int pixelFormat)
{
    release();
    cairo_format_t format = CAIRO_FORMAT_INVALID;
    int bytes = 0;
    switch (pixelFormat)
    {
    case pixelFormatBgr32:
        format = CAIRO_FORMAT_RGB24;
        bytes = 4;
        break;
    case pixelFormatPremultipliedBgra32:
        format = CAIRO_FORMAT_ARGB32;
        bytes = 4;
        break;
    case pixelFormatAlpha8:
        format = CAIRO_FORMAT_A8;
        bytes = 1;
        break;
    default:
        checkGraphicsStatus(status::unsupportedPixelFormat);
    }
    if (newWidth <= 0 || newHeight <= 0)
        checkGraphicsStatus(kelm::status::invalidArgument);

    cairo_surface_t* created = cairo_image_surface_create(format, newWidth, newHeight);
    // Cairo reports failure through an error surface rather than a null pointer, so the status has
    // to be asked for.
    const cairo_status_t result = cairo_surface_status(created);
    if (result != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(created);
        checkGraphicsStatus(statusFromCairo(result));
    }
    try
    {
        setRenderTargetSurface(created);
    }
    catch (...)
    {
        // The surface member is still null at this point, so release would not free the new
        // surface.
        cairo_surface_destroy(created);
        throw;
    }
    surface = created;
    bytesPerPixel = bytes;
    width = newWidth;
    height = newHeight;
}

int Direct2DBitmapData::getStrideBytes() const
{
    return surface != nullptr ? cairo_image_surface_get_stride(surface) : 0;
}

void Direct2DBitmapData::copyPixels(std::span<std::uint8_t> buffer, int strideBytes)
{
    if (surface == nullptr)
        checkGraphicsStatus(status::wrongState);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
    // The last row needs no padding: 3 x 2 pixels of 4 bytes with stride 16 need 16 + 12 = 28
    // bytes, not 32.
    if (strideBytes < 0 || static_cast<std::size_t>(strideBytes) < rowBytes ||
        buffer.size() < (static_cast<std::size_t>(height) - 1) * static_cast<std::size_t>(strideBytes) + rowBytes)
        checkGraphicsStatus(kelm::status::invalidArgument);
    cairo_surface_flush(surface);
    const std::uint8_t* pixels = cairo_image_surface_get_data(surface);
    // Cairo pads rows to its own alignment, so source and buffer advance by different strides.
    const auto sourceStride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    if (rowBytes == 1 && strideBytes == 1)
    {
        // The mask's column: one byte a row.
        for (int y = 0; y < height; ++y)
            buffer[static_cast<std::size_t>(y)] = pixels[static_cast<std::size_t>(y) * sourceStride];
        return;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(strideBytes),
                    pixels + static_cast<std::size_t>(y) * sourceStride, rowBytes);
}

std::uint8_t* Direct2DBitmapData::lock()
{
    if (surface == nullptr)
        checkGraphicsStatus(status::wrongState);
    if (lockCount++ == 0)
        cairo_surface_flush(surface);
    return cairo_image_surface_get_data(surface);
}

void Direct2DBitmapData::unlock()
{
    // An unlock without a lock is ignored, which keeps the count from going negative.
    if (lockCount == 0)
        return;
    if (--lockCount == 0)
        cairo_surface_mark_dirty(surface);
}

BitmapImage::BitmapImage(int width_, int height_, int pixelFormat_)
    : width(width_), height(height_), pixelFormat(pixelFormat_)
{
    // A failed create throws out of the constructor, so construction does not yield a bitmap
    // without pixels.
    create(width, height, pixelFormat);
}
} // namespace kelm::graphics
