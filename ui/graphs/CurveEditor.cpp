/*
 * Turns curves and handles held in relative coordinates into pixels and turns mouse input back
 * into relative values. Curves are immutable shared objects in a map behind curveLock, while
 * handles, label state and drag state have no lock. A press sets selectedHandle and dragMode (0
 * idle, 1 handle drag, 2 selection rectangle), which the drag, release and double-click code then
 * read. Callbacks work on a copy of the pressed handle; after a press or a drag step the copy is
 * stored back if the handle still exists. Painting also writes state: drawing the dragged handle
 * positions the value label, so the label is painted last.
 */
#include "ui/graphs/CurveEditor.h"

#include "ui/graphs/Axis.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace kelm::ui
{
namespace
{
/** Relative values become pixels within [-2, 2]; a value that is not finite lies below the plot. */
float clampRelative(float v)
{
    // The test for finite values has to come first: jlimit would let a NaN through into the pixel
    // arithmetic and turn positive infinity into 2 rather than -2.
    return std::isfinite(v) ? juce::jlimit(-2.0f, 2.0f, v) : -2.0f;
}

/** A third of the way to white: 255 - (255 - c) x 2/3, truncated; alpha unchanged. */
juce::Colour hoverColour(juce::Colour c)
{
    // A channel of 0 becomes 255 - 170 = 85, one of 100 becomes 255 - 103.3 = 151, and 255 stays
    // 255, so the result never leaves the byte range.
    const auto lighten = [](juce::uint8 v)
    { return static_cast<juce::uint8>(255.0f - static_cast<float>(255 - v) * 2.0f / 3.0f); };
    return juce::Colour(lighten(c.getRed()), lighten(c.getGreen()), lighten(c.getBlue()), c.getAlpha());
}
} // namespace

// The selected and selectable flags are not parameters and start false, so an owner that wants a
// selectable handle sets the flag before passing it to setHandle.
CurveEditor::Handle::Handle(float centreX, float centreY, float handleSize, int handleShape, int quarterTurns,
                            int handleFlags, juce::Colour handleColour, const juce::String& handleLabel)
    : x(centreX), y(centreY), size(handleSize), shape(handleShape), rotation(quarterTurns), colour(handleColour),
      flags(handleFlags), label(handleLabel)
{
}

// Builds the outline in a unit box around the origin, so that paintHandles can scale it by size
// and move it to the handle's pixel position.
juce::Path CurveEditor::Handle::createShapePath() const
{
    juce::Path path;
    const auto polygon = [&path](std::initializer_list<juce::Point<float>> corners)
    {
        bool first = true;
        for (const auto& corner : corners)
        {
            if (first)
                path.startNewSubPath(corner);
            else
                path.lineTo(corner);
            first = false;
        }
        // Closing the outline gives the white selection stroke a proper join at the first corner
        // instead of a gap.
        path.closeSubPath();
    };
    switch (shape)
    {
    case 1:
        path.addEllipse(-0.5f, -0.5f, 1.0f, 1.0f);
        break;
    case 2:
        path.addRectangle(-0.5f, -0.5f, 1.0f, 1.0f);
        break;
    case 3:
        // With y pointing down, the tip at (0, 0.25) points downwards. One quarter turn moves it
        // to (-0.25, 0), pointing left, and two turns, the default rotation, make it point up.
        polygon({{-0.5f, -0.25f}, {0.0f, 0.25f}, {0.5f, -0.25f}});
        break;
    case 4:
        polygon({{-0.5f, -0.25f},
                 {0.5f, -0.25f},
                 {0.5f, -0.05f},
                 {0.1f, -0.05f},
                 {0.1f, 0.25f},
                 {-0.1f, 0.25f},
                 {-0.1f, -0.05f},
                 {-0.5f, -0.05f}});
        break;
    default:
        // An unknown shape leaves before the rotation with an empty path. The handle then shows no
        // marker, though its guides and label are still drawn and it can still be hit.
        return path;
    }
    path.applyTransform(
        juce::AffineTransform::rotation(static_cast<float>(rotation) * juce::MathConstants<float>::halfPi));
    return path;
}

// The defaults do nothing, so a listener overrides just the events it needs.
CurveEditor::Listener::~Listener() = default;
void CurveEditor::Listener::handleDragStarted(CurveEditor*, int, Handle&) {}
void CurveEditor::Listener::handleDragEnded(CurveEditor*, int) {}
void CurveEditor::Listener::handleMoved(CurveEditor*, int, Handle&) {}
void CurveEditor::Listener::handleSelected(CurveEditor*, int) {}
void CurveEditor::Listener::handleDoubleClicked(CurveEditor*, int, Handle&) {}
void CurveEditor::Listener::backgroundDoubleClicked(CurveEditor*, juce::Point<float>) {}
void CurveEditor::Listener::backgroundClicked(CurveEditor*, juce::Point<float>, juce::ModifierKeys) {}
void CurveEditor::Listener::getLabelText(CurveEditor*, juce::Point<float>, juce::String& text)
{
    // An empty text after the round of listeners makes the editor ask its own getLabelText
    // instead.
    text.clear();
}

CurveEditor::CurveEditor()
{
    // The crosshair takes the keyboard focus so that it hears Alt being released.
    setWantsKeyboardFocus(true);
    // A size from the start gives the coordinate conversions a usable area before any layout: with
    // zero margins the extents are 319 and 199 pixels.
    setSize(320, 200);
}

CurveEditor::~CurveEditor() = default;

void CurveEditor::setCurve(int key, const Curve& curve)
{
    // Copied before the lock, and the replaced curve freed after it, so the lock is held
    // only for the swap.
    std::shared_ptr<const Curve> copy = std::make_shared<const Curve>(curve);
    {
        const std::lock_guard<std::recursive_mutex> lock(curveLock);
        // For a new key the map first creates a null pointer, which the swap fills under the same
        // lock. No reader can therefore meet a null entry, and paintCurves relies on that when it
        // dereferences each one.
        curves[key].swap(copy);
    }
}

void CurveEditor::removeCurve(int key)
{
    std::shared_ptr<const Curve> removed;
    {
        const std::lock_guard<std::recursive_mutex> lock(curveLock);
        const auto found = curves.find(key);
        if (found == curves.end())
            return;
        // The pointer moves to a variable declared outside the locked block, so if this was the
        // last share, the points are freed after the lock is released.
        removed = std::move(found->second);
        curves.erase(found);
    }
}

bool CurveEditor::hasCurve(int key) const
{
    const std::lock_guard<std::recursive_mutex> lock(curveLock);
    return curves.count(key) != 0;
}

std::shared_ptr<const Curve> CurveEditor::getCurve(int key) const
{
    const std::lock_guard<std::recursive_mutex> lock(curveLock);
    const auto found = curves.find(key);
    // The caller gets a share of an object that is never modified: a later setCurve or removeCurve
    // changes the map entry, and the curve returned here stays valid as it was.
    return found != curves.end() ? found->second : nullptr;
}

void CurveEditor::setHandle(int id, const Handle& handle)
{
    handles[id] = handle;
}

CurveEditor::Handle CurveEditor::getHandle(int id) const
{
    const auto found = handles.find(id);
    return found == handles.end() ? Handle() : found->second;
}

void CurveEditor::removeHandle(int id)
{
    // selectedHandle and hoveredHandle are left as they are and may still name the removed id.
    // This is why the mouse code checks hasHandle before it writes a copy back.
    handles.erase(id);
}

bool CurveEditor::hasHandle(int id) const
{
    return handles.count(id) != 0;
}

void CurveEditor::clearHandles()
{
    handles.clear();
}

juce::Array<int> CurveEditor::getHandles() const
{
    juce::Array<int> ids;
    for (const auto& [id, handle] : handles)
        if (handle.selected)
            ids.add(id);
    return ids;
}

std::vector<int> CurveEditor::getHandleIds() const
{
    std::vector<int> ids;
    ids.reserve(handles.size());
    for (const auto& entry : handles)
        ids.push_back(entry.first);
    return ids;
}

void CurveEditor::deselectAllHandles()
{
    for (auto& entry : handles)
        entry.second.selected = false;
}

int CurveEditor::findHandleAt(juce::Point<int> position) const
{
    int found = -1;
    int bestDistance = 0;
    for (const auto& [id, handle] : handles)
    {
        const int cx = static_cast<int>(xToPixel(handle.x));
        const int cy = static_cast<int>(yToPixel(handle.y));
        const int s = static_cast<int>(handle.size);
        // The hit area is a square of whole pixels, closed at the left and top and open at the
        // right and bottom. A handle of size 10 centred on 100 is hit from 90 to 109 but not at
        // 110, and one smaller than one pixel is never hit.
        if (position.x < cx - s || position.x >= cx + s || position.y < cy - s || position.y >= cy + s)
            continue;
        const int distance = static_cast<int>(std::hypot(position.x - cx, position.y - cy));
        // Distances are compared as whole pixels, so 3.2 and 3.6 count as equal. The strict
        // comparison then keeps the handle found first, which is the one with the lower id because
        // the map is ordered.
        if (found < 0 || distance < bestDistance)
        {
            found = id;
            bestDistance = distance;
        }
    }
    return found;
}

void CurveEditor::setMargins(float horizontal, float vertical)
{
    // Unlike the axis setters, this one and setGridLines do not repaint, so the new values show at
    // the next paint.
    horizontalMargin = horizontal;
    verticalMargin = vertical;
}

void CurveEditor::setGridLines(const std::vector<float>& horizontalLines, const std::vector<float>& verticalLines)
{
    horizontalGridLines = horizontalLines;
    verticalGridLines = verticalLines;
}

void CurveEditor::setHorizontalAxis(Axis* axis)
{
    // Only the pointer is kept and the ticks are read again at each paint, so a change inside the
    // axis shows up once something repaints the editor.
    horizontalAxis = axis;
    repaint();
}

void CurveEditor::setVerticalAxis(Axis* axis)
{
    verticalAxis = axis;
    repaint();
}

void CurveEditor::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void CurveEditor::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

template <typename Call>
void CurveEditor::callListeners(Call&& call)
{
    // A copy to walk, checked against the live list before each call: a listener may remove
    // itself or any other, and none is called twice or after its removal.
    const auto snapshot = listeners;
    // A listener added during the round is not in the copy and first hears the next event.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        if (std::find(listeners.begin(), listeners.end(), *it) != listeners.end())
            call(**it);
}

void CurveEditor::setLabelText(const juce::String& text)
{
    labelText = text;
}

bool CurveEditor::hasPlottingArea() const
{
    // These are the same extents that the conversions below use. Both must be positive, so an
    // editor no larger than its margins paints its background and border but no plot.
    return static_cast<float>(getWidth()) - 1.0f - 2.0f * horizontalMargin > 0.0f &&
           static_cast<float>(getHeight()) - 1.0f - 2.0f * verticalMargin > 0.0f;
}

float CurveEditor::xToPixel(float x) const
{
    const float mx = horizontalMargin;
    // At width 320 and margin 10 the plot is 299 pixels wide: x = 0 gives 11 and x = 1 gives 310.
    // Values beyond 0 to 1 run on into the margin and outside the component, up to the clamp.
    return mx + 1.0f + clampRelative(x) * (static_cast<float>(getWidth()) - 1.0f - 2.0f * mx);
}

float CurveEditor::yToPixel(float y) const
{
    const float my = verticalMargin;
    // Pixels grow downwards, hence 1 - y. At height 200 without a margin, y = 1 gives pixel 1, y =
    // 0.25 gives 150.25 and y = 0 gives 200.
    return my + 1.0f + (1.0f - clampRelative(y)) * (static_cast<float>(getHeight()) - 1.0f - 2.0f * my);
}

float CurveEditor::pixelToX(float px) const
{
    const float extent = static_cast<float>(getWidth()) - 1.0f - 2.0f * horizontalMargin;
    // Guards the division below. Written as a negated comparison, the test also catches an extent
    // that is NaN.
    if (!(extent > 0.0f))
        return 0.0f;
    // Because of the clamp, a round trip through xToPixel is exact only for values from 0 to 1,
    // apart from rounding; 1.5 comes back as 1. It also keeps a dragged handle inside the plot.
    return juce::jlimit(0.0f, 1.0f, (px - 1.0f - horizontalMargin) / extent);
}

float CurveEditor::pixelToY(float py) const
{
    const float extent = static_cast<float>(getHeight()) - 1.0f - 2.0f * verticalMargin;
    if (!(extent > 0.0f))
        return 0.0f;
    return juce::jlimit(0.0f, 1.0f, 1.0f - (py - 1.0f - verticalMargin) / extent);
}

juce::Point<float> CurveEditor::pixelToValue(juce::Point<float> position) const
{
    return {pixelToX(position.x), pixelToY(position.y)};
}

void CurveEditor::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    g.setColour(findThemeColour(*this, backgroundColourId, juce::Colour(0xff232429)));
    g.fillRect(g.getClipBounds());

    if (hasPlottingArea())
    {
        g.setColour(findThemeColour(*this, gridColourId, juce::Colour(0xff4c4c4c)));
        const auto& uprightLines = horizontalAxis != nullptr ? horizontalAxis->getTickPositions() : verticalGridLines;
        // The lines run over the full height of the component, margins included; only their x
        // follows the plotting area.
        for (const float v : uprightLines)
            g.drawLine(xToPixel(v), 0.0f, xToPixel(v), h, 0.5f);
        const auto& acrossLines = verticalAxis != nullptr ? verticalAxis->getTickPositions() : horizontalGridLines;
        for (const float v : acrossLines)
            g.drawLine(0.0f, yToPixel(v), w, yToPixel(v), 0.5f);

        if (dragMode == 2)
        {
            g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x19)));
            g.fillRect(selectionRect);
            g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x4c)));
            g.drawRect(selectionRect, 1);
        }

        // The order sets the layers: guide lines under the curves, markers above them. The second
        // pass also sets labelVisible, labelX and labelY for the dragged handle, so the label must
        // come after it.
        paintHandles(g, true, false);
        paintCurves(g);
        paintHandles(g, false, true);
        if (labelVisible)
            paintLabel(g);
    }

    g.setColour(findThemeColour(*this, borderColourId, juce::Colour(0xff4c4c4c)));
    g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, w, h), 1.0f);

    if (auto* theme = BaseTheme::find(*this))
    {
        const auto shadow = theme->getShadowColour();
        if (shadow.getAlpha() != 0)
        {
            // The shadow fades to transparent over 6 pixels down from the top edge, and the next
            // strip does the same from the left. The two overlap in the corner.
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colour(0x00000000), 0.0f, 6.0f, false));
            g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, w, 6.0f));
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colour(0x00000000), 6.0f, 0.0f, false));
            g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, 6.0f, h));
        }
    }
}

