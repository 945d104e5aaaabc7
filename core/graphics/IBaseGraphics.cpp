/*
 * Turns a rectangle into an ordinary clip geometry through the virtual createGeometry and
 * setClipGeometry, so an implementation needs no rectangle clipping of its own.
 */
#include "core/graphics/IBaseGraphics.h"

namespace kelm::graphics
{
void IBaseGraphics::setClipRectangle(const Rectangle& rectangle)
{
    auto geometry = createGeometry();
    geometry->beginFigure({rectangle.left, rectangle.top}, false, true);
    geometry->lineTo({rectangle.right, rectangle.top});
    geometry->lineTo({rectangle.right, rectangle.bottom});
    geometry->lineTo({rectangle.left, rectangle.bottom});
    geometry->endFigure(true);
    setClipGeometry(geometry);
}
} // namespace kelm::graphics
