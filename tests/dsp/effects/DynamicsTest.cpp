/*
 * Compares a compressor with its own static curve: the level it settles at, how fast it gets
 * there, its delay and the gain it reports. Most tests set parameters, prepare, and then run a
 * whole signal through. Gains are read from a RecordingWriter attached for the run, and where
 * timing matters the output delay is added to the input frame. Others cover bypass, refused or
 * unset formats and the parameter table, whose defaults many of the tests rely on.
 */
#include "dsp/effects/Dynamics.h"
#include "core/TranslationHook.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dynamicstest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
void set(Dynamics& d, int index, float value)
{
    d.setParameterValue(index, value, nullptr, false);
}

/** Settled peak level in dBFS of a 1 kHz sine of the given level through the processor. */
double settledSineLevel(Dynamics& d, double inputDb, double rate = 44100.0)
{
    // The tone lasts 1.5 s and the last 0.2 s is measured, which is 200 whole cycles at 1 kHz.
    // That leaves 1.3 s for the gain to settle, against a default release time of 200 ms.
    const int frames = static_cast<int>(rate * 1.5);
    const Signal32 sine = makeSine(2, frames, 1000.0, rate, {.amplitude = std::pow(10.0, inputDb / 20.0)});
    const Signal32 out = processWhole(d, sine);
    const int start = frames - static_cast<int>(rate * 0.2);
    return toDb(toneAmplitude(out.getReadPointer(0), start, frames, 1000.0, rate));
}
} // namespace

TEST(DynamicsTest, TransferCurveKnownPoints)
{
    // The knee reaches 8 dB to either side of the threshold. At the threshold itself the curve is
    // bent by (1/2 - 1) * 8² / (4 * 8) = -1 dB, which gives -13. An input of 0 lies beyond the
    // knee, so 12 dB over the threshold become 6.
    EXPECT_FLOAT_EQ(Dynamics::computeOutputLevel(-12, 2, 8, -12), -13.0f);
    EXPECT_FLOAT_EQ(Dynamics::computeOutputLevel(-12, 2, 8, 0), -6.0f);
    // A ratio below 1 acts under the threshold instead: 10 dB below becomes 10 / 0.5 = 20 dB
    // below, so -50 gives -60.
    EXPECT_FLOAT_EQ(Dynamics::computeOutputLevel(-40, 0.5f, 0, -50), -60.0f);
    for (float x = -80.0f; x <= 10.0f; x += 0.5f)
        ASSERT_FLOAT_EQ(Dynamics::computeOutputLevel(-20, 1, 8, x), x) << x;
    // Both knee formulas meet the straight parts.
    EXPECT_NEAR(Dynamics::computeOutputLevel(-20, 4, 6, -14), -20 + 6 / 4.0f, 1e-5);
    // For a ratio below 1 the straight part begins at the lower end of the knee: 6 dB under the
    // threshold becomes 12, so the result is -32.
    EXPECT_NEAR(Dynamics::computeOutputLevel(-20, 0.5f, 6, -26), -20 - 6 / 0.5f, 1e-5);
}

TEST(DynamicsTest, AutomaticMakeUpLevel)
{
    struct Row
    {
        float threshold, ratio, knee, expected;
    };
    // The rows fit the reduction at 0 dBFS less 6 dB, but not below zero. At -30 with ratio 4 the
    // reduction is 22.5 dB, which gives 16.5; at -12 with ratio 2 it is 6 dB, which gives 0.
    for (const Row& row : {Row{-12, 2, 8, 0}, Row{-30, 4, 0, 16.5f}, Row{-30, 0.5f, 0, 0}})
    {
        Dynamics d;
        set(d, Dynamics::thresholdLevelIndex, row.threshold);
        set(d, Dynamics::ratioIndex, row.ratio);
        set(d, Dynamics::kneeIndex, row.knee);
        EXPECT_FLOAT_EQ(d.getMakeUpLevel(), row.expected) << row.threshold << " " << row.ratio;
    }
}

