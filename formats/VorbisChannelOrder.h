#pragma once

/** Vorbis fixes the speaker of each channel by the channel count, in an order of its own (3: L C R; 5: L C R
    Ls Rs; 5.1: L C R Ls Rs LFE; 7.1: L C R SL SR Ls Rs LFE); our default layouts put the same speakers in
    another order. These are the file's channel for each of our channels; counts whose speakers agree, or for
    which our default layout has other speakers (1, 2, 4, 7 and above 8), keep the file's order. */
namespace kelm::files
{
/** The file channel that carries our channel `channel` of a `channels`-channel layout. */
constexpr int vorbisChannelFor(int channels, int channel) noexcept
{
    constexpr int three[] = {0, 2, 1};
    constexpr int five[] = {0, 2, 1, 3, 4};
    constexpr int six[] = {0, 2, 1, 5, 3, 4};
    constexpr int eight[] = {0, 2, 1, 7, 5, 6, 3, 4};
    switch (channels)
    {
    case 3:
        return three[channel];
    case 5:
        return five[channel];
    case 6:
        return six[channel];
    case 8:
        return eight[channel];
    default:
        return channel;
    }
}
} // namespace kelm::files
