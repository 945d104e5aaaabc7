/*
 * Checks SampleFormatConverter in both directions between interleaved sample bytes and the
 * per-channel floats of a Signal32. Two tables fix the exact bytes and floats for single samples,
 * which settles scaling, saturation, rounding and byte order. The round-trip and stereo suites
 * then take bytes that survive a pass through float, decode a whole block, encode it again and
 * compare, relying on the tables for the absolute values because part of their input comes from
 * the encoder itself. The remaining tests cover channel order, choosing a format by bit depth,
 * calls made in a wrong state or with a wrong size, and the list of format names.
 */
#include "dsp/io/SampleFormatConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace kelm::audio::sampleformatconvertertest
{
namespace
{
using Bytes = std::vector<std::uint8_t>;
// The encode table expects the same code for NaN as for silence: 0 for pcm16, and 0x7F for pcm8,
// where 0.0f also gives 0x7F.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One float and the exact bytes it must become. The length of bytes also sets the size of the
// output buffer, so it has to equal the sample width of the format.
struct EncodeCase
{
    NumberFormat format;
    bool bigEndian;
    float value;
    // In memory order, so the same code is listed reversed when bigEndian is set.
    Bytes bytes;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// EncodeCase. Without it a failing row would be printed as a raw dump of the object.
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << "format " << static_cast<int>(c.format) << (c.bigEndian ? " BE " : " LE ") << c.value;
}

class PcmEncodeTest : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(PcmEncodeTest, FloatBecomesExpectedBytes)
{
    const auto& c = GetParam();
    SampleFormatConverter converter;
    converter.setFormat(c.format, c.bigEndian);
    // One channel with one frame, filled with the value under test.
    Signal32 in(1, 1, c.value);
    // The filler differs from every byte expected in the table, so a byte the converter fails to
    // write shows up as a mismatch.
    Bytes out(c.bytes.size(), 0xAA);
    converter.convertFromFloat(in, out.data(), out.size());
    EXPECT_EQ(out, c.bytes);
}

// Full scale for pcm16 is 32768: 0.5 gives 16384 = 0x4000, stored as 00 40, while 1.0 would need
// 32768 and saturates at 32767 = 0x7FFF. The pcm8 rows fit value * 128 + 127, clamped to 0..255:
// 0.5 gives 64 + 127 = 191 = 0xBF, 1.0 gives 255, and -1.0 gives -1, which becomes 0. The float32
// row with -4.0 shows that float output is not clipped to full scale.
INSTANTIATE_TEST_SUITE_P(
    Table, PcmEncodeTest,
    ::testing::Values(
        EncodeCase{NumberFormat::pcm16, false, 1.0f, {0xFF, 0x7F}},
        EncodeCase{NumberFormat::pcm16, false, -1.0f, {0x00, 0x80}},
        EncodeCase{NumberFormat::pcm16, false, 0.5f, {0x00, 0x40}},
        EncodeCase{NumberFormat::pcm16, false, 2.0f, {0xFF, 0x7F}},
        EncodeCase{NumberFormat::pcm16, false, -3.0f, {0x00, 0x80}},
        EncodeCase{NumberFormat::pcm16, true, 1.0f, {0x7F, 0xFF}},
        // Ties go to the even code, not away from zero.
        EncodeCase{NumberFormat::pcm16, false, 0.5f / 32768.0f, {0x00, 0x00}},
        EncodeCase{NumberFormat::pcm16, false, 1.5f / 32768.0f, {0x02, 0x00}},
        EncodeCase{NumberFormat::pcm16, false, 2.5f / 32768.0f, {0x02, 0x00}},
        EncodeCase{NumberFormat::pcm16, false, -2.5f / 32768.0f, {0xFE, 0xFF}},
        EncodeCase{NumberFormat::pcm16, false, kNaN, {0x00, 0x00}},
        EncodeCase{NumberFormat::pcm32, false, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
        EncodeCase{NumberFormat::pcm32, false, -1.0f, {0x00, 0x00, 0x00, 0x80}},
        EncodeCase{NumberFormat::pcm32, true, -1.0f, {0x80, 0x00, 0x00, 0x00}},
        EncodeCase{NumberFormat::pcm24, false, 1.0f, {0xFF, 0xFF, 0x7F}},
        EncodeCase{NumberFormat::pcm24, false, -1.0f, {0x00, 0x00, 0x80}},
        EncodeCase{NumberFormat::pcm24, true, 1.0f, {0x7F, 0xFF, 0xFF}},
        // Half a 24-bit step: the 32-bit code 128 floors to 0, and -128 to -1.
        EncodeCase{NumberFormat::pcm24, false, 0x1p-24f, {0x00, 0x00, 0x00}},
        EncodeCase{NumberFormat::pcm24, false, -0x1p-24f, {0xFF, 0xFF, 0xFF}},
        EncodeCase{NumberFormat::pcm8, false, 0.0f, {0x7F}}, EncodeCase{NumberFormat::pcm8, false, 1.0f, {0xFF}},
        EncodeCase{NumberFormat::pcm8, false, -1.0f, {0x00}}, EncodeCase{NumberFormat::pcm8, true, 0.5f, {0xBF}},
        EncodeCase{NumberFormat::pcm8, false, kNaN, {0x7F}}, EncodeCase{NumberFormat::pcm8Signed, false, 0.5f, {0x40}},
        EncodeCase{NumberFormat::pcm8Signed, false, -1.0f, {0x80}},
        EncodeCase{NumberFormat::pcm8Signed, false, 1.0f, {0x7F}},
        EncodeCase{NumberFormat::float32, true, 1.0f, {0x3F, 0x80, 0x00, 0x00}},
        EncodeCase{NumberFormat::float32, false, 1.0f, {0x00, 0x00, 0x80, 0x3F}},
        EncodeCase{NumberFormat::float32, false, -4.0f, {0x00, 0x00, 0x80, 0xC0}},
        EncodeCase{NumberFormat::float64, false, 1.0f, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        EncodeCase{NumberFormat::float64, true, 1.0f, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}}));

// The reverse of EncodeCase: the bytes of one sample and the float they must decode to. The size
// of bytes is passed on as the input size, so it must match the sample width.
struct DecodeCase
{
    NumberFormat format;
    bool bigEndian;
    Bytes bytes;
    float value;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << "format " << static_cast<int>(c.format) << (c.bigEndian ? " BE " : " LE ") << c.value;
}

class PcmDecodeTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(PcmDecodeTest, BytesBecomeExpectedFloat)
{
    const auto& c = GetParam();
    SampleFormatConverter converter;
    converter.setFormat(c.format, c.bigEndian);
    // Prefilled with a value outside the range of the expected results, so an output that was left
    // untouched fails the comparison.
    Signal32 out(1, 1, 99.0f);
    converter.convertToFloat(c.bytes.data(), c.bytes.size(), out);
    // Exact equality is justified because every expected value is a small integer over a power of
    // two that a float holds exactly, even 8388607 / 8388608 with its 23 significant bits.
    EXPECT_EQ(out.getReadPointer(0)[0], c.value);
}

// The pcm8 rows subtract 127 before dividing by 128: code 0x80 = 128 becomes 1/128, and code 0
// becomes -127/128, not -1. The 24-bit FF FF FF row needs sign extension to read as -1 instead of
// 16777215. In the pcm32 row 0xC0000000 is -2^30, which over 2^31 gives -0.5.
INSTANTIATE_TEST_SUITE_P(
    Table, PcmDecodeTest,
    ::testing::Values(DecodeCase{NumberFormat::pcm16, false, {0x00, 0x80}, -1.0f},
                      DecodeCase{NumberFormat::pcm16, true, {0x40, 0x00}, 0.5f},
                      DecodeCase{NumberFormat::pcm8, false, {0x00}, -127.0f / 128.0f},
                      DecodeCase{NumberFormat::pcm8, false, {0x80}, 1.0f / 128.0f},
                      DecodeCase{NumberFormat::pcm8Signed, false, {0x80}, -1.0f},
                      DecodeCase{NumberFormat::pcm24, false, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
                      DecodeCase{NumberFormat::pcm24, true, {0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
                      DecodeCase{NumberFormat::pcm32, false, {0x00, 0x00, 0x00, 0xC0}, -0.5f},
                      DecodeCase{NumberFormat::float32, true, {0xC0, 0x00, 0x00, 0x00}, -2.0f},
                      DecodeCase{NumberFormat::float64, false, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, 0.5f}));

// Shared by the round-trip and the stereo suites, which generate their own sample data and so need
// just the format and its byte order.
struct FormatCase
{
    NumberFormat format;
    bool bigEndian;
};

class PcmRoundTripTest : public ::testing::TestWithParam<FormatCase>
{
};

/** Codes every format can carry through a float unchanged (the 32-bit integer and double formats hold more
    precision than a float, so their codes are drawn from the float-representable ones). */
Bytes makeRepresentableCodes(NumberFormat format, bool bigEndian, int samples)
{
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    // Drawn as int and narrowed afterwards, because the standard does not allow an 8-bit type for
    // uniform_int_distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const int width = getBytesPerSample(format);
    Bytes bytes(static_cast<std::size_t>(samples * width));
    for (int i = 0; i < samples; ++i)
    {
        std::uint8_t* p = bytes.data() + i * width;
        // A float has 24 significant bits, so a pcm32 code such as 16777217 would come back as
        // 16777216. Random bytes in the two float formats could also form a NaN or an infinity.
        // Encoding a random float instead gives codes that are known to come from one.
        if (format == NumberFormat::pcm32 || format == NumberFormat::float64 || format == NumberFormat::float32)
        {
            SampleFormatConverter encoder;
            encoder.setFormat(format, bigEndian);
            encoder.convertFromFloat(Signal32(1, 1, unit(random)), p, static_cast<std::size_t>(width));
        }
        else
        {
            // Codes of at most 24 bits fit a float exactly, so any byte pattern is allowed here,
            // the extreme codes included.
            for (int b = 0; b < width; ++b)
                p[b] = static_cast<std::uint8_t>(byte(random));
        }
    }
    return bytes;
}

TEST_P(PcmRoundTripTest, InterleavedBytesSurviveBitExact)
{
    const auto [format, bigEndian] = GetParam();
    // 3 * 257 = 771 samples is an odd number, so a loop that takes two, four or more samples at a
    // time is left with a remainder to handle.
    const int channels = 3, frames = 257;
    const int width = getBytesPerSample(format);
    const Bytes original = makeRepresentableCodes(format, bigEndian, channels * frames);

    SampleFormatConverter converter;
    converter.setFormat(format, bigEndian);
    // The byte offsets below are computed from width, so the test stops here if the converter
    // disagrees with the free function.
    ASSERT_EQ(converter.getBytesPerSample(), width);
    Signal32 signal(channels, frames);
    converter.convertToFloat(original.data(), original.size(), signal);

    // Channel 2, frame 100 comes from sample 100 * 3 + 2 of the byte block.
    Signal32 single(1, 1);
    // Decoding that one sample on its own checks where it lands. The round trip alone would also
    // pass if both directions mixed up the channels in the same way.
    converter.convertToFloat(original.data() + (100 * channels + 2) * width, static_cast<std::size_t>(width), single);
    EXPECT_EQ(signal.getReadPointer(2)[100], single.getReadPointer(0)[0]);

    Bytes written(original.size(), 0xAA);
    converter.convertFromFloat(signal, written.data(), written.size());
    EXPECT_EQ(written, original);
}

// The 8-bit formats appear with one byte order because a single byte has nothing to swap.
INSTANTIATE_TEST_SUITE_P(
    EveryFormatAndByteOrder, PcmRoundTripTest,
    ::testing::Values(FormatCase{NumberFormat::pcm8, false}, FormatCase{NumberFormat::pcm8Signed, false},
                      FormatCase{NumberFormat::pcm16, false}, FormatCase{NumberFormat::pcm16, true},
                      FormatCase{NumberFormat::pcm24, false}, FormatCase{NumberFormat::pcm24, true},
                      FormatCase{NumberFormat::pcm32, false}, FormatCase{NumberFormat::pcm32, true},
                      FormatCase{NumberFormat::float32, false}, FormatCase{NumberFormat::float32, true},
                      FormatCase{NumberFormat::float64, false}, FormatCase{NumberFormat::float64, true}));

class PcmStereoTest : public ::testing::TestWithParam<FormatCase>
{
};

// Stereo blocks take loops of their own for some formats; 37 frames leave a tail past every 4-frame step.
TEST_P(PcmStereoTest, StereoMatchesSampleBySampleConversion)
{
    const auto [format, bigEndian] = GetParam();
    const int channels = 2, frames = 37;
    const auto width = static_cast<std::size_t>(getBytesPerSample(format));
    // Two channels of 37 frames make 74 samples, laid out as left, right, left, right.
    const Bytes original = makeRepresentableCodes(format, bigEndian, channels * frames);

    SampleFormatConverter converter;
    converter.setFormat(format, bigEndian);
    Signal32 signal(channels, frames);
    converter.convertToFloat(original.data(), original.size(), signal);
    Signal32 single(1, 1);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // Each sample is decoded alone as a mono block and serves as the reference for the
            // stereo result. For pcm24, frame 5 of channel 1 starts at byte (5 * 2 + 1) * 3 = 33.
            converter.convertToFloat(original.data() + static_cast<std::size_t>(f * channels + c) * width, width,
                                     single);
            ASSERT_EQ(signal.getReadPointer(c)[f], single.getReadPointer(0)[0]) << "frame " << f << " channel " << c;
        }

    Bytes written(original.size(), 0xAA);
    converter.convertFromFloat(signal, written.data(), written.size());
    EXPECT_EQ(written, original);

    // Frames 5 to 34 alone, from the middle of the block, land as the same bytes.
    Bytes part(30 * channels * width, 0xAA);
    // The arguments are a start frame and a count, not an end frame, so 5 and 30 cover the frames
    // up to but excluding 35. For pcm16 that is bytes 20 to 139 of the original, written from the
    // start of part.
    converter.interleaveFrames(signal, 5, 30, part.data());
    EXPECT_EQ(part, Bytes(original.begin() + static_cast<std::ptrdiff_t>(5 * channels * width),
                          original.begin() + static_cast<std::ptrdiff_t>(35 * channels * width)));
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormatAndByteOrder, PcmStereoTest,
    ::testing::Values(FormatCase{NumberFormat::pcm8, false}, FormatCase{NumberFormat::pcm16, false},
                      FormatCase{NumberFormat::pcm16, true}, FormatCase{NumberFormat::pcm24, false},
                      FormatCase{NumberFormat::pcm32, false}, FormatCase{NumberFormat::float32, false},
                      FormatCase{NumberFormat::float32, true}, FormatCase{NumberFormat::float64, false}));

TEST(SampleFormatConverterTest, StereoFramesInterleave)
{
    SampleFormatConverter converter;
    converter.setFormat(NumberFormat::pcm16, false);
    // Little-endian codes 0x4000, 0xC000, 0x2000 and 0xE000, which are 16384, -16384, 8192 and
    // -8192. Divided by 32768 they give 0.5 and 0.25 on the left, -0.5 and -0.25 on the right.
    const Bytes bytes{0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0}; // L0 R0 L1 R1
    Signal32 signal(2, 2);
    converter.convertToFloat(bytes.data(), bytes.size(), signal);
    EXPECT_EQ(signal.getReadPointer(0)[0], 0.5f);
    EXPECT_EQ(signal.getReadPointer(0)[1], 0.25f);
    EXPECT_EQ(signal.getReadPointer(1)[0], -0.5f);
    EXPECT_EQ(signal.getReadPointer(1)[1], -0.25f);
    Bytes back(8);
    converter.convertFromFloat(signal, back.data(), back.size());
    EXPECT_EQ(back, bytes);
}

TEST(SampleFormatConverterTest, BitDepthSelectsIntegerFormats)
{
    SampleFormatConverter converter;
    // The request for big endian is dropped at 8 bits, so isBigEndian reports false although true
    // was passed.
    EXPECT_TRUE(converter.setBitDepth(8, true));
    EXPECT_EQ(converter.getFormat(), NumberFormat::pcm8);
    EXPECT_FALSE(converter.isBigEndian());
    EXPECT_TRUE(converter.setBitDepth(24, true));
    EXPECT_EQ(converter.getFormat(), NumberFormat::pcm24);
    EXPECT_TRUE(converter.isBigEndian());
    EXPECT_EQ(converter.getBytesPerSample(), 3);
    // An unsupported depth returns false and leaves the earlier choice in place, which the next
    // line confirms with pcm24.
    EXPECT_FALSE(converter.setBitDepth(12, false));
    EXPECT_EQ(converter.getFormat(), NumberFormat::pcm24);
    EXPECT_TRUE(converter.setBitDepth(32, false));
    EXPECT_EQ(converter.getFormat(), NumberFormat::pcm32);
}

TEST(SampleFormatConverterTest, MisuseFailsClearly)
{
    SampleFormatConverter converter;
    // Two channels of four frames need 2 * 4 * 2 = 16 bytes in pcm16, so the size of 15 used below
    // is one byte short.
    Signal32 signal(2, 4, 0.0f);
    Bytes bytes(16);
    // No format has been set yet. std::bad_function_call is what calling an empty std::function
    // throws.
    EXPECT_THROW(converter.convertFromFloat(signal, bytes.data(), bytes.size()), std::bad_function_call);

    converter.setFormat(NumberFormat::pcm16, false);
    EXPECT_THROW(converter.convertToFloat(bytes.data(), 15, signal), std::invalid_argument);
    EXPECT_THROW(converter.convertFromFloat(signal, bytes.data(), 15), std::invalid_argument);
    EXPECT_NO_THROW(converter.convertFromFloat(signal, bytes.data(), 16));

    // An unknown format must not leave the 16-bit converters reading with a sample size of 0.
    converter.setFormat(static_cast<NumberFormat>(9), false);
    // A width of 0 marks the unknown format, and the conversion then fails as it did before the
    // first setFormat, even though pcm16 was in use a moment ago.
    EXPECT_EQ(converter.getBytesPerSample(), 0);
    EXPECT_THROW(converter.convertToFloat(bytes.data(), bytes.size(), signal), std::bad_function_call);
}

TEST(SampleFormatConverterTest, UserFormatNamesInOrder)
{
    const auto names = getNumberFormatNames();
    // An assertion rather than an expectation, since the lines below index the list. Its five
    // entries do not include pcm8Signed and float64.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], std::make_pair(std::string("8 bit PCM"), NumberFormat::pcm8));
    EXPECT_EQ(names[1], std::make_pair(std::string("16 bit PCM"), NumberFormat::pcm16));
    EXPECT_EQ(names[2], std::make_pair(std::string("24 bit PCM"), NumberFormat::pcm24));
    EXPECT_EQ(names[3], std::make_pair(std::string("32 bit PCM"), NumberFormat::pcm32));
    EXPECT_EQ(names[4], std::make_pair(std::string("32 bit IEEE"), NumberFormat::float32));
}
} // namespace
} // namespace kelm::audio::sampleformatconvertertest
