/*
 * Edits the five parameters of a signal generator and greys out the frequencies that the chosen
 * signal does not use. A single static table names, captions and places the children; the
 * constructor builds them from it and resized lays them out from it again. The sliders and the
 * type list are attached to processor parameters, so no handler here writes a value. Changes come
 * back through updateControls, which reads the processor and decides which frequency sliders are
 * enabled.
 */
#include "processor_ui/effects/SignalGeneratorUI.h"

#include "processor_ui/effects/EffectEditorSupport.h"

using kelm::audio::SignalGeneratorProcessor;

const kelm::ui::ChildTable<SignalGeneratorUI>& SignalGeneratorUI::table()
{
    using namespace kelm::ui::layout;
    // Must precede rows, whose initialisers use it. Both statics are built once, on the first
    // call, and then serve every instance of the editor.
    static const auto label = kelm::effects::labelOptions(juce::Justification::centredLeft, 15.0f);
    // Row order is not screen order: the duration slider sits at y 88, between the signal type at
    // 56 and the amplitude at 128.
    static const kelm::ui::ChildTable<SignalGeneratorUI> rows{
        {&SignalGeneratorUI::signalTypeLabel, "signalTypeLabel", "Signal type:", {8, 56, 150, 24}, label},
        {&SignalGeneratorUI::signalTypeCombo, "signalTypeCombo", nullptr, {168, 56, W - 184, 24}},
        {&SignalGeneratorUI::amplitudeLabel, "amplitudeLabel", "Amplitude (dB):", {8, 136, 150, 24}, label},
        {&SignalGeneratorUI::amplitudeSlider, "amplitudeSlider", nullptr, {160, 128, W - 176, 34}},
        {&SignalGeneratorUI::startFrequencyLabel,
         "startFrequencyLabel",
         "Start frequency (Hz):",
         {8, 176, 150, 24},
         label},
        {&SignalGeneratorUI::startFrequencySlider, "startFrequencySlider", nullptr, {160, 168, W - 176, 34}},
        {&SignalGeneratorUI::endFrequencyLabel, "endFrequencyLabel", "End frequency (Hz):", {8, 216, 150, 24}, label},
        {&SignalGeneratorUI::endFrequencySlider, "endFrequencySlider", nullptr, {160, 208, W - 176, 34}},
        {&SignalGeneratorUI::durationLabel, "durationLabel", "Duration (seconds):", {8, 96, 150, 24}, label},
        {&SignalGeneratorUI::durationSlider, "durationSlider", nullptr, {160, 88, W - 176, 34}},
        {&SignalGeneratorUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

SignalGeneratorUI::SignalGeneratorUI(SignalGeneratorProcessor& processor) : ProcessorUI(processor), generator(processor)
{
    // The child pointers are null until this call, and everything below dereferences them.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* slider :
         {amplitudeSlider.get(), startFrequencySlider.get(), endFrequencySlider.get(), durationSlider.get()})
        kelm::effects::styleHorizontal(*slider);
    // A skew below 1 gives small values more of the track: at 0.4, mid-travel stands for 0.5^2.5,
    // about 18 % of the range.
    durationSlider->setSkewFactor(0.4);
    kelm::effects::styleCombo(*signalTypeCombo);

    // Changing the size calls resized, which lays out the children, so they have to exist by now.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    amplitudeSlider->attachToParameter(processor, SignalGeneratorProcessor::signalLevelIndex);
    startFrequencySlider->attachToParameter(processor, SignalGeneratorProcessor::startFrequencyIndex);
    endFrequencySlider->attachToParameter(processor, SignalGeneratorProcessor::endFrequencyIndex);
    durationSlider->attachToParameter(processor, SignalGeneratorProcessor::signalDurationIndex);
    signalTypeCombo->attachToParameter(
        processor, SignalGeneratorProcessor::signalTypeIndex,
        {"Sine", "Exponential sweep", "Linear sweep", "White noise", "Pink noise", "Brown noise"});
    // The frequency sliders get their enabled state only from here, so a new editor needs one
    // refresh to match the stored signal type.
    updateControls();
}

SignalGeneratorUI::~SignalGeneratorUI()
{
    // Releases the children in declaration order, the header last; implicit member destruction
    // would run the other way round.
    signalTypeLabel = nullptr;
    signalTypeCombo = nullptr;
    amplitudeLabel = nullptr;
    amplitudeSlider = nullptr;
    startFrequencyLabel = nullptr;
    startFrequencySlider = nullptr;
    endFrequencyLabel = nullptr;
    endFrequencySlider = nullptr;
    durationLabel = nullptr;
    durationSlider = nullptr;
    header = nullptr;
}

void SignalGeneratorUI::updateControls()
{
    const int type = kelm::effects::roundedParameter(generator, SignalGeneratorProcessor::signalTypeIndex);
    signalTypeCombo->updateFromProcessor();
    for (auto* slider :
         {amplitudeSlider.get(), startFrequencySlider.get(), endFrequencySlider.get(), durationSlider.get()})
        slider->updateFromProcessor();
    // A sine uses the start frequency alone and a sweep uses both; for the three noises both
    // sliders end up disabled.
    const bool isSweep =
        type == SignalGeneratorProcessor::exponentialSweepSignal || type == SignalGeneratorProcessor::linearSweepSignal;
    startFrequencySlider->setEnabled(type == SignalGeneratorProcessor::sineSignal || isSweep);
    endFrequencySlider->setEnabled(isSweep);
}

void SignalGeneratorUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void SignalGeneratorUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void SignalGeneratorUI::sliderDragStarted(juce::Slider*) {}

// Empty because the attached slider handles its own parameter; the override has to exist, as the
// listener interface declares it pure virtual.
void SignalGeneratorUI::sliderValueChanged(juce::Slider*) {}
