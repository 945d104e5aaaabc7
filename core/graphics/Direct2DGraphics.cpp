/*
 * Draws shapes and text on a context's cairo render target. Geometries record figures and replay
 * them as cairo paths when they are filled, stroked or used as a clip. Colour, transform and clip
 * are kept here as well as in cairo, because the context may swap its render target; target()
 * notices the swap and applies them again, so drawing code fetches the target through it. Drawing
 * belongs between beginDraw and endDraw: errors inside a pass are remembered, and endDraw returns
 * the first one.
 */
#include "core/graphics/Direct2DGraphics.h"

#include "core/graphics/GraphicsStatus.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <stdexcept>

namespace kelm::graphics
{
// The fill rule belongs to the whole geometry, so the last figure begun decides it for all of
// them. Once the sink is closed only the current point still moves.
void Direct2DGeometry::beginFigure(const Point& start, bool evenOddRule, bool filled)
{
    currentPoint = start;
    if (sinkClosed)
        return;
    evenOdd = evenOddRule;
    figures.push_back({start, filled, false, {}});
    figureOpen = true;
}

void Direct2DGeometry::endFigure(bool closed)
{
    if (sinkClosed || !figureOpen)
        return;
    figures.back().closed = closed;
    figureOpen = false;
}

// Without an open figure the segment is dropped, but the current point still moves.
void Direct2DGeometry::lineTo(const Point& point)
{
    currentPoint = point;
    if (sinkClosed || !figureOpen)
        return;
    figures.back().segments.push_back({false, {}, {}, point});
}

void Direct2DGeometry::cubicTo(const Point& control1, const Point& control2, const Point& end)
{
    currentPoint = end;
    if (sinkClosed || !figureOpen)
        return;
    figures.back().segments.push_back({true, control1, control2, end});
}

namespace
{
using DevicePoint = std::pair<double, double>;

// One Sutherland-Hodgman step: the part of the closed polygon on the side of the line
// where inside() holds. Cutting by a half-plane keeps the winding number of every point
// on that side, so fill rules and overlapping figures come out as before.
template <typename Inside, typename Cross>
void clipPolygon(const std::vector<DevicePoint>& in, std::vector<DevicePoint>& out, Inside inside, Cross cross)
{
    // The result is cleared before the input is read, so in and out must be different vectors.
    out.clear();
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const DevicePoint& a = in[i];
        // The index wraps, so the edge from the last point back to the first is cut too.
        const DevicePoint& b = in[(i + 1) % n];
        const bool aInside = inside(a);
        const bool bInside = inside(b);
        if (aInside)
            out.push_back(a);
        // A crossing is computed only when the ends lie on different sides, so for finite points
        // cross does not divide by zero.
        if (aInside != bInside)
            out.push_back(cross(a, b));
    }
}

/** Appends a figure's outline to the current path, without closing it. */
template <typename Figure>
void traceFigure(cairo_t* renderTarget, const Figure& figure)
{
    cairo_move_to(renderTarget, figure.start.x, figure.start.y);
    for (const auto& segment : figure.segments)
    {
        if (segment.cubic)
            cairo_curve_to(renderTarget, segment.control1.x, segment.control1.y, segment.control2.x, segment.control2.y,
                           segment.end.x, segment.end.y);
        else
            cairo_line_to(renderTarget, segment.end.x, segment.end.y);
    }
}
} // namespace

// Used for strokes: unfilled figures are included, and open ones stay open so that their ends get
// caps instead of a joining line.
void Direct2DGeometry::replay(cairo_t* renderTarget) const
{
    cairo_new_path(renderTarget);
    for (const auto& figure : figures)
    {
        traceFigure(renderTarget, figure);
        if (figure.closed)
            cairo_close_path(renderTarget);
    }
}

