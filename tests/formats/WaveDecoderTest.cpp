/*
 * Builds RIFF/WAVE files in memory and checks what WaveDecoder makes of them: samples, length,
 * positions, accepted formats, texts, pictures, anchors and the handling of damage. Small builders
 * make the payloads and chunks, riff joins them into a file, and open runs a decoder over the
 * result. The anchor target has to be set before the stream is opened, because anchors are
 * collected during the open. Tables of rows drive the format, support and damage suites. Two tests
 * also bound the cost of an open, one in stream reads and one in memory.
 */
#include "formats/WaveDecoder.h"
#include "formats/AudioFileProperty.h"
#include "formats/ID3TagWriter.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/MetaPicture.h"

#include "tests/formats/CodecTestSupport.h"
#include "tests/formats/FormatsTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace wavedecodertest
{

namespace
{
using kelm::Anchor;
using kelm::AnchorSupport;
using kelm::AnchorType;
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::WaveDecoder;
using namespace kelm::test;

template <typename T>
requires requires(const T& row)
{
    row.what;
}
// Lets googletest print a row by its name instead of dumping its bytes. It is found through the
// row's namespace, and the constraint keeps it to types that have a what member.
void PrintTo(const T& row, std::ostream* out)
{
    *out << row.what;
}

// Bare samples without a chunk header, so that a test can declare another size for them. Stereo
// data is given interleaved, left first.
Bytes pcm16Data(std::initializer_list<std::int16_t> samples)
{
    Bytes out;
    for (const auto s : samples)
        putLE16(out, static_cast<std::uint16_t>(s));
    return out;
}

// The payload of a cue chunk: the count, then 24 bytes for each point. The offset is written into
// both the second and the last field, so the tests do not depend on which of the two is read.
Bytes cuePoints(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> idAndOffset)
{
    Bytes out;
    putLE32(out, static_cast<std::uint32_t>(idAndOffset.size()));
    for (const auto& [id, offset] : idAndOffset)
    {
        putLE32(out, id);
        putLE32(out, offset);
        put(out, "data");
        putLE32(out, 0);
        putLE32(out, 0);
        putLE32(out, offset);
    }
    return out;
}

Bytes labl(std::uint32_t id, const std::string& name)
{
    Bytes payload;
    putLE32(payload, id);
    return chunk("labl", concat({payload, text(name)}));
}

// The text follows 20 bytes of fixed fields: id, length and purpose (4 each), six zeros and the
// code page (2). 65001 is the code page number of UTF-8.
Bytes ltxt(std::uint32_t id, std::uint32_t length, const std::string& name)
{
    Bytes payload;
    putLE32(payload, id);
    putLE32(payload, length);
    put(payload, "rgn ");
    payload.resize(payload.size() + 6, 0);
    putLE16(payload, 65001);
    return chunk("ltxt", concat({payload, text(name)}));
}

Bytes list(const std::string& type, std::initializer_list<Bytes> subChunks)
{
    Bytes payload;
    put(payload, type);
    return chunk("LIST", concat({payload, concat(subChunks)}));
}

// A header of 36 bytes, with the loop count at offset 28, followed by 24 bytes per loop. The loops
// are given as id, start and end; the play count is the same for all loops of a call.
Bytes smpl(std::uint32_t unityNote, std::uint32_t fraction,
           std::initializer_list<std::array<std::uint32_t, 3>> idStartEnd, std::uint32_t playCount = 2)
{
    Bytes payload;
    for (const std::uint32_t v : {0u, 0u, 22676u, unityNote, fraction, 0u, 0u})
        putLE32(payload, v);
    putLE32(payload, static_cast<std::uint32_t>(idStartEnd.size()));
    putLE32(payload, 0);
    for (const auto& loop : idStartEnd)
        for (const std::uint32_t v : {loop[0], 0u, loop[1], loop[2], 0u, playCount})
            putLE32(payload, v);
    return chunk("smpl", payload);
}

const Bytes stereo16Fmt = chunk("fmt ", fmtPayload(1, 2, 44100, 16));
// Left is 0, 16384, 32767, 100 and right is 1, -16384, -32768, -100. Both ends of the 16-bit range
// are in it, and the channels differ, so swapped channels would show.
const Bytes fourFrames = chunk("data", pcm16Data({0, 1, 16384, -16384, 32767, -32768, 100, -100}));

// Keeps the decoder together with the anchors it filled. When open is called without anchors, the
// anchors here simply stay empty.
struct Opened
{
    std::shared_ptr<WaveDecoder> decoder = std::make_shared<WaveDecoder>();
    std::shared_ptr<AnchorSupport> anchors = std::make_shared<AnchorSupport>();
    bool ok = false;
};

Opened open(const Bytes& file, bool withAnchors = true)
{
    Opened o;
    if (withAnchors)
        o.decoder->setAnchorTarget(o.anchors);
    // The result is stored and not asserted, since many rows below expect a refusal and then go on
    // to question the decoder.
    o.ok = o.decoder->openStream(memoryStream(file));
    return o;
}

TEST(WaveDecoderTest, ChunksInAnyOrderOpenAndReadAsFloats)
{
    // The second file has its audio in front of the format that describes it, with a chunk of 3
    // bytes between them. RIFF pads chunks to an even length, so a walk that added just the size
    // would miss the fmt chunk by one byte.
    for (const Bytes& file :
         {riff({stereo16Fmt, fourFrames}), riff({fourFrames, chunk("junk", Bytes(3, 7)), stereo16Fmt})})
    {
        auto o = open(file);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.decoder->getLength(), 4);
        EXPECT_EQ(o.decoder->getFormat(), kelm::audio::makeChannelLayout(2, 44100.0));
        EXPECT_TRUE(o.decoder->isSeekable());
        EXPECT_EQ(o.decoder->getEnum<NumberFormat>(AudioFileProperty::NumberFormat), NumberFormat::pcm16);
        Signal32 block(2, 4);
        ASSERT_EQ(o.decoder->read(block), 4);
        // Samples are divided by 32768: 16384 gives 0.5 and -32768 exactly -1, while 32767 stays
        // just below 1.
        const float left[] = {0.0f, 0.5f, 32767.0f / 32768.0f, 100.0f / 32768.0f};
        const float right[] = {1.0f / 32768.0f, -0.5f, -1.0f, -100.0f / 32768.0f};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(block.getReadPointer(0)[i], left[i]);
            EXPECT_EQ(block.getReadPointer(1)[i], right[i]);
        }
        EXPECT_EQ(o.decoder->getPosition(), 4);
    }
}

