/*
 * Routes a host component's painting, mouse events and cursor queries to the rectangles in its
 * overlays list. A press picks mouseOwner by hit test, and drags and the release go to that owner
 * alone, while moves visit the whole list and double clicks run a fresh hit test. Events pass
 * through translateEvent, so overlays work in their own coordinates. Boolean results tell the
 * caller whether an overlay took the event.
 */
#include "editors/OverlayHost.h"

#include <algorithm>

void OverlayComponent::setBounds(const juce::Rectangle<int>& newBounds)
{
    bounds = newBounds;
    boundsChanged(newBounds);
    if (host != nullptr)
        host->repaint();
}

void OverlayComponent::repaint()
{
    if (host != nullptr)
        host->repaint(bounds);
}

void OverlayHost::removeOverlay(OverlayComponent* overlay)
{
    std::erase(overlays, overlay);
    // Without this a later drag or release would call through a pointer to a removed overlay.
    if (mouseOwner == overlay)
        mouseOwner = nullptr;
}

juce::MouseEvent OverlayHost::translateEvent(const juce::MouseEvent& e, const OverlayComponent& overlay)
{
    // The press position is shifted by the same offset, so drag distances stay unchanged; with
    // bounds at (100, 20), a point at (130, 50) becomes (30, 30).
    const auto offset = overlay.getBounds().getPosition().toFloat();
    return juce::MouseEvent(e.source, e.position - offset, e.mods, e.pressure, e.orientation, e.rotation, e.tiltX,
                            e.tiltY, e.eventComponent, e.originalComponent, e.eventTime,
                            e.getMouseDownPosition().toFloat() - offset, e.mouseDownTime, e.getNumberOfClicks(),
                            e.mouseWasDraggedSinceMouseDown());
}

OverlayComponent* OverlayHost::hitTestOverlays(int x, int y) const
{
    for (auto* overlay : overlays)
    {
        const auto b = overlay->getBounds();
        if (b.contains(x, y) && overlay->hitTest(x - b.getX(), y - b.getY()))
            return overlay;
    }
    return nullptr;
}

bool OverlayHost::overlayMouseDown(const juce::MouseEvent& e)
{
    // Overlays edit with the left button; any other press (a right click's context menu) is the host's, or a
    // right click on a curve would insert a point.
    mouseOwner = e.mods.isLeftButtonDown() ? hitTestOverlays(e.x, e.y) : nullptr;
    return mouseOwner != nullptr && mouseOwner->mouseDown(translateEvent(e, *mouseOwner));
}

bool OverlayHost::overlayMouseDrag(const juce::MouseEvent& e)
{
    if (mouseOwner != nullptr && mouseOwner->mouseDrag(translateEvent(e, *mouseOwner)))
        return true;
    // Dropping the owner also keeps the release from reaching an overlay that declined a drag.
    mouseOwner = nullptr;
    return false;
}

bool OverlayHost::overlayMouseUp(const juce::MouseEvent& e)
{
    return mouseOwner != nullptr && mouseOwner->mouseUp(translateEvent(e, *mouseOwner));
}

void OverlayHost::overlayMouseMove(const juce::MouseEvent& e)
{
    for (auto* overlay : overlays)
        overlay->mouseMove(translateEvent(e, *overlay));
}

bool OverlayHost::overlayMouseDoubleClick(const juce::MouseEvent& e)
{
    auto* overlay = hitTestOverlays(e.x, e.y);
    return overlay != nullptr && overlay->mouseDoubleClick(translateEvent(e, *overlay));
}

bool OverlayHost::overlayMouseCursor(juce::Point<int> point, juce::MouseCursor& cursor)
{
    // No bounds test happens here, so an overlay must judge for itself whether the point, possibly
    // negative, concerns it.
    return std::any_of(overlays.begin(), overlays.end(),
                       [&](OverlayComponent* overlay)
                       { return overlay->getMouseCursor(point - overlay->getBounds().getPosition(), cursor); });
}

void OverlayHost::paintOverlays(juce::Graphics& g)
{
    for (auto* overlay : overlays)
    {
        const juce::Graphics::ScopedSaveState state(g);
        // Clip before moving the origin, since the bounds are in host coordinates. The saved state
        // undoes both before the next overlay.
        g.reduceClipRegion(overlay->getBounds());
        g.setOrigin(overlay->getBounds().getPosition());
        overlay->paint(g);
    }
}

void OverlayHost::layOutOverlays(int width, int height)
{
    for (auto* overlay : overlays)
        overlay->setBounds({0, 0, width, height});
}
