/*
 * Renders impulses, a tone burst and noise through the echo effect and compares single frames with
 * values worked out from tap delay, gain and feedback. At 44.1 kHz the default delay of 0.1 s puts
 * the echoes at frames 4410, 8820 and so on, and much of the arithmetic rests on this. An Echo
 * carries its delay content from one render call to the next, so some tests split one stream over
 * several calls and change a parameter in between. The threaded tests change units or tempo while
 * blocks are processed and check only the output peak and, in one case, the final tempo.
 */
#include "dsp/effects/Echo.h"
#include "dsp/filters/FilterDesign.h"

#include "tests/dsp/effects/ModulationEffectsTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace kelm::test::echotest
{
namespace
{
using audio::Echo;
using audio::Signal32;

// The frame counts in the tests assume this rate: 0.1 s is 4410 frames and 0.5 s is 22050.
constexpr double fs = 44100.0;

// The single-threaded tests set parameters through this helper. The two threaded ones call
// setParameterValue directly, with true as the last argument.
void set(Echo& echo, int index, float value)
{
    echo.setParameterValue(index, value, nullptr, false);
}

// The absolute value lets inverted samples be measured too. A sample of exactly zero gives minus
// infinity.
double dbOf(double linear)
{
    return 20.0 * std::log10(std::abs(linear));
}

TEST(EchoTest, DefaultTapComesAtOneTenthSecondSixDecibelsDownAndFeedbackFallsSixtyDecibels)
{
    Echo echo;
    setUpEffect(echo, 1);
    // 10000 frames hold two echoes, at 4410 and 8820; a third would fall at 13230, past the end.
    const Signal32 out = render(echo, makeImpulse(1, 10000, 0));
    const float* y = out.getReadPointer(0);
    EXPECT_FLOAT_EQ(y[0], 1.0f); // the dry path at frame 0: no latency
    EXPECT_NEAR(dbOf(y[4410]), -6.0, 0.01);
    EXPECT_NEAR(dbOf(y[4410]) - dbOf(y[8820]), 60.0, 0.1);
    EXPECT_EQ(echo.getLatencyInfo().latency, 0);
    // The comparison is exact, so a tap that smears its echo over neighbouring frames or leaks a
    // tiny residue fails here.
    for (int t = 1; t < 10000; ++t)
    {
        if (t != 4410 && t != 8820)
        {
            ASSERT_EQ(y[t], 0.0f) << t;
        }
    }
}

TEST(EchoTest, FullFeedbackRepeatsWithoutDecay)
{
    Echo echo;
    setUpEffect(echo, 1);
    set(echo, Echo::tapFeedbackIndex, 0.0f);
    // Eleven delays give 48510 frames, enough for the tenth echo at frame 44100. At 0 dB feedback
    // it must be as loud as the first.
    const Signal32 out = render(echo, makeImpulse(1, 4410 * 11, 0));
    for (int k = 2; k <= 10; ++k)
        EXPECT_NEAR(dbOf(out.getReadPointer(0)[4410 * k]), dbOf(out.getReadPointer(0)[4410]), 0.01) << k;
}

TEST(EchoTest, BounceSwapsTheFirstEchoAndRestoresTheSecondOnStereoOnly)
{
    Echo echo;
    setUpEffect(echo, 2);
    set(echo, Echo::tapFeedbackIndex, 0.0f);
    // Only the left channel gets the impulse, so an echo on the right can come only from the
    // channel swap. Bounce is not set here because it is on by default.
    Signal32 input(2, 9000, 0.0f);
    input.getWritePointer(0)[0] = 1.0f;
    const Signal32 out = render(echo, input);
    // The default tap gain of -6 dB as a factor, about 0.501. With 0 dB feedback the second echo
    // has the same level as the first.
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_NEAR(out.getReadPointer(0)[4410], 0.0f, 1e-7f);
    EXPECT_NEAR(out.getReadPointer(1)[4410], g, 1e-6f);
    EXPECT_NEAR(out.getReadPointer(0)[8820], g, 1e-6f);
    EXPECT_NEAR(out.getReadPointer(1)[8820], 0.0f, 1e-7f);

    // With one channel there is nothing to swap with, so both echoes stay where they are even
    // though bounce is on.
    Echo mono;
    setUpEffect(mono, 1);
    set(mono, Echo::tapFeedbackIndex, 0.0f);
    const Signal32 monoOut = render(mono, makeImpulse(1, 9000, 0));
    EXPECT_NEAR(monoOut.getReadPointer(0)[4410], g, 1e-6f);
    EXPECT_NEAR(monoOut.getReadPointer(0)[8820], g, 1e-6f);
}

TEST(EchoTest, HighCutLowersEachEchoByTheLowPassLossPlusTheFeedback)
{
    Echo echo;
    setUpEffect(echo, 1);
    set(echo, Echo::tapHighCutEnabledIndex, 1.0f);
    set(echo, Echo::tapHighCutFrequencyIndex, 1000.0f);
    set(echo, Echo::tapFeedbackIndex, -3.0f);
    // A 4 kHz burst with smooth edges, shorter than the delay.
    const int burst = 3000;
    // Five delays of 4410 frames hold the four echoes measured below. The last one starts at 17640
    // and ends at 20640, before frame 22050.
    Signal32 input(1, 4410 * 5, 0.0f);
    // The squared sine starts and ends at zero, which avoids clicks whose wide spectrum would pass
    // the low-pass and spoil the reading at 4 kHz. With 3000 frames per burst, 1410 silent frames
    // separate one echo from the next.
    for (int t = 0; t < burst; ++t)
        input.getWritePointer(0)[t] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 4000.0 * t / fs) *
                                                         std::pow(std::sin(std::numbers::pi * t / burst), 2));
    const Signal32 out = render(echo, input);
    // The expected loss comes from the filter design itself, evaluated at 4 kHz. Two octaves above
    // the cutoff, a second-order low-pass loses roughly 24 dB.
    const double lowPassDb =
        dbOf(std::abs(audio::evaluateTransferFunction(audio::designLowPassFilter(1000.0, fs, 0.7071067811865),
                                                      std::polar(1.0, -2.0 * std::numbers::pi * 4000.0 / fs))));
    // The burst's middle, where the filter has settled.
    const auto level = [&](int k)
    { return dbOf(toneAmplitude(out.getReadPointer(0), 4410 * k + 1000, 4410 * k + 2000, 4000.0)); };
    // Comparing with the first echo cancels the tap gain and whatever the first pass did. Echo k
    // has made k - 1 more rounds, each costing the filter loss plus 3 dB, so the fourth lies
    // roughly 81 dB below the first.
    for (int k = 2; k <= 4; ++k)
        EXPECT_NEAR(level(k) - level(1), (k - 1) * (lowPassDb - 3.0), 0.2) << k;
}