TEST(WaveDecoderTest, ShortDataReadsFewerFramesAndSilenceBeyond)
{
    // 8-bit mono, 3 frames; the block asks for 5. A zero byte would read as -127/128, the tail must be 0.0.
    const Bytes file = riff({chunk("fmt ", fmtPayload(1, 1, 8000, 8)), chunk("data", Bytes{255, 127, 0})});
    auto o = open(file);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.decoder->getEnum<NumberFormat>(AudioFileProperty::NumberFormat), NumberFormat::pcm8);
    // Filled with 9 so that a sample the decoder leaves untouched is told apart from silence.
    Signal32 block(1, 5, 9.0f);
    ASSERT_EQ(o.decoder->read(block), 3);
    // 8-bit samples are unsigned with 127 as their zero: (255 - 127) / 128 = 1 and (0 - 127) / 128
    // = -127/128. The last two values are the part of the block beyond the audio.
    const float expected[] = {1.0f, 0.0f, -127.0f / 128.0f, 0.0f, 0.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(block.getReadPointer(0)[i], expected[i]) << i;
    // At the end a read gives no frames but still clears the block, so the caller does not play
    // the previous one again.
    EXPECT_EQ(o.decoder->read(block), 0);
    EXPECT_EQ(block.getReadPointer(0)[0], 0.0f);
}

TEST(WaveDecoderTest, DataRunningPastTheEndGivesTheFramesPresent)
{
    // The chunk claims 4000 bytes and holds 12. With the last byte cut off, 11 remain: two whole
    // frames of 4 bytes and a rest of 3, which does not count as a frame.
    Bytes file = riff({stereo16Fmt, chunk("data", pcm16Data({1, 2, 3, 4, 5, 6}), 4000)});
    file.pop_back(); // cut into the last frame
    auto o = open(file);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.decoder->getLength(), 2);
    Signal32 block(2, 3);
    EXPECT_EQ(o.decoder->read(block), 2);
    // The third frame, of which three bytes were present, is silence and not half a sample.
    EXPECT_EQ(block.getReadPointer(1)[2], 0.0f);
}

TEST(WaveDecoderTest, PositionReportsWhetherItWasReached)
{
    auto o = open(riff({stereo16Fmt, fourFrames}));
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(o.decoder->setPosition(2));
    EXPECT_EQ(o.decoder->getPosition(), 2);
    // Past the end the call is refused and the position stays where it was.
    EXPECT_FALSE(o.decoder->setPosition(5));
    EXPECT_EQ(o.decoder->getPosition(), 2);
    // A negative position is refused too, but this one does move the decoder, to the start.
    EXPECT_FALSE(o.decoder->setPosition(-5));
    EXPECT_EQ(o.decoder->getPosition(), 0);
    // On the last of the four frames, so that the read of two that follows gives one and shows
    // that the seek really moved the audio.
    o.decoder->setPosition(3);
    Signal32 block(2, 2);
    EXPECT_EQ(o.decoder->read(block), 1);
    EXPECT_EQ(block.getReadPointer(0)[0], 100.0f / 32768.0f);
}

