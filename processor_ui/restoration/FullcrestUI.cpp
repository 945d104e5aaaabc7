/*
 * Keeps two clip thresholds in step between sliders, draggable markers on a level histogram and
 * the processor's parameters. Changes made by slider or marker drag meet in setThresholds(), which
 * updates slider, parameter and marker together and applies linking. updateControls() goes the
 * other way and refreshes the controls from the parameters. A timer redraws the histogram curves
 * independently of this. The button and marker handlers record an undo step before they change
 * anything, so setThresholds() can be called repeatedly during a drag without adding more.
 */
#include "processor_ui/restoration/FullcrestUI.h"

#include "processor_ui/restoration/EditorSupport.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelm::audio
{
namespace
{
constexpr int centred = juce::Justification::centred;
constexpr int centredLeft = juce::Justification::centredLeft;
constexpr ui::ChildOptions knobCaption{13.0f, juce::Font::plain, centred};
constexpr ui::ChildOptions thresholdCaption{15.0f, juce::Font::plain, centredLeft};
const juce::Colour inputHistogramColour(0x40ffffff);
const juce::Colour outputHistogramColour(0xffeeac18);
/** Densities below this are drawn at the bottom of the display (log10 = -5). */
constexpr float smallestDensity = 0.00001f;

// Maps a density to a relative height that matches the vertical axis of -5 to 0 in log10: 1 gives
// 1, 0.001 gives -3 / 5 + 1 = 0.4, and 0.00001 or less gives 0. A non-finite density counts as 0,
// and the floor keeps zero out of log10.
float densityToY(float density)
{
    if (!std::isfinite(density))
        density = 0.0f;
    return std::log10(std::max(density, smallestDensity)) / 5.0f + 1.0f;
}

ui::CurveEditor::Handle thresholdHandle(float x, juce::Colour colour)
{
    return {x, 1.0f, 25.0f, 3, 0, ui::CurveEditor::Handle::VerticalGuide, colour, {}};
}
} // namespace

// The constructor creates the children from these rows and resized() places them from the same
// rows. Some bounds depend on each other: the horizontal axis reaches 16 pixels beyond the
// histogram on both sides (328 against 344, W - 8 against W - 24), and the vertical axis does so
// above and below, so axes and histogram have to be moved together.
const ui::ChildTable<FullcrestUI>& FullcrestUI::table()
{
    using namespace ui::layout;
    using E = FullcrestUI;
    static const ui::ChildTable<FullcrestUI> rows{
        {&E::group, "new group", "Threshold settings", {16, 56, 272, 196}},
        {&E::upperThresholdSlider,
         "upperThresholdSlider",
         nullptr,
         {40, 104, 224, 24},
         {.tooltip = "The positive threshold value in dBFS. Signals above this value are interpolated."}},
        {&E::horizontalAxis, "horizontalAxis", nullptr, {328, H - 40, W - 336, 40}},
        {&E::clickUpperThreshold,
         "clickUpperThreshold",
         "Positive threshold (dBFS)",
         {48, 84, 224, 24},
         thresholdCaption},
        {&E::lowerThresholdSlider,
         "lowerThresholdSlider",
         nullptr,
         {40, 152, 224, 24},
         {.tooltip = "The negative threshold value in dBFS. Signals below this value are interpolated."}},
        {&E::lowerThresholdLabal,
         "lowerThresholdLabal",
         "Negative threshold (dBFS)",
         {48, 132, 224, 24},
         thresholdCaption},
        {&E::inputGainSlider,
         "inputGainSlider",
         nullptr,
         {8, 288, 88, 72},
         {.tooltip = "The input gain in dB controls the signal level prior to the declipping process."}},
        {&E::inputGainLabel, "inputGainLabel", "Input\ngain (dB)", {8, 256, 88, 32}, knobCaption},
        {&E::linkToggle,
         "linkToggle",
         "Link threshold values",
         {32, 184, 248, 20},
         {.tooltip = "Enable this option if the upper and lower threshold values are always identical"}},
        {&E::histogramLabel, "histogramLabel", "Histogram", {344, 56, 360, 24}, {14.0f, juce::Font::bold, centredLeft}},
        {&E::m_verticalAxis, "m_verticalAxis", nullptr, {304, 64, 40, H - 88}},
        {&E::m_histogramCurveEditor, "m_histogramCurveEditor", nullptr, {344, 80, W - 368, H - 120}},
        {&E::m_detectButton,
         "m_detectButton",
         "Detect",
         {32, 212, 104, 24},
         {.tooltip = "Click this button to let Fullcrest detect the threshold values automatically (requires audio "
                     "input)"}},
        {&E::m_outputGainSlider,
         "m_outputGainSlider",
         nullptr,
         {104, 288, 88, 72},
         {.tooltip = "The output gain in dB allows you to make up for changes in the signel level caused by the "
                     "declipping process."}},
        {&E::m_outputGainLabel, "m_outputGainLabel", "Output\ngain (dB)", {104, 256, 88, 32}, knobCaption},
        {&E::m_qualitySlider,
         "m_qualitySlider",
         nullptr,
         {200, 288, 88, 72},
         {.tooltip = "Adjusts the quality of the algorithm. Increased quality causes higher CPU usage."}},
        {&E::m_qualityLabel, "m_qualityLabel", "Quality (%)", {200, 256, 88, 32}, knobCaption},
        {&E::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

FullcrestUI::FullcrestUI(FullcrestProcessor& processor) : ProcessorUI(processor), fullcrest(processor)
{
    // The children come first: all later steps use them, and setSize() leads to resized(), which
    // lays them out.
    ui::buildChildren(*this, table());
    for (auto* label : {clickUpperThreshold.get(), lowerThresholdLabal.get(), inputGainLabel.get(),
                        histogramLabel.get(), m_outputGainLabel.get(), m_qualityLabel.get()})
        restoration::configureCaption(*label);
    for (auto* slider : {upperThresholdSlider.get(), lowerThresholdSlider.get()})
        restoration::configureSlider(*slider, juce::Slider::LinearHorizontal, 60);
    for (auto* knob : {inputGainSlider.get(), m_outputGainSlider.get(), m_qualitySlider.get()})
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 60);
    m_qualitySlider->setRange(0.0, 100.0, 1.0);

    setSize(editorWidth, editorHeight);

    horizontalAxis->setDecibelScale();
    horizontalAxis->setOrientation(ui::Axis::Below);
    horizontalAxis->setRange(-1.0, 1.0);
    horizontalAxis->setTitle(ui::translate("Signal level (dB)"));
    m_verticalAxis->setRange(-5.0, 0.0);
    m_verticalAxis->setTitle(ui::translate("Log10 density"));
    m_histogramCurveEditor->setHorizontalAxis(horizontalAxis.get());
    m_histogramCurveEditor->setVerticalAxis(m_verticalAxis.get());
    // Both markers must be set before updateControls() runs, because placeHandle() fetches a
    // marker and changes only its x. The positions given here are provisional, as the sliders are
    // bound to their parameters only in updateControls().
    m_histogramCurveEditor->setHandle(
        negativeHandle, thresholdHandle(negativeThresholdToX(static_cast<float>(lowerThresholdSlider->getValue())),
                                        juce::Colour(0xffff0000)));
    m_histogramCurveEditor->setHandle(
        positiveHandle, thresholdHandle(positiveThresholdToX(static_cast<float>(upperThresholdSlider->getValue())),
                                        juce::Colour::fromRGB(144, 238, 144)));
    m_histogramCurveEditor->addListener(this);

    updateControls();
    header->setProcessorUI(this);
    // Started last, so that the first tick finds the axes, markers and controls set up.
    startTimer(timerPeriodMs);
}

FullcrestUI::~FullcrestUI()
{
    // The timer and the listener link end while the children still exist, because timerCallback()
    // and the marker callbacks use them.
    stopTimer();
    m_histogramCurveEditor->removeListener(this);
}

// Puts a level on the right half of an axis where 0.5 is silence and 1 is positive full scale: 0
// dB gives 1, and -20 dB gives 0.5 + 0.5 * 0.1 = 0.55.
float FullcrestUI::positiveThresholdToX(float decibels)
{
    return 0.5f + 0.5f * std::pow(10.0f, decibels / 20.0f);
}

// The mirror image on the left half: 0 dB gives 0, and -20 dB gives 0.45.
float FullcrestUI::negativeThresholdToX(float decibels)
{
    return 0.5f - 0.5f * std::pow(10.0f, decibels / 20.0f);
}

float FullcrestUI::xToThreshold(float x) const
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    getProcessor()->getParameterRange(Declipper::upperThresholdIndex, &minimum, &maximum);
    const float distance = std::abs(2.0f * x - 1.0f);
    // At the centre log10 would give minus infinity. The negated comparison also catches NaN.
    if (!(distance > 0.0f))
        return minimum;
    return std::clamp(20.0f * std::log10(distance), minimum, maximum);
}

void FullcrestUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
}

void FullcrestUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
    const auto swatch = [&g](int x, int y, juce::Colour colour)
    {
        g.setColour(colour);
        g.fillRect(x, y, 12, 12);
        g.setColour(juce::Colour(0x80ffffff));
        g.drawRect(x, y, 12, 12, 1);
    };
    // Each swatch is centred on its threshold caption: 12 pixels high from y = 90, beside a
    // caption that runs from 84 to 108.
    swatch(35, 90, juce::Colour::fromRGB(0, 128, 0));
    swatch(35, 138, juce::Colour(0xffa00000));
}

