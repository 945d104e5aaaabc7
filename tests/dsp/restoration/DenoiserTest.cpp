/*
 * Tests the spectral noise reducer at two levels: whole signals sent through process, and single
 * frames handed to processSpectrum, where gains and estimator state can be read after each step.
 * Most set-ups follow one order: setFormats fixes frame size and bins, then mode and profile are
 * set, then audio or frames run. Changes to parameters or profile shape show up at the next frame,
 * so many checks look once before a frame and once after it. The quality tests learn a profile
 * from noise, run the reducer on a sine plus and minus noise, and separate the two by adding and
 * subtracting the outputs.
 */
#include "dsp/restoration/Denoiser.h"

#include "dsp/maths/RealFft.h"
#include "dsp/signals/NoiseGenerator.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace kelm::audio::denoisertest
{
namespace
{
// At this rate the reducer uses 2048-sample frames, a quarter-frame hop of 512 and 2048 / 2 + 1 =
// 1025 bins, about 21.53 Hz apart. The four constants belong together: changing one means changing
// the others.
constexpr double rate = 44100.0;
constexpr int frameSize = 2048;
constexpr int hop = 512;
constexpr int bins = 1025;

/** Reaches the processor's working state for the frame-level checks. */
class InspectableDenoiser : public Denoiser
{
public:
    using Denoiser::attackState;
    using Denoiser::estimator;
    using Denoiser::narrowbandMask;
    using Denoiser::previousGains;
    using Denoiser::releaseState;
    using Denoiser::smoothedGains;
};

AudioFormat stereo(double sampleRate = rate)
{
    return makeChannelLayout(2, sampleRate);
}

void set(Denoiser& denoiser, int index, float value)
{
    denoiser.setParameterValue(index, value, nullptr, false);
}

void setMode(Denoiser& denoiser, Denoiser::NoiseProfileMode mode)
{
    set(denoiser, Denoiser::noiseProfileModeIndex, static_cast<float>(mode));
}

Signal32 whiteNoise(int channels, int frames, float rms, int seed)
{
    NoiseGenerator generator(channels, gaussianDistribution, rms, 0.0f, seed);
    return generator.generate(frames);
}

/** Splits an output into the 1 kHz sine (least-squares fit of its sine and cosine parts per channel) and the rest
    over [start, end). */
struct SineAndResidual
{
    // Mean of the amplitudes fitted in each channel.
    double amplitude = 0.0;
    // RMS of what the fit leaves over, pooled over all channels rather than averaged per channel.
    double residualRms = 0.0;
};

// The range must not be empty, since its length ends up in a divisor.
SineAndResidual separateSine(const Signal32& y, double frequency, int start, int end)
{
    SineAndResidual result;
    double residualSum = 0.0;
    for (int c = 0; c < y.getNumChannels(); ++c)
    {
        const test::SineFit fit = test::fitSine(y.getReadPointer(c), start, end, frequency, rate);
        // Dividing inside the sum turns it into the mean over the channels.
        result.amplitude += fit.amplitude() / y.getNumChannels();
        for (int i = start; i < end; ++i)
        {
            // The phase counts from sample 0 of the signal, not from start, so the fitted sine and
            // cosine parts must refer to the same origin for the subtraction to cancel the tone.
            const double w = 2.0 * std::numbers::pi * frequency * i / rate;
            const double r = y.getReadPointer(c)[i] - fit.sinePart * std::sin(w) - fit.cosinePart * std::cos(w);
            residualSum += r * r;
        }
    }
    // The divisor is the number of squared samples summed: channels times range length.
    result.residualRms = std::sqrt(residualSum / (static_cast<double>(y.getNumChannels()) * (end - start)));
    return result;
}

/** What the wizard's noise analysis does: frames windowed with the reducer's analysis window into a learning
    estimator. */
Signal32 learnProfileLikeTheWizard(const Denoiser& denoiser, const Signal32& noise)
{
    // The window comes from the denoiser, so setFormats must have succeeded first, and with at
    // least as many channels as the noise, because each noise channel reads its own window
    // channel.
    const Signal32 window = denoiser.getAnalysisWindow();
    const int n = window.getNumFrames();
    const int channels = noise.getNumChannels();
    NoiseEstimator estimator;
    // The estimator has to know the real hop, n / 4, because it turns frame counts into elapsed
    // time.
    estimator.prepare(makeChannelLayout(channels, rate), n / 4);
    estimator.setMode(NoiseEstimator::learnMode, 1.0f);
    estimator.reset();
    RealFft fft;
    fft.setSize(n);
    Signal32 frame(channels, n);
    ComplexSignal32 spectrum(channels, n / 2 + 1);
    // Only full frames are taken, and a shorter tail is dropped. For 88200 samples and n = 2048,
    // starts run from 0 to 86016 in steps of 512, which gives 169 frames.
    for (int start = 0; start + n <= noise.getNumFrames(); start += n / 4)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                frame.getWritePointer(c)[i] = noise.getReadPointer(c)[start + i] * window.getReadPointer(c)[i];
        fft.forward(frame, spectrum);
        estimator.update(spectrum.getMagnitude(), spectrum.getPhase());
    }
    return estimator.getEstimate();
}

// Real and imaginary parts are independent normal draws with deviation level, so the magnitudes
// are Rayleigh distributed with a mean of about 1.25 times level. Tests pick level against the
// profile value with this in mind: 0.01 gives magnitudes around 0.0125.
ComplexSignal32 randomSpectrum(int channels, float level, unsigned seed)
{
    // A fixed seed repeats the same spectrum on each run. The exact values of
    // std::normal_distribution may differ between standard libraries, so checks should rest on the
    // level and not on particular draws.
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal(0.0f, level);
    ComplexSignal32 spectrum(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            spectrum.getWritePointer(c)[k] = {normal(engine), normal(engine)};
    return spectrum;
}

// Takes a snapshot with its own samples, for state that the next frame will overwrite.
Signal32 copyOf(const Signal32& s)
{
    Signal32 copy(s.getNumChannels(), s.getNumFrames());
    copy.copySamplesFrom(s);
    return copy;
}

/** Power of x over [start, start + 65536) per channel and bin (Hann-windowed), summed over the bins outside
    [lowHz, highHz]; with lowHz > highHz nothing is left out. */
double powerOutsideBand(const Signal32& x, int start, double lowHz, double highHz)
{
    // The caller must leave at least 65536 samples after start in each channel, as nothing here
    // checks the length.
    constexpr int length = 65536;
    RealFft fft;
    fft.setSize(length);
    Signal32 frame(1, length);
    ComplexSignal32 spectrum(1, length / 2 + 1);
    double power = 0.0;
    for (int c = 0; c < x.getNumChannels(); ++c)
    {
        // The Hann window limits leakage of a strong tone into distant bins, which would otherwise
        // count as noise outside the excluded band. The half-sample offset makes it symmetric
        // about the middle of the frame.
        for (int i = 0; i < length; ++i)
            frame.getWritePointer(0)[i] =
                x.getReadPointer(c)[start + i] *
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / length));
        fft.forward(frame, spectrum);
        for (int k = 0; k <= length / 2; ++k)
        {
            // Bins are about 0.67 Hz apart at 44.1 kHz, so the band edges are cut finely. Both
            // edges are themselves left out.
            const double f = k * rate / length;
            if (f >= lowHz && f <= highHz)
                continue;
            power += std::norm(spectrum.getReadPointer(0)[k]);
        }
    }
    // The sum is not normalised for window or transform length. Callers use it as a ratio of two
    // such sums, where these factors cancel.
    return power;
}

