/*
 * Builds the full noise reducer editor and keeps its controls and the processor's parameters in
 * step. A single table describes the children for both construction and layout. updateControls
 * reads the parameters into the controls without notifying listeners, while buttonClicked and
 * comboBoxChanged write user choices back. The profile mode is one parameter shown as three radio
 * switches, and it also decides whether the adaptation time can be edited. A timer redraws the
 * spectrum and threshold between these events.
 */
#include "processor_ui/restoration/CalmiraUI.h"

#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/EditorSupport.h"
#include "ui/Strings.h"

#include <cmath>

namespace kelm::audio
{
namespace
{
// Must not be 0, which JUCE takes as no group: buttonClicked tells the mode switches from the
// plain ones by a non-zero group id.
constexpr int modeRadioGroup = 1;
} // namespace

// Bounds are x, y, width and height. With W at 720 and H at 440 the curve editor covers x 128 to
// 664 and y 64 to 240. The side axes cover y 48 to 256 and the horizontal axis x 112 to 680,
// starting at the plot's lower edge, so each axis reaches 16 pixels past the plot at both ends.
// Moving the plot means moving all three axes.
const ui::ChildTable<CalmiraUI>& CalmiraUI::table()
{
    using namespace ui::layout;
    using E = CalmiraUI;
    // Built at the first call and then shared by every instance, so a row must not depend on one
    // editor's state. Members inherited from CalmiraEditorBase go through sharedChild, which turns
    // the base member pointer into one of CalmiraUI.
    static const ui::ChildTable<CalmiraUI> rows{
        {&E::noiseProfileGroup, "noiseProfileGroup", "Noise profile", {368, H - 160, 336, 148}},
        {&E::adaptationTimeSlider,
         "adaptationTimeSlider",
         nullptr,
         {600, H - 102, 96, 72},
         {.tooltip = "Adaptiveness of the noise floor estimation in seconds."}},
        {&E::adaptionTimeLabel,
         "adaptionTimeLabel",
         "Adaptation\ntime (s)",
         {600, H - 132, 96, 32},
         restoration::captionOptions},
        {&E::m_reductionSlider,
         "m_reductionSlider",
         nullptr,
         {8, 80, 88, H - 256},
         {.tooltip = "The reduction level in dB allows you to control the level of the subtracted noise signal."}},
        {sharedChild<E>(&E::reductionLabel),
         "reductionLabel",
         "Reduction (dB)",
         {8, 56, 88, 24},
         restoration::captionOptions},
        {&E::attackTimeSlider,
         "attackTimeSlider",
         nullptr,
         {204, H - 120, 72, 80},
         {.tooltip = "The reponse time when the gain values are increased."}},
        {&E::attackLabel, "attackLabel", "Attack\ntime (ms)", {204, H - 152, 72, 32}, restoration::captionOptions},
        {&E::releaseTimeSlider,
         "releaseTimeSlider",
         nullptr,
         {284, H - 120, 72, 80},
         {.tooltip = "The reponse time when the gain values are decreased."}},
        {&E::releaseLabel, "releaseLabel", "Release\ntime (ms)", {284, H - 152, 72, 32}, restoration::captionOptions},
        {&E::toggleFreeze,
         "toggleFreeze",
         "Freeze noise profile",
         {380, H - 80, 228, 24},
         {.radioGroup = modeRadioGroup, .tooltip = "Use a static noise profile"}},
        {&E::toggleAdaptive,
         "toggleAdaptive",
         "Adaptive:",
         {380, H - 126, 104, 24},
         {.radioGroup = modeRadioGroup, .tooltip = "Use an adaptive noise profile."}},
        {sharedChild<E>(&E::residualToggle),
         "residualToggle",
         "Listen to removed signal",
         {16, H - 32, 336, 24},
         {.tooltip = "Listen to the signal that was removed during the denoise process (residual signal)."}},
        {sharedChild<E>(&E::spectrumAxis), "spectrumAxis", nullptr, {80, 48, 48, H - 232}},
        {sharedChild<E>(&E::horizontalAxis), "horizontalAxis", nullptr, {112, H - 200, W - 152, 40}},
        {sharedChild<E>(&E::maximumAttenuationSlider),
         "maximumAttenuationSlider",
         nullptr,
         {104, H - 128, 88, 88},
         {.tooltip = "The maximum attenuation allowed. You can use this to limit the amount of noise reduction if "
                     "processing artifacts are audible."}},
        {sharedChild<E>(&E::maximumAttenuationLabel),
         "maximumAttenuationLabel",
         "Maximum\nattenuation (dB)",
         {96, H - 160, 104, 32},
         restoration::captionOptions},
        {&E::toggleLearn,
         "toggleLearn",
         "Learn from noise only",
         {380, H - 103, 236, 24},
         {.radioGroup = modeRadioGroup,
          .tooltip = "Calculate the noise profile based on a segment containing noise only"}},
        {sharedChild<E>(&E::spectrumCurveEditor), "spectrumCurveEditor", nullptr, {128, 64, W - 184, H - 264}},
        {sharedChild<E>(&E::emphasisAxis), "emphasisAxis", nullptr, {W - 56, 48, 48, H - 232}},
        {sharedChild<E>(&E::toggleEmphasis),
         "toggleEmphasis",
         "Use emphasis filter",
         {380, H - 49, 228, 24},
         {.tooltip = "Enable or disable the noise profile emphasis curve"}},
        {&E::estimationModeCombo,
         "estimationModeCombo",
         nullptr,
         {476, H - 124, 120, 20},
         {.tooltip = "Choose if only broadband noise should be supressed or if both broadband and narrowband should "
                     "be supressed (combined)."}},
        {sharedChild<E>(&E::softKneeSlider),
         "softKneeSlider",
         nullptr,
         {8, H - 128, 88, 88},
         {.tooltip = "The amount of soft kneeing in percent to use in the noise gate"}},
        {sharedChild<E>(&E::softKneeLabel),
         "softKneeLabel",
         "Soft\nknee (%)",
         {8, H - 160, 88, 32},
         restoration::captionOptions},
        {sharedChild<E>(&E::header), "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

CalmiraUI::CalmiraUI(CalmiraProcessor& processor) : CalmiraEditorBase(processor)
{
    // Creates the children that the rest of this constructor dereferences, so it has to stay
    // first.
    ui::buildChildren(*this, table());
    for (auto* label : {adaptionTimeLabel.get(), reductionLabel.get(), attackLabel.get(), releaseLabel.get(),
                        maximumAttenuationLabel.get(), softKneeLabel.get()})
        restoration::configureCaption(*label);
    restoration::configureSlider(*m_reductionSlider, juce::Slider::LinearVertical, 60);
    for (auto* knob : {adaptationTimeSlider.get(), attackTimeSlider.get(), releaseTimeSlider.get(),
                       maximumAttenuationSlider.get(), softKneeSlider.get()})
    {
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 60);
        // The skew gives low values more of the travel: a quarter of the way round, 0.25^(1/0.8)
        // gives about 18% of the range. The vertical reduction slider is not in this loop and gets
        // no skew here.
        knob->setSkewFactor(0.8, false);
    }
    // Gives the radio group a selection to start from; updateControls later sets it from the mode
    // parameter.
    toggleAdaptive->setToggleState(true, juce::dontSendNotification);
    estimationModeCombo->setEditableText(false);
    estimationModeCombo->setJustificationType(juce::Justification::centredLeft);
    estimationModeCombo->setTextWhenNothingSelected({});
    estimationModeCombo->setTextWhenNoChoicesAvailable(ui::translate("(no choices)"));
    // Item ids are the parameter value plus one, because JUCE reserves id 0 for no selection:
    // Broadband is value 0, Combined is value 1.
    estimationModeCombo->addItem(ui::translate("Broadband"), 1);
    estimationModeCombo->addItem(ui::translate("Combined"), 2);

    // Runs once the children are complete, as it sets the controls from the parameters. The base
    // constructor could not do this: the children did not exist yet, and virtual calls made there
    // would not reach this class.
    setUpDisplay();
}

void CalmiraUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
}

// Silent by design: with dontSendNotification the switches and the combo box do not call back, so
// a refresh neither writes parameters nor adds undo steps.
void CalmiraUI::updateControls()
{
    auto& processor = *getProcessor();
    restoration::bindSlider(*m_reductionSlider, processor, Denoiser::reductionIndex);
    restoration::bindSlider(*maximumAttenuationSlider, processor, Denoiser::maximumAttenuationIndex);
    restoration::bindSlider(*attackTimeSlider, processor, Denoiser::attackTimeIndex);
    restoration::bindSlider(*releaseTimeSlider, processor, Denoiser::releaseTimeIndex);
    restoration::bindSlider(*adaptationTimeSlider, processor, Denoiser::adaptationTimeIndex);
    restoration::bindSlider(*softKneeSlider, processor, Denoiser::softKneeIndex);

    // Rounded once and compared three times, so at most one switch is on; a value that rounds to
    // something other than 0, 1 or 2 would leave all three off.
    const auto mode = std::lround(processor.getParameterValue(Denoiser::noiseProfileModeIndex));
    toggleAdaptive->setToggleState(mode == 0, juce::dontSendNotification);
    toggleFreeze->setToggleState(mode == 1, juce::dontSendNotification);
    toggleLearn->setToggleState(mode == 2, juce::dontSendNotification);
    // The adaptation time is editable in adaptive mode only; setMode in buttonClicked keeps the
    // same rule.
    adaptationTimeSlider->setEnabled(mode == 0);
    // Shifts the value to an item id: 1.0 rounds to 1 and selects id 2, Combined.
    estimationModeCombo->setSelectedId(
        static_cast<int>(std::lround(processor.getParameterValue(Denoiser::estimationModeIndex))) + 1,
        juce::dontSendNotification);
    updateSharedControls();
}

void CalmiraUI::timerCallback()
{
    // At the 40 ms timer period this runs 25 times a second. The frequency limits are the base
    // class members that match the curves to the axis.
    drawDenoiserCurves(*spectrumCurveEditor, denoiser, getSampleRate(), minFrequency, maxFrequency);
}

void CalmiraUI::buttonClicked(juce::Button* button)
{
    const bool on = button->getToggleState();
    // The radio switch that turns off is told as well; one mode change is one undo step.
    if (button->getRadioGroupId() != 0 && !on)
        return;
    // Changing from adaptive to learn calls this method for both switches: adaptive, now off, has
    // returned above, and learn, now on, gets here and writes 2. The residual and emphasis
    // switches have no group, so they pass whether turned on or off. The undo state is pushed
    // before the write to keep the earlier settings.
    pushUndoState();
    auto& processor = *getProcessor();
    // Writes the mode and enables or disables the adaptation time with it; adaptive must be true
    // for mode 0 only, to agree with updateControls.
    const auto setMode = [&](float mode, bool adaptive)
    {
        processor.setParameterValue(Denoiser::noiseProfileModeIndex, mode, nullptr, true);
        adaptationTimeSlider->setEnabled(adaptive);
    };
    if (button == toggleFreeze.get())
    {
        if (on)
            setMode(1.0f, false);
    }
    else if (button == toggleAdaptive.get())
    {
        if (on)
            setMode(0.0f, true);
    }
    else if (button == toggleLearn.get())
    {
        if (on)
            setMode(2.0f, false);
    }
    else if (button == residualToggle.get())
        processor.setParameterValue(Denoiser::residualModeIndex, on ? 1.0f : 0.0f, nullptr, true);
    else if (button == toggleEmphasis.get())
    {
        processor.setParameterValue(Denoiser::enableEmphasisFilterIndex, on ? 1.0f : 0.0f, nullptr, true);
        // Has to follow the write, because the bands are shown only while the filter parameter is
        // on.
        updateEmphasisDisplay();
    }
}

void CalmiraUI::comboBoxChanged(juce::ComboBox* comboBox)
{
    // Id 0 means nothing is selected and would be written as -1, so it is ignored; id 2 is written
    // as 1.0.
    if (comboBox == estimationModeCombo.get() && comboBox->getSelectedId() > 0)
        getProcessor()->setParameterValue(Denoiser::estimationModeIndex,
                                          static_cast<float>(comboBox->getSelectedId() - 1), nullptr, true);
}

// A change made by one of these six sliders is not passed on, as the slider already shows it;
// changes from elsewhere reach the base class. A new parameter slider belongs in this list as well
// as in updateControls.
void CalmiraUI::parameterChanged(int index, float value, const void* source)
{
    if (!restoration::isOwnSliderWrite({m_reductionSlider.get(), maximumAttenuationSlider.get(), attackTimeSlider.get(),
                                        releaseTimeSlider.get(), adaptationTimeSlider.get(), softKneeSlider.get()},
                                       source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
