/*
 * Draws an automation curve over a host component and lets the mouse insert, move, shape and
 * remove its points. Three coordinate systems meet here: curve positions times positionScale give
 * samples, the base class maps samples to pixels, and values map linearly to the height of the
 * area. A press selects or inserts a point, opens an undoable change and fixes the limits for the
 * drag; dragging edits the selected point, and release closes the change and tells the listeners.
 * Hit testing and painting share the same part rectangles, so what is drawn is what can be
 * grabbed. The curve and change manager are held as plain pointers, and either may be null.
 */
#include "editors/AutomationCurveOverlay.h"

#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

namespace kelm
{
AutomationCurveOverlay::AutomationCurveOverlay(juce::Component* hostComponent, ChangeManager* changes,
                                               audio::AutomationCurve* edited, double scale)
    : OverlayComponent(hostComponent), curve(edited), changeManager(changes), positionScale(scale)
{
    const auto t = static_cast<float>(tolerance);
    // A triangle with its tip at x = t and its base on x = 0. The left marker is the same shape
    // turned by half a circle about the origin, so paint() only has to translate each to the
    // centre of its handle.
    rightMarker.addTriangle(0.0f, t, t, 0.0f, 0.0f, -t);
    leftMarker = rightMarker;
    leftMarker.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi));
}

void AutomationCurveOverlay::setValueRange(float min, float max)
{
    // The mapping divides by the span.
    if (!(max > min))
        return;
    minValue = min;
    maxValue = max;
}

void AutomationCurveOverlay::setCurve(audio::AutomationCurve* newCurve)
{
    curve = newCurve;
    // Both indices refer to points of the previous curve. Clearing the selection also makes a drag
    // in progress stop editing, since mouseDrag ignores a negative selection.
    selected = -1;
    hoverIndex = -1;
    repaint();
}

void AutomationCurveOverlay::setColour(juce::Colour newColour)
{
    colour = newColour;
    repaint();
}

void AutomationCurveOverlay::setDimmed(bool shouldBeDimmed)
{
    dimmed = shouldBeDimmed;
    repaint();
}

std::pair<double, double> AutomationCurveOverlay::getVisibleCurveRange() const
{
    // Dividing by the scale turns samples into curve positions: with a scale of 48000, a begin of
    // 96000 is position 2.0.
    return {static_cast<double>(begin) / positionScale, static_cast<double>(end) / positionScale};
}

// Larger values lie higher up, while y grows downwards. In an area at y = 0 with height 100 and a
// range of 0 to 1, the value 0.25 lands at y = 75.
float AutomationCurveOverlay::valueToY(float value) const
{
    const auto ah = static_cast<float>(area.getHeight());
    return static_cast<float>(area.getY()) + ah - (value - minValue) / (maxValue - minValue) * ah;
}

float AutomationCurveOverlay::yToValue(float y) const
{
    const auto ah = static_cast<float>(area.getHeight());
    // A collapsed area has no height to divide by, so each y then reads as the minimum.
    if (ah <= 0.0f)
        return minValue;
    const float value = (static_cast<float>(area.getY()) + ah - y) * (maxValue - minValue) / ah + minValue;
    // Clamped so that dragging above or below the area stops at the range's ends: at height 100
    // and range 0 to 1, y = -10 works out at 1.1 and becomes 1.
    return std::clamp(value, minValue, maxValue);
}

std::int64_t AutomationCurveOverlay::samplesOf(const audio::AutomationCurve::Point& point) const
{
    return static_cast<std::int64_t>(std::llround(point.position * positionScale));
}

int AutomationCurveOverlay::pixelOf(const audio::AutomationCurve::Point& point) const
{
    return sampleToPixel(samplesOf(point));
}

juce::Rectangle<int> AutomationCurveOverlay::getPartBounds(int index, int part) const
{
    // The empty rectangle contains no position, so callers can hit test with a stale index or no
    // curve and simply get a miss.
    if (curve == nullptr || index < 0 || index >= curve->getNumPoints())
        return {};
    return partBoundsOf(curve->getPoint(index), part);
}

