/*
 * Editing goes through a private copy of the gain curve rather than the processor's own. The
 * host's mouse handlers take the copy at a press, let the base class pass the event to the
 * overlay, then call publishCurve. The overlay announces a change through curveEditStarted, which
 * arms the gesture; publishCurve does nothing until then. updateControls runs the other way, from
 * processor to copy to display, and rebuilds the overlay when the sample rate has changed.
 */
#include "processor_ui/effects/VolumeCurveUI.h"

#include "editing/AutomationCurveSegment.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

using kelm::audio::AutomationCurve;
using kelm::audio::VolumeCurveProcessor;

namespace
{
// Exact comparison with no tolerance, so the smallest move counts as a change. Passing both end
// iterators makes curves with different point counts unequal instead of reading past the shorter
// one. The default value takes no part.
bool samePoints(const AutomationCurve& a, const AutomationCurve& b)
{
    return std::equal(a.getPoints().begin(), a.getPoints().end(), b.getPoints().begin(), b.getPoints().end(),
                      [](const AutomationCurve::Point& p, const AutomationCurve::Point& q) {
                          return p.position == q.position && p.value == q.value && p.shapeIn == q.shapeIn &&
                                 p.shapeOut == q.shapeOut;
                      });
}
} // namespace

VolumeCurveHost::VolumeCurveHost(VolumeCurveUI& owner, kelm::SampleRange range)
    : kelm::WaveformOverlayHost(nullptr, range), editor(owner)
{
}

VolumeCurveHost::~VolumeCurveHost() = default;

void VolumeCurveHost::mouseDown(const juce::MouseEvent& e)
{
    // The copy must be taken before the base class runs: taken afterwards, it would overwrite the
    // edit the overlay has just made.
    editor.takeCurve();
    kelm::WaveformOverlayHost::mouseDown(e);
    editor.publishCurve(false);
}

void VolumeCurveHost::mouseDrag(const juce::MouseEvent& e)
{
    // No takeCurve here: the drag continues on the copy made at the press, and a fresh one would
    // replace the points while the overlay is moving them.
    kelm::WaveformOverlayHost::mouseDrag(e);
    editor.publishCurve(false);
}

void VolumeCurveHost::mouseUp(const juce::MouseEvent& e)
{
    kelm::WaveformOverlayHost::mouseUp(e);
    editor.publishCurve(true);
}

void VolumeCurveHost::mouseDoubleClick(const juce::MouseEvent& e)
{
    // A double-click is a complete gesture in one event, so it takes the copy and also finishes.
    editor.takeCurve();
    kelm::WaveformOverlayHost::mouseDoubleClick(e);
    editor.publishCurve(true);
}

