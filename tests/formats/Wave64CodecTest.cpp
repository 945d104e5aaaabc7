// Wave64: the layout written, round trips of every sample format, markers and INFO texts, sizes past 4 GiB,
// damaged files (refused or clamped, never read out of bounds) and files exchanged with ffmpeg.
#include "formats/AudioFileProperty.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/Wave64Format.h"

#include "tests/formats/CodecTestSupport.h"
#include "tests/formats/FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace wave64codectest
{

namespace
{
using kelm::Anchor;
using kelm::AnchorSupport;
using kelm::AnchorType;
using kelm::audio::makeChannelLayout;
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::Wave64Decoder;
using kelm::files::Wave64Encoder;
namespace w64 = kelm::files::w64;
using namespace kelm::test;

void putLE64(Bytes& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t readLE64(const Bytes& b, std::size_t at)
{
    // The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return readLE32(b, at) | (static_cast<std::uint64_t>(readLE32(b, at + 4)) << 32);
}

/** A chunk: GUID, size (header + payload unless given; a negative size is stored as its 64-bit two's complement),
    payload, zeros to a multiple of 8. */
Bytes guidChunk(const w64::Guid& id, const Bytes& payload, std::int64_t declaredSize = -1)
{
    Bytes out(id.begin(), id.end());
    // The 24 are the GUID (16) and the size field (8). The padding added below is not counted, and
    // because -1 means "work it out", a declared size of -1 cannot be written.
    putLE64(out, declaredSize == -1 ? payload.size() + 24 : static_cast<std::uint64_t>(declaredSize));
    out.insert(out.end(), payload.begin(), payload.end());
    // Rounds up to the next multiple of 8: a chunk of 24 + 18 = 42 bytes grows to 48.
    out.resize((out.size() + 7) & ~std::size_t{7}, 0);
    return out;
}

Bytes w64File(std::initializer_list<Bytes> chunks)
{
    // The form GUID is part of the outer chunk's payload, so the first inner chunk starts at
    // offset 24 + 16 = 40.
    Bytes body(w64::wave.begin(), w64::wave.end());
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return guidChunk(w64::riff, body);
}

Bytes stereo16Data(int frames)
{
    Bytes data;
    for (int i = 0; i < frames * 2; ++i)
        putLE16(data, static_cast<std::uint16_t>(i * 100));
    return data;
}

// Encodes the whole signal at 48000 Hz in one write and returns the bytes of the file. The format,
// anchors and texts are handed over before the stream is opened. The expectations in here report a
// failed step in whichever test called.
Bytes encode(const Signal32& signal, NumberFormat format, const std::shared_ptr<AnchorSupport>& anchors = {},
             const std::vector<std::pair<int, std::string>>& texts = {})
{
    auto stream = memoryStream({});
    Wave64Encoder encoder;
    kelm::files::setNumberFormat(encoder, format, false);
    encoder.setAnchorSource(anchors);
    for (const auto& [id, text] : texts)
        encoder.setString(id, text);
    EXPECT_TRUE(encoder.openStream(stream, makeChannelLayout(signal.getNumChannels(), 48000.0)));
    EXPECT_EQ(encoder.write(signal), signal.getNumFrames());
    EXPECT_TRUE(encoder.finish());
    return contents(*stream);
}

TEST(Wave64EncoderTest, StereoSixteenBitLayout)
{
    const Bytes file = encode(makeGridSignal(2, 3, 16), NumberFormat::pcm16);
    // 24 (outer header) + 16 (form GUID) + 48 (padded fmt) + 24 (data header) + 12 (three stereo
    // frames of 16 bits) = 124, padded to 128.
    ASSERT_EQ(file.size(), 128u);
    // The GUID is spelt out here instead of taken from w64::riff, so that a wrong byte in that
    // constant would show.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16),
              (Bytes{0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}));
    // The outer size counts its own 24-byte header and the padding at the end, hence the full 128.
    EXPECT_EQ(readLE64(file, 16), file.size());
    EXPECT_TRUE(std::equal(w64::wave.begin(), w64::wave.end(), file.begin() + 24));
    EXPECT_TRUE(std::equal(w64::fmt.begin(), w64::fmt.end(), file.begin() + 40));
    // 24 of header and 18 of payload. The six zeros that fill the chunk up to offset 88 are
    // checked below and are not in this size.
    EXPECT_EQ(readLE64(file, 56), 42u);
    EXPECT_EQ(readLE16(file, 64 + 16), 0) << "18-byte fmt with extension size 0";
    EXPECT_EQ(Bytes(file.begin() + 82, file.begin() + 88), Bytes(6, 0));
    EXPECT_TRUE(std::equal(w64::data.begin(), w64::data.end(), file.begin() + 88));
    // The 12 bytes of audio without the four padding bytes behind them; a decoder taking the
    // padding for sound would find a fourth frame.
    EXPECT_EQ(readLE64(file, 104), 24u + 12u);
}

struct RoundTripCase
{
    const char* what;
    NumberFormat format;
    int channels;
    int bits; // the grid the signal lies on
};

// The rows for 32-bit integers and for floats stay on a 24-bit grid: a float sample has 24
// significant bits, so a finer grid could not come back exactly.
const RoundTripCase roundTripCases[] = {
    {"u8 mono", NumberFormat::pcm8, 1, 8},        {"s16 stereo", NumberFormat::pcm16, 2, 16},
    {"s24 stereo", NumberFormat::pcm24, 2, 24},   {"s32 six", NumberFormat::pcm32, 6, 24},
    {"f32 stereo", NumberFormat::float32, 2, 24}, {"f64 three", NumberFormat::float64, 3, 24},
};

class Wave64RoundTripTest : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(Wave64RoundTripTest, OddFrameCountReadsBackExactly)
{
    const auto& row = GetParam();
    const Signal32 signal = makeGridSignal(row.channels, 1001, row.bits);
    Wave64Decoder decoder;
    ASSERT_TRUE(decoder.openStream(memoryStream(encode(signal, row.format))));
    // In the 8-bit mono row the data chunk has 24 + 1001 = 1025 bytes and is padded to 1032.
    // Counting the padding as audio would give 1008 frames here.
    EXPECT_EQ(decoder.getLength(), 1001);
    EXPECT_EQ(decoder.getFormat(), makeChannelLayout(row.channels, 48000.0));
    EXPECT_EQ(kelm::files::getNumberFormat(decoder, NumberFormat::pcm16), row.format);
    const Signal32 decoded = decodeAll(decoder, 300);
    ASSERT_EQ(decoded.getNumFrames(), 1001);
    // ASSERT stops at the first wrong sample, so that one shifted byte does not print a failure
    // for every sample after it.
    for (int c = 0; c < row.channels; ++c)
        for (int i = 0; i < 1001; ++i)
            ASSERT_EQ(decoded.getReadPointer(c)[i], signal.getReadPointer(c)[i]) << c << " " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, Wave64RoundTripTest, testing::ValuesIn(roundTripCases), CaseName());

TEST(Wave64CodecTest, MarkersAndTextsRoundTrip)
{
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->addAnchor(makeAnchor(AnchorType::Label, 3, 0, "Début 𝄞"));
    anchors->addAnchor(makeAnchor(AnchorType::RegionMarker, 7, 5, "Region"));
    // The encoder leaves the sampler loop out, which is why four anchors go in and three are
    // expected back.
    anchors->addAnchor(makeAnchor(AnchorType::SamplerLoop, 1, 4, "not written"));
    anchors->addAnchor(makeAnchor(AnchorType::Label, 9, 0, std::string("bad \xFF byte")));
    const Bytes file = encode(makeGridSignal(1, 20, 16), NumberFormat::pcm16, anchors,
                              {{AudioFileProperty::Title, "Even"}, {AudioFileProperty::Track, "odd"}});

    // A second, empty AnchorSupport, so that what is found in it can only have come from the file.
    auto read = std::make_shared<AnchorSupport>();
    Wave64Decoder decoder;
    decoder.setAnchorTarget(read);
    ASSERT_TRUE(decoder.openStream(memoryStream(file)));
    EXPECT_EQ(decoder.getString(AudioFileProperty::Title), "Even");
    EXPECT_EQ(decoder.getString(AudioFileProperty::Track), "odd");
    ASSERT_EQ(read->anchors.size(), 3u);
    auto it = read->anchors.begin();
    EXPECT_EQ((*it)->getType(), AnchorType::Label);
    EXPECT_EQ((*it)->getPosition(), 3);
    EXPECT_EQ((*it)->getName(), "Début 𝄞");
    ++it;
    EXPECT_EQ((*it)->getType(), AnchorType::RegionMarker);
    // A region at 7 with length 5 covers 7 up to, but not including, 12.
    EXPECT_EQ((*it)->getRange(), (std::pair<std::int64_t, std::int64_t>(7, 12)));
    ++it;
    EXPECT_EQ((*it)->getName(), "bad \xEF\xBF\xBD byte");

    // INFO sub-chunks are packed: "Even" + zero is 5 bytes, and the next id follows at once.
    const std::string text(file.begin(), file.end());
    // Searches the raw bytes, since the decoder's view of the texts does not show how they are
    // packed. Offset 13 below is 4 (id) + 4 (size) + 5 (text with its zero).
    const auto inam = text.find("INAM");
    ASSERT_NE(inam, std::string::npos);
    EXPECT_EQ(readLE32(file, inam + 4), 5u);
    EXPECT_EQ(text.substr(inam + 13, 4), "TRCK");
}

TEST(Wave64DecoderTest, InfoBehindAnotherListIsFound)
{
    Bytes other;
    put(other, "adtl");
    put(other, "labl");
    // The sub-chunk claims 40 bytes that are not there. A decoder that looked for texts in this
    // list, or that stopped at the first list it met, would miss the artist in the next one.
    putLE32(other, 40);
    Bytes info;
    put(info, "INFO");
    put(info, "IART");
    putLE32(info, 4);
    put(info, "Who");
    info.push_back(0);
    const Bytes file = w64File({guidChunk(w64::fmt, fmtPayload(1, 2, 44100, 16)), guidChunk(w64::list, other),
                                guidChunk(w64::list, info), guidChunk(w64::data, stereo16Data(4))});
    Wave64Decoder decoder;
    ASSERT_TRUE(decoder.openStream(memoryStream(file)));
    EXPECT_EQ(decoder.getString(AudioFileProperty::Artist), "Who");
    EXPECT_EQ(decoder.getLength(), 4);
}

/** An input stream of the given size whose first bytes are a head and the rest zeros, backed by nothing. */
class SparseInputStream : public kelm::files::InputStream
{
public:
    SparseInputStream(Bytes headBytes, std::int64_t totalSize) : head(std::move(headBytes)), size(totalSize) {}
    int read(void* buffer, int count) override
    {
        // A position past the end makes size - position negative, and the clamp turns that into a
        // read of 0 bytes. Clamping in 64 bits before the cast keeps a remainder of several GiB
        // from being cut to an int.
        const auto n = static_cast<int>(std::clamp<std::int64_t>(size - position, 0, count));
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (int i = 0; i < n; ++i)
        {
            const std::int64_t at = position + i;
            out[i] = at < static_cast<std::int64_t>(head.size()) ? head[static_cast<std::size_t>(at)] : 0;
        }
        position += n;
        return n;
    }
    // A position past the end is accepted, and the next read then returns 0.
    bool setPosition(std::int64_t p) override
    {
        position = p;
        return p >= 0;
    }
    std::int64_t getPosition() override { return position; }
    std::int64_t getSize() override { return size; }

private:
    Bytes head;
    std::int64_t size;
    std::int64_t position = 0;
};

TEST(Wave64CodecTest, SizesAndPositionsPastFourGibibytesAreExact)
{
    // The low 32 bits of this number are 1 GiB + 4, so a size cut to 32 bits anywhere would come
    // out as a plausible but wrong value.
    constexpr std::int64_t dataBytes = (std::int64_t{5} << 30) + 4; // past 4 GiB, a whole number of frames
    auto sink = std::make_shared<DiscardingStream>();
    {
        Wave64Encoder encoder;
        ASSERT_TRUE(encoder.openStream(sink, makeChannelLayout(2, 44100.0)));
        // Stands for all the audio but the last frame of 4 bytes, which is then really written.
        // The encoder has seen one frame only, so the size expected below has to come from the
        // stream and not from a count of frames written.
        sink->skipAhead(dataBytes - 4);
        ASSERT_EQ(encoder.write(Signal32(2, 1, 0.25f)), 1);
        ASSERT_TRUE(encoder.finish());
    }
    const Bytes& head = sink->head;
    EXPECT_EQ(readLE64(head, 16), static_cast<std::uint64_t>(sink->getSize()));
    EXPECT_EQ(readLE64(head, 104), static_cast<std::uint64_t>(24 + dataBytes));
    // The header part is 112 bytes (88 up to the data chunk, 24 for its header). The audio is 4
    // more than a multiple of 8, so four bytes of padding follow it.
    EXPECT_EQ(sink->getSize(), (112 + dataBytes + 7) / 8 * 8) << "the data chunk padded to a multiple of 8";

    Wave64Decoder decoder;
    ASSERT_TRUE(decoder.openStream(
        std::make_shared<SparseInputStream>(Bytes(head.begin(), head.begin() + 112), sink->getSize())));
    // 1342177281 frames: the frame count still fits 32 bits while the byte offsets do not, so the
    // seek below fails if the offset is computed in 32 bits.
    EXPECT_EQ(decoder.getLength(), dataBytes / 4);
    EXPECT_TRUE(decoder.setPosition(dataBytes / 4 - 2));
    Signal32 block(2, 4);
    // The block asks for four frames, but the position is two before the end.
    EXPECT_EQ(decoder.read(block), 2);
    EXPECT_EQ(decoder.getPosition(), dataBytes / 4);
}

// Holds one record whatever count says, and nameSize is stored as given, so that both can
// contradict the bytes present. The name is passed as raw bytes, two to a character.
Bytes markerPayload(std::int32_t count, std::uint64_t nameSize, const Bytes& name)
{
    Bytes out;
    putLE32(out, static_cast<std::uint32_t>(count));
    putLE64(out, 1);
    putLE64(out, 2);
    putLE64(out, 0);
    putLE64(out, nameSize);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

std::vector<CorruptFileCase> corruptCases()
{
    const Bytes fmt = guidChunk(w64::fmt, fmtPayload(1, 2, 44100, 16));
    const Bytes data = guidChunk(w64::data, stereo16Data(4));
    Bytes wrongWave = w64File({fmt, data});
    // Offset 24 is the first byte of the form GUID, right behind the outer header. One changed bit
    // is enough for a refusal.
    wrongWave[24] ^= 1;
    Bytes backwards = w64File({fmt, data});
    backwards.resize(40);
    // A declared size of 8 is less than the 24 bytes of the header itself; stepping by it would
    // land inside that header.
    const Bytes tiny = guidChunk(w64::list, {}, 8);
    // Built by hand to have a bare header with size 0. A search that stepped by this size would
    // stay on the same chunk for ever.
    Bytes zeroSized(w64::list.begin(), w64::list.end());
    putLE64(zeroSized, 0);
    // Damage in front of fmt or data makes the file unreadable, while damage behind them must not
    // cost the audio: the four frames are still there. A marker count of a million gives the one
    // record that is present, and a name size that does not fit still leaves the marker.
    return {
        {"under 16 bytes", Bytes(15, 0), false, 0, 0},
        {"not a riff", Bytes(64, 0), false, 0, 0},
        {"wrong form type", wrongWave, false, 0, 0},
        {"no fmt", w64File({data}), false, 0, 0},
        {"no data", w64File({fmt}), false, 0, 0},
        {"short fmt", w64File({guidChunk(w64::fmt, Bytes(10, 1)), data}), false, 0, 0},
        {"block align 0", w64File({guidChunk(w64::fmt, fmtPayload(1, 2, 44100, 16, 0)), data}), false, 0, 0},
        {"chunk size below its header ends the search", w64File({tiny, fmt, data}), false, 0, 0},
        {"chunk size 0 ends the search", w64File({zeroSized, fmt, data}), false, 0, 0},
        // Found by fuzzing: the step past a list of another type overflowed and the seek threw.
        {"list size overflowing the step", w64File({fmt, data, guidChunk(w64::list, {'a', 'd', 't', 'l'}, -16)}), true,
         4, 0},
        {"data past the end is clamped", w64File({fmt, guidChunk(w64::data, stereo16Data(4), 24 + 4000)}), true, 4, 0},
        {"marker count beyond the chunk", w64File({fmt, data, guidChunk(w64::marker, markerPayload(1000000, 0, {}))}),
         true, 4, 1},
        {"negative marker count", w64File({fmt, data, guidChunk(w64::marker, markerPayload(-5, 0, {}))}), true, 4, 0},
        {"name size beyond the chunk",
         w64File({fmt, data, guidChunk(w64::marker, markerPayload(1, 1u << 30, {'a', 0}))}), true, 4, 1},
        {"odd name size", w64File({fmt, data, guidChunk(w64::marker, markerPayload(1, 3, {'a', 0, 'b'}))}), true, 4, 1},
    };
}

class Wave64CorruptTest : public testing::TestWithParam<CorruptFileCase>
{
};

TEST_P(Wave64CorruptTest, RefusedOrClamped)
{
    expectRefusedOrClamped<Wave64Decoder>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, Wave64CorruptTest, testing::ValuesIn(corruptCases()), CaseName());

TEST(Wave64InteropTest, FfmpegAndWeReadEachOthersFilesBitExact)
{
    // A machine without ffmpeg fails the test here, naming the tool, instead of skipping it.
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    // Ours, read by ffmpeg as raw 24-bit.
    const Signal32 signal = makeGridSignal(2, 4801, 24);
    // 4801 frames of 6 bytes make a data chunk of 28830 bytes, padded to 28832, so ffmpeg has to
    // leave out two padding bytes as well.
    const std::string ours = codecTempPath("ours.w64");
    writeWholeFile(ours, encode(signal, NumberFormat::pcm24));
    const auto raw = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", ours, "-f", "s24le", "-"});
    ASSERT_TRUE(raw.has_value());
    const Signal32 fromFfmpeg = rawToSignal(*raw, 2, 3, 24);
    ASSERT_EQ(fromFfmpeg.getNumFrames(), 4801);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4801; ++i)
            ASSERT_EQ(fromFfmpeg.getReadPointer(c)[i], signal.getReadPointer(c)[i]);

    // Theirs, read by us: the same samples as ffmpeg's own raw output of the file.
    const std::string theirs = codecTempPath("theirs.w64");
    // A 0.2 s tone, made stereo by ffmpeg. The number of frames is not assumed: it is taken from
    // ffmpeg's own decoding of the file below.
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=0.2", "-ac",
                         "2", "-c:a", "pcm_s16le", "-y", theirs})
                    .has_value());
    const auto theirRaw = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", theirs, "-f", "s16le", "-"});
    ASSERT_TRUE(theirRaw.has_value());
    const Signal32 expected = rawToSignal(*theirRaw, 2, 2, 16);
    Wave64Decoder decoder;
    ASSERT_TRUE(decoder.openFile(theirs));
    const Signal32 decoded = decodeAll(decoder);
    ASSERT_EQ(decoded.getNumFrames(), expected.getNumFrames());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < decoded.getNumFrames(); ++i)
            ASSERT_EQ(decoded.getReadPointer(c)[i], expected.getReadPointer(c)[i]);
}
} // namespace
} // namespace wave64codectest
