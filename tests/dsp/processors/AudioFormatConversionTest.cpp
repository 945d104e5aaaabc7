/*
 * Checks a converter that changes channel layout and sample rate together, along with the channel
 * stage on its own. The matrix tests read the gains straight from the channel stage and compare
 * them with hand-written tables, and one mixing test then sends samples through those gains. The
 * streaming tests feed the same sine to the full converter and to a reference resampler, apply the
 * expected gains to the reference and compare sample by sample. Pass-through is checked by
 * comparing the storage of the block going in with that of the block coming out. Formats are set
 * before a block is processed.
 */
#include "dsp/processors/AudioFormatConversion.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace kelm::audio::audioformatconversiontest
{
namespace
{
using T = ChannelType;

/** Channel c at amplitude 0.3 + 0.1 c, starting c radians later. */
constexpr test::SineShape louderPerChannel{.amplitude = 0.3, .channelPhase = 1.0, .amplitudeStep = 0.1};

// One pair of layouts with the gains expected between them. Each inner vector of gains belongs to
// one output and holds one factor per input, in the order of the input list, so an output sample
// is the sum of factor times input along its row.
struct MatrixCase
{
    const char* name;
    std::vector<T> input;
    std::vector<T> output;
    std::vector<std::vector<float>> gains; // rows = outputs
};

class ChannelMixMatrixTest : public ::testing::TestWithParam<MatrixCase>
{
};

TEST_P(ChannelMixMatrixTest, GainsFollowTheSpeakerPositions)
{
    const MatrixCase& row = GetParam();
    ChannelFormatConversion converter;
    ASSERT_TRUE(converter.setFormats({row.input, 44100.0}, {row.output, 44100.0}));
    const Signal32 matrix = converter.getMixMatrix();
    // Both size checks are fatal because the loops below index the matrix by the size of the
    // expected table; a smaller matrix would be read past its end.
    ASSERT_EQ(matrix.getNumChannels(), static_cast<int>(row.output.size()));
    ASSERT_EQ(matrix.getNumFrames(), static_cast<int>(row.input.size()));
    for (std::size_t o = 0; o < row.gains.size(); ++o)
        for (std::size_t i = 0; i < row.gains[o].size(); ++i)
            EXPECT_FLOAT_EQ(matrix.getReadPointer(static_cast<int>(o))[i], row.gains[o][i])
                << "output " << o << " input " << i;
}

const std::vector<T> surround51{T::Left,         T::Right,        T::Center, T::LowFrequencyEffects,
                                T::LeftSurround, T::RightSurround};

// Rows are not scaled to sum to one. In FiveOneToStereo the left output takes left and left
// surround at 1 and center and low frequency at 0.5, so 0.2 in all six inputs gives 0.2 * 3 = 0.6.
// From stereo up to 5.1 only the center is derived, and the low frequency and surround outputs
// stay silent.
INSTANTIATE_TEST_SUITE_P(Layouts, ChannelMixMatrixTest,
                         ::testing::Values(MatrixCase{"StereoToMono", {T::Left, T::Right}, {T::Mono}, {{0.5f, 0.5f}}},
                                           MatrixCase{"MonoToStereo", {T::Mono}, {T::Left, T::Right}, {{0.5f}, {0.5f}}},
                                           MatrixCase{"StereoTo51",
                                                      {T::Left, T::Right},
                                                      surround51,
                                                      {{1, 0}, {0, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {0, 0}}},
                                           MatrixCase{"FiveOneToStereo",
                                                      surround51,
                                                      {T::Left, T::Right},
                                                      {{1, 0, 0.5f, 0.5f, 1, 0}, {0, 1, 0.5f, 0.5f, 0, 1}}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ChannelFormatConversionTest, RefusesDifferentRates)
{
    ChannelFormatConversion converter;
    EXPECT_FALSE(converter.setFormats(makeChannelLayout(2, 48000.0), makeChannelLayout(1, 44100.0)));
    // The call is repeated on purpose: a refused pair must not be remembered as the current one,
    // or a shortcut for unchanged formats would accept it the second time.
    EXPECT_FALSE(converter.setFormats(makeChannelLayout(2, 48000.0), makeChannelLayout(1, 44100.0)));
    EXPECT_TRUE(converter.getMixMatrix().isEmpty());
    // After a refusal process still works and hands the input back with the same storage.
    const Signal32 block(2, 16, 0.25f);
    EXPECT_EQ(converter.process(block, false).getStorage(), block.getStorage());
}

TEST(ChannelFormatConversionTest, MixesAndIgnoresChannelsBeyondTheInputFormat)
{
    ChannelFormatConversion converter;
    ASSERT_TRUE(converter.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(1, 44100.0)));
    Signal32 block(3, 8);
    block.fill(0.2f, 0, -1, 0);
    block.fill(0.6f, 0, -1, 1);
    // This channel lies outside the two-channel input format. Its value is large so that a leak
    // shows at once: the expected output is 0.5 * 0.2 + 0.5 * 0.6 = 0.4.
    block.fill(100.0f, 0, -1, 2);
    const Signal32 out = converter.process(block, false);
    ASSERT_EQ(out.getNumChannels(), 1);
    ASSERT_EQ(out.getNumFrames(), 8);
    for (int t = 0; t < 8; ++t)
        EXPECT_FLOAT_EQ(out.getReadPointer(0)[t], 0.4f);
    // With the second argument true the mix is skipped, so the block keeps its storage and its
    // three channels.
    EXPECT_EQ(converter.process(block, true).getStorage(), block.getStorage());
}

TEST(AudioFormatConversionTest, IdenticalFormatsPassBlocksUnchangedWithoutLatency)
{
    AudioFormatConversion converter;
    ASSERT_TRUE(converter.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 44100.0)));
    const Signal32 block = test::makeSine(2, 300, 1000.0, 44100.0, louderPerChannel);
    EXPECT_EQ(converter.process(block, false).getStorage(), block.getStorage());
    const LatencyInfo info = converter.getLatencyInfo();
    EXPECT_EQ(info.latency, 0);
    EXPECT_DOUBLE_EQ(info.rateRatio, 1.0);
    EXPECT_EQ(converter.getName(), "Audio format converter");
}

// Regression: equal counts with other layouts at the same rate went through the resampler's copy path, which
// delayed them although the reported latency was 0.
TEST(AudioFormatConversionTest, EqualCountsWithOtherLayoutsAtTheSameRatePassUnchanged)
{
    AudioFormatConversion converter;
    // The two sides share count and rate but no speaker, so a mix by position would alter the
    // samples. Equal storage shows that none takes place.
    ASSERT_TRUE(converter.setFormats({{T::Left, T::Right}, 48000.0}, {{T::Center, T::Surround}, 48000.0}));
    const Signal32 block = test::makeSine(2, 100, 1000.0, 48000.0, louderPerChannel);
    const Signal32 out = converter.process(block, false);
    ASSERT_EQ(out.getNumFrames(), 100);
    EXPECT_EQ(out.getStorage(), block.getStorage());
    EXPECT_EQ(converter.getLatencyInfo().latency, 0);
}

/** Streams blocks through a processor and concatenates the output. */
Signal32 streamAll(BaseAudioProcessor& processor, const Signal32& input, int blockFrames)
{
    Signal32 all;
    for (int start = 0; start < input.getNumFrames(); start += blockFrames)
    {
        // The last region is cut to the frames that remain, so the input length need not be a
        // multiple of blockFrames, which must be above zero for the loop to advance. Calls that
        // return nothing are left out of the result. Nothing is pushed in after the input ends, so
        // frames still held in the processor are missing; comparisons stay fair because both sides
        // are streamed alike.
        const Signal32 out =
            processor.process(input.getRegion(start, std::min(blockFrames, input.getNumFrames() - start)), false);
        if (!out.isEmpty())
            all = all.isEmpty() ? out.getRegion(0, out.getNumFrames()) : concatenate(all, out);
    }
    return all;
}

TEST(AudioFormatConversionTest, MonoToStereoDuplicatesAtHalfGainThenResamples)
{
    AudioFormatConversion converter;
    ASSERT_TRUE(converter.setFormats(makeChannelLayout(1, 48000.0), makeChannelLayout(2, 44100.0)));
    // The reference stays mono and gets the same ten blocks of 480 frames, so one resampled
    // channel, times the 0.5 upmix gain, serves as the expectation for both outputs.
    SampleRateConversion reference;
    ASSERT_TRUE(reference.setFormats(makeChannelLayout(1, 48000.0), makeChannelLayout(1, 44100.0)));
    const Signal32 input = test::makeSine(1, 4800, 1000.0, 48000.0, louderPerChannel);
    const Signal32 out = streamAll(converter, input, 480);
    const Signal32 expected = streamAll(reference, input, 480);
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumFrames(), expected.getNumFrames());
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < out.getNumFrames(); ++t)
            ASSERT_NEAR(out.getReadPointer(c)[t], 0.5f * expected.getReadPointer(0)[t], 1e-6f);
    EXPECT_EQ(converter.getLatencyInfo().latency, reference.getLatencyInfo().latency);
    // The ratio is output rate over input rate: 44100 / 48000 = 0.91875.
    EXPECT_DOUBLE_EQ(converter.getLatencyInfo().rateRatio, 0.91875);
}

