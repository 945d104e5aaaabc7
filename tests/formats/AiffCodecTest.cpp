// AIFF and AIFF-C: the 80-bit sample rate, round trips of every sample format, the float form other programs
// read, the compression types read, markers with padded pstrings, regions through our application chunk, text
// chunks, damaged files, and files exchanged with sox.
#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/AiffFormat.h"
#include "formats/AudioFileProperty.h"
#include "formats/MediaFileFormats.h"
#include "formats/MediaFormatRegistry.h"

#include "tests/formats/CodecTestSupport.h"
#include "tests/formats/FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace aiffcodectest
{

namespace
{
using kelm::Anchor;
using kelm::AnchorSupport;
using kelm::AnchorType;
using kelm::audio::makeChannelLayout;
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AiffDecoder;
using kelm::files::AiffEncoder;
using kelm::files::AudioFileProperty;
using namespace kelm::test;

// High byte first: 0x1234 becomes 0x12, 0x34.
void putBE16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The first byte is widened before its shift, because a value from 0x80 up shifted by 24 doesn't
// fit a signed int. The other shifts do fit. The caller makes sure that four bytes exist at the
// offset.
std::uint32_t readBE32(const Bytes& b, std::size_t at)
{
    return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

/** A big-endian chunk with its pad byte. */
Bytes beChunk(const std::string& id, const Bytes& payload, std::int64_t declaredSize = -1)
{
    // A negative declared size means the true one; any other value goes into the header as given,
    // which lets a test build a chunk that lies about its length. The pad byte follows the real
    // payload: 5 bytes give a 14-byte chunk with 5 in its size field.
    Bytes out;
    put(out, id);
    putBE32(out,
            declaredSize < 0 ? static_cast<std::uint32_t>(payload.size()) : static_cast<std::uint32_t>(declaredSize));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0)
        out.push_back(0);
    return out;
}

// The form type counts as the first four payload bytes, so the FORM size covers it and the chunks.
// Entries are joined as they are, so one entry may hold a whole run of chunks.
Bytes form(const std::string& type, std::initializer_list<Bytes> chunks)
{
    Bytes body;
    put(body, type);
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return beChunk("FORM", body);
}

// An 80-bit extended float: the exponent 0x400E less the bias 0x3FFF is 15, and the mantissa's top
// 16 bits, 0xAC44, are 44100 itself. The leading bit is stored, not implied.
Bytes rate44100()
{
    return {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
}

// The plain payload is 2 + 4 + 2 + 10 = 18 bytes. AIFF-C adds the four-letter type and a name,
// here 24 bytes in all. The fields aren't checked against each other, so tests can combine values
// that don't belong together.
Bytes comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, const std::string& compression = {},
           Bytes rate = rate44100())
{
    Bytes out;
    putBE16(out, channels);
    putBE32(out, frames);
    putBE16(out, bits);
    out.insert(out.end(), rate.begin(), rate.end());
    if (!compression.empty())
    {
        put(out, compression);
        out.push_back(0); // empty pstring name
        out.push_back(0);
    }
    return beChunk("COMM", out);
}

// The payload starts with the offset and a block size of 0. The offset's worth of 0xEE bytes comes
// before the samples, so a decoder that ignores the offset would return those as sound. Three
// sample bytes at offset 5 make a payload of 8 + 5 + 3 = 16 bytes.
Bytes ssnd(const Bytes& samples, std::uint32_t offset = 0)
{
    Bytes out;
    putBE32(out, offset);
    putBE32(out, 0);
    out.insert(out.end(), offset, 0xEE);
    out.insert(out.end(), samples.begin(), samples.end());
    return beChunk("SSND", out);
}

// Writes a whole file into memory and returns its bytes. Sample format, anchors and texts are set
// before the stream is opened. The checks are EXPECT rather than ASSERT, because ASSERT can't be
// used in a function that returns a value.
Bytes encode(const Signal32& signal, NumberFormat format, double rate = 44100.0,
             const std::shared_ptr<AnchorSupport>& anchors = {},
             const std::vector<std::pair<int, std::string>>& texts = {})
{
    auto stream = memoryStream({});
    AiffEncoder encoder;
    kelm::files::setNumberFormat(encoder, format, false);
    encoder.setAnchorSource(anchors);
    for (const auto& [id, text] : texts)
        encoder.setString(id, text);
    EXPECT_TRUE(encoder.openStream(stream, makeChannelLayout(signal.getNumChannels(), rate)));
    EXPECT_EQ(encoder.write(signal), signal.getNumFrames());
    EXPECT_TRUE(encoder.finish());
    // Taken after finish(), since the header's frame count is patched once the length is known.
    return contents(*stream);
}

// A plain byte search for the first match, not a walk over chunks, so an id that also occurs in an
// earlier payload would be found there. The result is the offset of the id: the size field is at
// +4 and the payload at +8.
std::size_t find(const Bytes& file, const std::string& id)
{
    const std::string text(file.begin(), file.end());
    return text.find(id);
}

// The value read back is stored apart from the rate, because encoding drops fractions and decoding
// refuses some rates that can be encoded. A readBack of 0 means the decoder gives no value.
struct RateCase
{
    const char* what;
    double rate;
    Bytes bytes; // empty: refused
    std::uint32_t readBack;
};

// For 8000, 2^12 is the highest power of two that fits, so the exponent is 0x3FFF + 12 = 0x400B,
// and 8000 shifted left by 3 gives the mantissa's 0xFA00. The largest rate has 30 one bits, hence
// exponent 29 (0x401C) and mantissa 0xFFFFFFFC. One more hertz would need exponent 30 and is
// refused.
const RateCase rateCases[] = {
    {"44100", 44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
    {"48000.5 truncated", 48000.5, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000},
    {"8000", 8000.0, {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}, 8000},
    {"largest", 1073741823.0, {0x40, 0x1C, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0}, 1073741823},
    {"up to 1 Hz is 1.0", 0.5, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"2^30 refused", 1073741824.0, {}, 0},
};

class AiffRateTest : public testing::TestWithParam<RateCase>
{
};

TEST_P(AiffRateTest, EncodesAndDecodesTheExtendedFloat)
{
    const auto& row = GetParam();
    std::uint8_t bytes[10] = {};
    ASSERT_EQ(kelm::files::aiff::encodeSampleRate(row.rate, bytes), !row.bytes.empty());
    // A refused rate has no encoding to compare.
    if (row.bytes.empty())
        return;
    EXPECT_EQ(Bytes(bytes, bytes + 10), row.bytes);
    const auto decoded = kelm::files::aiff::decodeSampleRate(bytes);
    EXPECT_EQ(decoded.value_or(0), row.readBack) << "rates below 2 Hz are not read";
}

INSTANTIATE_TEST_SUITE_P(Rates, AiffRateTest, testing::ValuesIn(rateCases), CaseName());

// The encoder wrote rates from 2 Hz to 2^30 - 1 Hz that the decoder then refused: what it cannot read back is
// refused before a byte is written, and the format says why.
TEST(AiffEncoderTest, WhatTheDecoderWouldRefuseIsNotWritten)
{
    // The rows sit on both sides of each limit: 999 and 1000 Hz, 768000 and 768001 Hz, 64 and 65
    // channels. 1073741823 Hz can be expressed as an extended float, as the table above shows, yet
    // it's refused here.
    const struct
    {
        int channels;
        double rate;
        bool written;
    } rows[] = {{2, 2.0, false},          {2, 999.0, false},    {2, 1000.0, true},
                {1, 768000.0, true},      {2, 768001.0, false}, {2, 1073741823.0, false},
                {2, 1073741824.0, false}, {64, 8000.0, true},   {65, 8000.0, false}};
    kelm::files::AiffFileFormat aiffFormat;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.channels) + " channels at " + std::to_string(row.rate) + " Hz");
        const auto format = makeChannelLayout(row.channels, row.rate);
        std::string error;
        // The format's answer and the encoder's must agree, and the error text is filled in
        // exactly when the answer is no.
        EXPECT_EQ(aiffFormat.isFormatSupported(format, error), row.written);
        EXPECT_EQ(error.empty(), row.written) << error;

        auto stream = memoryStream({});
        AiffEncoder encoder;
        ASSERT_EQ(encoder.openStream(stream, format), row.written);
        if (!row.written)
        {
            // A refused open leaves the stream empty, and a later write takes no frames instead of
            // failing.
            EXPECT_EQ(stream->getSize(), 0);
            EXPECT_EQ(encoder.write(Signal32(row.channels, 4)), 0);
            continue;
        }
        EXPECT_EQ(encoder.write(Signal32(row.channels, 4)), 4);
        EXPECT_TRUE(encoder.finish());
        // What was accepted must also open again with the same channel count and rate.
        AiffDecoder decoder;
        ASSERT_TRUE(decoder.openStream(memoryStream(contents(*stream)))) << decoder.getOpenError();
        EXPECT_EQ(decoder.getFormat(), format);
    }
}

