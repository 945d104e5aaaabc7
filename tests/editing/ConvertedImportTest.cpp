// Imports of another rate or channel layout than the project's, as the wizard makes them: the reader read through
// a format conversion into ImportAudioTask. The conversion pads its reads, so only the length it restates from its
// source and the source's own report can tell the import where the audio ends.
#include "ClipTestSupport.h"
#include "EditingTestSupport.h"
#include "ImportRefusalSupport.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "editing/AudioClip.h"
#include "editing/AudioProcessingReader.h"
#include "editing/ImportAudioTask.h"
#include "formats/MediaFormatRegistry.h"
#include "formats/WaveEncoder.h"
#include "tests/formats/CodecTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace convertedimporttest
{
namespace
{
using namespace kelm;
using namespace kelm::audio;
using Bytes = std::vector<std::uint8_t>;

constexpr int sourceSeconds = 20;

struct Source
{
    const char* file;
    int channels;
    double rate;
};

const Source sources[] = {
    {"wide.mp3", 2, 48000.0},
    {"mono.mp3", 1, 44100.0},
};

const AudioFormat projectFormat = makeChannelLayout(2, 44100.0);

struct Damage
{
    const char* name;
    std::function<Bytes(const Bytes&)> apply;
    /** The file still holds all of its audio up to its end: it imports whole. Otherwise its stream (which states no
        length) ends inside a frame half way: it imports the frames up to there, unless more than 64 KiB that are no
        audio follow them, which is refused. */
    bool whole;
    bool refused = false;
};

const Damage damages[] = {
    {"intact", [](const Bytes& b) { return b; }, true},
    {"one_zero_byte",
     [](const Bytes& b)
     {
         Bytes c = b;
         c.push_back(0);
         return c;
     },
     true},
    {"cut_in_half",
     [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2)); }, false},
    {"second_half_zeros",
     [](const Bytes& b)
     {
         Bytes zeroed = b;
         std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), zeroed.end(), 0);
         return zeroed;
     },
     false, true},
};

std::shared_ptr<files::BaseAudioDecoder> openThroughTheRegistry(const std::string& path)
{
    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    return registry.createDecoderForFile(path, error);
}

class ConvertedImportTest : public testing::TestWithParam<std::tuple<int, int>>
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(test::describeMissingTools({"ffmpeg"}), "");
        folder = test::makeTestFolder("converted-import-sources");
        for (const Source& source : sources)
        {
            const std::string wave = folder + "/" + source.file + ".wav";
            const int frames = sourceSeconds * static_cast<int>(source.rate);
            {
                files::WaveEncoder encoder;
                ASSERT_TRUE(encoder.openFile(wave, makeChannelLayout(source.channels, source.rate)));
                ASSERT_EQ(encoder.write(test::makeGridSignal(source.channels, frames, 16, 1, source.rate)), frames);
            }
            ASSERT_TRUE(test::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", wave, "-c:a", "libmp3lame", "-b:a",
                                       "128k", "-write_xing", "0", "-y", folder + "/" + source.file})
                            .has_value())
                << source.file;
        }
    }

    static inline std::string folder;
};

// Raw MP3 files (no Info tag) through the conversion: a whole file imports the decoder's frames converted, a cut or
// zeroed one is refused with the decoder's report naming the file, not imported padded with silence.
TEST_P(ConvertedImportTest, ImportsTheDecodedAudioWholeOrRefusesNamingTheFileAndTwoTimes)
{
    const Source& source = sources[std::get<0>(GetParam())];
    const Damage& damage = damages[std::get<1>(GetParam())];
    const std::string name = source.file;
    const std::string path = test::makeTestFolder(std::string("converted-") + damage.name) + "/" + name;
    test::writeWholeFile(path, damage.apply(test::readWholeFile(folder + "/" + name)));

    // What the decoder delivers read directly.
    const auto direct = openThroughTheRegistry(path);
    ASSERT_NE(direct, nullptr);
    const std::int64_t directFrames = test::decodeAll(*direct).getNumFrames();
    const std::string directError = direct->getReadError();

    const auto decoder = openThroughTheRegistry(path);
    ASSERT_NE(decoder, nullptr);
    ASSERT_FALSE(decoder->getFormat() == projectFormat);
    auto conversion = std::make_shared<AudioFormatConversion>();
    ASSERT_TRUE(conversion->setFormats(decoder->getFormat(), projectFormat));
    auto reader = std::make_shared<AudioProcessingReader>(decoder, conversion);
    ASSERT_EQ(reader->getFormat(), projectFormat);

    test::ScopedTemporaryFolder store(test::makeTestFolder(std::string("store-converted-") + damage.name));
    auto clip = std::make_shared<AudioClip>();
    test::RecordingClipListener listener;
    clip->addListener(&listener);
    clip->startTask(std::make_shared<editing::ImportAudioTask>(
        "Importing the audio file " + name, reader, types::Range<long long>(0, reader->getLength()), clip, 0, nullptr));
    ASSERT_TRUE(listener.waitForEnds(1));
    test::drainWorker(*clip);
    clip->removeListener(&listener);
    const auto end = listener.getEvents().back();

    const double ratio = projectFormat.sampleRate / source.rate;
    if (damage.whole)
    {
        EXPECT_EQ(directError, "");
        EXPECT_GT(directFrames, sourceSeconds * static_cast<std::int64_t>(source.rate) - 2048);
        ASSERT_EQ(end.kind, "completed") << end.text;
        EXPECT_EQ(clip->getLength(), std::llround(static_cast<double>(directFrames) * ratio));
        return;
    }
    EXPECT_NEAR(static_cast<double>(directFrames), sourceSeconds * source.rate / 2.0, 2048.0);
    if (damage.refused)
    {
        // Regression: a file broken off and filled with zeros (a download preallocated) imported its first half as
        // the whole.
        EXPECT_NE(directError.find("The audio of " + name + " ends at 0:"), std::string::npos) << directError;
        ASSERT_EQ(end.kind, "aborted") << end.text;
        EXPECT_NE(end.text.find(directError), std::string::npos) << end.text;
        EXPECT_EQ(clip->getLength(), 0);
        return;
    }
    EXPECT_EQ(directError, "");
    ASSERT_EQ(end.kind, "completed") << end.text;
    EXPECT_EQ(clip->getLength(), std::llround(static_cast<double>(directFrames) * ratio));
}