TEST(EchoTest, DisabledTapKeepsItsContentUntilEnabledAgain)
{
    Echo echo;
    setUpEffect(echo, 1);
    // The impulse enters the tap, but the render stops after 2048 frames, before its echo is due
    // at 4410.
    Signal32 out = render(echo, makeImpulse(1, 2048, 0));
    set(echo, Echo::enableTapIndex, 0.0f);
    out = render(echo, Signal32(1, 10240, 0.0f));
    EXPECT_EQ(largestMagnitude(out), 0.0);
    set(echo, Echo::enableTapIndex, 1.0f);
    out = render(echo, Signal32(1, 4096, 0.0f));
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    // The 10240 frames rendered while the tap was off do not count towards the delay. Of the 4410
    // frames, 2048 had passed before, so the echo comes 2362 frames after enabling.
    EXPECT_NEAR(out.getReadPointer(0)[4410 - 2048], g, 1e-6f);
}

TEST(EchoTest, LongerDelayPlaysTheOldHalfSecondThenSilence)
{
    Echo echo;
    setUpEffect(echo, 1);
    set(echo, Echo::tapDelayIndex, 0.5f);
    set(echo, Echo::tapGainIndex, 0.0f);
    // The switch comes 50 frames after the 1 s mark, so the second render is 44050 frames long.
    // Input arriving after the switch would return 44100 frames later, just past the end, and
    // cannot disturb the silence being checked.
    const int half = 22050;
    const Signal32 input = makeGaussianNoise(1, 4 * half, 0.3, 7);
    Signal32 first = render(echo, input.getRegion(0, 2 * half + 50));
    set(echo, Echo::tapDelayIndex, 1.0f);
    const int switchAt = 2 * half + 50;
    const Signal32 rest = render(echo, input.getRegion(switchAt, 2 * half - 50));
    const float* x = input.getReadPointer(0);
    const float* y = rest.getReadPointer(0);
    // Wet = output - dry; the held half second is x[switch - half, switch) (plus its -60 dB feedback).
    double worst = 0.0;
    // The feedback of -60 dB adds about a thousandth of the earlier signal, which the 2e-3 limit
    // has to cover.
    for (int t = 0; t < half; ++t)
        worst = std::max(worst, std::abs(static_cast<double>(y[t] - x[switchAt + t]) - x[switchAt - half + t]));
    EXPECT_LT(worst, 2e-3);
    for (int t = half; t < 2 * half - 50; ++t)
        ASSERT_NEAR(y[t] - x[switchAt + t], 0.0f, 2e-3f) << t;
}