void FullcrestUI::updateControls()
{
    auto& processor = *getProcessor();
    restoration::bindSlider(*upperThresholdSlider, processor, Declipper::upperThresholdIndex);
    restoration::bindSlider(*lowerThresholdSlider, processor, Declipper::lowerThresholdIndex);
    restoration::bindSlider(*inputGainSlider, processor, Declipper::inputGainIndex);
    restoration::bindSlider(*m_outputGainSlider, processor, Declipper::outputGainIndex);
    restoration::bindSlider(*m_qualitySlider, processor, Declipper::qualityFactorIndex);
    // Set silently, because a notification would run buttonClicked(), which records an undo step
    // and writes the parameter again.
    linkToggle->setToggleState(processor.getParameterValue(Declipper::linkThresholdsIndex) > 0.5f,
                               juce::dontSendNotification);
    // The markers take their values from the sliders, so this has to follow the binding above.
    placeHandle(positiveHandle, static_cast<float>(upperThresholdSlider->getValue()));
    placeHandle(negativeHandle, static_cast<float>(lowerThresholdSlider->getValue()));
    m_histogramCurveEditor->repaint();
}

void FullcrestUI::placeHandle(int id, float decibels)
{
    auto handle = m_histogramCurveEditor->getHandle(id);
    handle.x = id == positiveHandle ? positiveThresholdToX(decibels) : negativeThresholdToX(decibels);
    m_histogramCurveEditor->setHandle(id, handle);
}