void CurveEditor::paintCurves(juce::Graphics& g)
{
    // Shares of the curves, taken under the lock and drawn after it: a thread setting a
    // curve waits for this copy at most, never for the drawing.
    std::vector<std::shared_ptr<const Curve>> snapshot;
    {
        const std::lock_guard<std::recursive_mutex> lock(curveLock);
        snapshot.reserve(curves.size());
        for (const auto& entry : curves)
            snapshot.push_back(entry.second);
    }

    const float w = static_cast<float>(getWidth());
    for (const auto& curve : snapshot)
    {
        const auto& points = curve->points;
        // The first and last points are drawn apart from the loop, so a curve needs at least two.
        // This is also what keeps a single value with its NaN x from being drawn.
        if (points.size() < 2)
            continue;
        // The first and last points are pinned to the edges whatever their x; an interior
        // point whose x is not finite is left out.
        juce::Path line;
        line.startNewSubPath(0.0f, yToPixel(points.front().y));
        for (size_t i = 1; i + 1 < points.size(); ++i)
            if (std::isfinite(points[i].x))
                line.lineTo(xToPixel(points[i].x), yToPixel(points[i].y));
        line.lineTo(w, yToPixel(points.back().y));

        if (curve->lineColour.getAlpha() != 0)
        {
            g.setColour(curve->lineColour);
            g.strokePath(line, juce::PathStrokeType(curve->thickness, juce::PathStrokeType::mitered,
                                                    juce::PathStrokeType::butt));
        }
        // At height 200 and margin 10, baseline 0 gives 190 + 10 = 200, baseline 1 gives 11 - 10 =
        // 1, and baseline 0.5 stays at 100.5 because its correction is zero.
        if (curve->fillColour.getAlpha() != 0)
        {
            // Baseline 0 lands on the bottom edge and 1 on pixel 1, whatever the margin.
            const float baseline = yToPixel(curve->fillBaseline) - (2.0f * curve->fillBaseline - 1.0f) * verticalMargin;
            // The fill needs a path of its own: it runs down to the baseline at both ends and is
            // closed, whereas the stroked line must stay open or those edges would be drawn too.
            juce::Path fill;
            fill.startNewSubPath(0.0f, baseline);
            fill.lineTo(0.0f, yToPixel(points.front().y));
            for (size_t i = 1; i + 1 < points.size(); ++i)
                if (std::isfinite(points[i].x))
                    fill.lineTo(xToPixel(points[i].x), yToPixel(points[i].y));
            fill.lineTo(w, yToPixel(points.back().y));
            fill.lineTo(w, baseline);
            fill.closeSubPath();
            g.setColour(curve->fillColour);
            g.fillPath(fill);
        }
    }
}

