// Files made by ffmpeg on the wizard's import road: the registry opens the decoder, ImportAudioTask copies into the
// temporary store, and the clip is read back. Each block must equal ffmpeg's own decode of the file (the lossless
// ones bit for bit).
#include "ClipTestSupport.h"
#include "EditingTestSupport.h"
#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "formats/AudioFileProperty.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/WaveEncoder.h"
#include "tests/formats/CodecTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

namespace compressedimporttest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;
// Taken from the task itself, so the comparison below follows the same block borders as the
// import.
constexpr int blockFrames = editing::ImportAudioTask::blockFrames;

// One encoded file to import. The name is also the file name, and its extension makes ffmpeg
// choose the container.
struct Case
{
    const char* name;
    NumberFormat sourceFormat;
    std::vector<std::string> encode;
    /** ffmpeg's raw output of the decode: format, bytes per sample, significant bits. */
    const char* rawFormat;
    int rawBytes;
    int rawBits;
};

class CompressedImportTest : public testing::TestWithParam<Case>
{
};

TEST_P(CompressedImportTest, ImportedBlocksEqualFfmpegsDecode)
{
    // A missing ffmpeg fails the test instead of skipping it.
    ASSERT_EQ(test::describeMissingTools({"ffmpeg"}), "");
    const Case& c = GetParam();
    const std::string folder = test::makeTestFolder(std::string("import-") + c.name);
    const std::string wave = folder + "/source.wav";
    const std::string file = folder + "/" + c.name;
    // Two and a half seconds: two full import blocks and a short one.
    {
        // The inner scope destroys the encoder before ffmpeg opens the wave file.
        files::WaveEncoder encoder;
        files::setNumberFormat(encoder, c.sourceFormat, false);
        ASSERT_TRUE(encoder.openFile(wave, makeChannelLayout(2, rate)));
        ASSERT_EQ(encoder.write(test::makeGridSignal(2, 110250, 24, 11)), 110250);
    }
    // The case's options stand between input and output because ffmpeg applies options to the file
    // named next. With -nostdin it cannot wait for terminal input.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", wave};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.insert(args.end(), {"-y", file});
    ASSERT_TRUE(test::runTool(args).has_value());
    // The reference is decoded from the encoded file, not taken from the source, so what a lossy
    // codec drops does not count as an import error. The final "-" sends the samples to standard
    // output.
    const auto raw = test::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", c.rawFormat, "-"});
    ASSERT_TRUE(raw.has_value());
    const Signal32 reference = test::rawToSignal(*raw, 2, c.rawBytes, c.rawBits);

    test::ScopedTemporaryFolder store(test::makeTestFolder(std::string("store-") + c.name));
    auto clip = std::make_shared<AudioClip>();
    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    const auto decoder = registry.createDecoderForFile(file, error);
    ASSERT_NE(decoder, nullptr) << error;
    const std::int64_t length = decoder->getLength();
    // Leaves room for a codec that changes the length a little. The imported clip is later held to
    // the decoder's stated length exactly.
    EXPECT_NEAR(static_cast<double>(length), 110250.0, 1152.0);
    test::RecordingClipListener listener;
    clip->addListener(&listener);
    clip->startTask(std::make_shared<editing::ImportAudioTask>("Importing the audio file", decoder,
                                                               types::Range<long long>(0, length), clip, 0, nullptr));
    ASSERT_TRUE(listener.waitForEnds(1));
    // The end event can arrive while the worker is still finishing the task. Waiting for the queue
    // makes it sound to remove the listener and to treat the last event as final.
    test::drainWorker(*clip);
    clip->removeListener(&listener);
    // waitForEnds also returns for an aborted task, so the kind of ending has to be checked here.
    ASSERT_EQ(listener.getEvents().back().kind, "completed");

    const Signal32 imported = test::readWholeClip(*clip);
    ASSERT_EQ(imported.getNumFrames(), length);
    for (int start = 0; start < length; start += blockFrames)
    {
        SCOPED_TRACE(testing::Message() << "block at " << start);
        const int frames = static_cast<int>(std::min<std::int64_t>(blockFrames, length - start));
        // Frames of this block that the reference covers. With 300 reference frames left in a
        // block of 1000 this is 300; once the reference ended before the block, the difference is
        // negative and becomes 0.
        const int decoded = std::clamp(reference.getNumFrames() - start, 0, frames);
        EXPECT_TRUE(test::sameSamples(reference.getRegion(start, decoded), imported.getRegion(start, decoded)));
        // A stated length beyond what decodes (an MP3's end padding) is imported as silence.
        if (decoded < frames)
        {
            const Signal32 rest = imported.getRegion(start + decoded, frames - decoded);
            // Maximum and minimum both at zero mean that every sample is zero; the maximum alone
            // would let negative samples through.
            EXPECT_EQ(rest.getChannelMaxima(), std::vector<float>(2, 0.0f));
            EXPECT_EQ(rest.getChannelMinima(), std::vector<float>(2, 0.0f));
        }
    }
}

// The raw format fits each codec's decoded sample width. The AIFF case stores big-endian samples
// but asks for little-endian output, so all references are unpacked in the same byte order. Tests
// are named by extension, "music.flac" becoming "flac", because GoogleTest does not allow a dot in
// a parameter name.
INSTANTIATE_TEST_SUITE_P(
    Files, CompressedImportTest,
    testing::Values(Case{"music.flac", NumberFormat::pcm24, {"-c:a", "flac", "-sample_fmt", "s32"}, "s32le", 4, 32},
                    Case{"music.mp3", NumberFormat::pcm16, {"-c:a", "libmp3lame", "-b:a", "128k"}, "s16le", 2, 16},
                    Case{"music.w64", NumberFormat::pcm24, {"-c:a", "pcm_s24le"}, "s24le", 3, 24},
                    Case{"music.aiff", NumberFormat::pcm16, {"-c:a", "pcm_s16be"}, "s16le", 2, 16}),
    [](const testing::TestParamInfo<Case>& row)
    { return std::string(row.param.name).substr(std::string(row.param.name).find('.') + 1); });
} // namespace
} // namespace compressedimporttest