TEST(EchoTest, BeatsRelabelTheDelaysAndConvertOnRequest)
{
    Echo echo;
    setUpEffect(echo, 1);
    set(echo, Echo::timeUnitIndex, 1.0f);
    // The temporary string lives until the end of this statement, so its c_str pointer is valid
    // only for this call. Moving the rows into a named variable would leave it dangling.
    for (int n = 0; n < Echo::tapCount; ++n)
        expectParameterTable(echo, {{Echo::tapDelayIndex + n, ("TapDelay" + std::to_string(n + 1)).c_str(), "beats",
                                     0.001f, 8.0f, 1.0f, 3}});
    EXPECT_FLOAT_EQ(echo.getParameterValue(Echo::tapDelayIndex), 0.1f); // relabelled, not converted
    set(echo, Echo::tapDelayIndex, 1.0f);
    echo.process(Signal32(1, 16, 0.0f), false);
    // No tempo has been set, so 120 beats a minute applies: one beat is 0.5 s, or 22050 frames.
    EXPECT_EQ(echo.getTapDelaySamples(0), 22050);

    set(echo, Echo::tapDelayIndex, 6.0f);
    set(echo, Echo::timeUnitIndex, 0.0f);
    // Going back to seconds also restores the upper limit of 5, so the 6 is cut to 5 and not
    // converted.
    EXPECT_FLOAT_EQ(echo.getParameterValue(Echo::tapDelayIndex), 5.0f);
    echo.updateTapDelayUnits(true);
    // The conversion reads the 5.0 as beats and multiplies it by 0.5 s a beat.
    EXPECT_FLOAT_EQ(echo.getParameterValue(Echo::tapDelayIndex), 2.5f);
    expectParameterTable(echo, {{Echo::tapDelayIndex, "TapDelay1", "s", 0.001f, 5.0f, 0.1f, 3}});
}

TEST(EchoTest, OneSampleBeatAtHighTempoRunsExactly)
{
    Echo echo;
    setUpEffect(echo, 1);
    // At 2646 beats a minute a beat lasts 44100 * 60 / 2646 = 1000 frames, so the smallest delay,
    // 0.001 beats, is exactly one frame.
    echo.setFloat(0, 2646.0f);
    set(echo, Echo::timeUnitIndex, 1.0f);
    set(echo, Echo::tapDelayIndex, 0.001f);
    set(echo, Echo::tapGainIndex, 0.0f);
    set(echo, Echo::tapFeedbackIndex, static_cast<float>(20.0 * std::log10(0.5)));
    const Signal32 out = render(echo, makeImpulse(1, 64, 0));
    EXPECT_EQ(echo.getTapDelaySamples(0), 1);
    EXPECT_NEAR(out.getReadPointer(0)[0], 1.0f, 1e-6f); // dry only
    // Tap gain is 0 dB and feedback halves the signal on each round, so frame 1 holds 1, frame 2
    // holds 0.5 and frame 3 holds 0.25.
    for (int t = 1; t < 20; ++t)
        EXPECT_NEAR(out.getReadPointer(0)[t], std::pow(0.5f, static_cast<float>(t - 1)), 1e-6f) << t;
}

