/*
 * Sends generated signals through the FLAC encoder and decoder and checks samples, lengths, text
 * properties and the layout of the metadata blocks. Most tests work in memory: encodeFlac turns a
 * signal into the file's bytes, the block helpers inspect or edit those bytes, and openFlac makes
 * a decoder from them. Streams that FlacEncoder does not write come from patched bytes or from
 * direct calls to libFLAC. The interoperability tests at the end use files on disk and compare
 * with the flac and metaflac tools in both directions. Where an FlacEncoder's output is read, an
 * inner block destroys the encoder first.
 */
#include "formats/AudioFileProperty.h"
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/TextEncoding.h"
#include "formats/WaveEncoder.h"

#include "CodecTestSupport.h"
#include "FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace flaccodectest
{

namespace
{
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::FlacDecoder;
using kelm::files::FlacEncoder;
using namespace kelm::test;

// GoogleTest finds this PrintTo by argument-dependent lookup, because the row types live in the
// same namespace. The constraint keeps it to types with a `what` member, so other values keep
// their usual printing.
template <typename T>
requires requires(const T& row)
{
    row.what;
}
void PrintTo(const T& row, std::ostream* out)
{
    *out << row.what;
}

constexpr double rate = 44100.0;

// Encodes the whole signal in one write. The channel count comes from the signal, the sample rate
// is fixed. setUp runs after the number format is set and before the stream opens, so text
// properties set there are known when the file's head is written.
Bytes encodeFlac(const Signal32& signal, NumberFormat numberFormat, const std::function<void(FlacEncoder&)>& setUp = {})
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        // The encoder lives only in this block: whatever it still writes while being destroyed is
        // in the stream before streamBytes takes the bytes.
        FlacEncoder encoder;
        kelm::files::setNumberFormat(encoder, numberFormat, false);
        if (setUp)
            setUp(encoder);
        EXPECT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(signal.getNumChannels(), rate)));
        EXPECT_EQ(encoder.write(signal), signal.getNumFrames());
    }
    return streamBytes(*stream);
}

// One metadata block as found in the file. offset points at the 4-byte block header, not at the
// payload, and length counts the payload alone, so the next block starts at offset + 4 + length.
struct MetadataBlock
{
    int type;
    bool last;
    std::size_t offset;
    std::size_t length;
};