TEST(DynamicsTest, EnvelopeFilterAndOutputDelay)
{
    struct Row
    {
        double rate;
        float latencyMs;
        int oversampling;
        int length;
        int outputDelay;
    };
    // The length is the latency in frames at the oversampled rate, made odd so that it has a
    // centre: 360 becomes 361. The delay is half of it in base-rate frames: (1323 - 1) / 2 = 661
    // frames at four times the rate are 165.25, reported as 165. Zero latency still leaves three
    // taps.
    for (const Row& row : {Row{44100, 7.5f, 1, 331, 165}, Row{48000, 7.5f, 1, 361, 180}, Row{44100, 7.5f, 4, 1323, 165},
                           Row{44100, 0.0f, 1, 3, 1}})
    {
        Dynamics d;
        set(d, Dynamics::allowedLatencyIndex, row.latencyMs);
        set(d, Dynamics::oversamplingIndex, static_cast<float>(row.oversampling));
        prepareProcessor(d, row.rate);
        EXPECT_EQ(d.getEnvelopeLength(), row.length) << row.rate;
        EXPECT_EQ(d.getLatencyInfo().outputDelay, row.outputDelay) << row.rate;
        EXPECT_EQ(d.getLatencyInfo().latency > 0, row.oversampling > 1);
    }
    Dynamics d;
    set(d, Dynamics::allowedLatencyIndex, 0.0f);
    prepareProcessor(d, 44100.0);
    const Signal32 taps = d.getEnvelopeTaps();
    ASSERT_EQ(taps.getNumFrames(), 3);
    // These taps add up to zero, so a constant input gives nothing in this channel, and a change
    // gives half the difference between samples two frames apart.
    EXPECT_FLOAT_EQ(taps.getReadPointer(1)[0], -0.5f);
    EXPECT_FLOAT_EQ(taps.getReadPointer(1)[1], 0.0f);
    EXPECT_FLOAT_EQ(taps.getReadPointer(1)[2], 0.5f);
}

TEST(DynamicsTest, ImpulsePeaksAtTheReportedDelay)
{
    for (int oversampling : {1, 4})
    {
        Dynamics d;
        set(d, Dynamics::oversamplingIndex, static_cast<float>(oversampling));
        set(d, Dynamics::thresholdLevelIndex, 0.0f);
        prepareProcessor(d, 44100.0, 1);
        const LatencyInfo info = d.getLatencyInfo();
        const ImpulseProbeResult probe = probeImpulse(d, {.blockSize = 64});
        // Without oversampling the peak must be exact. At four times the rate the delay is not a
        // whole number of base frames, so one frame of difference is allowed.
        EXPECT_LE(std::abs(probe.peakIndex - info.outputDelay), oversampling == 1 ? 0 : 1) << oversampling;
    }
}

TEST(DynamicsTest, DefaultsSettleASineAtTheCurve)
{
    Dynamics d;
    prepareProcessor(d, 44100.0);
    // -6 dB lies inside the default knee, which spans -20 to -4. The curve takes off 0.5 * 14² /
    // 32 = 3.06 dB, and the automatic make-up is 0 at these settings.
    EXPECT_NEAR(settledSineLevel(d, -6.0), -9.06, 0.1);
}

class DynamicsLevelTest : public ::testing::TestWithParam<double>
{
};

TEST_P(DynamicsLevelTest, SettlesWithinAQuarterDecibelOfTheCurve)
{
    // Automatic make-up is switched off because computeOutputLevel has no term for it, so any lift
    // would show as an error.
    Dynamics d;
    set(d, Dynamics::thresholdLevelIndex, -20.0f);
    set(d, Dynamics::ratioIndex, 4.0f);
    set(d, Dynamics::kneeIndex, 0.0f);
    set(d, Dynamics::autoMakeUpLevelIndex, 0.0f);
    prepareProcessor(d, 44100.0);
    const double in = GetParam();
    EXPECT_NEAR(settledSineLevel(d, in), Dynamics::computeOutputLevel(-20, 4, 0, static_cast<float>(in)), 0.25);
}

