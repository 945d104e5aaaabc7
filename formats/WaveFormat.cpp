/*
 * Translates between the bytes of a "fmt " payload and the sample format and channel layout they
 * describe. Reading goes through parseFormatPayload, which recognises the sub-format and asks
 * numberFormatFor for the sample format. Writing takes two steps: makeFormatFields checks that the
 * format fits the fields, then makeFormatPayload lays the fields out and adds channel mask and
 * sub-format for more than two channels. The functions share no mutable state, and
 * makeFormatPayload checks no ranges itself, so its fields should come from makeFormatFields.
 */
#include "formats/WaveFormat.h"

#include "core/TranslationHook.h"
#include "formats/ByteOrder.h"

#include <algorithm>
#include <cmath>

namespace kelm::files::wave
{
std::optional<audio::NumberFormat> numberFormatFor(std::uint16_t formatTag, SubFormat subFormat,
                                                   std::uint16_t bitsPerSample)
{
    bool isInteger = formatTag == formatTagPcm;
    bool isFloat = formatTag == formatTagFloat;
    // The extensible tag does not say what the samples are, so both answers come from the
    // sub-format; SubFormat::other leaves both false and ends in the refusal at the bottom.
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
        // Widths are matched exactly: 20-bit integer is refused, not read as 24-bit.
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

// Mono and Center share bit 0x4. makeFormatPayload joins the bits with OR, so Left, Right, Center,
// LowFrequencyEffects, LeftSurround and RightSurround together give 0x3F.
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

namespace
{
struct SampleLayout
{
    audio::NumberFormat numberFormat;
    std::uint16_t formatTag;
    std::uint16_t bitsPerSample;
};

// The sample formats that can be written; makeFormatFields refuses one without a row. A new row
// also needs its case in numberFormatFor, or files written with it could not be read back.
constexpr SampleLayout writableLayouts[] = {
    {audio::NumberFormat::pcm8, formatTagPcm, 8},       {audio::NumberFormat::pcm16, formatTagPcm, 16},
    {audio::NumberFormat::pcm24, formatTagPcm, 24},     {audio::NumberFormat::pcm32, formatTagPcm, 32},
    {audio::NumberFormat::float32, formatTagFloat, 32}, {audio::NumberFormat::float64, formatTagFloat, 64},
};
} // namespace

std::optional<FormatFields> makeFormatFields(audio::NumberFormat numberFormat, const audio::AudioFormat& format)
{
    const auto layout = std::find_if(std::begin(writableLayouts), std::end(writableLayouts),
                                     [numberFormat](const SampleLayout& l) { return l.numberFormat == numberFormat; });
    if (layout == std::end(writableLayouts))
        return std::nullopt;
    const int channelCount = format.getNumChannels();
    const double rate = std::nearbyint(format.sampleRate);
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(channelCount) * (layout->bitsPerSample / 8u);
    // The order matters: the rate is cast to an integer only after its range is known, and the
    // negated test refuses NaN too. For 16-bit stereo at 44100 Hz frameBytes is 4 and the byte
    // rate 176400; with float64 the frame limit allows 8191 channels.
    if (channelCount < 1 || channelCount > 0xFFFF || !(rate >= 1.0 && rate <= 4294967295.0) || frameBytes > 0xFFFF ||
        frameBytes * static_cast<std::uint64_t>(rate) > maximumChunkSize)
        return std::nullopt;
    FormatFields fields;
    fields.formatTag = layout->formatTag;
    fields.channels = static_cast<std::uint16_t>(channelCount);
    fields.sampleRate = static_cast<std::uint32_t>(rate);
    fields.blockAlign = static_cast<std::uint16_t>(frameBytes);
    // Cannot wrap, as the same product was checked against the 32-bit maximum above.
    fields.bytesPerSecond = fields.sampleRate * fields.blockAlign;
    fields.bitsPerSample = layout->bitsPerSample;
    return fields;
}

std::vector<std::uint8_t> makeFormatPayload(const FormatFields& fields, const audio::AudioFormat& format)
{
    const bool extensible = fields.channels > 2;
    // The zero fill is relied on: in the 18-byte form the last two bytes are the extension size
    // and stay 0.
    std::vector<std::uint8_t> fmt(extensible ? extensibleFormatSize : 18, 0);
    bytes::writeLE16(fmt.data(), fields.formatTag);
    bytes::writeLE16(fmt.data() + 2, fields.channels);
    bytes::writeLE32(fmt.data() + 4, fields.sampleRate);
    bytes::writeLE32(fmt.data() + 8, fields.bytesPerSecond);
    bytes::writeLE16(fmt.data() + 12, fields.blockAlign);
    bytes::writeLE16(fmt.data() + 14, fields.bitsPerSample);
    if (!extensible)
        return fmt;

    // The extension is the 22 bytes that follow: 2 for the valid bits, 4 for the mask and 16 for
    // the sub-format, which completes the 40.
    bytes::writeLE16(fmt.data() + 16, 22);
    bytes::writeLE16(fmt.data() + 18, fields.bitsPerSample);
    std::uint32_t mask = 0;
    bool everyChannelHasABit = true;
    for (const auto type : format.channelTypes)
    {
        const std::uint32_t bit = channelMaskBit(type);
        if (bit == 0)
        {
            everyChannelHasABit = false;
            break;
        }
        mask |= bit;
    }
    bytes::writeLE32(fmt.data() + 20, mask);
    if (everyChannelHasABit)
    {
        const auto& subFormat = fields.formatTag == formatTagFloat ? subFormatFloat : subFormatPcm;
        std::copy(subFormat.begin(), subFormat.end(), fmt.begin() + 24);
    }
    return fmt;
}

std::optional<ParsedFormat> parseFormatPayload(const std::uint8_t* fmt, std::size_t size, std::string& openError)
{
    if (size < basicFormatSize)
        return std::nullopt;
    const std::uint16_t formatTag = bytes::readLE16(fmt);
    const std::uint16_t channels = bytes::readLE16(fmt + 2);
    const std::uint32_t sampleRate = bytes::readLE32(fmt + 4);
    // Widened to 32 bits for the comparison with channels times bytes per sample below. For 24-bit
    // stereo that product is 6, so a file stating 8 is refused. The byte rate at offset 8 is not
    // read.
    const std::uint32_t blockAlign = bytes::readLE16(fmt + 12);
    const std::uint16_t bitsPerSample = bytes::readLE16(fmt + 14);
    // Refused without a reason: openError is still as the caller passed it.
    if (channels == 0 || sampleRate == 0 || blockAlign == 0)
        return std::nullopt;
    ParsedFormat parsed;
    parsed.format = audio::makeChannelLayout(channels, static_cast<double>(sampleRate));
    // Refused here, with the reason, rather than when an import has sized buffers for it.
    openError = audio::describeUnsupportedFormat(parsed.format);
    // An accepted layout has left openError empty, so a refusal after this carries a reason only
    // where one is stored.
    if (!openError.empty())
        return std::nullopt;

    auto subFormat = SubFormat::none;
    if (formatTag == formatTagExtensible)
    {
        // Must come before the sub-format is read, which takes bytes 24 to 39.
        if (size < extensibleFormatSize)
            return std::nullopt;
        const std::uint8_t* guid = fmt + 24;
        subFormat = std::equal(guid, guid + 16, subFormatPcm.begin())     ? SubFormat::pcm
                    : std::equal(guid, guid + 16, subFormatFloat.begin()) ? SubFormat::ieeeFloat
                                                                          : SubFormat::other;
    }
    const auto numberFormat = numberFormatFor(formatTag, subFormat, bitsPerSample);
    if (!numberFormat)
    {
        openError = translateText("The file's sample format is not supported.");
        return std::nullopt;
    }
    // Frames are converted as packed interleaved samples; any other frame size would be read out of step.
    if (blockAlign !=
        static_cast<std::uint32_t>(channels) * static_cast<std::uint32_t>(audio::getBytesPerSample(*numberFormat)))
        return std::nullopt;
    parsed.numberFormat = *numberFormat;
    parsed.blockAlign = blockAlign;
    return parsed;
}
} // namespace kelm::files::wave
