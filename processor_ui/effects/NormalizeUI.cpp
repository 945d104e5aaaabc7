/*
 * Builds and runs the editor of a level normaliser, in which the chosen measurement method decides
 * which controls apply. Widgets come from one static table, used to create them and again to place
 * them. Sliders are attached to parameters, while the combo box and toggles are written by
 * comboBoxChanged() and buttonClicked(). Both then call updateControls(), which derives texts,
 * toggle states and enablement from the processor's parameters.
 */
#include "processor_ui/effects/NormalizeUI.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

using kelm::audio::NormalizeProcessor;

// The left column ends at 240, and the sliders and the combo box all end at W - 16. The gate rows
// have a toggle where the others have a label, so its text also names the slider beside it.
const kelm::ui::ChildTable<NormalizeUI>& NormalizeUI::table()
{
    using namespace kelm::ui::layout;
    static const auto label = kelm::effects::labelOptions(juce::Justification::centredLeft, 15.0f);
    static const kelm::ui::ChildTable<NormalizeUI> rows{
        {&NormalizeUI::targetLevelSlider, "targetLevelSlider", nullptr, {240, 88, W - 256, 24}},
        {&NormalizeUI::targetLevelLabel, "targetLevelLabel", "Target level (LUFS/LKFS):", {8, 88, 232, 24}, label},
        {&NormalizeUI::methodLabel, "methodLabel", "Level measurement method:", {8, 56, 232, 24}, label},
        {&NormalizeUI::methodCombo, "methodCombo", nullptr, {248, 56, W - 264, 24}},
        {&NormalizeUI::absoluteGateSlider, "absoluteGateSlider", nullptr, {240, 120, W - 256, 24}},
        {&NormalizeUI::relativeGateSlider, "relativeGateSlider", nullptr, {240, 152, W - 256, 24}},
        {&NormalizeUI::absoluteGateToggle, "absoluteGateToggle", "Absolute gate (LUFS/LKFS):", {8, 120, 232, 24}},
        {&NormalizeUI::relativeGateToggle, "relativeGateToggle", "Relative gate (LUFS/LKFS):", {8, 152, 232, 24}},
        {&NormalizeUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

NormalizeUI::NormalizeUI(NormalizeProcessor& processor) : ProcessorUI(processor), normalize(processor)
{
    // Creates the children, so it must precede each line that dereferences one.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* slider : {targetLevelSlider.get(), absoluteGateSlider.get(), relativeGateSlider.get()})
        kelm::effects::styleHorizontal(*slider);
    // The item order is the parameter's numbering: an item's index is written as the method value
    // and read back the same way, so "True peak" is 1. Reordering the items would change what a
    // stored value selects.
    kelm::effects::fillCombo(*methodCombo, {"ITU-R BS.1770 (EBU R-128)", "True peak", "Sample peak", "Global RMS (AES)",
                                            "Global RMS (Mathematical)"});

    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    targetLevelSlider->attachToParameter(processor, NormalizeProcessor::targetLevelIndex);
    absoluteGateSlider->attachToParameter(processor, NormalizeProcessor::absoluteGateThresholdIndex);
    relativeGateSlider->attachToParameter(processor, NormalizeProcessor::relativeGateThresholdIndex);
    // Sets the first combo selection, toggle states and enablement, which no attachment supplies.
    updateControls();
}

NormalizeUI::~NormalizeUI()
{
    targetLevelSlider = nullptr;
    targetLevelLabel = nullptr;
    methodLabel = nullptr;
    methodCombo = nullptr;
    absoluteGateSlider = nullptr;
    relativeGateSlider = nullptr;
    absoluteGateToggle = nullptr;
    relativeGateToggle = nullptr;
    header = nullptr;
}

void NormalizeUI::updateControls()
{
    const int method = kelm::effects::roundedParameter(normalize, NormalizeProcessor::measurementMethodIndex);
    const bool loudness = method == NormalizeProcessor::loudnessMethod;
    kelm::effects::selectComboIndex(*methodCombo, method);
    // The unit follows the method, so this replaces the text given in the table.
    targetLevelLabel->setText(kelm::ui::translate(loudness ? "Target level (LUFS/LKFS):" : "Target level (dB):"),
                              juce::dontSendNotification);

    const bool absoluteOn = kelm::effects::isParameterOn(normalize, NormalizeProcessor::enableAbsoluteGateIndex);
    // Sent without notification, so a refresh does not come back through buttonClicked() and write
    // the parameter again.
    absoluteGateToggle->setToggleState(absoluteOn, juce::dontSendNotification);
    absoluteGateToggle->setEnabled(loudness);
    // A gate's threshold can be edited only under the loudness method and with that gate on. Under
    // other methods the toggle is greyed but keeps its state, because the parameter is left
    // untouched, so the gate setting returns with the loudness method.
    absoluteGateSlider->setEnabled(loudness && absoluteOn);

    const bool relativeOn = kelm::effects::isParameterOn(normalize, NormalizeProcessor::enableRelativeGateIndex);
    relativeGateToggle->setToggleState(relativeOn, juce::dontSendNotification);
    relativeGateToggle->setEnabled(loudness);
    relativeGateSlider->setEnabled(loudness && relativeOn);

    for (auto* slider : {targetLevelSlider.get(), absoluteGateSlider.get(), relativeGateSlider.get()})
        slider->updateFromProcessor();
}

void NormalizeUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void NormalizeUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void NormalizeUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Saved before the write, so undo goes back to the previous method.
    pushUndoState();
    if (combo == methodCombo.get())
        kelm::effects::writeParameter(normalize, NormalizeProcessor::measurementMethodIndex,
                                      static_cast<float>(combo->getSelectedItemIndex()));
    // A new method can change the target label and the enablement of all gate controls, so
    // everything is refreshed.
    updateControls();
}

void NormalizeUI::buttonClicked(juce::Button* button)
{
    // The parameter stores the switch as a number, 1 for on and 0 for off; updateControls() reads
    // it back through isParameterOn().
    const auto value = button->getToggleState() ? 1.0f : 0.0f;
    if (button == absoluteGateToggle.get())
        kelm::effects::writeParameter(normalize, NormalizeProcessor::enableAbsoluteGateIndex, value);
    else if (button == relativeGateToggle.get())
        kelm::effects::writeParameter(normalize, NormalizeProcessor::enableRelativeGateIndex, value);
    else
        return;
    updateControls();
}

void NormalizeUI::sliderDragStarted(juce::Slider*) {}

// Nothing to do here, as each slider was attached to its parameter in the constructor.
void NormalizeUI::sliderValueChanged(juce::Slider*) {}