TEST(WaveDecoderTest, BlockWithOtherChannelCountIsClearedAndGivesNothing)
{
    auto o = open(riff({stereo16Fmt, fourFrames}));
    ASSERT_TRUE(o.ok);
    // Three channels against the file's two. The block is filled with 1 to show that it is
    // cleared, and the position must not move, so that a correct block afterwards misses nothing.
    Signal32 block(3, 4, 1.0f);
    EXPECT_EQ(o.decoder->read(block), 0);
    EXPECT_EQ(block.getReadPointer(2)[3], 0.0f);
    EXPECT_EQ(o.decoder->getPosition(), 0);
}

TEST(WaveDecoderTest, SteadyReadingAllocatesNothing)
{
    Bytes samples;
    // 4096 frames, exactly the four blocks of 1024 read below: one before the counting starts and
    // three during it.
    for (int i = 0; i < 2 * 4096; ++i)
        putLE16(samples, static_cast<std::uint16_t>(i));
    auto o = open(riff({stereo16Fmt, chunk("data", samples)}));
    ASSERT_TRUE(o.ok);
    Signal32 block(2, 1024);
    // The first read may set up buffers and is therefore left out of the count. Only the reads
    // after it must do without the heap.
    o.decoder->read(block);
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(o.decoder->read(block), 1024);
    EXPECT_EQ(counter.count(), 0u);
}

struct FormatCase
{
    const char* what;
    Bytes fmt;
    bool opens;
    // Compared only when the file opens; the refused rows leave it empty.
    NumberFormat numberFormat;
};

