/*
 * Defines an effect processor's id and editor creation, and the editor itself, whose widgets are
 * all described by one static table. The constructor builds the children from that table, styles
 * them, sizes the editor and ties the sliders to parameters; resized() reads the same table again
 * to place them. The two combo boxes have no such tie: updateControls() copies parameters into
 * them, and comboBoxChanged() writes the choice back and then refreshes the controls from the
 * processor.
 */
#include "processor_ui/effects/ModulateProcessor.h"

#include "processor_ui/effects/EffectEditorSupport.h"

namespace kelm::audio
{
Guid ModulateProcessor::classId()
{
    return Guid::fromString("{AB385C2D-42A3-430C-8B31-0C953C12F418}");
}

ModulateProcessor::ModulateProcessor()
{
    // Runs in the constructor body, when both base classes are already constructed.
    initialise(*this);
}

ModulateProcessor::~ModulateProcessor() = default;

ProcessorUI* ModulateProcessor::createEditor()
{
    return new ModulateUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Modulation;
using kelm::effects::labelOptions;

// Each row gives the member to fill, its name, its text and its x, y, width and height, where W
// and H follow the editor's size. At 600 by 272 the faders are H - 108 = 164 high and end at 256,
// and the combo boxes are W - 336 = 264 wide and end at 584, so both keep a margin of 16. The
// table is built on the first call and shared by all editors.
const kelm::ui::ChildTable<ModulateUI>& ModulateUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    static const auto left = labelOptions(juce::Justification::centredLeft);
    static const kelm::ui::ChildTable<ModulateUI> rows{
        {&ModulateUI::dryLevelSlider, "dryLevelSlider", nullptr, {8, 92, 64, H - 108}},
        {&ModulateUI::dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", {8, 56, 64, 32}, centred},
        {&ModulateUI::effectLevelLabel, "effectLevelLabel", "Effect\nlevel (dB)", {80, 56, 64, 32}, centred},
        {&ModulateUI::effectLevelSlider, "effectLevelSlider", nullptr, {80, 92, 64, H - 108}},
        {&ModulateUI::delayLabel, "delayLabel", "Delay\n(ms)", {384, 144, 104, 32}, centred},
        {&ModulateUI::delaySlider, "delaySlider", nullptr, {384, 176, 104, 80}},
        {&ModulateUI::modulationDepthLabel,
         "modulationDepthLabel",
         "Modulation\nDepth (ms)",
         {160, 144, 104, 32},
         centred},
        {&ModulateUI::modulationDepthSlider, "modulationDepthSlider", nullptr, {160, 176, 104, 80}},
        {&ModulateUI::effectModeCombo, "effectModeCombo", nullptr, {320, 56, W - 336, 24}},
        {&ModulateUI::effectModeLabel, "effectModeLabel", "Effect type:", {160, 56, 152, 24}, left},
        {&ModulateUI::modulationShapeLabel, "modulationShapeLabel", "Modulation shape:", {160, 96, 152, 24}, left},
        {&ModulateUI::modulationShapeCombo, "modulationShapeCombo", nullptr, {320, 96, W - 336, 24}},
        {&ModulateUI::modulationFrequencyLabel,
         "modulationFrequencyLabel",
         "Modulation\nFrequency (Hz)",
         {272, 144, 104, 32},
         centred},
        {&ModulateUI::modulationFrequencySlider, "modulationFrequencySlider", nullptr, {272, 176, 104, 80}},
        {&ModulateUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

ModulateUI::ModulateUI(kelm::audio::ModulateProcessor& processor) : ProcessorUI(processor), modulate(processor)
{
    // Must come first: it fills the member pointers that the following lines dereference.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* fader : {dryLevelSlider.get(), effectLevelSlider.get()})
        kelm::effects::styleFader(*fader);
    for (auto* knob : {delaySlider.get(), modulationDepthSlider.get(), modulationFrequencySlider.get()})
        kelm::effects::styleKnob(*knob);
    // A skew below 1 gives low values more of the travel, one above 1 gives it to high values.
    // Halfway round, 0.3 stands at about 10% of the range and 2.0 at about 71%.
    delaySlider->setSkewFactor(0.3);
    modulationDepthSlider->setSkewFactor(2.0);
    modulationFrequencySlider->setSkewFactor(2.0);
    kelm::effects::fillCombo(*effectModeCombo, {"Flanger", "Phaser"});
    kelm::effects::fillCombo(*modulationShapeCombo, {"Sinusoidal", "Random", "Rectangular", "Triangular"});

    // Changing the size calls resized(), so the children must exist by now.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    dryLevelSlider->attachToParameter(processor, Modulation::dryLevelIndex);
    effectLevelSlider->attachToParameter(processor, Modulation::effectLevelIndex);
    modulationDepthSlider->attachToParameter(processor, Modulation::modulationDepthIndex);
    modulationFrequencySlider->attachToParameter(processor, Modulation::modulationFrequencyIndex);
    delaySlider->attachToParameter(processor, Modulation::delayTimeIndex);
    // Gives the combo boxes their first selection, since only the sliders are attached to
    // parameters.
    updateControls();
}

ModulateUI::~ModulateUI()
{
    // Releases the children in declaration order, with the header last; left to the members' own
    // destruction, the order would be reversed.
    dryLevelSlider = nullptr;
    dryLevelLabel = nullptr;
    effectLevelLabel = nullptr;
    effectLevelSlider = nullptr;
    delayLabel = nullptr;
    delaySlider = nullptr;
    modulationDepthLabel = nullptr;
    modulationDepthSlider = nullptr;
    effectModeCombo = nullptr;
    effectModeLabel = nullptr;
    modulationShapeLabel = nullptr;
    modulationShapeCombo = nullptr;
    modulationFrequencyLabel = nullptr;
    modulationFrequencySlider = nullptr;
    header = nullptr;
}

void ModulateUI::updateControls()
{
    kelm::effects::selectComboIndex(*effectModeCombo,
                                    kelm::effects::roundedParameter(modulate, Modulation::effectModeIndex));
    // The shape parameter counts from 1 but combo items count from 0, so a value of 3 selects item
    // 2, "Rectangular". comboBoxChanged() adds the 1 back; the effect mode needs no such shift.
    kelm::effects::selectComboIndex(*modulationShapeCombo,
                                    kelm::effects::roundedParameter(modulate, Modulation::modulationShapeIndex) - 1);
    for (auto* slider : {dryLevelSlider.get(), effectLevelSlider.get(), delaySlider.get(), modulationDepthSlider.get(),
                         modulationFrequencySlider.get()})
        slider->updateFromProcessor();
}

void ModulateUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void ModulateUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void ModulateUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Taken before the write, so that the undo step holds the old value.
    pushUndoState();
    if (combo == effectModeCombo.get())
        kelm::effects::writeParameter(modulate, Modulation::effectModeIndex,
                                      static_cast<float>(combo->getSelectedItemIndex()));
    else if (combo == modulationShapeCombo.get())
        kelm::effects::writeParameter(modulate, Modulation::modulationShapeIndex,
                                      static_cast<float>(combo->getSelectedItemIndex() + 1));
    updateControls();
}

// The parameter slider records the drag's undo step itself when the gesture begins; another here would make
// one drag two steps.
void ModulateUI::sliderDragStarted(juce::Slider*) {}

// Empty because the sliders are attached to their parameters in the constructor; the listener
// interface declares this method pure virtual, so it must still be defined.
void ModulateUI::sliderValueChanged(juce::Slider*) {}
