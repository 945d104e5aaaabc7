// Files written by sox and ffmpeg must decode exactly, and our files must read back the same in sox and show
// their tags in ffprobe. The tools run as child processes with argument vectors; without them the tests skip.
#include "formats/AudioFileProperty.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include "tests/formats/FormatsTestSupport.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

// Puts WAV files through a round of independent witnesses: sox or ffmpeg writes a file,
// WaveDecoder reads it, and the samples are compared bit by bit with a conversion made here from
// raw bytes. In the other direction WaveEncoder writes and sox or ffprobe reports what it finds. A
// table of encodings drives the parameterized tests, while plain tests cover full-precision
// floats, six channels and tags. The helpers share no state; each test hands its result on through
// a named temporary file, which must be complete before the next reader opens it.
extern char** environ;

namespace waveinteroptest
{

namespace
{
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using kelm::files::AudioFileProperty;
using kelm::files::WaveDecoder;
using kelm::files::WaveEncoder;
using namespace kelm::test;

// The constraint limits this printer to types with a what member. GoogleTest finds it by
// argument-dependent lookup, so a failing case shows its short name instead of a dump of the
// struct's bytes.
template <typename T>
requires requires(const T& row)
{
    row.what;
}
void PrintTo(const T& row, std::ostream* out)
{
    *out << row.what;
}

std::string tempFile(const std::string& name)
{
    return (std::filesystem::path(std::getenv("TMPDIR")) / name).string();
}

// A file that cannot be opened yields no bytes rather than an error, so callers check the content:
// one asserts a minimum size, another that a data chunk was found.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

/** The documented conversion of one little-endian sample code to float, written out independently of the
    decoder's converter. */
float referenceSample(NumberFormat format, const std::uint8_t* p)
{
    switch (format)
    {
    case NumberFormat::pcm8:
        return static_cast<float>(static_cast<int>(p[0]) - 127) / 128.0f;
    case NumberFormat::pcm16:
        // The cast to a signed 16-bit value restores the sign: bytes 00 80 make 0x8000, which is
        // -32768 and gives -1.0.
        return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
    case NumberFormat::pcm24:
        // The three bytes fill the top of a 32-bit word, so the sample's sign bit lands on the
        // word's own and needs no separate extension. Bytes 00 00 40 become 0x40000000, and 2^30 /
        // 2^31 is 0.5. The low byte is zero, so the value fits a float exactly.
        return static_cast<float>(
                   static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t>(p[2]) << 24))) /
               2147483648.0f;
    case NumberFormat::pcm32:
        // A double holds each 32-bit integer exactly, which leaves the last cast as the only
        // rounding. Bytes FF FF FF 7F give 2147483647, whose quotient rounds to 1.0f.
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(
                                      p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24))) /
                                  2147483648.0);
    case NumberFormat::float32:
    {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Stands for float64, the one remaining format in the table: it reads eight bytes, so a
    // narrower format must have its own case above.
    default:
    {
        double v;
        std::memcpy(&v, p, 8);
        return static_cast<float>(v);
    }
    }
}