/** The metadata blocks after "fLaC", up to the one marked last. */
std::vector<MetadataBlock> metadataBlocks(const Bytes& file)
{
    std::vector<MetadataBlock> blocks;
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions can only stand in functions
    // returning void. A failure is recorded and the walk goes on.
    EXPECT_TRUE(file.size() >= 8 && std::equal(file.begin(), file.begin() + 4, "fLaC"));
    for (std::size_t at = 4; at + 4 <= file.size();)
    {
        // The length is 24 bits, big-endian: the bytes 00 00 22 give 34, the size of STREAMINFO.
        const std::size_t length = (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        // The first header byte holds two things: the top bit marks the last block, the low 7 bits
        // are the type. 0x84 is thus a last block of type 4.
        blocks.push_back({file[at] & 0x7f, (file[at] & 0x80) != 0, at, length});
        if (blocks.back().last)
            break;
        // With STREAMINFO at 4 and a length of 34, the next header is at 42.
        at += 4 + length;
    }
    return blocks;
}

/** The entries of a VORBIS_COMMENT block's payload. */
std::vector<std::string> commentEntries(const Bytes& file, const MetadataBlock& block)
{
    // Skips the block header. From here on lengths are 32-bit little-endian, unlike the big-endian
    // length in the header.
    std::size_t at = block.offset + 4;
    // Steps over the vendor string, its 4-byte length and its text, to reach the entry count.
    at += 4 + readLE32(file, at);
    const std::uint32_t count = readLE32(file, at);
    at += 4;
    std::vector<std::string> entries;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint32_t length = readLE32(file, at);
        entries.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    return entries;
}

/** The file with a VORBIS_COMMENT block of these raw entries placed right after STREAMINFO. */
Bytes withCommentBlock(Bytes file, const std::vector<std::string>& entries)
{
    // Vendor string, entry count, then each entry with its length in front. The entries go in as
    // given, with no check for "=" or valid UTF-8, so that tests can store malformed ones.
    Bytes payload;
    putLE32(payload, 4);
    put(payload, "test");
    putLE32(payload, static_cast<std::uint32_t>(entries.size()));
    for (const auto& entry : entries)
    {
        putLE32(payload, static_cast<std::uint32_t>(entry.size()));
        put(payload, entry);
    }
    // Exactly one block may carry the last flag, and it must be the final one. If STREAMINFO had
    // it, the flag moves to the new block; otherwise a later block already has it.
    const bool streamInfoWasLast = (file[4] & 0x80) != 0;
    file[4] &= 0x7f;
    Bytes block = {static_cast<std::uint8_t>(4 | (streamInfoWasLast ? 0x80 : 0)),
                   static_cast<std::uint8_t>(payload.size() >> 16), static_cast<std::uint8_t>(payload.size() >> 8),
                   static_cast<std::uint8_t>(payload.size())};
    block.insert(block.end(), payload.begin(), payload.end());
    // 42 is where STREAMINFO ends: 4 bytes of "fLaC", 4 of block header and 34 of payload.
    file.insert(file.begin() + 8 + 34, block.begin(), block.end());
    return file;
}

// A failed open is recorded as a test failure but the decoder is still returned, so callers need
// no null check.
std::shared_ptr<FlacDecoder> openFlac(const Bytes& file)
{
    auto decoder = std::make_shared<FlacDecoder>();
    EXPECT_TRUE(decoder->openStream(streamOf(file)));
    return decoder;
}

// One row of the depth table. bits sets the grid of the source samples, so that the written format
// can hold them exactly; readBack is separate from written because the two differ for signed
// 8-bit.
struct DepthCase
{
    const char* what;
    NumberFormat written;
    int bits;
    NumberFormat readBack;
    int channels;
};

class FlacDepthTest : public testing::TestWithParam<DepthCase>
{
};

// Exact equality is possible only because the source already lies on the grid of the target depth,
// leaving nothing to round.
TEST_P(FlacDepthTest, RoundTripIsExactAndReportsItsNumberFormat)
{
    const auto& c = GetParam();
    const Signal32 source = makeGridSignal(c.channels, 9000, c.bits);
    const auto decoder = openFlac(encodeFlac(source, c.written));
    EXPECT_EQ(decoder->getLength(), 9000);
    EXPECT_EQ(decoder->getFormat(), kelm::audio::makeChannelLayout(c.channels, rate));
    // No row expects float64, the value passed in here, so getting it back fails the test.
    EXPECT_EQ(kelm::files::getNumberFormat(*decoder, NumberFormat::float64), c.readBack);
    EXPECT_TRUE(sameSamples(source, decodeAll(*decoder, 4000)));
}

// The signed8 row is written as pcm8Signed yet reads back as pcm8: the decoder reports one 8-bit
// format for both.
INSTANTIATE_TEST_SUITE_P(Depths, FlacDepthTest,
                         testing::Values(DepthCase{"unsigned8", NumberFormat::pcm8, 8, NumberFormat::pcm8, 1},
                                         DepthCase{"signed8", NumberFormat::pcm8Signed, 8, NumberFormat::pcm8, 2},
                                         DepthCase{"pcm16", NumberFormat::pcm16, 16, NumberFormat::pcm16, 2},
                                         DepthCase{"pcm24six", NumberFormat::pcm24, 24, NumberFormat::pcm24, 6}),
                         CaseName());

// Besides the refused open, this checks that write on an encoder that never opened takes no frames
// and returns 0.
TEST(FlacCodecTest, FormatsFlacDoesNotHoldFailTheOpen)
{
    for (const int value : {4, 5, 6, 42, -1})
    {
        FlacEncoder encoder;
        kelm::files::setNumberFormat(encoder, static_cast<NumberFormat>(value), false);
        EXPECT_FALSE(
            encoder.openStream(std::make_shared<kelm::files::MemoryStream>(), kelm::audio::makeChannelLayout(2, rate)))
            << value;
        EXPECT_EQ(encoder.write(Signal32(2, 16, 0.0f)), 0);
    }
    // FLAC holds at most 8 channels. No number format is set here, so the channel count is what
    // differs from a plain open.
    FlacEncoder nineChannels;
    EXPECT_FALSE(nineChannels.openStream(std::make_shared<kelm::files::MemoryStream>(),
                                         kelm::audio::makeChannelLayout(9, rate)));
}

// Checks how floats become 24-bit integers: values out of range are limited, NaN becomes 0 and
// fractions are cut toward zero.
TEST(FlacCodecTest, TwentyFourBitSamplesAreLimitedAndTruncated)
{
    Signal32 edges(1, 7);
    const float nan = std::nanf("");
    // Half a step above 0.25 and below -0.25 (floats hold them exactly there) go toward zero.
    const float values[] = {1.0f, -1.0f, 2.0f, -2.0f, nan, 0.25f + 0.5f / 8388608.0f, -0.25f - 0.5f / 8388608.0f};
    for (int i = 0; i < 7; ++i)
        edges.getWritePointer(0)[i] = values[i];
    const auto decoder = openFlac(encodeFlac(edges, NumberFormat::pcm24));
    const Signal32 decoded = decodeAll(*decoder);
    ASSERT_EQ(decoded.getNumFrames(), 7);
    // One 24-bit step. Full scale is not symmetric: 1.0 would be 8,388,608, one more than the
    // largest value, so it reads back as 1 - lsb, while -1.0 is held exactly.
    const float lsb = 1.0f / 8388608.0f;
    // 0.25 plus half a step is 2,097,152.5 steps and gives 2,097,152. The negative twin gives
    // -2,097,152; rounding down instead would give -2,097,153 and fail.
    const float expected[] = {1.0f - lsb, -1.0f, 1.0f - lsb, -1.0f, 0.0f, 0.25f, -0.25f};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(decoded.getReadPointer(0)[i], expected[i]) << "sample " << i;
}

TEST(FlacCodecTest, WithoutTextPropertiesTheFileHasNoVorbisComment)
{
    const Bytes file = encodeFlac(makeGridSignal(2, 3000, 16), NumberFormat::pcm16);
    const auto blocks = metadataBlocks(file);
    // STREAMINFO alone, type 0. It must also carry the last flag, or a reader would take the audio
    // frames for another block.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, 0);
    EXPECT_TRUE(blocks[0].last);
    // The marker moved to STREAMINFO leaves the file whole.
    EXPECT_TRUE(sameSamples(makeGridSignal(2, 3000, 16), decodeAll(*openFlac(file))));
}

// The file's order is fixed by the encoder, not by the order of the setString calls: the second
// case sets nine properties from Track to Title and expects them from TITLE to TRACK.
TEST(FlacCodecTest, CommentsAreWrittenInTheirOrderAndReadBack)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, std::string>> properties;
        std::vector<std::string> entries;
    };
    // In the last case the lone byte 0xFF is not UTF-8 and is stored as EF BF BD, the replacement
    // character. The literals are split before "b" because a hex escape would otherwise swallow it
    // as another digit.
    const Case cases[] = {
        {"track only", {{AudioFileProperty::Track, "7"}}, {"TRACK=7"}},
        {"all nine",
         {{AudioFileProperty::Track, "3"},
          {AudioFileProperty::Isrc, "XX0000000001"},
          {AudioFileProperty::Description, "Side A"},
          {AudioFileProperty::Copyright, "(c) 1977"},
          {AudioFileProperty::Date, "1977"},
          {AudioFileProperty::Genre, "Blues"},
          {AudioFileProperty::Album, "Album"},
          {AudioFileProperty::Artist, "Artiste é"},
          {AudioFileProperty::Title, "Title"}},
         {"TITLE=Title", "ARTIST=Artiste é", "ALBUM=Album", "GENRE=Blues", "DATE=1977", "COPYRIGHT=(c) 1977",
          "DESCRIPTION=Side A", "ISRC=XX0000000001", "TRACK=3"}},
        {"invalid UTF-8 repaired",
         {{AudioFileProperty::Album, "a\xff"
                                     "b"}},
         {"ALBUM=a\xEF\xBF\xBD"
          "b"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Bytes file = encodeFlac(makeGridSignal(1, 2000, 16), NumberFormat::pcm16,
                                      [&](FlacEncoder& encoder)
                                      {
                                          for (const auto& [id, text] : c.properties)
                                              encoder.setString(id, text);
                                      });
        const auto blocks = metadataBlocks(file);
        // Just STREAMINFO and the comment block; the comment block is of type 4.
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[1].type, 4);
        EXPECT_EQ(commentEntries(file, blocks[1]), c.entries);

        const auto decoder = openFlac(file);
        // The decoder must return the repaired text, not the bytes that were set, hence the
        // comparison with sanitizeUtf8.
        for (const auto& [id, text] : c.properties)
            EXPECT_EQ(decoder->getString(id), kelm::files::sanitizeUtf8(text));
    }
}

