/*
 * Drives a sample rate converter with sines and impulses and compares what comes out with values
 * worked out from the rate ratio. setFormats has to accept both formats before process gives
 * output, while parameters can be set before it or between blocks. Output runs on from one block
 * to the next, so blocks must be fed in order. The stream helper joins them into one vector, which
 * is compared with an ideal sine frame by frame or handed to measureSine for its gain and noise.
 * No converter is shared between cases.
 */
#include "dsp/processors/SampleRateConversion.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kelm::audio::samplerateconversiontest
{
namespace
{
AudioFormat format(int channels, double rate)
{
    return makeChannelLayout(channels, rate);
}

/** Streams the whole input in blocks and concatenates every frame that comes out (channel 0 only). */
std::vector<float> stream(SampleRateConversion& resampler, const Signal32& input, int blockFrames,
                          int bypassFromFrame = -1)
{
    std::vector<float> out;
    // Nothing is flushed after the last block, so the result can fall short of input length times
    // ratio by what the converter still holds back.
    for (int start = 0; start < input.getNumFrames(); start += blockFrames)
    {
        const int count = std::min(blockFrames, input.getNumFrames() - start);
        // The first frame of a block decides for the whole block, so bypass begins with the first
        // block starting at or after bypassFromFrame. The default of -1 never bypasses.
        const bool bypass = bypassFromFrame >= 0 && start >= bypassFromFrame;
        const Signal32 block = resampler.process(input.getRegion(start, count), bypass);
        for (int i = 0; i < (block.isEmpty() ? 0 : block.getNumFrames()); ++i)
            out.push_back(block.getReadPointer(0)[i]);
    }
    return out;
}

struct SineMeasurement
{
    double amplitude;
    double phase;
    double snrDb;
};

/** Least-squares fit of a sin(w k + phase) to y over [begin, end), w = 2 pi f / 44,100; the SNR is the fitted
    power over the residual power. */
SineMeasurement measureSine(const std::vector<float>& y, double frequencyHz, std::size_t begin, std::size_t end)
{
    const int first = static_cast<int>(begin);
    const int last = static_cast<int>(end);
    const test::SineFit fit = test::fitSine(y.data(), first, last, frequencyHz, 44100.0);
    double signal = 0, residual = 0;
    for (int k = first; k < last; ++k)
    {
        const double value = fit.at(k, frequencyHz, 44100.0);
        signal += value * value;
        residual += (y[static_cast<std::size_t>(k)] - value) * (y[static_cast<std::size_t>(k)] - value);
    }
    // Since a sin(wk + phase) = a cos(phase) sin(wk) + a sin(phase) cos(wk), the cosine part is
    // the first argument of atan2.
    return {fit.amplitude(), std::atan2(fit.cosinePart, fit.sinePart), 10.0 * std::log10(signal / residual)};
}

TEST(SampleRateConversionTest, DefaultsAt44100GiveTheFilterLengthPhasesAndLatency)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(2, 44100.0), format(2, 44100.0)));
    EXPECT_EQ(resampler.getTapCount(), 66);
    EXPECT_EQ(resampler.getPhaseCount(), 64);
    const LatencyInfo info = resampler.getLatencyInfo();
    EXPECT_EQ(info.mode, 0);
    // Half of the 66 taps is 33, and one more frame comes on top.
    EXPECT_EQ(info.latency, 34);
    EXPECT_EQ(info.outputDelay, 0);
    EXPECT_DOUBLE_EQ(info.rateRatio, 1.0);
    EXPECT_EQ(resampler.getName(), "ReSample");
    EXPECT_EQ(resampler.getParameterInfo(0).name, "PitchScale");
    EXPECT_EQ(resampler.getParameterInfo(3).name, "UpSamplingFactor");
    EXPECT_EQ(resampler.getParameterInfo(4).name, "LinearInterpolation");
}

TEST(SampleRateConversionTest, RefusesDifferentChannelCountsAndUnusableRates)
{
    SampleRateConversion resampler;
    EXPECT_FALSE(resampler.setFormats(format(1, 48000.0), format(2, 44100.0)));
    EXPECT_FALSE(resampler.setFormats(format(2, 0.0), format(2, 44100.0)));
    // NaN compares false with everything, so a check for rate <= 0 alone would let it through.
    EXPECT_FALSE(resampler.setFormats(format(2, 48000.0), format(2, std::nan(""))));
    EXPECT_EQ(resampler.getInputFormat().getNumChannels(), 0);
    // Never configured: blocks produce nothing rather than fault.
    EXPECT_TRUE(resampler.process(Signal32(2, 64, 1.0f), false).isEmpty());
}

