/*
 * Tests the loudness meter by feeding it sines, silence and a modulated tone in blocks and reading
 * its momentary, short-term, integrated and range values. makeSineIn builds the signals, and feed
 * cuts them into process calls the way a stream would arrive. Expected levels follow from the mean
 * square of a sine, the channel weights and the gain correction at 1 kHz. The last test compares
 * every block after the first with referenceBlocks, a direct summation that shares the filter
 * designs but not the meter's running computation.
 */
#include "dsp/maths/ItuLoudness.h"
#include "dsp/filters/FilterDesign.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kelm::audio::ituloudnesstest
{
namespace
{
using T = ChannelType;

/** A sine of peak level peakDb dBFS in the listed channels (others silent). */
Signal32 makeSineIn(int channels, int frames, double frequencyHz, double rate, double peakDb,
                    const std::vector<int>& activeChannels)
{
    // The level is a peak level, so -20 dB gives an amplitude of 0.1. The mean square of such a
    // sine lies 3 dB lower, at about -23 dB.
    const Signal32 sine = test::makeSine(1, frames, frequencyHz, rate, {.amplitude = std::pow(10.0, peakDb / 20.0)});
    Signal32 s(channels, frames, 0.0f);
    // The mono sine is placed at channel c. Channels that are not listed keep the zero they were
    // created with.
    for (const int c : activeChannels)
        s.setChannelsFrom(c, sine);
    return s;
}

// Passes the signal on in consecutive regions, with a shorter last one when the length is no
// multiple: 960000 frames in blocks of 4096 end with one of 1536. blockFrames must be positive or
// the loop would not advance.
void feed(ItuLoudness& meter, const Signal32& signal, int blockFrames)
{
    for (int start = 0; start < signal.getNumFrames(); start += blockFrames)
        meter.process(signal.getRegion(start, std::min(blockFrames, signal.getNumFrames() - start)));
}

// The expected value depends on the channel count because channel powers add up: one sine at -20
// dB peak reads -23, and the same sine on two channels reads 3 dB more.
struct SineCase
{
    int channels;
    double expectedLufs;
};

class LoudnessSineTest : public ::testing::TestWithParam<SineCase>
{
};

TEST_P(LoudnessSineTest, SineAtMinus20DbfsPeakMeasuresItsMeanSquare)
{
    const SineCase row = GetParam();
    ItuLoudness meter;
    meter.prepare(makeChannelLayout(row.channels, 48000.0));
    const std::vector<int> active = row.channels == 1 ? std::vector<int>{0} : std::vector<int>{0, 1};
    // Long enough that the partly silent blocks at the start weigh little in the integrated value.
    feed(meter, makeSineIn(row.channels, 20 * 48000, 997.0, 48000.0, -20.0, active), 4096);
    EXPECT_NEAR(meter.getIntegratedLoudness(-70.0f, -10.0f), row.expectedLufs, 0.1);
    EXPECT_NEAR(meter.getMomentaryLoudness(), row.expectedLufs, 0.1);
    EXPECT_NEAR(meter.getShortTermLoudness(), row.expectedLufs, 0.1);
    EXPECT_NEAR(meter.getMaxMomentaryLoudness(), row.expectedLufs, 0.1);
    // The target lies 10 dB below the measured loudness, so the linear gain must be 10^(-10 / 20),
    // about 0.316.
    EXPECT_NEAR(meter.getNormalizationGain(row.expectedLufs - 10.0f, -70.0f, -10.0f), std::pow(10.0, -0.5), 0.01);
}

// The lambda names the two instances, which have to be unique and made of letters, digits or
// underscores for GoogleTest.
INSTANTIATE_TEST_SUITE_P(Layouts, LoudnessSineTest, ::testing::Values(SineCase{1, -23.0}, SineCase{2, -20.0}),
                         [](const auto& testInfo) { return testInfo.param.channels == 1 ? "Mono" : "Stereo"; });

TEST(ItuLoudnessTest, PreparationSetsLengthsAndTheOneKilohertzCorrection)
{
    ItuLoudness meter;
    meter.prepare(makeChannelLayout(2, 44100.0));
    // At 44100 Hz the windows of 400 ms and 3 s are 17640 and 132300 frames, and the 100 ms hop
    // between blocks is 4410.
    EXPECT_EQ(meter.getMomentaryLength(), 17640);
    EXPECT_EQ(meter.getShortTermLength(), 132300);
    EXPECT_EQ(meter.getHopLength(), 4410);
    const auto highPass = designHighPassFilter(37.5, 44100.0, 0.5);
    const auto highShelf = designHighShelfFilter(1500.0, std::pow(10.0, 0.2), 44100.0);
    // The point on the unit circle for 1 kHz. The correction must cancel the gain both filters
    // have there together, so that a 1 kHz tone reads as its unweighted level.
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * 1000.0 / 44100.0);
    const double db =
        20.0 * std::log10(std::abs(evaluateTransferFunction(highPass, z) * evaluateTransferFunction(highShelf, z)));
    EXPECT_NEAR(meter.getGainCorrection(), -db, 1e-5);
    EXPECT_THROW(meter.prepare(makeChannelLayout(2, 0.0)), std::invalid_argument);
}

TEST(ItuLoudnessTest, SilenceReadsMinusInfinityAndNoRange)
{
    ItuLoudness meter;
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    // Reading a meter before prepare is allowed and reports no signal.
    EXPECT_EQ(meter.getMomentaryLoudness(), minusInfinity);
    meter.prepare(makeChannelLayout(2, 48000.0));
    feed(meter, Signal32(2, 4 * 48000, 0.0f), 1000);
    EXPECT_EQ(meter.getMomentaryLoudness(), minusInfinity);
    EXPECT_EQ(meter.getShortTermLoudness(), minusInfinity);
    EXPECT_EQ(meter.getMaxShortTermLoudness(), minusInfinity);
    EXPECT_EQ(meter.getIntegratedLoudness(-70.0f, -10.0f), minusInfinity);
    EXPECT_EQ(meter.getLoudnessRange(), 0.0f);
    // Silence has no finite distance to the target, so the gain falls back to 1 instead of
    // becoming infinite.
    EXPECT_EQ(meter.getNormalizationGain(-23.0f, -70.0f, -10.0f), 1.0f);
}

TEST(ItuLoudnessTest, FirstSampleAfterResetYieldsOneBlockOfThePrimedSilence)
{
    ItuLoudness meter;
    meter.prepare(makeChannelLayout(1, 48000.0));
    // The windows start out full of silence, so the first frame already completes a block. That
    // block covers the silence ahead of the frame and not the frame itself, which is why the
    // reading is minus infinity in spite of the 0.5.
    meter.process(Signal32(1, 1, 0.5f));
    EXPECT_EQ(meter.getNumMomentaryBlocks(), 1u);
    EXPECT_EQ(meter.getNumShortTermBlocks(), 1u);
    EXPECT_EQ(meter.getMomentaryLoudness(), -std::numeric_limits<float>::infinity());
    // Fewer than two short-term blocks above the gates: no range.
    EXPECT_EQ(meter.getLoudnessRange(), 0.0f);
    meter.reset();
    EXPECT_EQ(meter.getNumMomentaryBlocks(), 0u);
}

TEST(ItuLoudnessTest, HistoryPadsMissingBlocksWithMinusInfinity)
{
    ItuLoudness meter;
    meter.prepare(makeChannelLayout(1, 48000.0));
    // Blocks end with frames 0, 4800, ... 43200: ten of them.
    feed(meter, makeSineIn(1, 9 * 4800 + 1, 1000.0, 48000.0, -20.0, {0}), 777);
    ASSERT_EQ(meter.getNumMomentaryBlocks(), 10u);
    // Four seconds at ten blocks per second ask for 40 values, but ten blocks exist, so the first
    // 30 are padding and the newest block comes last.
    const Signal32 history = meter.getMomentaryHistory(4.0f);
    ASSERT_EQ(history.getNumChannels(), 1);
    ASSERT_EQ(history.getNumFrames(), 40);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(history.getReadPointer(0)[i], -std::numeric_limits<float>::infinity()) << i;
    // Starts at 31 because index 30 is the very first block, which holds nothing but the initial
    // silence and is not finite either.
    for (int i = 31; i < 40; ++i)
        EXPECT_TRUE(std::isfinite(history.getReadPointer(0)[i])) << i;
    EXPECT_FLOAT_EQ(history.getReadPointer(0)[39], meter.getMomentaryLoudness());
    EXPECT_EQ(meter.getShortTermHistory(0.0f).getNumFrames(), 0);
}

TEST(ItuLoudnessTest, TenDecibelStepGivesATenUnitRange)
{
    ItuLoudness meter;
    meter.prepare(makeChannelLayout(1, 48000.0));
    // The two halves read about -23 and -33. Each lasts 20 s, much longer than the 3 s window, so
    // the blocks that mix both levels carry little weight in the range.
    feed(meter, makeSineIn(1, 20 * 48000, 1000.0, 48000.0, -20.0, {0}), 4800);
    feed(meter, makeSineIn(1, 20 * 48000, 1000.0, 48000.0, -30.0, {0}), 4800);
    EXPECT_NEAR(meter.getLoudnessRange(), 10.0, 1.0);
    // The maximum must survive the quieter second half, where the current reading has dropped by
    // 10.
    EXPECT_NEAR(meter.getMaxShortTermLoudness(), -23.0, 0.1);
}

TEST(ItuLoudnessTest, LowFrequencyChannelIsIgnoredAndSurroundsWeighMore)
{
    const AudioFormat surround{
        {T::Left, T::Right, T::Center, T::LowFrequencyEffects, T::LeftSurround, T::RightSurround}, 48000.0};
    auto measure = [&](int channel)
    {
        // A fresh meter for each channel keeps one measurement out of the next. One second of
        // signal is enough to fill the 400 ms window with tone.
        ItuLoudness meter;
        meter.prepare(surround);
        feed(meter, makeSineIn(6, 48000, 1000.0, 48000.0, -20.0, {channel}), 4800);
        return meter.getMomentaryLoudness();
    };
    // Index 3 is the low-frequency channel, which must add nothing, so even a full tone there
    // reads as silence. Index 4 is a surround channel weighted by 1.41, which raises it by 10 *
    // log10(1.41), about 1.49 dB, over the left channel.
    EXPECT_EQ(measure(3), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(measure(0), -23.0, 0.1);
    EXPECT_NEAR(measure(4) - measure(0), 10.0 * std::log10(1.41), 0.01);
}

/** The meter's blocks, formed the plain way: K-weighted squares behind a block of silence, one
    block per 100 ms hop, each the mean over its whole length. */
std::vector<double> referenceBlocks(const Signal32& input, double rate, int blockLength, int hopLength)
{
    IirFilter highPass, highShelf;
    highPass.setCoefficients({designHighPassFilter(37.5, rate, 0.5)});
    highShelf.setCoefficients({designHighShelfFilter(1500.0, std::pow(10.0, 0.2), rate)});
    Signal32 y = highPass.processToNew(input);
    y = highShelf.processToNew(y);
    // The leading zeros stand for the silence the meter starts with, so block 0 is all zeros, as
    // in the test of the first sample after a reset.
    std::vector<double> squares(static_cast<std::size_t>(blockLength), 0.0);
    for (int t = 0; t < y.getNumFrames(); ++t)
        squares.push_back(static_cast<double>(y.getReadPointer(0)[t]) * y.getReadPointer(0)[t]);
    std::vector<double> blocks;
    // A block counts once at least one frame beyond its end exists, hence the strict comparison.
    // With 44100 input frames, a length of 4410 and a hop of 1102, starts up to 40 * 1102 = 44080
    // qualify, which makes 41 blocks. The hop must not exceed the block length, or the unsigned
    // difference could wrap around.
    for (std::size_t start = 0; squares.size() - start > static_cast<std::size_t>(blockLength); start += hopLength)
    {
        double sum = 0;
        for (int i = 0; i < blockLength; ++i)
            sum += squares[start + static_cast<std::size_t>(i)];
        blocks.push_back(sum / blockLength);
    }
    return blocks;
}

// At 11,025 Hz a 400 ms block (4410 frames) is no whole number of 100 ms hops (1102 frames).
TEST(ItuLoudnessTest, BlocksMatchDirectSumsWhateverTheBlockSizes)
{
    const double rate = 11025.0;
    Signal32 input(1, 4 * 11025);
    // The slow modulation changes the level over time, so a window that is off by some frames
    // gives a different sum, which a steady sine could hide.
    for (int t = 0; t < input.getNumFrames(); ++t)
        input.getWritePointer(0)[t] = static_cast<float>(0.3 * std::sin(0.07 * t) * (1.0 + std::sin(0.0011 * t)));
    // The sizes are single frames, a length just under one hop, exactly one hop, and the whole
    // signal in one call. All must give the same blocks.
    for (const int blockFrames : {1, 997, 1102, 44100})
    {
        ItuLoudness meter;
        meter.prepare(makeChannelLayout(1, rate));
        feed(meter, input, blockFrames);
        for (const bool shortTerm : {false, true})
        {
            const int length = shortTerm ? meter.getShortTermLength() : meter.getMomentaryLength();
            const std::vector<double> expected = referenceBlocks(input, rate, length, meter.getHopLength());
            const Signal32 history =
                shortTerm ? meter.getShortTermHistory(1000.0f) : meter.getMomentaryHistory(1000.0f);
            const std::size_t count = shortTerm ? meter.getNumShortTermBlocks() : meter.getNumMomentaryBlocks();
            ASSERT_EQ(count, expected.size());
            // The history asks for far more than the 4 s of signal and is padded at the front, so
            // the real blocks are its last count values.
            const float* values = history.getReadPointer(0) + (history.getNumFrames() - static_cast<int>(count));
            // Block 0 is pure silence, where both sides are minus infinity and their difference
            // would be NaN.
            for (std::size_t b = 1; b < count; ++b)
                ASSERT_NEAR(values[b], 10.0 * std::log10(expected[b]) + meter.getGainCorrection(), 1e-3)
                    << "block " << b << " of " << (shortTerm ? "short-term" : "momentary") << ", blocks of "
                    << blockFrames;
        }
    }
}
} // namespace
} // namespace kelm::audio::ituloudnesstest
