/*
 * Checks a dither processor with noise shaping: the grid its output lies on, the statistics and
 * spectrum of the error it adds, and when it designs its filter anew. Signals pass block by block
 * through one processor, so its state runs on across block edges. The error is output minus input
 * at the same frame, which needs a processor without delay. The design count and the seed show
 * whether a call caused new work.
 */
#include "dsp/effects/Dithering.h"
#include "dsp/maths/RealFft.h"
#include "dsp/maths/WindowFunctions.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ditheringtest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
// The last block may be short: 100000 frames make 195 blocks of 512 and one of 160.
Signal32 runBlocks(Dithering& p, const Signal32& x, int blockSize = 512)
{
    Signal32 out(x.getNumChannels(), x.getNumFrames());
    for (int start = 0; start < x.getNumFrames(); start += blockSize)
    {
        const int n = std::min(blockSize, x.getNumFrames() - start);
        out.copyFrom(start, p.process(x.getRegion(start, n), false));
    }
    return out;
}

// q is the number of steps per unit. The callers pass powers of two, so the product is exact in
// float and the comparison needs no tolerance. A NaN fails because it is unequal to itself.
bool onGrid(const Signal32& s, float q)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
        {
            const float r = s.getReadPointer(c)[t] * q;
            if (r != std::nearbyint(r))
                return false;
        }
    return true;
}
} // namespace

TEST(DitheringTest, ParameterTableAndName)
{
    Dithering p;
    // After index, name and unit come the lowest, highest and default value. The default of 16
    // bits is why tests that leave the resolution alone work with 32768 steps per unit.
    expectParameterTable(p, {{0, "TargetResolution", "bits", 8, 24, 16, 0},
                             {1, "MaxNoiseShapingLevel", "dB", 0, 48, 24, 1},
                             {2, "DitherLevel", "%", 0, 100, 100, 1},
                             {3, "FilterLength", "ms", 0.1f, 5, 1, 2}});
    EXPECT_EQ(p.getName(), "Dither");
}

TEST(DitheringTest, DesignSizesAndFilterLengths)
{
    struct Row
    {
        double rate;
        float lengthMs;
        int taps;
        int designSize;
    };
    // The taps are length times rate, rounded to the nearest whole number: 44.1 gives 44, 0.8
    // gives 1 and 0.4 gives 0. The last row is thus a setting without noise shaping.
    const Row rows[] = {{44100.0, 1.0f, 44, 2048},
                        {48000.0, 1.0f, 48, 2048},
                        {96000.0, 5.0f, 480, 4096},
                        {8000.0, 0.1f, 1, 256},
                        {4000.0, 0.1f, 0, 128}};
    for (const Row& row : rows)
    {
        Dithering p;
        p.setParameterValue(Dithering::filterLengthIndex, row.lengthMs, nullptr, false);
        prepareProcessor(p, row.rate, 1);
        EXPECT_EQ(p.getFilterLength(), row.taps) << row.rate;
        EXPECT_EQ(p.getDesignSize(), row.designSize) << row.rate;
    }
}

TEST(DitheringTest, OutputLiesOnTheTargetGrid)
{
    for (int bits : {8, 16, 24})
    {
        Dithering p;
        p.setParameterValue(Dithering::targetResolutionIndex, static_cast<float>(bits), nullptr, false);
        prepareProcessor(p, 44100.0);
        const Signal32 out = runBlocks(p, makeGaussianNoise(2, 4096, 0.2, 1));
        // Signed samples of n bits have 2^(n-1) steps per unit: 128 at 8 bits, 8388608 at 24.
        EXPECT_TRUE(onGrid(out, std::ldexp(1.0f, bits - 1))) << bits;
    }
}

TEST(DitheringTest, SilenceBecomesShapedDitherOfAFewSteps)
{
    Dithering p;
    prepareProcessor(p, 44100.0);
    const Signal32 out = runBlocks(p, Signal32(2, 8192, 0.0f));
    EXPECT_TRUE(onGrid(out, 32768.0f));
    const double steps = peakOf(out, 0, 8192) * 32768.0;
    EXPECT_GE(steps, 1.0);
    EXPECT_LE(steps, 12.0);
    // Triangular dither with rounding has an rms error of half a step, so a larger value shows
    // that shaping added power.
    EXPECT_GT(rms(out, 0, 8192), 0.5 / 32768.0);
}

