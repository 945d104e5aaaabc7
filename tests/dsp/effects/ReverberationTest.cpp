/*
 * Checks the complete reverberation processor, which adds a dry path, early reflections and a late
 * network and can map one channel layout to another. Most cases call setFormats() first, use the
 * bypass parameters to leave just the path of interest, and send signal through process(), often
 * by way of run(). Results are then compared sample by sample, by energy or by decay time. State
 * carries over between blocks, so several cases depend on what an earlier block left in the delay
 * lines, the level ramps or the silence timer.
 */
#include "dsp/effects/Reverberation.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace kelm::test::reverberationtest
{
namespace
{
using audio::AudioFormat;
using audio::ChannelType;
using audio::Reverberation;
using audio::Signal32;
using R = Reverberation;

AudioFormat layout(int channels, double rate = 44100.0)
{
    return audio::makeChannelLayout(channels, rate);
}

void set(Reverberation& r, int index, float value)
{
    r.setParameterValue(index, value, nullptr, false);
}

/** Runs the whole signal through in blocks and returns the concatenated output. */
Signal32 run(Reverberation& r, const Signal32& input, int block = 512)
{
    // Sized by the output format, since channel mapping can make the output wider or narrower than
    // the input.
    Signal32 out(r.getOutputFormat().getNumChannels(), input.getNumFrames(), 0.0f);
    for (int start = 0; start < input.getNumFrames(); start += block)
    {
        // The last block may be shorter: 1,300 frames in blocks of 512 run as 512, 512 and 276.
        const int n = std::min(block, input.getNumFrames() - start);
        out.copyFrom(start, r.process(input.getRegion(start, n), false));
    }
    return out;
}

/** The late reverberation alone (no dry, no early reflections, no modulation) of a unit impulse, mono. */
Signal32 lateImpulseResponse(Reverberation& r, double seconds)
{
    set(r, R::bypassDryIndex, 1.0f);
    set(r, R::bypassEarlyReflectionsIndex, 1.0f);
    set(r, R::modulationDepthIndex, 0.0f);
    // The three settings above stay on r after the return. The room size case depends on this, as
    // it goes on listening to the late path alone.
    const int frames = static_cast<int>(seconds * r.getInputFormat().sampleRate);
    return run(r, makeImpulse(1, frames, 0), 4096).getChannel(0);
}

/** Schroeder T30 of x in the octave around centreHz: brick-wall band, backward-integrated energy, a least-squares
    line through its -5 ... -35 dB part. */
double bandT30(const Signal32& x, double rate, double centreHz)
{
    // The length is rounded up to a power of two for the transform; the added frames are zero.
    int n = 1;
    while (n < x.getNumFrames())
        n *= 2;
    Signal32 padded(1, n, 0.0f);
    padded.copyFrom(0, x);
    audio::RealFft fft;
    fft.setSize(n);
    audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    fft.forward(padded, spectrum);
    std::complex<float>* s = spectrum.getWritePointer(0);
    for (int k = 0; k <= n / 2; ++k)
    {
        const double f = k * rate / n;
        // Keeps one octave: for a 1000 Hz centre, the bins from 707 to 1414 Hz.
        if (f < centreHz / std::numbers::sqrt2 || f > centreHz * std::numbers::sqrt2)
            s[k] = 0.0f;
    }
    Signal32 band(1, n);
    fft.inverse(spectrum, band);
    const float* b = band.getReadPointer(0);
    std::vector<double> decay(static_cast<std::size_t>(x.getNumFrames()));
    double sum = 0.0;
    // Summing from the end makes decay[t] the energy still to come after frame t. This curve never
    // rises, so a line fits it far better than the fluctuating samples themselves.
    for (int t = x.getNumFrames() - 1; t >= 0; --t)
    {
        sum += static_cast<double>(b[t]) * b[t];
        decay[static_cast<std::size_t>(t)] = sum;
    }
    // Running sums for the line fit: time, decibels, time squared and time times decibels. The
    // last one carries an underscore because std is the namespace used in the loop.
    double st = 0, sd = 0, stt = 0, std_ = 0, count = 0;
    for (std::size_t t = 0; t < decay.size(); ++t)
    {
        const double db = 10.0 * std::log10(decay[t] / decay[0]);
        // The start of the decay and the end, where the response is cut off, do not follow the
        // straight line. A tail of exact zeros gives minus infinity and is dropped here too.
        if (db > -5.0 || db < -35.0)
            continue;
        const double time = static_cast<double>(t) / rate;
        st += time;
        sd += db;
        stt += time * time;
        std_ += time * db;
        count += 1.0;
    }
    // Least-squares slope in dB per second; -30 dB per second gives -60 / -30 = 2 s. A silent band
    // yields NaN, which fails the comparisons of the callers.
    const double slope = (count * std_ - st * sd) / (count * stt - st * st);
    return -60.0 / slope;
}

// Normalised correlation at lag zero: 1 for signals equal up to a positive factor, near 0 for
// unrelated ones. The mean is not removed, and a silent range gives NaN.
double correlation(const float* a, const float* b, int start, int end)
{
    double ab = 0, aa = 0, bb = 0;
    for (int t = start; t < end; ++t)
    {
        ab += static_cast<double>(a[t]) * b[t];
        aa += static_cast<double>(a[t]) * a[t];
        bb += static_cast<double>(b[t]) * b[t];
    }
    return ab / std::sqrt(aa * bb);
}

bool allFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
            if (!std::isfinite(s.getReadPointer(c)[t]))
                return false;
    return true;
}

// Reads everything before any setFormats() call, so it pins the state that a new object starts in.
TEST(ReverberationTest, ConstructedForMonoAt48kHzWithItsParameterTable)
{
    Reverberation r;
    EXPECT_EQ(r.getName(), "Roomcast");
    EXPECT_EQ(r.getInputFormat(), layout(1, 48000.0));
    EXPECT_EQ(r.getOutputFormat(), layout(1, 48000.0));
    EXPECT_EQ(r.getProcessingChannelCount(), 1);
    EXPECT_FALSE(r.isChannelMapping());
    EXPECT_EQ(r.getLatencyInfo().latency, 0);
    EXPECT_EQ(r.getNumParameters(), 26);
    expectParameterTable(r, {{0, "DryLevel", "dB", -48, 18, 0, 1},
                             {1, "ReverbLevel", "dB", -48, 18, -15, 1},
                             {2, "ReverbTime", "s", 0.1f, 32, 2, 1},
                             {3, "LowBoost", "%", 20, 200, 100, 1},
                             {4, "CrossOverFrequency", "Hz", 50, 20000, 250, 1},
                             {5, "CutOffFrequency", "Hz", 1000, 20000, 12000, 1},
                             {6, "PreDelay", "ms", 0, 500, 0, 1},
                             {7, "RoomSize", "%", 0, 100, 30, 1},
                             {8, "StereoSpread", "%", 0, 100, 100, 1},
                             {9, "ModulationRate", "Hz", 0.1f, 5, 1, 1},
                             {10, "ModulationDepth", "Hz", 0, 100, 20, 1},
                             {11, "EarlyReflectionsLevel", "dB", -48, 18, 0, 1},
                             {12, "EarlyReflectionsType", "", 0, 10, 2, 0},
                             {13, "PostHighPassCutOff", "Hz", 1, 5000, 10, 0},
                             {14, "PostHighPassSlope", "dB/oct.", 3, 48, 24, 0},
                             {15, "PostLowShelfCutOff", "Hz", 20, 20000, 200, 0},
                             {16, "PostLowShelfGain", "dB", -12, 12, 0, 0},
                             {17, "PostLowShelfSlope", "dB/oct.", 3, 48, 12, 0},
                             {18, "PostHighShelfCutOff", "Hz", 20, 20000, 2000, 0},
                             {19, "PostHighShelfGain", "dB", -12, 12, 0, 0},
                             {20, "PostHighShelfSlope", "dB/oct.", 3, 48, 12, 0},
                             {21, "PostLowPassCutOff", "Hz", 20, 25000, 8000, 0},
                             {22, "PostLowPassSlope", "dB/oct.", 3, 48, 6, 0},
                             {23, "BypassDry", "", 0, 1, 0, 0},
                             {24, "BypassLateReverb", "", 0, 1, 0, 0},
                             {25, "BypassEarlyReflections", "", 0, 1, 0, 0}});
}

TEST(ReverberationTest, DefaultPostEqualiserIsTheHighPassTimesTheLowPass)
{
    Reverberation r;
    const int n = 513;
    // With 513 bins at the initial 48 kHz, bin i lies at i x 48000 / 1024 = i x 46.875 Hz, and bin
    // 512 at 24 kHz.
    const Signal32 m = r.getOutputEqMagnitude(n);
    std::vector<float> f(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        f[static_cast<std::size_t>(i)] = static_cast<float>(i * 48000.0 / (2.0 * n - 2.0));
    const Signal32 expected =
        audio::makeHighPassResponse(f, 10.0f, 4.0f, 0.0f).multiply(audio::makeLowPassResponse(f, 8000.0f, 1.0f, 0.0f));
    // Both shelves have 0 dB gain by default and must drop out completely, not just nearly, for
    // the difference to be exactly zero.
    EXPECT_EQ(maxAbsDifference(m, expected), 0.0);
}

// A pair of channel counts, whether mapping is then in use, and how many channels the
// reverberation runs on inside.
struct MappingRow
{
    int inputs;
    int outputs;
    bool mapping;
    int processingChannels;
};

class ReverbMapping : public ::testing::TestWithParam<MappingRow>
{
};

TEST_P(ReverbMapping, ChoosesProcessingChannels)
{
    const MappingRow row = GetParam();
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(row.inputs), layout(row.outputs)));
    EXPECT_EQ(r.isChannelMapping(), row.mapping);
    EXPECT_EQ(r.getProcessingChannelCount(), row.processingChannels);
}

