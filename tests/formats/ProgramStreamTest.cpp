// MPEG program streams (.mpg, and such files named as other audio files) import their first audio stream as ffmpeg
// decodes it, from its first sample to its last, wherever its timestamps start.
// Files made by ffmpeg at test time.
#include "formats/MediaFormatRegistry.h"

#include "CodecTestSupport.h"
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

/** Two 16-bit steps: ours and ffmpeg's conversion to 16 bits may round a sample apart. */
constexpr double sixteenBitRounding = 2.0 / 32768.0;

/** The file ffmpeg makes from the arguments, in the test's temporary folder. */
std::string makeWithFfmpeg(const std::string& name, const std::vector<std::string>& args)
{
    const std::string path = codecTempPath(name);
    std::vector<std::string> command = {"ffmpeg", "-v", "fatal", "-nostdin"};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"-y", path});
    EXPECT_TRUE(runTool(command).has_value()) << name;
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
    testing::Values(StartRow{"mpg_from_half_a_second", "mpg", {"-c:a", "mp2", "-b:a", "384k", "-f", "mpeg"}},
                    StartRow{"mpg_at_44100_hz_from_half_a_second",
                             "mpg",
                             {"-ar", "44100", "-c:a", "mp2", "-b:a", "224k", "-f", "mpeg"}},
                    StartRow{"mpg_from_ten_seconds",
                             "mpg",
                             {"-c:a", "mp2", "-b:a", "384k", "-muxdelay", "10", "-muxpreload", "10", "-f", "mpeg"}},
                    StartRow{"m4a_with_encoder_delay", "m4a", {"-c:a", "aac", "-b:a", "128k"}, 960000},
                    StartRow{"wma_with_preroll", "wma", {"-c:a", "wmav2", "-b:a", "128k"}, 958464}),
    [](const testing::TestParamInfo<StartRow>& row) { return std::string(row.param.name); });
} // namespace
} // namespace programstreamtest
