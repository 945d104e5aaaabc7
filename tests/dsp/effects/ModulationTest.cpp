/*
 * Measures the Modulation processor from outside, in both its flanger and its phaser mode. Most
 * tests set parameters, call setUpEffect and render a known signal: an impulse shows delay, a sine
 * shows notch depth, and noise shows whether two outputs differ. Where the wet path must be seen
 * alone, DryLevel goes to its floor and wetOf subtracts what is left of the input. The remaining
 * tests cover the notch limits, bypass and the parameter table.
 */
#include "dsp/effects/Modulation.h"

#include "tests/dsp/effects/ModulationEffectsTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::test::modulationtest
{
namespace
{
// A ratio of 0 gives minus infinity, which still passes an upper limit such as -40 dB.
double amplitudeDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

using audio::Modulation;
using audio::Signal32;

constexpr double fs = 44100.0;
constexpr float dryMinimumGain = 0.001f; // DryLevel at -60 dB

void set(Modulation& m, int index, float value)
{
    m.setParameterValue(index, value, nullptr, false);
}

/** The wet part of a run with DryLevel at its -60 dB floor. */
Signal32 wetOf(const Signal32& out, const Signal32& in)
{
    // DryLevel cannot mute the dry path, so its share of 0.001 times the input is taken away frame
    // by frame. This works only because the latency is 0, and it needs an input with at least as
    // many channels and frames as the output.
    Signal32 wet(out.getNumChannels(), out.getNumFrames());
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int t = 0; t < out.getNumFrames(); ++t)
            wet.getWritePointer(c)[t] = out.getReadPointer(c)[t] - dryMinimumGain * in.getReadPointer(c)[t];
    return wet;
}

struct FlangerDelayRow
{
    float delayTimeMs;
    double expectedSamples;
};

class FlangerConstantDelayTest : public testing::TestWithParam<FlangerDelayRow>
{
};

// With depth 0 the line delays by W / 2 + 3.5 samples, W = max(15, int(DelayTime / 1000 x 2 fs)).
TEST_P(FlangerConstantDelayTest, DepthZeroDelaysByHalfTheWindowPlusTheInterpolator)
{
    Modulation m;
    setUpEffect(m, 1);
    set(m, Modulation::dryLevelIndex, -60.0f);
    set(m, Modulation::modulationDepthIndex, 0.0f);
    set(m, Modulation::delayTimeIndex, GetParam().delayTimeMs);
    const Signal32 in = makeImpulse(1, 2048, 100);
    const Signal32 wet = wetOf(render(m, in), in);
    // The delay is read as the energy-weighted mean position of the response. A half-sample delay
    // spreads the impulse over neighbouring frames, so the peak index could not show it: equal
    // energy at 147 and 148 gives 147.5, a delay of 47.5. A silent output gives NaN, which fails.
    double sum = 0.0;
    double weighted = 0.0;
    for (int t = 0; t < 2048; ++t)
    {
        const double e = static_cast<double>(wet.getReadPointer(0)[t]) * wet.getReadPointer(0)[t];
        sum += e;
        weighted += e * t;
    }
    EXPECT_NEAR(weighted / sum - 100.0, GetParam().expectedSamples, 0.01);
    if (GetParam().delayTimeMs == 0.0f)
    {
        // A delay of exactly 11 samples needs no spreading, so the impulse from frame 100 lands
        // whole on frame 111 at the default EffectLevel of 0 dB.
        EXPECT_NEAR(wet.getReadPointer(0)[111], 1.0f, 1e-4f);
    }
}

// At 44.1 kHz, 0 ms falls back to W = 15 and gives 7.5 + 3.5 = 11; 1 ms gives W = int(88.2) = 88
// and 47.5; 2.5 ms gives W = int(220.5) = 220 and 113.5.
INSTANTIATE_TEST_SUITE_P(Windows, FlangerConstantDelayTest,
                         testing::Values(FlangerDelayRow{0.0f, 11.0}, FlangerDelayRow{1.0f, 47.5},
                                         FlangerDelayRow{2.5f, 113.5}));

TEST(ModulationTest, FreshProcessorsSoundTheSame)
{
    const Signal32 in = makeGaussianNoise(2, 22050, 0.2, 3);
    for (float shape : {1.0f, 2.0f, 3.0f, 4.0f})
    {
        Modulation a;
        Modulation b;
        set(a, Modulation::modulationShapeIndex, shape);
        set(b, Modulation::modulationShapeIndex, shape);
        setUpEffect(a, 2);
        setUpEffect(b, 2);
        // Exact equality also covers shape 2, the random one, so two instances must start from the
        // same random sequence.
        EXPECT_EQ(maxAbsDifference(render(a, in), render(b, in)), 0.0) << shape;
    }
}

TEST(ModulationTest, RandomShapeModulatesEveryChannelAfterAChannelCountChange)
{
    Modulation m;
    set(m, Modulation::modulationShapeIndex, 2.0f);
    set(m, Modulation::modulationDepthIndex, 100.0f);
    set(m, Modulation::modulationFrequencyIndex, 5.0f);
    setUpEffect(m, 2);
    render(m, makeGaussianNoise(2, 4096, 0.2, 1));
    // Going from two channels to six must give the four new ones a modulation of their own;
    // channels sharing one would come out identical.
    setUpEffect(m, 6);
    // The same noise on every channel: only the modulation can tell the channels apart.
    const Signal32 in = makeGaussianNoise(1, 22050, 0.2, 2).replicateFirstChannel(6);
    const Signal32 out = render(m, in);
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
        {
            // Only the second half is compared. It starts at 0.25 s, more than one period of the 5
            // Hz modulation.
            double diff = 0.0;
            for (int t = 11025; t < 22050; ++t)
                diff =
                    std::max(diff, static_cast<double>(std::abs(out.getReadPointer(a)[t] - out.getReadPointer(b)[t])));
            EXPECT_GT(diff, 1e-3) << a << " " << b;
        }
}

TEST(ModulationTest, PhaserAtDepthZeroNotchesOutItsFiveCentres)
{
    for (double f : {1000.0, 2000.0, 4000.0, 8000.0, 16000.0})
    {
        Modulation m;
        set(m, Modulation::effectModeIndex, 1.0f);
        set(m, Modulation::modulationDepthIndex, 0.0f);
        set(m, Modulation::dryLevelIndex, -60.0f);
        setUpEffect(m, 1);
        const Signal32 in = makeSine(1, 44100, f, fs);
        const Signal32 wet = wetOf(render(m, in), in);
        // The level is taken from the second half of the second, after the filters have settled
        // from the sine's sudden start.
        EXPECT_LE(amplitudeDb(rms(wet, 22050, 44100) / rms(in, 22050, 44100)), -40.0) << f;
    }
}

TEST(ModulationTest, TopNotchIsHeldBelowNyquist)
{
    // Index 4 is the highest notch, with its centre at 16 kHz. The limit of 0.495 fs is 21829.5
    // Hz, just under Nyquist at 22050, and the rows show it taking hold between 1.44 and 1.46. The
    // last row checks the floor of 1 Hz.
    EXPECT_NEAR(Modulation::notchFrequency(4, 1.0f, fs), 16000.0, 1e-9);
    EXPECT_LT(Modulation::notchFrequency(4, 1.44f, fs), 0.495 * fs);
    EXPECT_EQ(Modulation::notchFrequency(4, 1.46f, fs), 0.495 * fs);
    EXPECT_EQ(Modulation::notchFrequency(4, 2.0f, fs), 0.495 * fs);
    EXPECT_EQ(Modulation::notchFrequency(0, -20.0f, fs), 1.0);
}

TEST(ModulationTest, RectangularPhaserJumpsOnSixteenSampleBoundaries)
{
    // Both start on the upper half of the square; the fast one flips after half of its 10 Hz period.
    Modulation fast;
    Modulation slow;
    for (Modulation* m : {&fast, &slow})
    {
        set(*m, Modulation::effectModeIndex, 1.0f);
        set(*m, Modulation::modulationShapeIndex, 3.0f);
        set(*m, Modulation::modulationDepthIndex, 50.0f);
        setUpEffect(*m, 1);
    }
    set(fast, Modulation::modulationFrequencyIndex, 10.0f);
    set(slow, Modulation::modulationFrequencyIndex, 0.1f);
    // Both processors get the same noise, so their outputs match to the bit until one square wave
    // flips. At 0.1 Hz a half period is 220500 frames, far beyond this render.
    const Signal32 in = makeGaussianNoise(1, 8192, 0.2, 5);
    const Signal32 a = render(fast, in);
    const Signal32 b = render(slow, in);
    int first = -1;
    for (int t = 0; t < 8192 && first < 0; ++t)
        if (a.getReadPointer(0)[t] != b.getReadPointer(0)[t])
            first = t;
    // Half of the 4410-frame period ends at 2205, and the change waits for the next coefficient
    // update, at 2208 with an interval of 16. If the outputs never differ, first stays -1 and the
    // checks fail.
    EXPECT_EQ(first % Modulation::coefficientInterval, 0);
    EXPECT_GE(first, 2205);
    EXPECT_LT(first, 2205 + Modulation::coefficientInterval);
}

TEST(ModulationTest, BypassPassesTheInputAndHoldsThePhase)
{
    Modulation m;
    set(m, Modulation::effectModeIndex, 1.0f);
    setUpEffect(m, 2);
    // Moves the phase away from its start, so that a bypass that reset it would be noticed.
    render(m, makeGaussianNoise(2, 2048, 0.2, 4));
    const float phase = m.getPhaserPhase();
    const Signal32 in = makeGaussianNoise(2, 512, 0.2, 9);
    const Signal32 out = m.process(in, true);
    EXPECT_EQ(maxAbsDifference(out, in), 0.0);
    EXPECT_EQ(m.getPhaserPhase(), phase);
}

TEST(ModulationTest, ParameterTable)
{
    Modulation m;
    EXPECT_EQ(m.getName(), "Modulate");
    EXPECT_EQ(m.getNumParameters(), 7);
    // The indices are written as plain numbers, not as the class constants, so renumbering a
    // parameter fails here.
    expectParameterTable(m, {{0, "DryLevel", "dB", -60.0f, 6.0f, 0.0f, 2},
                             {1, "EffectLevel", "dB", -60.0f, 6.0f, 0.0f, 2},
                             {2, "EffectMode", "", 0.0f, 1.0f, 0.0f, 0},
                             {3, "ModulationShape", "", 1.0f, 4.0f, 1.0f, 0},
                             {4, "ModulationDepth", "%", 0.0f, 100.0f, 20.0f, 1},
                             {5, "ModulationFrequency", "Hz", 0.1f, 10.0f, 1.0f, 2},
                             {6, "DelayTime", "ms", 0.0f, 100.0f, 0.0f, 1}});
    setUpEffect(m, 1);
    EXPECT_EQ(m.getLatencyInfo().latency, 0);
    // Even at DelayTime 0 the wet path is delayed, so frame 0 shows the dry gain alone.
    const Signal32 out = render(m, makeImpulse(1, 64, 0));
    EXPECT_NEAR(out.getReadPointer(0)[0], 1.0f, 1e-6f); // the dry path at frame 0
}
} // namespace
} // namespace kelm::test::modulationtest