const kelm::ui::ChildTable<VolumeCurveUI>& VolumeCurveUI::table()
{
    using namespace kelm::ui::layout;
    // At the design size of 680 x 400 the overlay host covers x 56 to 664 and y 80 to 376. The
    // ruler shares its x and width, so times line up, and the gain axis (y 64 to 392) extends 16
    // pixels past it at both ends.
    static const kelm::ui::ChildTable<VolumeCurveUI> rows{
        {&VolumeCurveUI::gainAxis, "gainAxis", nullptr, {8, 64, 48, H - 72}},
        {&VolumeCurveUI::timeRuler, "timeRuler", nullptr, {56, 48, W - 72, 32}},
        {&VolumeCurveUI::overlayHost, "overlayHost", nullptr, {56, 80, W - 72, H - 104}},
        {&VolumeCurveUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

juce::String VolumeCurveUI::formatValue(const AutomationCurve::Point& point)
{
    return juce::String(static_cast<double>(point.value) * 100.0, 1) + " %";
}

VolumeCurveUI::VolumeCurveUI(VolumeCurveProcessor& processor) : ProcessorUI(processor), volumeCurve(processor)
{
    // Comes first because getShownRange reads the start and end stored here; without it both are 0
    // and the host would begin with an empty range.
    takeCurve();
    overlayHost = std::make_unique<VolumeCurveHost>(*this, getShownRange());
    kelm::ui::buildChildren(*this, table());
    // Until the processor knows its rate the range is empty and any scale draws the same; a real one replaces it.
    const double rate = processor.getInputFormat().sampleRate;
    makeOverlay(rate > 0.0 ? rate : 1.0);
    // Staying at 0 while the rate is unknown makes the first updateControls with a real rate see a
    // difference and replace the provisional overlay.
    overlayScale = rate > 0.0 ? rate : 0.0;

    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    gainAxis->setOrientation(kelm::ui::Axis::Left);
    gainAxis->setRange(0.0, 100.0 * maximumGain);
    gainAxis->setTitle(kelm::ui::translate("Gain (%)"));
    updateControls();
}

VolumeCurveUI::~VolumeCurveUI()
{
    // The overlay is released last, after the host that holds a pointer to it. Left to the
    // members' reverse declaration order, it would be destroyed first.
    gainAxis = nullptr;
    timeRuler = nullptr;
    overlayHost = nullptr;
    header = nullptr;
    overlay = nullptr;
}

void VolumeCurveUI::makeOverlay(double scale)
{
    // The assignment below destroys the old overlay, so the host has to let go of its pointer
    // before that.
    if (overlay != nullptr)
        overlayHost->removeOverlay(overlay.get());
    // The overlay keeps working on editedCurve by address, so later code assigns new contents to
    // that member and never swaps the object.
    overlay = std::make_unique<kelm::AutomationCurveOverlay>(overlayHost.get(), nullptr, &editedCurve, scale);
    overlay->setValueRange(0.0f, maximumGain);
    overlay->setRange(getShownRange());
    overlay->addListener(this);
    overlay->setValueTextFunction(&VolumeCurveUI::formatValue);
    overlayHost->addOverlay(overlay.get());
    // A replacement made on a rate change comes without a resize, so it is laid out here at the
    // host's current size.
    overlayHost->layOutOverlays(overlayHost->getWidth(), overlayHost->getHeight());
}

kelm::SampleRange VolumeCurveUI::getShownRange() const
{
    const double rate = volumeCurve.getInputFormat().sampleRate;
    // Written as negated comparisons so that NaN also gives the empty range instead of reaching
    // llround.
    if (!(rate > 0.0) || !(curveEnd > curveStart))
        return {};
    // For example, 0.5 s to 2.0 s at 44100 Hz gives frames 22050 to 88200.
    return {std::llround(curveStart * rate), std::llround(curveEnd * rate)};
}

void VolumeCurveUI::takeCurve()
{
    // The range is read under the curve lock, so it is the one the copied positions belong to.
    VolumeCurveProcessor::CurveEdit edit(volumeCurve);
    editedCurve = edit.curve();
    curveStart = volumeCurve.getRangeStart();
    curveEnd = volumeCurve.getRangeEnd();
}

void VolumeCurveUI::publishCurve(bool finished)
{
    // Outside a gesture the copy may be older than the processor's curve, and writing it back
    // would undo changes made elsewhere.
    if (!gestureActive)
        return;
    // Cleared before the comparison below, so the gesture ends even if its last event changed
    // nothing.
    if (finished)
        gestureActive = false;
    if (samePoints(volumeCurve.getPublishedCurve(), editedCurve))
        return;
    if (stepPending)
    {
        // Outside the curve lock: the snapshot reads the processor's curve, still the one before this change.
        stepPending = false;
        pushUndoState();
    }
    bool moved = false;
    {
        VolumeCurveProcessor::CurveEdit edit(volumeCurve);
        const double start = volumeCurve.getRangeStart();
        const double end = volumeCurve.getRangeEnd();
        moved = start != curveStart || end != curveEnd;
        if (moved)
        {
            // A worker moved the range since the copy was taken: the edit follows the points onto it.
            const double oldLength = kelm::audio::automationRangeLength(curveStart, curveEnd);
            const double newLength = kelm::audio::automationRangeLength(start, end);
            std::vector<AutomationCurve::Point> points(editedCurve.getPoints().begin(), editedCurve.getPoints().end());
            // Keeps each point's relative place in the range. With a start of 0 and length 10
            // becoming a start of 20 and length 5, a point at 4 goes to 4 * 5 / 10 + 20 = 22.
            for (auto& point : points)
                point.position = (point.position - curveStart) * newLength / oldLength + start;
            AutomationCurve mapped;
            mapped.setDefaultValue(editedCurve.getDefaultValue());
            mapped.addPoints(points);
            editedCurve = mapped;
            // Must change together with the points; otherwise the next mouse event would see the
            // range as moved again and map them twice.
            curveStart = start;
            curveEnd = end;
        }
        edit.curve() = editedCurve;
    }
    if (moved)
        showRange();
}

void VolumeCurveUI::curveEditStarted(kelm::AutomationCurveOverlay*)
{
    gestureActive = true;
    stepPending = true;
}

void VolumeCurveUI::updateControls()
{
    takeCurve();
    const double rate = volumeCurve.getInputFormat().sampleRate;
    // The scale is fixed when an overlay is constructed, so a new rate needs a new overlay. An
    // unknown rate keeps the present one.
    if (rate > 0.0 && rate != overlayScale)
    {
        makeOverlay(rate);
        overlayScale = rate;
    }
    showRange();
}

void VolumeCurveUI::showRange()
{
    const auto range = getShownRange();
    overlayHost->setRange(range);
    overlay->setRange(range);
    // With an empty range the ruler keeps its last rate and range, while the host and overlay do
    // receive the empty one.
    if (range.getLength() > 0)
    {
        timeRuler->setSampleRate(volumeCurve.getInputFormat().sampleRate);
        timeRuler->setRange(range.begin, range.end);
        timeRuler->repaint();
    }
    overlayHost->repaint();
}

void VolumeCurveUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void VolumeCurveUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}