/** Noise reduction and sine level of one run, measured with the phase-inversion method: the processor runs on
    sine + noise and on sine - noise; half the sum of the outputs is the processed sine, half the difference the
    processed noise (the gains of both runs are nearly the same, since their magnitudes are). */
struct Quality
{
    /** Input noise over output noise, whole band, dB. */
    double reductionDb = 0.0;
    /** The same, leaving out 500 to 1500 Hz, where the tone's own spectral leakage holds the gate open. */
    double reductionAwayFromSineDb = 0.0;
    /** Output sine amplitude over input amplitude, dB. */
    double sineChangeDb = 0.0;
};

// The tone sits well inside the 500 to 1500 Hz band that the second reduction figure excludes, so
// changing it means moving that band too.
constexpr double sineFrequency = 1000.0;
const double sineAmplitude = 0.316228 * std::numbers::sqrt2; // -10 dBFS RMS
constexpr float noiseRms = 0.0316228f;                       // -30 dBFS RMS

// With nearly equal gains G in both runs, the outputs are G(s + n) and G(s - n). Half their sum is
// Gs and half their difference Gn, so sine and noise can be measured separately although they were
// processed together. Noise must reach at least 65536 samples past measureStart.
Quality measureQuality(Denoiser& denoiser, const Signal32& noise, int measureStart)
{
    const Signal32 tone = test::makeSine(2, noise.getNumFrames(), sineFrequency, rate, {.amplitude = sineAmplitude});
    // Both runs must start from the same state, or their gains would differ and the sum and
    // difference would no longer separate. A frozen profile outlives this reset, while in adaptive
    // mode each run estimates the noise again from the start.
    denoiser.reset();
    const Signal32 plus = test::processWhole(denoiser, tone.add(noise));
    denoiser.reset();
    const Signal32 minus = test::processWhole(denoiser, tone.subtract(noise));
    const Signal32 processedSine = plus.add(minus).multiplyByConstant(0.5f);
    const Signal32 processedNoise = plus.subtract(minus).multiplyByConstant(0.5f);

    Quality q;
    const SineAndResidual fit = separateSine(processedSine, sineFrequency, measureStart, noise.getNumFrames());
    // Amplitudes take 20 log10 here, whereas the sums below are powers and take 10 log10. A drop
    // to half the amplitude reads as about -6 dB.
    q.sineChangeDb = 20.0 * std::log10(fit.amplitude / sineAmplitude);
    // The limits 1.0 and 0.0 are reversed on purpose: no frequency lies between them, so the whole
    // band is counted.
    q.reductionDb = 10.0 * std::log10(powerOutsideBand(noise, measureStart, 1.0, 0.0) /
                                      powerOutsideBand(processedNoise, measureStart, 1.0, 0.0));
    q.reductionAwayFromSineDb = 10.0 * std::log10(powerOutsideBand(noise, measureStart, 500.0, 1500.0) /
                                                  powerOutsideBand(processedNoise, measureStart, 500.0, 1500.0));
    return q;
}

// Stores the measured figures in the test report, so a drift in quality can be seen while the
// limits still hold. It must run inside a test for the values to be attached to that test.
void record(const Quality& q)
{
    testing::Test::RecordProperty("reductionDb", std::to_string(q.reductionDb));
    testing::Test::RecordProperty("reductionAwayFromSineDb", std::to_string(q.reductionAwayFromSineDb));
    testing::Test::RecordProperty("sineChangeDb", std::to_string(q.sineChangeDb));
}

// Frame geometry --------------------------------------------------------------------------------------------------

struct GeometryCase
{
    double sampleRate;
    int frameSize;
    // In samples. Each case expects a frame plus a hop, for example 2048 + 512 = 2560 at 44.1 kHz.
    int latency;
};

class DenoiserGeometryTest : public testing::TestWithParam<GeometryCase>
{
};

// Frame size has to grow with the rate to keep the time span of a frame in a similar range: 2048
// samples last about 46 ms at 44.1 kHz, and 4096 about 43 ms at 96 kHz.
TEST_P(DenoiserGeometryTest, FrameSizeLatencyAndProfileBinsFollowTheSampleRate)
{
    const GeometryCase param = GetParam();
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(param.sampleRate), stereo(param.sampleRate)));
    EXPECT_EQ(denoiser.getFrameSize(), param.frameSize);
    EXPECT_EQ(denoiser.getHopSize(), param.frameSize / 4);
    EXPECT_EQ(denoiser.getLatencyInfo().latency, param.latency);
    EXPECT_EQ(denoiser.getBinFrequencies().size(), static_cast<std::size_t>(param.frameSize / 2 + 1));
    // Bin 1 lies one bin spacing above zero, so this checks the spacing: 44100 / 2048 is about
    // 21.53 Hz.
    EXPECT_FLOAT_EQ(denoiser.getBinFrequencies()[1], static_cast<float>(param.sampleRate / param.frameSize));

    // Two frame lengths of audio make sure that at least one frame is analysed before the profile
    // is read.
    denoiser.process(whiteNoise(2, param.frameSize * 2, 0.01f, 1), false);
    const Signal32 profile = denoiser.getNoiseProfile(false);
    EXPECT_EQ(profile.getNumChannels(), 2);
    EXPECT_EQ(profile.getNumFrames(), param.frameSize / 2 + 1);
}

