// The start of a header that a cut leaves: known answers from headers built byte by byte (the tags such files carry
// are FrameWalkTest's).
#include "formats/AudioFrameHeaders.h"

#include <gtest/gtest.h>

#include <vector>

namespace audioframeheaderstest
{
namespace
{
using namespace kelm::files::frames;
using Bytes = std::vector<std::uint8_t>;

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
