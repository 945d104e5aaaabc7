/*
 * Exercises the WAVE encoder by writing short signals to in-memory or simulated streams and
 * judging the bytes that come out. Some tests compare raw header fields and chunk payloads at
 * fixed offsets, while others feed the file back through the decoder and compare audio, anchors
 * and properties. Properties and the anchor source are set on the encoder first, then the stream
 * is opened, blocks are written, and the file is closed by finish or by the destructor. Because
 * closing adds the trailing chunks and settles the sizes, bytes are inspected only after that
 * step. The last tests cover streams with limits: a disk that fills up, writing without allocation
 * and the 32-bit size ceiling.
 */
#include "formats/WaveEncoder.h"
#include "formats/AudioFileProperty.h"
#include "formats/MetaPicture.h"
#include "formats/WaveDecoder.h"

#include "tests/formats/FormatsTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FullDiskStream.h"

#include <gtest/gtest.h>

#include <random>

namespace waveencodertest
{

namespace
{
using kelm::Anchor;
using kelm::AnchorSupport;
using kelm::AnchorType;
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::MetaPicture;
using kelm::files::WaveDecoder;
using kelm::files::WaveEncoder;
using namespace kelm::test;

// Limits the printer below to types with a member called what, so other parameter types keep
// GoogleTest's own printing. The test rows live in the same namespace, which lets GoogleTest find
// the overload by argument-dependent lookup and show a row's label instead of its raw bytes.
template <typename T>
requires requires(const T& row)
{
    row.what;
}
void PrintTo(const T& row, std::ostream* out)
{
    *out << row.what;
}

/** Encodes through a memory stream; the file is finished when the encoder goes. */
Bytes encode(const std::function<void(WaveEncoder&)>& setUp, const AudioFormat& format,
             const std::vector<Signal32>& blocks = {}, bool* opened = nullptr)
{
    // Held outside the inner scope so the stream outlives the encoder and can still be read once
    // the destructor has completed the file.
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        WaveEncoder encoder;
        // Runs before opening because the number format is judged at that moment: an unsupported
        // one makes openStream fail.
        setUp(encoder);
        const bool ok = encoder.openStream(stream, format);
        if (opened != nullptr)
            *opened = ok;
        // A short write shows up as a failed expectation but does not stop the loop, so the caller
        // still gets whatever bytes were produced.
        for (const auto& block : blocks)
            EXPECT_EQ(encoder.write(block), block.getNumFrames());
    }
    return contents(*stream);
}

void noSetUp(WaveEncoder&) {}

/** The chunk ids after "WAVE", in file order. */
std::vector<std::string> chunkIds(const Bytes& file)
{
    std::vector<std::string> ids;
    // Starts at 12 to step over "RIFF", the 4-byte size and "WAVE". The condition requires a whole
    // 8-byte chunk header, so the id and size reads stay inside the file, and an empty file gives
    // an empty list.
    for (std::size_t at = 12; at + 8 <= file.size();)
    {
        ids.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4);
        const std::uint32_t size = readLE32(file, at + 4);
        // Chunks begin on even offsets, but the size field leaves out the pad byte. A 3-byte
        // payload therefore advances by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return ids;
}

/** The payload of the first chunk with that id after "WAVE". */
Bytes payloadOf(const Bytes& file, const std::string& id)
{
    for (std::size_t at = 12; at + 8 <= file.size();)
    {
        const std::uint32_t size = readLE32(file, at + 4);
        // Ids are four characters including trailing spaces, as in "cue " and "smpl". When an id
        // occurs twice, as LIST can, the earlier chunk wins. The returned bytes leave out the pad.
        if (std::equal(id.begin(), id.end(), file.begin() + static_cast<long>(at)))
            return Bytes(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    // An absent chunk and a chunk without payload look alike here, so tests that index into the
    // result at fixed offsets depend on the chunk being present.
    return {};
}

// Keeps the decoder alive next to its results, since tests query properties from it after the
// audio has been read.
struct Decoded
{
    std::shared_ptr<WaveDecoder> decoder = std::make_shared<WaveDecoder>();
    std::shared_ptr<AnchorSupport> anchors = std::make_shared<AnchorSupport>();
    Signal32 audio;
};

Decoded decode(const Bytes& file)
{
    Decoded d;
    // Attached before opening so the target is already in place when the decoder comes to the
    // marker chunks.
    d.decoder->setAnchorTarget(d.anchors);
    EXPECT_TRUE(d.decoder->openStream(memoryStream(file)));
    d.audio = Signal32(d.decoder->getFormat().getNumChannels(), static_cast<int>(d.decoder->getLength()));
    // Files encoded without blocks have length zero, so there is nothing to read and the signal
    // stays empty.
    if (d.audio.getNumFrames() > 0)
    {
        EXPECT_EQ(d.decoder->read(d.audio), d.audio.getNumFrames());
    }
    return d;
}

// Pins the complete file for the simplest case. Two channels of 2 bytes make 4 bytes a frame, so
// the rate is 44100 * 4 = 176400 bytes a second and three frames fill 12 data bytes. The format
// chunk has 18 bytes: 16 of fields plus a 2-byte extension length of zero.
TEST(WaveEncoderTest, StereoSixteenBitHeaderBytes)
{
    Signal32 block(2, 3, 0.25f);
    const Bytes file = encode(noSetUp, kelm::audio::makeChannelLayout(2, 44100.0), {block});
    Bytes expected;
    put(expected, "RIFF");
    // Taken from the actual file, yet still a real check: the final comparison also fixes the
    // total length at 58 bytes, so this field has to be 50.
    putLE32(expected, static_cast<std::uint32_t>(file.size() - 8));
    put(expected, "WAVEfmt ");
    putLE32(expected, 18);
    expected.insert(expected.end(), {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04, 0x00,
                                     0x10, 0x00, 0x00, 0x00});
    put(expected, "data");
    putLE32(expected, 12);
    // Three frames of two channels give six samples, and 0.25 * 32768 = 8192.
    for (int i = 0; i < 6; ++i)
        putLE16(expected, 8192);
    EXPECT_EQ(file, expected);
}

// One layout and number format together with the header fields expected for it. An omitted
// subFormat means sixteen zero bytes.
struct ExtensibleCase
{
    const char* what;
    std::vector<ChannelType> channels;
    NumberFormat numberFormat;
    std::uint16_t tag;
    std::uint32_t mask;
    std::array<std::uint8_t, 16> subFormat;
};

// The two sub-format values differ only in their first byte, which equals the format tag of the
// matching rows: 1 for integer samples, 3 for floating point.
constexpr std::array<std::uint8_t, 16> pcmGuid = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
constexpr std::array<std::uint8_t, 16> floatGuid = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

class WaveEncoderExtensibleTest : public testing::TestWithParam<ExtensibleCase>
{
};

// Reads the fields at their fixed offsets: 12 is the frame size, 14 the bits per sample, 16 the
// extension length, 18 the valid bits, 20 the speaker mask and 24 the sub-format. The extension
// length of 22 plus the first 18 bytes gives the 40. For six channels of 24 bits the frame size is
// 3 * 6 = 18.
TEST_P(WaveEncoderExtensibleTest, ThreeOrMoreChannelsGetTheFortyByteFormat)
{
    const auto& c = GetParam();
    AudioFormat format{c.channels, 48000.0};
    const Bytes file = encode([&](WaveEncoder& e) { kelm::files::setNumberFormat(e, c.numberFormat, false); }, format);
    const Bytes fmt = payloadOf(file, "fmt ");
    // Stops the test on a wrong size, because the reads below index up to the fortieth byte.
    ASSERT_EQ(fmt.size(), 40u);
    const auto bytesPerSample = static_cast<std::uint16_t>(kelm::audio::getBytesPerSample(c.numberFormat));
    EXPECT_EQ(readLE16(fmt, 0), c.tag);
    EXPECT_EQ(readLE16(fmt, 2), c.channels.size());
    EXPECT_EQ(readLE16(fmt, 12), bytesPerSample * c.channels.size());
    EXPECT_EQ(readLE16(fmt, 14), bytesPerSample * 8);
    EXPECT_EQ(readLE16(fmt, 16), 22);
    EXPECT_EQ(readLE16(fmt, 18), bytesPerSample * 8);
    EXPECT_EQ(readLE32(fmt, 20), c.mask);
    EXPECT_EQ(Bytes(fmt.begin() + 24, fmt.end()), Bytes(c.subFormat.begin(), c.subFormat.end()));
}

using CT = ChannelType;
// Each mask is the sum of its speakers' bits: Left 0x1, Right 0x2 and SideLeft 0x200 give 0x203.
// In the Surround row the mask is 0x1, so Right, which comes after the channel without a bit, is
// not counted either. That row and the undefined one also expect an all-zero sub-format.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveEncoderExtensibleTest,
    testing::Values(
        ExtensibleCase{"three channel pcm", {CT::Left, CT::Right, CT::Center}, NumberFormat::pcm16, 1, 0x7, pcmGuid},
        ExtensibleCase{"six channel 24 bit",
                       {CT::Left, CT::Right, CT::Center, CT::LowFrequencyEffects, CT::LeftSurround, CT::RightSurround},
                       NumberFormat::pcm24,
                       1,
                       0x3F,
                       pcmGuid},
        ExtensibleCase{"float", {CT::Left, CT::Right, CT::SideLeft}, NumberFormat::float32, 3, 0x203, floatGuid},
        ExtensibleCase{"double gets the float sub-format",
                       {CT::Left, CT::Right, CT::TopRearRight},
                       NumberFormat::float64,
                       3,
                       0x20003,
                       floatGuid},
        ExtensibleCase{"surround has no bit", {CT::Left, CT::Surround, CT::Right}, NumberFormat::pcm16, 1, 0x1, {}},
        ExtensibleCase{
            "undefined channels", {CT::Undefined, CT::Undefined, CT::Undefined}, NumberFormat::pcm8, 1, 0, {}}),
    CaseName());

struct RoundTripCase
{
    const char* what;
    NumberFormat numberFormat;
    int channels;
};

class WaveEncoderRoundTripTest : public testing::TestWithParam<RoundTripCase>
{
};

/** Samples every format holds exactly: random codes of the format (integers) or random floats. */
Signal32 exactSignal(NumberFormat format, int channels, int frames, unsigned seed)
{
    // A fixed seed gives the same samples on each run, so a failure can be reproduced.
    std::mt19937 random(seed);
    Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            float v = 0.0f;
            switch (format)
            {
            case NumberFormat::pcm8:
                // The 256 possible values run from -127/128 up to exactly 1.0; -1.0 is not among
                // them.
                v = static_cast<float>(static_cast<int>(random() % 256) - 127) / 128.0f;
                break;
            case NumberFormat::pcm16:
                v = static_cast<float>(static_cast<int>(random() % 65536) - 32768) / 32768.0f;
                break;
            case NumberFormat::pcm24:
            // 32-bit samples use 24-bit codes as well, because a float has 24 significant bits and
            // could not carry an arbitrary 32-bit code unchanged.
            case NumberFormat::pcm32:
                v = static_cast<float>(static_cast<int>(random() % 16777216) - 8388608) / 8388608.0f;
                break;
            default:
                // The range goes well beyond full scale, so the float formats must store such
                // values without clipping. A double holds any float exactly, which lets both
                // formats share this branch.
                v = std::uniform_real_distribution<float>(-4.0f, 4.0f)(random);
            }
            signal.getWritePointer(c)[i] = v;
        }
    return signal;
}

// Writes two blocks of different length and seed, then expects them back to back. Comparing with
// plain equality is valid because exactSignal yields only values the format can represent.
TEST_P(WaveEncoderRoundTripTest, ReadsBackBitExact)
{
    const auto& c = GetParam();
    const int frames = 1001; // odd, so 8-bit mono data needs its pad byte
    const Signal32 first = exactSignal(c.numberFormat, c.channels, frames, 1);
    const Signal32 second = exactSignal(c.numberFormat, c.channels, 17, 2);
    const Bytes file = encode([&](WaveEncoder& e) { kelm::files::setNumberFormat(e, c.numberFormat, false); },
                              kelm::audio::makeChannelLayout(c.channels, 22050.0), {first, second});
    // The RIFF size does not count its own 4 bytes or the id before it.
    EXPECT_EQ(readLE32(file, 4), file.size() - 8);
    EXPECT_EQ(file.size() % 2, 0u);
    const Decoded d = decode(file);
    EXPECT_EQ(d.decoder->getEnum<NumberFormat>(AudioFileProperty::NumberFormat), c.numberFormat);
    // Guards the pointer reads below, which would run past the signal if frames were missing.
    ASSERT_EQ(d.audio.getNumFrames(), frames + 17);
    for (int ch = 0; ch < c.channels; ++ch)
    {
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ(d.audio.getReadPointer(ch)[i], first.getReadPointer(ch)[i]) << ch << " " << i;
        // The second block has to start right at frame 1001, so a gap or overlap between writes
        // would show here.
        for (int i = 0; i < 17; ++i)
            ASSERT_EQ(d.audio.getReadPointer(ch)[frames + i], second.getReadPointer(ch)[i]);
    }
}

// The three and six channel rows also take the 40-byte format chunk through the decoder, while the
// mono and stereo rows use the short one.
INSTANTIATE_TEST_SUITE_P(Cases, WaveEncoderRoundTripTest,
                         testing::Values(RoundTripCase{"u8 mono", NumberFormat::pcm8, 1},
                                         RoundTripCase{"s16 stereo", NumberFormat::pcm16, 2},
                                         RoundTripCase{"s24 three", NumberFormat::pcm24, 3},
                                         RoundTripCase{"s32 stereo", NumberFormat::pcm32, 2},
                                         RoundTripCase{"f32 mono", NumberFormat::float32, 1},
                                         RoundTripCase{"f64 six", NumberFormat::float64, 6}),
                         CaseName());

// With the short format chunk the audio starts at 12 + 8 + 18 + 8 = 46, and the data size sits
// just before it at 42. Three 8-bit samples need one pad byte, giving 50 bytes in all, while the
// size field and the decoded length both stay at 3.
TEST(WaveEncoderTest, OddDataGetsAnUncountedPadByte)
{
    const Bytes file = encode([](WaveEncoder& e) { kelm::files::setNumberFormat(e, NumberFormat::pcm8, false); },
                              kelm::audio::makeChannelLayout(1, 8000.0), {Signal32(1, 3, 0.0f)});
    EXPECT_EQ(readLE32(file, 42), 3u);
    EXPECT_EQ(file.size(), 46u + 3u + 1u);
    EXPECT_EQ(decode(file).decoder->getLength(), 3);
}

// The 16 is read at offset 14 of the format chunk, from an encoder whose number format was never
// set. A format that cannot be written makes opening fail and leaves the stream without a single
// byte.
TEST(WaveEncoderTest, NumberFormatDefaultsToSixteenBitsAndUnknownFormatsFail)
{
    EXPECT_EQ(readLE16(payloadOf(encode(noSetUp, kelm::audio::makeChannelLayout(1, 8000.0)), "fmt "), 14), 16);

    for (const auto bad : {NumberFormat::pcm8Signed, static_cast<NumberFormat>(9)})
    {
        // Starts as true so that the false checked below can only come from openStream.
        bool opened = true;
        const Bytes file = encode([&](WaveEncoder& e) { kelm::files::setNumberFormat(e, bad, false); },
                                  kelm::audio::makeChannelLayout(1, 8000.0), {}, &opened);
        EXPECT_FALSE(opened);
        EXPECT_TRUE(file.empty());
    }
}

TEST(WaveEncoderTest, ImpossibleFormatsFailWithoutWriting)
{
    // In turn: no channels, a rate below one hertz, a rate above the 32-bit maximum of 4294967295,
    // and a rate that is not a number.
    const AudioFormat formats[] = {{{}, 44100.0},
                                   kelm::audio::makeChannelLayout(1, 0.3),
                                   kelm::audio::makeChannelLayout(1, 5.0e9),
                                   kelm::audio::makeChannelLayout(1, std::nan(""))};
    for (const auto& format : formats)
    {
        bool opened = true;
        EXPECT_TRUE(encode(noSetUp, format, {}, &opened).empty());
        EXPECT_FALSE(opened);
    }
    // An encoder that was never opened takes no frames and reports this through the count, not
    // through an exception.
    WaveEncoder encoder;
    EXPECT_EQ(encoder.write(Signal32(1, 10, 0.0f)), 0);
}

// A refused block does not close the encoder: the matching block that follows is still taken in
// full.
TEST(WaveEncoderTest, BlockWithOtherChannelCountIsRefused)
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    WaveEncoder encoder;
    ASSERT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, 8000.0)));
    EXPECT_EQ(encoder.write(Signal32(1, 10, 0.0f)), 0);
    EXPECT_EQ(encoder.write(Signal32(2, 10, 0.0f)), 10);
}