// Each part is a square of two tolerances a side. Handles sit beside the point and move outwards
// by 100 pixels as their shape goes from 0 to 1. For a tolerance of 4, a point at pixel 200 and
// shapeIn 0.5, the left handle starts at 200 - 12 - 50 = 138; with shapeOut 0 the right one starts
// at 204, where the point's own box ends.
juce::Rectangle<int> AutomationCurveOverlay::partBoundsOf(const audio::AutomationCurve::Point& point, int part) const
{
    const int px = pixelOf(point);
    const int py = static_cast<int>(valueToY(point.value));
    const int t = tolerance;
    switch (part)
    {
    case leftHandlePart:
        return {px - 3 * t - static_cast<int>(100.0f * point.shapeIn), py - t, 2 * t, 2 * t};
    case rightHandlePart:
        return {px + t + static_cast<int>(100.0f * point.shapeOut), py - t, 2 * t, 2 * t};
    default:
        return {px - t, py - t, 2 * t, 2 * t};
    }
}

// Points win over handles, and among overlapping points the first in the list wins. Handles are
// tested for the selected point alone, matching paint(), which draws no others. An index of -1
// means nothing was hit.
std::pair<int, int> AutomationCurveOverlay::findPointAt(int x, int y) const
{
    if (curve == nullptr)
        return {-1, 0};
    // The points are a list: walk it once rather than indexing it.
    int i = 0;
    for (const auto& point : curve->getPoints())
    {
        if (partBoundsOf(point, pointPart).contains(x, y))
            return {i, pointPart};
        ++i;
    }
    if (selected >= 0)
    {
        if (getPartBounds(selected, leftHandlePart).contains(x, y))
            return {selected, leftHandlePart};
        if (getPartBounds(selected, rightHandlePart).contains(x, y))
            return {selected, rightHandlePart};
    }
    return {-1, 0};
}

// Claims only positions near the line or on a part. The distance to the line is measured
// vertically at the curve's value under x; the part test adds the handles, which lie beside the
// line's path.
bool AutomationCurveOverlay::hitTest(int x, int y)
{
    if (curve == nullptr)
        return false;
    const auto s = pixelToSample(static_cast<double>(x));
    const float v = curve->getValueAt(static_cast<double>(s) / positionScale);
    if (std::abs(valueToY(v) - static_cast<float>(y)) < static_cast<float>(tolerance))
        return true;
    return findPointAt(x, y).first >= 0;
}

bool AutomationCurveOverlay::getMouseCursor(juce::Point<int> position, juce::MouseCursor& cursor)
{
    if (!hitTest(position.x, position.y))
        return false;
    const auto part = findPointAt(position.x, position.y);
    // Handles move horizontally only, which the resize cursor shows; points and the bare line get
    // the hand.
    cursor = part.first >= 0 && part.second != pointPart ? juce::MouseCursor::LeftRightResizeCursor
                                                         : juce::MouseCursor::PointingHandCursor;
    return true;
}

void AutomationCurveOverlay::notifyStarted()
{
    for (auto* listener : curveListeners)
        listener->curveEditStarted(this);
}

void AutomationCurveOverlay::notifyEdited()
{
    for (auto* listener : curveListeners)
        listener->curveEdited(this);
}

void AutomationCurveOverlay::openChange(const char* name)
{
    if (changeManager == nullptr)
        return;
    changeManager->beginChange(true, ui::translate(name).toStdString());
    // Set only when a change was really begun, so mouseUp ends exactly what this opened and calls
    // nothing without a manager.
    changeOpen = true;
}

// A press that hits no part inserts a point there, so the same gesture can go on to drag it. In
// both cases the listeners hear of the start and the change is opened before the curve is touched.
bool AutomationCurveOverlay::mouseDown(const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return false;
    auto [index, part] = findPointAt(e.x, e.y);
    // Stays false for a press that moves nothing, so the release then reports no edit.
    modified = false;
    dragging = true;
    const bool inserting = index < 0;
    if (inserting)
    {
        const auto s = pixelToSample(juce::roundToInt(e.position.x));
        notifyStarted();
        openChange("Insert curve point");
        const audio::AutomationCurve::Point point{static_cast<double>(s) / positionScale,
                                                  yToValue(static_cast<float>(juce::roundToInt(e.position.y))), 0.0f,
                                                  0.0f};
        // The index is found by counting the positions up to and including the new one. Inserting
        // 2 into 1, 2, 5 gives 1, 2, 2, 5; three positions are at most 2, so the new point has
        // index 2.
        curve->addPoint(point);
        // The new point goes after any point at the same position.
        index = static_cast<int>(std::count_if(curve->getPoints().begin(), curve->getPoints().end(),
                                               [&](const auto& p) { return p.position <= point.position; })) -
                1;
        part = pointPart;
        hoverPart = pointPart;
        modified = true;
    }
    // Every press recomputes the limits and records its own step, so no drag edits the curve unrecorded.
    selected = index;
    selectedPart = part;
    // The limits begin as the visible range and are narrowed to the neighbours, which keeps the
    // points in order. With 0 to 1000 visible and neighbours at samples 200 and 700, the point can
    // move from 200 to 700.
    lowerLimit = begin;
    upperLimit = end;
    if (index > 0)
        lowerLimit = std::max(lowerLimit, samplesOf(curve->getPoint(index - 1)));
    if (index < curve->getNumPoints() - 1)
        upperLimit = std::min(upperLimit, samplesOf(curve->getPoint(index + 1)));
    if (!inserting)
    {
        notifyStarted();
        openChange("Move curve point");
    }
    repaint();
    return true;
}