Bytes extensible(std::uint16_t channels, std::uint16_t bits, std::uint16_t validBits,
                 const std::array<std::uint8_t, 16>& sub, std::uint16_t tag = 0xFFFE)
{
    Bytes out = fmtPayload(tag, channels, 48000, bits);
    // 22 bytes of extension follow: valid bits (2), channel mask (4) and sub-format (16).
    putLE16(out, 22);
    putLE16(out, validBits);
    // Six bits set, matching the six channels of the rows that use this.
    putLE32(out, 0x3F);
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

class WaveDecoderFormatTest : public testing::TestWithParam<FormatCase>
{
};

TEST_P(WaveDecoderFormatTest, SampleFormatFollowsTagSubFormatAndBits)
{
    const auto& c = GetParam();
    // 48 bytes hold one frame of the widest row, six channels of 8 bytes, so no row is short of
    // audio.
    auto o = open(riff({chunk("fmt ", c.fmt), chunk("data", Bytes(48, 0))}));
    ASSERT_EQ(o.ok, c.opens);
    if (c.opens)
        EXPECT_EQ(o.decoder->getEnum<NumberFormat>(AudioFileProperty::NumberFormat), c.numberFormat);
    else
    {
        // A refused file must leave nothing behind: no length, and no number format that a caller
        // could take for a real one.
        EXPECT_EQ(o.decoder->getLength(), 0);
        EXPECT_FALSE(o.decoder->hasProperty(AudioFileProperty::NumberFormat));
    }
}

// The three ids differ only in their first byte. 1 and 3 equal the plain tags of the PCM and float
// rows below; 2 is refused as a sub-format just as it is as a tag.
constexpr std::array<std::uint8_t, 16> pcmGuid = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
constexpr std::array<std::uint8_t, 16> floatGuid = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
constexpr std::array<std::uint8_t, 16> otherGuid = {2, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

// The last argument of fmtPayload, where given, sets the block align. "no channels" and "pcm 12
// bits" pass 2 there, so that they are not refused merely for a block align of 0. The row with 20
// valid bits is expected as pcm24: the size of the stored sample decides, not the valid bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveDecoderFormatTest,
    testing::Values(
        FormatCase{"pcm 8 unsigned", fmtPayload(1, 1, 8000, 8), true, NumberFormat::pcm8},
        FormatCase{"pcm 24", fmtPayload(1, 2, 8000, 24), true, NumberFormat::pcm24},
        FormatCase{"pcm 32", fmtPayload(1, 1, 8000, 32), true, NumberFormat::pcm32},
        FormatCase{"float 32", fmtPayload(3, 2, 8000, 32), true, NumberFormat::float32},
        FormatCase{"float 64 as our encoder writes it", fmtPayload(3, 1, 8000, 64), true, NumberFormat::float64},
        FormatCase{"extensible pcm 24 valid 20", extensible(6, 24, 20, pcmGuid), true, NumberFormat::pcm24},
        FormatCase{"extensible float 64", extensible(6, 64, 64, floatGuid), true, NumberFormat::float64},
        FormatCase{"extensible other sub-format", extensible(6, 16, 16, otherGuid), false, {}},
        FormatCase{"pcm 12 bits", fmtPayload(1, 1, 8000, 12, 2), false, {}},
        FormatCase{"float 16 bits", fmtPayload(3, 1, 8000, 16), false, {}},
        FormatCase{"tag 2", fmtPayload(2, 1, 8000, 16), false, {}},
        FormatCase{"extensible tag with short fmt", concat({fmtPayload(0xFFFE, 1, 8000, 16), Bytes(2, 0)}), false, {}},
        FormatCase{"fmt shorter than 16", Bytes(14, 1), false, {}},
        FormatCase{"block align 0", fmtPayload(1, 2, 8000, 16, 0), false, {}},
        FormatCase{"block align not the frame size", fmtPayload(1, 2, 8000, 16, 3), false, {}},
        FormatCase{"no channels", fmtPayload(1, 0, 8000, 16, 2), false, {}},
        FormatCase{"rate 0", fmtPayload(1, 1, 0, 16), false, {}}),
    CaseName());

struct SupportCase
{
    const char* what;
    Bytes fmt;
    bool opens;
    // The complete message, compared word for word. It is empty for files that open and for damage
    // without a reason of its own.
    std::string error;
};

class WaveDecoderSupportTest : public testing::TestWithParam<SupportCase>
{
};

// A 1 Hz or 49 Hz file, or one of 65,535 channels, used to open and then fail in the import with an unrelated
// message (or ask for gigabytes); such a file is refused at the open, with its reason.
TEST_P(WaveDecoderSupportTest, FormatsTheSystemCannotWorkWithAreRefusedWithTheirReason)
{
    const auto& row = GetParam();
    auto o = open(riff({chunk("fmt ", row.fmt), chunk("data", Bytes(512, 0))}));
    EXPECT_EQ(o.ok, row.opens);
    // Checked for accepted files as well, so a successful open must leave no message.
    EXPECT_EQ(o.decoder->getOpenError(), row.error);
}

// Each limit is tested on both sides: 64 and 65 channels, 999 and 1000 Hz, 768000 and 768001 Hz.
// The last two rows tell two refusals apart: a sound header with an unsupported sample format gets
// a sentence, a block align that contradicts the header gets none.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveDecoderSupportTest,
    testing::Values(SupportCase{"65535 channels", fmtPayload(1, 65535, 44100, 8), false,
                                "The audio has 65535 channels; at most 64 channels are supported."},
                    SupportCase{"4096 channels", fmtPayload(1, 4096, 44100, 16), false,
                                "The audio has 4096 channels; at most 64 channels are supported."},
                    SupportCase{"65 channels", fmtPayload(1, 65, 48000, 16), false,
                                "The audio has 65 channels; at most 64 channels are supported."},
                    SupportCase{"64 channels", fmtPayload(1, 64, 48000, 16), true, ""},
                    SupportCase{"1 Hz", fmtPayload(1, 1, 1, 16), false,
                                "The sample rate of 1 Hz is below the lowest supported rate of 1000 Hz."},
                    SupportCase{"49 Hz", fmtPayload(1, 2, 49, 16), false,
                                "The sample rate of 49 Hz is below the lowest supported rate of 1000 Hz."},
                    SupportCase{"999 Hz", fmtPayload(1, 1, 999, 16), false,
                                "The sample rate of 999 Hz is below the lowest supported rate of 1000 Hz."},
                    SupportCase{"1000 Hz", fmtPayload(1, 1, 1000, 16), true, ""},
                    SupportCase{"768 kHz", fmtPayload(3, 2, 768000, 32), true, ""},
                    SupportCase{"768001 Hz", fmtPayload(1, 2, 768001, 16), false,
                                "The sample rate of 768001 Hz is above the highest supported rate of 768000 Hz."},
                    SupportCase{"64 channels at 1 GHz", fmtPayload(1, 64, 1000000000, 16), false,
                                "The sample rate of 1000000000 Hz is above the highest supported rate of 768000 Hz."},
                    SupportCase{"float of 16 bits", fmtPayload(3, 1, 8000, 16), false,
                                "The file's sample format is not supported."},
                    SupportCase{"damage says no more than that", fmtPayload(1, 2, 8000, 16, 3), false, ""}),
    CaseName());

// Opening a 1.6 MB file of 200,000 empty chunks took 8 s: every chunk search walked the chunks again, an
// unbuffered 8-byte read each. One walk through a window of the file does it.
TEST(WaveDecoderTest, ManySmallChunksAreWalkedOnceThroughAWindow)
{
    Bytes junk;
    for (int i = 0; i < 200000; ++i)
    {
        put(junk, "junk");
        putLE32(junk, 0);
    }
    // The data, cue and adtl chunks all lie behind the 200,000 empty ones, so the walk has to pass
    // every one of them before the file is complete. The length and the label below prove that it
    // got there.
    const Bytes file =
        riff({stereo16Fmt, junk, fourFrames, chunk("cue ", cuePoints({{1, 2}})), list("adtl", {labl(1, "end")})});
    auto stream = std::make_shared<CountingStream>(file);
    WaveDecoder decoder;
    auto anchors = std::make_shared<AnchorSupport>();
    decoder.setAnchorTarget(anchors);
    ASSERT_TRUE(decoder.openStream(stream));
    EXPECT_EQ(decoder.getLength(), 4);
    ASSERT_EQ(anchors->anchors.size(), 1u);
    EXPECT_EQ(anchors->anchors.front()->getName(), "end");
    // 1.6 MB in 64 KiB windows, plus the few payloads read: not one read per chunk.
    EXPECT_LT(stream->reads, 100);
}

