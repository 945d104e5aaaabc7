#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** A light-weight interactive layer drawn over a waveform view (anchor markers, curve points, retouch controls):
    not a component but a rectangle on a host component with virtual paint and mouse operations. Events and points
    arrive in the overlay's own coordinates ((0, 0) at the top left of its bounds). Message thread only. */
class OverlayComponent
{
public:
    virtual ~OverlayComponent() = default;

    virtual void paint(juce::Graphics&) {}
    virtual void boundsChanged(const juce::Rectangle<int>&) {}
    /** True when the overlay handled the press. */
    virtual bool mouseDown(const juce::MouseEvent&) { return false; }
    virtual bool mouseUp(const juce::MouseEvent&) { return false; }
    /** False declines the rest of the gesture: the host takes it over. */
    virtual bool mouseDrag(const juce::MouseEvent&) { return false; }
    virtual void mouseMove(const juce::MouseEvent&) {}
    virtual bool mouseDoubleClick(const juce::MouseEvent&) { return false; }
    /** True when it set cursor for the position. */
    virtual bool getMouseCursor(juce::Point<int>, juce::MouseCursor&) { return false; }
    /** False here: an overlay that does not override it never receives clicks. */
    virtual bool hitTest(int, int) { return false; }
    /** Stores the bounds (host coordinates), calls boundsChanged and repaints the whole host. */
    virtual void setBounds(const juce::Rectangle<int>& newBounds);

    juce::Rectangle<int> getBounds() const noexcept { return bounds; }
    juce::Component* getHost() const noexcept { return host; }
    /** Asks the host to repaint the overlay's bounds. */
    void repaint();

protected:
    explicit OverlayComponent(juce::Component* hostComponent) : host(hostComponent) {}

    juce::Rectangle<int> bounds;
    juce::Component* const host;
};

/** The mix-in of components that carry overlays: an ordered, non-owning list (the owner appends its overlays and
    removes them before destroying them), and the routing of painting, hit tests, mouse events and cursor queries
    to them, first in the list first, with events translated to each overlay's origin. A mouse gesture belongs to
    the overlay hit by its press until that overlay declines a drag. Message thread only. */
class OverlayHost
{
public:
    virtual ~OverlayHost() = default;

    void addOverlay(OverlayComponent* overlay) { overlays.push_back(overlay); }
    void removeOverlay(OverlayComponent* overlay);
    const std::vector<OverlayComponent*>& getOverlays() const noexcept { return overlays; }

    /** The first overlay whose bounds contain the point and whose hitTest accepts it, or null. */
    OverlayComponent* hitTestOverlays(int x, int y) const;
    /** The hit overlay becomes the gesture's owner whether or not it handles the press; a press without the left
        button has no owner and reaches no overlay. */
    bool overlayMouseDown(const juce::MouseEvent& e);
    /** True while the owner takes the drags; its first refusal ends its ownership. */
    bool overlayMouseDrag(const juce::MouseEvent& e);
    /** The owner's mouseUp; the owner stays until the next press. */
    bool overlayMouseUp(const juce::MouseEvent& e);
    /** Every overlay, inside or not. */
    void overlayMouseMove(const juce::MouseEvent& e);
    bool overlayMouseDoubleClick(const juce::MouseEvent& e);
    /** The first overlay that sets a cursor for the point. */
    bool overlayMouseCursor(juce::Point<int> point, juce::MouseCursor& cursor);
    /** Each overlay clipped to its bounds with its origin at their corner, in list order (later ones on top). */
    void paintOverlays(juce::Graphics& g);
    void layOutOverlays(int width, int height);

    /** The host's event as the overlay sees it: positions shifted by the overlay's origin, everything else kept. */
    static juce::MouseEvent translateEvent(const juce::MouseEvent& e, const OverlayComponent& overlay);

private:
    std::vector<OverlayComponent*> overlays;
    OverlayComponent* mouseOwner = nullptr;
};