// Of the two titles in different case the later one wins. An unknown name, an entry without "="
// and one with an empty name are skipped without failing the open. In the genre, C3 opens a
// two-byte character that 28 does not continue, so C3 is replaced and "(" is kept.
TEST(FlacCodecTest, CommentNamesAreMatchedWithoutCaseAndOthersIgnored)
{
    const Bytes file = withCommentBlock(
        encodeFlac(makeGridSignal(1, 1000, 16), NumberFormat::pcm16),
        {"artist=Low", "Title=First", "TITLE=Second", "COMMENT=ignored", "noequals", "=nameless", "GENRE=\xC3\x28"});
    const auto decoder = openFlac(file);
    EXPECT_EQ(decoder->getString(AudioFileProperty::Artist), "Low");
    EXPECT_EQ(decoder->getString(AudioFileProperty::Title), "Second");
    EXPECT_EQ(decoder->getString(AudioFileProperty::Genre), "\xEF\xBF\xBD(");
    // Seven entries go in and three texts come out: artist, title and genre. Counting them shows
    // that the ignored entries left no property behind.
    int texts = 0;
    for (const auto& [id, value] : decoder->getProperties())
        texts += value.is<std::string>() ? 1 : 0;
    EXPECT_EQ(texts, 3);
    EXPECT_EQ(decoder->getLength(), 1000);
}