TEST(WaveDecoderTest, InfoTextsAreReadToTheirZeroAndPaddingIsSkipped)
{
    // "Odd" has three bytes and no ending zero, so its text ends with the chunk and the next id
    // lies behind a pad byte. XXXX is no known text and has to be stepped over to reach the album.
    const Bytes info = list("INFO", {chunk("INAM", text("Title")), chunk("IART", text("Odd", false)),
                                     chunk("ICMT", text("Comment\0junk")), chunk("XXXX", text("skipped")),
                                     chunk("IPRD", text("Alb\xFFum"))});
    // The empty adtl list comes first on purpose: a LIST of another type must not end the search
    // for INFO.
    auto o = open(riff({stereo16Fmt, list("adtl", {}), info, fourFrames}));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.decoder->getString(AudioFileProperty::Title), "Title");
    EXPECT_EQ(o.decoder->getString(AudioFileProperty::Artist), "Odd");
    EXPECT_EQ(o.decoder->getString(AudioFileProperty::Description), "Comment");
    EXPECT_EQ(o.decoder->getString(AudioFileProperty::Album), "Alb\xEF\xBF\xBDum");
}

// Made with the application's own tag writer, so the reading is tested against what it writes. The
// 200 picture bytes are compared later, which shows that binary data passes through unchanged.
Bytes id3Chunk()
{
    kelm::files::ID3TagWriter tags;
    tags.setString(AudioFileProperty::Title, "ID3 title");
    tags.setString(AudioFileProperty::Genre, "ID3 genre");
    tags.setValue(AudioFileProperty::Picture + 3, kelm::files::MetaPicture{"cover", 3, 1, Bytes(200, 5)});
    auto out = std::make_shared<kelm::files::MemoryStream>();
    tags.writeID3v2(out);
    return chunk("ID3 ", contents(*out));
}

TEST(WaveDecoderTest, Id3ChunkFillsWhatInfoDoesNotSet)
{
    auto onlyId3 = open(riff({stereo16Fmt, fourFrames, id3Chunk()}));
    ASSERT_TRUE(onlyId3.ok);
    EXPECT_EQ(onlyId3.decoder->getString(AudioFileProperty::Title), "ID3 title");
    EXPECT_TRUE(onlyId3.decoder->hasProperty(AudioFileProperty::Picture + 3));

    // INFO comes last in this file and its title still wins, so the choice goes by the kind of
    // chunk and not by the order. The genre, which INFO lacks, is still taken from the ID3 tag.
    auto both = open(riff({stereo16Fmt, fourFrames, id3Chunk(), list("INFO", {chunk("INAM", text("Info title"))})}));
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(both.decoder->getString(AudioFileProperty::Title), "Info title");
    EXPECT_EQ(both.decoder->getString(AudioFileProperty::Genre), "ID3 genre");
    EXPECT_EQ(both.decoder->getValue<kelm::files::MetaPicture>(AudioFileProperty::Picture + 3, {}).data, Bytes(200, 5));
}

TEST(WaveDecoderTest, CuePointsWithLabelsAndTextsBecomeAnchors)
{
    // Id 1 is used by two points and id 2 by both a region and a label, while label 9 belongs to
    // no point. The positions lie far beyond the four frames of audio and are nevertheless kept as
    // they are.
    const Bytes file =
        riff({stereo16Fmt, fourFrames, chunk("cue ", cuePoints({{1, 100}, {2, 300}, {1, 500}})),
              list("adtl", {labl(1, "shared"), ltxt(2, 0xFFFFFFF0u, "region"), labl(2, "both"), labl(9, "no cue")})});
    auto o = open(file);
    ASSERT_TRUE(o.ok);
    std::vector<std::tuple<AnchorType, std::int64_t, std::int64_t, std::string>> got;
    for (const auto& a : o.anchors->anchors)
        got.emplace_back(a->getType(), a->getPosition(), a->getLength(), a->getName());
    // The order follows the entries of the adtl list and, within one entry, the cue points: label
    // 1 gives 100 and 500 before the region at 300 appears. The region's length of 0xFFFFFFF0 must
    // stay positive, which it would not in a signed 32-bit value. Label 9 gives nothing.
    const decltype(got) expected = {{AnchorType::Label, 100, 0, "shared"},
                                    {AnchorType::Label, 500, 0, "shared"},
                                    {AnchorType::RegionMarker, 300, 0xFFFFFFF0LL, "region"},
                                    {AnchorType::Label, 300, 0, "both"}};
    EXPECT_EQ(got, expected);
}

