/*
 * Edits a transposition through two kinds of control. The fine tuning and smoothing sliders and
 * the duration toggle are attached to their parameters and write for themselves. The interval
 * list, the two direction buttons and the timbre toggle are handled here: their callbacks record
 * an undo step and then write the parameter. updateControls goes the other way, setting every
 * control from the processor and enabling the smoothing only while the timbre is maintained.
 */
#include "processor_ui/effects/TransposeUI.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "processor_ui/effects/IntervalNames.h"
#include "ui/Strings.h"

using kelm::audio::TransposeProcessor;

namespace
{
// Makes options that differ from the defaults in the tooltip alone, so that a table row can state
// them in one expression.
kelm::ui::ChildOptions tooltip(const char* text)
{
    kelm::ui::ChildOptions options;
    options.tooltip = text;
    return options;
}
} // namespace

const kelm::ui::ChildTable<TransposeUI>& TransposeUI::table()
{
    using namespace kelm::ui::layout;
    // Initialised ahead of rows, which uses it; both are created on the first call and shared by
    // all instances.
    static const auto label = kelm::effects::labelOptions(juce::Justification::centredLeft, 15.0f);
    static const kelm::ui::ChildTable<TransposeUI> rows{
        {&TransposeUI::intervalLabel, "intervalLabel", "Interval:", {8, 56, 136, 24}, label},
        {&TransposeUI::fineTuneLabel, "fineTuneLabel", "Fine tune (cents):", {8, 88, 136, 24}, label},
        {&TransposeUI::fineTuneSlider,
         "fineTuneSlider",
         nullptr,
         {152, 88, W - 272, 24},
         tooltip(kelm::effects::fineTuneTooltip)},
        {&TransposeUI::intervalCombo,
         "intervalCombo",
         nullptr,
         {168, 56, W - 344, 24},
         tooltip(kelm::effects::intervalTooltip)},
        {&TransposeUI::upButton, "upButton", nullptr, {W - 168, 56, 24, 24}},
        {&TransposeUI::downButton, "downButton", nullptr, {W - 144, 56, 24, 24}},
        {&TransposeUI::maintainDurationToggle,
         "maintainDurationToggle",
         "Maintain duration",
         {160, 124, W - 424, 24},
         tooltip("Enable to ensure that the duration isn't changed after processing")},
        {&TransposeUI::maintainTimbreToggle,
         "maintainTimbreToggle",
         "Maintain timbre",
         {160, 148, W - 424, 24},
         tooltip(kelm::effects::maintainTimbreTooltip)},
        {&TransposeUI::smoothingSlider, "smoothingSlider", nullptr, {W - 112, 80, 104, 80}},
        {&TransposeUI::smoothingLabel,
         "smoothingLabel",
         "Timbre\nsmoothing (Hz)",
         {W - 112, 48, 104, 32},
         kelm::effects::labelOptions()},
        {&TransposeUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

TransposeUI::TransposeUI(TransposeProcessor& processor) : ProcessorUI(processor), transpose(processor)
{
    // The arrow buttons take constructor arguments, so they are made by hand, before buildChildren
    // walks the table rows that refer to them.
    upButton = std::make_unique<kelm::ui::IconButton>("upButton", juce::String());
    downButton = std::make_unique<kelm::ui::IconButton>("downButton", juce::String());
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    kelm::effects::styleHorizontal(*fineTuneSlider, 48);
    kelm::effects::styleKnob(*smoothingSlider);
    // The list needs its entries before updateControls, at the end of the constructor, can select
    // one by index.
    kelm::effects::fillIntervalCombo(*intervalCombo);
    kelm::effects::styleDirectionButtons(*upButton, *downButton);

    // Triggers the first layout through resized, hence its place after the children are built.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    fineTuneSlider->attachToParameter(processor, TransposeProcessor::fineTuningIndex);
    smoothingSlider->attachToParameter(processor, TransposeProcessor::timbreSmoothingIndex);
    maintainDurationToggle->attachToParameter(processor, TransposeProcessor::maintainDurationIndex);
    maintainDurationToggle->setButtonText(kelm::ui::translate("Maintain duration"));
    updateControls();
}

TransposeUI::~TransposeUI()
{
    // Explicit resets fix the order, labels first and header last, where implicit destruction
    // would start with the header.
    intervalLabel = nullptr;
    fineTuneLabel = nullptr;
    fineTuneSlider = nullptr;
    intervalCombo = nullptr;
    upButton = nullptr;
    downButton = nullptr;
    maintainDurationToggle = nullptr;
    maintainTimbreToggle = nullptr;
    smoothingSlider = nullptr;
    smoothingLabel = nullptr;
    header = nullptr;
}

void TransposeUI::updateControls()
{
    // The direction is a flag stored as a float: buttonClicked writes 1 for down and 0 for up, and
    // 0.5 separates the two.
    const bool down = transpose.getParameterValue(TransposeProcessor::directionIndex) > 0.5f;
    // One flag drives both buttons, so exactly one is lit. The states are set without
    // notification; otherwise a refresh would count as a click, and buttonClicked would record an
    // undo step and write again.
    upButton->setToggleState(!down, juce::dontSendNotification);
    downButton->setToggleState(down, juce::dontSendNotification);
    kelm::effects::selectComboIndex(*intervalCombo,
                                    kelm::effects::roundedParameter(transpose, TransposeProcessor::intervalIndex));
    maintainDurationToggle->updateFromProcessor();
    const bool timbre = kelm::effects::isParameterOn(transpose, TransposeProcessor::maintainTimbreIndex);
    maintainTimbreToggle->setToggleState(timbre, juce::dontSendNotification);
    // Turning the timbre off disables the smoothing but leaves its value alone; the slider is
    // still refreshed below.
    smoothingSlider->setEnabled(timbre);
    fineTuneSlider->updateFromProcessor();
    smoothingSlider->updateFromProcessor();
}

void TransposeUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void TransposeUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void TransposeUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Comes before the write, so the undo step holds the interval that is being replaced.
    pushUndoState();
    // The list position is itself the parameter value: the entry at index 3 writes 3.0, and
    // updateControls selects by the same index. No other control depends on the interval, so no
    // refresh follows.
    if (combo == intervalCombo.get())
        kelm::effects::writeParameter(transpose, TransposeProcessor::intervalIndex,
                                      static_cast<float>(combo->getSelectedItemIndex()));
}

void TransposeUI::buttonClicked(juce::Button* button)
{
    // The duration toggle records its own step and writes through its binding.
    if (button == maintainDurationToggle.get())
        return;
    // As with the interval, the state is recorded while the old value is still in place.
    pushUndoState();
    // Both arrows write the same parameter. The timbre branch below instead reads the toggle's
    // state, which the click has already flipped, so it is the new setting.
    if (button == upButton.get() || button == downButton.get())
        kelm::effects::writeParameter(transpose, TransposeProcessor::directionIndex,
                                      button == downButton.get() ? 1.0f : 0.0f);
    else if (button == maintainTimbreToggle.get())
        kelm::effects::writeParameter(transpose, TransposeProcessor::maintainTimbreIndex,
                                      button->getToggleState() ? 1.0f : 0.0f);
    // Needed after either kind of click: it unlights the opposite arrow, and it enables or
    // disables the smoothing slider to follow the timbre toggle.
    updateControls();
}

void TransposeUI::sliderDragStarted(juce::Slider*) {}

// Both sliders write through their attachments, which leaves nothing to do here; the interface
// still requires the override.
void TransposeUI::sliderValueChanged(juce::Slider*) {}