// Position and length are in sample frames. The round trip below shows this, where position 10 in
// 16-bit stereo becomes byte offset 40.
std::shared_ptr<Anchor> anchor(AnchorType type, std::int64_t position, std::int64_t length, const std::string& name)
{
    auto a = std::make_shared<Anchor>(type, position, length);
    a->setName(name);
    return a;
}

// Anchors are added out of position order and with mixed types to show where each one goes: labels
// and regions become cue points, the loop goes to the sampler chunk, and the track split is
// dropped.
TEST(WaveEncoderTest, MarkersRegionsAndLoopsRoundTrip)
{
    auto source = std::make_shared<AnchorSupport>();
    source->addAnchor(anchor(AnchorType::SamplerLoop, 100, 50, "loop"));
    // Must come directly after the loop is added, since back() is the loop only until the next
    // anchor arrives.
    source->anchors.back()->setInt(Anchor::playCountProperty, 4);
    source->addAnchor(anchor(AnchorType::RegionMarker, 10, 20, "Région"));
    source->addAnchor(anchor(AnchorType::Label, 5, 0, "first"));
    source->addAnchor(anchor(AnchorType::TrackSplit, 7, 0, "not written"));
    source->addAnchor(anchor(AnchorType::Label, 6, 0, "second"));
    auto unnamed = std::make_shared<Anchor>(AnchorType::Label, 8, 0);
    unnamed->setInt(Anchor::nameProperty, 3); // not text: written with an empty name
    source->addAnchor(unnamed);
    const Bytes file = encode(
        [&](WaveEncoder& e)
        {
            e.setAnchorSource(source);
            e.setInt(AudioFileProperty::MidiUnityNote, 61);
            e.setFloat(AudioFileProperty::MidiPitchFraction, 25.0f);
        },
        kelm::audio::makeChannelLayout(2, 44100.0), {Signal32(2, 200, 0.0f)});

    EXPECT_EQ(chunkIds(file), (std::vector<std::string>{"fmt ", "data", "cue ", "LIST", "smpl"}));
    const Bytes cue = payloadOf(file, "cue ");
    // Four cue points remain of the six anchors. The records follow the 4-byte count at 24 bytes
    // each, with the id at 0, the byte offset at 16 and the frame at 20. The region was added
    // ahead of the labels, so it comes first although its position is the highest of the four.
    ASSERT_EQ(readLE32(cue, 0), 4u);
    EXPECT_EQ(readLE32(cue, 4 + 0 * 24), 0u);
    EXPECT_EQ(readLE32(cue, 4 + 0 * 24 + 20), 10u);
    EXPECT_EQ(readLE32(cue, 4 + 0 * 24 + 16), 40u);
    const Bytes sampler = payloadOf(file, "smpl");
    // The sample period in nanoseconds: 1000000000 / 44100 is about 22675.7, rounded to 22676.
    EXPECT_EQ(readLE32(sampler, 8), 22676u);
    // The pitch fraction is scaled to the full 32-bit range, so 25 percent of a semitone becomes a
    // quarter of 2^32.
    EXPECT_EQ(readLE32(sampler, 16), 0x40000000u);
    EXPECT_EQ(readLE32(sampler, 36), 4u); // the loop's id continues after the four cue ids

    const Decoded d = decode(file);
    std::vector<std::tuple<AnchorType, std::int64_t, std::int64_t, std::string>> got;
    for (const auto& a : d.anchors->anchors)
        got.emplace_back(a->getType(), a->getPosition(), a->getLength(), a->getName());
    // The expected list is in position order, not in the order of adding. The loop's own name is
    // not kept; the decoder supplies one.
    const decltype(got) expected = {{AnchorType::Label, 5, 0, "first"},
                                    {AnchorType::Label, 6, 0, "second"},
                                    {AnchorType::Label, 8, 0, ""},
                                    {AnchorType::RegionMarker, 10, 20, "Région"},
                                    {AnchorType::SamplerLoop, 100, 50, "Sampler loop 4"}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(d.anchors->anchors.back()->getInt(Anchor::playCountProperty), 4);
    EXPECT_EQ(d.decoder->getInt(AudioFileProperty::MidiUnityNote), 61);
    EXPECT_FLOAT_EQ(d.decoder->getFloat(AudioFileProperty::MidiPitchFraction), 25.0f);
}

// Setting a source is what triggers the cue and label chunks, even with nothing in it: the cue
// chunk then holds only a zero count and the LIST only its type. Without a source the file ends
// after the data chunk.
TEST(WaveEncoderTest, EmptyAnchorSourceWritesEmptyCueAndAdtlAndNoSourceWritesNeither)
{
    const auto format = kelm::audio::makeChannelLayout(1, 8000.0);
    const Bytes withSource =
        encode([](WaveEncoder& e) { e.setAnchorSource(std::make_shared<AnchorSupport>()); }, format);
    EXPECT_EQ(chunkIds(withSource), (std::vector<std::string>{"fmt ", "data", "cue ", "LIST"}));
    EXPECT_EQ(payloadOf(withSource, "cue "), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(payloadOf(withSource, "LIST"), text("adtl", false));
    EXPECT_EQ(chunkIds(encode(noSetUp, format)), (std::vector<std::string>{"fmt ", "data"}));
}

TEST(WaveEncoderTest, InfoTagsInOrderAndPicturesInAnId3Chunk)
{
    // Sets the tags in a different order from the one expected in the file, so the check below
    // proves that the encoder uses its own fixed order.
    const auto setTexts = [](WaveEncoder& e)
    {
        e.setString(AudioFileProperty::Track, "7");
        e.setString(AudioFileProperty::Title, "Title");
        e.setString(AudioFileProperty::Album, "Album");
        e.setString(AudioFileProperty::Artist, "Artist");
        e.setInt(AudioFileProperty::Genre, 17); // not text: skipped
    };
    const auto format = kelm::audio::makeChannelLayout(2, 44100.0);
    const Bytes textOnly = encode(setTexts, format);
    EXPECT_EQ(chunkIds(textOnly), (std::vector<std::string>{"fmt ", "data", "LIST"}));
    const Bytes info = payloadOf(textOnly, "LIST");
    EXPECT_EQ(info, concat({text("INFO", false), chunk("INAM", text("Title")), chunk("IART", text("Artist")),
                            chunk("IPRD", text("Album")), chunk("TRCK", text("7"))}));

    // The picture type 3 matches the offset added to the Picture property below, and the decoder
    // must return it under that same property.
    const MetaPicture cover{"cover", 3, MetaPicture::png, Bytes(500, 0x42)};
    const Bytes withPicture = encode(
        [&](WaveEncoder& e)
        {
            setTexts(e);
            e.setValue(AudioFileProperty::Picture + 3, cover);
            e.setFloat(AudioFileProperty::Tempo, 90.0f);
        },
        format, {Signal32(2, 1, 0.0f)});
    // Adding a picture brings in the ID3 chunk, which text tags alone do not. The INFO list stays,
    // so the title is stored in both places.
    EXPECT_EQ(chunkIds(withPicture), (std::vector<std::string>{"fmt ", "data", "LIST", "ID3 ", "acid"}));
    const Bytes id3 = payloadOf(withPicture, "ID3 ");
    ASSERT_GE(id3.size(), 10u);
    EXPECT_EQ(Bytes(id3.begin(), id3.begin() + 5), (Bytes{'I', 'D', '3', 3, 0}));
    EXPECT_NE(std::search(id3.begin(), id3.end(), std::begin("TIT2"), std::end("TIT2") - 1), id3.end());

    const Decoded d = decode(withPicture);
    EXPECT_EQ(d.decoder->getString(AudioFileProperty::Title), "Title");
    EXPECT_EQ(d.decoder->getString(AudioFileProperty::Track), "7");
    EXPECT_EQ(d.decoder->getValue<MetaPicture>(AudioFileProperty::Picture + 3, {}), cover);
}

// Setting only the tempo is enough to get the chunk, and the meter falls back to 4/4. The two
// meter values take bytes 16 to 19 and the tempo the last four.
TEST(WaveEncoderTest, TempoAloneGivesAnAcidChunkWithDefaults)
{
    const Bytes file = encode([](WaveEncoder& e) { e.setFloat(AudioFileProperty::Tempo, 133.5f); },
                              kelm::audio::makeChannelLayout(1, 8000.0), {Signal32(1, 1, 0.0f)});
    const Bytes acid = payloadOf(file, "acid");
    ASSERT_EQ(acid.size(), 24u);
    Bytes expected(16, 0);
    putLE16(expected, 4);
    putLE16(expected, 4);
    const float tempo = 133.5f;
    // Makes room for the float, since the vector holds only 20 bytes after the two appends and
    // memcpy does not grow it.
    expected.resize(24);
    std::memcpy(expected.data() + 20, &tempo, 4);
    EXPECT_EQ(acid, expected);
    const Decoded d = decode(file);
    EXPECT_EQ(d.decoder->getInt(AudioFileProperty::MeterNumerator), 4);
    // Exact equality works because 133.5 has an exact float form and is stored as the float's own
    // four bytes.
    EXPECT_EQ(d.decoder->getFloat(AudioFileProperty::Tempo), 133.5f);
}

/** Markers, a tag list and an acid chunk after 1000 stereo frames, finished explicitly on a disk of that
    capacity; the bytes the disk took and finish's answer. */
std::pair<Bytes, bool> encodeOnDisk(std::int64_t capacity)
{
    // The capacity must leave room for the header and the audio, as opening and writing are
    // expected to succeed; only the closing chunks may run out of space.
    auto disk = std::make_shared<FullDiskStream>(capacity);
    auto marks = std::make_shared<AnchorSupport>();
    marks->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 10, 0));
    marks->addAnchor(std::make_shared<Anchor>(AnchorType::RegionMarker, 20, 30));
    WaveEncoder encoder;
    encoder.setAnchorSource(marks);
    // A long title stretches the tag list, so many of the tried capacities end in the middle of
    // it.
    encoder.setString(AudioFileProperty::Title, std::string(300, 't'));
    encoder.setFloat(AudioFileProperty::Tempo, 100.0f);
    EXPECT_TRUE(encoder.openStream(disk, kelm::audio::makeChannelLayout(2, 44100.0)));
    EXPECT_EQ(encoder.write(Signal32(2, 1000, 0.25f)), 1000);
    // Called explicitly because a destructor has no way to return whether the closing writes
    // succeeded.
    const bool finished = encoder.finish();
    return {contents(*disk), finished};
}