void CurveEditor::paintHandles(juce::Graphics& g, bool guides, bool shapes)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    for (const auto& [id, handle] : handles)
    {
        const float px = xToPixel(handle.x);
        const float py = yToPixel(handle.y);
        if (guides)
        {
            g.setColour(handle.colour);
            if ((handle.flags & Handle::HorizontalGuide) != 0)
                g.drawLine(0.0f, py, w, py, 1.0f);
            if ((handle.flags & Handle::VerticalGuide) != 0)
                g.drawLine(px, 0.0f, px, h, 1.0f);
        }
        if (!shapes)
            continue;

        auto shape = handle.createShapePath();
        // Scaling has to come before the translation; the other way round, the pixel position
        // would be multiplied by the size as well.
        shape.applyTransform(juce::AffineTransform::scale(handle.size).translated(px, py));
        if (handle.selected)
        {
            g.setColour(juce::Colours::white);
            // Stroked before the fill, which covers the inner half of the 2.5 pixels and leaves a
            // white rim of about 1.25 pixels around the marker.
            g.strokePath(shape, juce::PathStrokeType(2.5f));
        }
        g.setColour(id == hoveredHandle ? hoverColour(handle.colour) : handle.colour);
        g.fillPath(shape);
        if (handle.label.isNotEmpty())
        {
            g.setColour(findThemeColour(*this, handleLabelColourId, juce::Colour(0xffffffff)));
            g.setFont(juce::Font(handle.size));
            g.drawText(
                handle.label,
                juce::Rectangle<float>(px - handle.size / 2.0f, py - handle.size / 2.0f, handle.size, handle.size),
                juce::Justification::centred, false);
        }
        // This also applies in mode 2, once the selection rectangle has made a covered handle the
        // selected one.
        if (dragMode != 0 && id == selectedHandle)
        {
            // The value label follows the dragged handle: below it in the upper half, above in the lower.
            labelVisible = true;
            labelX = px;
            // For size 10, a handle at pixel 40 in the upper half gets its label centred on 40 +
            // 20 + 8 = 68, and one at pixel 140 in the lower half on 140 - 20 = 120.
            labelY = handle.y > 0.5f ? py + 2.0f * handle.size + 8.0f : py - 2.0f * handle.size;
        }
    }
}

