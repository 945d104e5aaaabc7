/*
 * Checks the chorus from outside, by rendering impulses, sines and noise and comparing the output
 * with its voice responses, its per-voice block counts, or a second instance set up differently.
 * Most tests write parameters, call setUpEffect, render, and then skip the frames in which levels
 * still fade. The frame arithmetic assumes blocks of 512 frames, the length over which the fades
 * run. Since the processor carries state from one render to the next, the order and length of the
 * render calls are part of each test.
 */
#include "dsp/effects/Chorus.h"

#include "tests/dsp/effects/ModulationEffectsTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kelm::test::chorustest
{
namespace
{
// Takes a ratio of amplitudes, not of powers: 0.1 gives -20 dB. A ratio of 0 gives minus infinity.
double amplitudeDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

using audio::Chorus;
using audio::Signal32;

constexpr double fs = 44100.0;

void set(Chorus& chorus, int index, float value)
{
    chorus.setParameterValue(index, value, nullptr, false);
}

/** One voice without modulation: the wet path is the voice response delayed by the line's fixed 11 samples. */
void makePlain(Chorus& chorus)
{
    set(chorus, Chorus::voiceCountIndex, 1.0f);
    set(chorus, Chorus::frequencyModulationDepthIndex, 0.0f);
    set(chorus, Chorus::amplitudeModulationDepthIndex, 0.0f);
}

// The expected lengths lie just below 15 ms of each rate: 661.5 frames at 44.1 kHz and 720 at 48
// kHz. The second is pinned at 719, so a change in how the length is rounded shows up here.
TEST(ChorusTest, HistoryLengthFollowsTheRate)
{
    for (const auto& [rate, expected] : {std::pair{44100.0, 661}, std::pair{48000.0, 719}})
    {
        Chorus chorus;
        setUpEffect(chorus, 2, rate);
        EXPECT_EQ(chorus.getHistoryLength(), expected) << rate;
    }
}

TEST(ChorusTest, SingleVoiceIsScaledByOne)
{
    Chorus chorus;
    makePlain(chorus);
    set(chorus, Chorus::bypassDryIndex, 1.0f);
    setUpEffect(chorus, 2);
    // Silence uses up the fade, so the impulse that follows meets the wet path at its full level.
    render(chorus, Signal32(2, 512, 0.0f)); // the fade-in block
    const Signal32 out = render(chorus, makeImpulse(2, 2048, 0));
    // With the dry path off and no modulation, output frame 11 + k must equal response frame k.
    // The loop reads up to 11 frames beyond the response length, which has to fit in the 2048
    // rendered frames.
    const Signal32& h = chorus.getVoiceResponses().at(0);
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < h.getNumFrames(); ++k)
            worst =
                std::max(worst, static_cast<double>(std::abs(out.getReadPointer(c)[11 + k] - h.getReadPointer(c)[k])));
    EXPECT_LT(worst, 1e-5);
    // Two silent signals would also agree, so the response itself must hold something.
    EXPECT_GT(largestMagnitude(h), 0.01);
}

/** Correlation of the short-time RMS envelopes of the two channels over one second. */
double envelopeCorrelation(const Signal32& out)
{
    std::vector<double> left, right;
    // Skips the first half second, then takes 100 windows of 10 ms up to frame 66150. That second
    // spans one full cycle of the amplitude modulation at its default rate of 1 Hz. A shorter
    // input would be read past its end.
    for (int start = 22050; start + 441 <= 66150; start += 441)
    {
        left.push_back(rms(out.getReadPointer(0), start, start + 441));
        right.push_back(rms(out.getReadPointer(1), start, start + 441));
    }
    double ml = 0.0, mr = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ml += left[i] / static_cast<double>(left.size());
        mr += right[i] / static_cast<double>(left.size());
    }
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        lr += (left[i] - ml) * (right[i] - mr);
        ll += (left[i] - ml) * (left[i] - ml);
        rr += (right[i] - mr) * (right[i] - mr);
    }
    // The result runs from -1 for opposite envelopes to 1 for equal ones. A perfectly constant
    // envelope makes the divisor 0 and the result not a number, which fails either comparison, so
    // callers need amplitude modulation switched on.
    return lr / std::sqrt(ll * rr);
}