// The format read can differ from the one written: AIFF stores 8-bit samples as signed, so pcm8
// returns as pcm8Signed. The form type tells plain AIFF from AIFF-C.
struct RoundTripCase
{
    const char* what;
    NumberFormat written;
    NumberFormat read;
    int channels;
    int bits;
    const char* formType;
};

// The 32-bit and 64-bit rows use 24-bit test values, because a float's significand has 24 bits and
// finer steps wouldn't survive in the signal itself. The two float formats need AIFF-C; the
// integer ones stay in plain AIFF.
const RoundTripCase roundTripCases[] = {
    {"8 bit from 0 is signed", NumberFormat::pcm8, NumberFormat::pcm8Signed, 1, 8, "AIFF"},
    {"8 bit signed", NumberFormat::pcm8Signed, NumberFormat::pcm8Signed, 2, 8, "AIFF"},
    {"16 bit", NumberFormat::pcm16, NumberFormat::pcm16, 2, 16, "AIFF"},
    {"24 bit", NumberFormat::pcm24, NumberFormat::pcm24, 6, 24, "AIFF"},
    {"32 bit", NumberFormat::pcm32, NumberFormat::pcm32, 2, 24, "AIFF"},
    {"32 bit float", NumberFormat::float32, NumberFormat::float32, 2, 24, "AIFC"},
    {"64 bit float", NumberFormat::float64, NumberFormat::float64, 1, 24, "AIFC"},
};