void CurveEditor::paintLabel(juce::Graphics& g)
{
    // Leaving here skips the crosshair lines too, so without a text nothing of the crosshair is
    // drawn.
    if (labelText.isEmpty())
        return;
    const juce::Font font(13.0f);
    const int width = getWidth();
    const int tw = static_cast<int>(font.getStringWidthFloat(labelText)) + 2;
    int boxX = 0;
    int boxY = 0;
    if (crosshairVisible)
    {
        const juce::Colour grey(0xff808080);
        g.setColour(grey);
        g.fillRect(0, static_cast<int>(labelY), width, 1);
        g.fillRect(static_cast<int>(labelX), 0, 1, getHeight());
        // The text sits right of the upright line if it fits, otherwise left of it. At width 320
        // with a 40 pixel text, a line at 270 puts the box at 271 and a line at 290 puts it at
        // 250.
        boxX = static_cast<float>(width) > labelX + static_cast<float>(tw) ? static_cast<int>(labelX) + 1
                                                                           : static_cast<int>(labelX) - tw;
        boxY = 1;
    }
    else
    {
        // Centred on the handle, then pushed in from the right edge and last from the left, so a
        // text wider than the editor starts at 0 and is cut off at its end. At width 320, a 40
        // pixel text centred on 310 moves from 290 to 280.
        boxX = static_cast<int>(labelX) - tw / 2;
        if (boxX + tw > width)
            boxX = width - tw;
        boxX = std::max(boxX, 0);
        // 6.5 is half the box height of 13, which centres the box on labelY.
        boxY = static_cast<int>(labelY - 6.5f);
        g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x7f)));
    }
    // The colour comes from the branch taken above: the grey of the crosshair lines, or
    // translucent white for a dragged handle.
    g.fillRect(boxX, boxY, tw, 13);
    g.setColour(juce::Colours::black);
    g.setFont(font);
    g.drawText(labelText, boxX, boxY, tw, 13, juce::Justification::topLeft, false);
}