TEST(ChorusTest, StereoSpreadSetsResponsesAndModulationPhase)
{
    // Both channels carry the same sine, so a difference between them comes from the chorus. A
    // 441-frame window holds exactly ten periods of 1 kHz, which keeps the tone's own ripple out
    // of the envelopes.
    const Signal32 in = makeSine(1, 66150, 1000.0, fs).replicateFirstChannel(2);
    Chorus together;
    makePlain(together);
    set(together, Chorus::amplitudeModulationDepthIndex, 50.0f);
    set(together, Chorus::bypassDryIndex, 1.0f);
    set(together, Chorus::stereoSpreadIndex, 0.0f);
    setUpEffect(together, 2);
    const Signal32& h = together.getVoiceResponses().at(0);
    EXPECT_EQ(maxAbsDifference(h.getChannel(0), h.getChannel(1)), 0.0);
    EXPECT_GT(envelopeCorrelation(render(together, in)), 0.99);

    Chorus apart;
    makePlain(apart);
    set(apart, Chorus::amplitudeModulationDepthIndex, 50.0f);
    set(apart, Chorus::bypassDryIndex, 1.0f);
    // The spread stays at its default of 100 %, where the two channels are modulated in opposite
    // phase: one envelope rises as the other falls.
    setUpEffect(apart, 2);
    const Signal32& g = apart.getVoiceResponses().at(0);
    EXPECT_GT(maxAbsDifference(g.getChannel(0), g.getChannel(1)), 1e-3);
    EXPECT_LT(envelopeCorrelation(render(apart, in)), -0.99);
}

TEST(ChorusTest, BypassSwitchesLeaveDryOrSilence)
{
    const Signal32 in = makeGaussianNoise(2, 4096, 0.2, 1);
    Chorus dryOnly;
    set(dryOnly, Chorus::bypassEffectIndex, 1.0f);
    set(dryOnly, Chorus::preDelayIndex, 20.0f);
    setUpEffect(dryOnly, 2);
    // Exact equality from frame 0 shows that the 20 ms pre-delay leaves the dry path alone and
    // that the dry level does not fade in.
    EXPECT_EQ(maxAbsDifference(render(dryOnly, in), in), 0.0);

    Chorus silent;
    set(silent, Chorus::bypassEffectIndex, 1.0f);
    set(silent, Chorus::bypassDryIndex, 1.0f);
    setUpEffect(silent, 2);
    const Signal32 out = render(silent, in);
    EXPECT_EQ(largestMagnitude(out.getRegion(512, 4096 - 512)), 0.0); // after the dry fade-out block
}

// The wet part is the difference from a twin that bypasses the effect (the same dry path).
TEST(ChorusTest, EffectLevelRampsOverOneBlockAndFadesInAfterReset)
{
    const Signal32 in = makeGaussianNoise(2, 2048, 0.2, 2);
    Chorus a;
    Chorus b;
    Chorus dry;
    for (Chorus* c : {&a, &b, &dry})
    {
        makePlain(*c);
        setUpEffect(*c, 2);
    }
    set(dry, Chorus::bypassEffectIndex, 1.0f);
    // Every call moves the given chorus and the dry twin on by x. Feeding the twin the same region
    // twice is harmless, as its output depends on the current input alone.
    const auto wetOf = [&dry](Chorus& c, const Signal32& x)
    {
        Signal32 y = render(c, x);
        const Signal32 d = render(dry, x);
        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < x.getNumFrames(); ++t)
                y.getWritePointer(ch)[t] -= d.getReadPointer(ch)[t];
        return y;
    };
    const Signal32 first = wetOf(a, in.getRegion(0, 1024));
    // The output is dropped: b only has to reach the same state as a, so that the level change is
    // the sole difference between them afterwards.
    render(b, in.getRegion(0, 1024));
    // After reset the first block fades in from 0.
    EXPECT_EQ(first.getReadPointer(0)[0], 0.0f);
    // The first 16 frames sit at the foot of the fade, while the second block is at full level.
    EXPECT_LT(rms(first, 0, 16), 0.01 * rms(first, 512, 1024));

    set(b, Chorus::effectLevelIndex, -20.0f);
    const Signal32 ya = wetOf(a, in.getRegion(1024, 1024));
    const Signal32 yb = wetOf(b, in.getRegion(1024, 1024));
    for (int t = 0; t < 1024; ++t)
    {
        const double i = t < 512 ? t : t - 512;
        // -20 dB is a factor of 0.1, reached along half a cosine: at t = 256 the cosine is 0 and
        // the factor is 1 - 0.9 / 2 = 0.55. From frame 512 on it stays at 0.1.
        const double expected =
            t < 512 ? 1.0 + (0.1 - 1.0) * (1.0 - std::cos(std::numbers::pi * i / 512.0)) / 2.0 : 0.1;
        const double x = ya.getReadPointer(0)[t];
        // Near a zero crossing the division would magnify rounding beyond the tolerance, so those
        // frames are passed over.
        if (std::abs(x) > 1e-3)
        {
            ASSERT_NEAR(yb.getReadPointer(0)[t] / x, expected, 1e-3) << t;
        }
    }
}

