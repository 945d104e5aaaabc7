/*
 * Checks the Dehummer, which tracks the fundamental of a hum and removes its harmonics in one of
 * two ways. Normal mode collects input and returns it in pieces of one hop, so its output may be
 * empty or of another length than the input; aggressive mode returns every block at once. The
 * helpers build hum and music separately, so a test can subtract the wanted part or measure single
 * frequencies in the output. Formats and harmonics are set by configure first, while tracking,
 * bypass, waiting frames and the held spectrum are state that lasts from block to block until a
 * reset.
 */
#include "dsp/restoration/Dehummer.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace kelm::audio::dehummertest
{
namespace
{
constexpr double rate = 44100.0;
constexpr double twoPi = 2.0 * std::numbers::pi;

AudioFormat stereo(double sampleRate = rate)
{
    return makeChannelLayout(2, sampleRate);
}

struct Tone
{
    double frequencyHz;
    double amplitude;
    double phase;
};

/** A sum of steady tones on every channel (channel c shifted in phase by 0.7 c). */
Signal32 makeTones(int channels, int frames, const std::vector<Tone>& tones)
{
    // Time runs at the file's rate of 44100 Hz, so the tones have their stated frequencies only in
    // a processor set to that rate. An empty list of tones gives silence.
    Signal32 s(channels, frames, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* row = s.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
        {
            double v = 0.0;
            for (const Tone& tone : tones)
                v += tone.amplitude * std::cos(twoPi * tone.frequencyHz * t / rate + tone.phase + 0.7 * c);
            row[t] = static_cast<float>(v);
        }
    }
    return s;
}

/** Hum at fundamentalHz with harmonics 1 ... count at -30 dBFS each. */
std::vector<Tone> humTones(double fundamentalHz, int count)
{
    std::vector<Tone> tones;
    // Each harmonic has an amplitude of 10^(-1.5) = 0.0316. The phase grows with the square of h,
    // which spreads the harmonics so that their peaks do not all meet at one sample.
    for (int h = 1; h <= count; ++h)
        tones.push_back({h * fundamentalHz, std::pow(10.0, -30.0 / 20.0), 0.37 * h * h});
    return tones;
}

/** A melody of decaying three-partial notes that change every 0.3 s, over a little noise, scaled to -20 dBFS RMS.
    The notes lie above the hum band: a partial within about one band-pass bandwidth (f / 10) of a harmonic is
    measured together with it, and the synthesis cannot tell the two apart. */
Signal32 makeMusic(int channels, int frames)
{
    // The lowest note is 493.9 Hz, while eight harmonics of a 50 Hz hum end at 400 Hz, which keeps
    // the two apart.
    const double notes[] = {493.9, 554.4, 587.3, 659.3, 740.0, 784.0, 880.0, 659.3, 587.3, 493.9, 554.4};
    const int noteFrames = static_cast<int>(0.3 * rate);
    // The seed is fixed, so repeated calls in a build give the same signal. The generator stands
    // outside the channel loop, so each channel continues the sequence and gets its own noise.
    std::mt19937 random(11);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Signal32 s(channels, frames, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* row = s.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
        {
            const int note = t / noteFrames;
            const double f = notes[note % 11];
            // Time restarts at zero with every note, so the attack and the decay start afresh
            // every 13230 frames.
            const double local = static_cast<double>(t - note * noteFrames) / rate;
            // A linear rise over 10 ms avoids a click at the note change. The decay leaves
            // exp(-0.9) = 0.41 of the level at the end of a note.
            const double envelope = std::min(1.0, local / 0.01) * std::exp(-local * 3.0);
            double v = 0.0;
            for (int p = 1; p <= 3; ++p)
                v += std::cos(twoPi * (p * f + 1.3 * p) * local + 0.5 * c + p) / p;
            row[t] = static_cast<float>(envelope * v + 0.003 * gauss(random));
        }
    }
    // The scale is taken from the RMS of the whole signal, music and noise together, so the result
    // has an RMS of 0.1. It needs at least one non-zero sample.
    const float scale = static_cast<float>(std::pow(10.0, -20.0 / 20.0)) / s.getRms();
    s.multiplyByConstantInPlace(scale);
    return s;
}

// A failed assertion here leaves only this helper, and the calling test goes on with an
// unconfigured Dehummer. The tests count on this order: formats first, then the parameters.
void configure(Dehummer& d, int harmonics, bool aggressive = false)
{
    ASSERT_TRUE(d.setFormats(stereo(), stereo()));
    d.setParameterValue(Dehummer::numberOfHarmonicsIndex, static_cast<float>(harmonics), nullptr, false);
    d.setParameterValue(Dehummer::aggressiveModeIndex, aggressive ? 1.0f : 0.0f, nullptr, false);
}

struct GeometryCase
{
    double sampleRate;
    int analysisSize;
    int hopSize;
};

class DehummerGeometryTest : public testing::TestWithParam<GeometryCase>
{
};

TEST_P(DehummerGeometryTest, SizesFollowTheSampleRateAndAggressiveModeHasNoLatency)
{
    const auto& p = GetParam();
    Dehummer d;
    ASSERT_TRUE(d.setFormats(stereo(p.sampleRate), stereo(p.sampleRate)));
    EXPECT_EQ(d.getAnalysisSize(), p.analysisSize);
    EXPECT_EQ(d.getHopSize(), p.hopSize);
    EXPECT_EQ(d.getLatencyInfo().latency, p.hopSize);
    // The latency has to follow the mode as soon as the parameter changes, without another call to
    // setFormats.
    d.setParameterValue(Dehummer::aggressiveModeIndex, 1.0f, nullptr, false);
    EXPECT_EQ(d.getLatencyInfo().latency, 0);
    EXPECT_EQ(d.getLatencyInfo().mode, LatencyInfo::streamingMode);
    EXPECT_EQ(d.getLatencyInfo().rateRatio, 1.0);
}

// The hop is half the analysis size in all rows but the last: at 8000 Hz it is a quarter, 256 of
// 1024. In normal mode the latency equals the hop.
INSTANTIATE_TEST_SUITE_P(Rates, DehummerGeometryTest,
                         testing::Values(GeometryCase{44100.0, 4096, 2048}, GeometryCase{48000.0, 4096, 2048},
                                         GeometryCase{96000.0, 8192, 4096}, GeometryCase{22050.0, 2048, 1024},
                                         GeometryCase{8000.0, 1024, 256}));

TEST(DehummerTest, RefusesMismatchedFormatsAndKeepsItsSetUp)
{
    Dehummer d;
    EXPECT_EQ(d.getName(), "Silvane");
    ASSERT_TRUE(d.setFormats(stereo(), stereo()));
    EXPECT_FALSE(d.setFormats(makeChannelLayout(1, rate), stereo()));
    EXPECT_FALSE(d.setFormats(stereo(48000.0), stereo()));
    EXPECT_FALSE(d.setFormats(makeChannelLayout(0, rate), makeChannelLayout(0, rate)));
    EXPECT_FALSE(d.setFormats(stereo(0.0), stereo(0.0)));
    // The hop of 2048 and the stereo format come from the one accepted call. The four refused ones
    // differ in channel count or rate, or have zero channels or a zero rate.
    EXPECT_EQ(d.getHopSize(), 2048);
    EXPECT_EQ(d.getInputFormat(), stereo());
}

TEST(DehummerTest, ParametersHaveTheirNamesUnitsRangesAndDefaults)
{
    Dehummer d;
    ASSERT_EQ(d.getNumParameters(), 7);
    // Later tests rely on these defaults: tracking starts from 50 Hz and may follow by 15 Hz/s
    // unless a test sets something else.
    test::expectParameterTable(d, {{0, "FundamentalFrequency", "Hz", 40, 500, 50, 2},
                                   {1, "Sensitivity", "%", 0, 100, 30, 1},
                                   {2, "Adaptivity", "Hz/s", 0, 80, 15, 1},
                                   {3, "NumberOfHarmonics", "", 0, 96, 1, 0},
                                   {4, "OnlyOddHarmonics", "", 0, 1, 0, 0},
                                   {5, "AggressiveMode", "", 0, 1, 0, 0},
                                   {6, "ResidualMode", "", 0, 1, 0, 0}});
}

TEST(DehummerTest, UnconfiguredPassesTheBlockThrough)
{
    Dehummer d;
    const Signal32 x = makeTones(2, 300, {{100.0, 0.5, 0.0}});
    const Signal32 y = d.process(x, false);
    // Compares the storage and not the samples: without formats the very same buffer must come
    // back, not a copy of it.
    EXPECT_EQ(y.getStorage(), x.getStorage());
}

TEST(DehummerTest, NoHarmonicsPassesTheInputInHopSizedPiecesOrSilenceInResidualMode)
{
    const Signal32 x = makeTones(2, 6 * 512, {{123.0, 0.5, 0.0}, {50.0, 0.1, 1.0}});
    for (const bool residual : {false, true})
    {
        Dehummer d;
        configure(d, 0);
        d.setParameterValue(Dehummer::residualModeIndex, residual ? 1.0f : 0.0f, nullptr, false);
        std::vector<int> lengths;
        Signal32 collected(2, 0);
        for (int b = 0; b < 6; ++b)
        {
            const Signal32 y = d.process(x.getRegion(b * 512, 512), false);
            lengths.push_back(y.getNumFrames());
            if (!y.isEmpty())
                collected = concatenate(collected, y);
        }
        // Four blocks of 512 fill the hop of 2048 but nothing comes out yet; the fifth block
        // releases it as one piece. After the sixth only 1024 frames are waiting, so that call
        // returns nothing again.
        EXPECT_EQ(lengths, (std::vector<int>{0, 0, 0, 0, 2048, 0}));
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 2048; ++t)
                ASSERT_EQ(collected.getReadPointer(c)[t], residual ? 0.0f : x.getReadPointer(c)[t]);

        // Aggressive mode returns every block at once.
        Dehummer a;
        configure(a, 0, true);
        a.setParameterValue(Dehummer::residualModeIndex, residual ? 1.0f : 0.0f, nullptr, false);
        const Signal32 block = x.getRegion(0, 700);
        // 700 frames are neither a full hop nor a multiple of one, so getting all of them back
        // shows that aggressive mode holds nothing in waiting.
        const Signal32 y = a.process(block, false);
        ASSERT_EQ(y.getNumFrames(), 700);
        for (int t = 0; t < 700; ++t)
            ASSERT_EQ(y.getReadPointer(1)[t], residual ? 0.0f : block.getReadPointer(1)[t]);
    }
}

TEST(DehummerTest, ImpulseComesOutOneHopLaterInNormalModeAndAtOnceInAggressiveMode)
{
    for (const bool aggressive : {false, true})
    {
        Dehummer d;
        configure(d, 0, aggressive);
        test::ImpulseProbeOptions options;
        options.channels = 2;
        // With zero harmonics nothing is removed, so the impulse must keep its height of 1 and the
        // lag shows the waiting time alone: one hop of 2048 or none.
        const auto result = test::probeImpulse(d, options);
        EXPECT_EQ(result.peakIndex, 0);
        EXPECT_FLOAT_EQ(result.peakValue, 1.0f);
        EXPECT_EQ(result.lag, aggressive ? 0 : 2048);
    }
}

TEST(DehummerTest, BypassReturnsTheBlockAtOnceWhileTheFundamentalIsTracked)
{
    Dehummer d;
    configure(d, 4);
    // The hum lies 0.4 Hz above the starting value of 50 Hz, inside what the default adaptivity
    // accepts per analysis.
    const Signal32 hum = makeTones(2, static_cast<int>(rate), humTones(50.4, 4));
    // Blocks of 1000 do not divide the hop of 2048, so analyses fall in the middle of blocks. A
    // rest shorter than 1000 frames is left out.
    for (int start = 0; start + 1000 <= hum.getNumFrames(); start += 1000)
    {
        const Signal32 block = hum.getRegion(start, 1000);
        const Signal32 y = d.process(block, true);
        // Bypass hands back the same buffer, yet the tracked value read after the loop has moved,
        // so the analysis must have run on the side.
        ASSERT_EQ(y.getStorage(), block.getStorage());
    }
    EXPECT_NEAR(d.getTrackedFundamental(), 50.4f, 0.02f);
    EXPECT_FALSE(d.getSpectrum().isEmpty());
}

TEST(DehummerTest, LeavingBypassReturnsTheFramesThatWaitedFirst)
{
    Dehummer d;
    configure(d, 0);
    const Signal32 x = makeTones(2, 8192, {{123.0, 0.5, 0.0}});
    EXPECT_TRUE(d.process(x.getRegion(0, 1000), false).isEmpty());
    // These 3000 frames are returned at once and do not join the queue, where the first 1000 are
    // still waiting.
    d.process(x.getRegion(1000, 3000), true);
    // Now 1000 waiting frames and 2000 new ones make 3000, enough for one hop of 2048.
    const Signal32 y = d.process(x.getRegion(4000, 2000), false);
    ASSERT_EQ(y.getNumFrames(), 2048);
    for (int t = 0; t < 1000; ++t)
        ASSERT_EQ(y.getReadPointer(0)[t], x.getReadPointer(0)[t]);
    // The first 1000 frames are the ones that waited. The next come from the block after bypass,
    // so frame 1000 of the output is frame 4000 of the input: an offset of 3000, the length of the
    // bypassed part.
    for (int t = 1000; t < 2048; ++t)
        ASSERT_EQ(y.getReadPointer(0)[t], x.getReadPointer(0)[t + 3000]);
}

// One hum to track from the default of 50 Hz. The expected value equals the hum where the step is
// accepted, and stays at 50 Hz where it is refused.
struct DriftCase
{
    const char* name;
    double humHz;
    float adaptivity;
    float expectedHz;
};

class DehummerTrackingTest : public testing::TestWithParam<DriftCase>
{
};

TEST_P(DehummerTrackingTest, TakesOverOnlyDriftsWithinTheAdaptivity)
{
    const auto& p = GetParam();
    Dehummer d;
    configure(d, 1);
    // The limit applies to each measured step and is not saved up: a hum at 50.8 Hz is refused in
    // all analyses of this second and the value must not creep towards it. At 80 Hz/s the limit is
    // 3.7 Hz, so 52 Hz is taken over.
    d.setParameterValue(Dehummer::adaptivityIndex, p.adaptivity, nullptr, false);
    const Signal32 hum = makeTones(2, static_cast<int>(rate), humTones(p.humHz, 3));
    for (int start = 0; start + 2048 <= hum.getNumFrames(); start += 2048)
        d.process(hum.getRegion(start, 2048), false);
    // Leakage of the other harmonics through the window's side lobes biases one measurement by up to 0.1 Hz.
    EXPECT_NEAR(d.getTrackedFundamental(), p.expectedHz, 0.1f);
}

// At 44.1 kHz with a hop of 2048 an adaptivity of 15 Hz/s accepts 2048 x 15 / 44100 = 0.697 Hz per analysis.
INSTANTIATE_TEST_SUITE_P(Drifts, DehummerTrackingTest,
                         testing::Values(DriftCase{"WithinLimit", 50.6, 15.0f, 50.6f},
                                         DriftCase{"BeyondLimit", 50.8, 15.0f, 50.0f},
                                         DriftCase{"WiderLimit", 52.0, 80.0f, 52.0f},
                                         DriftCase{"NoAdaptivity", 50.3, 0.0f, 50.0f}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(DehummerTest, ChangingTheFundamentalSetsTheTrackedValueAtTheNextBlock)
{
    Dehummer d;
    configure(d, 1);
    d.process(makeTones(2, 512, {}), false);
    d.setParameterValue(Dehummer::fundamentalFrequencyIndex, 60.0f, nullptr, false);
    // The parameter has changed but no block has run since, so the tracked value must still be the
    // old one. The next call to process takes over the 60 Hz, even though its block is silent.
    EXPECT_FLOAT_EQ(d.getTrackedFundamental(), 50.0f);
    d.process(makeTones(2, 512, {}), false);
    EXPECT_FLOAT_EQ(d.getTrackedFundamental(), 60.0f);
}

TEST(DehummerTest, OddHarmonicsAreOneThreeAndFiveTimesTheFundamental)
{
    Dehummer d;
    configure(d, 3, true);
    d.setParameterValue(Dehummer::onlyOddHarmonicsIndex, 1.0f, nullptr, false);
    // Zero adaptivity pins the fundamental at 50 Hz, so the notches stay on the exact frequencies
    // measured below.
    d.setParameterValue(Dehummer::adaptivityIndex, 0.0f, nullptr, false);
    const auto harmonics = d.getHarmonics();
    ASSERT_EQ(harmonics.size(), 3u);
    EXPECT_FLOAT_EQ(harmonics[0].frequency, 50.0f);
    EXPECT_FLOAT_EQ(harmonics[1].frequency, 150.0f);
    EXPECT_FLOAT_EQ(harmonics[2].frequency, 250.0f);
    for (const auto& h : harmonics)
        EXPECT_TRUE(h.active);

    const int frames = 2 * static_cast<int>(rate);
    // All five harmonics are present with equal amplitude, so the even ones show that they are
    // left alone while the odd ones go.
    const Signal32 x = makeTones(2, frames, {{50, 0.1, 0}, {100, 0.1, 1}, {150, 0.1, 2}, {200, 0.1, 3}, {250, 0.1, 4}});
    const Signal32 y = test::processWhole(d, x);
    // Only the second second is measured, after the filters have settled. Over exactly one second
    // every tone completes whole cycles, so one tone does not leak into the reading of another.
    const int start = static_cast<int>(rate);
    const int length = static_cast<int>(rate);
    // An amplitude of 0.001 is 40 dB below the original 0.1.
    for (const double f : {50.0, 150.0, 250.0})
        EXPECT_LT(test::dftAmplitude(y.getReadPointer(0), start, length, f, rate), 0.001) << f;
    for (const double f : {100.0, 200.0})
        EXPECT_NEAR(test::dftAmplitude(y.getReadPointer(0), start, length, f, rate), 0.1, 0.02) << f;
}

TEST(DehummerTest, AggressiveModeSkipsHarmonicsAboveTheLimit)
{
    Dehummer d;
    configure(d, 96, true);
    d.setParameterValue(Dehummer::fundamentalFrequencyIndex, 500.0f, nullptr, false);
    d.setParameterValue(Dehummer::adaptivityIndex, 0.0f, nullptr, false);
    // Harmonic 43 (21,500 Hz) lies below 0.49 x 44,100 = 21,609 Hz; harmonic 44 (22,000 Hz) is skipped, so a
    // component just below the Nyquist frequency is left alone.
    const int frames = 8192;
    const Signal32 x = makeTones(2, frames, {{21900.0, 0.3, 0.0}});
    const Signal32 y = test::processWhole(d, x);
    // Measures the second half only, away from the onset. The tone completes about 2034 cycles in
    // these 4096 frames, close enough to a whole number for a tolerance of 10 %.
    EXPECT_NEAR(test::dftAmplitude(y.getReadPointer(0), 4096, 4096, 21900.0, rate), 0.3, 0.03);
    const auto harmonics = d.getHarmonics();
    ASSERT_EQ(harmonics.size(), 96u);
    // Index 43 is harmonic 44. It is still listed with its frequency although it is skipped, so
    // the list keeps all 96 entries.
    EXPECT_FLOAT_EQ(harmonics[43].frequency, 22000.0f);
}

TEST(DehummerTest, NormalModeRemovesHumUnderMusic)
{
    Dehummer d;
    configure(d, 8);
    const int frames = 3 * static_cast<int>(rate);
    const Signal32 music = makeMusic(2, frames);
    const Signal32 hum = makeTones(2, frames, humTones(50.0, 8));
    // The mix is processed, but the clean music and the clean hum are kept, so the two can be told
    // apart afterwards.
    const Signal32 y = test::processWhole(d, music.add(hum));

    const int start = 2 * static_cast<int>(rate);
    // The hum's energy is the error that would remain if nothing were removed. The energy after it
    // is all that differs from the clean music, so it counts both hum left over and damage done to
    // the music. 18 dB is a factor of about 63.
    const double before = test::energy(hum, start, frames);
    const double after = test::energy(y.subtract(music), start, frames);
    EXPECT_GT(10.0 * std::log10(before / after), 18.0);
}

TEST(DehummerTest, AggressiveModeNotchesEveryHarmonicAndLeavesATone)
{
    Dehummer d;
    configure(d, 8, true);
    const int frames = 3 * static_cast<int>(rate);
    std::vector<Tone> tones = humTones(50.0, 8);
    // 440 Hz lies between the eighth harmonic at 400 Hz and the ninth at 450 Hz, which is not
    // removed, so it shows how much the notches affect their surroundings.
    tones.push_back({440.0, 0.1, 0.2});
    const Signal32 x = makeTones(2, frames, tones);
    const Signal32 y = test::processWhole(d, x);

    const int start = 2 * static_cast<int>(rate);
    const int length = static_cast<int>(rate);
    for (int h = 1; h <= 8; ++h)
    {
        // Input and output are measured in the same way over the same second, so their ratio is
        // the depth of the notch. 40 dB means that at most a hundredth of the amplitude is left.
        const double in = test::dftAmplitude(x.getReadPointer(0), start, length, 50.0 * h, rate);
        const double out = test::dftAmplitude(y.getReadPointer(0), start, length, 50.0 * h, rate);
        EXPECT_GT(20.0 * std::log10(in / out), 40.0) << "harmonic " << h;
    }
    const double change = 20.0 * std::log10(test::dftAmplitude(y.getReadPointer(0), start, length, 440.0, rate) / 0.1);
    EXPECT_LT(std::abs(change), 0.5);
}

TEST(DehummerTest, LongBlocksGiveTheSameOutputAsHopSizedBlocks)
{
    // Five hops and 300 frames more, so the last hop-sized call is a short one and the long block
    // does not end on a hop.
    const int frames = 5 * 2048 + 300;
    const Signal32 x = makeMusic(2, frames).add(makeTones(2, frames, humTones(50.3, 4)));
    for (const bool aggressive : {false, true})
    {
        Dehummer hopped;
        configure(hopped, 4, aggressive);
        Signal32 expected(2, 0);
        for (int start = 0; start < frames; start += 2048)
            expected = concatenate(expected, hopped.process(x.getRegion(start, std::min(2048, frames - start)), false));

        Dehummer whole;
        configure(whole, 4, aggressive);
        // Announces the block length before the long block arrives.
        whole.setIntSetting(frames);
        const Signal32 y = whole.process(x, false);
        // In normal mode fewer frames come out than went in, so the lengths are compared with each
        // other and not with the input.
        ASSERT_EQ(y.getNumFrames(), expected.getNumFrames());
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < y.getNumFrames(); ++t)
                ASSERT_EQ(y.getReadPointer(c)[t], expected.getReadPointer(c)[t]) << c << " " << t;
        // Equal samples and an equal tracked value need the long block to be analysed at the same
        // hop positions as the short ones; a single analysis at its end would give another result.
        EXPECT_EQ(whole.getTrackedFundamental(), hopped.getTrackedFundamental());
    }
}

TEST(DehummerTest, SpectrumHoldsThePeakOfTheAnalysedTone)
{
    Dehummer d;
    configure(d, 1);
    EXPECT_TRUE(d.getSpectrum().isEmpty());
    const double f = 1000.0;
    d.process(makeTones(2, 4096, {{f, 0.25, 0.0}}), false);
    const Signal32 spectrum = d.getSpectrum();
    ASSERT_EQ(spectrum.getNumFrames(), 2 * 4096 + 1);
    const float* s = spectrum.getReadPointer(0);
    const int peak = static_cast<int>(std::max_element(s, s + spectrum.getNumFrames()) - s);
    // The 8193 bins belong to a transform of 4 * 4096 = 16384 points, four times the analysis
    // size. A tone at 1000 Hz therefore peaks at 371.5, between two bins, and a tolerance of one
    // bin covers either.
    EXPECT_NEAR(peak, f * 4 * 4096 / rate, 1.0);
    d.reset();
    EXPECT_TRUE(d.getSpectrum().isEmpty());
}

TEST(DehummerTest, SpectrumHoldIsKeptWhileReadAndStartsAfreshAfterAPause)
{
    const double f = 1000.0;
    const int bin = static_cast<int>(std::lround(f * 4 * 4096 / rate));
    // Ten blocks of tone and then six of silence: held[0] to held[9] belong to the tone, held[10]
    // to held[15] to the silence.
    const Signal32 tone = makeTones(2, 10 * 2048, {{f, 0.25, 0.0}});
    const Signal32 silence(2, 6 * 2048, 0.0f);
    for (const bool readEveryBlock : {true, false})
    {
        Dehummer d;
        configure(d, 1);
        std::vector<float> held;
        for (const Signal32* part : {&tone, &silence})
            for (int start = 0; start < part->getNumFrames(); start += 2048)
            {
                d.process(part->getRegion(start, 2048), false);
                if (!readEveryBlock)
                    continue;
                // Empty until the first analysis, after two blocks.
                const Signal32 spectrum = d.getSpectrum();
                held.push_back(spectrum.isEmpty() ? 0.0f : spectrum.getReadPointer(0)[bin]);
            }
        if (readEveryBlock)
        {
            // From the second silent block on every analysis sees silence: the hold falls by 96 dB a second.
            const double fallDb = 20.0 * std::log10(held[11] / held[15]);
            // Four hops lie between the two readings: 4 * 2048 / 44100 s at 96 dB a second is a
            // fall of 17.8 dB.
            EXPECT_NEAR(fallDb, 4 * 2048 * 96.0 / rate, 0.05);
            // Two blocks into the silence the hold must still be within 20 dB of its last value
            // under the tone, so it falls slowly and does not drop at once.
            EXPECT_GT(held[11], 0.1f * held[9]);
        }
        else
        {
            // Nobody read it: the first read shows the last analysis, which saw only silence.
            const Signal32 spectrum = d.getSpectrum();
            ASSERT_EQ(spectrum.getNumFrames(), 2 * 4096 + 1);
            // Exactly zero is expected: a hold carried on through the unread blocks would still
            // show a trace of the tone.
            EXPECT_EQ(*std::max_element(spectrum.getReadPointer(0), spectrum.getReadPointer(0) + 2 * 4096 + 1), 0.0f);
        }
    }
}

TEST(DehummerTest, ProcessAllocatesNothingOnceSized)
{
    for (const bool aggressive : {false, true})
    {
        Dehummer d;
        configure(d, 8, aggressive);
        const Signal32 x = makeTones(2, 4 * 4096, humTones(50.0, 8));
        // Lets the buffers and the returned block grow to their size before counting. The reset
        // drops the signal state, and the blocks are cut before the counter starts so that their
        // own allocations are left out.
        Signal32 y = d.process(x.getRegion(0, 4096), false);
        d.reset();
        std::vector<Signal32> blocks;
        for (int b = 0; b < 4; ++b)
            blocks.push_back(x.getRegion(b * 4096, 4096));
        test::AllocationCounter counter;
        for (const Signal32& block : blocks)
            y = d.process(block, false);
        EXPECT_EQ(counter.count(), 0u) << (aggressive ? "aggressive" : "normal");
    }
}
} // namespace
} // namespace kelm::audio::dehummertest
