/*
 * Turns a sample range into labelled ticks and draws them, with a marker for the editor's cursor.
 * Each paint computes the layout afresh from the shown range, width, sample rate and time format,
 * so the setters only store a value and repaint. Ticks use the ruler's own copy of the range,
 * which the editor's range callback refreshes, while cursor and mouse positions are converted
 * through the editor's current view. A hover flag, updated as the mouse moves, decides whether a
 * press scrubs the cursor or a release places it.
 */
#include "editors/TimeRuler.h"

#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace kelm::ui
{
namespace
{
constexpr double minimumLabelSpacing = 80.0;

/** factor x 10^exponent base units in samples; a negative exponent divides so that steps such as a millisecond at
    48 kHz stay whole (0.001 x 48,000 is not). */
double stepSamples(const TimeFormatStep& step, double unit)
{
    const double scale = std::pow(10.0, static_cast<double>(std::abs(step.exponent)));
    const double units = static_cast<double>(step.factor) * unit;
    return step.exponent < 0 ? units / scale : units * scale;
}
} // namespace

TimeRulerLayout layOutTimeRuler(std::int64_t start, std::int64_t end, int width, double sampleRate,
                                const TimeFormatSettings& settings)
{
    TimeRulerLayout layout;
    // A bad rate would make every step 0 and the walk endless.
    if (end - start <= 0 || width <= 0 || !std::isfinite(sampleRate) || sampleRate <= 0.0)
        return layout;
    const auto steps = getTimeFormatSteps(settings);
    const double unit = settings.getSamplesPerUnit(sampleRate);
    const double span = static_cast<double>(end - start);
    const double pixels = static_cast<double>(width);

    // A previous step of 0 marks the first round: there is no smaller step to divide by, so the
    // label step gets 10 subdivisions. Later rounds divide by the step just rejected, so minor
    // ticks stand where that finer step would have put its labels.
    double previous = 0.0;
    double h = 0.0;
    int n = 10;
    for (size_t i = 0;; ++i)
    {
        if (i < steps.size())
        {
            h = stepSamples(steps[i], unit);
            n = previous == 0.0 ? 10 : std::max(1, static_cast<int>(std::lround(h / previous)));
        }
        else
        {
            // Past the end of the table the step grows tenfold. The floor of 1 sample gives an
            // empty table a start above 0, without which the loop would never end.
            h = std::max(previous * 10.0, 1.0);
            n = 10;
        }
        // With 480,000 samples across 1,000 pixels, a step of 24,000 gives 50 pixels and is
        // rejected; 48,000 gives 100 and is taken. The subdivisions are then 48,000 / 24,000 = 2,
        // with minor ticks 50 pixels apart.
        if (pixels * h / span >= minimumLabelSpacing)
            break;
        previous = h;
    }
    layout.step = h;
    layout.subdivisions = n;
    layout.minorSpacing = pixels * h / (span * n);
    // A view that ends at or before 0 keeps its step but gets no labels.
    if (end <= 0)
        return layout;

    const bool dropFrame = settings.format == TimeFormat::Smpte2997DropFrame;
    const double s = static_cast<double>(start);
    const double e = static_cast<double>(end);
    // Drop-frame labels stand later than their step positions: start two steps early to cover the left edge.
    const double first = dropFrame ? std::floor(s * 1.001 / h) - 2.0 : std::floor(s / h);
    bool anyTick = false;
    double last = 0.0;
    for (double k = 0.0;; k += 1.0)
    {
        // Each position is multiplied out from its index instead of adding the step repeatedly, so
        // rounding errors do not build up along the ruler.
        const double u = h * (first + k);
        double w = u;
        if (dropFrame && u >= 0.0)
            w = static_cast<double>(dropFrameLabelToFrames(static_cast<std::int64_t>(std::round(u / unit)))) * unit;
        // Positions below 0 have no text, and a drop-frame label may repeat its predecessor.
        if (w >= 0.0 && w < e && (!anyTick || w > last))
        {
            // Ticks stand one pixel right of their exact position: in the example above sample
            // 48,000 lands at 101 when the view starts at 0.
            const double x = (w - s) * pixels / span + 1.0;
            // A fractional position is rounded up for its text, 1601.6 to 1602, so the formatted
            // sample never lies before the tick. The label itself keeps the exact position.
            layout.labels.push_back(
                {w, x, formatTimePosition(static_cast<std::int64_t>(std::ceil(w)), sampleRate, settings)});
            // Labels left of the edge are kept because their text and minor ticks can reach into
            // view, but they do not take part in the check for repeats.
            if (x >= 0.0)
            {
                anyTick = true;
                last = std::max(w, last);
            }
        }
        if (w >= e)
            break;
    }
    return layout;
}

TimeRuler::TimeRuler() = default;

TimeRuler::~TimeRuler()
{
    if (editor != nullptr)
        editor->removeListener(this);
}

void TimeRuler::setEditor(BaseEditor* newEditor)
{
    if (editor != nullptr && editor != newEditor)
        editor->removeListener(this);
    editor = newEditor;
    // The hover state referred to the previous editor's cursor; the next mouse move works it out
    // again.
    cursorHovered = false;
    if (editor != nullptr)
    {
        // Removing before adding keeps the ruler from being registered twice when the same editor
        // is set again.
        editor->removeListener(this);
        editor->addListener(this);
        shownRange = editor->getRange();
    }
    repaint();
}

// With an editor attached this lasts only until its next range change, and it does not affect
// getCursorX or sampleAt, which read the editor's view.
void TimeRuler::setRange(std::int64_t start, std::int64_t end)
{
    shownRange = {start, end};
    repaint();
}

void TimeRuler::setSampleRate(double rate)
{
    sampleRate = rate;
    repaint();
}

void TimeRuler::setTimeFormat(const TimeFormatSettings& settings)
{
    timeFormat = settings;
    repaint();
}

std::int64_t TimeRuler::getCursorX() const
{
    if (editor == nullptr)
        return 0;
    const SampleRange view = editor->getRange();
    const auto area = editor->getArea();
    if (view.begin == view.end)
        return area.getX();
    // Multiplying before dividing keeps the precision of whole numbers: in a view of 1,000 to
    // 9,000 over 800 pixels, cursor 5,000 gives 4,000 x 800 / 8,000 = 400, plus the area's left
    // edge.
    return (editor->getCursorPosition() - view.begin) * area.getWidth() / (view.end - view.begin) + area.getX();
}

std::int64_t TimeRuler::sampleAt(int x) const
{
    if (editor == nullptr)
        return 0;
    const SampleRange view = editor->getRange();
    const auto area = editor->getArea();
    if (area.getWidth() == 0)
        return view.begin;
    // The inverse of getCursorX: pixel 400 of that view gives 8,000 x 400 / 800 + 1,000 = 5,000.
    // The pixel is not clamped, so a drag beyond the area yields a sample outside the view.
    return (view.end - view.begin) * (x - area.getX()) / area.getWidth() + view.begin;
}

void TimeRuler::viewRangeChanged(BaseEditor* changed)
{
    if (changed != nullptr)
        shownRange = changed->getRange();
    repaint();
}

void TimeRuler::cursorMoved(BaseEditor*)
{
    repaint();
}

void TimeRuler::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const auto layout = layOutTimeRuler(shownRange.begin, shownRange.end, width, sampleRate, timeFormat);
    if (layout.step <= 0.0)
        return;
    const float h = static_cast<float>(getHeight());
    g.setColour(findThemeColour(*this, tickColourId, juce::Colour(0xff5a5d63)));
    g.setFont(juce::Font(12.0f));
    // The width of one whole label step, so a text is fitted into the room before the next label.
    const int boxWidth = static_cast<int>(layout.subdivisions * layout.minorSpacing);
    for (const auto& label : layout.labels)
    {
        const auto x = static_cast<float>(label.x);
        g.drawFittedText(label.text, static_cast<int>(x) + 4, getHeight() - 16, boxWidth, 12,
                         juce::Justification::topLeft, 1);
        if (x >= 0.0f)
            g.drawLine(x, h - 14.0f, x, h, 1.0f);
        for (int j = 1; j < layout.subdivisions; ++j)
        {
            const auto xj = static_cast<float>(label.x + j * layout.minorSpacing);
            if (xj >= 0.0f && xj <= static_cast<float>(width))
                g.drawLine(xj, h - 4.0f, xj, h, 1.0f);
        }
    }
    if (editor == nullptr)
        return;
    // At high zoom a cursor outside the view can be a huge number of pixels away; the clamp keeps
    // it within what a float holds exactly.
    const float cursorX = static_cast<float>(std::clamp<std::int64_t>(getCursorX(), -1000000, 1000000));
    juce::Path marker;
    marker.startNewSubPath(0.0f, 0.0f);
    marker.lineTo(-0.3f, -0.3f);
    marker.lineTo(-0.3f, -1.0f);
    marker.lineTo(0.3f, -1.0f);
    marker.lineTo(0.3f, -0.3f);
    marker.closeSubPath();
    // The unit shape has its tip at the origin and its body above. Scaling comes first, then the
    // move, which gives a marker 16 pixels high and 9.6 wide with its tip on the bottom edge at
    // the cursor.
    marker.applyTransform(juce::AffineTransform::scale(16.0f).translated(cursorX, h));
    g.setColour(juce::Colour(cursorHovered ? 0xffff0000 : 0xb3ff0000));
    g.fillPath(marker);
}

