// MPEG program streams (.mpg, and such files named as other audio files) import their first audio stream as ffmpeg
// decodes it, from its first sample to its last, whatever video lies beside it and wherever its timestamps start.
// Files made by ffmpeg at test time.
#include "formats/FfmpegStreams.h"
#include "formats/MediaFormatRegistry.h"

#include "CodecTestSupport.h"
#include "FfmpegFiles.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace programstreamtest
{
namespace
{
using kelm::audio::Signal32;
using namespace kelm::test;
namespace ffmpeg = kelm::files::ffmpeg;

/** Two 16-bit steps: ours and ffmpeg's conversion to 16 bits may round a sample apart. */
constexpr double sixteenBitRounding = 2.0 / 32768.0;

/** One H.264 picture of 8192 x 4320 (some 7 KB of one grey), made once: decoding it takes some 50 MB. */
std::string largePicture()
{
    static std::vector<std::uint8_t> bytes;
    if (bytes.empty())
        bytes = readWholeFile(makeWithFfmpeg("picture.h264", {"-f", "lavfi", "-i", "color=c=gray:s=8192x4320:r=25",
                                                              "-frames:v", "1", "-c:v", "libx264", "-f", "h264"}));
    const std::string path = codecTempPath("picture.h264");
    writeWholeFile(path, bytes);
    return path;
}

/** The first audio stream as ffmpeg decodes it, at 16 bits, with these options for the input. */
Signal32 ffmpegDecode(const std::string& path, int channels, const std::vector<std::string>& inputOptions = {})
{
    std::vector<std::string> command = {"ffmpeg", "-v", "fatal", "-nostdin"};
    command.insert(command.end(), inputOptions.begin(), inputOptions.end());
    command.insert(command.end(), {"-i", path, "-map", "0:a:0", "-f", "s16le", "-"});
    const auto raw = runTool(command);
    EXPECT_TRUE(raw.has_value()) << path;
    return rawToSignal(raw.value_or(std::vector<std::uint8_t>{}), channels, 2, 16);
}

/** The file opened through the format registry as the wizard's import opens it, read whole. */
Signal32 importFile(const std::string& path, std::int64_t& length)
{
    kelm::files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    const auto decoder = registry.createDecoderForFile(path, error);
    EXPECT_NE(decoder, nullptr) << error;
    if (!decoder)
        return Signal32(2, 0);
    length = decoder->getLength();
    return decodeAll(*decoder);
}

/** The import has ffmpeg's frames and its samples in the same places (within the rounding to 16 bits). */
testing::AssertionResult importsAsFfmpegDecodes(const Signal32& reference, const Signal32& imported)
{
    if (imported.getNumChannels() != reference.getNumChannels() || imported.getNumFrames() != reference.getNumFrames())
        return testing::AssertionFailure()
               << imported.getNumChannels() << " channels of " << imported.getNumFrames() << " frames, ffmpeg "
               << reference.getNumChannels() << " of " << reference.getNumFrames();
    for (int c = 0; c < reference.getNumChannels(); ++c)
        for (int i = 0; i < reference.getNumFrames(); ++i)
            if (std::abs(reference.getReadPointer(c)[i] - imported.getReadPointer(c)[i]) > sixteenBitRounding)
                return testing::AssertionFailure()
                       << "channel " << c << " frame " << i << ": " << imported.getReadPointer(c)[i] << ", ffmpeg "
                       << reference.getReadPointer(c)[i];
    return testing::AssertionSuccess();
}

struct VideoRow
{
    const char* name;
    const char* extension;
    int pictures;
    /** The audio streams' encoder arguments, the first one's first. */
    std::vector<std::vector<std::string>> audio;
};

void PrintTo(const VideoRow& row, std::ostream* out)
{
    *out << row.name;
}

class ProgramStreamVideoTest : public testing::TestWithParam<VideoRow>
{
};

// Regression: the streams of a program stream appear only while FFmpeg probes it, so none was set aside before the
// probe, which decoded each H.264 stream beside the audio to learn its pixel format (8192 x 4320: 290 MB and 5.5 s
// for a 276 KB file, 3.6 GB for 4.3 MB). The probe now decodes no picture, and the import is ffmpeg's decode of the
// first audio stream.
TEST_P(ProgramStreamVideoTest, NoPictureIsDecodedToOpenItAndTheFirstAudioStreamImports)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const VideoRow& row = GetParam();
    std::vector<std::string> args;
    for (std::size_t i = 0; i < row.audio.size(); ++i)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(330 * (i + 1)) + ":r=48000:d=2"});
    args.insert(args.end(), {"-r", "25", "-i", largePicture()});
    for (std::size_t i = 0; i < row.audio.size(); ++i)
        args.insert(args.end(), {"-map", std::to_string(i)});
    for (int i = 0; i < row.pictures; ++i)
        args.insert(args.end(), {"-map", std::to_string(row.audio.size())});
    for (std::size_t i = 0; i < row.audio.size(); ++i)
    {
        args.insert(args.end(), {"-ac:a:" + std::to_string(i), "2"});
        for (std::size_t k = 0; k < row.audio[i].size(); k += 2)
            args.insert(args.end(), {row.audio[i][k] + ":a:" + std::to_string(i), row.audio[i][k + 1]});
    }
    args.insert(args.end(), {"-c:v", "copy", "-f", "mpeg"});
    const std::string path = makeWithFfmpeg(std::string(row.name) + "." + row.extension, args);
    // ffmpeg's own probe is kept from decoding the pictures, which changes nothing of the audio it decodes and
    // saves seconds.
    const Signal32 reference = ffmpegDecode(path, 2, {"-codec_whitelist", "mp2float,mp2,ac3,ac3_fixed"});
    ASSERT_GT(reference.getNumFrames(), 90000);

    const ffmpeg::ProbeWork before = ffmpeg::probeWork();
    std::int64_t length = 0;
    const Signal32 imported = importFile(path, length);
    const ffmpeg::ProbeWork after = ffmpeg::probeWork();
    EXPECT_EQ(after.picturesDecoded - before.picturesDecoded, 0);
    // Audio decoders alone may open while the probe reads (a second audio stream's too); only the first's reads.
    EXPECT_LE(after.streamsDecoded - before.streamsDecoded, static_cast<std::int64_t>(row.audio.size()));
    EXPECT_EQ(length, reference.getNumFrames());
    EXPECT_TRUE(importsAsFfmpegDecodes(reference, imported));
}

