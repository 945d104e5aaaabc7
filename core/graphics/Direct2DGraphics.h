#pragma once

#include "core/graphics/Direct2DContext.h"
#include "core/graphics/DirectWriteFont.h"
#include "core/graphics/IBaseGraphics.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelm::graphics
{
/** The geometry of Direct2DGraphics. It records its figures, since a path of the drawing
    engine belongs to one render target and is gone after each use; the record is
    replayed at every fill, stroke or clip. Its figures are fixed ("the sink closes") at
    its first such use: figures begun later are ignored. */
class Direct2DGeometry : public Geometry
{
public:
    Direct2DGeometry() = default;

    void beginFigure(const Point& start, bool evenOdd, bool filled) override;
    void endFigure(bool closed) override;
    void lineTo(const Point& point) override;
    void cubicTo(const Point& control1, const Point& control2, const Point& end) override;
    Point getCurrentPoint() override { return currentPoint; }

    /** Fixes the figures; later figure calls change only the current point. */
    void closeSink() { sinkClosed = true; }
    bool isSinkClosed() const { return sinkClosed; }
    bool usesEvenOddRule() const { return evenOdd; }

    /** Puts all figures on the render target's path (replacing its path), for a stroke. */
    void replay(cairo_t* renderTarget) const;

    /** Puts the filled figures on the render target's path (replacing its path), for a fill
        or a clip. Figures of straight segments are first cut to the target's pixels plus a
        margin: that keeps the coverage of every pixel and spares the rasteriser the edges
        far outside, which matters when a long outline is filled into a narrow bitmap. */
    void replayFilled(cairo_t* renderTarget) const;

private:
    struct Segment
    {
        bool cubic;
        Point control1;
        Point control2;
        Point end;
    };
    struct Figure
    {
        Point start;
        bool filled = true;
        bool closed = false;
        std::vector<Segment> segments;
    };

    using DevicePoint = std::pair<double, double>;

    Point currentPoint;
    // Scratch space of replayFilled, kept so that repeated fills do not allocate.
    mutable std::vector<DevicePoint> clipped;
    mutable std::vector<DevicePoint> scratch;
    bool sinkClosed = false;
    bool evenOdd = false;
    bool figureOpen = false;
    std::vector<Figure> figures;
};

/** The drawing interface over the engine: draws on its context's render target.
    It keeps its own reference on that target, so the bitmap may go before it (after
    that it may only be destroyed).

    A fresh object draws in opaque black with "Arial" at size 12, weight code 2, style
    code 0 (Arial is served by a metric-compatible face where it is not installed).
    A transform that cannot be inverted draws nothing, as the platform's engine does. */
class Direct2DGraphics : public IBaseGraphics
{
public:
    /** Throws std::invalid_argument "In Direct2DGraphics::Direct2DGraphics: Invalid
        context parameter." when the context has no render target (no bitmap made it). */
    explicit Direct2DGraphics(Direct2DContext& context);
    ~Direct2DGraphics() override;

    Direct2DGraphics(const Direct2DGraphics&) = delete;
    Direct2DGraphics& operator=(const Direct2DGraphics&) = delete;

    void beginDraw() override;
    StatusCode endDraw() override;
    void clear(const Colour& colour) override;
    void setColour(const Colour& colour) override;
    std::shared_ptr<Geometry> createGeometry() override;
    void fillGeometry(const std::shared_ptr<Geometry>& geometry) override;
    void strokeGeometry(const std::shared_ptr<Geometry>& geometry, float width) override;
    bool addFont(const std::string& familyName, const std::string& fontFilePath) override;
    std::shared_ptr<Font> getFont(const std::string& familyName, const FontProperties& properties) override;
    void setFont(const std::shared_ptr<Font>& font) override;
    void drawText(const Rectangle& rectangle, const std::string& text, int horizontalAlignment,
                  int verticalAlignment) override;
    void setTransform(const Transform& transform) override;
    void setClipGeometry(const std::shared_ptr<Geometry>& geometry) override;

    Colour getColour() const { return colour; }
    const std::shared_ptr<Font>& getCurrentFont() const { return currentFont; }
    bool hasClip() const { return clip != nullptr; }

private:
    /** The render target, with this object's colour, transform and clip applied again
        when the context has replaced it. */
    cairo_t* target();
    void applyTransform(cairo_t* renderTarget);
    void applyClip(cairo_t* renderTarget);
    /** False (and the pass marked failed) outside beginDraw ... endDraw. */
    bool checkDrawing();

    Direct2DContext* context;
    cairo_t* appliedTarget = nullptr;
    Colour colour;
    Transform transform = identityTransform;
    bool transformInvertible = true;
    std::shared_ptr<Direct2DGeometry> clip;
    Transform clipTransform = identityTransform;
    std::shared_ptr<Font> currentFont;
    std::map<std::string, std::shared_ptr<CustomTypeface>> typefaces;
    bool drawing = false;
    StatusCode passStatus = 0;
};

/** The graphics object callers create, one per bitmap. */
class Graphics : public Direct2DGraphics
{
public:
    using Direct2DGraphics::Direct2DGraphics;
};
} // namespace kelm::graphics
