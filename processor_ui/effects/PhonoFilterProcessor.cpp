/*
 * Gives the phono filter processor its id and editor, then builds that editor and keeps its
 * response curve in step with the filter. One static table holds the bounds of the children: the
 * constructor builds them from it and resized lays them out from it again. The curve is computed
 * from the processor, not from the controls, so a new mode must be written before the redraw. Mode
 * changes, time constant moves, resizes and updateControls all lead to updateResponseCurve, which
 * takes its point count from the display's width and so needs the layout first.
 */
#include "processor_ui/effects/PhonoFilterProcessor.h"

#include "core/ValueMapping.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"
#include "ui/graphs/Curve.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelm::audio
{
Guid PhonoFilterProcessor::classId()
{
    return Guid::fromString("{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}");
}

PhonoFilterProcessor::PhonoFilterProcessor()
{
    // Both bases are constructed by now, so a virtual call made on this object from here, such as
    // getProcessorId, reaches this class's override.
    initialise(*this);
}

PhonoFilterProcessor::~PhonoFilterProcessor() = default;

// The editor keeps a reference to this processor, so it has to be deleted before the processor is.
ProcessorUI* PhonoFilterProcessor::createEditor()
{
    return new PhonoFilterUI(*this);
}
} // namespace kelm::audio

using kelm::audio::PhonoFilter;
using kelm::effects::labelOptions;

namespace
{
// The time-constant captions are symbols, the same in every language.
constexpr const char* timeConstantCaptions[] = {"T1 (\xce\xbcs):", "T2 (\xce\xbcs):", "T3 (\xce\xbcs):"};
} // namespace