// The generator's names must be unique and free of characters such as the decimal point, hence the
// cast to int. Two rates with the same whole number of hertz would clash.
INSTANTIATE_TEST_SUITE_P(Rates, DenoiserGeometryTest,
                         testing::Values(GeometryCase{44100.0, 2048, 2560}, GeometryCase{48000.0, 2048, 2560},
                                         GeometryCase{96000.0, 4096, 5120}, GeometryCase{22050.0, 1024, 1280},
                                         GeometryCase{8000.0, 256, 320}),
                         [](const testing::TestParamInfo<GeometryCase>& testInfo)
                         { return std::to_string(static_cast<int>(testInfo.param.sampleRate)) + "Hz"; });

// Learn mode passes the input on, so the impulse comes through at full height and shows the delay
// of the framing alone, with no gain changes mixed in. At 8 kHz the reported latency it must stay
// within is 320 samples.
TEST(DenoiserTest, ImpulseLagStaysWithinTheReportedLatency)
{
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(makeChannelLayout(1, 8000.0), makeChannelLayout(1, 8000.0)));
    setMode(denoiser, Denoiser::NoiseProfileMode::learn);
    const test::ImpulseProbeResult result = test::probeImpulse(denoiser, {.impulsePosition = 100});
    EXPECT_EQ(result.peakIndex, 100);
    EXPECT_NEAR(result.peakValue, 1.0f, 1e-5f);
    EXPECT_LE(result.lag, denoiser.getLatencyInfo().latency);
}

struct RefusedCase
{
    // Becomes the suffix of the test name, so it may hold letters, digits and underscores only.
    const char* name;
    int inputChannels;
    double inputRate;
    int outputChannels;
    double outputRate;
};

class DenoiserRefusedFormatTest : public testing::TestWithParam<RefusedCase>
{
};

// A refused call must leave the earlier, valid set-up fully usable. Both the stored format and the
// frame size derived from it are checked, since a partial update could change one without the
// other.
TEST_P(DenoiserRefusedFormatTest, SetFormatsRefusesAndKeepsTheFormatItHad)
{
    const RefusedCase param = GetParam();
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    EXPECT_FALSE(denoiser.setFormats(makeChannelLayout(param.inputChannels, param.inputRate),
                                     makeChannelLayout(param.outputChannels, param.outputRate)));
    EXPECT_EQ(denoiser.getInputFormat(), stereo());
    EXPECT_EQ(denoiser.getFrameSize(), frameSize);
}

// NaN has a case of its own because it fails every ordered comparison: a check written as rate <=
// 0 would let it through. Zero channels likewise pass a test that merely compares input with
// output.
INSTANTIATE_TEST_SUITE_P(Formats, DenoiserRefusedFormatTest,
                         testing::Values(RefusedCase{"ChannelCountsDiffer", 2, 44100.0, 1, 44100.0},
                                         RefusedCase{"RatesDiffer", 2, 44100.0, 2, 48000.0},
                                         RefusedCase{"NoChannels", 0, 44100.0, 0, 44100.0},
                                         RefusedCase{"ZeroRate", 2, 0.0, 2, 0.0},
                                         RefusedCase{"RateTooLowForAHop", 2, 50.0, 2, 50.0},
                                         RefusedCase{"RateNotANumber", 2, std::numeric_limits<double>::quiet_NaN(), 2,
                                                     std::numeric_limits<double>::quiet_NaN()}),
                         [](const testing::TestParamInfo<RefusedCase>& testInfo) { return testInfo.param.name; });

// Before setFormats there are no frames to work with, so both entry points must hand back exactly
// what they were given, not silence.
TEST(DenoiserTest, UnconfiguredProcessorPassesAudioAndSpectraThrough)
{
    Denoiser denoiser;
    const Signal32 block = whiteNoise(2, 300, noiseRms, 28);
    EXPECT_EQ(denoiser.process(block, false).getStorage(), block.getStorage());
    ComplexSignal32 spectrum = randomSpectrum(2, 0.01f, 5u);
    // Kept by value before the call, because the reducer may work on the spectrum in place and a
    // reference would then compare the result with itself.
    const std::complex<float> before = spectrum.getReadPointer(1)[7];
    EXPECT_EQ(denoiser.processSpectrum(spectrum, Signal32(), false).getReadPointer(1)[7], before);
}

// Parameters ------------------------------------------------------------------------------------------------------