INSTANTIATE_TEST_SUITE_P(SourcesAndDamages, ConvertedImportTest,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(sources))),
                                          testing::Range(0, static_cast<int>(std::size(damages)))),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& row)
                         {
                             std::string file = sources[std::get<0>(row.param)].file;
                             return file.substr(0, file.find('.')) + "_" + damages[std::get<1>(row.param)].name;
                         });
/** Silence up to where its audio really ends; its length is an estimate until a read finds that end, and then it
    states that end, as the MP3 and AAC decoders do within one packet of their estimate. */
class EstimatingReader : public BaseAudioReader
{
public:
    EstimatingReader(const AudioFormat& sourceFormat, std::int64_t estimate, std::int64_t end) : realEnd(end)
    {
        format = sourceFormat;
        length = estimate;
    }

    int read(Signal32& block) override
    {
        const int wanted = static_cast<int>(std::clamp<std::int64_t>(length - position, 0, block.getNumFrames()));
        const int delivered = static_cast<int>(std::clamp<std::int64_t>(realEnd - position, 0, wanted));
        block.clear();
        if (delivered < wanted)
            length = position + delivered;
        position += delivered;
        return delivered;
    }

private:
    std::int64_t realEnd;
    std::int64_t position = 0;
};

// Through a conversion of rate and channels the import takes exactly the converted audio up to the end the reader
// found, whether that end is one frame or one packet before its estimate.
TEST(ConvertedImportEndTest, AnEndWithinTheEstimateImportsTheConvertedFramesWhole)
{
    struct Row
    {
        int channels;
        double rate;
        std::int64_t shortBy;
    };
    constexpr std::int64_t realEnd = 441000;
    for (const Row& row : {Row{2, 48000.0, 1}, Row{2, 48000.0, 1151}, Row{1, 44100.0, 1}, Row{1, 44100.0, 1151},
                           Row{1, 22050.0, 1152}, Row{2, 96000.0, 2}})
    {
        SCOPED_TRACE(testing::Message() << row.channels << " channels at " << row.rate << " Hz, " << row.shortBy
                                        << " frames before the estimate");
        const AudioFormat sourceFormat = makeChannelLayout(row.channels, row.rate);
        auto source = std::make_shared<EstimatingReader>(sourceFormat, realEnd + row.shortBy, realEnd);
        auto conversion = std::make_shared<AudioFormatConversion>();
        ASSERT_TRUE(conversion->setFormats(sourceFormat, projectFormat));
        auto reader = std::make_shared<AudioProcessingReader>(source, conversion);

        test::ScopedTemporaryFolder store(test::makeTestFolder("store-estimate"));
        auto clip = std::make_shared<AudioClip>();
        test::RecordingClipListener listener;
        clip->addListener(&listener);
        clip->startTask(std::make_shared<editing::ImportAudioTask>(
            "Importing the audio file", reader, types::Range<long long>(0, reader->getLength()), clip, 0, nullptr));
        ASSERT_TRUE(listener.waitForEnds(1));
        test::drainWorker(*clip);
        clip->removeListener(&listener);

        const auto end = listener.getEvents().back();
        EXPECT_EQ(end.kind, "completed") << end.text;
        EXPECT_EQ(clip->getLength(), std::llround(static_cast<double>(realEnd) * projectFormat.sampleRate / row.rate));
    }
}
} // namespace
} // namespace convertedimporttest
