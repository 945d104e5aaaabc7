// A frame lost in the middle of a compressed file: the decoder reports where, delivers silence in its place and
// the audio after it at its own time, as the undamaged file decodes it. Before, one changed byte put the rest of a
// FLAC file 0.93 s late, and an Ogg Vorbis file's rest came early, each with silence or a cut at the end; lost WMA
// packets and damaged ADTS headers moved the rest early.
#include "formats/FlacDecoder.h"
#include "formats/FlacEncoder.h"
#include "formats/MfDecoder.h"
#include "formats/OggVorbisDecoder.h"
#include "formats/OggVorbisEncoder.h"
#include "formats/WaveEncoder.h"

#include "CodecTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace damagedstreamtimingtest
{

namespace
{
using kelm::audio::Signal32;
using namespace kelm::test;

constexpr double rate = 44100.0;
constexpr int frames = 5 * 44100;

Signal32 source()
{
    return makeGridSignal(2, frames, 16);
}

std::vector<std::uint8_t> flacFile()
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        kelm::files::FlacEncoder encoder;
        EXPECT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, rate)));
        EXPECT_EQ(encoder.write(source()), frames);
    }
    return streamBytes(*stream);
}

std::vector<std::uint8_t> oggFile()
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        kelm::files::OggVorbisEncoder encoder;
        EXPECT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(2, rate)));
        EXPECT_EQ(encoder.write(source()), frames);
    }
    return streamBytes(*stream);
}

/** The source encoded by ffmpeg with the arguments, as the file's bytes. */
std::vector<std::uint8_t> ffmpegFile(const std::string& name, const std::vector<std::string>& encode)
{
    EXPECT_EQ(describeMissingTools({"ffmpeg"}), "");
    const std::string wave = codecTempPath("timing-source.wav");
    const std::string file = codecTempPath(name);
    {
        kelm::files::WaveEncoder encoder;
        EXPECT_TRUE(encoder.openFile(wave, kelm::audio::makeChannelLayout(2, rate)));
        EXPECT_EQ(encoder.write(source()), frames);
    }
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", wave};
    args.insert(args.end(), encode.begin(), encode.end());
    args.insert(args.end(), {"-y", file});
    EXPECT_TRUE(runTool(args).has_value());
    return readWholeFile(file);
}

std::vector<std::uint8_t> mp3File()
{
    return ffmpegFile("timing.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
}

std::vector<std::uint8_t> wmaFile()
{
    return ffmpegFile("timing.wma", {"-c:a", "wmav2", "-b:a", "128k"});
}

std::vector<std::uint8_t> adtsFile()
{
    // Without noise substitution, whose random values differ once a frame is lost.
    return ffmpegFile("timing.aac", {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0", "-f", "adts"});
}

struct Row
{
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    std::function<std::shared_ptr<kelm::files::BaseAudioDecoder>()> decoder;
    /** Bytes changed in the middle of the file, one every 7; or, at 0, the sync code of the first FLAC frame
        header after the middle, so that the whole frame is lost. */
    int changedBytes;
    /** A lossy decoder's state after damage settles within a frame or two; past that every sample is the same. */
    float tolerance;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

class DamagedStreamTimingTest : public testing::TestWithParam<Row>
{
};

bool open(kelm::files::BaseAudioDecoder& decoder, const std::vector<std::uint8_t>& bytes)
{
    if (auto* media = dynamic_cast<kelm::files::MfDecoder*>(&decoder))
        return media->openMediaStream(streamOf(bytes));
    return decoder.openStream(streamOf(bytes));
}

TEST_P(DamagedStreamTimingTest, AudioAfterALostFrameKeepsItsTimeAndTheLossIsReported)
{
    const Row& row = GetParam();
    const auto intactBytes = row.make();
    ASSERT_GT(intactBytes.size(), 10000u);
    const auto intact = row.decoder();
    ASSERT_TRUE(open(*intact, intactBytes));
    const Signal32 reference = decodeAll(*intact, 4096);
    ASSERT_EQ(reference.getNumFrames(), intact->getLength());
    EXPECT_EQ(intact->getReadError(), "");

    auto damagedBytes = intactBytes;
    std::size_t middle = damagedBytes.size() / 2;
    for (int i = 0; i < row.changedBytes; ++i)
        damagedBytes[middle + static_cast<std::size_t>(i) * 7] ^= 0x5A;
    if (row.changedBytes == 0)
    {
        while (!(damagedBytes[middle] == 0xFF && damagedBytes[middle + 1] == 0xF8))
            ++middle;
        damagedBytes[middle + 1] = 0x00;
    }
    const auto damaged = row.decoder();
    ASSERT_TRUE(open(*damaged, damagedBytes));
    ASSERT_EQ(damaged->getLength(), intact->getLength());
    const Signal32 decoded = decodeAll(*damaged, 4096);

    EXPECT_NE(damaged->getReadError().find("damaged frame at"), std::string::npos) << damaged->getReadError();
    ASSERT_EQ(decoded.getNumFrames(), reference.getNumFrames()) << "every frame is delivered, the lost ones silent";
    // The damage lies near the middle: the last third must line up with the undamaged decode sample for sample.
    const int from = reference.getNumFrames() * 2 / 3;
    const int count = reference.getNumFrames() - from;
    EXPECT_LE(maxDifference(reference.getRegion(from, count), decoded.getRegion(from, count)), row.tolerance);
    // And the whole of it: where the decodes differ (the damage), a lossless decoder stands in silence.
    if (row.tolerance > 0.0f)
        return;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < reference.getNumFrames(); ++i)
        {
            if (decoded.getReadPointer(c)[i] != reference.getReadPointer(c)[i])
            {
                ASSERT_EQ(decoded.getReadPointer(c)[i], 0.0f) << "frame " << i;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DamagedStreamTimingTest,
    testing::Values(Row{"flac", flacFile, [] { return std::make_shared<kelm::files::FlacDecoder>(); }, 1, 0.0f},
                    Row{"flac_frame_header", flacFile, [] { return std::make_shared<kelm::files::FlacDecoder>(); }, 0,
                        0.0f},
                    Row{"ogg", oggFile, [] { return std::make_shared<kelm::files::OggVorbisDecoder>(); }, 10, 1e-6f},
                    Row{"mp3", mp3File, [] { return std::make_shared<kelm::files::MfDecoder>(); }, 100, 1e-6f},
                    // Regression: the audio after lost WMA packets came 6,144 frames early, no silence in their
                    // place, and after a damaged ADTS header 4,096 frames early.
                    Row{"wma", wmaFile, [] { return std::make_shared<kelm::files::MfDecoder>(); }, 100, 1e-6f},
                    Row{"adts", adtsFile, [] { return std::make_shared<kelm::files::MfDecoder>(); }, 100, 1e-6f}),
    [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });
} // namespace
} // namespace damagedstreamtimingtest