class AiffRoundTripTest : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(AiffRoundTripTest, ReadsBackExactly)
{
    const auto& row = GetParam();
    // 777 frames of mono 8-bit sound are an odd number of bytes, so that row also covers the pad
    // byte after the sound data.
    const Signal32 signal = makeGridSignal(row.channels, 777, row.bits);
    const Bytes file = encode(signal, row.written);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), row.formType);
    // The FORM size leaves out its own 8-byte header.
    EXPECT_EQ(readBE32(file, 4), file.size() - 8);
    AiffDecoder decoder;
    ASSERT_TRUE(decoder.openStream(memoryStream(file)));
    EXPECT_EQ(decoder.getLength(), 777);
    EXPECT_EQ(decoder.getFormat(), makeChannelLayout(row.channels, 44100.0));
    EXPECT_EQ(kelm::files::getNumberFormat(decoder, NumberFormat::pcm16), row.read);
    const Signal32 decoded = decodeAll(decoder, 100);
    ASSERT_EQ(decoded.getNumFrames(), 777);
    // Compared without a tolerance: a test value that fits the sample format has to come back as
    // the same float.
    for (int c = 0; c < row.channels; ++c)
        for (int i = 0; i < 777; ++i)
            ASSERT_EQ(decoded.getReadPointer(c)[i], signal.getReadPointer(c)[i]) << c << " " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, AiffRoundTripTest, testing::ValuesIn(roundTripCases), CaseName());

TEST(AiffEncoderTest, FloatIsWrittenAsAifcWithVersionAndNamedCompression)
{
    const Bytes file = encode(Signal32(2, 3, 0.5f), NumberFormat::float32);
    // Bytes 0 to 11 are the FORM header and type, so the version chunk comes first, with its size
    // at 16 and its value at 20.
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "FVER");
    EXPECT_EQ(readBE32(file, 20), 0xA2805140u);
    const auto at = find(file, "COMM");
    ASSERT_NE(at, std::string::npos);
    // 18 bytes of common fields, 4 for the type and 22 for the name: a count byte and 21
    // characters. That sum is even, so the name has no pad. From the chunk's start the frame count
    // is at +10, the type at +26 and the name's count byte at +30.
    EXPECT_EQ(readBE32(file, at + 4), 18u + 4u + 22u);
    EXPECT_EQ(readBE32(file, at + 10), 3u) << "the frame count is patched";
    EXPECT_EQ(std::string(file.begin() + at + 26, file.begin() + at + 30), "fl32");
    EXPECT_EQ(file[at + 30], 21);
    EXPECT_EQ(std::string(file.begin() + at + 31, file.begin() + at + 52), "32-bit floating point");
}

TEST(AiffDecoderTest, CompressionTypesAndByteOrders)
{
    Bytes le16;
    putLE16(le16, 0x1234);
    putLE16(le16, static_cast<std::uint16_t>(-2));
    Bytes be32f;
    putBE32(be32f, 0x3F000000); // 0.5
    putBE32(be32f, 0xBF800000); // -1
    // The same three bytes are read below as "raw ", "twos" and plain AIFF. As signed samples they
    // are -128, 0 and -1, divided by 128.
    Bytes raw8 = {0x80, 0x00, 0xFF};

    struct Case
    {
        const char* what;
        Bytes file;
        NumberFormat format;
        std::vector<float> samples;
    };
    // Each file pairs a type with the sample size that goes with it. The little-endian row holds
    // 0x34 0x12, which a big-endian reader would take for 0x3412. Dividing by 128 or 32768 is
    // exact in a float, so the expected values can be compared for equality.
    const Case cases[] = {
        {"sowt 16 is little-endian",
         form("AIFC", {comm(1, 2, 16, "sowt"), ssnd(le16)}),
         NumberFormat::pcm16,
         {0x1234 / 32768.0f, -2 / 32768.0f}},
        {"fl32", form("AIFC", {comm(1, 2, 32, "fl32"), ssnd(be32f)}), NumberFormat::float32, {0.5f, -1.0f}},
        {"raw is unsigned",
         form("AIFC", {comm(1, 3, 8, "raw "), ssnd(raw8)}),
         NumberFormat::pcm8,
         {1 / 128.0f, -127 / 128.0f, 128 / 128.0f}},
        {"twos 8 is signed",
         form("AIFC", {comm(1, 3, 8, "twos"), ssnd(raw8)}),
         NumberFormat::pcm8Signed,
         {-1.0f, 0.0f, -1 / 128.0f}},
        {"sound data after an offset",
         form("AIFF", {comm(1, 3, 8), ssnd(raw8, 5)}),
         NumberFormat::pcm8Signed,
         {-1.0f, 0.0f, -1 / 128.0f}},
    };
    for (const auto& c : cases)
    {
        AiffDecoder decoder;
        ASSERT_TRUE(decoder.openStream(memoryStream(c.file))) << c.what;
        EXPECT_EQ(kelm::files::getNumberFormat(decoder, NumberFormat::pcm16), c.format) << c.what;
        const Signal32 decoded = decodeAll(decoder);
        ASSERT_EQ(decoded.getNumFrames(), static_cast<int>(c.samples.size())) << c.what;
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(decoded.getReadPointer(0)[i], c.samples[i]) << c.what << " " << i;
    }
}