TEST(FlacCodecTest, ReadsOfAnyLengthCrossTheLibrarysBlocks)
{
    // Level 5 at 44.1 kHz makes frames of 4,096 samples.
    const Signal32 source = makeGridSignal(2, 40000, 16);
    const auto decoder = openFlac(encodeFlac(source, NumberFormat::pcm16));

    // Reads of 1,000 do not divide 4,096, so the second one must go on from samples left over in a
    // decoded block.
    Signal32 block(2, 1000);
    ASSERT_EQ(decoder->read(block), 1000);
    EXPECT_TRUE(sameSamples(source.getRegion(0, 1000), block));
    ASSERT_EQ(decoder->read(block), 1000);
    EXPECT_TRUE(sameSamples(source.getRegion(1000, 1000), block));
    EXPECT_EQ(decoder->getPosition(), 2000);

    // 12345 lies 57 samples into the fourth block, which starts at 12288, so the decoder must drop
    // the samples before it.
    ASSERT_TRUE(decoder->setPosition(12345));
    ASSERT_EQ(decoder->read(block), 1000);
    EXPECT_TRUE(sameSamples(source.getRegion(12345, 1000), block));

    ASSERT_TRUE(decoder->setPosition(30000));
    // Filled with 1.0 so that the silence checked below must have been written by read. From 30000
    // only 10,000 of the 65,536 frames remain, which leaves 55,536 to clear.
    Signal32 big(2, 65536, 1.0f);
    ASSERT_EQ(decoder->read(big), 10000);
    EXPECT_TRUE(sameSamples(source.getRegion(30000, 10000), big.getRegion(0, 10000)));
    // Maximum and minimum are both tested: only together do they show that the samples are zero,
    // as a maximum of 0 would allow negative values.
    EXPECT_EQ(big.getRegion(10000, 55536).getChannelMaxima(), std::vector<float>(2, 0.0f));
    EXPECT_EQ(big.getRegion(10000, 55536).getChannelMinima(), std::vector<float>(2, 0.0f));
    EXPECT_EQ(decoder->getPosition(), 40000);
    EXPECT_EQ(decoder->read(block), 0);

    // The length itself is not a valid position; 39999 is the last. Seeking back must still work
    // after the end was reached and after this refusal.
    EXPECT_FALSE(decoder->setPosition(40000));
    ASSERT_TRUE(decoder->setPosition(0));
    ASSERT_EQ(decoder->read(block), 1000);
    EXPECT_TRUE(sameSamples(source.getRegion(0, 1000), block));

    // Three channels against the stream's two: read refuses, returns 0 and still clears the
    // buffer, so no old samples are left to be taken for audio.
    Signal32 wrongShape(3, 100, 1.0f);
    EXPECT_EQ(decoder->read(wrongShape), 0);
    EXPECT_EQ(wrongShape.getChannelMaxima(), std::vector<float>(3, 0.0f));
}

