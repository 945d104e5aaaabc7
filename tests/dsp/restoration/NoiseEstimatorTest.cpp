/*
 * Checks an estimator that turns a series of magnitude and phase frames into a noise profile, in
 * each of its modes: a plain average, two adaptive ones, and a history of the quietest frames.
 * Expected values are computed here independently, with the test's own smoothing kernel and its
 * own form of the level recursion. Some tests feed hand-made frames, while others analyse
 * generated noise with a windowed transform first. In all of them the estimator is prepared, given
 * a mode and reset before frames arrive, and its estimate is read afterwards; in history mode that
 * read also empties the stored frames.
 */
#include "dsp/restoration/NoiseEstimator.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/NoiseGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace kelm::audio::noiseestimatortest
{
namespace
{
constexpr double sampleRate = 44100.0;
constexpr int frameSize = 2048;
constexpr int hop = frameSize / 4;
constexpr int bins = frameSize / 2 + 1;

// Makes one channel per row. The length comes from the first row, so there must be at least one
// row and the others must be no shorter.
Signal32 rowsOf(const std::vector<std::vector<float>>& rows)
{
    Signal32 s(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()));
    for (int c = 0; c < s.getNumChannels(); ++c)
        s.setChannelData(c, rows[static_cast<std::size_t>(c)].data());
    return s;
}

/** Phases whose window-corrected neighbours differ by 1.3 rad: no bin looks tonal. */
Signal32 unalignedPhase(int channels, int count)
{
    Signal32 phase(channels, count);
    // A window centred in the frame makes the phase of a steady tone flip by pi from one bin to
    // the next. Adding pi to odd bins cancels that correction, which leaves steps of 1.3 rad
    // between neighbours, too far apart to count as aligned.
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < count; ++k)
            phase.getWritePointer(c)[k] = wrapPhase(1.3f * static_cast<float>(k + c) + ((k & 1) ? 3.1415927f : 0.0f));
    return phase;
}

// A 21-point Hann window sampled at half steps, so that no weight is zero, and scaled to a sum of
// 1. The raw weights add up to 10.5 and the middle one is 1, so it ends as 1 / 10.5 = 0.095.
std::vector<double> expectedKernel()
{
    std::vector<double> w(21);
    double sum = 0.0;
    for (int i = 0; i < 21; ++i)
        sum += w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / 21.0);
    for (double& v : w)
        v /= sum;
    return w;
}

// Weights that fall beyond either end are dropped without rescaling the rest, so flat input sags
// near the borders: a row of ones gives about 0.548 at bin 0 and reaches 1 from bin 10 on.
std::vector<double> smoothed(const std::vector<double>& values)
{
    const std::vector<double> w = expectedKernel();
    const int n = static_cast<int>(values.size());
    std::vector<double> out(values.size(), 0.0);
    for (int b = 0; b < n; ++b)
        for (int i = 0; i < 21; ++i)
            if (b + i - 10 >= 0 && b + i - 10 < n)
                out[static_cast<std::size_t>(b)] +=
                    w[static_cast<std::size_t>(i)] * values[static_cast<std::size_t>(b + i - 10)];
    return out;
}

// The reset comes last, so that the mode just set starts without frames from before.
void prepareEstimator(NoiseEstimator& estimator, int mode, float timeConstant, int channels = 1)
{
    estimator.prepare(makeChannelLayout(channels, sampleRate), hop);
    estimator.setMode(mode, timeConstant);
    estimator.reset();
}

/** Magnitude and phase of every frame of x, windowed as the noise reducer windows its frames: a square-root Hann
    window of two hops in the middle of the frame, scaled so that a sinusoid on a bin shows its amplitude. */
struct Spectra
{
    std::vector<Signal32> magnitudes;
    std::vector<Signal32> phases;
};