const std::vector<std::string> mp2 = {"-c", "mp2", "-b", "384k"};
const std::vector<std::string> ac3 = {"-c", "ac3", "-b", "192k"};

INSTANTIATE_TEST_SUITE_P(Shapes, ProgramStreamVideoTest,
                         testing::Values(VideoRow{"one_picture", "mpg", 1, {mp2}},
                                         VideoRow{"four_pictures_named_mp3", "mp3", 4, {mp2}},
                                         VideoRow{"four_pictures_named_m4a", "m4a", 4, {ac3}},
                                         VideoRow{"two_audio_streams_named_wma", "wma", 2, {ac3, mp2}}),
                         [](const testing::TestParamInfo<VideoRow>& row) { return std::string(row.param.name); });

struct StartRow
{
    const char* name;
    const char* extension;
    /** The encoder and muxer arguments of 20 s of a stereo tone. */
    std::vector<std::string> encode;
    /** The frames an MPEG-4 or ASF file imports, as before: the audio without the AAC encoder's delay and padding
        (which ffmpeg's decode keeps in part), the WMA blocks its decoder gives within the stated play time; 0 for
        ffmpeg's decode. */
    std::int64_t keptFrames = 0;
};

void PrintTo(const StartRow& row, std::ostream* out)
{
    *out << row.name;
}

class StartTimeTest : public testing::TestWithParam<StartRow>
{
};

// Regression: a program stream whose timestamps start later than 0 (TV, camcorder and DVD streams, and ffmpeg's
// own, which start at 0.5 s) lost its start time at its end: its duration, which FFmpeg measures from its first
// timestamp to its last, had the start taken off once more (20 s starting at 10 s imported as 10 s). Such a file
// imports ffmpeg's decode, every frame in its place; an MPEG-4 or ASF file with a start time keeps its length.
TEST_P(StartTimeTest, ImportsTheFramesFfmpegDecodes)
{
    ASSERT_EQ(describeMissingTools({"ffmpeg"}), "");
    const StartRow& row = GetParam();
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=20", "-ac", "2"};
    args.insert(args.end(), row.encode.begin(), row.encode.end());
    const std::string path = makeWithFfmpeg(std::string(row.name) + "." + row.extension, args);
    std::int64_t length = 0;
    const Signal32 imported = importFile(path, length);
    if (row.keptFrames > 0)
    {
        EXPECT_EQ(imported.getNumFrames(), row.keptFrames);
        return;
    }
    const Signal32 reference = ffmpegDecode(path, 2);
    ASSERT_GT(reference.getNumFrames(), 19 * 44100);
    EXPECT_EQ(length, reference.getNumFrames());
    EXPECT_TRUE(importsAsFfmpegDecodes(reference, imported));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartTimeTest,
    testing::Values(
        StartRow{"mpg_from_half_a_second", "mpg", {"-c:a", "mp2", "-b:a", "384k", "-f", "mpeg"}},
        StartRow{
            "mpg_at_44100_hz_from_half_a_second", "mpg", {"-ar", "44100", "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg"}},
        StartRow{"mpg_from_ten_seconds",
                 "mpg",
                 {"-c:a", "mp2", "-b:a", "384k", "-muxdelay", "10", "-muxpreload", "10", "-f", "mpeg"}},
        StartRow{"m4a_with_encoder_delay", "m4a", {"-c:a", "aac", "-b:a", "128k"}, 960000},
        StartRow{"wma_with_preroll", "wma", {"-c:a", "wmav2", "-b:a", "128k"}, 958464},
        // The MPEG-4 demuxer's stream duration holds no start time (ASF's does): an M4A whose movie
        // starts at 10 s lost 10 s at its end. This file's edit list starts its media at 0, so the encoder's 1,024
        // frames of delay stay, as ffmpeg decodes them.
        StartRow{
            "m4a_from_ten_seconds", "m4a", {"-c:a", "aac", "-b:a", "128k", "-output_ts_offset", "10"}, 960000 + 1024},
        StartRow{"wma_from_ten_seconds", "wma", {"-c:a", "wmav2", "-b:a", "128k", "-output_ts_offset", "10"}, 958464}),
    [](const testing::TestParamInfo<StartRow>& row) { return std::string(row.param.name); });
} // namespace
} // namespace programstreamtest
