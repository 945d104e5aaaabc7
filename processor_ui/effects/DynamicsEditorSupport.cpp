/*
 * Turns two level meters into history curves, and a threshold, ratio and knee into a transfer
 * curve with markers, all in graph coordinates where 0 is the floor and 1 is 0 dB. EmbeddedMeters
 * lends its meters to the processor between attach and detach, and the curve functions read them
 * back for the graph. dragTransferHandle inverts the formulas of setTransferHandles, so the two
 * must change together.
 */
#include "processor_ui/effects/DynamicsEditorSupport.h"

#include "dsp/effects/Dynamics.h"
#include "dsp/signals/SignalOperations.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kelm::effects
{
namespace
{
// DynamicsUI draws its time axis from -5 to 0 s, so a different length here needs a new range
// there.
constexpr float historySeconds = 5.0f;
constexpr juce::uint32 meterBackground = 0x19000000;
constexpr juce::uint32 levelFill = 0x7fd3d3d3;
constexpr juce::uint32 changeFill = 0x7fff0000;
constexpr juce::uint32 thresholdColour = 0xffeeac18;
constexpr juce::uint32 ratioColour = 0xff008000;
constexpr int triangle = 3;

void setUpMeter(LevelMeter& meter, int mode, float floorDb)
{
    meter.setCompact(1);
    meter.setPeakHoldTime(historySeconds);
    meter.setScale(mode, floorDb, floorDb);
    meter.setColour(ui::BaseTheme::meterBackgroundColourId, juce::Colour(meterBackground));
    meter.setOversampling(1);
}
} // namespace

EmbeddedMeters::EmbeddedMeters(LevelMeter& levelMeter, LevelMeter& changeMeter, MeterHooks meterHooks, float floorDb)
    : level(levelMeter), change(changeMeter), hooks(std::move(meterHooks)), floor(floorDb)
{
    setUpMeter(level, LevelMeter::DigitalFullScale, floor);
    setUpMeter(change, LevelMeter::CustomInverted, floor);
}

EmbeddedMeters::~EmbeddedMeters()
{
    detach();
}

void EmbeddedMeters::attach(const audio::AudioFormat& format)
{
    // Leaving the lists first keeps the audio thread away from the meters while prepare changes
    // them, and stops a second attach from registering them twice.
    detach();
    level.prepare(format);
    change.prepare(format);
    hooks.addOutput(&level);
    hooks.addGain(&change);
    attached = true;
}

void EmbeddedMeters::detach()
{
    // Lets the destructor follow an explicit detach without removing the meters a second time.
    if (!attached)
        return;
    hooks.removeOutput(&level);
    hooks.removeGain(&change);
    attached = false;
}

ui::Curve EmbeddedMeters::levelCurve() const
{
    return historyCurve(level, floor, juce::Colour(levelFill), 0.0f);
}

ui::Curve EmbeddedMeters::changeCurve() const
{
    // Baseline 1 hangs the area from the top: with a floor of -60, a gain of -15 dB maps to 0.75
    // and fills the top quarter, while 0 dB fills nothing.
    return historyCurve(change, floor, juce::Colour(changeFill), 1.0f);
}

void EmbeddedMeters::showHistory(ui::CurveEditor& graph) const
{
    graph.setCurve(0, levelCurve());
    graph.setCurve(1, changeCurve());
    graph.repaint();
}

// floorDb must be below 0, since its negative is the divisor.
ui::Curve historyCurve(LevelMeter& meter, float floorDb, juce::Colour fill, float fillBaseline)
{
    const auto history = meter.getLevelHistory();
    std::vector<float> values;
    if (history.getNumChannels() > 0 && history.getNumFrames() > 0)
    {
        const auto decibels = audio::gainToDecibels(history);
        const auto* row = decibels.getReadPointer(0);
        values.resize(static_cast<size_t>(decibels.getNumFrames()));
        // Silence is -inf dB: std::clamp keeps it at 0, and NaN (which a meter never stores) would stay NaN.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = std::clamp((row[i] - floorDb) / -floorDb, 0.0f, 1.0f);
    }
    ui::Curve curve(values, juce::Colour(0x00000000), fill, 1.0f);
    curve.fillBaseline = fillBaseline;
    return curve;
}

ui::Curve transferCurve(float thresholdDb, float ratio, float kneeDb, int pixels)
{
    std::vector<float> values;
    // A single point would make the divisor pixels - 1 zero.
    if (pixels >= 2)
    {
        values.resize(static_cast<size_t>(pixels));
        for (int i = 0; i < pixels; ++i)
        {
            // With 241 pixels, point 120 stands for -30 dB.
            const auto input = 60.0f * static_cast<float>(i) / static_cast<float>(pixels - 1) - 60.0f;
            const auto output = audio::Dynamics::computeOutputLevel(thresholdDb, ratio, kneeDb, input);
            values[static_cast<size_t>(i)] = (output + 60.0f) / 60.0f;
        }
    }
    return ui::Curve(values, juce::Colour(0xffffffff), juce::Colour(0x00000000), 1.5f);
}

// Marker 2 marks where a line of slope 1 / ratio through (t, t) leaves the graph. A threshold of
// -20 dB gives t = 0.667; ratio 4 then puts the marker at y = 0.667 + 0.333 / 4 = 0.75, or -15 dB.
// With ratio 0.5 the line meets the bottom at x = 0.333, or -40 dB, and the marker shows that x on
// the top edge.
void setTransferHandles(ui::CurveEditor& graph, float thresholdDb, float ratio, float handleSize)
{
    using Handle = ui::CurveEditor::Handle;
    const auto t = thresholdDb / 60.0f + 1.0f;
    const juce::Colour threshold(thresholdColour);
    graph.setHandle(0, Handle(t, 0.0f, handleSize, triangle, 2, Handle::VerticalGuide, threshold, {}));
    graph.setHandle(1, Handle(0.0f, t, handleSize, triangle, 3, Handle::HorizontalGuide, threshold, {}));
    if (ratio >= 1.0f)
        graph.setHandle(2, Handle(1.0f, t + (1.0f - t) / ratio, handleSize, triangle, 1, Handle::HorizontalGuide,
                                  juce::Colour(ratioColour), {}));
    else
        graph.setHandle(2, Handle(t - ratio * t, 1.0f, handleSize, triangle, 0, Handle::VerticalGuide,
                                  juce::Colour(ratioColour), {}));
}

TransferDrag dragTransferHandle(int key, ui::CurveEditor::Handle& handle, float thresholdX, float currentRatio)
{
    constexpr float largestRatio = 100.0f;
    constexpr float smallestRatio = 0.01f;
    // Stays below 1 so that the next move still takes the expansion branch.
    constexpr float largestExpansion = 0.999f;
    TransferDrag drag;
    if (key == 0)
    {
        drag.thresholdDb = -60.0f * (1.0f - handle.x);
        handle.y = 0.0f;
    }
    else if (key == 1)
    {
        drag.thresholdDb = -60.0f * (1.0f - handle.y);
        handle.x = 0.0f;
    }
    else if (key == 2)
    {
        const auto t = std::clamp(thresholdX, 0.0f, 1.0f);
        if (currentRatio >= 1.0f)
        {
            handle.y = std::max(handle.y, t);
            handle.x = 1.0f;
            // Inverts the marker formula: t = 0.667 and y = 0.75 give 0.333 / 0.083 = 4. A marker
            // level with the threshold would need an infinite ratio and gets the cap instead.
            if (t < 1.0f)
                drag.ratio = handle.y > t ? std::clamp((1.0f - t) / (handle.y - t), 1.0f, largestRatio) : largestRatio;
        }
        else
        {
            handle.x = std::min(handle.x, t);
            handle.y = 1.0f;
            // Here t = 0.667 and x = 0.333 give 0.5; x = 0 would give 1 and is held at 0.999.
            if (t > 0.0f)
                drag.ratio = std::clamp((t - handle.x) / t, smallestRatio, largestExpansion);
        }
    }
    return drag;
}
} // namespace kelm::effects