TEST(WaveDecoderTest, CueChunkAfterTheAdtlListGivesNoAnchors)
{
    // The list is matched against the cue points known when it is reached. With the cue chunk
    // behind it there are none yet, and the labels are not looked at again later.
    auto o = open(riff({stereo16Fmt, fourFrames, list("adtl", {labl(1, "x")}), chunk("cue ", cuePoints({{1, 10}}))}));
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(o.anchors->anchors.empty());
}

TEST(WaveDecoderTest, SamplerLoopsNeedAnAnchorTargetAndAcidDoesNot)
{
    // The chunk has 24 bytes: flags at 0, beats at 12, meter denominator at 16, numerator at 18
    // and tempo at 20. The denominator comes before the numerator, so 8 and then 6 means 6/8.
    Bytes acid;
    putLE32(acid, 0x13);
    acid.resize(12, 0);
    putLE32(acid, 8);
    putLE16(acid, 8);
    putLE16(acid, 6);
    const float tempo = 98.5f;
    acid.resize(24);
    // Copies the float as it lies in memory, which matches the file's byte order on a
    // little-endian machine.
    std::memcpy(acid.data() + 20, &tempo, 4);
    const Bytes file =
        riff({stereo16Fmt, fourFrames, smpl(60, 0x80000000u, {{7, 1000, 500}, {8, 10, 20}}, 3), chunk("acid", acid)});

    // Without a target the smpl chunk is passed over as a whole, so the unity note and pitch
    // fraction are missing as well as the loops. The acid values do not depend on it.
    auto without = open(file, false);
    ASSERT_TRUE(without.ok);
    EXPECT_FALSE(without.decoder->hasProperty(AudioFileProperty::MidiUnityNote));
    EXPECT_FALSE(without.decoder->hasProperty(AudioFileProperty::MidiPitchFraction));
    EXPECT_EQ(without.decoder->getInt(AudioFileProperty::AcidFlags), 0x13);
    EXPECT_EQ(without.decoder->getInt(AudioFileProperty::NumberOfBeats), 8);
    EXPECT_EQ(without.decoder->getInt(AudioFileProperty::MeterDenominator), 8);
    EXPECT_EQ(without.decoder->getInt(AudioFileProperty::MeterNumerator), 6);
    EXPECT_EQ(without.decoder->getFloat(AudioFileProperty::Tempo), tempo);

    auto with = open(file);
    ASSERT_TRUE(with.ok);
    EXPECT_EQ(with.decoder->getInt(AudioFileProperty::MidiUnityNote), 60);
    // 0x80000000 is half of the 32-bit range and is reported as 50 on a scale of 100.
    EXPECT_FLOAT_EQ(with.decoder->getFloat(AudioFileProperty::MidiPitchFraction), 50.0f);
    ASSERT_EQ(with.anchors->anchors.size(), 2u);
    const auto& backwards = with.anchors->anchors.front();
    EXPECT_EQ(backwards->getType(), AnchorType::SamplerLoop);
    EXPECT_EQ(backwards->getPosition(), 1000);
    // This loop ends before it starts. Its length is end minus start in unsigned 32 bits: 500 -
    // 1000 wraps to 4294967296 - 500 = 4294966796.
    EXPECT_EQ(backwards->getLength(), 4294966796LL);
    EXPECT_EQ(backwards->getName(), "Sampler loop 7");
    EXPECT_EQ(backwards->getInt(Anchor::playCountProperty), 3);
    // 20 - 10: the end is not counted as one more frame.
    EXPECT_EQ(with.anchors->anchors.back()->getLength(), 10);
}

struct MalformedCase
{
    const char* what;
    Bytes file;
    // Only the outcome of the open is stated. For the rest, a row passes when the calls in the
    // test run through without a crash or a hang.
    bool opens;
};

class WaveDecoderMalformedTest : public testing::TestWithParam<MalformedCase>
{
};

TEST_P(WaveDecoderMalformedTest, FailsOrClampsWithoutFault)
{
    auto o = open(GetParam().file);
    EXPECT_EQ(o.ok, GetParam().opens);
    // The reads run even when the open failed, since a caller may ignore the result. Four blocks
    // of 64 frames go well past the end of the small files, and a seek to the end with another
    // read follows.
    Signal32 block(2, 64);
    for (int i = 0; i < 4; ++i)
        o.decoder->read(block);
    o.decoder->setPosition(o.decoder->getLength());
    o.decoder->read(block);
    o.decoder->close();
    // After close the decoder must give nothing, whatever state the file left it in.
    EXPECT_EQ(o.decoder->read(block), 0);
}