Spectra analyse(const Signal32& x)
{
    // The window spans 1024 samples and is placed at 512 to 1535 of the 2048-sample frame; the
    // rest stays zero.
    const Signal32 shape = makeSquareRootHannWindow(1, frameSize / 2);
    std::vector<float> window(frameSize, 0.0f);
    float sum = 0.0f;
    for (int i = 0; i < frameSize / 2; ++i)
        sum += window[static_cast<std::size_t>(frameSize / 4 + i)] = shape.getReadPointer(0)[i];
    // A real sine of amplitude A splits into two halves of the spectrum, so its bin holds A / 2
    // times the window's sum. The factor 2 / sum turns that back into A.
    for (float& v : window)
        v *= 2.0f / sum;

    RealFft fft;
    fft.setSize(frameSize);
    Signal32 frame(1, frameSize);
    ComplexSignal32 spectrum(1, bins);
    Spectra result;
    // Frames that do not fit completely are left out: 132300 samples give 255 frames, and the last
    // few hundred samples go unused.
    for (int start = 0; start + frameSize <= x.getNumFrames(); start += hop)
    {
        for (int i = 0; i < frameSize; ++i)
            frame.getWritePointer(0)[i] = x.getReadPointer(0)[start + i] * window[static_cast<std::size_t>(i)];
        fft.forward(frame, spectrum);
        result.magnitudes.push_back(spectrum.getMagnitude());
        result.phases.push_back(spectrum.getPhase());
    }
    return result;
}

TEST(NoiseEstimatorTest, LearnAveragesTheFramesSinceTheLastReset)
{
    NoiseEstimator estimator;
    prepareEstimator(estimator, NoiseEstimator::learnMode, 1.0f);
    // Learning uses magnitudes alone, so an empty phase is accepted in this mode.
    const Signal32 none;
    estimator.update(rowsOf({{1.0f, 2.0f, 4.0f}}), none);
    EXPECT_EQ(estimator.getEstimate().getReadPointer(0)[2], 4.0f);

    estimator.update(rowsOf({{3.0f, 2.0f, 0.0f}}), none);
    // Three frames are in now, so the means are (1 + 3 + 5) / 3 = 3, (2 + 2 + 2) / 3 = 2 and (4 +
    // 0 + 2) / 3 = 2.
    estimator.update(rowsOf({{5.0f, 2.0f, 2.0f}}), none);
    const Signal32 mean = estimator.getEstimate();
    EXPECT_NEAR(mean.getReadPointer(0)[0], 3.0f, 1e-6f);
    EXPECT_NEAR(mean.getReadPointer(0)[1], 2.0f, 1e-6f);
    EXPECT_NEAR(mean.getReadPointer(0)[2], 2.0f, 1e-6f);
    EXPECT_EQ(estimator.getFrameCount(), 3);

    estimator.reset();
    EXPECT_TRUE(estimator.getEstimate().isEmpty());
    estimator.update(rowsOf({{7.0f, 8.0f, 9.0f}}), none);
    EXPECT_EQ(estimator.getEstimate().getReadPointer(0)[0], 7.0f);
}

TEST(NoiseEstimatorTest, AdaptStartsFromTheFrameThenFromItsLevelWithAMinus100DbFloor)
{
    NoiseEstimator estimator;
    prepareEstimator(estimator, NoiseEstimator::adaptiveCombinedMode, 1.0f);
    const Signal32 phase = unalignedPhase(1, 4);
    // The first frame is taken over as it is, without the floor, so the silent bin stays exactly
    // 0.
    estimator.update(rowsOf({{0.5f, 0.0f, 2.0f, 1e-7f}}), phase);
    const Signal32 first = estimator.getEstimate();
    EXPECT_EQ(first.getReadPointer(0)[0], 0.5f);
    EXPECT_EQ(first.getReadPointer(0)[1], 0.0f);

    // From the second frame on the estimate is built from levels in dB: a silent bin reads -100 dB.
    estimator.update(rowsOf({{0.25f, 0.0f, 3.0f, 1e-7f}}), phase);
    const Signal32 second = estimator.getEstimate();
    // -100 dB is 10^(-100 / 20) = 1e-5. The last bin, at 1e-7 or -140 dB, is raised to that floor
    // too. Bin 0 reads 0.25 with nothing left of the 0.5 before it, because the second frame
    // starts the recursion afresh.
    const float expected[] = {0.25f, 1e-5f, 3.0f, 1e-5f};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(second.getReadPointer(0)[k], expected[k], expected[k] * 1e-5f) << "bin " << k;
}

