#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the bus and track panes of the multitrack editor share of their look. */
namespace kelm
{
/** Background tint of the bus and track panes. */
inline constexpr juce::uint32 paneFill = 0x10ffffff;
/** Side in pixels of the large panner that opens when a pane's compact panner is clicked. */
inline constexpr int largePannerSize = 180;

/** A pane's rotary knob: dragged either way, a text box of 44 x 14 below showing one decimal, range and value set
    without notification. */
inline void styleKnob(juce::Slider& slider, double minimum, double maximum, double value, const juce::String& suffix)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 44, 14);
    slider.setRange(minimum, maximum);
    slider.setNumDecimalPlacesToDisplay(1);
    slider.setTextValueSuffix(suffix);
    slider.setValue(value, juce::dontSendNotification);
}
} // namespace kelm
