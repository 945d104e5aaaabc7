/*
 * Supplies the list of interval names, fills a combo box from it and styles a pair of arrow
 * buttons. The position of a name is its size in semitones, so the order must not change.
 */
#include "processor_ui/effects/IntervalNames.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

namespace kelm::effects
{
juce::StringArray intervalNames()
{
    return {"Prime",          "Minor second",     "Major second",  "Minor third", "Major third",
            "Perfect fourth", "Augmented fourth", "Perfect fifth", "Minor sixth", "Major sixth",
            "Minor seventh",  "Major seventh",    "Perfect octave"};
}

void fillIntervalCombo(juce::ComboBox& combo)
{
    combo.clear(juce::dontSendNotification);
    const auto names = intervalNames();
    // JUCE reserves item id 0 for "nothing selected", hence i + 1: "Perfect fifth", index 7, gets
    // id 8.
    for (int i = 0; i < names.size(); ++i)
        combo.addItem(ui::translate(names[i]), i + 1);
    styleCombo(combo);
}

void styleDirectionButtons(ui::IconButton& up, ui::IconButton& down)
{
    up.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xF062)));
    down.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xF063)));
    up.setConnectedEdges(juce::Button::ConnectedOnRight);
    down.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // With toggling off, a click leaves the lit state alone; the editor sets it from the direction
    // parameter.
    up.setClickingTogglesState(false);
    down.setClickingTogglesState(false);
}
} // namespace kelm::effects