TEST(SampleRateConversionTest, TableRowsAreUnitGainLowPassesCentredHalfAFilterIn)
{
    Signal32 table;
    // The table stores one phase per channel and one tap per frame.
    designResamplingTable(66, 64, 1.0f, table);
    ASSERT_EQ(table.getNumChannels(), 64);
    ASSERT_EQ(table.getNumFrames(), 66);
    // Steps of 9 visit eight rows, 0, 9, 18 and so on up to 63, so the first and the last phase
    // are both covered.
    for (int p = 0; p < 64; p += 9)
    {
        double sum = 0;
        for (int j = 0; j < 66; ++j)
            sum += table.getReadPointer(p)[j];
        EXPECT_NEAR(sum, 1.0, 1e-4) << "phase " << p;
    }
    // Tap 33 is the centre, 66 / 2. As the row also sums to about 1, its other taps cancel out.
    EXPECT_FLOAT_EQ(table.getReadPointer(0)[33], 1.0f);
}

TEST(SampleRateConversionTest, OutputLengthFollowsTheRateRatio)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(2, 48000.0), format(2, 44100.0)));
    EXPECT_DOUBLE_EQ(resampler.getLatencyInfo().rateRatio, 0.91875);
    const int frames = 48000;
    // A block of 500 frames is worth 459.375 output frames, so the blocks cannot all give the same
    // whole count.
    const std::vector<float> out = stream(resampler, test::makeSine(2, frames, 1000.0, 48000.0), 500);
    EXPECT_NEAR(static_cast<double>(out.size()), 0.91875 * frames, resampler.getTapCount());
}

TEST(SampleRateConversionTest, ImpulseLandsAtItsResampledTimeWithinTheReportedLatency)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(1, 48000.0), format(1, 44100.0)));
    test::ImpulseProbeOptions options;
    // 480 * 0.91875 is exactly 441, so the peak falls on a whole output frame and its index can be
    // compared exactly.
    options.impulsePosition = 480;
    const test::ImpulseProbeResult filtered = test::probeImpulse(resampler, options);
    EXPECT_EQ(filtered.peakIndex, 441);
    EXPECT_LE(filtered.lag, resampler.getLatencyInfo().latency);

    // With equal rates the ratio is 1: the impulse has to stay at 480 and keep its full height.
    SampleRateConversion copier;
    ASSERT_TRUE(copier.setFormats(format(1, 48000.0), format(1, 48000.0)));
    const test::ImpulseProbeResult copied = test::probeImpulse(copier, options);
    EXPECT_EQ(copied.peakIndex, 480);
    EXPECT_FLOAT_EQ(copied.peakValue, 1.0f);
    EXPECT_LE(copied.lag, copier.getLatencyInfo().latency);
}

// Regression: the unfiltered path used to come out half a filter length later than the filtered one.
TEST(SampleRateConversionTest, EqualRatesPassTheInputTimeAligned)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(2, 44100.0), format(2, 44100.0)));
    const Signal32 input = test::makeSine(2, 3000, 441.0, 44100.0);
    const Signal32 output = test::processWhole(resampler, input, {.blockSize = 256});
    // The floats are compared for exact equality, so the samples must be passed on unfiltered, and
    // a shift by a single frame would fail.
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 3000; ++t)
            ASSERT_EQ(output.getReadPointer(c)[t], input.getReadPointer(c)[t]) << t;
}

