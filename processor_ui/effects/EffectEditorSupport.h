#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "processors/ProcessorParameterSlider.h"
#include "ui/Strings.h"
#include "ui/layout/ChildTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <initializer_list>

/** What every effect editor shares: label styling, combo boxes filled with translated items and selected without
    notification (so a refresh never reaches comboBoxChanged and only a user's choice makes an undo step), the two
    slider styles and the one way a handler writes a parameter. Message thread only. */
namespace kelm::effects
{
/** Table options of an effect label: plain font of height 13 with the given justification. */
constexpr ui::ChildOptions labelOptions(int justification = juce::Justification::centred, float fontHeight = 13.0f)
{
    ui::ChildOptions options;
    options.fontHeight = fontHeight;
    options.justification = justification;
    return options;
}

/** The processor property that holds the tempo in beats per minute, and the tempo where none is set. */
constexpr int tempoProperty = 0;
constexpr float defaultTempo = 120.0f;

/** Table options with only a tooltip. */
constexpr ui::ChildOptions withTooltip(const char* tooltip)
{
    ui::ChildOptions options;
    options.tooltip = tooltip;
    return options;
}

/** Labels of every effect editor: not editable, black text and a transparent background while edited. */
inline void styleLabel(juce::Label& label)
{
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
}

/** Styles every label child of editor (not grandchildren). */
inline void styleLabels(juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            styleLabel(*label);
}

/** Gives every label child of editor (not grandchildren) the typeface style "Regular", for editors whose labels
    name their face besides the plain style. */
inline void useRegularLabelFace(juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            label->setFont(label->getFont().withTypefaceStyle("Regular"));
}

/** The combo boxes of every effect editor: not editable, "(no choices)" without items, text centred left. */
inline void styleCombo(juce::ComboBox& combo)
{
    combo.setEditableText(false);
    combo.setTextWhenNoChoicesAvailable(kelm::ui::translate("(no choices)"));
    combo.setJustificationType(juce::Justification::centredLeft);
}

/** Fills a combo box with translated items, ids 1 ... n in order, and styles it. */
inline void fillCombo(juce::ComboBox& combo, std::initializer_list<const char*> items)
{
    combo.clear(juce::dontSendNotification);
    int id = 1;
    for (const auto* item : items)
        combo.addItem(kelm::ui::translate(item), id++);
    styleCombo(combo);
}

/** Selects the item at index without notification; an index without an item leaves the combo box empty. */
inline void selectComboIndex(juce::ComboBox& combo, int index)
{
    if (index >= 0 && index < combo.getNumItems())
        combo.setSelectedItemIndex(index, juce::dontSendNotification);
    else
        combo.setSelectedId(0, juce::dontSendNotification);
}

/** Selects the item with id without notification; an id without an item leaves the combo box empty. */
inline void selectComboId(juce::ComboBox& combo, int id)
{
    if (combo.indexOfItemId(id) >= 0)
        combo.setSelectedId(id, juce::dontSendNotification);
    else
        combo.setSelectedId(0, juce::dontSendNotification);
}

/** A choice or count parameter: the value rounded to the nearest integer (0 for a value that is not finite). */
inline int roundedParameter(const audio::BaseAudioProcessor& processor, int index)
{
    const auto value = processor.getParameterValue(index);
    return std::isfinite(value) ? static_cast<int>(std::lround(value)) : 0;
}

/** A boolean parameter shown as a toggle: on above 0.5. */
inline bool isParameterOn(const audio::BaseAudioProcessor& processor, int index)
{
    return processor.getParameterValue(index) > 0.5f;
}

/** How a button or combo-box handler writes: no source, with notification, so the editor refreshes once. */
inline void writeParameter(audio::BaseAudioProcessor& processor, int index, float value)
{
    processor.setParameterValue(index, value, nullptr, true);
}

/** A linear vertical fader with an editable text box below, 50 x 20. */
inline void styleFader(juce::Slider& slider, int textBoxWidth = 50)
{
    slider.setSliderStyle(juce::Slider::LinearVertical);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, textBoxWidth, 20);
}

/** A rotary knob dragged vertically with an editable text box below, 60 x 20. */
inline void styleKnob(juce::Slider& slider, int textBoxWidth = 60)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, textBoxWidth, 20);
}

/** A horizontal slider with an editable text box on its right. */
inline void styleHorizontal(juce::Slider& slider, int textBoxWidth = 60)
{
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, textBoxWidth, 20);
}
} // namespace kelm::effects