void CurveEditor::updateHover(bool altHeld, juce::Point<float> position)
{
    // This path also runs on each plain mouse move and on a press that starts a selection
    // rectangle, and it takes down whatever crosshair or label was showing.
    if (!altHeld || !crosshairEnabled)
    {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        crosshairVisible = false;
        labelVisible = false;
        repaint();
        return;
    }
    // JUCE expects a component to be on screen when it asks for the focus.
    if (isShowing())
        grabKeyboardFocus();
    crosshairVisible = true;
    labelVisible = true;
    setMouseCursor(juce::MouseCursor::NoCursor);
    labelX = position.x;
    labelY = position.y;
    // The crosshair keeps the raw pixel position while the value is clamped, so over a margin the
    // text gives the value at the nearest edge of the plot.
    const auto value = pixelToValue(position);
    // The text is shared with the drag label: a stale one must not stand for the crosshair's.
    labelText.clear();
    callListeners([&](Listener& l) { l.getLabelText(this, value, labelText); });
    // Listeners come first; the editor's own hook is asked only if they left the text empty.
    if (labelText.isEmpty())
        getLabelText(value, labelText);
    repaint();
}

void CurveEditor::notifySelected(int id)
{
    // The subclass hook runs before the listeners, so they see whatever state it has set.
    handleSelected(id);
    callListeners([&](Listener& l) { l.handleSelected(this, id); });
}

