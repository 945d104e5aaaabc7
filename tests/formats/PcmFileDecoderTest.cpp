// Positioning rules that the WAV, Wave64 and AIFF decoders share.
#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/AudioFileProperty.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include "CodecTestSupport.h"
#include "tests/formats/FormatsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace pcmfiledecodertest
{

namespace
{
using kelm::audio::NumberFormat;
using kelm::audio::Signal32;
using namespace kelm::test;

// One format under test. Factories are stored instead of objects so that each test gets codecs
// with no earlier state.
struct PcmFormatRow
{
    const char* what;
    std::function<std::unique_ptr<kelm::files::BaseAudioEncoder>()> makeEncoder;
    std::function<std::unique_ptr<kelm::files::BaseAudioDecoder>()> makeDecoder;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PcmFormatRow. It makes failures show the format's name.
void PrintTo(const PcmFormatRow& row, std::ostream* out)
{
    *out << row.what;
}

class PcmFileDecoderTest : public testing::TestWithParam<PcmFormatRow>
{
protected:
    // Writes the signal as a 16-bit file in memory and opens that with the matching decoder. The
    // number format is set before the stream is opened, and finish comes before the bytes are
    // taken so that the file is complete.
    std::unique_ptr<kelm::files::BaseAudioDecoder> openOn(const Signal32& signal)
    {
        auto stream = memoryStream({});
        auto encoder = GetParam().makeEncoder();
        kelm::files::setNumberFormat(*encoder, NumberFormat::pcm16, false);
        EXPECT_TRUE(encoder->openStream(stream, kelm::audio::makeChannelLayout(signal.getNumChannels(), 44100.0)));
        EXPECT_EQ(encoder->write(signal), signal.getNumFrames());
        EXPECT_TRUE(encoder->finish());
        auto decoder = GetParam().makeDecoder();
        // The decoder gets a stream of its own made from the bytes, independent of where the
        // encoder left its stream.
        EXPECT_TRUE(decoder->openStream(memoryStream(contents(*stream))));
        return decoder;
    }
};

// Regression: a seek to the length or past it landed on the last frame (returning false), so the next read gave
// that frame again.
TEST_P(PcmFileDecoderTest, TheEndIsAPlaceToStandAndBeyondItNothingMoves)
{
    const Signal32 grid = makeGridSignal(2, 10, 16);
    const auto decoder = openOn(grid);
    ASSERT_EQ(decoder->getLength(), 10);
    // Ones, so that the zeros expected after the empty read must come from the decoder.
    Signal32 block(2, 4, 1.0f);

    EXPECT_TRUE(decoder->setPosition(10));
    EXPECT_EQ(decoder->getPosition(), 10);
    EXPECT_EQ(decoder->read(block), 0);
    EXPECT_EQ(block.getChannelMaxima(), std::vector<float>(2, 0.0f));
    EXPECT_EQ(decoder->getPosition(), 10);

    // A position inside the file, so that a refused seek can be seen to leave it alone.
    ASSERT_TRUE(decoder->setPosition(7));
    for (const std::int64_t beyond : {11, 1000})
    {
        EXPECT_FALSE(decoder->setPosition(beyond)) << beyond;
        EXPECT_EQ(decoder->getPosition(), 7) << beyond;
    }
    // Three frames remain from 7, and reading them shows that the refused seeks did not disturb
    // the data position either.
    EXPECT_EQ(decoder->read(block), 3);
    EXPECT_TRUE(sameSamples(grid.getRegion(7, 3), block.getRegion(0, 3)));

    // Unlike a seek past the end, a negative one does move: it reports failure and lands on frame
    // 0.
    EXPECT_FALSE(decoder->setPosition(-5));
    EXPECT_EQ(decoder->getPosition(), 0);
}

// Returns the base type, so every encoder fits the same table column.
template <typename T>
std::unique_ptr<kelm::files::BaseAudioEncoder> make()
{
    return std::make_unique<T>();
}

template <typename T>
std::unique_ptr<kelm::files::BaseAudioDecoder> makeDecoder()
{
    return std::make_unique<T>();
}

// Each test runs once per row. The row's name becomes part of the test name, so it must be unique
// and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Formats, PcmFileDecoderTest,
    testing::Values(PcmFormatRow{"wav", make<kelm::files::WaveEncoder>, makeDecoder<kelm::files::WaveDecoder>},
                    PcmFormatRow{"w64", make<kelm::files::Wave64Encoder>, makeDecoder<kelm::files::Wave64Decoder>},
                    PcmFormatRow{"aiff", make<kelm::files::AiffEncoder>, makeDecoder<kelm::files::AiffDecoder>}),
    [](const auto& row) { return std::string(row.param.what); });
} // namespace
} // namespace pcmfiledecodertest