bool sameFloat(float a, float b)
{
    // Comparing bits is stricter than ==: 0.0f and -0.0f differ, and a NaN matches a NaN with the
    // same bits.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/** Decodes path and compares every sample with the reference conversion of `sox path -t raw -`; formats
    the float path holds losslessly must also re-encode to sox's bytes exactly. */
void expectDecodesLikeSox(const std::string& path, NumberFormat format, int channels)
{
    // A fatal assertion in this helper returns only from the helper, so a caller that loops over
    // several files still goes on to the next one.
    auto decoder = std::make_shared<WaveDecoder>();
    ASSERT_TRUE(decoder->openFile(path));
    ASSERT_EQ(decoder->getFormat().getNumChannels(), channels);
    ASSERT_EQ(decoder->getEnum<NumberFormat>(AudioFileProperty::NumberFormat), format);
    // -D: no dither, which sox would otherwise add when a file's declared precision exceeds the raw output's.
    const auto raw = runTool({"sox", "-D", path, "-t", "raw", "-"});
    ASSERT_TRUE(raw.has_value());
    const int bytesPerSample = kelm::audio::getBytesPerSample(format);
    // Sox's raw output has no header, so its size alone gives the length: 13230 bytes of 24-bit
    // stereo at 6 bytes a frame are 2205 frames.
    const auto frames = static_cast<int>(raw->size() / static_cast<std::size_t>(bytesPerSample * channels));
    // With no frames the loop below would compare nothing and pass.
    ASSERT_GT(frames, 0);
    ASSERT_EQ(decoder->getLength(), frames);

    Signal32 audio(channels, frames);
    ASSERT_EQ(decoder->read(audio), frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            // The raw bytes are interleaved while the decoded signal is kept by channel. In 24-bit
            // stereo, frame 2 of channel 1 starts at byte (2 * 2 + 1) * 3 = 15.
            const float expected =
                referenceSample(format, raw->data() + (static_cast<std::size_t>(i) * channels + c) * bytesPerSample);
            ASSERT_TRUE(sameFloat(audio.getReadPointer(c)[i], expected))
                << "frame " << i << " channel " << c << ": " << audio.getReadPointer(c)[i] << " vs " << expected;
        }
    // A float has 24 significant bits, so 32-bit integers and doubles may already have been
    // rounded on decoding and cannot be expected to give their bytes back.
    if (format != NumberFormat::pcm32 && format != NumberFormat::float64)
    {
        kelm::audio::SampleFormatConverter converter;
        converter.setFormat(format, false);
        Bytes reencoded(raw->size());
        converter.convertFromFloat(audio, reencoded.data(), reencoded.size());
        EXPECT_EQ(reencoded, *raw);
    }
}

struct ToolCase
{
    // Becomes part of the temporary file's name, so it must differ between rows.
    const char* what;
    NumberFormat format;
    // Spliced in just before the output path, because sox applies format options to the file that
    // follows them.
    std::vector<std::string> soxEncoding;
    const char* ffmpegCodec;
};

const ToolCase toolCases[] = {
    {"u8", NumberFormat::pcm8, {"-e", "unsigned-integer", "-b", "8"}, "pcm_u8"},
    {"s16", NumberFormat::pcm16, {"-e", "signed-integer", "-b", "16"}, "pcm_s16le"},
    {"s24", NumberFormat::pcm24, {"-e", "signed-integer", "-b", "24"}, "pcm_s24le"},
    {"s32", NumberFormat::pcm32, {"-e", "signed-integer", "-b", "32"}, "pcm_s32le"},
    {"f32", NumberFormat::float32, {"-e", "floating-point", "-b", "32"}, "pcm_f32le"},
    {"f64", NumberFormat::float64, {"-e", "floating-point", "-b", "64"}, "pcm_f64le"},
};

class WaveInteropTest : public testing::TestWithParam<ToolCase>
{
};

TEST_P(WaveInteropTest, SoxFileDecodesBitExact)
{
    // The helper returns an empty string when the tools are there; otherwise the text naming the
    // missing one appears in the failure.
    ASSERT_EQ(describeMissingTools({"sox"}), "");
    const auto& c = GetParam();
    const std::string path = tempFile(std::string("sox-") + c.what + ".wav");
    std::vector<std::string> args = {"sox", "-n", "-r", "44100", "-c", "2"};
    args.insert(args.end(), c.soxEncoding.begin(), c.soxEncoding.end());
    args.insert(args.end(), {path, "synth", "0.05", "whitenoise", "vol", "0.9"});
    ASSERT_TRUE(runTool(args).has_value());
    expectDecodesLikeSox(path, c.format, 2);
}

TEST_P(WaveInteropTest, FfmpegFileDecodesBitExact)
{
    // Sox is needed as well, since the comparison takes its reference bytes from it.
    ASSERT_EQ(describeMissingTools({"ffmpeg", "sox"}), "");
    const auto& c = GetParam();
    const std::string path = tempFile(std::string("ffmpeg-") + c.what + ".wav");
    // sox reads float files through its 32-bit integer samples and is exact only for values on a coarse grid
    // (here 2^-15); the test below covers full-precision floats against the file's own bytes.
    ASSERT_TRUE(
        runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                 "aevalsrc=exprs=floor(32768*0.45*sin(2*PI*441*t))/32768|floor(32768*(1.8*random(0)-0.9))/32768:"
                 "d=0.05:s=44100",
                 "-c:a", c.ffmpegCodec, "-y", path})
            .has_value());
    expectDecodesLikeSox(path, c.format, 2);
}