void CurveEditor::mouseMove(const juce::MouseEvent& e)
{
    // Hovering rests during a drag, so neither the highlighted handle nor the crosshair changes
    // until the mode is back at 0.
    if (dragMode == 0)
    {
        const int id = findHandleAt(e.getPosition());
        if (id != hoveredHandle)
        {
            hoveredHandle = id;
            repaint();
        }
        updateHover(e.mods.isAltDown(), e.position);
    }
    if (labelVisible)
        repaint();
}

void CurveEditor::mouseEnter(const juce::MouseEvent&) {}

void CurveEditor::mouseExit(const juce::MouseEvent&)
{
    dragMode = 0;
    labelVisible = false;
    repaint();
}

void CurveEditor::mouseDown(const juce::MouseEvent& e)
{
    const int id = findHandleAt(e.getPosition());
    // Pressing the handle that is already selectedHandle sends no new selection notice, but the
    // drag below still starts.
    if (id != selectedHandle)
    {
        selectedHandle = id;
        if (const auto found = handles.find(id); found != handles.end())
        {
            const auto& handle = found->second;
            const bool keepSelection = e.mods.isShiftDown() || e.mods.isCtrlDown();
            // The other handles lose their selection only when an unselected, selectable handle is
            // pressed without Shift or Ctrl. Pressing a member of a selected group keeps the group
            // together.
            if (!handle.selected && handle.selectable && !keepSelection && selectionEnabled)
                deselectAllHandles();
        }
        notifySelected(id);
    }

    if (selectedHandle == -1)
    {
        // Without selection no rectangle starts, but the release still reports a background click
        // because selectedHandle is -1.
        if (!selectionEnabled)
            return;
        dragMode = 2;
        selectedHandle = -1;
        notifySelected(-1);
        deselectAllHandles();
        dragStart = e.position;
        selectionRect = {e.x, e.y, 0, 0};
        updateHover(false, e.position);
        repaint();
        return;
    }

    dragMode = 1;
    const int pressed = selectedHandle;
    // Listeners get a copy and not a reference into the map, because one of them may remove the
    // handle while the calls are running.
    auto copy = getHandle(pressed);
    copy.selected = copy.selectable && selectionEnabled;
    callListeners([&](Listener& l) { l.handleDragStarted(this, pressed, copy); });
    // The press counts as a first move, so listeners can set a label text or adjust the handle
    // before the mouse has moved.
    callListeners([&](Listener& l) { l.handleMoved(this, pressed, copy); });
    // Without this check, operator[] would bring back a handle that a listener has just removed.
    // The copy replaces the whole entry, so listeners must change the handle through the reference
    // they are given; what they store under this id with setHandle is overwritten.
    if (hasHandle(pressed))
        handles[pressed] = copy;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    crosshairVisible = false;
    labelVisible = false;
    repaint();
}

void CurveEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (dragMode == 1 && selectedHandle >= 0)
    {
        const int id = selectedHandle;
        auto copy = getHandle(id);
        const bool alt = e.mods.isAltDown();
        const bool shift = e.mods.isShiftDown();
        // Alt alone drags vertically only, Alt+Shift horizontally only.
        if (!(alt && !shift))
            copy.x = pixelToX(e.position.x);
        if (!(alt && shift))
            copy.y = pixelToY(e.position.y);
        // The hook runs before the listeners, so a limit that a subclass puts on the copy is
        // already in the values they receive and in what is stored.
        handleDragged(id, copy);
        callListeners([&](Listener& l) { l.handleMoved(this, id, copy); });
        if (hasHandle(id))
            handles[id] = copy;
        repaint();
    }
    else if (dragMode == 2)
    {
        const auto start = dragStart.toInt();
        const auto now = e.getPosition();
        // The smaller coordinate and the absolute difference give a valid rectangle for a drag in
        // any direction: from (50, 80) to (20, 100) it is at (20, 80), 30 wide and 20 high.
        selectionRect = {std::min(start.x, now.x), std::min(start.y, now.y), std::abs(now.x - start.x),
                         std::abs(now.y - start.y)};
        int firstCovered = -1;
        for (auto& [id, handle] : handles)
        {
            const juce::Point<int> centre(juce::roundToInt(xToPixel(handle.x)), juce::roundToInt(yToPixel(handle.y)));
            const bool covered = selectionRect.contains(centre);
            // Set afresh at each mouse step, so a handle is deselected again when the rectangle
            // shrinks away from it.
            handle.selected = covered && handle.selectable;
            // Takes the lowest covered id, selectable or not, and only while no handle has been
            // picked in this drag; later steps leave the pick alone.
            if (covered && firstCovered < 0 && selectedHandle == -1)
                firstCovered = id;
        }
        // Notified after the loop because a callback may add or remove handles, which could
        // invalidate the iteration. From here on the release reports handleDragEnded instead of a
        // background click.
        if (firstCovered >= 0)
        {
            selectedHandle = firstCovered;
            notifySelected(firstCovered);
        }
        repaint();
    }
}

