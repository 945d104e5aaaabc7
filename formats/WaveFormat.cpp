#include "formats/WaveFormat.h"

namespace kelm::files::wave
{
std::optional<audio::NumberFormat> numberFormatFor(std::uint16_t formatTag, SubFormat subFormat,
                                                   std::uint16_t bitsPerSample)
{
    bool isInteger = formatTag == formatTagPcm;
    bool isFloat = formatTag == formatTagFloat;
    if (formatTag == formatTagExtensible)
    {
        isInteger = subFormat == SubFormat::pcm;
        isFloat = subFormat == SubFormat::ieeeFloat;
    }
    if (isInteger)
    {
        switch (bitsPerSample)
        {
        case 8:
            return audio::NumberFormat::pcm8;
        case 16:
            return audio::NumberFormat::pcm16;
        case 24:
            return audio::NumberFormat::pcm24;
        case 32:
            return audio::NumberFormat::pcm32;
        default:
            return std::nullopt;
        }
    }
    if (isFloat)
    {
        // 64-bit float is what our own encoder writes for NumberFormat float64, so it must read back.
        if (bitsPerSample == 32)
            return audio::NumberFormat::float32;
        if (bitsPerSample == 64)
            return audio::NumberFormat::float64;
    }
    return std::nullopt;
}

std::uint32_t channelMaskBit(audio::ChannelType type)
{
    using audio::ChannelType;
    switch (type)
    {
    case ChannelType::Mono:
    case ChannelType::Center:
        return 0x4;
    case ChannelType::Left:
        return 0x1;
    case ChannelType::Right:
        return 0x2;
    case ChannelType::LowFrequencyEffects:
        return 0x8;
    case ChannelType::LeftSurround:
        return 0x10;
    case ChannelType::RightSurround:
        return 0x20;
    case ChannelType::LeftOfCenter:
        return 0x40;
    case ChannelType::RightOfCenter:
        return 0x80;
    case ChannelType::SideLeft:
        return 0x200;
    case ChannelType::SideRight:
        return 0x400;
    case ChannelType::TopMiddle:
        return 0x800;
    case ChannelType::TopFrontLeft:
        return 0x1000;
    case ChannelType::TopFrontCenter:
        return 0x2000;
    case ChannelType::TopFrontRight:
        return 0x4000;
    case ChannelType::TopRearLeft:
        return 0x8000;
    case ChannelType::TopRearCenter:
        return 0x10000;
    case ChannelType::TopRearRight:
        return 0x20000;
    default:
        return 0;
    }
}
} // namespace kelm::files::wave