// Regression: the interoperability tests skipped, and so passed, when a tool was missing.
TEST(ExternalToolTest, AMissingToolIsNamedSoThatTheTestFails)
{
    EXPECT_EQ(describeMissingTools({"sh"}), "");
    // Only the absent tool is listed, not the one that was found.
    EXPECT_EQ(describeMissingTools({"sh", "kelm-no-such-tool"}),
              "not installed: kelm-no-such-tool (scripts/setup installs it)");
}

TEST(WaveInteropTest, FullPrecisionFfmpegFloatFilesDecodeTheirOwnBytes)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    for (const auto& [codec, format] :
         {std::pair{"pcm_f32le", NumberFormat::float32}, {"pcm_f64le", NumberFormat::float64}})
    {
        const std::string path = tempFile(std::string("ffmpeg-full-") + codec + ".wav");
        // The second channel stays near -3, so a decoder that clipped to the range -1 to 1 would
        // fail here.
        ASSERT_TRUE(
            runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                     "aevalsrc=exprs=0.45*sin(2*PI*441*t)|1e-6*random(0)-3:d=0.05:s=44100", "-c:a", codec, "-y", path})
                .has_value());
        const Bytes file = readFile(path);
        const auto data = std::search(file.begin(), file.end(), std::begin("data"), std::end("data") - 1);
        ASSERT_NE(data, file.end());
        // A chunk starts with a four-byte name and a four-byte size, so the samples begin 8 bytes
        // after the name and the size stands 4 bytes before them. For a name at 36 that means
        // samples at 44 and the size at 40.
        const std::size_t start = static_cast<std::size_t>(data - file.begin()) + 8;
        const std::size_t bytesPerSample = static_cast<std::size_t>(kelm::audio::getBytesPerSample(format));
        const auto frames = static_cast<int>(readLE32(file, start - 4) / (2 * bytesPerSample));

        auto decoder = std::make_shared<WaveDecoder>();
        ASSERT_TRUE(decoder->openFile(path));
        ASSERT_EQ(decoder->getLength(), frames);
        Signal32 audio(2, frames);
        ASSERT_EQ(decoder->read(audio), frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                ASSERT_TRUE(
                    sameFloat(audio.getReadPointer(c)[i],
                              referenceSample(format, file.data() + start +
                                                          (2 * static_cast<std::size_t>(i) + c) * bytesPerSample)))
                    << codec << " frame " << i << " channel " << c;
    }
}

TEST_P(WaveInteropTest, OurFileReadsBackInSoxBitExact)
{
    ASSERT_EQ(describeMissingTools({"sox"}), "");
    const auto& c = GetParam();
    // Three channels of 24 bits make a 9-byte frame, and 2205 of them 19845 bytes. RIFF pads such
    // an odd-sized chunk with one byte, which must not come back as audio.
    const int channels = c.format == NumberFormat::pcm24 ? 3 : 2;
    const Signal32 audio = kelm::test::makeUniformNoise(channels, 2205, 7);

    const std::string path = tempFile(std::string("ours-") + c.what + ".wav");
    {
        // The inner block destroys the encoder before sox opens the file. Nothing here calls
        // finish, so completing the file is left to the destructor.
        WaveEncoder encoder;
        kelm::files::setNumberFormat(encoder, c.format, false);
        // With a title set, sox must find the audio in a file that carries metadata too.
        encoder.setString(AudioFileProperty::Title, "Interop");
        ASSERT_TRUE(encoder.openFile(path, kelm::audio::makeChannelLayout(channels, 44100.0)));
        ASSERT_EQ(encoder.write(audio), audio.getNumFrames());
    }
    const auto raw = runTool({"sox", "-D", path, "-t", "raw", "-"});
    ASSERT_TRUE(raw.has_value());
    kelm::audio::SampleFormatConverter converter;
    converter.setFormat(c.format, false);
    Bytes expected(static_cast<std::size_t>(audio.getNumFrames()) * channels *
                   static_cast<std::size_t>(kelm::audio::getBytesPerSample(c.format)));
    converter.convertFromFloat(audio, expected.data(), expected.size());
    // Compares whole buffers, so a missing or extra frame fails as surely as a wrong sample.
    EXPECT_EQ(*raw, expected);
}