// The closing writes used to be ignored and the file finished in the destructor, so an export into a disk that
// filled during the closing chunks was reported complete with a truncated tag list.
TEST(WaveEncoderTest, FinishReportsADiskThatFillsDuringTheClosingChunks)
{
    // One mebibyte is ample, so this run gives the reference bytes and the full size that bounds
    // the loop below.
    const auto [whole, wholeFinished] = encodeOnDisk(1 << 20);
    ASSERT_TRUE(wholeFinished);
    EXPECT_EQ(chunkIds(whole), (std::vector<std::string>{"fmt ", "data", "cue ", "LIST", "LIST", "acid"}));
    // The 46 header bytes plus 1000 frames of 4 bytes, 4046 in all. From there the loop tries each
    // capacity up to one byte short of the whole file, so a failure in any closing chunk has to be
    // reported.
    const auto audioEnd = static_cast<std::int64_t>(46 + 1000 * 4);
    for (std::int64_t capacity = audioEnd; capacity < static_cast<std::int64_t>(whole.size()); ++capacity)
        EXPECT_FALSE(encodeOnDisk(capacity).second) << "room for " << capacity << " of " << whole.size() << " bytes";
    // A disk with exactly enough room must succeed, which shows that closing needs no spare space
    // beyond the final size.
    const auto [exact, exactFinished] = encodeOnDisk(static_cast<std::int64_t>(whole.size()));
    EXPECT_TRUE(exactFinished);
    EXPECT_EQ(exact, whole);
}

