/*
 * Draws a scroll bar whose thumb shows the visible part of a total range, and lets the user scroll
 * and zoom by dragging it or using four buttons. Mouse and button handlers work out a wanted
 * range, constrainRange fits it into the total, and applyRange stores it, repaints and tells the
 * listeners. A double click skips the fitting and applies the default range as it was set. The
 * setters only store values, so a range set from outside is neither fitted nor announced. Drags
 * depend on the mode chosen in mouseDown, and the mapping between pixels and values is valid only
 * while isUsable holds.
 */
#include "ui/widgets/ZoomScrollBar.h"

#include <algorithm>
#include <cmath>

namespace kelm::ui
{
namespace
{
// One zoom click divides or multiplies the visible width by this, so zooming in and then out
// restores the range, apart from rounding and the limits of the total.
constexpr double zoomFactor = 1.15;
// Share of the visible width moved per scroll click, so steps get finer as the view is zoomed in.
constexpr double scrollFraction = 1.0 / 80.0;

/** An open hand, 16 x 16, white with a black outline on a clear ground. */
juce::Image makeOpenHandImage()
{
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(image);
    juce::Path hand;
    hand.addRoundedRectangle(4.0f, 7.0f, 9.0f, 7.5f, 2.5f);
    for (const float x : {4.0f, 6.5f, 9.0f, 11.5f})
        hand.addRoundedRectangle(x - 0.5f, x == 4.0f || x == 11.5f ? 3.5f : 1.5f, 2.5f, 7.0f, 1.2f);
    juce::Path thumb;
    thumb.addRoundedRectangle(0.0f, 0.0f, 2.5f, 6.0f, 1.2f);
    thumb.applyTransform(juce::AffineTransform::rotation(-0.8f).translated(1.0f, 8.5f));
    hand.addPath(thumb);
    juce::Path outline;
    // The stroke is centred on the edge, one pixel to each side. The white fill drawn afterwards
    // covers the inner half and leaves a one-pixel outline.
    juce::PathStrokeType(2.0f).createStrokedPath(outline, hand);
    g.setColour(juce::Colours::black);
    g.fillPath(outline);
    g.setColour(juce::Colours::white);
    g.fillPath(hand);
    return image;
}
} // namespace

// The hot spot (8, 7) lies near the middle of the 16 x 16 image, so the palm sits over the point
// being grabbed.
OpenHandCursor::OpenHandCursor() : cursor(makeOpenHandImage(), 8, 7) {}

// Passes on only the bar and drops the range.
void ZoomScrollBar::Listener::rangeChanged(ZoomScrollBar* bar, ValueRange)
{
    zoomScrollBarMoved(bar);
}

ZoomScrollBar::ZoomScrollBar(bool)
{
    const auto setUp = [this](IconButton& button, juce::juce_wchar glyph, float scale)
    {
        button.setLabelText(juce::String::charToString(glyph));
        button.setScale(scale);
        // Holding a button repeats its click after 250 ms and then every 100 ms, which makes
        // scrolling and zooming continuous.
        button.setRepeatSpeed(250, 100);
        button.setConnectedEdges(juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        button.setWantsKeyboardFocus(false);
        button.addListener(this);
        addAndMakeVisible(button);
    };
    setUp(scrollLeftButton, 0xf0d9, 0.12f);
    setUp(scrollRightButton, 0xf0da, 0.12f);
    setUp(zoomInButton, 0xf00e, 0.2f);
    setUp(zoomOutButton, 0xf010, 0.2f);
    if (!isColourSpecified(trackColourId))
        setColour(trackColourId, juce::Colours::white.withAlpha(0.15f));
    if (!isColourSpecified(thumbColourId))
        setColour(thumbColourId, juce::Colour(0xffc3c6cc));
}

ZoomScrollBar::~ZoomScrollBar()
{
    for (auto* button : {&scrollLeftButton, &scrollRightButton, &zoomInButton, &zoomOutButton})
        button->removeListener(this);
}

void ZoomScrollBar::setTotalRange(double minimum, double maximum)
{
    totalRange = {minimum, maximum};
    repaint();
}

// Listeners are not told, so an owner can follow a change made elsewhere without getting it back
// as a user action.
void ZoomScrollBar::setCurrentRange(double start, double end)
{
    currentRange = {start, end};
    repaint();
}

void ZoomScrollBar::setDefaultRange(double start, double end)
{
    defaultRange = {start, end};
}

void ZoomScrollBar::addListener(Listener* listener)
{
    // Null and repeated registrations are ignored, so one removeListener call is enough to undo
    // any number of adds.
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void ZoomScrollBar::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

// Moves the range without changing its width, unless it is at least as wide as the total, which is
// then returned instead. With a total of 0 to 100, 90 to 120 becomes 70 to 100, and -5 to 15
// becomes 0 to 20.
ZoomScrollBar::ValueRange ZoomScrollBar::constrainRange(ValueRange wanted) const noexcept
{
    const double width = wanted.getWidth();
    if (width >= totalRange.getWidth())
        return totalRange;
    const double start =
        wanted.start < totalRange.start ? totalRange.start : std::min(totalRange.end - width, wanted.start);
    return {start, start + width};
}

juce::MouseCursor ZoomScrollBar::getHandCursor() const
{
    return handCursor->cursor;
}

void ZoomScrollBar::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Space is handed out in order: scroll left, scroll right, zoom out, zoom in, then the track.
    // When the bar is too narrow, the later ones shrink to nothing first and no width turns
    // negative. At 300 x 20 the buttons take 20 pixels each, and the track runs from x = 24 with a
    // width of 212.
    const int c = std::min(w, h);
    scrollLeftButton.setBounds(0, 0, c, h);
    const int m1 = std::min(w - c, h);
    scrollRightButton.setBounds(w - m1, 0, m1, h);
    const int m2 = std::min(w - c - m1, h);
    int rest = w - c - m1 - m2;
    zoomOutButton.setBounds(c + rest, 0, m2, h);
    const int m3 = std::min(rest, h);
    rest -= m3;
    zoomInButton.setBounds(c + rest, 0, m3, h);
    trackArea = {c + 4, 4, std::max(rest - 8, 0), std::max(h - 8, 0)};
}

bool ZoomScrollBar::isUsable() const noexcept
{
    // Both maps divide, by the track width one way and the total width the other.
    return trackArea.getWidth() >= 1 && totalRange.end > totalRange.start && std::isfinite(totalRange.getWidth());
}

// Does not clamp, so values outside the total range land outside the track. Call only while
// isUsable holds, as the total width is the divisor.
double ZoomScrollBar::valueToPixel(double value) const noexcept
{
    return trackArea.getX() + trackArea.getWidth() * (value - totalRange.start) / totalRange.getWidth();
}

double ZoomScrollBar::pixelToValue(double x) const noexcept
{
    return totalRange.start + totalRange.getWidth() * (x - trackArea.getX()) / trackArea.getWidth();
}

int ZoomScrollBar::hitTest(double x) const noexcept
{
    const double p0 = valueToPixel(currentRange.start);
    // The end is never taken to lie left of the start, even for a reversed range.
    const double p1 = std::max(valueToPixel(currentRange.end), p0);
    // Edges are tested before the body so that a thin thumb can still be resized. Where both edges
    // are within reach, the start wins.
    if (std::abs(x - p0) < edgeTolerance)
        return startEnd;
    if (std::abs(x - p1) < edgeTolerance)
        return endEnd;
    if (p0 <= x && x < p1)
        return body;
    return none;
}

void ZoomScrollBar::paint(juce::Graphics& g)
{
    g.setColour(findColour(trackColourId));
    g.fillRect(trackArea.expanded(4));
    if (!isUsable())
        return;
    const float p0 = static_cast<float>(valueToPixel(currentRange.start));
    const float p1 = std::max(static_cast<float>(valueToPixel(currentRange.end)), p0);
    const float y = static_cast<float>(trackArea.getY());
    const float h = static_cast<float>(trackArea.getHeight());
    g.setColour(findColour(thumbColourId));
    // Leaves a one-pixel gap between the body and each two-pixel edge bar. For a thumb of 6 pixels
    // or less this falls back to p1 - 3, the test below fails, and only the edge bars are drawn.
    const float bodyStart = std::min(p1 - 3.0f, p0 + 3.0f);
    if (p1 - 3.0f > bodyStart)
        g.fillRect(juce::Rectangle<float>(bodyStart, y, p1 - 3.0f - bodyStart, h));
    g.fillRect(juce::Rectangle<float>(p0, y, 2.0f, h));
    g.fillRect(juce::Rectangle<float>(p1 - 2.0f, y, 2.0f, h));
}

juce::MouseCursor ZoomScrollBar::getMouseCursor()
{
    return getCursorAt(getMouseXYRelative().x);
}

juce::MouseCursor ZoomScrollBar::getCursorAt(int x) const
{
    if (!isUsable())
        return juce::MouseCursor::NormalCursor;
    // A running drag keeps its cursor even when the pointer slips off the part it grabbed.
    const int mode = dragMode != none ? dragMode : hitTest(x);
    if (mode == body)
        return getHandCursor();
    if (mode == startEnd || mode == endEnd)
        return juce::MouseCursor::LeftRightResizeCursor;
    return juce::MouseCursor::NormalCursor;
}

void ZoomScrollBar::mouseDown(const juce::MouseEvent& e)
{
    dragMode = none;
    if (!isUsable())
        return;
    const double x = e.position.x;
    dragMode = hitTest(x);
    // Remembers how far into the thumb the grab was, in value units, so the thumb does not jump to
    // the pointer on the first drag.
    if (dragMode == body)
        grabOffset = static_cast<float>(pixelToValue(x) - currentRange.start);
    else if (dragMode == none)
    {
        const double c = pixelToValue(x);
        const double width = currentRange.getWidth();
        ValueRange wanted = currentRange;
        // A click beside the thumb brings its nearer edge to the pointer. With 40 to 60 visible, a
        // click at 20 shows 20 to 40 and a click at 80 shows 60 to 80. The mode stays none, so
        // dragging on from there does nothing.
        if (c < currentRange.start)
            wanted = {c, c + width};
        else if (c > currentRange.start)
            wanted = {c - width, c};
        applyRange(constrainRange(wanted), false);
    }
}

void ZoomScrollBar::mouseDrag(const juce::MouseEvent& e)
{
    if (!isUsable() || dragMode == none)
        return;
    const double d = pixelToValue(e.position.x);
    const double width = currentRange.getWidth();
    // Taken from the current range at each event. A dragged edge can go no further than this, so
    // it never crosses the other one: with 40 to 60, pulling the start to 70 gives 50 to 60.
    const double middle = (currentRange.start + currentRange.end) / 2.0;
    ValueRange wanted = currentRange;
    if (dragMode == body)
    {
        const double b =
            d - grabOffset < totalRange.start ? totalRange.start : std::min(totalRange.end - width, d - grabOffset);
        wanted = {b, b + width};
    }
    else if (dragMode == startEnd)
        wanted.start = std::min(std::clamp(d, totalRange.start, totalRange.end), middle);
    else
        wanted.end = std::max(std::clamp(d, totalRange.start, totalRange.end), middle);
    applyRange(constrainRange(wanted), false);
}

void ZoomScrollBar::mouseUp(const juce::MouseEvent&)
{
    dragMode = none;
}

void ZoomScrollBar::mouseDoubleClick(const juce::MouseEvent&)
{
    if (!isUsable())
        return;
    // Forced, so listeners hear of the reset even when the default range is already showing.
    applyRange(defaultRange, true);
}

void ZoomScrollBar::buttonClicked(juce::Button* button)
{
    const double centre = (currentRange.start + currentRange.end) / 2.0;
    const double width = currentRange.getWidth();
    ValueRange wanted = currentRange;
    if (button == &zoomInButton)
        wanted = {centre - width / zoomFactor / 2.0, centre + width / zoomFactor / 2.0};
    else if (button == &zoomOutButton)
        wanted = {centre - width * zoomFactor / 2.0, centre + width * zoomFactor / 2.0};
    else if (button == &scrollLeftButton)
        wanted = {currentRange.start - width * scrollFraction, currentRange.end - width * scrollFraction};
    else if (button == &scrollRightButton)
        wanted = {currentRange.start + width * scrollFraction, currentRange.end + width * scrollFraction};
    else
        return;
    const ValueRange constrained = constrainRange(wanted);
    // Ranges with infinite or NaN bounds would yield positions that cannot be used, so the click
    // is dropped and the current range stays.
    if (!std::isfinite(constrained.start) || !std::isfinite(constrained.end))
        return;
    applyRange(constrained, true);
}

// Without force, an unchanged range is dropped, so small mouse movements at a limit do not flood
// the listeners. The new range is stored before they are told.
void ZoomScrollBar::applyRange(ValueRange range, bool force)
{
    if (!force && range == currentRange)
        return;
    currentRange = range;
    repaint();
    notifyListeners();
}

void ZoomScrollBar::notifyListeners()
{
    // Copied so that all listeners in this round get the same range, even if one of them sets
    // another meanwhile. The walk runs backwards, so the latest added is told first.
    const ValueRange range = currentRange;
    // A listener may remove itself or others while it is told: walk a copy, skip whoever left, tell nobody twice.
    const std::vector<Listener*> toTell = listeners;
    for (auto it = toTell.rbegin(); it != toTell.rend(); ++it)
        if (std::find(listeners.begin(), listeners.end(), *it) != listeners.end())
            (*it)->rangeChanged(this, range);
}
} // namespace kelm::ui
