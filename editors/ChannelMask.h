#pragma once

#include "ui/widgets/SurroundPanComponent.h"

#include <algorithm>
#include <cstddef>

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

/** The output-channel property of buses and tracks: bit i set for every channel i below channelCount (at most
    64) that a panner shows on. */
inline unsigned long long toChannelMask(const ui::SurroundPanComponent::ChannelBits& bits, int channelCount)
{
    unsigned long long mask = 0;
    const int count = std::min({static_cast<int>(bits.size()), channelCount, 64});
    for (int i = 0; i < count; ++i)
        if (bits[static_cast<std::size_t>(i)])
            mask |= 1ull << i;
    return mask;
}

/** One entry per channel of channelCount, on where the mask's bit is set. */
inline ui::SurroundPanComponent::ChannelBits fromChannelMask(unsigned long long mask, int channelCount)
{
    ui::SurroundPanComponent::ChannelBits bits(static_cast<std::size_t>(std::max(channelCount, 0)));
    for (int i = 0; i < std::min(channelCount, 64); ++i)
        bits[static_cast<std::size_t>(i)] = ((mask >> i) & 1u) != 0;
    return bits;
}
} // namespace kelm
