#include "processor_ui/restoration/CalmiraLightUI.h"

#include "core/ValueMapping.h"
#include "dsp/restoration/NoiseProfileFile.h"
#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/CalmiraUI.h"
#include "processor_ui/restoration/EditorSupport.h"
#include "processor_ui/restoration/EmphasisBands.h"
#include "processor_ui/restoration/NoiseProfileDialogs.h"
#include "ui/Strings.h"

#include <cmath>

namespace kelm::audio
{
namespace
{
constexpr ui::ChildOptions caption{13.0f, juce::Font::plain, juce::Justification::centred};
} // namespace

const ui::ChildTable<CalmiraLightUI>& CalmiraLightUI::table()
{
    using namespace ui::layout;
    using E = CalmiraLightUI;
    static const ui::ChildTable<CalmiraLightUI> rows{
        {&E::reductionSlider,
         "reductionSlider",
         nullptr,
         {16, H - 104, 88, 88},
         {.tooltip = "The reduction level in dB allows you to control the level of the subtracted noise signal."}},
        {&E::reductionLabel, "reductionLabel", "Reduction (dB)", {16, H - 136, 88, 32}, caption},
        {&E::residualToggle,
         "residualToggle",
         "Listen to removed signal",
         {324, H - 48, 228, 24},
         {.tooltip = "Listen to the signal that was removed during the denoise process (residual signal)."}},
        {&E::spectrumAxis, "spectrumAxis", nullptr, {8, 48, 48, H - 216}},
        {&E::horizontalAxis, "horizontalAxis", nullptr, {40, H - 184, W - 80, 40}},
        {&E::maximumAttenuationSlider,
         "maximumAttenuationSlider",
         nullptr,
         {208, H - 104, 88, 88},
         {.tooltip = "The maximum attenuation allowed. You can use this to limit the amount of noise reduction if "
                     "processing artifacts are audible."}},
        {&E::maximumAttenuationLabel,
         "maximumAttenuationLabel",
         "Maximum\nattenuation (dB)",
         {200, H - 136, 104, 32},
         caption},
        {&E::spectrumCurveEditor, "spectrumCurveEditor", nullptr, {56, 64, W - 112, H - 248}},
        {&E::emphasisAxis, "emphasisAxis", nullptr, {W - 56, 48, 48, H - 216}},
        {&E::toggleEmphasis,
         "toggleEmphasis",
         "Use emphasis filter",
         {324, H - 73, 228, 24},
         {.tooltip = "Enable or disable the noise profile emphasis curve"}},
        {&E::softKneeSlider,
         "softKneeSlider",
         nullptr,
         {112, H - 104, 88, 88},
         {.tooltip = "The amount of soft kneeing in percent to use in the noise gate"}},
        {&E::softKneeLabel, "softKneeLabel", "Soft\nknee (%)", {112, H - 136, 88, 32}, caption},
        {&E::header, "header", nullptr, {0, 0, W, 48}},
        {&E::learnButton,
         "learnButton",
         "Learn",
         {328, H - 112, 150, 28},
         {.tooltip = "Click to enable or disable the noise learn mode."}},
    };
    return rows;
}

CalmiraLightUI::CalmiraLightUI(CalmiraLightProcessor& processor) : ProcessorUI(processor), calmira(processor)
{
    ui::buildChildren(*this, table());
    for (auto* label : {reductionLabel.get(), maximumAttenuationLabel.get(), softKneeLabel.get()})
        restoration::configureCaption(*label);
    for (auto* knob : {reductionSlider.get(), maximumAttenuationSlider.get(), softKneeSlider.get()})
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 60);
    maximumAttenuationSlider->setSkewFactor(0.8, false);
    softKneeSlider->setSkewFactor(0.8, false);
    learnButton->setClickingTogglesState(false);

    setSize(editorWidth, editorHeight);
    peakBandSlope = 12.0f;
    minFrequency = 20.0f;

    float gainMinimum = 0.0f;
    float gainMaximum = 0.0f;
    processor.getParameterRange(Denoiser::lowShelfGainIndex, &gainMinimum, &gainMaximum);
    spectrumAxis->setRange(CalmiraUI::minLevel, CalmiraUI::maxLevel);
    spectrumAxis->setTitle(ui::translate("Spectral level (dB)"));
    emphasisAxis->setOrientation(ui::Axis::Right);
    emphasisAxis->setRange(gainMinimum, gainMaximum);
    emphasisAxis->setTitle(ui::translate("Emphasis filter (dB)"));
    horizontalAxis->setValueMapping(makeLogarithmicValueMapping());
    horizontalAxis->setOrientation(ui::Axis::Below);
    horizontalAxis->setTitle(ui::translate("Frequency (Hz)"));

    spectrumCurveEditor->setMinimumFrequency(minFrequency);
    spectrumCurveEditor->setGainRange(gainMinimum, gainMaximum);
    spectrumCurveEditor->setSecondaryRange(CalmiraUI::minLevel, CalmiraUI::maxLevel);
    spectrumCurveEditor->setGainGridStep(0.1f);
    // The two level axes keep their own ticks, which fall on the grid's tenths.
    spectrumCurveEditor->setAxes(horizontalAxis.get(), nullptr, nullptr);
    spectrumAxis->updateTicks();
    emphasisAxis->updateTicks();
    spectrumCurveEditor->updateGrid();
    spectrumCurveEditor->addListener(static_cast<ui::EqualizerCurveEditor::Listener*>(this));
    spectrumCurveEditor->setColour(ui::EqualizerCurveEditor::bandFillColourId, juce::Colour(0x00000000));
    updateControls();
    updateEmphasisDisplay();