TEST(AiffCodecTest, MarkersRegionsAndTextsRoundTrip)
{
    // Each anchor takes a position and a length. The names have odd and even lengths on purpose,
    // to cover both padding cases, and the types cover what the file can and can't carry back.
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(makeAnchor(AnchorType::Label, 3, 0, "odd"));
    anchors->addAnchor(makeAnchor(AnchorType::RegionMarker, 10, 100, "even"));
    anchors->addAnchor(makeAnchor(AnchorType::SamplerLoop, 20, 30, "loop"));
    anchors->addAnchor(makeAnchor(AnchorType::TrackSplit, 40, 0, "split"));
    const std::vector<std::pair<int, std::string>> texts = {
        {AudioFileProperty::Title, "Even"},  {AudioFileProperty::Artist, "Odd"},
        {AudioFileProperty::Copyright, "c"}, {AudioFileProperty::Description, "Notes"},
        {AudioFileProperty::Genre, "Blues"}, {AudioFileProperty::Album, "Album"},
        {AudioFileProperty::Date, "1977"},   {AudioFileProperty::Isrc, "XX0000000000"},
        {AudioFileProperty::Track, "7"},
    };
    const Bytes file = encode(makeGridSignal(1, 200, 16), NumberFormat::pcm16, 44100.0, anchors, texts);

    // Standard pstrings: "odd" is 1 + 3 bytes (even, no pad), "even" 1 + 4 + 1 pad.
    const auto mark = find(file, "MARK");
    ASSERT_NE(mark, std::string::npos);
    // A count of 2 bytes, then per marker 2 for the id, 4 for the position and the padded name: 2
    // + 10 + 12 + 12 = 36. Three of the four anchors are in it.
    EXPECT_EQ(readBE32(file, mark + 4), 2u + (6 + 4) + (6 + 6) + (6 + 6));
    // Offset 10 is the high byte of the first marker's id, after the 8-byte header and the 2-byte
    // count. Six bytes further is the count byte of its name, 3 for "odd".
    EXPECT_EQ(file[mark + 10], 0);
    EXPECT_EQ(file[mark + 16], 3);
    // "NAME" holds "Even" and its zero byte: an odd size and a pad byte, and the next chunk follows.
    const auto name = find(file, "NAME");
    ASSERT_NE(name, std::string::npos);
    EXPECT_EQ(readBE32(file, name + 4), 5u);
    // The next chunk starts after 8 header bytes, 5 of text and 1 of padding. A reader that went
    // by the size of 5 alone would land on the pad byte.
    EXPECT_EQ(std::string(file.begin() + name + 14, file.begin() + name + 18), "AUTH");

    auto read = std::make_shared<AnchorSupport>();
    AiffDecoder decoder;
    // Set before opening, because the markers are read while the file is opened.
    decoder.setAnchorTarget(read);
    ASSERT_TRUE(decoder.openStream(memoryStream(file)));
    for (const auto& [id, text] : texts)
        EXPECT_EQ(decoder.getString(id), text) << id;
    // The track split doesn't return. The other three keep their order, which the iterator below
    // relies on.
    ASSERT_EQ(read->anchors.size(), 3u);
    auto it = read->anchors.begin();
    EXPECT_EQ((*it)->getType(), AnchorType::Label);
    EXPECT_EQ((*it)->getPosition(), 3);
    EXPECT_EQ((*it)->getName(), "odd");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::RegionMarker);
    // Position 10 with length 100 is the range 10 to 110, with the end as position plus length.
    EXPECT_EQ((*it)->getRange(), (std::pair<std::int64_t, std::int64_t>(10, 110)));
    EXPECT_EQ((*it)->getName(), "even");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::Label) << "a loop returns as a label at its start";
    EXPECT_EQ((*it)->getPosition(), 20);
    EXPECT_EQ((*it)->getName(), "loop");

    // The title sits in the standard NAME chunk and needs no anchor target, unlike the genre and
    // the track number.
    AiffDecoder withoutTarget;
    ASSERT_TRUE(withoutTarget.openStream(memoryStream(file)));
    EXPECT_EQ(withoutTarget.getString(AudioFileProperty::Title), "Even");
    EXPECT_FALSE(withoutTarget.hasProperty(AudioFileProperty::Genre)) << "application tags need an anchor target";
    EXPECT_FALSE(withoutTarget.hasProperty(AudioFileProperty::Track));
}