// Finish succeeds once per opened stream: it returns false before opening and again on a second
// call. Its output must equal that of the destructor path, and a later write must leave the bytes
// unchanged.
TEST(WaveEncoderTest, FinishedEncoderTakesNothingMore)
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    WaveEncoder encoder;
    EXPECT_FALSE(encoder.finish()) << "not open";
    ASSERT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(1, 8000.0)));
    EXPECT_EQ(encoder.write(Signal32(1, 10, 0.0f)), 10);
    EXPECT_TRUE(encoder.finish());
    const Bytes finished = contents(*stream);
    EXPECT_EQ(finished, encode(noSetUp, kelm::audio::makeChannelLayout(1, 8000.0), {Signal32(1, 10, 0.0f)}))
        << "as the destructor finishes it";
    EXPECT_FALSE(encoder.finish());
    EXPECT_EQ(encoder.write(Signal32(1, 10, 0.0f)), 0);
    EXPECT_EQ(contents(*stream), finished);
}

TEST(WaveEncoderTest, SteadyWritingAllocatesNothing)
{
    // Discards the audio, since a memory stream that grows would allocate by itself and spoil the
    // count.
    auto stream = std::make_shared<DiscardingStream>();
    WaveEncoder encoder;
    ASSERT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, 48000.0)));
    const Signal32 block(2, 4096, 0.5f);
    // A first write of the same size lets the encoder set up its buffers before counting starts.
    encoder.write(block);
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(encoder.write(block), 4096);
    EXPECT_EQ(counter.count(), 0u);
}

