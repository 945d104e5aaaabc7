#pragma once

#include "core/graphics/GraphicsTypes.h"

namespace kelm::graphics
{
/** A path builder: figures of straight and cubic Bezier segments, made by
    IBaseGraphics::createGeometry and drawn, filled or used as a clip by the graphics that
    made it. Its figures are fixed at its first use; later figures are ignored. */
class Geometry
{
public:
    virtual ~Geometry() = default;

    /** Starts a figure at the point. evenOdd chooses the even-odd fill rule, otherwise
        non-zero winding (the rule of the whole geometry is the one given last); a figure
        that is not filled is only stroked. */
    virtual void beginFigure(const Point& start, bool evenOdd, bool filled) = 0;

    /** Ends the current figure; a closed figure gets a segment back to its start. */
    virtual void endFigure(bool closed) = 0;

    virtual void lineTo(const Point& point) = 0;
    virtual void cubicTo(const Point& control1, const Point& control2, const Point& end) = 0;

    /** The last point given to beginFigure, lineTo or cubicTo; (0, 0) at first. */
    virtual Point getCurrentPoint() = 0;
};
} // namespace kelm::graphics
