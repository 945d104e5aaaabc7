/*
 * Checks the Deconvolution by colouring signals in a known way and measuring how far its
 * correction undoes that. The source filter is either learnt from the input while it runs or
 * handed over with setSourceFilter, and its effect is read back as a correction curve, an impulse
 * response or processed audio. The helpers form a chain: peaking colours noise, run streams it in
 * blocks, and thirdOctaveLevels with largestDeviation turn the result into one figure in dB. The
 * other tests cover refused formats and filters, bypass, emphasis, latency and memory use.
 */
#include "dsp/restoration/Deconvolution.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/LongBlockRestarts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace kelm::test::deconvolutiontest
{
namespace
{
using audio::Deconvolution;
using D = Deconvolution;

constexpr double rate = 44100.0;
constexpr int block = 512;

// Streams the input in blocks of 512, the last one shorter if need be. Each result is written at
// the position its input came from, which works because the processor has no latency and returns
// as many frames as it gets.
Signal32 run(Deconvolution& p, const Signal32& input, bool bypass = false)
{
    Signal32 out(input.getNumChannels(), input.getNumFrames());
    for (int start = 0; start < input.getNumFrames(); start += block)
    {
        const int n = std::min(block, input.getNumFrames() - start);
        out.copyFrom(start, p.process(input.getRegion(start, n), bypass));
    }
    return out;
}

/** The Audio EQ Cookbook peaking filter applied to every channel. */
Signal32 peaking(const Signal32& x, double centreHz, double gainDb, double q)
{
    // This is the square root of the linear gain. It multiplies alpha in the numerator and divides
    // it in the denominator, so the gain at the centre is a * a: for 10 dB, a = 1.778 and a * a =
    // 3.162.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = 2.0 * std::numbers::pi * centreHz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    // All other coefficients are divided by a0, so the recursion below needs no division per
    // sample.
    const double a0 = 1.0 + alpha / a;
    const double b0 = (1.0 + alpha * a) / a0, b1 = -2.0 * std::cos(w) / a0, b2 = (1.0 - alpha * a) / a0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha / a) / a0;
    Signal32 y(x.getNumChannels(), x.getNumFrames());
    for (int c = 0; c < x.getNumChannels(); ++c)
    {
        // The state is kept in double and starts at zero for each channel, so channels do not
        // influence one another.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (int t = 0; t < x.getNumFrames(); ++t)
        {
            const double in = x.getReadPointer(c)[t];
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older values must move first: setting x1 before x2 would put the current input
            // into both. The commas run from left to right.
            x2 = x1, x1 = in, y2 = y1, y1 = out;
            y.getWritePointer(c)[t] = static_cast<float>(out);
        }
    }
    return y;
}

/** Third-octave band powers (centres 100 Hz ... 10 kHz) of channel 0 over [start, start + length), averaged over
    Hann-windowed frames of 8192. */
std::vector<double> thirdOctaveLevels(const Signal32& x, int start, int length)
{
    // At 44100 Hz a bin is 5.38 Hz wide, so even the lowest band, 89 to 112 Hz, holds four bins.
    constexpr int n = 8192;
    audio::RealFft fft;
    fft.setSize(n);
    const Signal32 window = audio::makeHannWindow(1, n);
    std::vector<double> power(n / 2 + 1, 0.0);
    std::vector<float> frame(n);
    std::vector<std::complex<float>> spectrum(n / 2 + 1);
    // Frames overlap by half, and only those that fit wholly into the range are used. The length
    // must be at least 8192, or no power is gathered and the logarithm is taken of zero.
    for (int s = start; s + n <= start + length; s += n / 2)
    {
        for (int i = 0; i < n; ++i)
            frame[static_cast<std::size_t>(i)] = x.getReadPointer(0)[s + i] * window.getReadPointer(0)[i];
        fft.forward(frame.data(), spectrum.data());
        for (int k = 0; k <= n / 2; ++k)
            power[static_cast<std::size_t>(k)] += std::norm(spectrum[static_cast<std::size_t>(k)]);
    }
    std::vector<double> bands;
    for (int b = 0; b <= 20; ++b)
    {
        // Ten bands per decade: b = 0 gives 100 Hz, b = 10 gives 1 kHz and b = 20 gives 10 kHz.
        // The edges lie a sixth of an octave to either side.
        const double centre = 100.0 * std::pow(10.0, b / 10.0);
        double sum = 0.0;
        for (int k = 1; k <= n / 2; ++k)
        {
            const double f = k * rate / n;
            if (f >= centre * std::pow(2.0, -1.0 / 6.0) && f < centre * std::pow(2.0, 1.0 / 6.0))
                sum += power[static_cast<std::size_t>(k)];
        }
        // The levels are relative, since the window gain and the number of frames stay in them.
        // Both cancel when two results over the same length are subtracted.
        bands.push_back(10.0 * std::log10(sum));
    }
    return bands;
}

/** Largest deviation from the mean of a - b over the bands, in dB. */
double largestDeviation(const std::vector<double>& a, const std::vector<double>& b)
{
    // Taking out the mean makes the measure blind to an overall gain, so only the shape counts.
    // Differences of 3, 3 and 6 dB have a mean of 4 and a worst deviation of 2. Both vectors must
    // be non-empty and equally long.
    double mean = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        mean += a[i] - b[i];
    mean /= static_cast<double>(a.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i] - mean));
    return worst;
}

