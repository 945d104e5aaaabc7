#pragma once

#include "core/StringHelpers.h"

#include <string>

/** Status codes of the drawing, text and imaging layer, in the platform's numbering so
    that error texts and logs read the same as the general status codes of
    core/StringHelpers.h. */
namespace kelm::graphics
{
namespace status
{
/** A drawing call outside beginDraw ... endDraw, or endDraw without beginDraw. */
inline constexpr StatusCode wrongState = static_cast<StatusCode>(0x88990001u);
/** A bitmap pixel-format code other than 0, 1 or 2. */
inline constexpr StatusCode unsupportedPixelFormat = static_cast<StatusCode>(0x88982F80u);
/** A font file that cannot be read as a font. */
inline constexpr StatusCode badFontFile = static_cast<StatusCode>(0x88985000u);
} // namespace status

/** The message of a status code: the graphics codes above, otherwise kelm::getStatusMessage. */
std::string getGraphicsStatusMessage(StatusCode code);

/** Does nothing for code >= 0; otherwise throws std::runtime_error
    "COM exception: <message>(0x<eight lowercase hex digits>)". */
void checkGraphicsStatus(StatusCode code);

/** The status code standing for a Cairo status (cairo_status_t as int): 0 for success. */
StatusCode statusFromCairo(int cairoStatus);
} // namespace kelm::graphics