TEST(NoiseEstimatorTest, BroadbandModeStartsFromTheToneFreeFrame)
{
    NoiseEstimator estimator;
    prepareEstimator(estimator, NoiseEstimator::adaptiveBroadbandMode, 1.0f);
    std::vector<float> values(64);
    // A ripple between 1.0 and 1.4 that repeats every five bins, so that smoothing changes the
    // values and an unsmoothed frame would not match.
    for (int k = 0; k < 64; ++k)
        values[static_cast<std::size_t>(k)] = 1.0f + 0.1f * static_cast<float>(k % 5);
    const Signal32 magnitude = rowsOf({values});
    const Signal32 phase = unalignedPhase(1, 64);
    estimator.update(magnitude, phase);
    const Signal32 expected = estimator.removeTonalComponents(magnitude, phase);
    for (int k = 0; k < 64; ++k)
        EXPECT_FLOAT_EQ(estimator.getEstimate().getReadPointer(0)[k], expected.getReadPointer(0)[k]);
}

struct HalfLifeCase
{
    float timeConstant;
    /** The half-life the third frame must use: the elapsed time (two hops) while it is the shorter. */
    double expectedHalfLife;
};

class NoiseEstimatorHalfLifeTest : public testing::TestWithParam<HalfLifeCase>
{
};

TEST_P(NoiseEstimatorHalfLifeTest, ThirdFrameFollowsTheMeanAndDeviationRecursion)
{
    const HalfLifeCase param = GetParam();
    NoiseEstimator estimator;
    prepareEstimator(estimator, NoiseEstimator::adaptiveCombinedMode, param.timeConstant);
    const Signal32 phase = unalignedPhase(1, 2);
    const float a = 0.01f;
    const float b = 0.1f;
    // The first frame is taken as it is and the second starts the recursion at -40 dB, so the
    // third is the first to mix old and new. Bin 0 jumps to -20 dB while bin 1 stays put.
    estimator.update(rowsOf({{a, a}}), phase);
    estimator.update(rowsOf({{a, a}}), phase);
    estimator.update(rowsOf({{b, a}}), phase);

    // The share of the new frame. With a half-life of two hops it is 1 - 0.5^0.5 = 0.293, which
    // moves the mean from -40 to -34.14 dB.
    const double c = 1.0 - std::pow(0.5, hop / (param.expectedHalfLife * sampleRate));
    const double la = 20.0 * std::log10(a);
    const double lb = 20.0 * std::log10(b);
    const double mean = (1.0 - c) * la + c * lb;
    // The variance starts at 4.7 squared, 22.09, and the squared distance is capped at 56. In the
    // two-hop case the distance is 200, so the cap applies and the variance becomes 0.707 * 22.09
    // + 0.293 * 56 = 32.0.
    const double variance = (1.0 - c) * 22.09 + c * std::min((lb - mean) * (lb - mean), 56.0);
    const double sigma = std::max(std::sqrt(variance), 4.7);
    // Four deviations are subtracted and 18.8 dB, or 10^0.94, is added back. With sigma = 5.66
    // this gives -34.14 - 22.63 + 18.8 = -37.98 dB, about 0.0126. At the smallest sigma, 4 * 4.7 =
    // 18.8 cancels the offset exactly.
    const double expected = std::pow(10.0, (mean - 4.0 * sigma) / 20.0) * std::pow(10.0, 0.94);
    const Signal32 estimate = estimator.getEstimate();
    EXPECT_NEAR(estimate.getReadPointer(0)[0], expected, expected * 1e-4);
    // A steady bin stays at its level: the deviation floor cancels the offset.
    EXPECT_NEAR(estimate.getReadPointer(0)[1], a, a * 1e-4);
    EXPECT_NEAR(estimator.getElapsedSeconds(), 3.0 * hop / sampleRate, 1e-6);
}