TEST(DenoiserTest, RegistersTheParameterTable)
{
    // Each row starts with index, name, unit, minimum, maximum and default. The indices are part
    // of what is pinned: inserting a parameter in the middle would shift the ones after it and
    // break callers that address them by number.
    const std::initializer_list<test::ParameterRow> rows = {
        {0, "Reduction", "dB", -24, 12, 0, 1},
        {1, "MaximumAttenuation", "dB", -48, 0, -48, 1},
        {2, "AttackTime", "ms", 0, 500, 50, 0},
        {3, "ReleaseTime", "ms", 0, 500, 50, 0},
        {4, "NoiseProfileMode", "", 0, 2, 0, 0},
        {5, "AdaptationTime", "s", 0.01f, 5, 1, 2},
        {6, "EnableEmphasisFilter", "", 0, 1, 0, 0},
        {7, "LowShelfFrequency", "Hz", 20, 20000, 100, 0},
        {8, "LowShelfGain", "dB", -10, 10, 0, 0},
        {9, "LowShelfSlope", "dB/oct.", 3, 96, 12, 0},
        {10, "LowMidFrequency", "Hz", 20, 20000, 500, 0},
        {11, "LowMidGain", "dB", -10, 10, 0, 0},
        {12, "LowMidBandWidth", "Oct.", 0.1f, 3, 1, 0},
        {13, "HighMidFrequency", "Hz", 20, 20000, 2000, 0},
        {14, "HighMidGain", "dB", -10, 10, 0, 0},
        {15, "HighMidBandWidth", "Oct.", 0.1f, 3, 1, 0},
        {16, "HighShelfFrequency", "Hz", 20, 20000, 8000, 0},
        {17, "HighShelfGain", "dB", -10, 10, 0, 0},
        {18, "HighShelfSlope", "dB/oct.", 3, 96, 12, 0},
        {19, "ResidualMode", "", 0, 1, 0, 0},
        {20, "SoftKnee", "%", 1, 100, 50, 1},
        {21, "EstimationMode", "", 0, 1, 0, 0},
    };
    Denoiser denoiser;
    EXPECT_EQ(denoiser.getName(), "Calmira");
    ASSERT_EQ(denoiser.getNumParameters(), 22);
    test::expectParameterTable(denoiser, rows);
    for (const test::ParameterRow& row : rows)
        EXPECT_FLOAT_EQ(denoiser.getParameterValue(row.index), row.defaultValue) << row.name;
    // Enumerations round to the nearest value and clamp to their range.
    set(denoiser, Denoiser::noiseProfileModeIndex, 1.4f);
    // 1.4 rounds down to 1, and 7 is clamped to the highest mode, 2, so a stored value is always a
    // valid enumerator.
    EXPECT_EQ(denoiser.getParameterValue(Denoiser::noiseProfileModeIndex), 1.0f);
    set(denoiser, Denoiser::noiseProfileModeIndex, 7.0f);
    EXPECT_EQ(denoiser.getParameterValue(Denoiser::noiseProfileModeIndex), 2.0f);
}

// Transparency and profile handling ---------------------------------------------------------------------------------

TEST(DenoiserTest, LearnModePassesTheInputAndLearnsTheMeanSpectrum)
{
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::learn);
    const Signal32 noise = whiteNoise(2, static_cast<int>(rate), noiseRms, 21);
    const Signal32 input =
        noise.add(test::makeSine(2, noise.getNumFrames(), sineFrequency, rate, {.amplitude = sineAmplitude}));
    EXPECT_LT(test::errorDb(input, test::processWhole(denoiser, input)), -100.0);

    // The learned profile is the mean magnitude: what the wizard learns from the same audio, apart from the
    // frames at the edges of the stream.
    const Signal32 learned = denoiser.getNoiseProfile(false);
    // The denoiser is passed in for its analysis window, so both profiles come from identically
    // windowed frames and can be compared bin by bin.
    const Signal32 wizard = learnProfileLikeTheWizard(denoiser, input);
    ASSERT_EQ(learned.getNumFrames(), bins);
    std::vector<double> differencesDb;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < bins; ++k)
            differencesDb.push_back(
                std::abs(20.0 * std::log10(learned.getReadPointer(c)[k] / wizard.getReadPointer(c)[k])));
    // Puts the median in place without a full sort: two channels of 1025 bins give 2050 values,
    // and index 1025 is the upper of the middle two. A few bins far off because of the stream's
    // edge frames therefore cannot decide the test.
    std::nth_element(differencesDb.begin(), differencesDb.begin() + bins, differencesDb.end());
    EXPECT_LT(differencesDb[bins], 0.5);
}

// The mode stays at its default, adaptive, so an estimate is running. Bypass must affect the
// output alone: if it also stopped the analysis, leaving bypass would start from a stale profile
// and the display would freeze.
TEST(DenoiserTest, BypassPassesTheInputWhileTheEstimatorAndDisplayFollow)
{
    InspectableDenoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    const Signal32 input = whiteNoise(2, static_cast<int>(0.5 * rate), noiseRms, 22);
    EXPECT_LT(test::errorDb(input, test::processWhole(denoiser, input, {.bypass = true})), -100.0);
    EXPECT_GT(denoiser.estimator.getElapsedSeconds(), 0.5f);
    EXPECT_EQ(denoiser.getNoiseProfile(false).getNumFrames(), bins);
    const Signal32 display = denoiser.getInputSpectrum();
    ASSERT_EQ(display.getNumFrames(), bins);
    EXPECT_GT(display.getReadPointer(0)[300], 0.0f);
}

TEST(DenoiserTest, EmptyFrozenProfileLeavesTheAudioUnchanged)
{
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    const Signal32 noise = whiteNoise(2, static_cast<int>(0.5 * rate), noiseRms, 23);
    const Signal32 input = noise.add(test::makeSine(2, noise.getNumFrames(), 60.0, rate, {.amplitude = sineAmplitude}));
    // From the first sample on: the silent primer frame before the stream must not leave the gate closed.
    EXPECT_LT(test::errorDb(input, test::processWhole(denoiser, input)), -100.0);
    // By now the empty profile has been fitted to the full shape as zeros, and the threshold has
    // replaced the zeros by its floor. The audio lies above that floor, so the gate stays open.
    const Signal32 threshold = denoiser.getNoiseProfile(true);
    ASSERT_EQ(threshold.getNumFrames(), bins);
    EXPECT_FLOAT_EQ(threshold.getReadPointer(1)[500], Denoiser::minimumThreshold);
}

TEST(DenoiserTest, ProfileOfAnotherShapeIsFittedAtTheNextFrame)
{
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    // One channel and 513 bins, against the two channels and 1025 bins in use. The values are k +
    // 1, so each fitted bin tells which source bin it came from.
    Signal32 small(1, 513);
    for (int k = 0; k < 513; ++k)
        small.getWritePointer(0)[k] = static_cast<float>(k + 1);
    EXPECT_TRUE(denoiser.setNoiseProfile(small));
    // The setter keeps the shape it was given. Fitting waits for the next frame.
    EXPECT_EQ(denoiser.getNoiseProfile(false).getNumFrames(), 513);

    ComplexSignal32 spectrum = randomSpectrum(2, 0.01f, 1u);
    // The content of the spectrum does not matter here; the call is made to trigger the fitting.
    denoiser.processSpectrum(spectrum, Signal32(), false);
    const Signal32 fitted = denoiser.getNoiseProfile(false);
    ASSERT_EQ(fitted.getNumChannels(), 2);
    ASSERT_EQ(fitted.getNumFrames(), bins);
    // The integer division picks the source bin. Bin 1000 gives 1000 * 513 / 1025 = 500 and so the
    // value 501, and the top bin 1024 gives 512 and so 513, which shows that the end of the source
    // is reached but not passed.
    for (int c = 0; c < 2; ++c)
        for (int k : {0, 1, 2, 3, 511, 1000, 1024})
            EXPECT_EQ(fitted.getReadPointer(c)[k], static_cast<float>(k * 513 / 1025 + 1)) << "bin " << k;
    EXPECT_EQ(denoiser.getNoiseProfile(true).getReadPointer(1)[1024], 513.0f);
}