    header->setProcessorUI(this);
    restoration::addNoiseProfileMenuItems(*header);
    header->addListener(this);
    noiseProfileMagic = noiseProfileFileMagic;
    noiseProfileVersion = noiseProfileFileVersion;
    startTimer(timerPeriodMs);
}

CalmiraLightUI::~CalmiraLightUI()
{
    stopTimer();
    header->removeListener(this);
    spectrumCurveEditor->removeListener(static_cast<ui::EqualizerCurveEditor::Listener*>(this));
}

double CalmiraLightUI::getSampleRate() const
{
    return calmira.getInputFormat().sampleRate;
}

void CalmiraLightUI::updateEmphasisDisplay()
{
    auto& processor = *getProcessor();
    restoration::showEmphasisBands(*spectrumCurveEditor, processor, Denoiser::lowShelfFrequencyIndex,
                                   processor.getParameterValue(Denoiser::enableEmphasisFilterIndex) > 0.5f,
                                   peakBandSlope);
}

void CalmiraLightUI::loadNoiseProfile()
{
    restoration::loadNoiseProfile(calmira, this);
}

void CalmiraLightUI::saveNoiseProfile()
{
    restoration::saveNoiseProfile(calmira, this);
}

void CalmiraLightUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
}

void CalmiraLightUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void CalmiraLightUI::updateControls()
{
    auto& processor = *getProcessor();
    restoration::bindSlider(*reductionSlider, processor, Denoiser::reductionIndex);
    restoration::bindSlider(*maximumAttenuationSlider, processor, Denoiser::maximumAttenuationIndex);
    restoration::bindSlider(*softKneeSlider, processor, Denoiser::softKneeIndex);
    learnButton->setToggleState(std::lround(processor.getParameterValue(Denoiser::noiseProfileModeIndex)) == 2,
                                juce::dontSendNotification);
    residualToggle->setToggleState(processor.getParameterValue(Denoiser::residualModeIndex) > 0.5f,
                                   juce::dontSendNotification);
    toggleEmphasis->setToggleState(processor.getParameterValue(Denoiser::enableEmphasisFilterIndex) > 0.5f,
                                   juce::dontSendNotification);

    const double sampleRate = getSampleRate();
    maxFrequency = static_cast<float>(sampleRate * 0.5);
    if (maxFrequency > minFrequency)
    {
        horizontalAxis->setRange(minFrequency, maxFrequency);
        horizontalAxis->updateTicks();
        horizontalAxis->repaint();
    }
    spectrumCurveEditor->setMaximumFrequency(static_cast<float>(sampleRate));
    spectrumCurveEditor->repaint();
    updateEmphasisDisplay();
}

void CalmiraLightUI::timerCallback()
{
    const double sampleRate = getSampleRate();
    drawDenoiserCurves(*spectrumCurveEditor, calmira, sampleRate < 1.0 ? fallbackSampleRate : sampleRate, minFrequency,
                       maxFrequency);
}

void CalmiraLightUI::buttonClicked(juce::Button* button)
{
    pushUndoState();
    auto& processor = *getProcessor();
    if (button == learnButton.get())
    {
        learnButton->setToggleState(!learnButton->getToggleState(), juce::dontSendNotification);
        processor.setParameterValue(Denoiser::noiseProfileModeIndex, learnButton->getToggleState() ? 2.0f : 1.0f,
                                    nullptr, true);
        return;
    }
    const float value = button->getToggleState() ? 1.0f : 0.0f;
    if (button == residualToggle.get())
        processor.setParameterValue(Denoiser::residualModeIndex, value, nullptr, true);
    else if (button == toggleEmphasis.get())
    {
        processor.setParameterValue(Denoiser::enableEmphasisFilterIndex, value, nullptr, true);
        updateEmphasisDisplay();
    }
}

void CalmiraLightUI::sliderDragStarted(juce::Slider*)
{
    pushUndoState();
}

void CalmiraLightUI::sliderValueChanged(juce::Slider*) {}

void CalmiraLightUI::handleDragStarted(ui::CurveEditor*, int, ui::CurveEditor::Handle&)
{
    pushUndoState();
}

void CalmiraLightUI::bandChanged(ui::EqualizerCurveEditor*, int index, ui::EqualizerCurveEditor::Band& band)
{
    restoration::writeEmphasisBand(*getProcessor(), Denoiser::lowShelfFrequencyIndex, index, band, peakBandSlope);
}

void CalmiraLightUI::bandDoubleClicked(ui::EqualizerCurveEditor*, int index)
{
    restoration::resetEmphasisBand(*getProcessor(), Denoiser::lowShelfFrequencyIndex, index);
    updateEmphasisDisplay();
}

void CalmiraLightUI::headerMenuItemSelected(int itemId)
{
    if (itemId == restoration::loadNoiseProfileItemId)
        loadNoiseProfile();
    else if (itemId == restoration::saveNoiseProfileItemId)
        saveNoiseProfile();
}

void CalmiraLightUI::parameterChanged(int index, float value, const void* source)
{
    if (!restoration::isOwnSliderWrite({reductionSlider.get(), maximumAttenuationSlider.get(), softKneeSlider.get()},
                                       source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
