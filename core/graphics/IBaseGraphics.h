#pragma once

#include "core/StringHelpers.h"
#include "core/graphics/Font.h"
#include "core/graphics/Geometry.h"
#include "core/graphics/GraphicsTypes.h"

#include <memory>
#include <string>

namespace kelm::graphics
{
/** The library's small 2-D drawing interface. It draws off-screen only, into a bitmap
    whose pixels the caller reads back afterwards.

    One drawing pass: beginDraw; any number of clear, setColour, setTransform,
    setClipGeometry / setClipRectangle, createGeometry + figures + fillGeometry /
    strokeGeometry, setFont + drawText; endDraw; then read the bitmap.

    Drawing calls (clear, fills, strokes, text) report nothing themselves: a failure, such
    as drawing outside a pass, shows in the status endDraw returns. Wrong arguments throw
    std::invalid_argument with texts beginning "In Direct2DGraphics::"; engine failures
    throw std::runtime_error beginning "COM exception: ". No locks: one thread at a time. */
class IBaseGraphics
{
public:
    virtual ~IBaseGraphics() = default;

    virtual void beginDraw() = 0;
    /** Ends the pass; 0 when every drawing call of the pass succeeded, a negative status
        otherwise. */
    virtual StatusCode endDraw() = 0;
    /** Sets every pixel inside the clip to the colour, ignoring the transform. */
    virtual void clear(const Colour& colour) = 0;
    /** The colour of every later fill, stroke and text. */
    virtual void setColour(const Colour& colour) = 0;
    virtual std::shared_ptr<Geometry> createGeometry() = 0;
    /** Fills the geometry's filled figures with its fill rule, antialiased by area coverage. */
    virtual void fillGeometry(const std::shared_ptr<Geometry>& geometry) = 0;
    /** Strokes every figure with the width (in transformed units), mitred joins, flat caps. */
    virtual void strokeGeometry(const std::shared_ptr<Geometry>& geometry, float width) = 0;
    /** Makes the font file available under the family name (replacing an earlier one). */
    virtual bool addFont(const std::string& familyName, const std::string& fontFilePath) = 0;
    /** A new font of the family: from the file registered under that name, else installed. */
    virtual std::shared_ptr<Font> getFont(const std::string& familyName, const FontProperties& properties) = 0;
    virtual void setFont(const std::shared_ptr<Font>& font) = 0;
    /** Draws UTF-8 text in the rectangle, word-wrapped at its width. Horizontal alignment
        0 left, 1 centre, 2 right, 3 justified; vertical 0 top, 1 centre, 2 bottom. */
    virtual void drawText(const Rectangle& rectangle, const std::string& text, int horizontalAlignment,
                          int verticalAlignment) = 0;
    /** The transform of every later drawing call (and of a clip set later). */
    virtual void setTransform(const Transform& transform) = 0;
    /** Clips later drawing to the geometry's filled area; null removes the clip. */
    virtual void setClipGeometry(const std::shared_ptr<Geometry>& geometry) = 0;

    /** Clips to the rectangle (a non-zero, filled, closed figure through its four corners). */
    void setClipRectangle(const Rectangle& rectangle);
};
} // namespace kelm::graphics