// In these rows the processing count is the output count limited to 4, and mapping is on whenever
// that differs from the inputs or the outputs. Two equal six-channel layouts are therefore mapped
// as well, through four channels.
INSTANTIATE_TEST_SUITE_P(Layouts, ReverbMapping,
                         ::testing::Values(MappingRow{1, 1, false, 1}, MappingRow{2, 2, false, 2},
                                           MappingRow{2, 6, true, 4}, MappingRow{6, 6, true, 4},
                                           MappingRow{2, 1, true, 1}, MappingRow{1, 2, true, 2}));

// The refusals cover unequal rates, no channels and 65 channels. The checks at the end show that
// the stereo setup made before them is still in force.
TEST(ReverberationTest, RefusesFormatsItCannotServeAndKeepsTheOldOnes)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(2), layout(2)));
    EXPECT_FALSE(r.setFormats(layout(2, 44100.0), layout(2, 48000.0)));
    EXPECT_FALSE(r.setFormats(layout(0), layout(2)));
    EXPECT_FALSE(r.setFormats(layout(2), AudioFormat{std::vector<ChannelType>(65, ChannelType::Mono), 44100.0}));
    EXPECT_EQ(r.getInputFormat(), layout(2));
    EXPECT_EQ(r.getProcessingChannelCount(), 2);
}