// Two hops last 0.0232 s. The 10 s constant is longer, so the elapsed time replaces it; 0.015 s is
// shorter and is used as given.
INSTANTIATE_TEST_SUITE_P(TimeConstants, NoiseEstimatorHalfLifeTest,
                         testing::Values(HalfLifeCase{10.0f, 2.0 * hop / sampleRate}, HalfLifeCase{0.015f, 0.015}),
                         [](const testing::TestParamInfo<HalfLifeCase>& testInfo) {
                             return testInfo.param.timeConstant > 1.0f ? "LongerThanAudioSeen" : "ShorterThanAudioSeen";
                         });

TEST(NoiseEstimatorTest, RemoveTonalComponentsZeroesPhaseAlignedBinsThenSmooths)
{
    constexpr int count = 96;
    NoiseEstimator estimator;
    Signal32 phase = unalignedPhase(2, count);
    // Bins 40 to 42 of channel 0 share one window-corrected phase: bin 41 is tonal.
    for (int k = 40; k <= 42; ++k)
        phase.getWritePointer(0)[k] = wrapPhase(2.5f + ((k & 1) ? 3.1415927f : 0.0f));
    const Signal32 result = estimator.removeTonalComponents(Signal32(2, count, 1.0f), phase);

    std::vector<double> masked(count, 1.0);
    // A tonal bin takes its two neighbours with it, so three bins are zeroed before smoothing. Bin
    // 41 then keeps about 0.72 of its level, as the three middle weights add up to 0.28.
    masked[40] = masked[41] = masked[42] = 0.0;
    const std::vector<double> expectedTonal = smoothed(masked);
    const std::vector<double> expectedPlain = smoothed(std::vector<double>(count, 1.0));
    for (int k = 0; k < count; ++k)
    {
        EXPECT_NEAR(result.getReadPointer(0)[k], expectedTonal[static_cast<std::size_t>(k)], 1e-6) << "bin " << k;
        // Channel 1 has no aligned bins and must come out as plain smoothing, which shows that
        // each channel is judged by its own phase.
        EXPECT_NEAR(result.getReadPointer(1)[k], expectedPlain[static_cast<std::size_t>(k)], 1e-6) << "bin " << k;
    }
}

struct ToneCase
{
    int mode;
    /** Profile at the sine's bin minus the median profile of the noise around it, dB. */
    double minimumDb;
    double maximumDb;
};

class NoiseEstimatorToneTest : public testing::TestWithParam<ToneCase>
{
};

