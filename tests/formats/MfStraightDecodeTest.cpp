// Raw MP3 and ADTS files that the decoder reads frame by frame from its header walk import as ffmpeg decodes them
// straight, from their first sample to their last. Before, an MP3 whose Info tag the demuxer sets aside (files
// joined end to end, a tag at the end larger than a few percent of the audio) began with the 1,105 frames of
// encoder delay the demuxer skips, lost as many at its end and seeked 1,105 frames off what it read, and the first
// AAC frame of an ADTS file came from a decoder flushed after a priming decode.
#include "formats/LameEncoder.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/WaveEncoder.h"

#include "CodecTestSupport.h"
#include "TagBytes.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace mfstraightdecodetest
{

namespace
{
using kelm::audio::Signal32;
using namespace kelm::test;
using kelm::test::tagbytes::Bytes;
using kelm::test::tagbytes::littleEndian32;
using kelm::test::tagbytes::synchsafe;
using kelm::test::tagbytes::text;
using kelm::test::tagbytes::operator+;

constexpr double rate = 44100.0;
constexpr int frameSamples = 1152;
/** Two 16-bit steps: ours and ffmpeg's conversion to 16 bits may round a sample apart. */
constexpr double sixteenBitRounding = 2.0 / 32768.0;

/** A few notes with noise, different for every seed, so that a shift by any number of frames shows. */
Signal32 music(int frames, unsigned seed)
{
    Signal32 signal(2, frames);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    const double notes[] = {220.0, 293.7, 349.2, 440.0, 392.0, 261.6};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double f = notes[(i / 8000 + seed) % 6] * (1.0 + 0.25 * c);
            const double local = (i % 8000) / rate;
            signal.getWritePointer(c)[i] = static_cast<float>(
                0.45 * std::exp(-4.0 * local) * std::sin(2.0 * std::numbers::pi * f * i / rate) + noise(random));
        }
    return signal;
}

/** An MP3 file by the in-tree LAME encoder: ID3v2 tag, LAME's Info ("Info" for constant, "Xing" for variable
    bit rate) frame, the frames, an ID3v1 tag. */
Bytes lameFile(int seconds, unsigned seed, kelm::files::LameEncoder::BitRateMode mode)
{
    const std::string path = codecTempPath("lame" + std::to_string(seed) + ".mp3");
    kelm::files::LameEncoder encoder;
    EXPECT_TRUE(encoder.isLibraryLoaded()) << "libmp3lame.so.0 is not installed (scripts/setup installs it)";
    encoder.setEnum(1, mode);
    EXPECT_TRUE(encoder.openFile(path, kelm::audio::makeChannelLayout(2, rate)));
    EXPECT_EQ(encoder.write(music(seconds * 44100, seed)), seconds * 44100);
    EXPECT_TRUE(encoder.finish());
    return readWholeFile(path);
}

Bytes cbr(int seconds, unsigned seed)
{
    return lameFile(seconds, seed, kelm::files::LameEncoder::BitRateMode::Constant);
}

Bytes vbr(int seconds, unsigned seed)
{
    return lameFile(seconds, seed, kelm::files::LameEncoder::BitRateMode::Variable);
}

/** ffmpeg's own MP3 with its defaults: an ID3v2.4 tag, an Info frame with the encoder's delay and padding, the
    frames. */
Bytes ffmpegMp3(int seconds, unsigned seed)
{
    const std::string wave = codecTempPath("source" + std::to_string(seed) + ".wav");
    const std::string path = codecTempPath("ffmpeg" + std::to_string(seed) + ".mp3");
    {
        kelm::files::WaveEncoder encoder;
        EXPECT_TRUE(encoder.openFile(wave, kelm::audio::makeChannelLayout(2, rate)));
        EXPECT_EQ(encoder.write(music(seconds * 44100, seed)), seconds * 44100);
    }
    EXPECT_TRUE(runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", wave, "-y", path}).has_value());
    return readWholeFile(path);
}

/** The file without its last 128 bytes (its ID3v1 tag), the tag, then those 128 bytes. */
Bytes beforeTheId3v1Tag(const Bytes& file, const Bytes& tag)
{
    const auto cut = file.end() - 128;
    return Bytes(file.begin(), cut) + tag + Bytes(cut, file.end());
}

/** An APEv2 tag with a header and a front cover of the bytes given. */
Bytes apeTagWithCover(std::size_t pictureBytes)
{
    const Bytes value = text("cover.jpg") + Bytes{0} + Bytes(pictureBytes, 0xA7);
    const Bytes item = littleEndian32(static_cast<std::uint32_t>(value.size())) + littleEndian32(1u << 1) +
                       text("Cover Art (Front)") + Bytes{0} + value;
    const auto block = [&item](std::uint32_t flags)
    {
        return text("APETAGEX") + littleEndian32(2000) + littleEndian32(static_cast<std::uint32_t>(item.size() + 32)) +
               littleEndian32(1) + littleEndian32(flags) + Bytes(8, 0);
    };
    constexpr std::uint32_t hasHeader = 1u << 31;
    constexpr std::uint32_t isHeader = 1u << 29;
    return block(hasHeader | isHeader) + item + block(hasHeader);
}

/** An ID3v2.4 tag with a footer: a title frame, then padding of the bytes given. */
Bytes id3v24TagWithFooter(std::size_t paddingBytes)
{
    const Bytes title = Bytes{3} + text("Title");
    const Bytes frames = text("TIT2") + synchsafe(static_cast<std::uint32_t>(title.size())) + Bytes{0, 0} + title +
                         Bytes(paddingBytes, 0);
    const Bytes size = synchsafe(static_cast<std::uint32_t>(frames.size()));
    return text("ID3") + Bytes{4, 0, 0x10} + size + frames + text("3DI") + Bytes{4, 0, 0x10} + size;
}

struct Row
{
    const char* name;
    std::function<Bytes()> make;
    /** Tags between frames before a frame of audio: ffmpeg's parser loses the frame after each of them, which the
        walk keeps. (After the tag of a file joined on comes its Info frame, a header that neither decode counts.) */
    int tagsBetweenFrames;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

const Row rows[] = {
    {"two_cbr_files_joined", [] { return cbr(3, 1) + cbr(2, 2); }, 0},
    {"two_vbr_files_joined", [] { return vbr(3, 3) + vbr(2, 4); }, 0},
    {"three_ffmpeg_files_joined", [] { return ffmpegMp3(2, 5) + ffmpegMp3(2, 6) + ffmpegMp3(2, 7); }, 0},
    {"cbr_and_vbr_joined", [] { return cbr(2, 8) + vbr(3, 9); }, 0},
    {"ape_cover_before_id3v1", [] { return beforeTheId3v1Tag(cbr(3, 10), apeTagWithCover(620000)); }, 0},
    {"id3v24_footer_8_percent_padding",
     []
     {
         const Bytes mp3 = cbr(3, 11);
         return beforeTheId3v1Tag(mp3, id3v24TagWithFooter(mp3.size() * 8 / 100));
     },
     0},
    {"id3v24_footer_14_percent_padding",
     []
     {
         const Bytes mp3 = cbr(3, 12);
         return beforeTheId3v1Tag(mp3, id3v24TagWithFooter(mp3.size() * 14 / 100));
     },
     0},
};

/** The file imported as the wizard opens it: by the registry's decoder for its extension, read to its end. */
struct Import
{
    std::shared_ptr<kelm::files::BaseAudioDecoder> decoder;
    Signal32 audio;
};

Import imported(const std::string& path)
{
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    Import result{registry.createDecoderForFile(path, error), Signal32(2, 0)};
    EXPECT_NE(result.decoder, nullptr) << error;
    if (result.decoder != nullptr)
    {
        result.audio = decodeAll(*result.decoder, 4096);
        EXPECT_EQ(result.decoder->getReadError(), "");
        EXPECT_EQ(result.audio.getNumFrames(), result.decoder->getLength());
    }
    return result;
}

/** A seek back to the frame gives what the import gave there. */
::testing::AssertionResult seeksBackTo(const Import& import, int frame)
{
    constexpr int frames = 4096;
    if (import.decoder == nullptr || !import.decoder->setPosition(frame))
        return ::testing::AssertionFailure() << "no seek to " << frame;
    Signal32 block(2, frames);
    const int got = import.decoder->read(block);
    const int expected = std::min(frames, import.audio.getNumFrames() - frame);
    if (got != expected)
        return ::testing::AssertionFailure() << got << " frames read at " << frame;
    const double difference = maxDifference(import.audio.getRegion(frame, got), block.getRegion(0, got));
    if (difference > 0.0)
        return ::testing::AssertionFailure() << "at " << frame << " off by " << difference;
    return ::testing::AssertionSuccess();
}

Signal32 ffmpegDecode(const std::string& path)
{
    const auto raw = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-ac", "2", "-"});
    EXPECT_TRUE(raw.has_value());
    return rawToSignal(raw ? *raw : std::vector<std::uint8_t>{}, 2, 2, 16);
}

double blockDifference(const Signal32& a, int atA, const Signal32& b, int atB, int frames)
{
    if (atA + frames > a.getNumFrames() || atB + frames > b.getNumFrames())
        return 1.0;
    return maxDifference(a.getRegion(atA, frames), b.getRegion(atB, frames));
}

/** The shift of ours against the reference that best matches the reference's frame at the place. */
int shiftAt(const Signal32& reference, const Signal32& ours, int at)
{
    int best = 0;
    double smallest = 2.0;
    for (int shift = -2 * frameSamples; shift <= 2 * frameSamples; ++shift)
        if (at + shift >= 0)
        {
            const double difference = blockDifference(reference, at, ours, at + shift, frameSamples);
            if (difference < smallest)
            {
                smallest = difference;
                best = shift;
            }
        }
    return best;
}

class Mp3StraightDecodeTest : public testing::TestWithParam<Row>
{
};

TEST_P(Mp3StraightDecodeTest, ImportsAsFfmpegDecodesItFromTheFirstSampleToTheLast)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const Row& row = GetParam();
    const std::string path = codecTempPath(std::string(row.name) + ".mp3");
    writeWholeFile(path, row.make());
    const Import import = imported(path);
    const Signal32& ours = import.audio;
    const Signal32 reference = ffmpegDecode(path);
    ASSERT_GT(reference.getNumFrames(), 2 * 44100);
    EXPECT_EQ(ours.getNumFrames(), reference.getNumFrames() + row.tagsBetweenFrames * frameSamples)
        << "a frame more than ffmpeg's decode for each frame its parser loses after a tag between frames";

    // Frame by frame along ffmpeg's decode: ours holds the same samples at the same place, but for the frame
    // ffmpeg loses after a tag between frames (after which ours runs one frame ahead) and the frame that overlaps
    // it on either side.
    int ahead = 0;
    int unmatched = 0;
    int firstMismatch = -1;
    for (int at = 0; at + frameSamples <= reference.getNumFrames(); at += frameSamples)
    {
        if (blockDifference(reference, at, ours, at + ahead, frameSamples) <= sixteenBitRounding)
            continue;
        if (firstMismatch < 0)
            firstMismatch = at;
        ++unmatched;
        if (ahead < row.tagsBetweenFrames * frameSamples &&
            blockDifference(reference, at + frameSamples, ours, at + frameSamples + ahead + frameSamples,
                            frameSamples) <= sixteenBitRounding)
            ahead += frameSamples;
    }
    EXPECT_EQ(ahead, row.tagsBetweenFrames * frameSamples);
    EXPECT_LE(unmatched, 2 * row.tagsBetweenFrames)
        << "first at frame " << firstMismatch << ", where ours is ffmpeg's decode shifted by "
        << shiftAt(reference, ours, std::max(0, firstMismatch)) << " frames";
    const int tail = reference.getNumFrames() % frameSamples;
    EXPECT_LE(blockDifference(reference, reference.getNumFrames() - tail, ours, ours.getNumFrames() - tail, tail),
              sixteenBitRounding)
        << "the last samples";
    for (const int frame : {ours.getNumFrames() / 2, 0, 700})
        EXPECT_TRUE(seeksBackTo(import, frame));
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp3StraightDecodeTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// Without noise substitution the first frame showed the window shape the flush kept (1.6e-2 off); with it, ffmpeg's
// default, the noise generator's state showed in every frame that substitutes noise.
TEST(AdtsStraightDecodeTest, TheFirstFrameIsTheStreamsOwn)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string wave = codecTempPath("adts-source.wav");
    {
        kelm::files::WaveEncoder encoder;
        ASSERT_TRUE(encoder.openFile(wave, kelm::audio::makeChannelLayout(2, rate)));
        ASSERT_EQ(encoder.write(music(2 * 44100, 13)), 2 * 44100);
    }
    const std::vector<std::string> settings[] = {{"-aac_pns", "0"}, {}};
    for (const auto& setting : settings)
    {
        SCOPED_TRACE(setting.empty() ? "ffmpeg's defaults" : "no noise substitution");
        const std::string path = codecTempPath("first-frame.aac");
        std::vector<std::string> args = {"ffmpeg", "-v",   "error", "-nostdin", "-i",
                                         wave,     "-c:a", "aac",   "-b:a",     "128k"};
        args.insert(args.end(), setting.begin(), setting.end());
        args.insert(args.end(), {"-y", path});
        ASSERT_TRUE(runTool(args).has_value());
        const Import import = imported(path);
        const Signal32 reference = ffmpegDecode(path);
        ASSERT_EQ(import.audio.getNumFrames(), reference.getNumFrames());
        EXPECT_LE(blockDifference(reference, 0, import.audio, 0, 1024), sixteenBitRounding);
        EXPECT_LE(maxDifference(reference, import.audio), sixteenBitRounding);
        EXPECT_TRUE(seeksBackTo(import, 0));
    }
}
} // namespace
} // namespace mfstraightdecodetest
