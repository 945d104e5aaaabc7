/*
 * Tests the formant scaler at two levels. Some cases hand processSpectrum or estimateEnvelope one
 * frame of frequency bins directly, so a single bin can be checked exactly; others stream whole
 * signals through processWhole and judge the time-domain result. Every processing case first calls
 * prepareProcessor, because the frame size, and with it the number of bins a spectrum must have,
 * comes from the sample rate. The scaling percentage is then set on the prepared processor.
 */
#include "dsp/effects/FormantScaling.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/dsp/effects/TimePitchTestSupport.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace formantscalingtest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
constexpr double rate = 44100.0;

void setScaling(FormantScaling& p, float percent)
{
    p.setParameterValue(FormantScaling::formantScalingIndex, percent, nullptr, false);
}

// Fills each bin with independent Gaussian real and imaginary parts, so in practice no bin is zero
// and a zero in the output must come from the processor. The fixed seed makes failures repeatable.
ComplexSignal32 makeRandomSpectrum(int channels, int bins, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    ComplexSignal32 spectrum(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            spectrum.getWritePointer(c)[k] = {gauss(random), gauss(random)};
    return spectrum;
}

struct FormantFrameRow
{
    double sampleRate;
    int frameSize;
};

class FormantFrameSizeTest : public ::testing::TestWithParam<FormantFrameRow>
{
};
} // namespace

// The target is rate / 25 frames, rounded to a power of two: 8000 Hz gives 320 and so 256, while
// 44100 Hz gives 1764 and so 2048. Latency is one and a half frames, which is 3072 at 44100 Hz.
TEST_P(FormantFrameSizeTest, FrameSizeIsThePowerOfTwoNearestATwentyFifthOfASecond)
{
    const FormantFrameRow row = GetParam();
    FormantScaling p;
    prepareProcessor(p, row.sampleRate, 1);
    EXPECT_EQ(p.getFrameSize(), row.frameSize);
    EXPECT_EQ(p.getOverlap(), 2);
    EXPECT_EQ(p.getLatencyInfo().latency, row.frameSize + row.frameSize / 2);
}

INSTANTIATE_TEST_SUITE_P(Rates, FormantFrameSizeTest,
                         ::testing::Values(FormantFrameRow{8000, 256}, FormantFrameRow{22050, 1024},
                                           FormantFrameRow{32000, 1024}, FormantFrameRow{44100, 2048},
                                           FormantFrameRow{48000, 2048}, FormantFrameRow{96000, 4096}));

TEST(FormantScalingTest, ReportsItsTableSmoothingAndLatency)
{
    FormantScaling p;
    EXPECT_EQ(p.getName(), "Formant scaling");
    expectParameterTable(p, {{0, "FormantScaling", "%", 10.0f, 1000.0f, 100.0f, 1},
                             {1, "SmoothingWidth", "Hz", 50.0f, 2000.0f, 500.0f, 0}});
    prepareProcessor(p, rate, 2);
    // Bins are 44100 / 2048 = 21.53 Hz apart, so the default 500 Hz width covers 23.2 bins, kept
    // as 23; the kernel is twice that.
    EXPECT_EQ(p.getSmoothingWidthBins(), 23);
    EXPECT_EQ(p.getKernelLength(), 46);
    EXPECT_EQ(p.getLatencyInfo().latency, 3072);
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, rate), makeChannelLayout(2, 48000.0)));
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, rate), makeChannelLayout(1, rate)));
    EXPECT_FALSE(p.setFormats(makeChannelLayout(1, 500.0), makeChannelLayout(1, 500.0)));
    // The last refused format was mono, so still seeing two channels proves that a refusal leaves
    // the earlier configuration in place.
    EXPECT_EQ(p.getInputFormat().getNumChannels(), 2);
}

TEST(FormantScalingTest, UnitScalingGivesTheInputBack)
{
    FormantScaling p;
    prepareProcessor(p, rate, 2);
    const Signal32 input = makeGaussianNoise(2, 44100, 0.2, 11);
    const Signal32 output = processWhole(p, input);
    EXPECT_LT(errorDb(input, output), -80.0);
}

// At 200 % output bin j takes its envelope from bin 2j. With 1025 bins, j = 512 reads the last
// bin, 1024, and still sounds; j = 513 would need bin 1026 and must be exactly zero.
TEST(FormantScalingTest, DoubleScalingSilencesBinsWhoseSourceLiesBeyondTheSpectrum)
{
    FormantScaling p;
    prepareProcessor(p, rate, 2);
    setScaling(p, 200.0f);
    const int bins = p.getFrameSize() / 2 + 1;
    ComplexSignal32 spectrum = makeRandomSpectrum(2, bins, 5);
    const ComplexSignal32 out = p.processSpectrum(spectrum, Signal32(), false);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < bins; ++j)
        {
            const float magnitude = std::abs(out.getReadPointer(c)[j]);
            if (j > (bins - 1) / 2)
                EXPECT_EQ(magnitude, 0.0f) << "bin " << j;
            else
                EXPECT_GT(magnitude, 0.0f) << "bin " << j;
        }
}

TEST(FormantScalingTest, SilentFrameKeepsAFiniteGainAboveTheFloor)
{
    FormantScaling p;
    prepareProcessor(p, rate, 1);
    const int bins = p.getFrameSize() / 2 + 1;
    const Signal32 envelope = p.estimateEnvelope(Signal32(1, bins, 0.0f));
    // The floor 10^-4.8 is kept where the kernel sees no spectrum edge, and lowered towards the ends.
    EXPECT_NEAR(envelope.getReadPointer(0)[bins / 2], std::pow(10.0f, -4.8f), 1e-9f);
    for (int k = 0; k < bins; ++k)
        ASSERT_GT(envelope.getReadPointer(0)[k], 0.0f) << k;
    setScaling(p, 50.0f);
    ComplexSignal32 silence(1, bins);
    silence.fill({0.0f, 0.0f});
    // A zero input does not hide a bad gain: zero times infinity is NaN, so an infinite or NaN
    // gain would still fail the check below.
    const ComplexSignal32 out = p.processSpectrum(silence, Signal32(), false);
    for (int k = 0; k < bins; ++k)
        ASSERT_TRUE(std::isfinite(std::abs(out.getReadPointer(0)[k]))) << k;
}

TEST(FormantScalingTest, HalfScalingMovesAResonanceUpAnOctave)
{
    FormantScaling p;
    prepareProcessor(p, rate, 1);
    setScaling(p, 50.0f);
    const Signal32 input = makeResonantPulseTrain(1, 2 * 44100, 100.0, 1000.0, 300.0, rate);
    const Signal32 output = processWhole(p, input);
    const double before = harmonicResonance(input.getReadPointer(0), 8192, 2 * 44100, 100.0, rate, 300.0, 8000.0);
    const double after = harmonicResonance(output.getReadPointer(0), 8192, 2 * 44100, 100.0, rate, 300.0, 8000.0);
    EXPECT_NEAR(before, 1000.0, 20.0);
    // Halving the percentage doubles the resonance, so 1000 Hz should land on 2000 Hz; the 5 %
    // tolerance accepts 1900 to 2100 Hz.
    EXPECT_NEAR(after / 2000.0, 1.0, 0.05) << after;
}
} // namespace formantscalingtest