// Visits both thresholds and skips the one not asked for unless linking is on. With linking, -20
// dB for either one sets both and puts the markers at 0.45 and 0.55, provided the sliders accept
// that value.
void FullcrestUI::setThresholds(int index, float decibels)
{
    auto& processor = *getProcessor();
    const bool linked = linkToggle->getToggleState();
    for (const int threshold : {Declipper::upperThresholdIndex, Declipper::lowerThresholdIndex})
    {
        if (threshold != index && !linked)
            continue;
        const bool upper = threshold == Declipper::upperThresholdIndex;
        auto& slider = upper ? *upperThresholdSlider : *lowerThresholdSlider;
        // The slider takes the value first, and silently, so that sliderValueChanged() does not
        // call back into this method. Parameter and marker then use the value read back, which the
        // slider may have limited or rounded to its step.
        slider.setValue(decibels, juce::dontSendNotification);
        processor.setParameterValue(threshold, static_cast<float>(slider.getValue()), this, true);
        placeHandle(upper ? positiveHandle : negativeHandle, static_cast<float>(slider.getValue()));
    }
    m_histogramCurveEditor->repaint();
}

void FullcrestUI::timerCallback()
{
    Signal32 input;
    Signal32 output;
    fullcrest.getLevelHistograms(input, output);
    const int bins = output.getNumFrames();
    // The curves already shown stay unless both histograms have the same length of at least two
    // bins. The check below does the same when no bin is above zero.
    if (input.isEmpty() || output.isEmpty() || bins < 2 || input.getNumFrames() != bins)
        return;
    const float* in = input.getReadPointer(0);
    const float* out = output.getReadPointer(0);
    const float largest = std::max(*std::max_element(in, in + bins), *std::max_element(out, out + bins));
    if (!(largest > 0.0f) || fullcrest.getInputFormat().getNumChannels() < 1)
        return;
    std::vector<float> inputCurve(static_cast<std::size_t>(bins));
    std::vector<float> outputCurve(static_cast<std::size_t>(bins));
    for (int i = 0; i < bins; ++i)
    {
        inputCurve[static_cast<std::size_t>(i)] = densityToY(in[i]);
        outputCurve[static_cast<std::size_t>(i)] = densityToY(out[i]);
    }
    m_histogramCurveEditor->setCurve(0, ui::Curve(inputCurve, inputHistogramColour));
    m_histogramCurveEditor->setCurve(1, ui::Curve(outputCurve, outputHistogramColour));
    m_histogramCurveEditor->repaint();
}

