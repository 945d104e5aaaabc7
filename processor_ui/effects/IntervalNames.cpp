#include "processor_ui/effects/IntervalNames.h"

#include "processor_ui/effects/EffectEditorSupport.h"

namespace kelm::effects
{
void fillIntervalCombo(juce::ComboBox& combo)
{
    fillCombo(combo, {"Prime", "Minor second", "Major second", "Minor third", "Major third", "Perfect fourth",
                      "Augmented fourth", "Perfect fifth", "Minor sixth", "Major sixth", "Minor seventh",
                      "Major seventh", "Perfect octave"});
}

void styleDirectionButtons(ui::IconButton& up, ui::IconButton& down)
{
    up.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xF062)));
    down.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xF063)));
    up.setConnectedEdges(juce::Button::ConnectedOnRight);
    down.setConnectedEdges(juce::Button::ConnectedOnLeft);
    up.setClickingTogglesState(false);
    down.setClickingTogglesState(false);
}
} // namespace kelm::effects
