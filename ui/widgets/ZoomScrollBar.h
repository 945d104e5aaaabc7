#pragma once

#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kelm::ui
{
/** The open hand shown over draggable bodies (JUCE's own dragging hand is decoded from a GIF by a loader that reads
    out of bounds). Hold it through juce::SharedResourcePointer: one picture while any holder lives. */
struct OpenHandCursor
{
    OpenHandCursor();
    juce::MouseCursor cursor;
};

/** A horizontal scroll bar over a numeric range whose thumb scrolls when dragged by its body and zooms when dragged
    by either end, with scroll-left, zoom-in, zoom-out and scroll-right buttons that auto-repeat while held. Every
    change made by the user reaches the listeners; setting the range from code does not.

    A track narrower than one pixel or a total range whose maximum is not above its minimum shows no thumb and
    ignores the mouse, so listeners only ever hear finite ranges from the track. Message thread only. */
class ZoomScrollBar : public juce::Component, public juce::Button::Listener
{
public:
    enum ColourIds
    {
        trackColourId = 0x2001a00,
        thumbColourId = 0x2001a01
    };

    /** A pair of values, start and end; nothing orders them. */
    struct ValueRange
    {
        double start = 0.0;
        double end = 0.0;

        double getWidth() const noexcept { return end - start; }
        friend bool operator==(const ValueRange&, const ValueRange&) = default;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The user moved or resized the current range (also sent by a button press that changed nothing). The
            default forwards to zoomScrollBarMoved, for listeners that read the bar instead. */
        virtual void rangeChanged(ZoomScrollBar* bar, ValueRange newRange);
        virtual void zoomScrollBarMoved(ZoomScrollBar*) {}
    };

    /** The flag has no effect: the bar is always horizontal. */
    explicit ZoomScrollBar(bool flag = false);
    ~ZoomScrollBar() override;

    /** Stores and repaints; the current range is left as it is. */
    void setTotalRange(double minimum, double maximum);
    ValueRange getTotalRange() const noexcept { return totalRange; }
    /** Stores and repaints; listeners are not told. */
    void setCurrentRange(double start, double end);
    ValueRange getCurrentRange() const noexcept { return currentRange; }
    /** The range a double click restores; no repaint. */
    void setDefaultRange(double start, double end);
    ValueRange getDefaultRange() const noexcept { return defaultRange; }

    void setVisibleRange(double start, double end) { setCurrentRange(start, end); }
    ValueRange getVisibleRange() const noexcept { return currentRange; }
    void setDoubleClickRange(double start, double end) { setDefaultRange(start, end); }

    /** Ignores null and listeners already present. Listeners are told from the last added to the first; one may
        remove itself (or another) while it is told. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** [b, c] moved into the total range with its width kept, or the whole total range when it is not narrower. */
    ValueRange constrainRange(ValueRange wanted) const noexcept;
    juce::Rectangle<int> getTrackArea() const noexcept { return trackArea; }
    /** The open-hand cursor over the thumb's body, one picture shared by every bar alive. */
    juce::MouseCursor getHandCursor() const;
    /** The cursor over pixel x (the drag's while dragging): the hand over the body, left-right at the ends. */
    juce::MouseCursor getCursorAt(int x) const;

    IconButton& getScrollLeftButton() noexcept { return scrollLeftButton; }
    IconButton& getScrollRightButton() noexcept { return scrollRightButton; }
    IconButton& getZoomInButton() noexcept { return zoomInButton; }
    IconButton& getZoomOutButton() noexcept { return zoomOutButton; }

    void resized() override;
    void paint(juce::Graphics& g) override;
    juce::MouseCursor getMouseCursor() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* button) override;

private:
    enum DragMode
    {
        none = 0,
        body = 1,
        startEnd = 2,
        endEnd = 3
    };

    bool isUsable() const noexcept;
    double valueToPixel(double value) const noexcept;
    double pixelToValue(double x) const noexcept;
    int hitTest(double x) const noexcept;
    /** Stores, repaints and tells the listeners when the range differs (always when force is set). */
    void applyRange(ValueRange range, bool force);
    void notifyListeners();

    int edgeTolerance = 5;
    ValueRange totalRange;
    ValueRange currentRange;
    ValueRange defaultRange;
    std::vector<Listener*> listeners;
    IconButton scrollLeftButton{"scrollLeftButton", {}};
    IconButton scrollRightButton{"scrollRightButton", {}};
    IconButton zoomInButton{"zoomInButton", {}};
    IconButton zoomOutButton{"zoomOutButton", {}};
    int dragMode = none;
    float grabOffset = 0.0f;
    juce::Rectangle<int> trackArea;
    juce::SharedResourcePointer<OpenHandCursor> handCursor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZoomScrollBar)
};
} // namespace kelm::ui