// Replaces the size behind the four-byte id, low byte first, and leaves the payload alone, so the
// chunk claims more than it holds. The chunk is taken by value, so shared constants such as
// fourFrames stay intact.
Bytes withSize(Bytes chunkBytes, std::uint32_t size)
{
    chunkBytes[4] = static_cast<std::uint8_t>(size);
    chunkBytes[5] = static_cast<std::uint8_t>(size >> 8);
    chunkBytes[6] = static_cast<std::uint8_t>(size >> 16);
    chunkBytes[7] = static_cast<std::uint8_t>(size >> 24);
    return chunkBytes;
}

Bytes cueWithCount(std::uint32_t count)
{
    // One real point of 24 bytes, whose count in front is then overwritten. The chunk's own size
    // stays right, so only the count is false.
    Bytes cues = cuePoints({{1, 1}});
    cues[0] = static_cast<std::uint8_t>(count);
    cues[1] = static_cast<std::uint8_t>(count >> 8);
    cues[2] = static_cast<std::uint8_t>(count >> 16);
    cues[3] = static_cast<std::uint8_t>(count >> 24);
    return chunk("cue ", cues);
}

// The rows divide by what is damaged. A fmt chunk that is missing, empty or out of reach, or a
// data chunk that is missing or empty, means a refusal. A data size that is too large, or audio
// shorter than one frame, still opens, and so does a file whose cue, LIST, smpl, acid or ID3 chunk
// is broken.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveDecoderMalformedTest,
    testing::Values(
        MalformedCase{"empty stream", {}, false}, MalformedCase{"fifteen bytes", Bytes(15, 'R'), false},
        MalformedCase{"no RIFF", concat({text("RIFX", false), riff({stereo16Fmt, fourFrames})}), false},
        MalformedCase{"no WAVE",
                      []
                      {
                          Bytes b = riff({stereo16Fmt, fourFrames});
                          // Offset 8, behind the RIFF id and its size, is the first letter of the
                          // form type.
                          b[8] = 'X';
                          return b;
                      }(),
                      false},
        MalformedCase{"no fmt", riff({fourFrames}), false},
        MalformedCase{"fmt size 0", riff({chunk("fmt ", {}), fourFrames}), false},
        MalformedCase{"fmt larger than the file", riff({withSize(stereo16Fmt, 0x7FFFFFF0u), fourFrames}), false},
        MalformedCase{"no data", riff({stereo16Fmt}), false},
        MalformedCase{"data size 0", riff({stereo16Fmt, chunk("data", {})}), false},
        MalformedCase{"chunk size skips beyond the end",
                      riff({withSize(chunk("junk", Bytes(4, 0)), 0xFFFFFFFFu), stereo16Fmt, fourFrames}), false},
        MalformedCase{"data shorter than one frame", riff({stereo16Fmt, chunk("data", Bytes{1, 2, 3})}), true},
        MalformedCase{"huge data size", riff({stereo16Fmt, withSize(fourFrames, 0xFFFFFFFFu)}), true},
        MalformedCase{"huge cue count",
                      riff({stereo16Fmt, fourFrames, cueWithCount(0xFFFFFFFFu), list("adtl", {labl(1, "x")})}), true},
        MalformedCase{"cue chunk of 2 bytes", riff({stereo16Fmt, fourFrames, chunk("cue ", Bytes{1, 0})}), true},
        MalformedCase{"labl smaller than its id",
                      riff({stereo16Fmt, fourFrames, chunk("cue ", cuePoints({{1, 1}})),
                            list("adtl", {chunk("labl", Bytes{1, 0})})}),
                      true},
        MalformedCase{"ltxt smaller than its fields",
                      riff({stereo16Fmt, fourFrames, chunk("cue ", cuePoints({{1, 1}})),
                            list("adtl", {chunk("ltxt", Bytes(12, 1))})}),
                      true},
        MalformedCase{"labl text size huge",
                      riff({stereo16Fmt, fourFrames, chunk("cue ", cuePoints({{1, 1}})),
                            list("adtl", {withSize(labl(1, "x"), 0xFFFFFFF0u)})}),
                      true},
        MalformedCase{"one id repeated many times",
                      []
                      {
                          Bytes cues;
                          // 2000 points and 2000 labels with the same id. Pairing each with each
                          // would make four million anchors from a file of some 80 KB.
                          putLE32(cues, 2000);
                          for (int i = 0; i < 2000; ++i)
                          {
                              putLE32(cues, 5);
                              putLE32(cues, static_cast<std::uint32_t>(i));
                              // Fills the point up to its 24 bytes after the id and the position.
                              cues.resize(cues.size() + 16, 0);
                          }
                          Bytes labels;
                          for (int i = 0; i < 2000; ++i)
                          {
                              const Bytes l = labl(5, "r");
                              labels.insert(labels.end(), l.begin(), l.end());
                          }
                          return riff({stereo16Fmt, fourFrames, chunk("cue ", cues), list("adtl", {labels})});
                      }(),
                      true},
        MalformedCase{"huge loop count",
                      riff({stereo16Fmt, fourFrames,
                            []
                            {
                                Bytes b = smpl(1, 1, {{1, 1, 2}});
                                // 8 bytes of chunk header and seven fields of 4 bytes lead to the
                                // loop count, which now claims 4294967295 loops where one is
                                // present.
                                std::fill(b.begin() + 8 + 28, b.begin() + 8 + 32, std::uint8_t{0xFF});
                                return b;
                            }()}),
                      true},
        MalformedCase{"smpl header cut short", riff({stereo16Fmt, fourFrames, chunk("smpl", Bytes(20, 1))}), true},
        MalformedCase{"info sub-chunk size huge",
                      riff({stereo16Fmt, fourFrames, list("INFO", {withSize(chunk("INAM", text("x")), 0xFFFFFFF0u)})}),
                      true},
        MalformedCase{"list size 0", riff({stereo16Fmt, fourFrames, chunk("LIST", {})}), true},
        MalformedCase{"list size 2", riff({stereo16Fmt, fourFrames, chunk("LIST", Bytes{'I', 'N'})}), true},
        MalformedCase{"id3 tag claiming 256 MiB",
                      riff({stereo16Fmt, fourFrames,
                            chunk("ID3 ", Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 'T', 'I', 'T', '2'})}),
                      true},
        MalformedCase{"acid cut short", riff({stereo16Fmt, fourFrames, chunk("acid", Bytes(10, 1))}), true}),
    CaseName());