TEST_P(NoiseEstimatorToneTest, SteadySineInNoise)
{
    const ToneCase param = GetParam();
    // 3 s of white noise at -30 dBFS RMS with a 1 kHz sine 25 dB above the noise in its bin.
    const int frames = static_cast<int>(3.0 * sampleRate);
    NoiseGenerator generator(1, gaussianDistribution, 0.0316f, 0.0f, 11);
    Signal32 x = generator.generate(frames);
    // The RMS magnitude of noise in one bin under the window of analyse. For a square-root Hann
    // window of length M, the squares sum to M / 2 and the values to about 2M / pi, so the scaled
    // power is pi^2 / (2M). With M = 1024 this gives 0.0316 * 0.0694 = 0.0022, and 25 dB more
    // makes the sine's amplitude about 0.039.
    const double noiseBinRms = 0.0316 * std::sqrt(std::numbers::pi * std::numbers::pi / (2.0 * frameSize / 2));
    const double amplitude = noiseBinRms * std::pow(10.0, 25.0 / 20.0);
    for (int i = 0; i < frames; ++i)
        x.getWritePointer(0)[i] +=
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i / sampleRate));

    NoiseEstimator estimator;
    prepareEstimator(estimator, param.mode, 1.0f);
    const Spectra spectra = analyse(x);
    for (std::size_t i = 0; i < spectra.magnitudes.size(); ++i)
        estimator.update(spectra.magnitudes[i], spectra.phases[i]);
    const Signal32 profile = estimator.getEstimate();
    ASSERT_EQ(profile.getNumFrames(), bins);

    // 1000 * 2048 / 44100 = 46.4, rounded to bin 46. The sine lies between two bins, so the
    // largest of bins 45 to 47 is taken.
    const int sineBin = static_cast<int>(std::lround(1000.0 * frameSize / sampleRate));
    float atSine = 0.0f;
    for (int k = sineBin - 1; k <= sineBin + 1; ++k)
        atSine = std::max(atSine, profile.getReadPointer(0)[k]);
    // Bins 66 to 166, far enough from the sine to hold nothing but noise. Their median, element 50
    // of 101, is less swayed by single high bins than a mean.
    std::vector<float> around;
    for (int k = sineBin + 20; k <= sineBin + 120; ++k)
        around.push_back(profile.getReadPointer(0)[k]);
    std::nth_element(around.begin(), around.begin() + static_cast<long>(around.size() / 2), around.end());
    const double differenceDb = 20.0 * std::log10(atSine / around[around.size() / 2]);
    RecordProperty("profileAboveNoiseDb", std::to_string(differenceDb));
    EXPECT_GE(differenceDb, param.minimumDb);
    EXPECT_LE(differenceDb, param.maximumDb);
}

// The broadband mode must leave the sine out, within 3 dB of its surroundings, while the combined
// mode must keep most of its 25 dB.
INSTANTIATE_TEST_SUITE_P(Modes, NoiseEstimatorToneTest,
                         testing::Values(ToneCase{NoiseEstimator::adaptiveBroadbandMode, -3.0, 3.0},
                                         ToneCase{NoiseEstimator::adaptiveCombinedMode, 20.0, 100.0}),
                         [](const testing::TestParamInfo<ToneCase>& testInfo) {
                             return testInfo.param.mode == NoiseEstimator::adaptiveBroadbandMode ? "Broadband"
                                                                                                 : "Combined";
                         });

TEST(NoiseEstimatorTest, HistoryAveragesTheSixteenQuietestFrames)
{
    constexpr int count = 48;
    NoiseEstimator estimator;
    prepareEstimator(estimator, NoiseEstimator::historyMode, 1.0f);
    const Signal32 phase = unalignedPhase(1, count);
    std::vector<int> levels(40);
    for (int i = 0; i < 40; ++i)
        levels[static_cast<std::size_t>(i)] = i + 1;
    // The order of arrival must not matter, so the levels are shuffled. The fixed seed makes runs
    // repeatable, and the expected result holds for whichever order comes out.
    std::shuffle(levels.begin(), levels.end(), std::mt19937(5u));
    for (int level : levels)
        estimator.update(Signal32(1, count, static_cast<float>(level)), phase);
    EXPECT_EQ(estimator.getHistorySize(), 16);

    // Levels 1 to 16 are kept: their mean is 8.5 times the smoothed flat frame.
    const std::vector<double> flat = smoothed(std::vector<double>(count, 1.0));
    const Signal32 estimate = estimator.getEstimate();
    // The sum of 1 to 16 is 136, and 136 / 16 = 8.5. The border bins sag as the flat row does,
    // which is why the factor is applied to the smoothed frame.
    for (int k = 0; k < count; ++k)
        EXPECT_NEAR(estimate.getReadPointer(0)[k], 8.5 * flat[static_cast<std::size_t>(k)], 1e-4) << "bin " << k;

    // The heap is empty now: asking again returns the same estimate.
    EXPECT_EQ(estimator.getHistorySize(), 0);
    const Signal32 again = estimator.getEstimate();
    EXPECT_EQ(again.getReadPointer(0)[20], estimate.getReadPointer(0)[20]);

    // Fewer than 16 frames give the mean of all of them; reset keeps the history.
    estimator.update(Signal32(1, count, 100.0f), phase);
    estimator.update(Signal32(1, count, 101.0f), phase);
    estimator.reset();
    estimator.update(Signal32(1, count, 105.0f), phase);
    const Signal32 few = estimator.getEstimate();
    // (100 + 101 + 105) / 3 = 102, and the smoothing weight at bin 20 is 1. Losing the two frames
    // before the reset would give 105, and keeping any of the 16 quiet frames would pull the mean
    // far lower.
    EXPECT_NEAR(few.getReadPointer(0)[20], 102.0 * flat[20], 1e-3);
}