TEST(DitheringTest, PlainDitherErrorHasTheTriangularVarianceAndIsUncorrelated)
{
    // At 4 kHz the shortest filter rounds to no taps: plain dithered rounding.
    Dithering p;
    p.setParameterValue(Dithering::targetResolutionIndex, 8.0f, nullptr, false);
    p.setParameterValue(Dithering::filterLengthIndex, 0.1f, nullptr, false);
    prepareProcessor(p, 4000.0);
    // With any taps the error would be shaped, and the variance expected below would not apply.
    ASSERT_EQ(p.getFilterLength(), 0);
    const Signal32 x = makeGaussianNoise(2, 100000, 0.1, 5);
    const Signal32 y = runBlocks(p, x);
    double e2 = 0.0, x2 = 0.0, ex = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < x.getNumFrames(); ++t)
        {
            const double xv = x.getReadPointer(c)[t];
            const double e = y.getReadPointer(c)[t] - xv;
            e2 += e * e;
            x2 += xv * xv;
            ex += e * xv;
        }
    const double step = 1.0 / 128.0;
    const double variance = e2 / (2.0 * x.getNumFrames());
    // Triangular dither two steps wide has a variance of step²/6 and the rounding adds step²/12,
    // together step²/4.
    EXPECT_NEAR(decibels(variance / (step * step / 4.0)), 0.0, 0.2);
    // Over 200000 samples, chance alone gives a correlation near 0.002, well under the limit.
    EXPECT_LT(std::abs(ex / std::sqrt(e2 * x2)), 0.01);
}

TEST(DitheringTest, ShapedErrorSpectrumFollowsTheReportedResponse)
{
    const double rate = 44100.0;
    Dithering p;
    prepareProcessor(p, rate, 1);
    const int frames = 3 * 44100;
    const Signal32 x = makeGaussianNoise(1, frames, 0.05, 7);
    const Signal32 y = runBlocks(p, x);
    // Averaged Hann-windowed periodogram of the error, scaled so that white noise of variance s2 reads s2 per bin.
    const int n = 4096;
    const Signal32 window = makeHannWindow(1, n);
    double windowPower = 0.0;
    for (int t = 0; t < n; ++t)
        windowPower += static_cast<double>(window.getReadPointer(0)[t]) * window.getReadPointer(0)[t];
    RealFft fft;
    fft.setSize(n);
    std::vector<double> psd(static_cast<std::size_t>(n / 2 + 1), 0.0);
    Signal32 segment(1, n);
    ComplexSignal32 spectrum(1, n / 2 + 1);
    int segments = 0;
    // Segments overlap by half, which gives 63 of them here; frames after the last full segment
    // are not used.
    for (int start = 0; start + n <= frames; start += n / 2, ++segments)
    {
        for (int t = 0; t < n; ++t)
            segment.getWritePointer(0)[t] =
                (y.getReadPointer(0)[start + t] - x.getReadPointer(0)[start + t]) * window.getReadPointer(0)[t];
        fft.forward(segment, spectrum);
        for (int k = 0; k <= n / 2; ++k)
            psd[static_cast<std::size_t>(k)] += std::norm(spectrum.getReadPointer(0)[k]) / windowPower;
    }
    const double step = 1.0 / 32768.0;
    const double floorDb = 10.0 * std::log10(step * step / 4.0);
    // The bands are a third of an octave wide. The narrowest, around 100 Hz, runs from 89.1 to
    // 112.2 Hz and holds bins 9 and 10, at 96.9 and 107.7 Hz, so count is not zero.
    for (double centre = 100.0; centre <= 16000.0; centre *= std::pow(2.0, 1.0 / 3.0))
    {
        const double lo = centre / std::pow(2.0, 1.0 / 6.0);
        const double hi = centre * std::pow(2.0, 1.0 / 6.0);
        double sum = 0.0;
        int count = 0;
        for (int k = static_cast<int>(std::ceil(lo * n / rate)); k * rate / n < hi; ++k, ++count)
            sum += psd[static_cast<std::size_t>(k)] / segments;
        const double measuredDb = 10.0 * std::log10(sum / count);
        // The reported response is relative to plain dither, so the floor of about -96.3 dB at 16
        // bits is added.
        const double expectedDb =
            p.getNoiseShapingResponse(static_cast<float>(lo), static_cast<float>(hi), 1).getReadPointer(0)[0] + floorDb;
        EXPECT_NEAR(measuredDb, expectedDb, 1.5) << centre;
    }
}