TEST(ReverberationTest, StereoToMonoTakesTheMeanAsDryAndOnlyLeftFeedsTheNetwork)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(2), layout(1)));
    set(r, R::bypassLateReverbIndex, 1.0f);
    set(r, R::bypassEarlyReflectionsIndex, 1.0f);
    Signal32 in(2, 256);
    in.fill(0.5f, 0, -1, 0);
    in.fill(0.25f, 0, -1, 1);
    const Signal32 out = r.process(in, false);
    ASSERT_EQ(out.getNumChannels(), 1);
    // The dry path averages the two inputs: (0.5 + 0.25) / 2 = 0.375.
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[100], 0.375f);

    // The right input has no weight on the single processing channel, so alone it makes no late reverb.
    Reverberation late;
    ASSERT_TRUE(late.setFormats(layout(2), layout(1)));
    set(late, R::bypassDryIndex, 1.0f);
    set(late, R::bypassEarlyReflectionsIndex, 1.0f);
    // 8,000 frames are well past the first line at this rate, about 0.0733 s x 44100 = 3234
    // frames, so a network that had been fed would be heard.
    Signal32 right(2, 8000, 0.0f);
    right.getWritePointer(1)[0] = 1.0f;
    EXPECT_EQ(energy(run(late, right), 0, 8000), 0.0);
}