TEST(AiffDecoderTest, StandardMarkersOfAnotherWriterReadInStep)
{
    // Two markers of 10 bytes each after the count. If the pad after "ab" were not skipped, the
    // second marker would be read one byte early, giving the position 0x02000000 and a count byte
    // of 9 instead of position 9 and "xyz".
    Bytes marks;
    putBE16(marks, 2);
    putBE16(marks, 1);
    putBE32(marks, 5);
    marks.push_back(2); // "ab" and a pad byte
    put(marks, "ab");
    marks.push_back(0);
    putBE16(marks, 2);
    putBE32(marks, 9);
    marks.push_back(3); // "xyz", no pad
    put(marks, "xyz");
    // The sound is two frames long while the markers are at 5 and 9: positions past the end are
    // kept as they are.
    const Bytes file = form("AIFF", {comm(1, 2, 16), beChunk("MARK", marks), ssnd(Bytes(4, 0))});
    auto read = std::make_shared<AnchorSupport>();
    AiffDecoder decoder;
    decoder.setAnchorTarget(read);
    ASSERT_TRUE(decoder.openStream(memoryStream(file)));
    ASSERT_EQ(read->anchors.size(), 2u);
    EXPECT_EQ(read->anchors.front()->getName(), "ab");
    EXPECT_EQ(read->anchors.back()->getName(), "xyz");
    EXPECT_EQ(read->anchors.back()->getPosition(), 9);
}

// Opening 16 MB of COMM, empty chunks and SSND took 31 s: the searches for COMM, SSND and each text chunk walked
// the chunks again from the start, with a seek and an 8-byte read per chunk. One walk through a window of the
// file finds them all, so the reads follow the file's size over the window's.
TEST(AiffDecoderTest, ManySmallChunksAreWalkedOnceThroughAWindow)
{
    kelm::files::MediaFormatRegistry registry;
    // Has to come before the lookup by file name below, which picks the decoder from the
    // registered formats.
    registry.registerDefaultFormats();
    Bytes marks;
    putBE16(marks, 1);
    putBE16(marks, 1);
    putBE32(marks, 2);
    marks.push_back(3);
    put(marks, "end");
    const Bytes samples = {0x40, 0, 0xC0, 0, 0x7F, 0xFF, 0, 1};
    // At 8 bytes per empty chunk these are 1 MiB and 4 MiB of filler. Two sizes show that the
    // reads grow with the bytes and not with the number of chunks.
    for (const std::size_t emptyChunks : {std::size_t{1} << 17, std::size_t{1} << 19})
    {
        Bytes filler;
        filler.reserve(emptyChunks * 8);
        for (std::size_t i = 0; i < emptyChunks; ++i)
        {
            put(filler, "FILL");
            putBE32(filler, 0);
        }
        // The filler goes in as one entry. Title and markers come after the sound, so the walk has
        // to pass both the filler and SSND to find them.
        const Bytes file = form(
            "AIFF", {comm(1, 4, 16), filler, ssnd(samples), beChunk("NAME", text("after")), beChunk("MARK", marks)});
        SCOPED_TRACE(std::to_string(file.size()) + " bytes");
        const auto decoder = registry.findFormatForFile("many chunks.aif")->createDecoder();
        auto anchors = std::make_shared<AnchorSupport>();
        decoder->setAnchorTarget(anchors);
        auto stream = std::make_shared<CountingStream>(file);
        ASSERT_TRUE(decoder->openStream(stream));
        // The counts are taken right after opening; fetching texts and decoding samples later
        // mustn't add to them.
        const int reads = stream->reads;
        const int seeks = stream->seeks;
        EXPECT_EQ(decoder->getString(AudioFileProperty::Title), "after");
        ASSERT_EQ(anchors->anchors.size(), 1u);
        EXPECT_EQ(anchors->anchors.front()->getName(), "end");
        const Signal32 decoded = decodeAll(*decoder);
        ASSERT_EQ(decoded.getNumFrames(), 4);
        // The eight sample bytes are four 16-bit frames: 0x4000 is 16384 / 32768 = 0.5 and 0x7FFF
        // is 32767 / 32768.
        EXPECT_EQ(decoded.getReadPointer(0)[0], 0.5f);
        EXPECT_EQ(decoded.getReadPointer(0)[2], 32767.0f / 32768.0f);
        // A read and a seek per 64 KiB window, and a few for the payloads found.
        const auto windows = static_cast<int>(file.size() / 65536 + 1);
        // The smaller file makes 17 windows and so allows 33 reads, against 131072 empty chunks in
        // it. The larger one makes 65 windows and allows 81.
        EXPECT_LE(reads, windows + 16);
        EXPECT_LE(seeks, windows + 16);
    }
}