TEST(ChorusTest, RaisedVoiceCountEntersWithTheNextBlock)
{
    Chorus chorus;
    setUpEffect(chorus, 2);
    render(chorus, makeGaussianNoise(2, 1024, 0.2, 3));
    // Taken after two blocks with the default four voices; the later checks count from here.
    const auto before = chorus.getVoiceBlockCounts();
    set(chorus, Chorus::voiceCountIndex, 6.0f);
    render(chorus, makeGaussianNoise(2, 512, 0.2, 4));
    auto counts = chorus.getVoiceBlockCounts();
    // In the block right after the change only the four old voices run; voices 4 and 5 are still
    // at their earlier count.
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(counts[static_cast<std::size_t>(v)], before[static_cast<std::size_t>(v)] + (v < 4 ? 1 : 0)) << v;
    render(chorus, makeGaussianNoise(2, 512, 0.2, 5));
    counts = chorus.getVoiceBlockCounts();
    // One block later all six have run, so the new voices trail the old ones by exactly one block.
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(counts[static_cast<std::size_t>(v)], before[static_cast<std::size_t>(v)] + (v < 4 ? 2 : 1)) << v;
}

TEST(ChorusTest, WetLevelOfWhiteNoise)
{
    const Signal32 in = makeGaussianNoise(2, 3 * 22050, 0.1, 6);
    std::vector<double> wetRms;
    for (float level : {0.0f, -48.0f})
    {
        Chorus chorus;
        set(chorus, Chorus::bypassDryIndex, 1.0f);
        set(chorus, Chorus::effectLevelIndex, level);
        setUpEffect(chorus, 2);
        const Signal32 out = render(chorus, in);
        // Leaves out the first 4096 frames, where the fades run and the voices are still filling
        // up.
        wetRms.push_back(rms(out, 4096, in.getNumFrames()));
    }
    // The level against the input depends on how the voices add up, hence the wide 3 dB. The
    // second check compares two renders of the same noise, where only the level setting differs,
    // and can be held to 0.1 dB.
    EXPECT_NEAR(amplitudeDb(wetRms[0] / rms(in, 4096, in.getNumFrames())), 0.0, 3.0);
    EXPECT_NEAR(amplitudeDb(wetRms[1] / wetRms[0]), -48.0, 0.1);
}

// A modulation change used to run the live voices twice over the block: a repeated block and a phase jump.
TEST(ChorusTest, ModulationChangeIsSmoothAndEachVoiceTakesEachBlockOnce)
{
    Chorus chorus;
    set(chorus, Chorus::bypassDryIndex, 1.0f);
    setUpEffect(chorus, 2);
    const Signal32 in = makeSine(2, 44100, 300.0, fs, {.amplitude = 0.5});
    const int changeBlock = 40;
    Signal32 out(2, 44100, 0.0f);
    long long blocks = 0;
    for (int b = 0; b * 512 < 44100; ++b)
    {
        // Written between two process calls, so the change falls at frame 40 * 512 = 20480. It
        // doubles the default rate of 1 Hz and raises the depth from 20 to 30 %.
        if (b == changeBlock)
        {
            set(chorus, Chorus::frequencyModulationRateIndex, 2.0f);
            set(chorus, Chorus::frequencyModulationDepthIndex, 30.0f);
        }
        // 86 full blocks cover 44032 frames, which leaves a last block of 68. It counts as a block
        // like the others, 87 in all.
        const int count = std::min(512, 44100 - b * 512);
        const Signal32 y = chorus.process(in.getRegion(b * 512, count), false);
        out.copyFrom(b * 512, y);
        ++blocks;
    }
    for (long long n : chorus.getVoiceBlockCounts())
    {
        // Voices beyond the active count have never run and stay at 0. A voice run twice over one
        // block would end above the number of process calls.
        if (n != 0)
        {
            EXPECT_EQ(n, blocks);
        }
    }
    // The largest jump between neighbouring samples. A smooth sine keeps it small, while a
    // repeated block or a phase jump shows as one large step.
    const auto largestStep = [&](int start, int end)
    {
        double step = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int t = start + 1; t < end; ++t)
                step = std::max(step,
                                static_cast<double>(std::abs(out.getReadPointer(c)[t] - out.getReadPointer(c)[t - 1])));
        return step;
    };
    // The yardstick comes from both sides of the change, frames 4096 to 19456 and 22528 to the
    // end, so it covers the old and the new modulation. The stretch between them, which holds the
    // change, may exceed it by a fifth.
    const double steady =
        std::max(largestStep(4096, changeBlock * 512 - 1024), largestStep((changeBlock + 4) * 512, 44100));
    EXPECT_LE(largestStep(changeBlock * 512 - 1024, (changeBlock + 4) * 512), 1.2 * steady);
}