// Bounds are x, y, width and height, with W and H standing for the editor's size. At 600 by 400
// the display covers x 56 to 576 and y 144 to 272, while the frequency axis spans x 40 to 592 and
// the gain axis y 128 to 288. Both overhang it by 16 pixels at either end, so the three rows must
// be moved together.
const kelm::ui::ChildTable<PhonoFilterUI>& PhonoFilterUI::table()
{
    using namespace kelm::ui::layout;
    static const auto left15 = labelOptions(juce::Justification::centredLeft, 15.0f);
    static const auto right15 = labelOptions(juce::Justification::centredRight, 15.0f);
    static const kelm::ui::ChildTable<PhonoFilterUI> rows{
        {&PhonoFilterUI::filterModeLabel, "filterModeLabel", "Filter mode:", {8, 56, 128, 24}, left15},
        {&PhonoFilterUI::gainCurveEditor, "gainCurveEditor", nullptr, {56, 144, W - 80, H - 272}},
        {&PhonoFilterUI::frequencyAxis, "frequencyAxis", nullptr, {40, H - 128, W - 48, 48}},
        {&PhonoFilterUI::gainAxis, "gainAxis", nullptr, {8, 128, 48, H - 240}},
        {&PhonoFilterUI::filterModeCombo, "filterModeCombo", nullptr, {152, 56, W - 168, 24}},
        {&PhonoFilterUI::advancedGroup, "advancedGroup", "Time constants", {16, H - 80, 568, 72}},
        {&PhonoFilterUI::timeConstant1Label, "timeConstant1Label", nullptr, {24, H - 48, 72, 24}, right15},
        {&PhonoFilterUI::timeConstant2Label, "timeConstant2Label", nullptr, {208, H - 48, 72, 24}, right15},
        {&PhonoFilterUI::timeConstant3Label, "timeConstant3Label", nullptr, {392, H - 48, 72, 24}, right15},
        {&PhonoFilterUI::timeConstant1Slider, "timeConstant1Slider", nullptr, {104, H - 48, 104, 24}},
        {&PhonoFilterUI::timeConstant2Slider, "timeConstant2Slider", nullptr, {280, H - 48, 104, 24}},
        {&PhonoFilterUI::timeConstant3Slider, "timeConstant3Slider", nullptr, {464, H - 48, 104, 24}},
        {&PhonoFilterUI::frequencyResponseLabel,
         "frequencyResponseLabel",
         "Frequency response",
         {56, 126, 520, 16},
         labelOptions(juce::Justification::bottomLeft)},
        {&PhonoFilterUI::outputLevelLabel, "outputLevelLabel", "Output level (dB):", {8, 88, 128, 24}, left15},
        {&PhonoFilterUI::outputLevelSlider, "outputLevelSlider", nullptr, {144, 88, W - 160, 24}},
        {&PhonoFilterUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

PhonoFilterUI::PhonoFilterUI(kelm::audio::PhonoFilterProcessor& processor) : ProcessorUI(processor), phono(processor)
{
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    // The captions contain a two-byte UTF-8 character, which the plain const char* constructor of
    // juce::String does not accept.
    timeConstant1Label->setText(juce::String::fromUTF8(timeConstantCaptions[0]), juce::dontSendNotification);
    timeConstant2Label->setText(juce::String::fromUTF8(timeConstantCaptions[1]), juce::dontSendNotification);
    timeConstant3Label->setText(juce::String::fromUTF8(timeConstantCaptions[2]), juce::dontSendNotification);
    advancedGroup->setTextLabelPosition(juce::Justification::left);
    for (auto* slider : {timeConstant1Slider.get(), timeConstant2Slider.get(), timeConstant3Slider.get()})
    {
        slider->setSliderStyle(juce::Slider::IncDecButtons);
        slider->setTextBoxStyle(juce::Slider::TextBoxLeft, false, 60, 24);
    }
    kelm::effects::styleHorizontal(*outputLevelSlider);
    // The item order is the stored value: comboBoxChanged writes the item index as the parameter,
    // so 0 is Emphasis and 1 is Deemphasis.
    kelm::effects::fillCombo(*filterModeCombo, {"Emphasis", "Deemphasis"});

    frequencyAxis->setOrientation(kelm::ui::Axis::Below);
    // Has to stay logarithmic like the grid in updateResponseCurve, or the curve would not line up
    // with the ticks.
    frequencyAxis->setValueMapping(kelm::makeLogarithmicValueMapping());
    frequencyAxis->setRange(minimumFrequency, maximumFrequency);
    frequencyAxis->setTitle(kelm::ui::translate("Frequency (Hz)"));
    gainAxis->setOrientation(kelm::ui::Axis::Left);
    gainAxis->setRange(minimumGain, maximumGain);
    gainAxis->setTitle(kelm::ui::translate("Gain (dB)"));

    // Calls resized at once, which reads the axes' ticks and the display's width, so the children
    // and both axis ranges must be ready before it.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    outputLevelSlider->attachToParameter(processor, PhonoFilter::outputLevelIndex);
    timeConstant1Slider->attachToParameter(processor, PhonoFilter::t1Index);
    timeConstant2Slider->attachToParameter(processor, PhonoFilter::t2Index);
    timeConstant3Slider->attachToParameter(processor, PhonoFilter::t3Index);
    updateControls();
}

// Releases the children in declaration order, the header last; left to the implicit destruction
// they would go in reverse, the header first.
PhonoFilterUI::~PhonoFilterUI()
{
    filterModeLabel = nullptr;
    gainCurveEditor = nullptr;
    frequencyAxis = nullptr;
    gainAxis = nullptr;
    filterModeCombo = nullptr;
    advancedGroup = nullptr;
    timeConstant1Label = nullptr;
    timeConstant2Label = nullptr;
    timeConstant3Label = nullptr;
    timeConstant1Slider = nullptr;
    timeConstant2Slider = nullptr;
    timeConstant3Slider = nullptr;
    frequencyResponseLabel = nullptr;
    outputLevelLabel = nullptr;
    outputLevelSlider = nullptr;
    header = nullptr;
}

void PhonoFilterUI::updateControls()
{
    kelm::effects::selectComboIndex(*filterModeCombo,
                                    kelm::effects::roundedParameter(phono, PhonoFilter::filterModeIndex));
    updateResponseCurve();
    for (auto* slider :
         {outputLevelSlider.get(), timeConstant1Slider.get(), timeConstant2Slider.get(), timeConstant3Slider.get()})
        slider->updateFromProcessor();
}

float PhonoFilterUI::magnitudeToPosition(float magnitude)
{
    // For example, magnitude 1 is 0 dB and gives 24 / 48 = 0.5, while 2 is about 6 dB and gives 30
    // / 48, about 0.63. A negative magnitude makes the logarithm NaN, which std::clamp would pass
    // through unchanged.
    const auto db = 20.0f * std::log10(magnitude);
    const auto position = (db - minimumGain) / (maximumGain - minimumGain);
    // A magnitude of 0 is −∞ dB, drawn on the bottom edge; NaN goes there too rather than into the path.
    return std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
}

void PhonoFilterUI::updateResponseCurve()
{
    const int count = gainCurveEditor->getWidth();
    // One point would make the grid's divisor count - 1 zero; the previous curve stays as it is.
    if (count < 2)
        return;
    std::vector<float> frequencies(static_cast<size_t>(count));
    const double ratio = static_cast<double>(maximumFrequency) / minimumFrequency;
    // Equal steps in i are equal frequency ratios and both ends are included: with 4 points the
    // grid is 20, 200, 2000 and 20000 Hz.
    for (int i = 0; i < count; ++i)
        frequencies[static_cast<size_t>(i)] =
            static_cast<float>(minimumFrequency * std::pow(ratio, static_cast<double>(i) / (count - 1)));
    const auto response = phono.getFrequencyResponse(frequencies);
    // Points the response does not cover, or all of them when it has no channel, stay at 0, the
    // bottom edge.
    std::vector<float> values(static_cast<size_t>(count), 0.0f);
    if (response.getNumChannels() > 0)
    {
        const auto* magnitudes = response.getReadPointer(0);
        for (int i = 0; i < std::min(count, response.getNumFrames()); ++i)
            values[static_cast<size_t>(i)] = magnitudeToPosition(magnitudes[i]);
    }
    gainCurveEditor->setCurve(0, kelm::ui::Curve(values, juce::Colour(curveColour)));
    gainCurveEditor->repaint();
}

void PhonoFilterUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    // Follows the layout so that the ticks and the number of curve points belong to the new size.
    gainCurveEditor->setGridLines(gainAxis->getTickPositions(), frequencyAxis->getTickPositions());
    updateResponseCurve();
}

void PhonoFilterUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void PhonoFilterUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Taken before the write, so that undo returns to the previous mode.
    pushUndoState();
    if (combo != filterModeCombo.get())
        return;
    kelm::effects::writeParameter(phono, PhonoFilter::filterModeIndex,
                                  static_cast<float>(combo->getSelectedItemIndex()));
    updateResponseCurve();
}

void PhonoFilterUI::sliderDragStarted(juce::Slider*) {}

void PhonoFilterUI::sliderValueChanged(juce::Slider* slider)
{
    // The output level slider is left out because the curve does not include that level.
    if (slider == timeConstant1Slider.get() || slider == timeConstant2Slider.get() ||
        slider == timeConstant3Slider.get())
        updateResponseCurve();
}
