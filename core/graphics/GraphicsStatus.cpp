/*
 * Translates between Cairo results, integer status codes and exceptions. statusFromCairo folds a
 * Cairo status into one of a few codes, with fail for those it does not list. checkGraphicsStatus
 * turns a negative code into a runtime_error whose text comes from getGraphicsStatusMessage, which
 * hands codes outside its own three to getStatusMessage.
 */
#include "core/graphics/GraphicsStatus.h"

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace kelm::graphics
{
std::string getGraphicsStatusMessage(StatusCode code)
{
    switch (code)
    {
    case status::wrongState:
        return "The object was not in the correct state to process the method.";
    case status::unsupportedPixelFormat:
        return "The bitmap pixel format is unsupported.";
    case status::badFontFile:
        return "Indicates an error in an input file such as a font file.";
    default:
        return getStatusMessage(code);
    }
}

void checkGraphicsStatus(StatusCode code)
{
    if (code >= 0)
        return;
    char hex[16];
    // The unsigned cast prints the bit pattern of the negative code, so wrongState reads
    // (0x88990001): twelve characters plus the terminator, within the sixteen of the buffer.
    std::snprintf(hex, sizeof hex, "(0x%08x)", static_cast<std::uint32_t>(code));
    throw std::runtime_error("COM exception: " + getGraphicsStatusMessage(code) + hex);
}

StatusCode statusFromCairo(int cairoStatus)
{
    switch (static_cast<cairo_status_t>(cairoStatus))
    {
    case CAIRO_STATUS_SUCCESS:
        return kelm::status::ok;
    case CAIRO_STATUS_NO_MEMORY:
        return kelm::status::outOfMemory;
    case CAIRO_STATUS_INVALID_SIZE:
    case CAIRO_STATUS_INVALID_STRIDE:
    case CAIRO_STATUS_INVALID_MATRIX:
    case CAIRO_STATUS_INVALID_FORMAT:
    case CAIRO_STATUS_INVALID_STRING:
        return kelm::status::invalidArgument;
    case CAIRO_STATUS_INVALID_RESTORE:
    case CAIRO_STATUS_INVALID_POP_GROUP:
    case CAIRO_STATUS_NO_CURRENT_POINT:
    case CAIRO_STATUS_SURFACE_FINISHED:
        return status::wrongState;
    case CAIRO_STATUS_FILE_NOT_FOUND:
        return kelm::status::fileNotFound;
    default:
        return kelm::status::fail;
    }
}
} // namespace kelm::graphics