TEST(SampleRateConversionTest, SwitchingBypassKeepsTheStreamAligned)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(1, 48000.0), format(1, 44100.0)));
    const double frequency = 1000.0;
    // Bypass starts with the 26th of 50 blocks. The unfiltered path must still convert the rate,
    // or the second half would run away from the expected sine.
    const std::vector<float> out = stream(resampler, test::makeSine(1, 24000, frequency, 48000.0), 480, 12000);
    // Output frame k sits at input time 0.91875 k whichever path made it; the unfiltered path errs by at most
    // half an input frame (0.065 rad at 1 kHz).
    double worst = 0;
    for (std::size_t k = 0; k < out.size(); ++k)
    {
        const double expected =
            0.5 * std::sin(2.0 * std::numbers::pi * frequency * (static_cast<double>(k) / 0.91875) / 48000.0);
        worst = std::max(worst, std::abs(out[k] - expected));
    }
    // The timing error of 0.065 rad times the amplitude of 0.5 gives about 0.033, which leaves a
    // small margin below the limit.
    EXPECT_LT(worst, 0.04);
    // The full length would be 24,000 * 0.91875 = 22,050 frames. Without this check an empty or
    // short output would pass the loop above.
    EXPECT_GT(out.size(), 21000u);
}

class ResamplerPassbandTest : public ::testing::TestWithParam<double>
{
};

TEST_P(ResamplerPassbandTest, From48To44100KeepsTheGainWithinATenthOfADecibel)
{
    const double frequency = GetParam();
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(1, 48000.0), format(1, 44100.0)));
    const std::vector<float> out = stream(resampler, test::makeSine(1, 24000, frequency, 48000.0), 1024);
    // The first and last 200 frames are left out, because near the ends the filter reaches beyond
    // the sine and the level is not yet settled.
    const SineMeasurement fit = measureSine(out, frequency, 200, out.size() - 200);
    // A tenth of a decibel lets the amplitude lie between about 0.494 and 0.506.
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
}

// GoogleTest names may hold only letters, digits and underscores, so the frequency is cast to int
// to lose its decimal point.
INSTANTIATE_TEST_SUITE_P(Frequencies, ResamplerPassbandTest,
                         ::testing::Values(20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0),
                         [](const auto& testInfo) { return std::to_string(static_cast<int>(testInfo.param)) + "Hz"; });

// One row of the noise test; the SNR is a lower bound, so 60 dB means a residual of at most a
// millionth of the signal power.
struct SnrCase
{
    double frequencyHz;
    bool linearInterpolation;
    double minimumSnrDb;
};

class ResamplerSnrTest : public ::testing::TestWithParam<SnrCase>
{
};

TEST_P(ResamplerSnrTest, From48To44100KeepsTheSineClean)
{
    const SnrCase row = GetParam();
    SampleRateConversion resampler;
    resampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, row.linearInterpolation ? 1.0f : 0.0f,
                                nullptr, false);
    ASSERT_TRUE(resampler.setFormats(format(1, 48000.0), format(1, 44100.0)));
    const std::vector<float> out = stream(resampler, test::makeSine(1, 24000, row.frequencyHz, 48000.0), 1024);
    const SineMeasurement fit = measureSine(out, row.frequencyHz, 200, out.size() - 200);
    EXPECT_GE(fit.snrDb, row.minimumSnrDb);
}

// A timing error of fixed size costs 20 dB for ten times the frequency, hence 60 and then 40 dB
// without interpolation. With it both frequencies must reach 90 dB.
INSTANTIATE_TEST_SUITE_P(Defaults, ResamplerSnrTest,
                         ::testing::Values(SnrCase{1000.0, false, 60.0}, SnrCase{10000.0, false, 40.0},
                                           SnrCase{1000.0, true, 90.0}, SnrCase{10000.0, true, 90.0}),
                         [](const auto& testInfo)
                         {
                             // Each frequency occurs twice, so the suffix is needed to keep the
                             // test names unique.
                             return std::to_string(static_cast<int>(testInfo.param.frequencyHz)) + "Hz" +
                                    (testInfo.param.linearInterpolation ? "Interpolated" : "NearestPhase");
                         });

