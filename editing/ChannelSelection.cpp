/*
 * Treats a channel without a stored bit as selected, and keeps that rule when the bits grow.
 */
#include "editing/ChannelSelection.h"

namespace kelm
{
bool ChannelSelection::isSelected(int channel) const noexcept
{
    // The range tests come first, as they guard the index.
    return channel < 0 || channel >= getBitCount() || bits[static_cast<std::size_t>(channel)];
}

int ChannelSelection::getNumSelected(int channelCount) const noexcept
{
    int count = 0;
    for (int channel = 0; channel < channelCount; ++channel)
        if (isSelected(channel))
            ++count;
    return count;
}

void ChannelSelection::setSelected(int channel, bool selected)
{
    if (channel < 0)
        return;
    // Setting channel 3 to false on bits {0} gives {0, 1, 1, 0}.
    if (channel >= getBitCount())
        bits.resize(static_cast<std::size_t>(channel) + 1, true);
    bits[static_cast<std::size_t>(channel)] = selected;
}
} // namespace kelm
