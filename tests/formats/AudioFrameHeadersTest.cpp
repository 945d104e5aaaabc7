// The extents of the tags that raw MPEG audio and ADTS files carry, which the header walk passes over as no audio,
// and the start of a header that a cut leaves: known answers from tags built byte by byte.
#include "formats/AudioFrameHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace audioframeheaderstest
{
namespace
{
using namespace kelm::files::frames;
using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& t)
{
    return Bytes(t.begin(), t.end());
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes littleEndian32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

/** An ID3v2 header or footer: its magic, version, flags and a synchsafe size of 300 (0x02 0x2C). */
Bytes id3v2(const char* magic, std::uint8_t version, std::uint8_t flags)
{
    return text(magic) + Bytes{version, 0, flags, 0, 0, 0x02, 0x2C};
}

Bytes ape(std::uint32_t size, std::uint32_t flags)
{
    return text("APETAGEX") + littleEndian32(2000) + littleEndian32(size) + littleEndian32(1) + littleEndian32(flags) +
           Bytes(8, 0);
}

struct TagCase
{
    const char* name;
    Bytes bytes;
    std::int64_t expected;
};

TEST(AudioFrameHeadersTest, LeadingTagsAreMeasuredByTheirHeaders)
{
    const TagCase cases[] = {
        {"id3v2.3", id3v2("ID3", 3, 0), 10 + 300},
        {"id3v2.4 with its footer", id3v2("ID3", 4, 0x10), 10 + 300 + 10},
        {"id3v2.3 states no footer", id3v2("ID3", 3, 0x10), 10 + 300},
        {"id3v2 footer alone", id3v2("3DI", 4, 0x10), 10},
        {"id3v2 size not synchsafe", text("ID3") + Bytes{4, 0, 0, 0, 0, 0x80, 0}, 0},
        {"id3v2 of version 5", id3v2("ID3", 5, 0), 0},
        {"ape from its header", ape(100, 0xA0000000u), 32 + 100},
        {"ape footer alone", ape(100, 0x80000000u), 32},
        {"id3v1", text("TAG") + Bytes(29, 0), 128},
        {"padding", Bytes(32, 0), 0},
        {"a frame", Bytes{0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC} + Bytes(25, 0), 0},
    };
    for (const TagCase& c : cases)
        EXPECT_EQ(leadingTagBytes(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}

TEST(AudioFrameHeadersTest, TrailingTagsAreMeasuredByTheirFooters)
{
    const Bytes lyricsBody = text("LYRICSBEGIN") + text("LYR00004Take");
    const TagCase cases[] = {
        {"id3v1", Bytes(10, 0) + text("TAG") + Bytes(125, 0), 128},
        {"ape footer, header stated", Bytes(4, 0) + ape(100, 0x80000000u), 100 + 32},
        {"ape footer, no header", Bytes(4, 0) + ape(100, 0), 100},
        {"ape header at the end", Bytes(4, 0) + ape(100, 0xA0000000u), 0},
        {"lyrics3 v2", Bytes(4, 0) + lyricsBody + text("000023") + text("LYRICS200"), 23 + 15},
        {"lyrics3 v2, size off its start", Bytes(4, 0) + lyricsBody + text("000022") + text("LYRICS200"), 0},
        {"lyrics3 v2, size not digits", Bytes(4, 0) + lyricsBody + text("00002x") + text("LYRICS200"), 0},
        {"lyrics3 v1", Bytes(4, 0) + lyricsBody + text("LYRICSEND"), 23 + 9},
        {"lyrics3 v1 without its start", Bytes(30, 0) + text("LYRICSEND"), 0},
        {"id3v2 footer", Bytes(4, 0) + id3v2("3DI", 4, 0x10), 10 + 300 + 10},
        {"padding", Bytes(200, 0), 0},
    };
    for (const TagCase& c : cases)
        EXPECT_EQ(trailingTagBytes(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}

TEST(AudioFrameHeadersTest, ACutHeaderIsKnownByTheBitsItsStreamRepeats)
{
    // An ADTS header of AAC LC at 44.1 kHz, and an MPEG 1 layer III header at 44.1 kHz.
    const Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
    const Bytes mpeg = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0};
    const auto adtsBits = parseHeader(Syntax::adts, adts.data())->streamBits;
    const auto mpegBits = parseHeader(Syntax::mpegAudio, mpeg.data())->streamBits;
    struct Case
    {
        const char* name;
        Syntax syntax;
        std::uint32_t streamBits;
        Bytes bytes;
        bool expected;
    };
    const Case cases[] = {
        {"adts, first byte", Syntax::adts, adtsBits, {0xFF}, true},
        {"adts, six bytes", Syntax::adts, adtsBits, Bytes(adts.begin(), adts.begin() + 6), true},
        {"adts, another rate", Syntax::adts, adtsBits, {0xFF, 0xF1, 0x4C}, false},
        {"mpeg, three bytes", Syntax::mpegAudio, mpegBits, {0xFF, 0xFB, 0x90}, true},
        {"mpeg, another bit rate", Syntax::mpegAudio, mpegBits, {0xFF, 0xFB, 0xA0}, true},
        {"mpeg, another layer", Syntax::mpegAudio, mpegBits, {0xFF, 0xFD}, false},
        {"a zero byte", Syntax::adts, adtsBits, {0}, false},
        {"a line feed", Syntax::mpegAudio, mpegBits, {'\n'}, false},
        {"nothing", Syntax::adts, adtsBits, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(couldBeginHeader(c.syntax, c.streamBits, c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}
} // namespace
} // namespace audioframeheaderstest
