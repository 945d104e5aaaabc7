#pragma once

#include "ui/graphs/Curve.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kelm::ui
{
class Axis;

/** Draws keyed curves over a grid together with draggable markers (handles), and
    reports mouse interaction to listeners and to virtual hooks for subclasses
    (processor editors' transfer curves, profiles and spectra, the loudness history,
    the equaliser).

    Geometry is relative: x = 0 is the left and 1 the right end of the plotting area,
    y = 0 its bottom and 1 its top. Values are clamped to [-2, 2] before they become
    pixels; a y that is not finite is drawn at -2 (below the plot).

    Threads: setCurve, removeCurve and hasCurve may be called from any thread; they copy
    the points (so they allocate: never from the audio device thread) and take curveLock
    only to swap a shared pointer, so they never wait for a paint pass. Everything else
    (handles, listeners, margins, grid, axes, mouse, painting) is the message thread's.
    Colours: curveEditorColourIds + 0 background, + 1 border, + 2 grid lines, + 3 handle labels; where
    the look-and-feel defines none of them, the dark theme's. */
class CurveEditor : public juce::Component
{
public:
    /** A draggable marker. A plain record, copied by value. */
    struct Handle
    {
        enum Flags
        {
            HorizontalGuide = 1, ///< a line across the whole width at the handle's y
            VerticalGuide = 16   ///< a line across the whole height at the handle's x
        };

        Handle() = default;
        Handle(float centreX, float centreY, float handleSize, int handleShape, int quarterTurns, int handleFlags,
               juce::Colour handleColour, const juce::String& handleLabel);

        /** The shape (1 circle, 2 square, 3 triangle, 4 "T" arrow) of unit size centred on
            the origin, y down, turned clockwise by rotation quarter turns; empty for any
            other shape. */
        juce::Path createShapePath() const;

        float x = 0.0f; ///< centre, relative
        float y = 0.0f;
        /** Pixels: the shape's extent, the label's font height and the hit distance. */
        float size = 0.0f;
        int shape = 1;
        int rotation = 2;
        juce::Colour colour{0xff000000};
        int flags = 0;
        juce::String label;
        bool selected = false;
        bool selectable = false;
    };

    /** Hears the editor's mouse interaction on the message thread. Listeners are called
        from the last added to the first; one may remove itself or another during a call. */
    class Listener
    {
    public:
        virtual ~Listener();
        virtual void handleDragStarted(CurveEditor* editor, int id, Handle& handle);
        virtual void handleDragEnded(CurveEditor* editor, int id);
        /** The handle is the editor's working copy; changes are stored back. */
        virtual void handleMoved(CurveEditor* editor, int id, Handle& handle);
        /** id is -1 when the press landed on no handle. */
        virtual void handleSelected(CurveEditor* editor, int id);
        virtual void handleDoubleClicked(CurveEditor* editor, int id, Handle& handle);
        virtual void backgroundDoubleClicked(CurveEditor* editor, juce::Point<float> value);
        virtual void backgroundClicked(CurveEditor* editor, juce::Point<float> value, juce::ModifierKeys modifiers);
        /** The crosshair's text for a relative point; the default clears the text. */
        virtual void getLabelText(CurveEditor* editor, juce::Point<float> value, juce::String& text);
    };

    enum ColourIds
    {
        backgroundColourId = 0x2001300,
        borderColourId = 0x2001301,
        gridColourId = 0x2001302,
        handleLabelColourId = 0x2001303
    };

    /** 320 x 200 pixels, no curves, handles or listeners. */
    CurveEditor();
    ~CurveEditor() override;

    /** Stores a copy of the curve under the key, replacing the one there. Any thread; allocates. */
    void setCurve(int key, const Curve& curve);
    /** Unknown keys are ignored. Any thread. */
    void removeCurve(int key);
    bool hasCurve(int key) const;
    /** The curve stored under the key, or null. Any thread. */
    std::shared_ptr<const Curve> getCurve(int key) const;

    /** Stores a copy of every field, both flags included. No repaint. */
    void setHandle(int id, const Handle& handle);
    /** A copy, or a default handle for an unknown id. */
    Handle getHandle(int id) const;
    void removeHandle(int id);
    bool hasHandle(int id) const;
    void clearHandles();
    /** The ids of the selected handles, ascending. */
    juce::Array<int> getHandles() const;
    /** The ids of all handles, ascending. */
    std::vector<int> getHandleIds() const;
    /** Clears every handle's selected flag, without notification. */
    void deselectAllHandles();
    /** The handle within size pixels of the point in both directions (the nearest centre
        wins, the lower id on a tie); -1 when none. */
    int findHandleAt(juce::Point<int> position) const;

    /** Pixel margins around the plotting area. */
    void setMargins(float horizontal, float vertical);
    /** Grid lines (relative y across, relative x upright) used where no axis is attached. */
    void setGridLines(const std::vector<float>& horizontalLines, const std::vector<float>& verticalLines);
    const std::vector<float>& getHorizontalGridLines() const { return horizontalGridLines; }
    const std::vector<float>& getVerticalGridLines() const { return verticalGridLines; }
    /** Borrows the axis's tick positions for the upright grid lines (null detaches). The
        axis must outlive the editor or be detached first. Repaints. */
    void setHorizontalAxis(Axis* axis);
    /** The same for the lines across. */
    void setVerticalAxis(Axis* axis);

    /** Null and a listener already present are ignored. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** The value label's text (shown beside a dragged handle). */
    void setLabelText(const juce::String& text);
    const juce::String& getValueLabelText() const { return labelText; }

    /** px = mx + 1 + c(x) (w - 1 - 2 mx), c clamping to [-2, 2]. */
    float xToPixel(float x) const;
    /** py = my + 1 + (1 - c(y)) (h - 1 - 2 my). */
    float yToPixel(float y) const;
    /** The inverse of xToPixel, clamped to [0, 1]; 0 when the plotting area has no width. */
    float pixelToX(float px) const;
    /** The inverse of yToPixel, clamped to [0, 1]; 0 when the plotting area has no height. */
    float pixelToY(float py) const;

    int getSelectedHandle() const { return selectedHandle; }
    int getHoveredHandle() const { return hoveredHandle; }
    int getDragMode() const { return dragMode; }
    juce::Rectangle<int> getSelectionRect() const { return selectionRect; }
    bool isLabelVisible() const { return labelVisible; }
    bool isCrosshairVisible() const { return crosshairVisible; }

    /** Clicking selectable handles selects them and a drag on empty space draws a
        selection rectangle; set by the owner after construction. */
    bool selectionEnabled = false;
    /** Holding Alt shows a crosshair with a value label; set by the owner. */
    bool crosshairEnabled = false;

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

protected:
    /** While a handle is dragged, before the listeners; may change the working copy. */
    virtual void handleDragged(int id, Handle& handle);
    virtual void handleSelected(int id);
    virtual void handleDoubleClicked(int id, Handle& handle);
    virtual void backgroundDoubleClicked(juce::Point<float> value);
    virtual void backgroundClicked(juce::Point<float> value, juce::ModifierKeys modifiers);
    /** Fills the crosshair's text when no listener did; the plain editor leaves it empty. */
    virtual void getLabelText(juce::Point<float> value, juce::String& text);

private:
    using CurveMap = std::map<int, std::shared_ptr<const Curve>>;

    bool hasPlottingArea() const;
    juce::Point<float> pixelToValue(juce::Point<float> position) const;
    void paintCurves(juce::Graphics& g);
    void paintHandles(juce::Graphics& g, bool guides, bool shapes);
    void paintLabel(juce::Graphics& g);
    void updateHover(bool altHeld, juce::Point<float> position);
    void notifySelected(int id);
    /** Calls each listener, last added first; one removed meanwhile is skipped. */
    template <typename Call>
    void callListeners(Call&& call);

    std::vector<Listener*> listeners;
    CurveMap curves;
    mutable std::recursive_mutex curveLock;
    float horizontalMargin = 0.0f;
    float verticalMargin = 0.0f;
    std::map<int, Handle> handles;
    int selectedHandle = -1;
    int hoveredHandle = -1;
    int dragMode = 0;
    juce::Point<float> dragStart;
    juce::Rectangle<int> selectionRect;
    juce::String labelText;
    bool labelVisible = false;
    float labelX = 0.0f;
    float labelY = 0.0f;
    bool crosshairVisible = false;
    Axis* horizontalAxis = nullptr;
    Axis* verticalAxis = nullptr;
    std::vector<float> horizontalGridLines;
    std::vector<float> verticalGridLines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CurveEditor)
};
} // namespace kelm::ui
