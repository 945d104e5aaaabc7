#pragma once

#include <initializer_list>
#include <vector>

namespace kelm
{
/** Which channels of a document an operation or playback uses: one flag per channel. Channel i is selected when
    i is negative, when i is at or beyond the bit count, or when its bit is set; so an empty selection selects
    every channel, and a channel a document gains later counts as selected. A small value type. */
class ChannelSelection
{
public:
    /** Every channel. */
    ChannelSelection() = default;
    ChannelSelection(std::initializer_list<bool> channelBits) : bits(channelBits) {}
    explicit ChannelSelection(std::vector<bool> channelBits) : bits(std::move(channelBits)) {}

    bool isSelected(int channel) const noexcept;

    /** Selected channels among 0 .. channelCount - 1 (0 for a count <= 0). */
    int getNumSelected(int channelCount) const noexcept;

    /** True when every channel of a channelCount-channel document is selected. */
    bool areAllSelected(int channelCount) const noexcept { return getNumSelected(channelCount) == channelCount; }

    /** Sets channel's bit, growing the bits to channel + 1 when needed (the new bits set, so nothing else
        changes meaning). Negative channels are ignored. */
    void setSelected(int channel, bool selected);

    int getBitCount() const noexcept { return static_cast<int>(bits.size()); }
    const std::vector<bool>& getBits() const noexcept { return bits; }

    friend bool operator==(const ChannelSelection&, const ChannelSelection&) = default;

private:
    std::vector<bool> bits;
};
} // namespace kelm