TEST(SampleRateConversionTest, FilterLengthChangeAppliesAtTheNextBlockWithoutReset)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(1, 48000.0), format(1, 44100.0)));
    ASSERT_EQ(resampler.getTapCount(), 72);
    const Signal32 input = test::makeSine(1, 24000, 1000.0, 48000.0);
    std::vector<float> out;
    for (int start = 0; start < 24000; start += 480)
    {
        // The new length is set between two blocks and without another setFormats call; the block
        // processed next has to show it in the tap count.
        if (start == 12000)
            resampler.setParameterValue(SampleRateConversion::filterLengthIndex, 3.0f, nullptr, false);
        const Signal32 block = resampler.process(input.getRegion(start, 480), false);
        if (start == 12000)
        {
            EXPECT_EQ(resampler.getTapCount(), 144);
        }
        for (int i = 0; i < (block.isEmpty() ? 0 : block.getNumFrames()); ++i)
            out.push_back(block.getReadPointer(0)[i]);
    }
    // Half of the 144 taps is 72, and two frames come on top.
    EXPECT_EQ(resampler.getLatencyInfo().latency, 74);
    // The stream stays on the input's time line across the change (a shift of 36 frames would be obvious).
    double worst = 0;
    // The first 100 frames are skipped because the filter there still covers the time before the
    // sine began.
    for (std::size_t k = 100; k < out.size(); ++k)
    {
        const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * (k / 0.91875) / 48000.0);
        worst = std::max(worst, std::abs(out[k] - expected));
    }
    // One cycle is 48 input frames, so a shift of 36 would be three quarters of a cycle and give
    // errors of about 0.7.
    EXPECT_LT(worst, 0.02);
}

TEST(SampleRateConversionTest, PhaseCountIsAPowerOfTwoWithinTheTableLimit)
{
    SampleRateConversion resampler;
    // 100 is not a power of two and is taken down to 64, although 128 is nearer.
    resampler.setParameterValue(SampleRateConversion::upSamplingFactorIndex, 100.0f, nullptr, false);
    ASSERT_TRUE(resampler.setFormats(format(1, 44100.0), format(1, 48000.0)));
    EXPECT_EQ(resampler.getPhaseCount(), 64);

    // At 9,600 taps the 4,096 phases asked for would need 39,321,600 coefficients. The phase count
    // gives way, to 64, which makes 614,400.
    resampler.setParameterValue(SampleRateConversion::upSamplingFactorIndex, 4096.0f, nullptr, false);
    resampler.setParameterValue(SampleRateConversion::filterLengthIndex, 100.0f, nullptr, false);
    ASSERT_TRUE(resampler.setFormats(format(1, 96000.0), format(1, 44100.0)));
    EXPECT_EQ(resampler.getTapCount(), 9600);
    EXPECT_EQ(resampler.getPhaseCount(), 64);
    EXPECT_LE(static_cast<long>(resampler.getTapCount()) * resampler.getPhaseCount(),
              SampleRateConversion::maxTableCoefficients);
}

TEST(SampleRateConversionTest, ZeroPitchScaleNeitherDividesByZeroNorStalls)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(1, 44100.0), format(1, 44100.0)));
    resampler.setParameterValue(SampleRateConversion::pitchScaleIndex, 0.0f, nullptr, false);
    const Signal32 block = test::makeSine(1, 64, 100.0, 44100.0);
    std::int64_t produced = 0;
    for (int i = 0; i < 20; ++i)
        produced += resampler.process(block, false).getNumFrames();
    const LatencyInfo info = resampler.getLatencyInfo();
    ASSERT_TRUE(std::isfinite(info.rateRatio));
    // Both rates are equal, so the ratio of 100 comes from the pitch scale alone, as if it were
    // 0.01. The 20 blocks of 64 frames are then worth 128,000 output frames; the allowance below
    // is the tap count plus two input frames, each worth 100.
    EXPECT_DOUBLE_EQ(info.rateRatio, 100.0);
    // Input is consumed at the slowest step, so output keeps pace with the ratio instead of piling up input.
    EXPECT_NEAR(static_cast<double>(produced), 20 * 64 * info.rateRatio, 100.0 * (resampler.getTapCount() + 2));
}

TEST(SampleRateConversionTest, ProcessAllocatesNothingOnceSized)
{
    SampleRateConversion resampler;
    ASSERT_TRUE(resampler.setFormats(format(2, 48000.0), format(2, 44100.0)));
    resampler.setIntSetting(512);
    const Signal32 block = test::makeSine(2, 512, 1000.0, 48000.0);
    // Both paths run once before counting starts, so that buffers sized on first use do not count.
    resampler.process(block, false);
    resampler.process(block, true);
    test::AllocationCounter counter;
    // 512 frames are worth 470.4 output frames, so the block length varies while counting, and
    // that must not allocate either.
    for (int i = 0; i < 8; ++i)
    {
        resampler.process(block, false);
        resampler.process(block, true);
    }
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace kelm::audio::samplerateconversiontest