// The levels lie below, at and above the threshold of -20. With ratio 4 the expected outputs are
// -40, -30, -20, -17.5 and -15.
INSTANTIATE_TEST_SUITE_P(InputLevels, DynamicsLevelTest, ::testing::Values(-40.0, -30.0, -20.0, -10.0, 0.0));

TEST(DynamicsTest, AttackAndReleaseReachHalfwayAfterOneTime)
{
    const double rate = 44100.0;
    Dynamics d;
    set(d, Dynamics::thresholdLevelIndex, -40.0f);
    set(d, Dynamics::ratioIndex, 100.0f);
    set(d, Dynamics::kneeIndex, 0.0f);
    set(d, Dynamics::attackTimeIndex, 50.0f);
    set(d, Dynamics::releaseTimeIndex, 200.0f);
    prepareProcessor(d, rate, 1);
    RecordingWriter gains;
    d.addGainWriter(&gains);
    const int step = static_cast<int>(rate);
    const int back = 2 * step;
    // One second at -30 dBFS is followed by one at -10 and one more at -30, so the same signal
    // shows both the attack and the release.
    Signal32 input = makeSine(1, 3 * step, 1000.0, rate, {.amplitude = std::pow(10.0, -30.0 / 20.0)});
    for (int t = step; t < back; ++t)
        input.getWritePointer(0)[t] *= 10.0f; // -10 dBFS
    processWhole(d, input);
    d.removeGainWriter(&gains);
    const int delay = d.getLatencyInfo().outputDelay;
    // The writer's frames line up with the delayed output, so an input frame is found outputDelay
    // frames later.
    const auto gainDbAt = [&](int frame) { return toDb(gains.channels[0][static_cast<std::size_t>(frame + delay)]); };
    // The gain is output level minus input level. Automatic make-up is on here but missing from
    // this value, so the writers have to report the gain without it.
    const auto curveGainDb = [](double levelDb)
    { return Dynamics::computeOutputLevel(-40, 100, 0, static_cast<float>(levelDb)) - levelDb; };
    // Halfway is meant in amplitude, not in decibels: the mean of 0.0316 and 0.3162 is 0.1739, or
    // -15.2 dB. The curve gives about -24.6 dB of gain there, and both directions must pass
    // through it after one attack or release time.
    const double midpoint = toDb((std::pow(10.0, -30.0 / 20.0) + std::pow(10.0, -10.0 / 20.0)) / 2.0);
    EXPECT_NEAR(gainDbAt(step + static_cast<int>(0.05 * rate)), curveGainDb(midpoint), 0.3);
    EXPECT_NEAR(gainDbAt(back + static_cast<int>(0.2 * rate)), curveGainDb(midpoint), 0.3);
}

TEST(DynamicsTest, HoldTimeKeepsTheGainDownAfterABurst)
{
    const double rate = 44100.0;
    Signal32 input = makeSine(1, 22050, 1000.0, rate, {.amplitude = 0.01});
    // The burst lifts the sine from -40 dBFS, where the default curve leaves it alone, to full
    // scale, where the curve takes off 6 dB.
    for (int t = 4410; t < 4851; ++t)
        input.getWritePointer(0)[t] *= 100.0f; // a 10 ms burst at full scale
    const auto gainAfterBurst = [&](float holdMs)
    {
        Dynamics d;
        set(d, Dynamics::holdTimeIndex, holdMs);
        set(d, Dynamics::releaseTimeIndex, 10.0f);
        prepareProcessor(d, rate, 1);
        RecordingWriter gains;
        d.addGainWriter(&gains);
        processWhole(d, input);
        d.removeGainWriter(&gains);
        // 60 ms after the burst ends: released without hold, still held with 100 ms.
        return toDb(gains.channels[0][static_cast<std::size_t>(4851 + 2646 + d.getLatencyInfo().outputDelay)]);
    };
    EXPECT_GT(gainAfterBurst(0.0f), -0.5);
    EXPECT_LT(gainAfterBurst(100.0f), -3.0);
}