TEST(AudioFormatConversionTest, StereoToMonoResamplesBothChannelsThenMixes)
{
    AudioFormatConversion converter;
    ASSERT_TRUE(converter.setFormats(makeChannelLayout(2, 48000.0), makeChannelLayout(1, 44100.0)));
    // The reference keeps both channels apart and the test sums their halves afterwards. The
    // channels differ in amplitude and phase, so a result built from only one of them would not
    // match.
    SampleRateConversion reference;
    ASSERT_TRUE(reference.setFormats(makeChannelLayout(2, 48000.0), makeChannelLayout(2, 44100.0)));
    const Signal32 input = test::makeSine(2, 4800, 1000.0, 48000.0, louderPerChannel);
    const Signal32 out = streamAll(converter, input, 480);
    const Signal32 expected = streamAll(reference, input, 480);
    ASSERT_EQ(out.getNumChannels(), 1);
    ASSERT_EQ(out.getNumFrames(), expected.getNumFrames());
    for (int t = 0; t < out.getNumFrames(); ++t)
        ASSERT_NEAR(out.getReadPointer(0)[t],
                    0.5f * expected.getReadPointer(0)[t] + 0.5f * expected.getReadPointer(1)[t], 1e-6f);
}

TEST(AudioFormatConversionTest, ParametersOneToFourReachTheResampler)
{
    AudioFormatConversion converter;
    // The count is zero before formats are set, yet indices 1 and 3 answer below, so it is no
    // guide to which indices are valid. Indices 0 and 5 lie just outside the range and throw.
    EXPECT_EQ(converter.getNumParameters(), 0);
    EXPECT_THROW(converter.getParameterValue(0), std::out_of_range);
    EXPECT_THROW(converter.setParameterValue(5, 1.0f, nullptr, false), std::out_of_range);
    float minimum = 0, maximum = 0;
    EXPECT_THROW(converter.getParameterRange(0, &minimum, &maximum), std::out_of_range);
    try
    {
        converter.getParameterValue(5);
        FAIL();
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "Parameter index");
    }

    converter.getParameterRange(3, &minimum, &maximum);
    EXPECT_EQ(minimum, 1.0f);
    EXPECT_EQ(maximum, 4096.0f);
    EXPECT_FLOAT_EQ(converter.getParameterValue(1), 1.5f);
    ASSERT_TRUE(converter.setFormats(makeChannelLayout(2, 48000.0), makeChannelLayout(2, 44100.0)));
    // The value is written after the formats are set and a block is processed before the latency
    // is read, so the 74 belongs to a value of 3.0 and not to the initial 1.5.
    converter.setParameterValue(1, 3.0f, nullptr, false);
    EXPECT_FLOAT_EQ(converter.getParameterValue(1), 3.0f);
    converter.process(Signal32(2, 512, 0.0f), false);
    EXPECT_EQ(converter.getLatencyInfo().latency, 74);
}
} // namespace
} // namespace kelm::audio::audioformatconversiontest