// A refused position doesn't leave the decoder where it was: from frame 4, asking for -3 goes back
// to 0. Asking for 11 in a file of 10 frames ends at 0 too.
TEST(AiffDecoderTest, NegativePositionsAreRefusedAsInWav)
{
    AiffDecoder decoder;
    ASSERT_TRUE(decoder.openStream(memoryStream(encode(makeGridSignal(1, 10, 16), NumberFormat::pcm16))));
    EXPECT_TRUE(decoder.setPosition(4));
    EXPECT_FALSE(decoder.setPosition(-3));
    EXPECT_EQ(decoder.getPosition(), 0);
    EXPECT_FALSE(decoder.setPosition(11));
    EXPECT_EQ(decoder.getPosition(), 0);
}

// The signature counts towards the chunk's size. A declared size is passed on unchanged, so the
// chunk can claim more than it holds.
Bytes applChunk(const Bytes& afterSignature, std::int64_t declaredSize = -1)
{
    Bytes payload;
    put(payload, "KELM");
    payload.insert(payload.end(), afterSignature.begin(), afterSignature.end());
    return beChunk("APPL", payload, declaredSize);
}

// Builds damaged files with the outcome expected of each: whether it opens, how many frames it
// then has and how many anchors are read. A file that can't be interpreted is refused, while one
// whose counts or sizes claim too much opens with what is really there.
std::vector<CorruptFileCase> corruptCases()
{
    const Bytes samples(8, 0x11); // 4 mono 16-bit frames
    const Bytes good = comm(1, 4, 16);
    // One complete marker at position 1. It goes before the damaged application chunks to show
    // that anchors already read are kept when a later chunk is broken.
    Bytes oneMark;
    putBE16(oneMark, 1);
    putBE16(oneMark, 0);
    putBE32(oneMark, 1);
    oneMark.push_back(1);
    put(oneMark, "m");
    // Claims 60000 markers, and the first one's name claims 200 bytes where one is left. The
    // expected result is still one anchor, so neither number may be used as a length without a
    // limit.
    Bytes hugeMarkCount;
    putBE16(hugeMarkCount, 60000);
    putBE16(hugeMarkCount, 0);
    putBE32(hugeMarkCount, 1);
    hugeMarkCount.push_back(200); // a count byte beyond the chunk
    put(hugeMarkCount, "x");
    // The tag claims 0x7FFFFFFF bytes of text and four follow.
    Bytes hugeTag;
    put(hugeTag, "GENR");
    putBE32(hugeTag, 0x7FFFFFFF);
    put(hugeTag, "Rock");
    // The count of 0xFFFFFFFF regions is followed by six bytes. Multiplying such a count by an
    // entry size can overflow 32 bits, so a size check mustn't be done that way.
    Bytes hugeRegions;
    put(hugeRegions, "REGN");
    putBE32(hugeRegions, 0);
    putBE32(hugeRegions, 0xFFFFFFFF);
    putBE16(hugeRegions, 0);
    putBE32(hugeRegions, 3);
    // Two letters of a four-letter tag. The chunk built from it declares 5000 bytes, although the
    // file ends after six.
    Bytes cutTag;
    put(cutTag, "DA");
    // Exponent 0x401D is one above that of the largest rate accepted; with this mantissa it means
    // about 1.4 GHz.
    Bytes outOfRange = rate44100();
    outOfRange[0] = 0x40;
    outOfRange[1] = 0x1D;
    // The top bit of the first byte is the sign, so this is -44100 Hz.
    Bytes negative = rate44100();
    negative[0] = 0xC0;
    // With 1000 frames declared and 8 bytes of 16-bit mono sound, 4 frames count; the 100 letters
    // in the NAME chunk behind it mustn't be decoded as samples. Likewise 4 bytes of sound give 2
    // frames although COMM says 4.
    return {
        {"under 16 bytes", Bytes(15, 0), false, 0, 0},
        {"not a FORM", form("WAVE", {good, ssnd(samples)}), false, 0, 0},
        {"no COMM", form("AIFF", {ssnd(samples)}), false, 0, 0},
        {"no SSND", form("AIFF", {good}), false, 0, 0},
        {"short COMM", form("AIFF", {beChunk("COMM", Bytes(10, 1)), ssnd(samples)}), false, 0, 0},
        {"no channels", form("AIFF", {comm(0, 4, 16), ssnd(samples)}), false, 0, 0},
        {"12-bit samples", form("AIFF", {comm(1, 4, 12), ssnd(samples)}), false, 0, 0},
        {"40-bit samples", form("AIFF", {comm(1, 1, 40), ssnd(samples)}), false, 0, 0},
        {"rate exponent too large", form("AIFF", {comm(1, 4, 16, {}, outOfRange), ssnd(samples)}), false, 0, 0},
        {"negative rate", form("AIFF", {comm(1, 4, 16, {}, negative), ssnd(samples)}), false, 0, 0},
        {"unknown compression", form("AIFC", {comm(1, 4, 16, "ulaw"), ssnd(samples)}), false, 0, 0},
        {"fl32 with 16-bit size", form("AIFC", {comm(1, 4, 16, "fl32"), ssnd(samples)}), false, 0, 0},
        {"COMM frames beyond SSND never read later chunks",
         form("AIFF", {comm(1, 1000, 16), ssnd(samples), beChunk("NAME", Bytes(100, 'n'))}), true, 4, 0},
        {"SSND offset beyond its payload", form("AIFF", {good, ssnd(samples, 0), beChunk("ANNO", {'a'})}), true, 4, 0},
        {"SSND past the end is clamped", form("AIFF", {good, ssnd(Bytes(4, 0))}), true, 2, 0},
        {"huge marker count and count byte", form("AIFF", {good, beChunk("MARK", hugeMarkCount), ssnd(samples)}), true,
         4, 1},
        {"tag length beyond the chunk",
         form("AIFF", {good, beChunk("MARK", oneMark), applChunk(hugeTag), ssnd(samples)}), true, 4, 1},
        {"region count beyond the chunk",
         form("AIFF", {good, beChunk("MARK", oneMark), applChunk(hugeRegions), ssnd(samples)}), true, 4, 1},
        {"application chunk past the end", form("AIFF", {good, ssnd(samples), applChunk(cutTag, 5000)}), true, 4, 0},
    };
}