TEST(NoiseEstimatorTest, AFrameOfAnotherShapeRestartsTheAverage)
{
    NoiseEstimator estimator;
    prepareEstimator(estimator, NoiseEstimator::learnMode, 1.0f);
    estimator.update(Signal32(1, 8, 1.0f), Signal32());
    estimator.update(Signal32(1, 8, 3.0f), Signal32());
    estimator.update(Signal32(2, 16, 5.0f), Signal32());
    const Signal32 estimate = estimator.getEstimate();
    ASSERT_EQ(estimate.getNumChannels(), 2);
    ASSERT_EQ(estimate.getNumFrames(), 16);
    // 5 is the new frame alone; averaging across the change of shape would give (1 + 3 + 5) / 3 =
    // 3.
    EXPECT_EQ(estimate.getReadPointer(1)[15], 5.0f);
    EXPECT_EQ(estimator.getFrameCount(), 1);
}

TEST(NoiseEstimatorTest, UnknownModeIgnoresFrames)
{
    NoiseEstimator estimator;
    // 7 stands for a mode the estimator does not know; its frames leave no estimate behind.
    prepareEstimator(estimator, 7, 1.0f);
    estimator.update(Signal32(1, 8, 1.0f), Signal32(1, 8, 0.0f));
    EXPECT_TRUE(estimator.getEstimate().isEmpty());
}
// The parameter is the estimator's mode.
class NoiseEstimatorRepeatTest : public testing::TestWithParam<int>
{
};

TEST_P(NoiseEstimatorRepeatTest, ARepeatedFrameAdvancesTheStateAsANewOneDoes)
{
    // Each frame fed twice, as the noise reducer does: told it is the same frame, the estimator reuses what it
    // derived the first time, and must end exactly where deriving it again ends.
    NoiseGenerator generator(1, gaussianDistribution, 0.0316f, 0.0f, 5);
    // 22050 samples give 40 frames, so each estimator receives 80 updates.
    const Spectra spectra = analyse(generator.generate(static_cast<int>(0.5 * sampleRate)));
    NoiseEstimator told;
    NoiseEstimator untold;
    prepareEstimator(told, GetParam(), 0.2f);
    prepareEstimator(untold, GetParam(), 0.2f);
    for (std::size_t i = 0; i < spectra.magnitudes.size(); ++i)
    {
        told.update(spectra.magnitudes[i], spectra.phases[i]);
        told.update(spectra.magnitudes[i], spectra.phases[i], FrameRepeat::sameFrame);
        untold.update(spectra.magnitudes[i], spectra.phases[i]);
        untold.update(spectra.magnitudes[i], spectra.phases[i]);
    }
    const Signal32 a = told.getEstimate();
    const Signal32 b = untold.getEstimate();
    ASSERT_EQ(a.getNumFrames(), bins);
    // Compared with == and without a tolerance, since the reused values must be the very ones that
    // a second calculation yields.
    for (int k = 0; k < bins; ++k)
        ASSERT_EQ(a.getReadPointer(0)[k], b.getReadPointer(0)[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(AdaptiveModes, NoiseEstimatorRepeatTest,
                         testing::Values(NoiseEstimator::adaptiveBroadbandMode, NoiseEstimator::adaptiveCombinedMode,
                                         NoiseEstimator::learnMode));

} // namespace
} // namespace kelm::audio::noiseestimatortest