// Runs the three parameterized tests over six rows, 18 cases in all; the plain tests of the same
// suite name take no part.
INSTANTIATE_TEST_SUITE_P(Formats, WaveInteropTest, testing::ValuesIn(toolCases), CaseName());

TEST(WaveInteropTest, SixChannelExtensibleFilesDecodeBitExact)
{
    ASSERT_EQ(describeMissingTools({"sox", "ffmpeg"}), "");
    const std::string soxPath = tempFile("sox-six.wav");
    ASSERT_TRUE(runTool({"sox", "-n", "-r", "48000", "-c", "6", "-b", "24", "-e", "signed-integer", soxPath, "synth",
                         "0.05", "whitenoise", "vol", "0.9"})
                    .has_value());
    const std::string ffmpegPath = tempFile("ffmpeg-six.wav");
    ASSERT_TRUE(
        runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                 "aevalsrc=exprs=0.1*random(0)|0.2*random(1)|0.3*random(2)|0.5*sin(2*PI*50*t)|-0.6|0.9*random(5):"
                 "d=0.05:s=48000",
                 "-c:a", "pcm_s24le", "-y", ffmpegPath})
            .has_value());
    for (const auto& path : {soxPath, ffmpegPath})
    {
        const Bytes file = readFile(path);
        // Guards the two-byte read at offset 20 below.
        ASSERT_GE(file.size(), 22u);
        // With the format chunk first, its tag follows the 12-byte RIFF header and the 8-byte
        // chunk header. 0xFFFE marks the extensible form; a different tag is reported, but the
        // samples are still compared.
        EXPECT_EQ(readLE16(file, 20), 0xFFFE) << path;
        expectDecodesLikeSox(path, NumberFormat::pcm24, 6);
    }
}

TEST(WaveInteropTest, FfprobeShowsOurTitleArtistAndAlbum)
{
    ASSERT_EQ(describeMissingTools({"ffprobe"}), "");
    const std::string path = tempFile("tags.wav");
    {
        // As above, the block closes the file before the next tool reads it, and the tags are set
        // before openFile.
        WaveEncoder encoder;
        encoder.setString(AudioFileProperty::Title, "Nocturne No. 2");
        // The accented letters show whether text beyond ASCII survives the trip through the file.
        encoder.setString(AudioFileProperty::Artist, "Frédéric");
        encoder.setString(AudioFileProperty::Album, "Restored Recordings");
        ASSERT_TRUE(encoder.openFile(path, kelm::audio::makeChannelLayout(2, 44100.0)));
        ASSERT_EQ(encoder.write(Signal32(2, 441, 0.0f)), 441);
    }
    const auto shown = runTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,album", "-of",
                                "default=noprint_wrappers=1", path});
    ASSERT_TRUE(shown.has_value());
    const std::string text(shown->begin(), shown->end());
    // The newline is part of the search text, so a value with anything left over at its end does
    // not match.
    EXPECT_NE(text.find("TAG:title=Nocturne No. 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TAG:artist=Frédéric\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TAG:album=Restored Recordings\n"), std::string::npos) << text;
}
} // namespace
} // namespace waveinteroptest