TEST(DenoiserTest, ResizeByNearestRepeatsChannelsAndSamplesBins)
{
    const Signal32 source = []
    {
        Signal32 s(2, 3);
        const float values[2][3] = {{1, 2, 3}, {10, 20, 30}};
        s.setChannelData(0, values[0]);
        s.setChannelData(1, values[1]);
        return s;
    }();
    // Growing to five bins reads source bins k * 3 / 5 = 0, 0, 1, 1, 2. The third channel wraps
    // round to the first, which is how a mono profile can serve a stereo signal.
    const Signal32 resized = resizeByNearest(source, 3, 5);
    const float expected[3][5] = {{1, 1, 2, 2, 3}, {10, 10, 20, 20, 30}, {1, 1, 2, 2, 3}};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(resized.getReadPointer(c)[k], expected[c][k]);
    // An empty source has nothing to repeat, so the result keeps the requested shape and is filled
    // with zeros.
    const Signal32 zeros = resizeByNearest(Signal32(), 2, 4);
    ASSERT_EQ(zeros.getNumFrames(), 4);
    EXPECT_EQ(zeros.getReadPointer(1)[3], 0.0f);
}

TEST(DenoiserTest, FrozenProfileSurvivesResetAndAFormatChange)
{
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    Signal32 profile(2, bins);
    // The values differ by bin and by channel, so a shifted or swapped copy would be noticed.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < bins; ++k)
            profile.getWritePointer(c)[k] = 0.001f * static_cast<float>(k + 1 + c);
    denoiser.setNoiseProfile(profile);
    denoiser.process(whiteNoise(2, 4096, noiseRms, 24), false);

    denoiser.reset();
    EXPECT_EQ(denoiser.getNoiseProfile(false).getReadPointer(1)[700], profile.getReadPointer(1)[700]);

    ASSERT_TRUE(denoiser.setFormats(stereo(96000.0), stereo(96000.0)));
    // The format change alone must not resample the profile. It still has its 1025 bins until a
    // frame at the new rate is processed.
    EXPECT_EQ(denoiser.getNoiseProfile(false).getNumFrames(), bins);
    denoiser.process(whiteNoise(2, 8192, noiseRms, 25), false);
    const Signal32 fitted = denoiser.getNoiseProfile(false);
    ASSERT_EQ(fitted.getNumFrames(), 2049);
    // At 96 kHz the frame has 4096 samples and so 2049 bins. The top one reads source bin 2048 *
    // 1025 / 2049 = 1024, the last of the old profile.
    EXPECT_EQ(fitted.getReadPointer(1)[2048], profile.getReadPointer(1)[2048 * bins / 2049]);
    EXPECT_EQ(denoiser.getParameterValue(Denoiser::noiseProfileModeIndex), 1.0f);
}

// Threshold, masks and the gain engine ------------------------------------------------------------------------------

TEST(DenoiserTest, ThresholdFollowsReductionAndEmphasisAtTheNextFrame)
{
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    denoiser.setNoiseProfile(Signal32(2, bins, 0.01f));
    // With default settings the threshold equals the profile, and it is available as soon as the
    // profile is set, before any frame.
    EXPECT_FLOAT_EQ(denoiser.getNoiseProfile(true).getReadPointer(0)[10], 0.01f);

    set(denoiser, Denoiser::enableEmphasisFilterIndex, 1.0f);
    set(denoiser, Denoiser::lowShelfGainIndex, 10.0f);
    set(denoiser, Denoiser::highMidGainIndex, -6.0f);
    set(denoiser, Denoiser::reductionIndex, -6.0f);
    // Four parameters have changed, but no frame has run, so the old threshold must still be in
    // force.
    EXPECT_FLOAT_EQ(denoiser.getNoiseProfile(true).getReadPointer(0)[10], 0.01f);

    ComplexSignal32 spectrum = randomSpectrum(2, 0.01f, 2u);
    denoiser.processSpectrum(spectrum, Signal32(), false);
    // The curve has a single channel that applies to both signal channels, hence channel 0 of the
    // curve against channel 1 of the threshold below.
    const Signal32 curve = denoiser.computeEmphasisCurve(denoiser.getBinFrequencies());
    const Signal32 threshold = denoiser.getNoiseProfile(true);
    // The threshold is profile times emphasis times reduction, and 0.5011872 is -6 dB as a factor.
    // Bin 93 lies at about 2003 Hz, next to the centre of the mid band that was lowered.
    for (int k : {1, 5, 93, 400, 1024})
        EXPECT_NEAR(threshold.getReadPointer(1)[k], 0.01f * curve.getReadPointer(0)[k] * 0.5011872f, 1e-7f);
    // A full +10 dB is a factor of 3.16, and bin 1 at about 21.5 Hz is low enough to come close to
    // it.
    EXPECT_GT(curve.getReadPointer(0)[1], 2.5f);  // +10 dB shelf well below 100 Hz
    EXPECT_LT(curve.getReadPointer(0)[93], 0.6f); // -6 dB at 2 kHz

    set(denoiser, Denoiser::enableEmphasisFilterIndex, 0.0f);
    denoiser.processSpectrum(spectrum, Signal32(), false);
    // Switching the filter off must drop the shelf gain although its parameter keeps its value,
    // while the reduction still applies: 0.01 * 0.501 is about 0.00501.
    EXPECT_NEAR(denoiser.getNoiseProfile(true).getReadPointer(1)[1], 0.01f * 0.5011872f, 1e-8f);
}