void TimeRuler::mouseMove(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    const bool hovered = std::abs(static_cast<std::int64_t>(e.x) - getCursorX()) < 8;
    if (hovered != cursorHovered)
    {
        cursorHovered = hovered;
        repaint();
    }
}

void TimeRuler::mouseExit(const juce::MouseEvent&)
{
    if (editor == nullptr || !cursorHovered)
        return;
    cursorHovered = false;
    repaint();
}

// JUCE sends drags instead of moves while a button is held, so the hover flag keeps its value from
// the press and the whole gesture stays either a scrub or a click.
void TimeRuler::mouseDown(const juce::MouseEvent&)
{
    if (editor != nullptr && cursorHovered)
        editor->startScrubbing(editor->getCursorPosition());
}

void TimeRuler::mouseDrag(const juce::MouseEvent& e)
{
    if (editor != nullptr && cursorHovered)
        editor->setCursorPosition(sampleAt(e.x), true);
}

void TimeRuler::mouseUp(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    if (cursorHovered)
    {
        editor->stopScrubbing();
        return;
    }
    const std::int64_t p = sampleAt(e.x);
    if (p >= editor->getSelection().getTimeRange().second && editor->getAudioIO() != nullptr)
        editor->getAudioIO()->setPlaybackRange({0, editor->getLength()});
    editor->setCursorPosition(p, true);
}
} // namespace kelm::ui