bool AutomationCurveOverlay::mouseDrag(const juce::MouseEvent& e)
{
    // The curve can be replaced or lose the selected point between press and drag, so the index is
    // checked on each event.
    if (curve == nullptr || selected < 0 || selected >= curve->getNumPoints())
        return false;
    // Works on a copy, which setPoint writes back in one go once the new fields are settled.
    auto point = curve->getPoint(selected);
    const float x = e.position.x;
    const float t = static_cast<float>(tolerance);
    const auto px = static_cast<float>(pixelOf(point));
    if (selectedPart == leftHandlePart)
        point.shapeIn = std::clamp((px - x - 2.5f * t) / 100.0f, 0.0f, 1.0f);
    else if (selectedPart == rightHandlePart)
        point.shapeOut = std::clamp((x - 2.5f * t - px) / 100.0f, 0.0f, 1.0f);
    else
    {
        const auto s = std::clamp(pixelToSample(static_cast<double>(x)), lowerLimit, upperLimit);
        double position = static_cast<double>(s) / positionScale;
        // Rounding between samples and curve units must not carry the point past a neighbour.
        if (selected > 0)
            position = std::max(position, curve->getPoint(selected - 1).position);
        if (selected < curve->getNumPoints() - 1)
            position = std::min(position, curve->getPoint(selected + 1).position);
        point.position = position;
        point.value = yToValue(e.position.y);
        // Within 5 pixels of the default value's height the point snaps to exactly that value;
        // holding Alt turns this off for fine placement.
        if (!e.mods.isAltDown() && std::abs(valueToY(curve->getDefaultValue()) - e.position.y) < 5.0f)
            point.value = curve->getDefaultValue();
    }
    curve->setPoint(selected, point);
    modified = true;
    repaint();
    return true;
}

bool AutomationCurveOverlay::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    if (changeOpen)
    {
        // The change is closed before the listeners are told, so they are called after the drag's
        // undo step has ended.
        changeOpen = false;
        changeManager->endChange();
    }
    if (modified)
        notifyEdited();
    repaint();
    return false;
}

bool AutomationCurveOverlay::mouseDoubleClick(const juce::MouseEvent& e)
{
    const auto [index, part] = findPointAt(e.x, e.y);
    // Only a point can be removed, not a handle or the bare line. Without a curve findPointAt
    // returns -1, so this test also protects the use of the curve below.
    if (index < 0 || part != pointPart)
        return false;
    notifyStarted();
    if (changeManager != nullptr)
        changeManager->beginChange(true, ui::translate("Remove curve point").toStdString());
    // Indices to the removed point are dropped before it goes; otherwise they would refer to the
    // next point or past the end.
    if (selected == index)
        selected = -1;
    if (hoverIndex == index)
        hoverIndex = -1;
    curve->removePoint(index);
    notifyEdited();
    if (changeManager != nullptr)
        changeManager->endChange();
    repaint();
    return true;
}

void AutomationCurveOverlay::mouseMove(const juce::MouseEvent& e)
{
    const auto hover = findPointAt(e.x, e.y);
    // Repaints only when the hovered part changes, not on each mouse move, because paint() renders
    // the whole curve again.
    if (hover != std::pair{hoverIndex, hoverPart})
    {
        std::tie(hoverIndex, hoverPart) = hover;
        repaint();
    }
    if (highlightOnHover)
    {
        const bool over = hitTest(e.x, e.y);
        if (over != highlighted)
        {
            highlighted = over;
            repaint();
        }
    }
}