TEST(DenoiserTest, NarrowPeaksOfTheProfileAreMaskedAndTheThresholdHasAFloor)
{
    InspectableDenoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    // Channel 0 is flat apart from two peaks, while channel 1 is set to zero below to check the
    // threshold's floor in the same set-up.
    Signal32 profile(2, bins, 1.0f);
    profile.getWritePointer(0)[100] = 1.3f;
    profile.getWritePointer(0)[200] = 1.1f; // above its neighbours, but not by 20 %
    profile.fill(0.0f, 0, -1, 1);
    denoiser.setNoiseProfile(profile);
    // The peak of 1.3 exceeds its neighbours by 30 % and is masked together with one bin on each
    // side, 99 to 101. The peak of 1.1 stays under the 20 % limit and leaves no mark.
    for (int k = 0; k < bins; ++k)
        EXPECT_EQ(denoiser.narrowbandMask.getReadPointer(0)[k], k >= 99 && k <= 101 ? 1.0f : 0.0f) << "bin " << k;
    EXPECT_EQ(denoiser.getNoiseProfile(true).getReadPointer(1)[50], Denoiser::minimumThreshold);
}

TEST(DenoiserTest, FirstFrameAfterResetOpensAtOnce)
{
    InspectableDenoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    denoiser.setNoiseProfile(Signal32(2, bins, 0.01f));
    // The magnitudes average about 0.025, two and a half times the profile value of 0.01, so the
    // frame clearly calls for the gate to open.
    ComplexSignal32 spectrum = randomSpectrum(2, 0.02f, 3u);
    denoiser.processSpectrum(spectrum, Signal32(), false);

    // A fully open attack state after one frame means that the start of a signal is not faded in.
    EXPECT_EQ(denoiser.attackState, 1.0f);
    // The release time acts as a half-life. A hop lasts 11.6 ms, so with 50 ms the remaining part
    // after one hop is 0.5 to the power 0.232, about 0.851, which leaves a coefficient of about
    // 0.149.
    const float releaseCoefficient = static_cast<float>(1.0 - std::pow(0.5, hop / (rate * 0.05)));
    EXPECT_FLOAT_EQ(denoiser.releaseState, releaseCoefficient);
    // The time smoothing starts from the frame's own gains.
    for (int k = 0; k < bins; k += 64)
        EXPECT_EQ(denoiser.smoothedGains.getReadPointer(1)[k], denoiser.previousGains.getReadPointer(1)[k]);
}

TEST(DenoiserTest, ZeroAttackAndReleaseFollowTheTargetAtOnce)
{
    InspectableDenoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    set(denoiser, Denoiser::attackTimeIndex, 0.0f);
    set(denoiser, Denoiser::releaseTimeIndex, 0.0f);
    denoiser.setNoiseProfile(Signal32(2, bins, 0.01f));
    for (unsigned frame = 0; frame < 4; ++frame)
    {
        // Must be taken before the call, which replaces previousGains with the gains of the new
        // frame.
        const Signal32 previous = copyOf(denoiser.previousGains);
        // Levels alternate between 0.05 and 0.005 around the profile value of 0.01, so the target
        // rises and falls in turn and both the attack and the release path are used.
        ComplexSignal32 spectrum = randomSpectrum(2, frame % 2 ? 0.005f : 0.05f, 10u + frame);
        denoiser.processSpectrum(spectrum, Signal32(), false);
        // The first frame after set-up has no predecessor to average with; its smoothing starts
        // from its own gains.
        if (frame == 0)
            continue;
        // The target is the mean of this frame's and the previous frame's gains.
        for (int k = 0; k < bins; k += 37)
            EXPECT_NEAR(denoiser.smoothedGains.getReadPointer(0)[k],
                        0.5f * (denoiser.previousGains.getReadPointer(0)[k] + previous.getReadPointer(0)[k]), 1e-6f)
                << "frame " << frame << " bin " << k;
    }
}

// The flat gain curve stays flat at the ends of the band axis: the band smoothing weighs the edge bands by the
// part of its kernel that lies inside, where plain zero padding would pull the lowest and highest six mel bands
// (below about 120 Hz and above about 18.6 kHz) down by up to 4.8 dB even when nothing is to be removed.
TEST(DenoiserTest, MaximumAttenuationZeroLeavesEveryGainAtOne)
{
    InspectableDenoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    set(denoiser, Denoiser::maximumAttenuationIndex, 0.0f);
    // The profile lies about 40 dB above the spectrum, so the gate would close in each bin. The 0
    // dB limit alone has to hold the gains at one.
    denoiser.setNoiseProfile(Signal32(2, bins, 1.0f));
    ComplexSignal32 spectrum = randomSpectrum(2, 0.01f, 4u);
    denoiser.processSpectrum(spectrum, Signal32(), false);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < bins; ++k)
            ASSERT_NEAR(denoiser.smoothedGains.getReadPointer(c)[k], 1.0f, 1e-5f) << "bin " << k;
}

TEST(DenoiserTest, ResidualModeOutputsWhatTheReducerRemoves)
{
    const Signal32 noise = whiteNoise(2, static_cast<int>(rate), noiseRms, 26);
    const Signal32 input =
        noise.add(test::makeSine(2, noise.getNumFrames(), sineFrequency, rate, {.amplitude = sineAmplitude}));
    Signal32 outputs[2];
    for (int residual = 0; residual < 2; ++residual)
    {
        // A fresh reducer for each mode gives both runs the same history, so they compute the same
        // gains and their outputs add up to the input.
        Denoiser denoiser;
        ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
        set(denoiser, Denoiser::residualModeIndex, static_cast<float>(residual));
        outputs[residual] = test::processWhole(denoiser, input);
    }
    EXPECT_LT(test::errorDb(input, outputs[0].add(outputs[1])), -80.0);
    // Without this check a reducer that removes nothing would pass: its normal output would be the
    // input and its residual silence, and the sum would still match.
    EXPECT_GT(test::rms(outputs[1], 0, input.getNumFrames()), 0.5 * noiseRms);
}