/** A FLAC stream of another depth than the user formats, made with the library directly. */
Bytes encodeWithLibrary(const std::vector<FLAC__int32>& samples, unsigned bits)
{
    Bytes out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_sample_rate(encoder, 44100);
    // The lambda captures nothing, so that it converts to the C callback pointer; the target
    // vector travels through the client pointer instead.
    const auto write =
        [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* client)
    {
        auto& target = *static_cast<Bytes*>(client);
        target.insert(target.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // The null arguments are the seek, tell and metadata callbacks. Without seek the library
    // cannot return to STREAMINFO at the end. The last argument is the client pointer handed to
    // write.
    EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, nullptr, &out),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    EXPECT_TRUE(
        FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<unsigned>(samples.size())));
    // Finishing pushes the last, partly filled block through the write callback, so it must come
    // before out is returned and before the encoder is deleted.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return out;
}

// A 20-bit stream matches none of the user formats: the decoder leaves the property out but still
// scales the samples to full range.
TEST(FlacCodecTest, OtherDepthsDecodeScaledWithoutANumberFormat)
{
    std::vector<FLAC__int32> samples;
    for (int i = 0; i < 5000; ++i)
        samples.push_back(static_cast<FLAC__int32>(std::lround(400000.0 * std::sin(i * 0.01))) + (i % 7));
    // The two ends of the 20-bit range; the sine before them stays within about 400,006.
    samples.push_back(524287);
    samples.push_back(-524288);
    // Without seeking back the library cannot fill in the total: the stream states 0 samples, as piped
    // encoders leave it.
    const auto decoder = openFlac(encodeWithLibrary(samples, 20));
    EXPECT_FALSE(decoder->hasProperty(AudioFileProperty::NumberFormat));
    EXPECT_EQ(decoder->getLength(), static_cast<std::int64_t>(samples.size()));
    const Signal32 decoded = decodeAll(*decoder, 777);
    ASSERT_EQ(decoded.getNumFrames(), static_cast<int>(samples.size()));
    // The divisor is 2 to the power 19. A 20-bit integer fits a float's 24-bit mantissa and
    // dividing by a power of two loses nothing, so exact comparison holds.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(decoded.getReadPointer(0)[i], static_cast<float>(samples[i]) / 524288.0f) << i;
}

// With no total stated, the decoder has to find the length from the frames, and the samples must
// still decode in full from the start afterwards.
TEST(FlacCodecTest, AStatedTotalOfZeroIsCountedAtOpen)
{
    const Signal32 source = makeGridSignal(2, 23456, 16);
    Bytes file = encodeFlac(source, NumberFormat::pcm16);
    // STREAMINFO: the low 4 bits of byte 21 and bytes 22 to 25 hold the total; the MD5 follows.
    file[8 + 13] &= 0xF0;
    // Clears bytes 22 to 41, the other 4 bytes of the total and the 16 of the MD5. In byte 21 only
    // the low half was cleared, since its high half belongs to the sample depth.
    std::fill(file.begin() + 8 + 14, file.begin() + 8 + 34, std::uint8_t{0});
    const auto decoder = openFlac(file);
    EXPECT_EQ(decoder->getLength(), 23456);
    EXPECT_TRUE(sameSamples(source, decodeAll(*decoder)));
}

// ------------------------------------------------------------------------------------------------------------
// Interoperability with the reference command-line tools (fixtures made at test time).