TEST(DitheringTest, EqualFormatsTwiceNeitherReseedsNorResets)
{
    Dithering p;
    prepareProcessor(p, 44100.0);
    const int seed = p.getSeed();
    const int designs = p.getDesignCount();
    const AudioFormat format = makeChannelLayout(2, 44100.0);
    // Setting the formats already in force is accepted but must do no work; a new seed would show
    // that the noise had been restarted.
    EXPECT_TRUE(p.setFormats(format, format));
    EXPECT_EQ(p.getSeed(), seed);
    EXPECT_EQ(p.getDesignCount(), designs);
    EXPECT_FALSE(p.setFormats(format, makeChannelLayout(1, 44100.0)));
    EXPECT_FALSE(p.setFormats(format, makeChannelLayout(2, 48000.0)));
}

TEST(DitheringTest, ARefusedPairStaysRefusedAndChangesNothing)
{
    // The formats were stored before they were checked: the same refused pair asked again answered true.
    const AudioFormat format = makeChannelLayout(2, 44100.0);
    const std::pair<AudioFormat, AudioFormat> refused[] = {{format, makeChannelLayout(1, 44100.0)},
                                                           {format, makeChannelLayout(2, 48000.0)}};
    for (const auto& [input, output] : refused)
    {
        Dithering p;
        prepareProcessor(p, 44100.0);
        const int designs = p.getDesignCount();
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            EXPECT_FALSE(p.setFormats(input, output)) << output.sampleRate << " attempt " << attempt;
            EXPECT_EQ(p.getOutputFormat(), format);
            EXPECT_EQ(p.getDesignCount(), designs);
        }
        // After two refusals the processor still runs in its earlier format, with two channels on
        // the 16-bit grid.
        const Signal32 out = p.process(Signal32(2, 512, 0.25f), false);
        EXPECT_EQ(out.getNumChannels(), 2);
        EXPECT_TRUE(onGrid(out, 32768.0f));
    }
}

TEST(DitheringTest, ResponseRequestDesignsOnceForAPendingChange)
{
    Dithering p;
    prepareProcessor(p, 44100.0);
    const int designs = p.getDesignCount();
    p.setParameterValue(Dithering::filterLengthIndex, 2.0f, nullptr, false);
    // The response is asked for before any block is processed, so this call has to carry out the
    // pending design itself. The next process call must then find it done, which is why the count
    // stays at one more than before.
    const Signal32 response = p.getNoiseShapingResponse(20.0f, 20000.0f, 32);
    EXPECT_EQ(response.getNumFrames(), 32);
    EXPECT_EQ(p.getDesignCount(), designs + 1);
    p.process(Signal32(2, 512, 0.0f), false);
    EXPECT_EQ(p.getDesignCount(), designs + 1);
    EXPECT_EQ(p.getFilterLength(), 88);
}

TEST(DitheringTest, ValuesBeyondFullScalePassUnlimited)
{
    Dithering p;
    prepareProcessor(p, 44100.0);
    const Signal32 out = runBlocks(p, Signal32(2, 2048, 1.5f));
    // Both frames lie in the last block, after 1536 frames of settling. Twenty steps leave room
    // for the shaped dither.
    EXPECT_NEAR(out.getReadPointer(0)[2000], 1.5, 20.0 / 32768.0);
    EXPECT_NEAR(out.getReadPointer(1)[2047], 1.5, 20.0 / 32768.0);
}
} // namespace ditheringtest