TEST(DenoiserTest, ModeChangesRestartTheEstimatorButAdaptationTimeAloneDoesNot)
{
    InspectableDenoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    const float hopSeconds = static_cast<float>(hop / rate);
    auto frames = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ComplexSignal32 spectrum = randomSpectrum(2, 0.01f, 30u + static_cast<unsigned>(i));
            denoiser.processSpectrum(spectrum, Signal32(), false);
        }
    };
    // Outside frozen mode the estimator sees every frame twice.
    frames(5);
    // Five frames counted twice make ten hops, about 0.116 s.
    EXPECT_NEAR(denoiser.estimator.getElapsedSeconds(), 10 * hopSeconds, 1e-5f);

    set(denoiser, Denoiser::adaptationTimeIndex, 2.0f);
    frames(1);
    // The count goes on from 10 to 12 hops, so the new time constant was taken over without
    // discarding what had been estimated.
    EXPECT_NEAR(denoiser.estimator.getElapsedSeconds(), 12 * hopSeconds, 1e-5f);
    EXPECT_EQ(denoiser.estimator.getTimeConstant(), 2.0f);
    EXPECT_EQ(denoiser.estimator.getMode(), NoiseEstimator::adaptiveBroadbandMode);

    set(denoiser, Denoiser::estimationModeIndex, 1.0f);
    frames(1);
    // Back to the two hops of this one frame instead of 14, which shows that the estimator
    // restarted.
    EXPECT_NEAR(denoiser.estimator.getElapsedSeconds(), 2 * hopSeconds, 1e-5f);
    EXPECT_EQ(denoiser.estimator.getMode(), NoiseEstimator::adaptiveCombinedMode);

    setMode(denoiser, Denoiser::NoiseProfileMode::learn);
    frames(3);
    EXPECT_EQ(denoiser.estimator.getMode(), NoiseEstimator::learnMode);
    // Three learn frames, each counted twice. The frames seen in the earlier modes are gone.
    EXPECT_EQ(denoiser.estimator.getFrameCount(), 6);
}

TEST(DenoiserTest, AFrozenProfileLeavesTheEstimatorIdleAndLeavingFrozenModeRestartsIt)
{
    InspectableDenoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    const float hopSeconds = static_cast<float>(hop / rate);
    auto frames = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ComplexSignal32 spectrum = randomSpectrum(2, 0.01f, 60u + static_cast<unsigned>(i));
            denoiser.processSpectrum(spectrum, Signal32(), false);
        }
    };
    // A constant that random frames will hardly reproduce, so the checks below can tell whether
    // the stored profile or a new estimate is in use.
    denoiser.setNoiseProfile(Signal32(2, bins, 0.001f));
    setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    frames(4);
    // Nothing reads the tracker while the profile is frozen, so it is not fed.
    EXPECT_EQ(denoiser.estimator.getElapsedSeconds(), 0.0f);
    EXPECT_EQ(denoiser.getNoiseProfile(false).getReadPointer(1)[100], 0.001f);

    // Back to adaptive: the tracker starts afresh, as it would have after any mode change.
    setMode(denoiser, Denoiser::NoiseProfileMode::adaptive);
    frames(3);
    // Three frames counted twice. The four frames processed while frozen add nothing.
    EXPECT_NEAR(denoiser.estimator.getElapsedSeconds(), 6 * hopSeconds, 1e-5f);
    // The estimate has taken the place of the frozen profile, so the stored value is lost once
    // adaptive mode runs.
    EXPECT_NE(denoiser.getNoiseProfile(false).getReadPointer(1)[100], 0.001f);
}

// Quality on noise of known level -----------------------------------------------------------------------------------

/** Stereo white noise at -30 dBFS RMS: 2 s to learn from, then 2 s to reduce under a -10 dBFS RMS 1 kHz sine. */
class DenoiserQualityTest : public testing::Test
{
protected:
    // Runs once before the first test of the suite, so the tests share one pair of signals and
    // must not modify them.
    static void SetUpTestSuite()
    {
        const int frames = static_cast<int>(2 * rate);
        const Signal32 noise = whiteNoise(2, 2 * frames, noiseRms, 3);
        // Learning and testing use separate halves of one noise signal: same level and spectrum,
        // but different samples, so the profile is not matched to the very frames it is judged on.
        learnNoise = new Signal32(noise.getRegion(0, frames));
        testNoise = new Signal32(noise.getRegion(frames, frames));
    }

    // The suite owns both signals, which live until its last test has finished.
    static void TearDownTestSuite()
    {
        delete learnNoise;
        delete testNoise;
    }

    /** A frozen reducer holding the profile the wizard would learn from the noise alone. */
    static void prepareFrozen(Denoiser& denoiser)
    {
        // The format must come first, because learning reads the analysis window. ASSERT_TRUE
        // needs a function returning void, which is why the reducer is passed in by reference.
        ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
        denoiser.setNoiseProfile(learnProfileLikeTheWizard(denoiser, *learnNoise));
        setMode(denoiser, Denoiser::NoiseProfileMode::frozen);
    }

    // Each call builds and teaches its own reducer, so results for different settings do not
    // depend on the order of the calls.
    static Quality measureFrozen(float softKnee, float maximumAttenuationDb)
    {
        Denoiser denoiser;
        prepareFrozen(denoiser);
        set(denoiser, Denoiser::softKneeIndex, softKnee);
        set(denoiser, Denoiser::maximumAttenuationIndex, maximumAttenuationDb);
        return measureQuality(denoiser, *testNoise, measureStart);
    }

    // Skips the first 0.25 s, where gains and overlap are still settling. The power measurement
    // then ends at 11025 + 65536 = 76561, inside the 88200 samples of test noise.
    static constexpr int measureStart = 11025;
    static inline const Signal32* learnNoise = nullptr;
    static inline const Signal32* testNoise = nullptr;
};