class AiffCorruptTest : public testing::TestWithParam<CorruptFileCase>
{
};

TEST_P(AiffCorruptTest, RefusedOrClamped)
{
    expectRefusedOrClamped<AiffDecoder>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, AiffCorruptTest, testing::ValuesIn(corruptCases()), CaseName());

// The table above checks that this type is refused; here the reason given to the user is pinned
// down word for word.
TEST(AiffDecoderTest, UnknownCompressionSaysWhy)
{
    AiffDecoder decoder;
    EXPECT_FALSE(decoder.openStream(memoryStream(form("AIFC", {comm(1, 4, 16, "ulaw"), ssnd(Bytes(8, 0))}))));
    EXPECT_EQ(decoder.getOpenError(), "The file's sample format is not supported.");
}

struct SoxCase
{
    const char* what;
    NumberFormat format;
    // The width of a sample in sox's raw output, from which the expected output size follows.
    int bytesPerSample;
    std::vector<std::string> soxRaw; // sox's raw output encoding for comparison
};

// The 8-bit row asks sox for signed output, since that is how the encoder stores 8-bit samples in
// AIFF.
const SoxCase soxCases[] = {
    {"8 bit", NumberFormat::pcm8, 1, {"-e", "signed-integer", "-b", "8"}},
    {"16 bit", NumberFormat::pcm16, 2, {"-e", "signed-integer", "-b", "16"}},
    {"24 bit", NumberFormat::pcm24, 3, {"-e", "signed-integer", "-b", "24"}},
    {"32 bit", NumberFormat::pcm32, 4, {"-e", "signed-integer", "-b", "32"}},
    {"float", NumberFormat::float32, 4, {"-e", "floating-point", "-b", "32"}},
};

class AiffSoxTest : public testing::TestWithParam<SoxCase>
{
};