TEST(ReverberationTest, BypassPassesTheMappedInputAtUnity)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(2), layout(6)));
    set(r, R::dryLevelIndex, -12.0f);
    const Signal32 in = makeGaussianNoise(2, 512, 0.2, 1);
    const Signal32 out = r.process(in, true);
    ASSERT_EQ(out.getNumChannels(), 6);
    EXPECT_EQ(maxAbsDifference(in.getChannel(0), out.getChannel(0)), 0.0);
    EXPECT_EQ(maxAbsDifference(in.getChannel(1), out.getChannel(1)), 0.0);
    // The first two outputs already equal the input exactly, so equal total energy means that the
    // other four are silent.
    EXPECT_EQ(energy(out.getRegion(0, 512), 0, 512) - energy(in, 0, 512), 0.0);

    // Identical 5.1 layouts pass every channel, the LFE included (dropping it would lose the dry bass).
    Reverberation surround;
    ASSERT_TRUE(surround.setFormats(layout(6), layout(6)));
    const Signal32 six = makeGaussianNoise(6, 512, 0.2, 3);
    EXPECT_EQ(maxAbsDifference(six, surround.process(six, true)), 0.0);
}

// The block size is given before the formats, so the later format change, with its different
// channel count, must leave the processor able to run blocks of that size.
TEST(ReverberationTest, NewFormatsAfterABlockSizeKeepWorking)
{
    Reverberation r;
    r.setIntSetting(256);
    ASSERT_TRUE(r.setFormats(layout(2), layout(6)));
    r.reset();
    const Signal32 out = r.process(makeGaussianNoise(2, 256, 0.2, 3), false);
    EXPECT_EQ(out.getNumChannels(), 6);
    EXPECT_TRUE(allFinite(out));
}

// Two new processors differ in StereoSpread alone. At zero spread each full-range output must
// equal the sum of the wide outputs times a fixed factor.
TEST(ReverberationTest, ZeroSpreadGivesEveryFullRangeOutputTheSameWetSignalAndLfeNone)
{
    const Signal32 in = makeGaussianNoise(2, 8192, 0.3, 2);
    Signal32 outputs[2];
    for (int k = 0; k < 2; ++k)
    {
        Reverberation r;
        ASSERT_TRUE(r.setFormats(layout(2), layout(6)));
        set(r, R::bypassDryIndex, 1.0f);
        set(r, R::stereoSpreadIndex, k == 0 ? 0.0f : 100.0f);
        outputs[k] = run(r, in);
    }
    const Signal32& mono = outputs[0];
    const Signal32& wide = outputs[1];
    EXPECT_EQ(energy(wide.getChannel(3), 0, 8192), 0.0); // the LFE output carries no wet signal
    EXPECT_EQ(energy(mono.getChannel(3), 0, 8192), 0.0);
    Signal32 expected(1, 8192, 0.0f);
    for (int o : {0, 1, 2, 4, 5})
        expected.addInPlace(wide.getChannel(o));
    // The factor counts all six outputs although only five are summed: sqrt(1/6) = 0.408. The LFE
    // output takes a share in the scaling but adds no signal.
    expected.multiplyByConstantInPlace(std::sqrt(1.0f / 6.0f));
    for (int o : {0, 1, 2, 4, 5})
        EXPECT_LT(errorDb(expected, mono.getChannel(o)), -100.0) << o;
}

TEST(ReverberationTest, LevelChangeRampsOverTheNextBlockAndAConstantLevelDoesNot)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(1), layout(1)));
    set(r, R::bypassLateReverbIndex, 1.0f);
    set(r, R::bypassEarlyReflectionsIndex, 1.0f);
    const Signal32 in(1, 512, 0.5f);
    // Settles the dry level at unity, so that the next block has a known value to ramp from.
    r.process(in, false);
    set(r, R::dryLevelIndex, -6.0f);
    const Signal32 ramped = r.process(in, false);
    // The ramp covers exactly one block of 512 frames, from 1 down to 10^(-6/20), about 0.501.
    const Signal32 ramp = audio::makeCosineRamp(1, 512, 1.0f, std::pow(10.0f, -6.0f / 20.0f));
    for (int t = 0; t < 512; ++t)
        ASSERT_NEAR(ramped.getReadPointer(0)[t], 0.5f * ramp.getReadPointer(0)[t], 1e-6f) << t;
    // The ramp has ended, so this block must be an exact constant, 0.5 x 0.501 = 0.2506, with no
    // rounding left over from the ramp.
    const Signal32 steady = r.process(in, false);
    for (int t = 0; t < 512; ++t)
        ASSERT_EQ(steady.getReadPointer(0)[t], 0.5f * std::pow(10.0f, -6.0f / 20.0f)) << t;
}

