#pragma once

#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the two pitch editors (Transpose, Harmonize) share: the interval names from "Prime" (0 semitones) to
    "Perfect octave" (12), their tooltips and the up/down arrow pair. Message thread only. */
namespace kelm::effects
{
inline constexpr const char* intervalTooltip = "The interval to transpose by";
inline constexpr const char* fineTuneTooltip = "Fine tuning in cents (hundreths of a semitone)";
inline constexpr const char* maintainTimbreTooltip =
    "Enable to maintain the overall timbre of the recording and avoid \"chipmunk\" effects.";

/** The thirteen interval names in English, index = semitones. */
juce::StringArray intervalNames();

/** Fills the combo box with the thirteen interval names, translated, ids 1 ... 13 (index = semitones). */
void fillIntervalCombo(juce::ComboBox& combo);

/** The arrow glyphs of the icon font on a joined pair of buttons; neither toggles by itself. */
void styleDirectionButtons(ui::IconButton& up, ui::IconButton& down);
} // namespace kelm::effects
