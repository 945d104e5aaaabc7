/*
 * Reads MPEG audio and ADTS frame headers into one common form, so that a caller can step from
 * frame to frame by size and add up durations in ticks. parseHeader picks the parser for the
 * syntax; a Header's streamBits can later go to couldBeginHeader to judge a cut-off tail.
 * programConfigChannels looks behind an ADTS header, for streams whose header leaves the channel
 * count open. Nothing is kept between calls.
 */
#include "formats/AudioFrameHeaders.h"

#include <algorithm>

namespace kelm::files::frames
{
namespace
{
std::optional<Header> parseMpegAudio(const std::uint8_t* b)
{
    const std::uint32_t h =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    if ((h & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    const unsigned version = (h >> 19) & 3; // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const unsigned layer = (h >> 17) & 3;   // 1: III, 2: II, 3: I
    const unsigned bitRateIndex = (h >> 12) & 15;
    const unsigned rateIndex = (h >> 10) & 3;
    // Bit rate index 0 is the free format, which gives no bit rate to compute the size from. These
    // tests also keep the table lookups below in range.
    if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int bitRates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG 2 and 2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG 2 and 2.5, layers II, III
    };
    static constexpr int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? (layer == 3 ? 0 : layer == 2 ? 1 : 2) : (layer == 3 ? 3 : 4);
    const int bitRate = bitRates[table][bitRateIndex] * 1000;
    // MPEG 2 halves the MPEG 1 rates and MPEG 2.5 quarters them: 44100, 22050, 11025.
    const int rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = static_cast<int>((h >> 9) & 1);
    Header header;
    if (layer == 3)
        header.bytes = (12 * bitRate / rate + padding) * 4;
    else
        header.bytes = (layer == 1 && !mpeg1 ? 72 : 144) * bitRate / rate + padding;
    header.units = 1;
    // Leaves out bit rate, padding and channel mode, which may differ between frames.
    header.streamBits = h & 0xFFFE0C00u;
    // Layer I frames hold 384 samples, layer II 1152, layer III 1152 in MPEG 1 and 576 in MPEG 2 and 2.5.
    const int samples = layer == 3 ? 384 : layer == 2 || mpeg1 ? 1152 : 576;
    header.ticks = samples * (tickRate / rate);
    header.kind = static_cast<int>(layer);
    header.rate = rate;
    header.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    if (header.bytes < 4)
        return std::nullopt;
    return header;
}

std::optional<Header> parseAdts(const std::uint8_t* b)
{
    // The mask leaves the MPEG version and CRC bits free. The two layer bits must be 0, a value
    // parseMpegAudio refuses, so no header passes as both.
    if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0)
        return std::nullopt;
    const unsigned rateIndex = (b[2] >> 2) & 15;
    if (rateIndex > 12)
        return std::nullopt;
    Header header;
    // The 13-bit size is spread over three bytes: 2 bits, 8 bits, 3 bits.
    header.bytes = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
    header.units = (b[6] & 3) + 1;
    header.streamBits = (std::uint32_t{b[1]} << 8) | (b[2] & 0xFC);
    static constexpr int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    header.ticks = header.units * 1024 * (tickRate / rates[rateIndex]);
    header.rate = rates[rateIndex];
    const int configuration = ((b[2] & 1) << 2) | (b[3] >> 6);
    header.channels = configuration == 7 ? 8 : configuration;
    // A clear protection bit means two CRC bytes follow the 7-byte header.
    const int headerSize = (b[1] & 1) != 0 ? 7 : 9;
    if (header.bytes < headerSize)
        return std::nullopt;
    return header;
}
/** Bits read most significant first from a few bytes; past their end it reads zeros and says so. */
class Bits
{
public:
    Bits(const std::uint8_t* from, std::size_t count) : bytes(from), bitCount(count * 8) {}

    unsigned read(int count)
    {
        unsigned value = 0;
        // The position moves on past the end too, which is how overrun learns of a short buffer.
        for (int i = 0; i < count; ++i, ++at)
            value = (value << 1) | (at < bitCount ? (bytes[at / 8] >> (7 - at % 8)) & 1u : 0u);
        return value;
    }
    bool overrun() const { return at > bitCount; }

private:
    const std::uint8_t* bytes;
    std::size_t bitCount;
    std::size_t at = 0;
};
} // namespace

int programConfigChannels(const std::uint8_t* frame, std::size_t count)
{
    if (count < headerBytes || !parseAdts(frame))
        return 0;
    const std::size_t headerSize = (frame[1] & 1) != 0 ? 7 : 9;
    if (count <= headerSize)
        return 0;
    Bits bits(frame + headerSize, count - headerSize);
    constexpr unsigned programConfigElement = 5;
    if (bits.read(3) != programConfigElement)
        return 0;
    bits.read(4 + 2 + 4); // instance tag, object type, rate index
    const unsigned front = bits.read(4);
    const unsigned side = bits.read(4);
    const unsigned back = bits.read(4);
    const unsigned lfe = bits.read(2);
    bits.read(3 + 4); // data streams, coupling channels
    // Each optional mixdown field is one flag bit, then its value only if the flag is set.
    for (const int mixdownBits : {4, 4, 3})
        if (bits.read(1) != 0)
            bits.read(mixdownBits);
    // Low-frequency elements add one channel each. A front single, a front pair, a back pair and
    // one of these make 1 + 2 + 2 + 1 = 6.
    int channels = static_cast<int>(lfe);
    for (unsigned element = 0; element < front + side + back; ++element)
    {
        channels += bits.read(1) != 0 ? 2 : 1;
        bits.read(4);
    }
    // Zeros read past the end would pass for single-channel elements, so a cut element gives 0.
    return bits.overrun() ? 0 : channels;
}

bool couldBeginHeader(Syntax syntax, std::uint32_t streamBits, const std::uint8_t* bytes, std::size_t count)
{
    // The bits every header of the stream repeats, byte by byte, and which of them are fixed.
    std::uint8_t expected[3] = {};
    std::uint8_t fixed[3] = {};
    if (syntax == Syntax::mpegAudio)
    {
        expected[0] = static_cast<std::uint8_t>(streamBits >> 24);
        expected[1] = static_cast<std::uint8_t>(streamBits >> 16);
        expected[2] = static_cast<std::uint8_t>(streamBits >> 8);
        fixed[0] = 0xFF;
        fixed[1] = 0xFE;
        fixed[2] = 0x0C;
    }
    else if (syntax == Syntax::adts)
    {
        expected[0] = 0xFF;
        expected[1] = static_cast<std::uint8_t>(streamBits >> 8);
        expected[2] = static_cast<std::uint8_t>(streamBits);
        fixed[0] = 0xFF;
        fixed[1] = 0xFF;
        fixed[2] = 0xFC;
    }
    else
        return false;
    // Compares the bytes there are: a lone 0xFF could begin either syntax, while no bytes at all
    // give false.
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 3); ++i)
        if ((bytes[i] & fixed[i]) != expected[i])
            return false;
    return count > 0;
}

std::optional<Header> parseHeader(Syntax syntax, const std::uint8_t* bytes)
{
    switch (syntax)
    {
    case Syntax::mpegAudio:
        return parseMpegAudio(bytes);
    case Syntax::adts:
        return parseAdts(bytes);
    case Syntax::none:
        break;
    }
    return std::nullopt;
}
} // namespace kelm::files::frames