TEST(EchoTest, UnusableTempoCountsAsOneHundredTwenty)
{
    for (float tempo : {0.0f, -10.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        Echo echo;
        setUpEffect(echo, 1);
        echo.setFloat(0, tempo);
        set(echo, Echo::timeUnitIndex, 1.0f);
        set(echo, Echo::tapDelayIndex, 1.0f);
        EXPECT_EQ(echo.getTempo(), 120.0f) << tempo;
        EXPECT_EQ(echo.getTapDelaySamples(0), 22050) << tempo;
    }
    // An echo that was never given a tempo must behave like one given an unusable tempo.
    Echo unset;
    setUpEffect(unset, 1);
    set(unset, Echo::timeUnitIndex, 1.0f);
    set(unset, Echo::tapDelayIndex, 1.0f);
    EXPECT_EQ(unset.getTapDelaySamples(0), 22050);
}

// The editor relabels the tap delays without the processing lock while the audio thread runs.
TEST(EchoTest, UnitChangesWhileProcessingAreSafe)
{
    Echo echo;
    setUpEffect(echo, 2);
    echo.setFloat(0, 140.0f);
    std::thread editor(
        [&echo]
        {
            // Each round flips the unit, converts the delays and writes one of the eight tap
            // delays, with values from 0.01 to 0.5.
            for (int i = 0; i < 200; ++i)
            {
                echo.setParameterValue(Echo::timeUnitIndex, static_cast<float>(i % 2), nullptr, true);
                echo.updateTapDelayUnits(true);
                echo.setParameterValue(Echo::tapDelayIndex + i % 8, 0.01f * static_cast<float>(i % 50 + 1), nullptr,
                                       true);
            }
        });
    const Signal32 block = makeGaussianNoise(2, 256, 0.2, 3);
    double peak = 0.0;
    for (int b = 0; b < 200; ++b)
        peak = std::max(peak, largestMagnitude(echo.process(block, false)));
    // The join must come before the end of the test: the thread holds a reference to echo, and
    // destroying a thread that is still joinable ends the program.
    editor.join();
    EXPECT_LT(peak, 16.0);
}

TEST(EchoTest, TempoChangesWhileProcessingInBeatsAreSafe)
{
    Echo echo;
    setUpEffect(echo, 2);
    echo.setParameterValue(Echo::timeUnitIndex, static_cast<float>(Echo::beats), nullptr, true);
    std::thread editor(
        [&echo]
        {
            for (int i = 0; i < 200; ++i)
                echo.setFloat(0, 60.0f + static_cast<float>(i), true);
        });
    const Signal32 block = makeGaussianNoise(2, 256, 0.2, 3);
    double peak = 0.0;
    for (int b = 0; b < 200; ++b)
        peak = std::max(peak, largestMagnitude(echo.process(block, false)));
    // Joining first also guarantees that the last tempo, 60 + 199 = 259, has been written before
    // it is read below.
    editor.join();
    EXPECT_LT(peak, 16.0);
    EXPECT_FLOAT_EQ(echo.getTempo(), 259.0f);
}

TEST(EchoTest, ParameterTable)
{
    Echo echo;
    EXPECT_EQ(echo.getName(), "Echo");
    // Two levels, seven groups of eight tap parameters and the time unit: 2 + 7 * 8 + 1 = 59. The
    // table checks a sample of them, including the first entry of each group.
    EXPECT_EQ(echo.getNumParameters(), 59);
    expectParameterTable(echo, {{0, "DryLevel", "dB", -60.0f, 6.0f, 0.0f, 2},
                                {1, "EchoLevel", "dB", -60.0f, 6.0f, 0.0f, 2},
                                {2, "EnableTap1", "", 0.0f, 1.0f, 1.0f, 0},
                                {9, "EnableTap8", "", 0.0f, 1.0f, 0.0f, 0},
                                {10, "TapDelay1", "s", 0.001f, 5.0f, 0.1f, 3},
                                {17, "TapDelay8", "s", 0.001f, 5.0f, 0.1f, 3},
                                {18, "TapGain1", "dB", -60.0f, 0.0f, -6.0f, 1},
                                {26, "TapFeedback1", "dB", -60.0f, 0.0f, -60.0f, 1},
                                {34, "TapHighCutEnabled1", "", 0.0f, 1.0f, 0.0f, 0},
                                {42, "TapHighCutFrequency1", "Hz", 1000.0f, 20000.0f, 10000.0f, 1},
                                {50, "TapChannelBounce1", "", 0.0f, 1.0f, 1.0f, 0},
                                {57, "TapChannelBounce8", "", 0.0f, 1.0f, 1.0f, 0},
                                {58, "TimeUnit", "", 0.0f, 1.0f, 0.0f, 0}});
    // Only tap 1 starts enabled, which is why the tests above hear a single tap without switching
    // the others off.
    for (int n = 1; n < Echo::tapCount; ++n)
        EXPECT_EQ(echo.getParameterValue(Echo::enableTapIndex + n), 0.0f);
}
} // namespace
} // namespace kelm::test::echotest