// A filter change just after reset used to be cleared without being applied.
TEST(ChorusTest, FilterChangeRightAfterResetTakesEffect)
{
    Chorus late;
    setUpEffect(late, 2);
    render(late, makeGaussianNoise(2, 220, 0.1, 7), 220); // 5 ms
    set(late, Chorus::equalizerEnabledIndex, 1.0f);
    set(late, Chorus::postLowPassCutOffIndex, 1000.0f);
    // Gives the chorus a further block in which to take the new settings over; the output itself
    // does not matter.
    render(late, makeGaussianNoise(2, 512, 0.1, 8));

    Chorus fresh;
    set(fresh, Chorus::equalizerEnabledIndex, 1.0f);
    set(fresh, Chorus::postLowPassCutOffIndex, 1000.0f);
    setUpEffect(fresh, 2);
    // Asserted first because the loop indexes both lists by the size of one.
    ASSERT_EQ(late.getVoiceResponses().size(), fresh.getVoiceResponses().size());
    // The same settings written before the set-up must give bit-identical responses, so the late
    // change may leave no trace of the earlier filters.
    for (std::size_t v = 0; v < fresh.getVoiceResponses().size(); ++v)
        EXPECT_EQ(maxAbsDifference(late.getVoiceResponses()[v], fresh.getVoiceResponses()[v]), 0.0) << v;
}

// Filter settings written from another thread are designed there and taken over by the audio thread at a block
// start; a design made for a format that setFormats has since replaced never reaches the filters (a stereo design
// on a mono format would read rows the block does not have).
TEST(ChorusTest, FilterChangesFromAnotherThreadWhileTheFormatChanges)
{
    Chorus chorus;
    // Renders 16 blocks of noise and checks that output and voice responses have the channel count
    // of the current format. A failed ASSERT leaves only this lambda, so the test still goes on to
    // stop and join its thread.
    const auto playsIn = [&chorus](int channels, int seed)
    {
        const Signal32 out = render(chorus, makeGaussianNoise(channels, 16 * 512, 0.1, seed));
        ASSERT_EQ(out.getNumChannels(), channels);
        EXPECT_TRUE(std::isfinite(largestMagnitude(out)));
        for (const Signal32& response : chorus.getVoiceResponses())
            EXPECT_EQ(response.getNumChannels(), channels);
    };
    setUpEffect(chorus, 2);
    // A stereo design left for the next block, then a mono format.
    set(chorus, Chorus::postHighPassCutOffIndex, 40.0f);
    setUpEffect(chorus, 1);
    playsIn(1, 19);

    std::atomic<bool> running{true};
    std::thread setter(
        [&]
        {
            // Cycles with lengths 2, 40 and 101, so the combinations keep changing. The cut-off
            // runs from 1000 to 12700 Hz and the spread from 0 to 100 %, both within their
            // parameter ranges.
            for (int i = 0; running; ++i)
            {
                set(chorus, Chorus::equalizerEnabledIndex, static_cast<float>(i % 2));
                set(chorus, Chorus::postLowPassCutOffIndex, 1000.0f + 300.0f * static_cast<float>(i % 40));
                set(chorus, Chorus::stereoSpreadIndex, static_cast<float>(i % 101));
            }
        });
    for (int round = 0; round < 6; ++round)
    {
        // The set-up before the loop ended in mono, so starting with stereo makes each round
        // change the channel count while the setter keeps writing.
        const int channels = round % 2 == 0 ? 2 : 1;
        setUpEffect(chorus, channels);
        playsIn(channels, 20 + round);
    }
    running = false;
    // The thread uses chorus and running by reference, so it has to end before they go out of
    // scope; destroying a thread still joinable would also terminate the program.
    setter.join();
}

