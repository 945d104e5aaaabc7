#include "core/graphics/Direct2DContext.h"

#include "core/graphics/GraphicsStatus.h"

#include <cairo.h>
#include <pango/pangocairo.h>

namespace kelm::graphics
{
Direct2DContext::~Direct2DContext()
{
    if (renderTarget != nullptr)
        cairo_destroy(renderTarget);
    if (fontMap != nullptr)
        g_object_unref(fontMap);
}

PangoFontMap* Direct2DContext::getFontMap()
{
    if (fontMap == nullptr)
    {
        // A map of our own rather than the per-thread default: a context may move between
        // threads, and two threads must never share one font map.
        fontMap = pango_cairo_font_map_new();
        if (fontMap == nullptr)
            checkGraphicsStatus(kelm::status::fail);
    }
    return fontMap;
}

void Direct2DContext::resetRenderTarget()
{
    if (renderTarget == nullptr)
        return;
    setRenderTargetSurface(cairo_get_target(renderTarget));
}

void Direct2DContext::setRenderTargetSurface(cairo_surface_t* surface)
{
    cairo_t* created = nullptr;
    if (surface != nullptr)
    {
        created = cairo_create(surface);
        const cairo_status_t result = cairo_status(created);
        if (result != CAIRO_STATUS_SUCCESS)
        {
            cairo_destroy(created);
            checkGraphicsStatus(statusFromCairo(result));
        }
    }
    if (renderTarget != nullptr)
        cairo_destroy(renderTarget);
    renderTarget = created;
}
} // namespace kelm::graphics