TEST(WaveDecoderTest, RepeatedCueIdsCannotMultiplyAnchors)
{
    Bytes cues;
    putLE32(cues, 3);
    for (int i = 0; i < 3; ++i)
    {
        putLE32(cues, 5);
        putLE32(cues, static_cast<std::uint32_t>(i));
        cues.resize(cues.size() + 16, 0);
    }
    auto o = open(riff({stereo16Fmt, fourFrames, chunk("cue ", cues),
                        list("adtl", {labl(5, "a"), labl(5, "b"), labl(5, "c"), labl(5, "d")})}));
    ASSERT_TRUE(o.ok);
    // Three points with four labels each would make twelve anchors. Six are expected, twice the
    // number of points, so the result grows with the cue points and not with the product.
    EXPECT_EQ(o.anchors->anchors.size(), 6u);
}

// Cue points sharing one id and one long label gave each point its own copy of the label: a 512 KB file took
// 2.8 GB. The points share the one label read, so the memory an open takes follows the file's size.
TEST(WaveDecoderTest, CuePointsSharingALabelShareItsText)
{
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    // Two sizes, because the limit below grows in step with the file. Memory that grew with points
    // times label length would be sixteen times as large for the second file, which is only four
    // times as large.
    for (const std::uint32_t halfBytes : {16u << 10, 64u << 10})
    {
        // A point takes 24 bytes, so the cue chunk and the label each make up about half of the
        // file. That is the worst mix for a copy per point: 2730 points with 64 KiB each would be
        // about 179 MB, against a limit of about 4.5 MB.
        const std::uint32_t points = halfBytes / 24;
        Bytes cues;
        putLE32(cues, points);
        for (std::uint32_t i = 0; i < points; ++i)
        {
            putLE32(cues, 1);
            // Keeps the positions within the four frames of audio.
            putLE32(cues, i % 4);
            put(cues, "data");
            putLE32(cues, 0);
            putLE32(cues, 0);
            putLE32(cues, i % 4);
        }
        const std::string name(halfBytes, 'n');
        const Bytes file = riff({stereo16Fmt, fourFrames, chunk("cue ", cues), list("adtl", {labl(1, name)})});
        SCOPED_TRACE(std::to_string(file.size()) + " bytes");
        const std::string path = codecTempPath("shared label.wav");
        writeWholeFile(path, file);

        auto anchors = std::make_shared<AnchorSupport>();
        // Started after the file has been built and written, so that the test's own copies of the
        // bytes are not counted as the decoder's.
        AllocationCounter counter;
        std::string error;
        const auto decoder = registry.createDecoderForFile(path, error, anchors);
        // Taken before the checks below, whose own strings would otherwise add to it.
        const std::int64_t peak = counter.peakBytes();
        // Removed before the first ASSERT, which would leave the test at once and the file on the
        // disk.
        std::filesystem::remove(path);
        ASSERT_TRUE(decoder) << error;
        ASSERT_EQ(anchors->anchors.size(), points);
        EXPECT_EQ(anchors->anchors.front()->getName(), name);
        EXPECT_EQ(anchors->anchors.back()->getName(), name);
        EXPECT_EQ(anchors->anchors.back()->getPosition(), (points - 1) % 4);
        // The file's bytes a few times over, and the per-point records; never a label per point.
        EXPECT_LT(peak, 32 * static_cast<std::int64_t>(file.size()) + (256 << 10))
            << (AllocationCounter::seesEveryHeapBlock() ? "all heap blocks" : "operator new only");
    }
}
} // namespace
} // namespace wavedecodertest