TEST(FlacInteropTest, FlacTestsOurFilesAndMetaflacListsExactlyOurTags)
{
    // A missing tool fails the test instead of skipping it.
    ASSERT_EQ(describeMissingTools({"flac", "metaflac"}), "");
    for (const auto numberFormat : {NumberFormat::pcm8, NumberFormat::pcm16, NumberFormat::pcm24})
    {
        const std::string path = codecTempPath("ours-" + std::to_string(static_cast<int>(numberFormat)) + ".flac");
        {
            FlacEncoder encoder;
            kelm::files::setNumberFormat(encoder, numberFormat, false);
            encoder.setString(AudioFileProperty::Title, "Title");
            encoder.setString(AudioFileProperty::Artist, "Artiste é");
            encoder.setString(AudioFileProperty::Track, "4");
            ASSERT_TRUE(encoder.openFile(path, kelm::audio::makeChannelLayout(2, rate)));
            // The source has a 24-bit grid for each format, so the 8-bit and 16-bit files lose
            // detail. That does no harm here, as only the file's integrity and tags are checked,
            // not its samples.
            ASSERT_EQ(encoder.write(makeGridSignal(2, 30000, 24)), 30000);
        }
        EXPECT_TRUE(runTool({"flac", "-t", "-s", path}).has_value()) << path;
        const auto tags = runTool({"metaflac", "--export-tags-to=-", path});
        ASSERT_TRUE(tags.has_value());
        // Comparing the whole export catches an extra tag or a changed order as well as a wrong
        // text.
        EXPECT_EQ(std::string(tags->begin(), tags->end()), "TITLE=Title\nARTIST=Artiste é\nTRACK=4\n");
    }
    // A mono file with neither text properties nor a number format set, to have the tool check the
    // encoder's defaults and a file without a comment block.
    const std::string bare = codecTempPath("ours-bare.flac");
    {
        FlacEncoder encoder;
        ASSERT_TRUE(encoder.openFile(bare, kelm::audio::makeChannelLayout(1, rate)));
        ASSERT_EQ(encoder.write(makeGridSignal(1, 5000, 16)), 5000);
    }
    EXPECT_TRUE(runTool({"flac", "-t", "-s", bare}).has_value());
}

// One file made by the flac tool. bits gives both the source grid and the sample width of the raw
// output; level is the tool's compression option, passed as it stands.
struct ToolFileCase
{
    const char* what;
    NumberFormat waveFormat;
    int bits;
    const char* level;
};

class FlacToolFileTest : public testing::TestWithParam<ToolFileCase>
{
};

// The opposite direction: our wave file is compressed by the tool, and the tool's own decode is
// the reference for our decoder. Errors in the wave step cannot hide a decoder fault, since both
// decodes start from the same FLAC file.
TEST_P(FlacToolFileTest, DecodesBitExactAgainstFlacDecode)
{
    ASSERT_EQ(describeMissingTools({"flac", "metaflac"}), "");
    const auto& c = GetParam();
    const std::string wave = codecTempPath(std::string("tool-") + c.what + ".wav");
    const std::string flac = codecTempPath(std::string("tool-") + c.what + ".flac");
    {
        kelm::files::WaveEncoder encoder;
        kelm::files::setNumberFormat(encoder, c.waveFormat, false);
        ASSERT_TRUE(encoder.openFile(wave, kelm::audio::makeChannelLayout(2, rate)));
        ASSERT_EQ(encoder.write(makeGridSignal(2, 50000, c.bits, 7)), 50000);
    }
    // The -f option lets the tool overwrite a file left by an earlier run.
    ASSERT_TRUE(runTool({"flac", "-s", "-f", c.level, wave, "-o", flac}).has_value());
    // Headerless samples on standard output, signed at each depth, 8-bit included, so one
    // conversion serves all rows.
    const auto raw =
        runTool({"flac", "-s", "-d", "-c", "--force-raw-format", "--endian=little", "--sign=signed", flac});
    ASSERT_TRUE(raw.has_value());
    // Bytes per sample and depth: 24 bits make 3 bytes, so 50,000 stereo frames are 300,000 bytes.
    const Signal32 reference = rawToSignal(*raw, 2, c.bits / 8, c.bits);
    ASSERT_EQ(reference.getNumFrames(), 50000);

    auto decoder = std::make_shared<FlacDecoder>();
    ASSERT_TRUE(decoder->openFile(flac));
    EXPECT_EQ(decoder->getLength(), 50000);
    EXPECT_TRUE(sameSamples(reference, decodeAll(*decoder, 65536)));
}

// The 16-bit and 24-bit depths run at two compression levels, so that the decoder meets
// differently coded frames of the same audio.
INSTANTIATE_TEST_SUITE_P(Tools, FlacToolFileTest,
                         testing::Values(ToolFileCase{"u8_level5", NumberFormat::pcm8, 8, "-5"},
                                         ToolFileCase{"s16_level5", NumberFormat::pcm16, 16, "-5"},
                                         ToolFileCase{"s16_level8", NumberFormat::pcm16, 16, "-8"},
                                         ToolFileCase{"s24_level5", NumberFormat::pcm24, 24, "-5"},
                                         ToolFileCase{"s24_level8", NumberFormat::pcm24, 24, "-8"}),
                         CaseName());
} // namespace
} // namespace flaccodectest