// Once the input has been silent for longer than twice the reverb time, the processor passes its
// input through untouched. The -6 dB dry level makes that visible, because the near-silent block
// comes out without it.
TEST(ReverberationTest, LongSilenceGivesTheDryInputAtUnityAndANegativeBlockIsNotSilence)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(2), layout(2)));
    set(r, R::reverbTimeIndex, 0.1f);
    set(r, R::dryLevelIndex, -6.0f);
    run(r, makeImpulse(2, 512, 0));
    // 0.25 s is 11,025 frames, more than the 0.2 s needed at a reverb time of 0.1 s.
    run(r, Signal32(2, static_cast<int>(0.25 * 44100), 0.0f)); // longer than 2 x 0.1 s
    // 2e-6 counts as silence, yet it is not zero, so an unchanged copy can be told from a muted or
    // scaled one.
    const Signal32 quiet(2, 512, 2e-6f);
    const Signal32 out = r.process(quiet, false);
    EXPECT_EQ(maxAbsDifference(quiet, out), 0.0);

    // The signed maximum of this block is below the threshold; its magnitude is not.
    const Signal32 negative(2, 512, -0.5f);
    const Signal32 loud = r.process(negative, false);
    EXPECT_EQ(r.getSilenceTime(), 0.0f);
    // The very first sample is already near -0.5 x 0.501 = -0.25: leaving silence does not start
    // with a ramp down from unity.
    EXPECT_NEAR(loud.getReadPointer(0)[0], -0.5f * std::pow(10.0f, -6.0f / 20.0f), 0.02f);
}

// The reported latency is 0, so the dry impulse must peak at frame 0 even in blocks of 64. The wet
// signal is mixed in as well, which is why the peak value has a tolerance.
TEST(ReverberationTest, DryImpulseComesOutAtFrameZero)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(1, 44100.0), layout(1, 44100.0)));
    r.reset();
    const ImpulseProbeResult result = probeImpulse(r, {.blockSize = 64, .inputFrames = 4096});
    EXPECT_EQ(result.peakIndex, 0);
    EXPECT_NEAR(result.peakValue, 1.0f, 0.05f);
}

// The mono plate pattern has its first reflection at 0 ms, so the pre-delay is all that separates
// the impulse from the first wet sample.
TEST(ReverberationTest, PreDelayShiftsTheWetSignal)
{
    Reverberation r;
    set(r, R::preDelayIndex, 100.0f);
    set(r, R::earlyReflectionsTypeIndex, R::monoPlate);
    set(r, R::bypassDryIndex, 1.0f);
    // The formats come after the parameters on purpose of the check: the delay was set at the
    // initial 48 kHz, where it is 4800 frames, and must be worked out again for 44.1 kHz.
    ASSERT_TRUE(r.setFormats(layout(1), layout(1)));
    const Signal32 out = run(r, makeImpulse(1, 8192, 0));
    const float* y = out.getReadPointer(0);
    int first = -1;
    for (int t = 0; t < 8192 && first < 0; ++t)
        if (y[t] != 0.0f)
            first = t;
    // 100 ms x 44100 = 4410 frames.
    EXPECT_EQ(first, 4410);
}