TEST(ChorusTest, UnequalFormatsAreRefused)
{
    Chorus chorus;
    EXPECT_FALSE(chorus.setFormats(audio::makeChannelLayout(2, 44100.0), audio::makeChannelLayout(2, 48000.0)));
    EXPECT_FALSE(chorus.setFormats(audio::makeChannelLayout(1, 44100.0), audio::makeChannelLayout(2, 44100.0)));
    // A refused pair of formats leaves nothing behind: the output format still has no channels.
    EXPECT_EQ(chorus.getOutputFormat().getNumChannels(), 0);
}

TEST(ChorusTest, ParameterTable)
{
    Chorus chorus;
    EXPECT_EQ(chorus.getName(), "Plurion");
    EXPECT_EQ(chorus.getNumParameters(), 22);
    // Each row gives the index, name, unit, lowest, highest and default value. Other tests lean on
    // these defaults, such as the four voices, the full stereo spread and the 1 Hz modulation
    // rates, so a change here can shift their expected numbers.
    expectParameterTable(chorus, {{0, "VoiceCount", "", 1.0f, 6.0f, 4.0f, 0},
                                  {1, "DryLevel", "dB", -48.0f, 18.0f, 0.0f, 1},
                                  {2, "EffectLevel", "dB", -48.0f, 18.0f, 0.0f, 1},
                                  {3, "FrequencyModulationRate", "Hz", 0.5f, 10.0f, 1.0f, 1},
                                  {4, "FrequencyModulationDepth", "%", 0.0f, 100.0f, 20.0f, 1},
                                  {5, "AmplitudeModulationRate", "Hz", 0.5f, 10.0f, 1.0f, 1},
                                  {6, "AmplitudeModulationDepth", "%", 0.0f, 100.0f, 50.0f, 1},
                                  {7, "PreDelay", "ms", 0.0f, 500.0f, 0.0f, 1},
                                  {8, "StereoSpread", "%", 0.0f, 100.0f, 100.0f, 1},
                                  {9, "EqualizerEnabled", "", 0.0f, 1.0f, 0.0f, 0},
                                  {10, "PostHighPassCutOff", "Hz", 1.0f, 5000.0f, 10.0f, 1},
                                  {11, "PostHighPassSlope", "dB/oct.", 3.0f, 24.0f, 24.0f, 1},
                                  {12, "PostLowShelfCutOff", "Hz", 20.0f, 20000.0f, 200.0f, 1},
                                  {13, "PostLowShelfGain", "dB", -12.0f, 12.0f, 0.0f, 1},
                                  {14, "PostLowShelfSlope", "dB/oct.", 3.0f, 24.0f, 24.0f, 1},
                                  {15, "PostHighShelfCutOff", "Hz", 20.0f, 20000.0f, 2000.0f, 1},
                                  {16, "PostHighShelfGain", "dB", -12.0f, 12.0f, 0.0f, 1},
                                  {17, "PostHighShelfSlope", "dB/oct.", 3.0f, 24.0f, 12.0f, 1},
                                  {18, "PostLowPassCutOff", "Hz", 200.0f, 25000.0f, 16000.0f, 1},
                                  {19, "PostLowPassSlope", "dB/oct.", 3.0f, 24.0f, 12.0f, 1},
                                  {20, "BypassDry", "", 0.0f, 1.0f, 0.0f, 0},
                                  {21, "BypassEffect", "", 0.0f, 1.0f, 0.0f, 0}});
    setUpEffect(chorus, 2);
    // The wet path lags by its fixed 11 samples, yet the reported latency is 0, because the dry
    // path passes straight through.
    EXPECT_EQ(chorus.getLatencyInfo().latency, 0);
    const Signal32 out = render(chorus, makeImpulse(2, 64, 0));
    EXPECT_NEAR(out.getReadPointer(0)[0], 1.0f, 1e-6f); // the dry path at frame 0; the effect fades in from 0
}
} // namespace
} // namespace kelm::test::chorustest