TEST(DeconvolutionTest, ParametersAndSizes)
{
    Deconvolution p;
    EXPECT_EQ(p.getName(), "Unveil");
    EXPECT_EQ(p.getNumParameters(), D::parameterCount);
    // Only some rows are listed. The indices show three groups of twelve points: active flags from
    // 7, frequencies from 19 to 30, and levels up to 42.
    expectParameterTable(p, {{0, "EstimationMode", "", 0, 2, 1, 0},
                             {1, "EstimationThreshold", "dB", -112, -12, -36, 1},
                             {2, "FilterLength", "ms", 1, 20, 10, 1},
                             {3, "TargetModel", "", 0, 5, 0, 0},
                             {4, "MasterGain", "dB", -24, 24, 0, 1},
                             {5, "EnableAnalyzers", "", 0, 1, 1, 0},
                             {6, "EnableEmphasis", "", 0, 1, 0, 0},
                             {7, "PointActive1", "", 0, 1, 1, 0},
                             {8, "PointActive2", "", 0, 1, 0, 0},
                             {19, "PointFrequency1", "Hz", 20, 24000, 1000, 1},
                             {30, "PointFrequency12", "Hz", 20, 24000, 1000, 1},
                             {42, "PointLevel12", "%", 0, 100, 100, 1}});
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    EXPECT_EQ(p.getFftSize(), 8192);
    EXPECT_EQ(p.getAnalyzerFftSize(), 4096);
    // The hop is 30 ms, 0.03 * 44100 = 1323. The coefficient count is the default filter length of
    // 10 ms plus one: 441 + 1 = 442.
    EXPECT_EQ(p.getAnalyzerHop(), 1323);
    EXPECT_EQ(p.getFilterCoefficientCount(), 442);
    EXPECT_EQ(p.getLatencyInfo().latency, 0);
    EXPECT_FALSE(p.setFormats(layout(2), layout(1)));
    EXPECT_FALSE(p.setFormats(layout(1), layout(1, 48000.0)));
    EXPECT_EQ(p.getInputFormat(), layout(2));
    ASSERT_TRUE(p.setFormats(layout(1, 96000.0), layout(1, 96000.0)));
    EXPECT_EQ(p.getFftSize(), 16384);
}

TEST(DeconvolutionTest, QuietInputIsNeverLearntAndOnlyTheMasterGainApplies)
{
    Deconvolution p;
    setParameter(p, D::masterGainIndex, 6.0f);
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    // An amplitude of 0.001 is -60 dB, well under the default estimation threshold of -36 dB. The
    // source filter therefore stays empty, the curve stays at 1, and 6 dB of master gain is the
    // only change.
    const Signal32 quiet = makeSine(2, 44100, 440.0, rate, {.amplitude = 0.001});
    const Signal32 out = run(p, quiet);
    EXPECT_TRUE(p.getSourceFilter().coefficients.isEmpty());
    const Signal32 curve = p.getCorrectionCurve();
    for (int k = 0; k < curve.getNumFrames(); ++k)
        ASSERT_FLOAT_EQ(curve.getReadPointer(0)[k], 1.0f);
    EXPECT_LT(maxAbsDifference(quiet.multiplyByConstant(std::pow(10.0f, 6.0f / 20.0f)), out), 1e-6);
}

