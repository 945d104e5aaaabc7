/*
 * Builds the smaller noise reducer editor and moves values between its controls and the
 * processor's parameters. One table describes the children; the constructor builds them from it
 * and resized places them from the same rows. updateControls carries parameters to the controls,
 * buttonClicked carries clicks back, and the timer redraws the curves. The children must be built
 * first, since the later steps dereference them.
 */
#include "processor_ui/restoration/CalmiraLightUI.h"

#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/EditorSupport.h"

#include <cmath>

namespace kelm::audio
{
namespace
{
} // namespace

// Bounds are x, y, width and height. With W at 720 and H at 440 the curve editor covers x 56 to
// 664 and y 64 to 256, the side axes y 48 to 272 and the horizontal axis x 40 to 680. Each axis
// thus reaches 16 pixels past the plot at both ends, so change these rows together.
const ui::ChildTable<CalmiraLightUI>& CalmiraLightUI::table()
{
    using namespace ui::layout;
    using E = CalmiraLightUI;
    // Built at the first call and shared by all instances. sharedChild is needed because
    // &E::header has the type of a CalmiraEditorBase member pointer, while a row takes one of
    // CalmiraLightUI.
    static const ui::ChildTable<CalmiraLightUI> rows{
        {&E::reductionSlider,
         "reductionSlider",
         nullptr,
         {16, H - 104, 88, 88},
         {.tooltip = "The reduction level in dB allows you to control the level of the subtracted noise signal."}},
        {sharedChild<E>(&E::reductionLabel),
         "reductionLabel",
         "Reduction (dB)",
         {16, H - 136, 88, 32},
         restoration::captionOptions},
        {sharedChild<E>(&E::residualToggle),
         "residualToggle",
         "Listen to removed signal",
         {324, H - 48, 228, 24},
         {.tooltip = "Listen to the signal that was removed during the denoise process (residual signal)."}},
        {sharedChild<E>(&E::spectrumAxis), "spectrumAxis", nullptr, {8, 48, 48, H - 216}},
        {sharedChild<E>(&E::horizontalAxis), "horizontalAxis", nullptr, {40, H - 184, W - 80, 40}},
        {sharedChild<E>(&E::maximumAttenuationSlider),
         "maximumAttenuationSlider",
         nullptr,
         {208, H - 104, 88, 88},
         {.tooltip = "The maximum attenuation allowed. You can use this to limit the amount of noise reduction if "
                     "processing artifacts are audible."}},
        {sharedChild<E>(&E::maximumAttenuationLabel),
         "maximumAttenuationLabel",
         "Maximum\nattenuation (dB)",
         {200, H - 136, 104, 32},
         restoration::captionOptions},
        {sharedChild<E>(&E::spectrumCurveEditor), "spectrumCurveEditor", nullptr, {56, 64, W - 112, H - 248}},
        {sharedChild<E>(&E::emphasisAxis), "emphasisAxis", nullptr, {W - 56, 48, 48, H - 216}},
        {sharedChild<E>(&E::toggleEmphasis),
         "toggleEmphasis",
         "Use emphasis filter",
         {324, H - 73, 228, 24},
         {.tooltip = "Enable or disable the noise profile emphasis curve"}},
        {sharedChild<E>(&E::softKneeSlider),
         "softKneeSlider",
         nullptr,
         {112, H - 104, 88, 88},
         {.tooltip = "The amount of soft kneeing in percent to use in the noise gate"}},
        {sharedChild<E>(&E::softKneeLabel),
         "softKneeLabel",
         "Soft\nknee (%)",
         {112, H - 136, 88, 32},
         restoration::captionOptions},
        {sharedChild<E>(&E::header), "header", nullptr, {0, 0, W, 48}},
        {&E::learnButton,
         "learnButton",
         "Learn",
         {328, H - 112, 150, 28},
         {.tooltip = "Click to enable or disable the noise learn mode."}},
    };
    return rows;
}

CalmiraLightUI::CalmiraLightUI(CalmiraLightProcessor& processor) : CalmiraEditorBase(processor)
{
    ui::buildChildren(*this, table());
    for (auto* label : {reductionLabel.get(), maximumAttenuationLabel.get(), softKneeLabel.get()})
        restoration::configureCaption(*label);
    for (auto* knob : {reductionSlider.get(), maximumAttenuationSlider.get(), softKneeSlider.get()})
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 60);
    // A skew below 1 spends more of the travel on low values: halfway round, 0.5^(1/0.8) gives
    // about 42% of the range.
    maximumAttenuationSlider->setSkewFactor(0.8, false);
    softKneeSlider->setSkewFactor(0.8, false);
    // buttonClicked flips the state itself; if the click toggled it too, the two flips would
    // cancel out.
    learnButton->setClickingTogglesState(false);

    // Last, because it fills controls that must already be built and configured.
    setUpDisplay();
}

void CalmiraLightUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
}

void CalmiraLightUI::updateControls()
{
    auto& processor = *getProcessor();
    restoration::bindSlider(*reductionSlider, processor, Denoiser::reductionIndex);
    restoration::bindSlider(*maximumAttenuationSlider, processor, Denoiser::maximumAttenuationIndex);
    restoration::bindSlider(*softKneeSlider, processor, Denoiser::softKneeIndex);
    // Modes 0 and 1 both show the button as off. From mode 0 a click therefore writes 2 and the
    // next one writes 1; the button never writes 0.
    learnButton->setToggleState(std::lround(processor.getParameterValue(Denoiser::noiseProfileModeIndex)) == 2,
                                juce::dontSendNotification);
    updateSharedControls();
}

void CalmiraLightUI::timerCallback()
{
    const double sampleRate = getSampleRate();
    // A rate below 1 means there is no format yet; the fallback keeps the bin mapping from working
    // with a rate of zero.
    drawDenoiserCurves(*spectrumCurveEditor, denoiser, sampleRate < 1.0 ? fallbackSampleRate : sampleRate, minFrequency,
                       maxFrequency);
}

void CalmiraLightUI::buttonClicked(juce::Button* button)
{
    // Pushed before any write, so the undo step holds the settings from before the click.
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
        // Follows the write, since the bands shown depend on whether the filter is now on.
        updateEmphasisDisplay();
    }
}

// Changes that came from one of the three knobs stop here, as that knob already shows the value;
// others go on to the base class.
void CalmiraLightUI::parameterChanged(int index, float value, const void* source)
{
    if (!restoration::isOwnSliderWrite({reductionSlider.get(), maximumAttenuationSlider.get(), softKneeSlider.get()},
                                       source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