// Reaches the size limit without writing gigabytes, by moving the stream position forward. The
// sizes in the header must still match the stream afterwards.
TEST(WaveEncoderTest, DataPastFourGibibytesIsRefusedAndSizesStayTrue)
{
    auto stream = std::make_shared<DiscardingStream>();
    const std::uint64_t headSize = 46;
    // Chunks are padded to even sizes, so the largest RIFF size a file can have is 0xFFFFFFFE.
    const std::uint64_t largestFile = 0xFFFFFFFEull + 8;
    {
        WaveEncoder encoder;
        encoder.setString(AudioFileProperty::Title, "would not fit");
        ASSERT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, 48000.0)));
        // Pretend the data chunk already holds all but two frames of what the file can take.
        stream->skipAhead(static_cast<std::int64_t>(largestFile - headSize - 8));
        // Two 16-bit stereo frames are the 8 bytes left, so they fit exactly, and the single frame
        // after them is refused whole.
        EXPECT_EQ(encoder.write(Signal32(2, 2, 0.0f)), 2);
        EXPECT_EQ(encoder.write(Signal32(2, 1, 0.0f)), 0);
    }
    // Checked after the encoder is gone. The total is still the maximum, so the title chunk was
    // left out instead of pushing the file past the limit.
    EXPECT_EQ(static_cast<std::uint64_t>(stream->getSize()), largestFile);
    EXPECT_EQ(readLE32(stream->head, 4), 0xFFFFFFFEu);
    EXPECT_EQ(readLE32(stream->head, 42), largestFile - headSize);
}
} // namespace
} // namespace waveencodertest
