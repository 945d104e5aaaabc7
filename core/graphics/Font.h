#pragma once

#include "core/graphics/GraphicsTypes.h"

#include <cstdint>
#include <string>

namespace kelm::graphics
{
/** What getFont is asked for. */
struct FontProperties
{
    /** Em size in device-independent pixels. */
    float size = 12.0f;
    /** 0 light (300), 1 semi-light (350), 2 normal (400), 3 semi-bold (600), 4 bold (700);
        any other code gives 400. */
    std::int32_t weight = 2;
    /** 1 italic, 2 oblique, any other code upright. */
    std::int32_t style = 0;
};

/** The font weight (100 ... 900 scale) of a weight code. */
int getFontWeightForCode(std::int32_t weightCode);

enum class FontStyle
{
    normal,
    oblique,
    italic
};

/** The font style of a style code. */
FontStyle getFontStyleForCode(std::int32_t styleCode);

/** A font of the graphics layer: a family, size, weight and style, able to measure text.
    Held by shared pointers; used by the thread of the graphics object that made it. */
class Font
{
public:
    virtual ~Font() = default;

    /** Width and height of the UTF-8 text laid out without wrapping (up to 10000 units
        wide): width = the widest line without its trailing white space + 1, height = the
        height of all lines. Throws std::range_error for invalid UTF-8. */
    virtual Size measureText(const std::string& text) = 0;
};
} // namespace kelm::graphics