// Builds the path for fills and clips, closing each filled figure whether or not it was ended as
// closed. Straight-edged figures are cut to the surface in device space first, because cairo keeps
// path coordinates in 24.8 fixed point and far-off points would not fit.
void Direct2DGeometry::replayFilled(cairo_t* renderTarget) const
{
    cairo_new_path(renderTarget);
    cairo_surface_t* surface = cairo_get_target(renderTarget);
    // The cut adds edges along the border; two pixels outside the surface they cannot be seen.
    const double margin = 2.0;
    const double left = -margin;
    const double top = -margin;
    const double right = cairo_image_surface_get_width(surface) + margin;
    const double bottom = cairo_image_surface_get_height(surface) + margin;
    cairo_matrix_t matrix;
    cairo_get_matrix(renderTarget, &matrix);

    for (const auto& figure : figures)
    {
        if (!figure.filled)
            continue;
        bool curved = false;
        for (const auto& segment : figure.segments)
            curved = curved || segment.cubic;
        // The polygon cutter knows only end points, so a figure with a curve goes to cairo whole,
        // under the current transform.
        if (curved)
        {
            traceFigure(renderTarget, figure);
            cairo_close_path(renderTarget);
            continue;
        }

        auto toDevice = [&](const Point& p) -> DevicePoint {
            return {matrix.xx * p.x + matrix.xy * p.y + matrix.x0, matrix.yx * p.x + matrix.yy * p.y + matrix.y0};
        };
        clipped.clear();
        clipped.push_back(toDevice(figure.start));
        bool inside = true;
        // Only straight segments get here, so the end points describe the whole outline.
        for (const auto& segment : figure.segments)
            clipped.push_back(toDevice(segment.end));
        for (const auto& [x, y] : clipped)
            inside = inside && x >= left && x <= right && y >= top && y <= bottom;
        if (!inside)
        {
            auto atX = [](double x)
            {
                return [x](const DevicePoint& a, const DevicePoint& b) -> DevicePoint {
                    // The edge from (8, 0) to (12, 4) cut at x = 10 gives y = 0 + 4 * 2 / 4 = 2,
                    // the point (10, 2).
                    return {x, a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first)};
                };
            };
            auto atY = [](double y)
            {
                return [y](const DevicePoint& a, const DevicePoint& b) -> DevicePoint {
                    return {a.first + (b.first - a.first) * (y - a.second) / (b.second - a.second), y};
                };
            };
            // Four cuts, one for each side, pass the polygon back and forth between the two
            // vectors; the even number leaves the result in clipped.
            clipPolygon(
                clipped, scratch, [&](const DevicePoint& p) { return p.first <= right; }, atX(right));
            clipPolygon(
                scratch, clipped, [&](const DevicePoint& p) { return p.first >= left; }, atX(left));
            clipPolygon(
                clipped, scratch, [&](const DevicePoint& p) { return p.second <= bottom; }, atY(bottom));
            clipPolygon(
                scratch, clipped, [&](const DevicePoint& p) { return p.second >= top; }, atY(top));
        }
        // A figure wholly off the surface is cut down to nothing, and fewer than three points
        // enclose no area.
        if (clipped.size() < 3)
            continue;
        // The points are in device space already.
        cairo_identity_matrix(renderTarget);
        cairo_move_to(renderTarget, clipped[0].first, clipped[0].second);
        for (std::size_t i = 1; i < clipped.size(); ++i)
            cairo_line_to(renderTarget, clipped[i].first, clipped[i].second);
        cairo_close_path(renderTarget);
        // Cairo stores path points in device space as they are added, so changing the matrix does
        // not move them. It is put back for each figure because a curved one may follow and needs
        // it.
        cairo_set_matrix(renderTarget, &matrix);
    }
}

Direct2DGraphics::Direct2DGraphics(Direct2DContext& context_) : context(&context_)
{
    if (context->getRenderTarget() == nullptr)
        throw std::invalid_argument("In Direct2DGraphics::Direct2DGraphics: Invalid context parameter.");
    // This goes through target(), which takes the reference and applies the initial transform and
    // clip.
    setColour({1.0f, 0.0f, 0.0f, 0.0f});
    currentFont = getFont("Arial", {12.0f, 2, 0});
}

Direct2DGraphics::~Direct2DGraphics()
{
    if (appliedTarget != nullptr)
    {
        // The render target can outlive this object, so the clip is taken off it. If the context
        // has already moved to another target, the reference held here keeps the old one valid for
        // this call.
        cairo_reset_clip(appliedTarget);
        cairo_destroy(appliedTarget);
    }
}

cairo_t* Direct2DGraphics::target()
{
    cairo_t* current = context->getRenderTarget();
    // Holding a reference makes the pointer comparison reliable: the old target's address cannot
    // be reused by a new one while it is still held.
    if (current != appliedTarget)
    {
        if (appliedTarget != nullptr)
            cairo_destroy(appliedTarget);
        appliedTarget = cairo_reference(current);
        cairo_set_source_rgba(current, colour.red, colour.green, colour.blue, colour.alpha);
        // applyClip returns early when there is no clip, so the transform has to be applied
        // separately.
        applyTransform(current);
        applyClip(current);
    }
    return current;
}