TEST_F(DenoiserQualityTest, FrozenLearnedProfileRemovesTheNoiseAndKeepsTheSine)
{
    const Quality q = measureFrozen(50.0f, -48.0f);
    record(q);
    EXPECT_GE(q.reductionAwayFromSineDb, 18.0);
    // The limit is lower than the one above because the whole band includes the region around the
    // tone, where the open gate lets noise through.
    EXPECT_GE(q.reductionDb, 15.0);
    EXPECT_LE(std::abs(q.sineChangeDb), 2.0);

    // Noise alone goes down by what the knee implies for Rayleigh-distributed bin magnitudes (about 21 dB).
    Denoiser denoiser;
    // A new reducer is prepared for the run without a sine, where no tone holds any part of the
    // gate open.
    prepareFrozen(denoiser);
    const Signal32 out = test::processWhole(denoiser, *testNoise);
    const double noiseOnlyDb = 20.0 * std::log10(test::rms(*testNoise, measureStart, testNoise->getNumFrames()) /
                                                 test::rms(out, measureStart, testNoise->getNumFrames()));
    RecordProperty("noiseOnlyReductionDb", std::to_string(noiseOnlyDb));
    EXPECT_GE(noiseOnlyDb, 19.0);
}

// With the limit at -24 dB no gain falls below about 0.063, so noise cannot drop by more than 24
// dB. The lower bound makes sure that the limit does not switch the reduction off.
TEST_F(DenoiserQualityTest, MaximumAttenuationLimitsTheReduction)
{
    const Quality q = measureFrozen(50.0f, -24.0f);
    record(q);
    for (const double reductionDb : {q.reductionDb, q.reductionAwayFromSineDb})
    {
        EXPECT_GE(reductionDb, 14.0);
        EXPECT_LE(reductionDb, 24.0);
    }
    EXPECT_LE(std::abs(q.sineChangeDb), 2.0);
}

TEST_F(DenoiserQualityTest, SofterKneeReducesLess)
{
    // A softer knee has a gentler slope: fewer noise bins reach the floor, so less noise goes.
    double previousDb = std::numeric_limits<double>::infinity();
    for (float knee : {50.0f, 75.0f, 100.0f})
    {
        const Quality q = measureFrozen(knee, -48.0f);
        // Each step must cost at least 0.5 dB, so a knee parameter that has no effect would fail.
        EXPECT_LT(q.reductionAwayFromSineDb, previousDb - 0.5) << "SoftKnee " << knee;
        previousDb = q.reductionAwayFromSineDb;
    }
}

TEST(DenoiserAdaptiveQualityTest, AdaptiveBroadbandReducesNoiseUnderASteadySine)
{
    // 3 s of noise under the sine; measured over the last second, once the estimate has settled.
    const Signal32 noise = whiteNoise(2, static_cast<int>(3 * rate), noiseRms, 9);
    Denoiser denoiser;
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    // The start is chosen so that the 65536 samples of the power measurement end exactly with the
    // noise. They cover about 1.49 s, from sample 66764 on.
    const Quality q = measureQuality(denoiser, noise, static_cast<int>(3 * rate) - 65536);
    record(q);
    EXPECT_GE(q.reductionDb, 12.0);
    // The sine may lose up to 6 dB here, against 2 dB with a learned profile, since the noise is
    // now estimated while the tone is present.
    EXPECT_GE(q.sineChangeDb, -6.0);
    EXPECT_LE(q.sineChangeDb, 0.5);
}

// Allocation ------------------------------------------------------------------------------------------------------

struct AllocationCase
{
    const char* name;
    Denoiser::NoiseProfileMode mode;
    Denoiser::EstimationMode estimation;
    // Also raises the low shelf to 6 dB, so that the enabled filter has a curve that is not flat.
    bool emphasis;
    bool residual;
};

class DenoiserAllocationTest : public testing::TestWithParam<AllocationCase>
{
};

// Allocating on an audio thread can block it for an unbounded time, so once the format is set and
// the reducer reset, process must get by with the memory it already holds.
TEST_P(DenoiserAllocationTest, ProcessAllocatesNothingOnceSized)
{
    const AllocationCase param = GetParam();
    Denoiser denoiser;
    setMode(denoiser, param.mode);
    set(denoiser, Denoiser::estimationModeIndex, static_cast<float>(param.estimation));
    set(denoiser, Denoiser::enableEmphasisFilterIndex, param.emphasis ? 1.0f : 0.0f);
    set(denoiser, Denoiser::lowShelfGainIndex, param.emphasis ? 6.0f : 0.0f);
    set(denoiser, Denoiser::residualModeIndex, param.residual ? 1.0f : 0.0f);
    ASSERT_TRUE(denoiser.setFormats(stereo(), stereo()));
    // One channel of 513 bins does not match the two by 1025 in use, so this case runs with a
    // profile that has to be fitted, not just copied.
    if (param.mode == Denoiser::NoiseProfileMode::frozen)
        denoiser.setNoiseProfile(Signal32(1, 513, 0.001f));
    denoiser.reset();
    const Signal32 input = whiteNoise(2, 512 * 40, noiseRms, 27);
    // The blocks are cut beforehand because getRegion and the growing vector allocate, which would
    // spoil the count below.
    std::vector<Signal32> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(input.getRegion(i * 512, 512));

    int received = 0;
    // Placed after all preparation, so that the processing loop is what it measures.
    test::AllocationCounter counter;
    for (const Signal32& block : blocks)
        received += denoiser.process(block, false).getNumFrames();
    EXPECT_EQ(counter.count(), 0u);
    // Proves that frames really went through: 40 blocks of 512 are 20480 samples, well beyond the
    // latency of 2560. A reducer that returned nothing would otherwise pass without effort.
    EXPECT_GT(received, 0);
}

// The cases take in all three profile modes and both estimation modes, with emphasis and residual
// output switched on in one case each.
INSTANTIATE_TEST_SUITE_P(
    Modes, DenoiserAllocationTest,
    testing::Values(AllocationCase{"AdaptiveBroadband", Denoiser::NoiseProfileMode::adaptive,
                                   Denoiser::EstimationMode::broadband, false, false},
                    AllocationCase{"AdaptiveCombinedWithEmphasis", Denoiser::NoiseProfileMode::adaptive,
                                   Denoiser::EstimationMode::combined, true, false},
                    AllocationCase{"FrozenFittedProfileResidual", Denoiser::NoiseProfileMode::frozen,
                                   Denoiser::EstimationMode::broadband, false, true},
                    AllocationCase{"Learn", Denoiser::NoiseProfileMode::learn, Denoiser::EstimationMode::broadband,
                                   false, false}),
    [](const testing::TestParamInfo<AllocationCase>& testInfo) { return testInfo.param.name; });
} // namespace
} // namespace kelm::audio::denoisertest
