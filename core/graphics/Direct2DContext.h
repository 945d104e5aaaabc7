#pragma once

// The drawing engine's handles, declared as the engine declares them so that callers of
// this layer need not include its headers.
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontMap PangoFontMap;

namespace kelm::graphics
{
/** A drawing context: the render target that graphics draw on, and the context's own
    text services (the installed fonts, as seen through fontconfig).

    Every bitmap is a drawing context and makes its own; contexts are never shared, so
    separate contexts may draw at the same time on different threads. A context and
    everything drawing on it is used by one thread at a time. */
class Direct2DContext
{
public:
    /** No render target until a bitmap creates one. Does not allocate text services
        before they are first asked for. */
    Direct2DContext() = default;
    virtual ~Direct2DContext();

    Direct2DContext(const Direct2DContext&) = delete;
    Direct2DContext& operator=(const Direct2DContext&) = delete;

    /** The render target, or null before a bitmap has created one. */
    cairo_t* getRenderTarget() const { return renderTarget; }

    /** The installed fonts of this context, created on first use. Throws the
        "COM exception: " error when they cannot be set up. */
    PangoFontMap* getFontMap();

    /** Replaces the render target by a fresh one on the same surface, dropping its drawing
        state (transform, clip, source). Used after the old one failed: the engine keeps a
        failed target failed for good. Does nothing without a render target. */
    void resetRenderTarget();

protected:
    /** Draws on the surface from now on (the context takes its own reference); a null
        surface removes the render target. Throws the "COM exception: " error when the
        render target cannot be created. */
    void setRenderTargetSurface(cairo_surface_t* surface);

private:
    cairo_t* renderTarget = nullptr;
    PangoFontMap* fontMap = nullptr;
};
} // namespace kelm::graphics