void CurveEditor::mouseUp(const juce::MouseEvent& e)
{
    labelVisible = false;
    if (selectedHandle == -1)
    {
        const auto value = pixelToValue(e.position);
        backgroundClicked(value, e.mods);
        callListeners([&](Listener& l) { l.backgroundClicked(this, value, e.mods); });
    }
    else
    {
        // A press without movement ends here too, so each handleDragStarted from a plain click is
        // followed by handleDragEnded on release.
        const int id = selectedHandle;
        callListeners([&](Listener& l) { l.handleDragEnded(this, id); });
        repaint();
    }
    // The mode is reset after the callbacks, so getDragMode still tells them which kind of drag is
    // ending.
    if (dragMode != 0)
    {
        dragMode = 0;
        repaint();
    }
}

void CurveEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    // JUCE calls this again for the third and later clicks of a quick series; those are dropped so
    // that one series acts once.
    if (e.getNumberOfClicks() > 2)
        return;
    // The mouseDown that came before has already set selectedHandle for this click, so it decides
    // between handle and background.
    if (selectedHandle == -1)
    {
        const auto value = pixelToValue(e.position);
        backgroundDoubleClicked(value);
        callListeners([&](Listener& l) { l.backgroundDoubleClicked(this, value); });
        return;
    }
    const int id = selectedHandle;
    // The hook and the listeners share this copy, and it is not stored afterwards as it is in a
    // drag. A lasting change has to go through setHandle.
    auto copy = getHandle(id);
    handleDoubleClicked(findHandleAt(e.getPosition()), copy);
    callListeners([&](Listener& l) { l.handleDoubleClicked(this, id, copy); });
}

void CurveEditor::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    // Lets the crosshair appear or vanish when Alt changes while the mouse rests, which is why the
    // position is queried and not taken from an event. During a drag the first argument is false
    // and the crosshair stays hidden.
    updateHover(modifiers.isAltDown() && dragMode == 0, getMouseXYRelative().toFloat());
}

void CurveEditor::focusGained(FocusChangeType) {}
void CurveEditor::focusLost(FocusChangeType) {}

// Subclass hooks, empty here. Each of these five is called before the listeners hear of the same
// event.
void CurveEditor::handleDragged(int, Handle&) {}
void CurveEditor::handleSelected(int) {}
void CurveEditor::handleDoubleClicked(int, Handle&) {}
void CurveEditor::backgroundDoubleClicked(juce::Point<float>) {}
void CurveEditor::backgroundClicked(juce::Point<float>, juce::ModifierKeys) {}

// Unlike the hooks above, this one comes after the listeners, as the fallback for an empty text.
void CurveEditor::getLabelText(juce::Point<float>, juce::String& text)
{
    text.clear();
}
} // namespace kelm::ui