TEST(ReverberationTest, ReverbTimeResponseFollowsLineZeroLoopFilters)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(1), layout(1)));
    set(r, R::lowBoostIndex, 150.0f);
    set(r, R::cutOffFrequencyIndex, 6000.0f);
    const std::vector<float> f{63.0f, 250.0f, 1000.0f, 4000.0f, 12000.0f};
    const Signal32 t = r.getReverbTimeResponse(f);
    ASSERT_EQ(t.getNumFrames(), 5);

    const double fs = 44100.0, rt = 2.0, lb = 150.0;
    const double d0 = static_cast<double>(2.2f * audio::ReverbLateNetwork::getBaseDelays()[0]);
    // LowBoost stretches the reverb time of the low band: 150 % of 2 s is 3 s. With d0 = 0.0733 s
    // the low gain is 0.845 per pass against 0.776 for the middle band.
    const double gLow = std::pow(1000.0, -d0 / (lb / 100.0 * rt));
    const double gMid = std::pow(1000.0, -d0 / rt);
    // The loop gain is that of the low band, so the shelf has to bring the range above 250 Hz down
    // by 0.776 / 0.845 = 0.919.
    const audio::FilterCoefficients shelf = audio::designHighShelfFilter(250.0, gMid / gLow, fs);
    // One-pole damping with coefficient sin(pi x 6000 / 44100) = 0.414. Its gain at 0 Hz is 1, so
    // it shortens only the high end.
    const double s = std::sin(std::numbers::pi * 6000.0 / fs);
    const audio::FilterCoefficients damping{{s, 0.0}, {1.0, -(1.0 - s)}};
    for (std::size_t i = 0; i < f.size(); ++i)
    {
        // The angle is negative because the transfer functions are evaluated in powers of the
        // one-frame delay.
        const auto z = std::polar(1.0, -2.0 * std::numbers::pi * f[i] / fs);
        const double h =
            std::abs(audio::evaluateTransferFunction(shelf, z) * audio::evaluateTransferFunction(damping, z));
        // A loss of log10(g) per d0 seconds reaches -3, which is 60 dB, after -3 d0 / log10(g)
        // seconds. For g = 0.776 that is 0.22 / 0.11 = 2 s.
        EXPECT_NEAR(t.getReadPointer(0)[i], -3.0 * d0 / std::log10(h * gLow), 1e-3) << f[i];
    }
}

// Loop settings with the octave in which their decay is measured.
struct DecayRow
{
    float reverbTime;
    float lowBoost;
    float cutOff;
    double centreHz;
    /** Allowed measured / promised - 1 above the promise. */
    double slowerBy;
};

class ReverbDecay : public ::testing::TestWithParam<DecayRow>
{
};

// The Schroeder T30 of the late impulse response matches the time the loop filters promise.
TEST_P(ReverbDecay, MeasuredT30MatchesTheReverbTimeResponse)
{
    const DecayRow row = GetParam();
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(1), layout(1)));
    set(r, R::reverbTimeIndex, row.reverbTime);
    set(r, R::lowBoostIndex, row.lowBoost);
    set(r, R::cutOffFrequencyIndex, row.cutOff);
    const float promised = r.getReverbTimeResponse({static_cast<float>(row.centreHz)}).getReadPointer(0)[0];
    // The recording outlasts the promised time by a tenth plus 0.3 s, so for 2 s it runs 2.5 s.
    // The level has then fallen far below the -35 dB at which the fit ends.
    const Signal32 ir = lateImpulseResponse(r, 1.1 * promised + 0.3);
    const double measured = bandT30(ir, 44100.0, row.centreHz);
    // The limits are not symmetric: the lower one is the same for all rows, and the upper one
    // comes from the row.
    EXPECT_GE(measured / promised, 0.85) << "measured " << measured << " s, promised " << promised << " s";
    EXPECT_LE(measured / promised, 1.0 + row.slowerBy)
        << "measured " << measured << " s, promised " << promised << " s";
}

INSTANTIATE_TEST_SUITE_P(Settings, ReverbDecay,
                         ::testing::Values(DecayRow{1.0f, 100.0f, 12000.0f, 1000.0, 0.15},
                                           DecayRow{2.0f, 100.0f, 12000.0f, 1000.0, 0.15},
                                           DecayRow{4.0f, 100.0f, 12000.0f, 1000.0, 0.15},
                                           // The response is line 0's decay. Under strong damping the longer lines
                                           // lose less per second (their damping grows as (d_j/d_0)^sqrt(s), slower
                                           // than their length), so the network rings about 20 % longer at 8 kHz.
                                           DecayRow{1.0f, 100.0f, 4000.0f, 8000.0, 0.25}));

TEST(ReverberationTest, LowBoostLengthensTheLowOctaveDecay)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(1), layout(1)));
    set(r, R::reverbTimeIndex, 1.0f);
    set(r, R::lowBoostIndex, 200.0f);
    const Signal32 ir = lateImpulseResponse(r, 2.6);
    // A boost of 200 % doubles the low reverb time, but the shelf is gradual and the 125 Hz octave
    // reaches up to 177 Hz, near the 250 Hz crossover. Hence 1.6 and not 2.
    EXPECT_GE(bandT30(ir, 44100.0, 125.0), 1.6 * bandT30(ir, 44100.0, 1000.0));
}