TEST(DynamicsTest, HalfRatioCompressionStaysClean)
{
    const double rate = 44100.0;
    Dynamics d;
    prepareProcessor(d, rate, 1);
    const int frames = static_cast<int>(rate);
    // An amplitude of 0.5 is about -6 dBFS, where the default curve takes off 3 dB, so the gain is
    // at work while distortion is measured.
    const Signal32 out = processWhole(d, makeSine(1, frames, 1000.0, rate, {.amplitude = 0.5}));
    const int start = frames / 2;
    // A fitted sine stands for the wanted tone, and whatever is left after subtracting it counts
    // as distortion. The first half second is skipped because the gain is still settling.
    const SineFit fit = fitSine(out.getReadPointer(0), start, frames, 1000.0, rate);
    double residual = 0.0, tone = 0.0;
    for (int t = start; t < frames; ++t)
    {
        const double e = fit.at(t, 1000.0, rate);
        residual += std::pow(out.getReadPointer(0)[t] - e, 2);
        tone += e * e;
    }
    EXPECT_LT(decibels(residual / tone), -50.0);
}

TEST(DynamicsTest, SideChainLowCutAboveOneHertzOnly)
{
    const double rate = 44100.0;
    Signal32 input = makeSine(1, 22050, 50.0, rate, {.amplitude = 0.3});
    for (int t = 0; t < input.getNumFrames(); ++t)
        input.getWritePointer(0)[t] += 0.4f; // a DC offset the low cut removes from the detector
    const auto run = [&](float cut)
    {
        Dynamics d;
        set(d, Dynamics::sideChainLowCutIndex, cut);
        prepareProcessor(d, rate, 1);
        return processWhole(d, input);
    };
    // A cut of 1 Hz must give the very same samples as none, so the filter is bypassed up to
    // there. Above it the detector loses the offset: the peak falls from 0.7 to 0.3, or from -3.1
    // to -10.5 dB, and the gain changes clearly.
    const Signal32 off = run(0.0f);
    EXPECT_EQ(maxAbsDifference(off, run(1.0f)), 0.0);
    EXPECT_GT(maxAbsDifference(off, run(1.5f)), 1e-3);
}

TEST(DynamicsTest, LinkingSharesOrSeparatesTheChannelGains)
{
    for (float linking : {100.0f, 0.0f})
    {
        Dynamics d;
        set(d, Dynamics::channelLinkingIndex, linking);
        prepareProcessor(d, 44100.0);
        RecordingWriter gains;
        d.addGainWriter(&gains);
        // The channels have amplitudes of 0.8 and 0.1. On its own the quiet one sits at -20 dB,
        // the lower end of the default knee, and needs no reduction, while the loud one needs
        // about 5 dB. Linked, both must get exactly the same gain.
        processWhole(d, makeSine(2, 8192, 1000.0, 44100.0, {.amplitude = 0.8, .amplitudeStep = -0.7}));
        d.removeGainWriter(&gains);
        double worst = 0.0;
        // The first 4096 frames are left out, as the gains are still moving from their start.
        for (std::size_t t = 4096; t < gains.channels[0].size(); ++t)
            worst = std::max(worst, static_cast<double>(std::abs(gains.channels[0][t] - gains.channels[1][t])));
        if (linking == 100.0f)
            EXPECT_EQ(worst, 0.0);
        else
            EXPECT_GT(worst, 0.05);
    }
}

TEST(DynamicsTest, OversampledWritersGetBaseRateBlocks)
{
    Dynamics d;
    set(d, Dynamics::oversamplingIndex, 4.0f);
    prepareProcessor(d, 44100.0);
    RecordingWriter out, gains;
    d.addOutputWriter(&out);
    d.addGainWriter(&gains);
    Signal32 block = makeSine(2, 512, 1000.0, 44100.0);
    for (int b = 0; b < 8; ++b)
        d.process(block, false);
    ASSERT_EQ(out.blockFrames.size(), 8u);
    // The writers see about 512 frames for a block of 512, not the 2048 processed inside. The
    // resampler may shift one frame between blocks, and the gain blocks must match the output
    // blocks exactly.
    EXPECT_NEAR(out.blockFrames.back(), 512, 1);
    EXPECT_EQ(gains.blockFrames, out.blockFrames);
}