// Only the thresholds need more than their own parameter, namely a marker and linking. The gain
// and quality knobs fall through without effect here.
void FullcrestUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == upperThresholdSlider.get())
        setThresholds(Declipper::upperThresholdIndex, static_cast<float>(slider->getValue()));
    else if (slider == lowerThresholdSlider.get())
        setThresholds(Declipper::lowerThresholdIndex, static_cast<float>(slider->getValue()));
}

void FullcrestUI::buttonClicked(juce::Button* button)
{
    // Recorded ahead of the branches, so that undo returns to the state before the click.
    pushUndoState();
    if (button == linkToggle.get())
    {
        // The toggle has already flipped when JUCE calls this, so setThresholds() sees linking as
        // on and copies the upper value to the lower threshold: -3 and -9 dB become -3 and -3.
        // Switching linking off leaves both values as they are.
        const bool linked = linkToggle->getToggleState();
        getProcessor()->setParameterValue(Declipper::linkThresholdsIndex, linked ? 1.0f : 0.0f, nullptr, true);
        if (linked)
            setThresholds(Declipper::upperThresholdIndex, static_cast<float>(upperThresholdSlider->getValue()));
    }
    else if (button == m_detectButton.get())
    {
        fullcrest.analyzeClipLevels();
        // Refreshed after the detection, so that sliders and markers show the thresholds the
        // parameters hold by then.
        updateControls();
    }
}

void FullcrestUI::handleDragStarted(ui::CurveEditor*, int, ui::CurveEditor::Handle&)
{
    // One undo step for the whole drag, since handleMoved() records none.
    pushUndoState();
}

void FullcrestUI::handleMoved(ui::CurveEditor*, int id, ui::CurveEditor::Handle& handle)
{
    if (id != positiveHandle && id != negativeHandle)
        return;
    handle.y = 1.0f;
    const bool positive = id == positiveHandle;
    const float x = positive ? std::max(handle.x, 0.5f) : std::min(handle.x, 0.5f);
    const float decibels = xToThreshold(x);
    handle.x = positive ? positiveThresholdToX(decibels) : negativeThresholdToX(decibels);
    setThresholds(positive ? Declipper::upperThresholdIndex : Declipper::lowerThresholdIndex, decibels);
}

void FullcrestUI::handleDoubleClicked(ui::CurveEditor*, int id, ui::CurveEditor::Handle& handle)
{
    if (id != positiveHandle && id != negativeHandle)
        return;
    pushUndoState();
    const int index = id == positiveHandle ? Declipper::upperThresholdIndex : Declipper::lowerThresholdIndex;
    getProcessor()->resetParameter(index, true, nullptr);
    // Read back after the reset, so that the marker is placed from the value the processor now
    // holds.
    const float decibels = getProcessor()->getParameterValue(index);
    handle.x = id == positiveHandle ? positiveThresholdToX(decibels) : negativeThresholdToX(decibels);
}

void FullcrestUI::backgroundDoubleClicked(ui::CurveEditor*, juce::Point<float>)
{
    // A single undo step covers both resets.
    pushUndoState();
    getProcessor()->resetParameter(Declipper::upperThresholdIndex, true, nullptr);
    getProcessor()->resetParameter(Declipper::lowerThresholdIndex, true, nullptr);
}

void FullcrestUI::parameterChanged(int index, float value, const void* source)
{
    // A change that one of these sliders wrote itself is not passed on, as that slider already
    // shows it. Other changes go to the base class.
    if (!restoration::isOwnSliderWrite({upperThresholdSlider.get(), lowerThresholdSlider.get(), inputGainSlider.get(),
                                        m_outputGainSlider.get(), m_qualitySlider.get()},
                                       source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
