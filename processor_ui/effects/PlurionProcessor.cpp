/*
 * Gives the ensemble effect its processor id and editor, then connects that editor's controls to
 * the parameters of Chorus. Values flow outwards through updateControls, which refreshes sliders,
 * toggles, frequency range and equaliser bands from the processor. They flow back through the
 * bound sliders, buttonClicked and bandChanged. The level lock sits between the two faders and has
 * to exist before a slider callback can arrive, because sliderValueChanged uses it unchecked.
 * Button clicks and handle drags push their undo state before anything is written.
 */
#include "processor_ui/effects/PlurionProcessor.h"

#include "processor_ui/effects/EffectEditorSupport.h"

#include <cmath>

namespace kelm::audio
{
// The text is parsed on each call; getProcessorId returns this same value, so the class and its
// instances report one id.
Guid PlurionProcessor::classId()
{
    return Guid::fromString("{4E700D22-2228-41EB-AAD0-16886AF6025C}");
}

PlurionProcessor::PlurionProcessor()
{
    // Called from the body, when the Chorus and settings manager bases are both complete.
    initialise(*this);
}

PlurionProcessor::~PlurionProcessor() = default;

// The editor refers to this processor for its whole life, so the owner must delete the editor
// first.
ProcessorUI* PlurionProcessor::createEditor()
{
    return new PlurionUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Chorus;
using kelm::effects::labelOptions;
using kelm::effects::withTooltip;

// Shared by the constructor and resized, and built once on the first call. At 720 by 440 the
// equaliser display covers x 240 to 688 and y 76 to 236. The frequency axis starts at its bottom
// edge and spans x 224 to 704; the gain axis ends at its left edge and spans y 60 to 252. The
// 16-pixel overhang at the ends depends on all three rows, so change them together.
const kelm::ui::ChildTable<PlurionUI>& PlurionUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    static const kelm::ui::ChildTable<PlurionUI> rows{
        {&PlurionUI::frequencyModulationGroup,
         "frequencyModulationGroup",
         "Frequency Modulation",
         {16, H - 168, 192, 154}},
        {&PlurionUI::effectLevelSlider,
         "effectLevelSlider",
         nullptr,
         {112, 88, 80, H - 280},
         withTooltip("The amount of effect in the output mix in dB.")},
        {&PlurionUI::reverbLevelLabel, "reverbLevelLabel", "Effect\nlevel (dB)", {112, 56, 80, 32}, centred},
        {&PlurionUI::frequencyModulationRateSlider,
         "frequencyModulationRateSlider",
         nullptr,
         {32, H - 116, 72, 88},
         withTooltip("The frequency modulation rate in Hertz")},
        {&PlurionUI::frequencyModulationRateLabel,
         "frequencyModulationRateLabel",
         "Rate (Hz)",
         {32, H - 136, 72, 16},
         centred},
        {&PlurionUI::frequencyModulationDepthSlider,
         "frequencyModulationDepthSlider",
         nullptr,
         {120, H - 116, 72, 88},
         withTooltip("The frequency modulation depth in percent")},
        {&PlurionUI::frequencyModulationDepthLabel,
         "frequencyModulationDepthLabel",
         "Depth (%)",
         {120, H - 136, 72, 16},
         centred},
        {&PlurionUI::preDelaySlider,
         "preDelaySlider",
         nullptr,
         {616, H - 118, 88, 88},
         withTooltip("The pre-delay in milliseconds")},
        {&PlurionUI::preDelayLabel, "preDelayLabel", "Pre-delay\n(ms)", {616, H - 150, 88, 32}, centred},
        {&PlurionUI::stereoSpreadSlider,
         "stereoSpreadSlider",
         nullptr,
         {528, H - 118, 88, 88},
         withTooltip("The stereo width in percent (0% = mono)")},
        {&PlurionUI::stereoSpreadLabel, "stereoSpreadLabel", "Stereo\nspread (%)", {528, H - 150, 88, 32}, centred},
        {&PlurionUI::dryLevelSlider,
         "dryLevelSlider",
         nullptr,
         {24, 88, 80, H - 280},
         withTooltip("The amount of dry signal in the output mix in dB.")},
        {&PlurionUI::dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", {24, 56, 80, 32}, centred},
        {&PlurionUI::gainAxis, "gainAxis", nullptr, {196, 60, 44, H - 248}},
        {&PlurionUI::eqFrequencyAxis, "eqFrequencyAxis", nullptr, {224, H - 204, W - 240, 40}},
        {&PlurionUI::equalizerEditor, "equalizerEditor", nullptr, {240, 76, W - 272, H - 280}},
        {&PlurionUI::voiceCountSlider,
         "voiceCountSlider",
         nullptr,
         {439, H - 118, 88, 88},
         withTooltip("The number of voices in the ensemble")},
        {&PlurionUI::voiceCountLabel, "voiceCountLabel", "Voice count\n(#)", {440, H - 150, 88, 32}, centred},
        {&PlurionUI::dryToggle,
         "dryToggle",
         nullptr,
         {15, H - 214, 24, 24},
         withTooltip("Enable or disable the dry signal")},
        {&PlurionUI::effectToggle,
         "effectToggle",
         nullptr,
         {103, H - 214, 24, 24},
         withTooltip("Enable or disable the effect signal")},
        {&PlurionUI::amplitudeModulationGroup,
         "amplitudeModulationGroup",
         "Amplitude Modulation",
         {224, H - 168, 192, 154}},
        {&PlurionUI::amplitudeModulationRateSlider,
         "amplitudeModulationRateSlider",
         nullptr,
         {240, H - 118, 72, 88},
         withTooltip("The amplitude modulation rate in Hertz")},
        {&PlurionUI::amplitudeModulationRateLabel,
         "amplitudeModulationRateLabel",
         "Rate (Hz)",
         {240, H - 138, 72, 16},
         centred},
        {&PlurionUI::amplitudeModulationDepthSlider,
         "amplitudeModulationDepthSlider",
         nullptr,
         {328, H - 118, 72, 88},
         withTooltip("The amplitude modulation depth in percent")},
        {&PlurionUI::amplitudeModulationDepthLabel,
         "amplitudeModulationDepthLabel",
         "Depth (%)",
         {328, H - 138, 72, 16},
         centred},
        {&PlurionUI::equalizerToggle, "equalizerToggle", "Equalizer", {237, 54, 444, 24}},
        // Its height fraction rounds to the nearest pixel, which the table's floor cannot say: placed in resized.
        {&PlurionUI::lockLevelsButton, "lockLevelsButton", "L", kelm::ui::placedByScreen,
         withTooltip("Activate this to lock the relationship between the dry and the effect level.")},
        {&PlurionUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

// A band's position in this array is the index that bandChanged and bandDoubleClicked receive, so
// the order must match what updateBands shows. The array is constant and shared by all editors;
// the current band values stay in the processor.
const std::array<kelm::effects::FixedBand, 4>& PlurionUI::bands()
{
    static const auto fixed = kelm::effects::postEqualizerBands<Chorus>(
        {juce::Colour(0xffff0000), juce::Colour(0xff008000), juce::Colour(0xff0000ff), juce::Colour(0xffee82ee)});
    return fixed;
}

PlurionUI::PlurionUI(kelm::audio::PlurionProcessor& processor) : ProcessorUI(processor), plurion(processor)
{
    // Made by hand with its own constructor arguments, before buildChildren reaches its row in the
    // table.
    lockLevelsButton = std::make_unique<kelm::ui::IconButton>("lockLevelsButton", juce::String());
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* fader : {dryLevelSlider.get(), effectLevelSlider.get()})
        kelm::effects::styleFader(*fader);
    for (auto* knob : {frequencyModulationRateSlider.get(), frequencyModulationDepthSlider.get(),
                       amplitudeModulationRateSlider.get(), amplitudeModulationDepthSlider.get()})
        kelm::effects::styleKnob(*knob);
    for (auto* knob : {preDelaySlider.get(), stereoSpreadSlider.get(), voiceCountSlider.get()})
        kelm::effects::styleKnob(*knob);
    // Needs both faders and the button to exist, and comes before the sliders are bound, since a
    // value change during binding could already call sliderValueChanged.
    levelLock.emplace(*dryLevelSlider, *effectLevelSlider, *lockLevelsButton);

    // Runs resized at once, which places the lock button as well as the table's children, so all
    // of them must have been created.
    setSize(designWidth, designHeight);
    dryLevelSlider->attachToParameter(processor, Chorus::dryLevelIndex);
    effectLevelSlider->attachToParameter(processor, Chorus::effectLevelIndex);
    frequencyModulationRateSlider->attachToParameter(processor, Chorus::frequencyModulationRateIndex);
    frequencyModulationDepthSlider->attachToParameter(processor, Chorus::frequencyModulationDepthIndex);
    amplitudeModulationRateSlider->attachToParameter(processor, Chorus::amplitudeModulationRateIndex);
    amplitudeModulationDepthSlider->attachToParameter(processor, Chorus::amplitudeModulationDepthIndex);
    preDelaySlider->attachToParameter(processor, Chorus::preDelayIndex);
    stereoSpreadSlider->attachToParameter(processor, Chorus::stereoSpreadIndex);
    voiceCountSlider->attachToParameter(processor, Chorus::voiceCountIndex);
    // Skews after binding, which takes the range from the parameter.
    for (auto* knob : {frequencyModulationRateSlider.get(), frequencyModulationDepthSlider.get(),
                       amplitudeModulationRateSlider.get(), amplitudeModulationDepthSlider.get()})
        knob->setSkewFactor(0.7);
    // A skew below 1 gives the low values more of the knob's travel. At 0.4 the middle position is
    // 0.5 to the power 2.5, about 18% of the range; at the 0.7 used above it is about 37%.
    preDelaySlider->setSkewFactor(0.4);

    kelm::effects::setUpFrequencyAxis(*eqFrequencyAxis);
    equalizerEditor->addListener(this);
    // The low shelf's gain parameter is the reference for the vertical scale, and the display and
    // its axis are set up together so that they agree.
    kelm::effects::setUpGainRange(*equalizerEditor, *gainAxis, processor, Chorus::postLowShelfGainIndex);
    updateControls();
    header->setProcessorUI(this);
    // The padlock glyph of the icon font: a symbol, never translated.
    lockLevelsButton->setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xf023)));
}

PlurionUI::~PlurionUI()
{
    // Undoes the addListener call of the constructor while the display still exists.
    equalizerEditor->removeListener(this);
    // The lock was built on the two faders and the button, so it goes before they do. The children
    // then follow in declaration order, with the header last.
    levelLock.reset();
    frequencyModulationGroup = nullptr;
    effectLevelSlider = nullptr;
    reverbLevelLabel = nullptr;
    frequencyModulationRateSlider = nullptr;
    frequencyModulationRateLabel = nullptr;
    frequencyModulationDepthSlider = nullptr;
    frequencyModulationDepthLabel = nullptr;
    preDelaySlider = nullptr;
    preDelayLabel = nullptr;
    stereoSpreadSlider = nullptr;
    stereoSpreadLabel = nullptr;
    dryLevelSlider = nullptr;
    dryLevelLabel = nullptr;
    gainAxis = nullptr;
    eqFrequencyAxis = nullptr;
    equalizerEditor = nullptr;
    voiceCountSlider = nullptr;
    voiceCountLabel = nullptr;
    dryToggle = nullptr;
    effectToggle = nullptr;
    amplitudeModulationGroup = nullptr;
    amplitudeModulationRateSlider = nullptr;
    amplitudeModulationRateLabel = nullptr;
    amplitudeModulationDepthSlider = nullptr;
    amplitudeModulationDepthLabel = nullptr;
    equalizerToggle = nullptr;
    lockLevelsButton = nullptr;
    header = nullptr;
}

void PlurionUI::updateControls()
{
    for (auto* slider :
         {dryLevelSlider.get(), effectLevelSlider.get(), frequencyModulationRateSlider.get(),
          frequencyModulationDepthSlider.get(), amplitudeModulationRateSlider.get(),
          amplitudeModulationDepthSlider.get(), preDelaySlider.get(), stereoSpreadSlider.get(), voiceCountSlider.get()})
        slider->updateFromProcessor();
    // The parameter says bypass while the toggle says enabled, hence the negation here and for the
    // effect; the equaliser's parameter already means enabled. Without dontSendNotification a
    // refresh would count as a click, pushing an undo state and writing the parameter back.
    dryToggle->setToggleState(!kelm::effects::isParameterOn(plurion, Chorus::bypassDryIndex),
                              juce::dontSendNotification);
    effectToggle->setToggleState(!kelm::effects::isParameterOn(plurion, Chorus::bypassEffectIndex),
                                 juce::dontSendNotification);
    equalizerToggle->setToggleState(kelm::effects::isParameterOn(plurion, Chorus::equalizerEnabledIndex),
                                    juce::dontSendNotification);
    // The range comes before the bands, so that they are shown on the scale of the current sample
    // rate.
    updateFrequencyRange();
    updateBands();
}

void PlurionUI::updateFrequencyRange()
{
    // The upper end is half the rate: 48000 Hz gives 10 to 24000 Hz, and a rate of 0 falls back to
    // 10 to 22050 Hz. The rate must exceed 20 Hz, since at exactly 20 both ends would be 10 Hz. A
    // NaN or infinite rate takes the fallback too.
    const auto sampleRate = static_cast<float>(plurion.getInputFormat().sampleRate);
    minimumFrequency = 10.0f;
    // Before any format the display assumes 44.1 kHz (the curve editor's own default), so the axis never spans
    // up to 0 Hz.
    const auto rate = std::isfinite(sampleRate) && sampleRate > 2.0f * minimumFrequency ? sampleRate : 44100.0f;
    maximumFrequency = rate * 0.5f;
    kelm::effects::showFrequencyRange(*equalizerEditor, *eqFrequencyAxis, minimumFrequency, rate);
}

void PlurionUI::updateBands()
{
    kelm::effects::showBands(*equalizerEditor, plurion, bands());
}

void PlurionUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    // At the design height 440 × 0.3386 is 148.98, so the button sits at y 149 where a floor would
    // give 148. With x 100 and a width of 18 it bridges the gap between the faders, which runs
    // from 104 to 112.
    lockLevelsButton->setBounds(100, juce::roundToInt(getHeight() * 0.3386), 18, 18);
}

void PlurionUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

// The parameter slider records the drag's undo step itself when the gesture begins; another here would make
// one drag two steps.
void PlurionUI::sliderDragStarted(juce::Slider*) {}

void PlurionUI::sliderValueChanged(juce::Slider* slider)
{
    // Every slider's move is passed on, the knobs' included; the lock is given the pointer to tell
    // them apart.
    levelLock->sliderMoved(slider);
}

void PlurionUI::buttonClicked(juce::Button* button)
{
    // Comes before the writes below, so the saved state still has the old value.
    pushUndoState();
    // The toggle has already flipped when the click arrives: switching the dry signal on reads
    // true here and writes bypass 0.
    if (button == dryToggle.get())
        kelm::effects::writeParameter(plurion, Chorus::bypassDryIndex, button->getToggleState() ? 0.0f : 1.0f);
    else if (button == effectToggle.get())
        kelm::effects::writeParameter(plurion, Chorus::bypassEffectIndex, button->getToggleState() ? 0.0f : 1.0f);
    else if (button == equalizerToggle.get())
        kelm::effects::writeParameter(plurion, Chorus::equalizerEnabledIndex, button->getToggleState() ? 1.0f : 0.0f);
    else if (button == lockLevelsButton.get())
        levelLock->clicked();
}

void PlurionUI::bandChanged(kelm::ui::EqualizerCurveEditor*, int index, kelm::ui::EqualizerCurveEditor::Band& band)
{
    // Pushes no undo state, because a drag can report many changes; handleDragStarted has already
    // pushed one for the whole drag.
    kelm::effects::writeBandAt(plurion, bands(), index, band);
}

void PlurionUI::bandDoubleClicked(kelm::ui::EqualizerCurveEditor*, int index)
{
    // The bands are read back from the processor only when the helper reports a reset.
    if (kelm::effects::resetBandPositionAt(plurion, bands(), index))
        updateBands();
}

void PlurionUI::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    // Runs at the start of the gesture, so undo restores the band as it was before the drag.
    pushUndoState();
}