TEST(DynamicsTest, TransferCurveSamplesTheCurrentCurve)
{
    Dynamics d;
    set(d, Dynamics::thresholdLevelIndex, -30.0f);
    set(d, Dynamics::ratioIndex, 3.0f);
    Signal32 curve(1, 61);
    // The caller's buffer sets the number of points, and both ends are included: 61 points over 60
    // dB are 1 dB apart.
    d.getTransferCurve(-60.0f, 0.0f, curve);
    for (int i = 0; i < 61; ++i)
        ASSERT_FLOAT_EQ(curve.getReadPointer(0)[i],
                        Dynamics::computeOutputLevel(-30, 3, 8, -60.0f + static_cast<float>(i) * (60.0f / 60.0f)));
}

TEST(DynamicsTest, BypassReturnsTheInputYetAppliesAnOversamplingChange)
{
    Dynamics d;
    prepareProcessor(d, 44100.0);
    set(d, Dynamics::oversamplingIndex, 4.0f);
    const Signal32 block = makeSine(2, 512, 1000.0, 44100.0);
    // The oversampling change is still pending here. A bypassed call hands back the input's own
    // storage without a copy, yet must take up the change, so that the reported latency is right
    // before bypass ends.
    const Signal32 out = d.process(block, true);
    EXPECT_EQ(out.getStorage(), block.getStorage());
    EXPECT_GT(d.getLatencyInfo().latency, 0);
}

TEST(DynamicsTest, RefusesUnequalRatesAndNamesItself)
{
    Dynamics d;
    EXPECT_FALSE(d.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 48000.0)));
    EXPECT_EQ(d.getName(), "Dynamics");
    kelm::setTranslationFunction([](const std::string& text) { return "tr:" + text; });
    EXPECT_EQ(d.getName(), "tr:Dynamics");
    // The translation function is global, so it is cleared again; otherwise names in later tests
    // would carry the prefix.
    kelm::setTranslationFunction({});
}

TEST(DynamicsTest, PassesTheInputThroughBeforeFormatsAreSet)
{
    Dynamics d;
    const Signal32 block = makeSine(2, 256, 1000.0, 44100.0);
    d.reset();
    EXPECT_EQ(d.process(block, false).getStorage(), block.getStorage());
    // The refused formats must leave the processor as unprepared as before, so the next call still
    // returns the input's own storage.
    EXPECT_FALSE(d.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(1, 44100.0)));
    EXPECT_EQ(d.process(block, false).getStorage(), block.getStorage());
}

TEST(DynamicsTest, ParameterTable)
{
    Dynamics d;
    // Other tests depend on these defaults: the curve samples use the knee of 8, and the delay of
    // 165 frames comes from the latency of 7.5 ms.
    expectParameterTable(d, {
                                {0, "ThresholdLevel", "dB", -60, 0, -12, 2},
                                {1, "Ratio", "", 0.01f, 100, 2, 2},
                                {2, "Knee", "dB", 0, 24, 8, 2},
                                {3, "MakeUpLevel", "dB", 0, 32, 0, 2},
                                {4, "AutoMakeUpLevel", "", 0, 1, 1, 0},
                                {5, "AttackTime", "ms", 0.01f, 200, 1, 2},
                                {6, "ReleaseTime", "ms", 10, 2000, 200, 2},
                                {7, "HoldTime", "ms", 0, 500, 0, 2},
                                {8, "AllowedLatency", "ms", 0, 15, 7.5f, 2},
                                {9, "ChannelLinking", "%", 0, 100, 100, 1},
                                {10, "SideChainLowCut", "Hz", 0, 2000, 0, 1},
                                {11, "Oversampling", "", 1, 8, 1, 0},
                            });
}
} // namespace dynamicstest