// Both outputs come from a single input, so any difference between them is made by the
// reverberation. Full spread must make them nearly unrelated, and zero spread nearly equal.
TEST(ReverberationTest, StereoSpreadDecorrelatesAMonoInput)
{
    const Signal32 in = makeGaussianNoise(1, 44100, 0.3, 4);
    for (const float spread : {100.0f, 0.0f})
    {
        Reverberation r;
        ASSERT_TRUE(r.setFormats(layout(1), layout(2)));
        set(r, R::bypassDryIndex, 1.0f);
        set(r, R::stereoSpreadIndex, spread);
        const Signal32 out = run(r, in);
        // Leaves out the first quarter of a second, while the reverberation is still building up.
        const double rho = correlation(out.getReadPointer(0), out.getReadPointer(1), 11025, 44100);
        if (spread == 100.0f)
            EXPECT_LE(std::abs(rho), 0.3);
        else
            EXPECT_GE(rho, 0.999);
    }
}

// The longest reverb time puts the loop gain close to 1, and the deepest modulation keeps moving
// inside the loop. A gain that ever exceeded 1 would show as growth over ten seconds of loud
// noise.
TEST(ReverberationTest, LoudLongNoiseWithDeepModulationStaysFiniteAndDecays)
{
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(1), layout(1)));
    set(r, R::reverbTimeIndex, 32.0f);
    set(r, R::modulationDepthIndex, 100.0f);
    set(r, R::bypassDryIndex, 1.0f);
    r.setIntSetting(4096);
    Signal32 noise = makeUniformNoise(1, 10 * 44100, 6);
    ASSERT_TRUE(allFinite(run(r, noise, 4096)));
    const Signal32 tail = run(r, Signal32(1, 3 * 44100, 0.0f), 4096);
    ASSERT_TRUE(allFinite(tail));
    // Compares each second of the tail with the one before. At 32 s the fall is only about 60 / 32
    // = 1.9 dB per second, so the margin is small but must be there.
    for (int second = 1; second < 3; ++second)
        EXPECT_LT(energy(tail, second * 44100, (second + 1) * 44100),
                  energy(tail, (second - 1) * 44100, second * 44100))
            << second;
}

// A new room size changes the line lengths and starts them empty, while a new reverb time changes
// only the loop gains and lets the stored sound ring on.
TEST(ReverberationTest, RoomSizeChangeEmptiesTheLinesAndReverbTimeChangeDoesNot)
{
    double tails[2] = {};
    for (const int index : {R::roomSizeIndex, R::reverbTimeIndex})
    {
        Reverberation r;
        ASSERT_TRUE(r.setFormats(layout(1), layout(1)));
        // Called just to fill the lines; the response itself is dropped.
        lateImpulseResponse(r, 0.5);
        set(r, index, index == R::roomSizeIndex ? 50.0f : 3.0f);
        const Signal32 after = run(r, Signal32(1, 44100 / 4, 0.0f));
        // Past the 100 ms late output filter only the lines themselves can sound (the FFT convolution leaves
        // rounding noise of its history).
        tails[index == R::roomSizeIndex ? 0 : 1] = energy(after, 44100 / 8, 44100 / 4);
    }
    // Makes sure that the lines still sound in the second case, since otherwise the ratio below
    // would compare two silent tails.
    EXPECT_GT(tails[1], 1e-6);
    // At least 60 dB lower, which leaves room for rounding noise but not for a remaining tail.
    EXPECT_LT(tails[0], 1e-6 * tails[1]);
}