// Cairo puts a context into a lasting error state when given a matrix it cannot invert. Such a
// transform, for example a horizontal scale of 0, is replaced by the identity, and
// transformInvertible tells the drawing methods to draw nothing.
void Direct2DGraphics::applyTransform(cairo_t* renderTarget)
{
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, transform[0], transform[1], transform[2], transform[3], transform[4], transform[5]);
    // cairo_matrix_invert overwrites its argument, so the test runs on a copy.
    cairo_matrix_t inverse = matrix;
    bool finite = true;
    for (float value : transform)
        finite = finite && std::isfinite(value);
    transformInvertible = finite && cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS;
    if (transformInvertible)
        cairo_set_matrix(renderTarget, &matrix);
    else
        cairo_identity_matrix(renderTarget);
}

void Direct2DGraphics::applyClip(cairo_t* renderTarget)
{
    // cairo_clip can only narrow the existing clip, so the old one must go first.
    cairo_reset_clip(renderTarget);
    if (clip == nullptr)
        return;
    // The clip keeps the transform it was set under, as a layer's mask does.
    const Transform current = transform;
    // applyTransform reads the member, so the clip's transform is swapped in for the replay.
    transform = clipTransform;
    applyTransform(renderTarget);
    // With a transform that cannot be inverted the path stays empty, and clipping to an empty path
    // hides all drawing.
    if (transformInvertible)
        clip->replayFilled(renderTarget);
    else
        cairo_new_path(renderTarget);
    cairo_set_fill_rule(renderTarget, clip->usesEvenOddRule() ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(renderTarget);
    transform = current;
    // Besides the matrix, this recomputes transformInvertible, which still describes the clip's
    // transform.
    applyTransform(renderTarget);
}

bool Direct2DGraphics::checkDrawing()
{
    // Negative codes are failures; the first one is kept and later ones do not replace it.
    if (!drawing && passStatus >= 0)
        passStatus = status::wrongState;
    return drawing;
}

void Direct2DGraphics::beginDraw()
{
    // A second beginDraw is recorded as an error, but the pass goes on and one endDraw finishes
    // it.
    if (drawing && passStatus >= 0)
        passStatus = status::wrongState;
    drawing = true;
    target();
}

StatusCode Direct2DGraphics::endDraw()
{
    if (!drawing)
    {
        // Forgets errors from drawing calls made outside a pass, so that they do not show up in
        // the next one.
        passStatus = 0;
        return status::wrongState;
    }
    drawing = false;
    cairo_t* current = target();
    cairo_surface_flush(cairo_get_target(current));
    StatusCode result = passStatus;
    const cairo_status_t engineStatus = cairo_status(current);
    if (engineStatus != CAIRO_STATUS_SUCCESS)
    {
        // An error recorded during the pass takes precedence over cairo's own.
        if (result >= 0)
            result = statusFromCairo(engineStatus);
        // A failed target stays failed; the next pass starts on a fresh one.
        context->resetRenderTarget();
    }
    passStatus = 0;
    return result;
}

void Direct2DGraphics::clear(const Colour& clearColour)
{
    if (!checkDrawing())
        return;
    cairo_t* cr = target();
    cairo_save(cr);
    // The source operator replaces pixels instead of blending, so a transparent colour really
    // empties them. The clip still limits the area.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, clearColour.red, clearColour.green, clearColour.blue, clearColour.alpha);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Direct2DGraphics::setColour(const Colour& newColour)
{
    colour = newColour;
    cairo_set_source_rgba(target(), colour.red, colour.green, colour.blue, colour.alpha);
}

std::shared_ptr<Geometry> Direct2DGraphics::createGeometry()
{
    return std::make_shared<Direct2DGeometry>();
}

void Direct2DGraphics::fillGeometry(const std::shared_ptr<Geometry>& geometry)
{
    auto* path = dynamic_cast<Direct2DGeometry*>(geometry.get());
    if (path == nullptr)
        throw std::invalid_argument("In Direct2DGraphics::fillGeometry: Invalid geometry parameter.");
    // Done before the pass check, so the geometry takes no more figures even if nothing gets
    // drawn.
    path->closeSink();
    if (!checkDrawing())
        return;
    // target() may reapply the transform, so transformInvertible is read only after it.
    cairo_t* cr = target();
    if (!transformInvertible)
        return;
    path->replayFilled(cr);
    cairo_set_fill_rule(cr, path->usesEvenOddRule() ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void Direct2DGraphics::strokeGeometry(const std::shared_ptr<Geometry>& geometry, float width)
{
    auto* path = dynamic_cast<Direct2DGeometry*>(geometry.get());
    if (path == nullptr)
        throw std::invalid_argument("In Direct2DGraphics::strokeGeometry: Invalid geometry parameter.");
    path->closeSink();
    if (!checkDrawing())
        return;
    cairo_t* cr = target();
    // Written as !(width > 0) so that not-a-number is rejected along with zero and negative
    // widths.
    if (!transformInvertible || !(width > 0.0f) || !std::isfinite(width))
        return;
    path->replay(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

bool Direct2DGraphics::addFont(const std::string& familyName, const std::string& fontFilePath)
{
    typefaces[familyName] = std::make_shared<CustomTypeface>(fontFilePath);
    return true;
}

std::shared_ptr<Font> Direct2DGraphics::getFont(const std::string& familyName, const FontProperties& properties)
{
    const auto found = typefaces.find(familyName);
    // A name that was not added through addFont is passed on with a null typeface.
    return std::make_shared<DirectWriteFont>(*context, found != typefaces.end() ? found->second : nullptr, familyName,
                                             properties);
}

void Direct2DGraphics::setFont(const std::shared_ptr<Font>& font)
{
    // A null or foreign font is accepted here; drawText is where it throws.
    currentFont = font;
}

void Direct2DGraphics::drawText(const Rectangle& rectangle, const std::string& text, int horizontalAlignment,
                                int verticalAlignment)
{
    if (verticalAlignment < 0 || verticalAlignment > 2)
        throw std::invalid_argument("In Direct2DGraphics::drawText: Invalid verticalAlignment parameter.");
    if (horizontalAlignment < 0 || horizontalAlignment > 3)
        throw std::invalid_argument("In Direct2DGraphics::drawText: Invalid horizontalAlignment parameter.");
    auto* font = dynamic_cast<DirectWriteFont*>(currentFont.get());
    if (font == nullptr)
        throw std::runtime_error("In Direct2DGraphics::drawText: Invalid current font.");
    // The alignments are stored in the font object, so other holders of the same font see them
    // change.
    font->setParagraphAlignment(verticalAlignment);
    font->setTextAlignment(horizontalAlignment);

    cairo_t* cr = target();
    // The layout is made before the pass check and released on both paths below.
    PangoLayout* layout = font->createTextLayout(text, rectangle.right - rectangle.left, cr);
    if (checkDrawing() && transformInvertible)
    {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // Pango measures in 1/1024 units, so a logical height of 20480 is 20.
        const double textHeight = static_cast<double>(logical.height) / PANGO_SCALE;
        const double boxHeight = static_cast<double>(rectangle.bottom) - rectangle.top;
        double offset = 0.0;
        // Text 20 high in a box 100 high starts 40 down when centred and 80 down at the bottom.
        // Text taller than its box gives a negative offset and sticks out above it.
        if (verticalAlignment == 1)
            offset = (boxHeight - textHeight) / 2.0;
        else if (verticalAlignment == 2)
            offset = boxHeight - textHeight;
        cairo_move_to(cr, rectangle.left, rectangle.top + offset);
        pango_cairo_show_layout(cr, layout);
        // Showing the layout leaves a current point behind, which is dropped here.
        cairo_new_path(cr);
    }
    g_object_unref(layout);
}

void Direct2DGraphics::setTransform(const Transform& newTransform)
{
    transform = newTransform;
    // An existing clip stays where it was, since it keeps the transform it was set under.
    applyTransform(target());
}

void Direct2DGraphics::setClipGeometry(const std::shared_ptr<Geometry>& geometry)
{
    cairo_t* cr = target();
    if (clip != nullptr)
    {
        // The old clip goes before the new geometry is checked, so a geometry that throws below
        // leaves drawing unclipped.
        clip = nullptr;
        cairo_reset_clip(cr);
    }
    if (geometry == nullptr)
        return;
    auto path = std::dynamic_pointer_cast<Direct2DGeometry>(geometry);
    if (path == nullptr)
        throw std::invalid_argument("In Direct2DGraphics::setClipGeometry: Invalid geometry parameter.");
    path->closeSink();
    clip = std::move(path);
    // Remembered so that applyClip can rebuild the same clip on a fresh render target after the
    // transform has changed.
    clipTransform = transform;
    applyClip(cr);
}
} // namespace kelm::graphics
