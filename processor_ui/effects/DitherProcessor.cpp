/*
 * Puts the dither's settings into an editor and draws the gain of its noise-shaping filter over
 * frequency. The constructor builds the children from the layout table, ties the three knobs to
 * processor parameters and ends in updateControls, which reads the state back from the processor.
 * That call also derives the upper frequency limit from the sample rate, and the grid, the
 * frequency axis and the curve rely on it. In the other direction the knobs act through their
 * attached parameters, while the resolution box writes its parameter itself.
 */
#include "processor_ui/effects/DitherProcessor.h"

#include "core/ValueMapping.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"
#include "ui/graphs/Curve.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
Guid DitherProcessor::classId()
{
    return Guid::fromString("{DFD9F56B-2195-4476-9001-832CFD7BD2F8}");
}

DitherProcessor::DitherProcessor()
{
    initialise(*this);
}

DitherProcessor::~DitherProcessor() = default;

ProcessorUI* DitherProcessor::createEditor()
{
    return new DitherUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Dithering;
using kelm::effects::labelOptions;
using kelm::effects::withTooltip;

namespace
{
constexpr const char* filterLengthTooltip = "The length of the noise shaping filter. Longer filter lengths give "
                                            "better frequency resolution, but increases CPU usage.";
constexpr const char* ditherLevelTooltip =
    "The amount of dithering from. 100 % represents 2 LSB (peak to peak) which is recommended to ensure complete "
    "decorrelation of the quantization noise.";
} // namespace

// Bounds are written in W and H so that neighbours share edges. At 600 by 400 the curve area
// covers x 66 to 586 and y 64 to 232; the level axis ends at x 66 and the frequency axis starts at
// y 232. Both axes reach beyond the curve area at either end, so moving one of the three means
// moving the others.
const kelm::ui::ChildTable<DitherUI>& DitherUI::table()
{
    using namespace kelm::ui::layout;
    static const auto topLeft = labelOptions(juce::Justification::topLeft);
    static const auto centredTop = labelOptions(juce::Justification::centredTop);
    static const kelm::ui::ChildTable<DitherUI> rows{
        {&DitherUI::spectralLevelAxis, "spectralLevelAxis", nullptr, {18, 48, 48, H - 200}},
        {&DitherUI::frequencyAxis, "frequencyAxis", nullptr, {48, H - 168, W - 48, 40}},
        {&DitherUI::noiseShapingEditor, "noiseShapingEditor", nullptr, {66, 64, W - 80, H - 232}},
        {&DitherUI::resolutionLabel, "resolutionLabel", "Target resolution (bits)", {16, H - 128, 208, 16}, topLeft},
        {&DitherUI::resolutionComboBox,
         "resolutionComboBox",
         nullptr,
         {20, H - 110, 211, 24},
         withTooltip("The number of bits used in the quantization")},
        {&DitherUI::filterLengthSlider,
         "filterLengthSlider",
         nullptr,
         {352, H - 96, 96, 84},
         withTooltip(filterLengthTooltip)},
        {&DitherUI::filterLengthLabel, "filterLengthLabel", "Filter\nlength (ms)", {352, H - 128, 96, 32}, centredTop},
        {&DitherUI::ditherLevelSlider,
         "ditherLevelSlider",
         nullptr,
         {248, H - 96, 96, 84},
         withTooltip(ditherLevelTooltip)},
        {&DitherUI::ditherLevelLabel, "ditherLevelLabel", "Dither\nlevel (%)", {248, H - 128, 96, 32}, centredTop},
        {&DitherUI::maxFilterGainSlider,
         "maxFilterGainSlider",
         nullptr,
         {456, H - 96, 96, 84},
         withTooltip("Maximum gain of the noise shaping filter")},
        {&DitherUI::maxFilterGainLabel,
         "maxFilterGainLabel",
         "Max. noise\nshaping (dB)",
         {456, H - 128, 96, 32},
         centredTop},
        {&DitherUI::noiseCurveLabel,
         "noiseCurveLabel",
         "Quantization noise level",
         {64, 48, 520, 16},
         labelOptions(juce::Justification::centredLeft)},
        {&DitherUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

DitherUI::DitherUI(kelm::audio::DitherProcessor& processor) : ProcessorUI(processor), dither(processor)
{
    // Must come first: the lines below dereference the child pointers, and setSize leads to
    // resized, which lays the children out.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* knob : {filterLengthSlider.get(), ditherLevelSlider.get(), maxFilterGainSlider.get()})
        kelm::effects::styleKnob(*knob);
    // A skew below 1 gives low values more of the travel; at 0.5 the middle of the travel lies a
    // quarter of the way up the range.
    ditherLevelSlider->setSkewFactor(0.5);
    kelm::effects::fillCombo(*resolutionComboBox, {});
    // The item id is the bit count itself, so comboBoxChanged and updateControls need no
    // translation between the two.
    for (int bits : {8, 12, 16, 20, 24})
        resolutionComboBox->addItem(juce::String(bits), bits);

    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    maxFilterGainSlider->attachToParameter(processor, Dithering::maxNoiseShapingLevelIndex);
    ditherLevelSlider->attachToParameter(processor, Dithering::ditherLevelIndex);
    filterLengthSlider->attachToParameter(processor, Dithering::filterLengthIndex);
    // Selected without notification, so that opening the editor neither records an undo step nor
    // writes the parameter. The updateControls call below then selects by the processor's actual
    // value.
    resolutionComboBox->setSelectedId(16, juce::dontSendNotification);
    // The same limits as in levelToPosition; if the two differed, the axis would no longer match
    // the curve.
    spectralLevelAxis->setRange(minimumLevelDb, maximumLevelDb);
    spectralLevelAxis->setTitle(kelm::ui::translate("Noise shaping filter gain (dB)"));
    frequencyAxis->setOrientation(kelm::ui::Axis::Below);
    // Has to stay logarithmic, because frequencyToPosition places the grid lines on a logarithmic
    // scale.
    frequencyAxis->setValueMapping(kelm::makeLogarithmicValueMapping());
    frequencyAxis->setTitle(kelm::ui::translate("Frequency (Hz)"));
    updateControls();
}

// Deletes the children in declaration order, header last; left to the members' own destruction
// they would go in reverse, header first.
DitherUI::~DitherUI()
{
    spectralLevelAxis = nullptr;
    frequencyAxis = nullptr;
    noiseShapingEditor = nullptr;
    resolutionLabel = nullptr;
    resolutionComboBox = nullptr;
    filterLengthSlider = nullptr;
    filterLengthLabel = nullptr;
    ditherLevelSlider = nullptr;
    ditherLevelLabel = nullptr;
    maxFilterGainSlider = nullptr;
    maxFilterGainLabel = nullptr;
    noiseCurveLabel = nullptr;
    header = nullptr;
}

// For a maximum of 24000 this gives 20 to 90 in tens, 100 to 900 in hundreds, 1000 to 9000 in
// thousands, then 10000 and 20000. The maximum itself is excluded, and one of 20 or less gives an
// empty list.
std::vector<float> DitherUI::gridFrequencies(float maximum)
{
    std::vector<float> frequencies;
    double step = 10.0;
    for (double frequency = 20.0; frequency < maximum;)
    {
        frequencies.push_back(static_cast<float>(frequency));
        frequency += step;
        // The step grows tenfold on reaching the next decade; the half keeps rounding from skipping it.
        if (frequency >= step * 10.0 - 0.5)
            step *= 10.0;
    }
    return frequencies;
}

// With a maximum of 20000 Hz, 200 Hz lies at log10(10) / log10(1000), a third of the way along. A
// maximum of exactly 20 Hz would make the divisor zero, hence the hasFrequencyRange test before
// the call in updateControls.
float DitherUI::frequencyToPosition(float frequency) const
{
    return static_cast<float>(std::log10(static_cast<double>(frequency) / minimumFrequency) /
                              std::log10(static_cast<double>(maximumFrequency) / minimumFrequency));
}

float DitherUI::levelToPosition(float levelDb)
{
    // 0 dB gives 0.5 and +10 dB gives 0.75, while -30 dB gives -0.25 and is clamped to 0. Positive
    // infinity also ends at the bottom, since the finiteness test precedes the clamp.
    const auto position = (levelDb - minimumLevelDb) / (maximumLevelDb - minimumLevelDb);
    // A value that is not finite goes to the bottom edge rather than into the path.
    return std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
}

void DitherUI::updateControls()
{
    for (auto* slider : {filterLengthSlider.get(), ditherLevelSlider.get(), maxFilterGainSlider.get()})
        slider->updateFromProcessor();
    kelm::effects::selectComboId(*resolutionComboBox,
                                 kelm::effects::roundedParameter(dither, Dithering::targetResolutionIndex));

    const auto sampleRate = dither.getInputFormat().sampleRate;
    // Half the sample rate, for example 24000 Hz at 48 kHz. A rate that is not finite becomes 0,
    // which makes hasFrequencyRange false. Set before the grid and the curve, as both read it.
    maximumFrequency = std::isfinite(sampleRate) ? static_cast<float>(sampleRate / 2.0) : 0.0f;
    std::vector<float> horizontal;
    // Seven inner lines at eighths of the height, 5 dB apart from -15 to +15 dB; the two edges get
    // none.
    for (int k = 1; k <= 7; ++k)
        horizontal.push_back(static_cast<float>(k) / 8.0f);
    std::vector<float> vertical;
    // Without a usable range the vertical list stays empty, which clears the old frequency lines,
    // while the horizontal ones are still set.
    if (hasFrequencyRange())
    {
        for (auto frequency : gridFrequencies(maximumFrequency))
            vertical.push_back(frequencyToPosition(frequency));
        frequencyAxis->setRange(minimumFrequency, maximumFrequency);
        frequencyAxis->updateTicks();
        frequencyAxis->repaint();
    }
    noiseShapingEditor->setGridLines(horizontal, vertical);
    noiseShapingEditor->repaint();
    updateNoiseShapingCurve();
}

void DitherUI::updateNoiseShapingCurve()
{
    const int width = noiseShapingEditor->getWidth();
    // Removes the curve instead of leaving an outdated one on show. The width test also keeps a
    // negative width from turning into a huge vector size below.
    if (!hasFrequencyRange() || width <= 0)
    {
        noiseShapingEditor->removeCurve(0);
        noiseShapingEditor->repaint();
        return;
    }
    const auto response = dither.getNoiseShapingResponse(minimumFrequency, maximumFrequency, width);
    // Starts at 0, the bottom edge, so points the response does not cover are drawn at -20 dB.
    // Frames beyond the width are ignored.
    std::vector<float> values(static_cast<size_t>(width), 0.0f);
    if (response.getNumChannels() > 0)
    {
        const auto* levels = response.getReadPointer(0);
        const int count = std::min(width, response.getNumFrames());
        for (int i = 0; i < count; ++i)
            values[static_cast<size_t>(i)] = levelToPosition(levels[i]);
    }
    noiseShapingEditor->setCurve(0, kelm::ui::Curve(values, juce::Colour(curveColour)));
    noiseShapingEditor->repaint();
}

void DitherUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void DitherUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void DitherUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Taken before the write, so that the undo step holds the previous resolution.
    pushUndoState();
    if (combo != resolutionComboBox.get())
        return;
    const int bits = combo->getSelectedId();
    kelm::effects::writeParameter(dither, Dithering::targetResolutionIndex, static_cast<float>(bits));
    // A second record of the choice; updateControls reads the parameter, not this property.
    dither.setInt(kelm::audio::DitherProcessor::chosenResolutionPropertyId, bits);
}

void DitherUI::sliderDragStarted(juce::Slider*) {}

void DitherUI::sliderValueChanged(juce::Slider* slider)
{
    // The dither level is left out because a change to it does not call for a new filter curve.
    if (slider == filterLengthSlider.get() || slider == maxFilterGainSlider.get())
        updateNoiseShapingCurve();
}