void AutomationCurveOverlay::boundsChanged(const juce::Rectangle<int>& newBounds)
{
    // The area is relative to the overlay itself, so its origin is zero wherever the bounds lie in
    // the host.
    setArea({0, 0, newBounds.getWidth(), newBounds.getHeight()});
}

void AutomationCurveOverlay::paint(juce::Graphics& g)
{
    if (curve == nullptr || area.getWidth() <= 0)
        return;
    const int aw = area.getWidth();
    const auto [t0, t1] = getVisibleCurveRange();
    // One channel with one value per pixel column, covering the visible range. The buffer is kept
    // in a local because the column pointer reads from it in the loop below.
    const auto values = curve->render(1, aw, t0, t1);
    const float* column = values.getReadPointer(0);
    juce::Path path;
    for (int c = 0; c < aw; ++c)
    {
        const auto y = valueToY(column[c]);
        if (c == 0)
            path.startNewSubPath(0.0f, y);
        else
            path.lineTo(static_cast<float>(c), y);
    }
    // A dimmed curve is a thin, half transparent line without points or handles, even while it is
    // highlighted.
    if (dimmed)
    {
        g.setColour(colour.withAlpha(static_cast<juce::uint8>(0x7f)));
        g.strokePath(path, juce::PathStrokeType(0.5f));
        return;
    }
    g.setColour(colour);
    // Points are drawn only while highlighted, though findPointAt finds them either way.
    if (!highlighted)
    {
        g.strokePath(path, juce::PathStrokeType(1.0f));
        return;
    }
    g.strokePath(path, juce::PathStrokeType(1.5f));
    int i = 0;
    for (const auto& point : curve->getPoints())
    {
        const auto box = partBoundsOf(point, pointPart);
        g.setColour(i == hoverIndex && hoverPart == pointPart ? colour.brighter(0.4f) : colour);
        g.fillRect(box);
        if (i == selected)
        {
            g.setColour(juce::Colours::white);
            g.drawRect(box.expanded(1), 1);
        }
        ++i;
    }
    if (selected < 0 || selected >= curve->getNumPoints())
        return;
    const auto right = getPartBounds(selected, rightHandlePart).getCentre().toFloat();
    g.setColour(hoverPart == rightHandlePart ? colour : colour.brighter(0.4f));
    g.fillPath(rightMarker, juce::AffineTransform::translation(right));
    const auto left = getPartBounds(selected, leftHandlePart).getCentre().toFloat();
    g.setColour(hoverPart == leftHandlePart ? colour : colour.brighter(0.4f));
    g.fillPath(leftMarker, juce::AffineTransform::translation(left));

    // The label appears only during a drag and only if a formatter was supplied. It shows the
    // formatted point, or for a handle its shape as a percentage: 0.35 reads "35 %".
    if (!dragging || !valueText)
        return;
    const auto point = curve->getPoint(selected);
    const juce::String text = selectedPart == pointPart
                                  ? valueText(point)
                                  : juce::String(juce::roundToInt(
                                        (selectedPart == leftHandlePart ? point.shapeIn : point.shapeOut) * 100.0f)) +
                                        " %";
    const auto font = g.getCurrentFont();
    const int a = juce::roundToInt(font.getStringWidthFloat(text));
    const auto r = getPartBounds(selected, pointPart);
    // Points in the lower half of the range get the label above them and the others below, so it
    // tends to stay away from the nearer edge.
    const int y = point.value < (minValue + maxValue) / 2.0f ? r.getY() - 18 : r.getBottom() + 20;
    // Centred on the point but kept within the overlay's width: for a text of 40 in a width of
    // 300, a point at 295 gives 275, clamped to 260. The inner maximum keeps the upper limit from
    // falling below 0 when the text is wider than the overlay, as std::clamp needs ordered limits.
    const int x = std::clamp(r.getCentreX() - a / 2, 0, std::max(0, bounds.getWidth() - a));
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x7f)));
    g.fillRect(x - 2, y, a + 4, 14);
    g.setColour(juce::Colours::black);
    g.drawText(text, x, y, a, 14, juce::Justification::centred, false);
}
} // namespace kelm
