#pragma once

#include "ui/widgets/SurroundPanComponent.h"

#include <algorithm>
#include <cstddef>

namespace kelm
{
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