TEST_P(AiffSoxTest, SoxReadsOurFileBitExact)
{
    // A missing tool fails the test with its name; it isn't skipped.
    ASSERT_EQ(describeMissingTools({"sox"}), "");
    const auto& row = GetParam();
    // The 32-bit and float rows again use 24-bit values, the finest a float holds exactly.
    const int bits = row.format == NumberFormat::pcm8 ? 8 : row.format == NumberFormat::pcm16 ? 16 : 24;
    const Signal32 signal = makeGridSignal(2, 2205, bits);
    const std::string path = codecTempPath(std::string("ours-") + row.what + ".aif");
    writeWholeFile(path, encode(signal, row.format));
    // The -D option turns off sox's dither, which would add noise when it reduces the bit depth
    // and spoil an exact comparison.
    std::vector<std::string> args = {"sox", "-D", path};
    args.insert(args.end(), row.soxRaw.begin(), row.soxRaw.end());
    // Options after the input name describe the output: little-endian raw samples to standard
    // output.
    args.insert(args.end(), {"-L", "-t", "raw", "-"});
    const auto raw = runTool(args);
    ASSERT_TRUE(raw.has_value());
    // Two channels of 2205 frames, so 8820 bytes for 16 bit. Checked first, so that a short output
    // isn't compared as if it were complete.
    ASSERT_EQ(raw->size(), static_cast<std::size_t>(2205 * 2 * row.bytesPerSample));
    Signal32 fromSox(2, 2205);
    kelm::audio::SampleFormatConverter converter;
    // The raw bytes are signed even in the 8-bit row, so the converter gets pcm8Signed where the
    // encoder was given pcm8.
    converter.setFormat(row.format == NumberFormat::pcm8 ? NumberFormat::pcm8Signed : row.format, false);
    converter.convertToFloat(raw->data(), raw->size(), fromSox);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2205; ++i)
            ASSERT_EQ(fromSox.getReadPointer(c)[i], signal.getReadPointer(c)[i]) << c << " " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, AiffSoxTest, testing::ValuesIn(soxCases), CaseName());

// sox writes the AIFF and float AIFF-C files; it cannot write "sowt" (asked for little-endian AIFF-C it writes
// every chunk size little-endian too), so ffmpeg writes that one.
TEST(AiffSoxTest, WeReadToolFilesBitExact)
{
    ASSERT_EQ(describeMissingTools({"sox", "ffmpeg"}), "");
    // Each case holds one command that makes the file and one by which the same tool turns it back
    // into raw samples. Those raw samples are the reference, so the content of the noise needn't
    // be known beforehand.
    struct Case
    {
        const char* name;
        std::vector<std::string> make; // the file name follows
        std::vector<std::string> raw;  // the file name is inserted at position 2
        NumberFormat rawFormat;
    };
    const std::vector<std::string> soxNoise = {"synth", "0.05", "whitenoise", "vol", "0.9"};
    const Case cases[] = {
        {"sox.aiff",
         {"sox", "-n", "-r", "44100", "-c", "2", "-e", "signed-integer", "-b", "24"},
         {"sox", "-D", "-e", "signed-integer", "-b", "24", "-L", "-t", "raw", "-"},
         NumberFormat::pcm24},
        {"sox-float.aifc",
         {"sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32"},
         {"sox", "-D", "-e", "floating-point", "-b", "32", "-L", "-t", "raw", "-"},
         NumberFormat::float32},
        {"ffmpeg-sowt.aifc",
         {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=0.05", "-ac", "2", "-c:a",
          "pcm_s16le", "-y"},
         {"ffmpeg", "-v", "error", "-nostdin", "-i", "-f", "s16le", "-"},
         NumberFormat::pcm16},
    };
    for (const auto& c : cases)
    {
        const std::string path = codecTempPath(c.name);
        std::vector<std::string> make = c.make;
        make.push_back(path);
        // sox expects its effects after the output name, so the noise generator is appended behind
        // the path. ffmpeg has its source among the arguments and ends with the path.
        if (make.front() == "sox")
            make.insert(make.end(), soxNoise.begin(), soxNoise.end());
        ASSERT_TRUE(runTool(make).has_value()) << c.name;
        std::vector<std::string> rawArgs = c.raw;
        // The input name goes behind "sox -D", which is index 2, or right behind ffmpeg's "-i",
        // which is index 5. The options after it then apply to the raw output. A change to either
        // command's leading arguments has to be followed here.
        rawArgs.insert(rawArgs.begin() + (rawArgs.front() == "sox" ? 2 : 5), path);
        const auto raw = runTool(rawArgs);
        ASSERT_TRUE(raw.has_value()) << c.name;
        kelm::audio::SampleFormatConverter converter;
        converter.setFormat(c.rawFormat, false);
        // Bytes divided by two channels times the sample width: a 24-bit stereo frame takes 6
        // bytes, so 13230 bytes would be 2205 frames.
        Signal32 expected(2, static_cast<int>(raw->size() / (2 * kelm::audio::getBytesPerSample(c.rawFormat))));
        converter.convertToFloat(raw->data(), raw->size(), expected);

        AiffDecoder decoder;
        ASSERT_TRUE(decoder.openFile(path)) << c.name;
        const Signal32 decoded = decodeAll(decoder);
        // The lengths must match before the loop, which runs over the decoded length and reads
        // both signals.
        ASSERT_EQ(decoded.getNumFrames(), expected.getNumFrames()) << c.name;
        // Two empty signals would compare as equal, so this makes sure that there was something to
        // compare.
        ASSERT_GT(decoded.getNumFrames(), 0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < decoded.getNumFrames(); ++i)
                ASSERT_EQ(decoded.getReadPointer(ch)[i], expected.getReadPointer(ch)[i]) << c.name << " " << i;
    }
}
} // namespace
} // namespace aiffcodectest