// The block under test must come back with the right shape, and the block after it must be finite.
// The second check matters most in a feedback network, where a single NaN that got into the lines
// would circulate for good.
TEST(ReverberationTest, BadInputGivesFiniteOutput)
{
    const auto finiteThrough = [](Reverberation& r, const Signal32& block)
    {
        const Signal32 out = r.process(block, false);
        EXPECT_EQ(out.getNumFrames(), block.getNumFrames());
        EXPECT_EQ(out.getNumChannels(), r.getOutputFormat().getNumChannels());
        const Signal32 after = r.process(makeGaussianNoise(r.getInputFormat().getNumChannels(), 512, 0.1, 3), false);
        return allFinite(after);
    };
    {
        Reverberation r;
        ASSERT_TRUE(r.setFormats(layout(2), layout(2)));
        Signal32 bad = makeGaussianNoise(2, 512, 0.1, 1);
        bad.getWritePointer(0)[10] = std::numeric_limits<float>::quiet_NaN();
        bad.getWritePointer(1)[20] = std::numeric_limits<float>::infinity();
        bad.getWritePointer(1)[30] = -std::numeric_limits<float>::infinity();
        EXPECT_TRUE(finiteThrough(r, bad));
        // An empty block must give an empty output with the full channel count and leave the state
        // usable.
        EXPECT_TRUE(finiteThrough(r, Signal32(2, 0)));
        EXPECT_TRUE(finiteThrough(r, makeGaussianNoise(2, 20000, 0.1, 2)));
        // One channel where two are expected: the output still has to have two.
        EXPECT_TRUE(finiteThrough(r, makeGaussianNoise(1, 512, 0.1, 2)));
    }
    for (const double rate : {8000.0, 192000.0})
    {
        Reverberation r;
        ASSERT_TRUE(r.setFormats(layout(2, rate), layout(2, rate)));
        EXPECT_TRUE(finiteThrough(r, makeGaussianNoise(2, 512, 0.1, 2))) << rate;
    }
    {
        Reverberation r;
        ASSERT_TRUE(r.setFormats(layout(8), layout(8)));
        EXPECT_TRUE(finiteThrough(r, makeGaussianNoise(8, 512, 0.1, 2)));
    }
    // Every parameter to each end while audio runs, then back to its default.
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(2), layout(2)));
    for (int index = 0; index < R::parameterCount; ++index)
    {
        for (const bool high : {false, true})
        {
            float low = 0.0f, top = 0.0f;
            // The limits are asked from the processor, so the loop follows the parameter table
            // without a second copy of its ranges.
            r.getParameterRange(index, &low, &top);
            set(r, index, high ? top : low);
            EXPECT_TRUE(finiteThrough(r, makeGaussianNoise(2, 2048, 0.5, 2))) << index << (high ? " max" : " min");
        }
        // Back to the default, so that the next parameter is tested alone and not on top of an
        // extreme value of this one.
        r.resetParameter(index, false, nullptr);
    }
}

class ReverbAllocation : public ::testing::TestWithParam<int>
{
};

// Memory may be taken while setting up but not while audio runs. The formats, the block size and
// the input block therefore come before the counter, and all that follows must work in storage
// that already exists.
TEST_P(ReverbAllocation, ProcessAllocatesNothingWhileLevelsSwitchesAndLoopFiltersMove)
{
    const int channels = GetParam();
    Reverberation r;
    ASSERT_TRUE(r.setFormats(layout(channels), layout(channels)));
    r.setIntSetting(512);
    Signal32 block(channels, 512);
    // About two seconds: 88200 / 512 = 172 blocks. The bypass switches repeat together after 3 x 4
    // x 5 = 60 blocks, so their combinations all occur; at b = 57 all three are on.
    const int blocks = 2 * 44100 / 512;
    AllocationCounter counter;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < 512; ++t)
                block.getWritePointer(c)[t] = 0.3f * std::sin(0.01f * static_cast<float>(b * 512 + t + 100 * c));
        set(r, R::dryLevelIndex, static_cast<float>(-(b % 7)));
        set(r, R::reverbLevelIndex, static_cast<float>(-10 - (b % 5)));
        set(r, R::bypassDryIndex, static_cast<float>(b % 3 == 0));
        set(r, R::bypassLateReverbIndex, static_cast<float>(b % 4 == 1));
        set(r, R::bypassEarlyReflectionsIndex, static_cast<float>(b % 5 == 2));
        // Loop-filter and pre-delay changes recompute in place.
        set(r, R::lowBoostIndex, static_cast<float>(60 + b % 90));
        set(r, R::crossOverFrequencyIndex, static_cast<float>(200 + b % 300));
        set(r, R::cutOffFrequencyIndex, static_cast<float>(5000 + 10 * (b % 100)));
        set(r, R::preDelayIndex, static_cast<float>(b % 20));
        // Some blocks run with the processor bypassed, so the change into and out of bypass is
        // counted too.
        r.process(block, b % 11 == 3);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// Two channels run without mapping and six with it, so both ways through the processor are
// covered.
INSTANTIATE_TEST_SUITE_P(Layouts, ReverbAllocation, ::testing::Values(2, 6));
} // namespace
} // namespace kelm::test::reverberationtest