struct Colouring
{
    const char* name;
    double centreHz;
    double gainDb;
    double q;
};

class DeconvolutionKnownAnswer : public ::testing::TestWithParam<Colouring>
{
};

TEST_P(DeconvolutionKnownAnswer, LearntColouringIsEqualisedWithAMinimumPhaseFilter)
{
    const Colouring row = GetParam();
    Deconvolution p;
    setParameter(p, D::targetModelIndex, 5.0f);
    setParameter(p, D::estimationModeIndex, 1.0f);
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    const int frames = 5 * 44100;
    // The noise has a level of 0.1, or -20 dB, which is over the estimation threshold, and a fixed
    // seed, so each run of the test sees the same samples.
    const Signal32 white = makeGaussianNoise(1, frames, 0.1, 21);
    const Signal32 coloured = peaking(white, row.centreHz, row.gainDb, row.q);
    const Signal32 out = run(p, coloured);

    // Measuring starts after three seconds, giving the learnt filter time to settle. The remaining
    // two seconds hold 20 overlapping frames of 8192.
    const int start = 3 * 44100;
    // The reference is the very noise that was coloured, so its random ups and downs per band
    // cancel in the difference and only the filters' effect remains.
    const std::vector<double> reference = thirdOctaveLevels(white, start, frames - start);
    const double inputOff = largestDeviation(thirdOctaveLevels(coloured, start, frames - start), reference);
    const double outputOff = largestDeviation(thirdOctaveLevels(out, start, frames - start), reference);
    // Shows that the colouring is there to begin with; without this a weak input could meet the
    // output limit with no correction at all.
    EXPECT_GT(inputOff, 6.0);
    EXPECT_LE(outputOff, 1.5);
    RecordProperty("inputDeviationDb", std::to_string(inputOff));
    RecordProperty("outputDeviationDb", std::to_string(outputOff));

    const Signal32 h = p.getCorrectionResponse();
    ASSERT_EQ(h.getNumFrames(), 2205);
    // 441 of the 2205 samples are the first 10 ms out of 50. Nearly all the energy has to sit
    // there, as it does in a minimum-phase response, where a linear-phase one would be centred
    // later.
    EXPECT_GE(energy(h, 0, 441) / energy(h, 0, h.getNumFrames()), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Peaks, DeconvolutionKnownAnswer,
                         ::testing::Values(Colouring{"BoostAt1k", 1000.0, 10.0, 2.0},
                                           Colouring{"CutAt3k", 3000.0, -10.0, 1.0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

/** The prediction-error polynomial of a resonance at hz for a rate: its response dips there. */
Signal32 resonance(double hz, double sampleRate)
{
    Signal32 a(1, 3);
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    a.getWritePointer(0)[0] = 1.0f;
    a.getWritePointer(0)[1] = static_cast<float>(-2.0 * 0.99 * std::cos(w));
    a.getWritePointer(0)[2] = static_cast<float>(0.99 * 0.99);
    return a;
}

TEST(DeconvolutionTest, AFilterFromAnotherRateCorrectsTheFrequencyItWasLearntAt)
{
    // Regression: a filter learnt at a lower rate was used bin for bin, shifting it up by the rate ratio.
    for (const double current : {22050.0, 44100.0, 48000.0, 96000.0})
    {
        Deconvolution p;
        setParameter(p, D::targetModelIndex, 5.0f);
        setParameter(p, D::estimationModeIndex, 2.0f);
        ASSERT_TRUE(p.setFormats(layout(1, current), layout(1, current)));
        p.setSourceFilter(resonance(1000.0, 44100.0), 44100.0);
        const Signal32 curve = p.getCorrectionCurve();
        const float* c = curve.getReadPointer(0);
        // The search skips bin 0 but measures the distance from c, so lowest is the true bin
        // number.
        const int lowest = static_cast<int>(std::min_element(c + 1, c + curve.getNumFrames()) - c);
        // Converts the bin to Hz at the current rate and allows two bins of error. Used bin for
        // bin at 96 kHz, the dip would turn up near 1000 * 96000 / 44100 = 2177 Hz.
        EXPECT_NEAR(lowest * current / p.getFftSize(), 1000.0, 2.0 * current / p.getFftSize()) << current;
        // Above the learnt Nyquist frequency the curve holds its last value.
        EXPECT_TRUE(std::isfinite(c[curve.getNumFrames() - 1]));
        EXPECT_GT(c[curve.getNumFrames() - 1], 0.0f) << current;
    }
}

TEST(DeconvolutionTest, UnusableFiltersAreRefused)
{
    Deconvolution p;
    setParameter(p, D::estimationModeIndex, 2.0f);
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    const Signal32 good = resonance(1000.0, rate);
    p.setSourceFilter(good, rate);
    Signal32 bad = good.getRegion(0, 3);
    // One NaN among valid coefficients must be enough for a refusal. The change is made in bad
    // only, since good serves as the reference for the comparison below.
    bad.getWritePointer(0)[1] = std::nanf("");
    p.setSourceFilter(bad, rate);
    p.setSourceFilter(good.getRegion(0, 2), 0.0);
    p.setTargetFilter(good, -1.0);
    // After a NaN coefficient, a rate of zero and a negative rate, the one valid source filter
    // must still be stored. The target filter never received a valid one, so none is present.
    const D::RatedFilter stored = p.getSourceFilter();
    EXPECT_EQ(stored.sampleRate, rate);
    ASSERT_EQ(stored.coefficients.getNumFrames(), 3);
    EXPECT_EQ(maxAbsDifference(stored.coefficients, good), 0.0);
    EXPECT_FALSE(p.hasTargetFilter());
    // More coefficients than the transform holds are cut to it.
    p.setSourceFilter(Signal32(1, 20000, 0.0f), rate);
    // 20000 coefficients are cut to 8192, the transform size at this rate.
    EXPECT_EQ(p.getSourceFilter().coefficients.getNumFrames(), 8192);
}

TEST(DeconvolutionTest, BypassPassesTheInputWhileLearningGoesOn)
{
    Deconvolution p;
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    const Signal32 noise = peaking(makeGaussianNoise(2, 44100, 0.1, 4), 2000.0, 8.0, 1.0);
    // Bypass is on for the whole run, so the 442 coefficients found afterwards can only have been
    // learnt under bypass. The output is compared exactly, as no filter or gain may touch it.
    const Signal32 out = run(p, noise, true);
    EXPECT_EQ(maxAbsDifference(out, noise), 0.0);
    EXPECT_EQ(p.getSourceFilter().coefficients.getNumFrames(), 442);
    EXPECT_EQ(p.getSourceFilter().sampleRate, rate);
    const auto [input, output] = p.getAnalyzerSpectra();
    // Half the analyzer's transform size of 4096, plus one bin.
    EXPECT_EQ(input.getNumFrames(), 2049);
    EXPECT_EQ(output.getNumFrames(), 2049);
}

TEST(DeconvolutionTest, DefaultEmphasisPointLeavesTheCorrectionUnchanged)
{
    Deconvolution plain;
    Deconvolution emphasised;
    setParameter(emphasised, D::enableEmphasisIndex, 1.0f);
    // Both processors get the same settings, so the emphasis switch is their only difference. The
    // default point has a level of 100 %, which must leave the curve as it is.
    for (Deconvolution* p : {&plain, &emphasised})
    {
        setParameter(*p, D::estimationModeIndex, 2.0f);
        setParameter(*p, D::targetModelIndex, 1.0f);
        ASSERT_TRUE(p->setFormats(layout(1), layout(1)));
        p->setSourceFilter(resonance(700.0, rate), rate);
    }
    EXPECT_LT(maxAbsDifference(plain.getCorrectionCurve(), emphasised.getCorrectionCurve()), 1e-5);
    // A point at 0 % removes the correction there: flat.
    setParameter(emphasised, D::firstPointLevelIndex, 0.0f);
    // Gives the changed level one block in which to take effect before the curve is read. The
    // block is silent, so it brings no signal of its own.
    emphasised.process(Signal32(1, 64, 0.0f), false);
    const Signal32 flat = emphasised.getCorrectionCurve();
    for (int k = 1; k < flat.getNumFrames(); ++k)
        ASSERT_FLOAT_EQ(flat.getReadPointer(0)[k], 1.0f) << k;
}

TEST(DeconvolutionTest, ProcessAllocatesNothingOnceSized)
{
    Deconvolution p;
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    // No warm-up block follows here: every buffer must already have its size from setFormats, so
    // the very first block is counted as well.
    p.reset();
    const Signal32 noise = peaking(makeGaussianNoise(2, 40 * block, 0.1, 8), 1500.0, 6.0, 1.0);
    std::vector<Signal32> blocks;
    for (int start = 0; start < noise.getNumFrames(); start += block)
        blocks.push_back(noise.getRegion(start, block));
    AllocationCounter counter;
    for (const Signal32& b : blocks)
        p.process(b, false);
    EXPECT_EQ(counter.count(), 0u);
    // Proves that a filter was learnt during the counted blocks, so the zero count covers the
    // estimation and not only the filtering.
    EXPECT_FALSE(p.getSourceFilter().coefficients.isEmpty());
}

TEST(DeconvolutionTest, AddsNoLatency)
{
    Deconvolution p;
    ASSERT_TRUE(p.setFormats(layout(1), layout(1)));
    // The impulse sits at frame 100, so a delay would show up as a shifted peak and not be hidden
    // at the very start.
    const ImpulseProbeResult result = probeImpulse(p, {.impulsePosition = 100});
    EXPECT_EQ(result.peakIndex, 100);
    EXPECT_NEAR(result.peakValue, 1.0f, 1e-5f);
    EXPECT_EQ(result.lag, 0);
    EXPECT_EQ(p.getLatencyInfo().latency, 0);
}

// Regression: a block longer than the buffers (the device thread's, in the catalogue: 27 frees at the first) grew the
// input queue, the correction filter's outputs and the returned block, freeing the old ones on the audio thread. It
// now runs in slices of the buffers' size: the first may grow only the returned block, freeing nothing, and later
// ones, restarts between them, allocate and free nothing; every frame comes out, none lost to the slices.
TEST(DeconvolutionTest, ALongBlockFreesNothingAndKeepsEveryFrame)
{
    Deconvolution p;
    ASSERT_TRUE(p.setFormats(layout(2), layout(2)));
    p.setIntSetting(block);
    // 20557 frames are 40 blocks of 512 and a rest of 77, so the last slice is a partial one and
    // frames lost at its edge would be noticed.
    const int longFrames = 5 * 4096 + 77;
    // Too quiet to be learnt: the filter stays flat and passes the input at the master gain (0 dB).
    const Signal32 input = makeGaussianNoise(2, longFrames, 0.0005, 5);
    (void)run(p, input.getRegion(0, 4 * block));
    {
        AllocationCounter counter;
        const Signal32 output = p.process(input, false);
        // Only frees are checked here, since the returned block may still grow once. The runs
        // after the restarts must show neither allocations nor frees.
        EXPECT_EQ(counter.frees(), 0u) << "the first long block";
        ASSERT_EQ(output.getNumFrames(), longFrames);
        EXPECT_LT(maxAbsDifference(input, output), 1e-6);
    }
    const auto runs = runLongBlocksAfterRestarts(p, input, block);
    ASSERT_EQ(runs.size(), 3u);
    for (std::size_t restart = 0; restart < runs.size(); ++restart)
    {
        EXPECT_EQ(runs[restart].frames, longFrames);
        EXPECT_EQ(runs[restart].allocations, 0u) << "restart " << restart;
        EXPECT_EQ(runs[restart].frees, 0u) << "restart " << restart;
    }
}
} // namespace
} // namespace kelm::test::deconvolutiontest
