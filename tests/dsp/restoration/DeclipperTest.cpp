/*
 * Checks the Declipper through its set-up, its repair of clipped samples and its level histograms.
 * Some tests build a windowed frame and its spectrum by hand, give them to processSpectrum and
 * then read the runs it found. Others send whole signals through processWhole, whose output lines
 * up with the input and can be subtracted from it sample by sample. Formats are set before
 * anything is processed, because the frame size and the analysis window follow from them. The test
 * signals are fixed sums of sines or constant levels, so the error limits are repeatable.
 */
#include "dsp/restoration/Declipper.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/RealFft.h"
#include "dsp/signals/SignalOperations.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kelm::audio::declippertest
{
namespace
{
using namespace kelm::test;

constexpr double rate = 44100.0;
constexpr double twoPi = 2.0 * std::numbers::pi;

/** Four tones (one dominant) scaled so the signal peaks at peak. */
Signal32 makeFourTones(int channels, int frames, double peak)
{
    const double frequencies[] = {180.0, 421.0, 867.0, 1433.0};
    // The amplitudes add up to 1.0, so the raw sum cannot exceed 1. The peak it really reaches
    // depends on how the phases meet, which is why it is measured below and not assumed.
    const double amplitudes[] = {0.5, 0.2, 0.15, 0.15};
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
        {
            // The 0.7 * i term keeps the tones from all starting at zero, and adding c shifts
            // every tone by one radian per channel, so the channels differ.
            double v = 0.0;
            for (int i = 0; i < 4; ++i)
                v += amplitudes[i] * std::sin(twoPi * frequencies[i] * t / rate + 0.7 * i + c);
            s.getWritePointer(c)[t] = static_cast<float>(v);
        }
    // One peak is taken over all channels, so they keep their relative levels and only the loudest
    // is sure to reach peak. The signal needs at least one non-zero sample, because largest is the
    // divisor.
    float largest = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            largest = std::max(largest, std::abs(s.getReadPointer(c)[t]));
    s.multiplyByConstantInPlace(static_cast<float>(peak) / largest);
    return s;
}

// Takes the upper limit first, while clampToRange takes the lower one first. Samples beyond a
// limit become exactly that limit, which the later comparison with the clip level relies on.
Signal32 hardClip(const Signal32& s, float upper, float lower)
{
    return clampToRange(s, lower, upper);
}

struct GeometryCase
{
    double sampleRate;
    int frameSize;
    int latency;
};

class DeclipperGeometryTest : public testing::TestWithParam<GeometryCase>
{
};

TEST_P(DeclipperGeometryTest, FrameAndLatencyFollowTheSampleRate)
{
    const auto& p = GetParam();
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(2, p.sampleRate), layout(2, p.sampleRate)));
    EXPECT_EQ(d.getFrameSize(), p.frameSize);
    EXPECT_EQ(d.getOverlap(), 4);
    EXPECT_EQ(d.getLatencyInfo().latency, p.latency);
}

// Latency is one frame plus one hop: at an overlap of 4, 4096 + 4096 / 4 = 5120. The frame size
// moves in powers of two with the rate, so a frame lasts about 85 to 93 ms in each row.
INSTANTIATE_TEST_SUITE_P(Rates, DeclipperGeometryTest,
                         testing::Values(GeometryCase{44100.0, 4096, 5120}, GeometryCase{48000.0, 4096, 5120},
                                         GeometryCase{96000.0, 8192, 10240}, GeometryCase{22050.0, 2048, 2560}));

TEST(DeclipperTest, RefusesMismatchedFormatsAndKeepsItsGeometry)
{
    Declipper d;
    EXPECT_EQ(d.getName(), "Fullcrest");
    // A valid set-up must come first, so that the refused calls have a geometry they could spoil.
    // They differ in channel count, in sample rate, and in having no channels at all.
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    EXPECT_FALSE(d.setFormats(layout(2), layout(1)));
    EXPECT_FALSE(d.setFormats(layout(2), layout(2, 48000.0)));
    EXPECT_FALSE(d.setFormats(layout(0), layout(0)));
    EXPECT_EQ(d.getFrameSize(), 4096);
    EXPECT_EQ(d.getInputFormat(), layout(2));
}

TEST(DeclipperTest, ParametersHaveTheirNamesUnitsRangesAndDefaults)
{
    Declipper d;
    ASSERT_EQ(d.getNumParameters(), 6);
    // After the unit come the lowest value, the highest value and the default. Other tests lean on
    // the defaults: both thresholds stand at -6 dB, a level of about 0.501, so a signal peaking at
    // 0.45 counts as unclipped.
    expectParameterTable(d, {{0, "UpperThreshold", "dB", -48, 0, -6, 1},
                             {1, "LowerThreshold", "dB", -48, 0, -6, 1},
                             {2, "LinkThresholds", "", 0, 1, 1, 0},
                             {3, "InputGain", "dB", -48, 12, 0, 1},
                             {4, "OutputGain", "dB", -48, 12, 0, 1},
                             {5, "QualityFactor", "%", 0, 100, 50, 1}});
}

TEST(DeclipperTest, QualityFactorSetsTheIterationCount)
{
    // The rows fit 4 + 0.64 * quality, rounded down to an even number. Quality 3 gives 5.92 and so
    // 4, quality 4 gives 6.56 and so 6, and quality 50 gives exactly 36.
    const std::vector<std::pair<float, int>> rows = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 6}, {50, 36}, {100, 68}};
    for (const auto& [quality, iterations] : rows)
        EXPECT_EQ(Declipper::getIterationCount(quality), iterations) << quality;
}

TEST(DeclipperTest, CosineSegmentsFollowTheirFormulas)
{
    const int count = 9;
    const double step = std::numbers::pi / 11.0;
    // Segments include both ends, k = 0 to count, so the buffers need count + 1 samples.
    std::vector<float> source(count + 1);
    for (int k = 0; k <= count; ++k)
        source[static_cast<std::size_t>(k)] = 0.1f * static_cast<float>(k);
    std::vector<float> cosine(count + 1);
    addCosineSegment(source.data(), cosine.data(), count, step, 0.25f, -0.5f, SegmentShape::cosine);
    std::vector<float> sine = source;
    // Source and destination are the same buffer here, so the call has to read a sample before it
    // overwrites it. The cosine call above covers separate buffers.
    addCosineSegment(sine.data(), sine.data(), count, step, 0.0f, 0.3f, SegmentShape::sine);
    for (int k = 0; k <= count; ++k)
    {
        const auto i = static_cast<std::size_t>(k);
        // The two shapes start at different phases. The cosine begins one step in, running from pi
        // / 11 to 10 pi / 11 for a count of 9, while the sine begins at zero and leaves the first
        // sample as it was.
        EXPECT_NEAR(cosine[i], source[i] + 0.25 - 0.5 * std::cos((k + 1) * step), 1e-6);
        EXPECT_NEAR(sine[i], source[i] + 0.3 * std::sin(k * step), 1e-6);
    }
}

/** A frame as the spectral base hands it over: the signal times the analysis window, and its spectrum. */
struct WindowedFrame
{
    Signal32 frame;
    ComplexSignal32 spectrum;
};

// Formats must be set on d first, since its analysis window is used, and the signal must be as
// long as that window. A frame of n samples gives n / 2 + 1 bins, so 4096 gives 2049.
WindowedFrame windowFrame(const Declipper& d, const Signal32& signal)
{
    WindowedFrame w{signal.multiply(d.getAnalysisWindow()), {}};
    RealFft fft;
    fft.setSize(w.frame.getNumFrames());
    w.spectrum = ComplexSignal32(w.frame.getNumChannels(), w.frame.getNumFrames() / 2 + 1);
    fft.forward(w.frame, w.spectrum);
    return w;
}

TEST(DeclipperTest, RunsSplitAtSignChangesAndOpenRunsWaitForALaterFrame)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    const int n = 4096;
    // The background of 0.2 lies under the default threshold of about 0.501 and the stretches at
    // 0.9 lie over it, so only the stretches count as clipped.
    Signal32 s(1, n, 0.2f);
    float* x = s.getWritePointer(0);
    for (int i = 1000; i <= 1004; ++i)
        x[i] = 0.9f;
    for (int i = 2000; i <= 2002; ++i)
        x[i] = 0.9f;
    // This stretch follows the positive one without a gap. Only the change of sign at 2003
    // separates them, so merging neighbours by level alone would give one run from 2000 to 2006.
    for (int i = 2003; i <= 2006; ++i)
        x[i] = -0.9f;
    // Covers samples 4090 to 4094, leaving just one unclipped sample before the frame ends. It is
    // the fourth stretch, yet three runs are expected: this one is not reported for this frame.
    for (int i = n - 6; i <= n - 2; ++i)
        x[i] = 0.9f;
    WindowedFrame w = windowFrame(d, s);
    d.processSpectrum(w.spectrum, w.frame, false);
    const auto& runs = d.getLastRuns();
    ASSERT_EQ(runs.size(), 3u);
    // Both ends of a run are inclusive: 1000 to 1004 are the five raised samples.
    EXPECT_EQ(runs[0].first, 1000);
    EXPECT_EQ(runs[0].last, 1004);
    EXPECT_EQ(runs[1].first, 2000);
    EXPECT_EQ(runs[1].last, 2002);
    EXPECT_EQ(runs[2].first, 2003);
    EXPECT_EQ(runs[2].last, 2006);
}

TEST(DeclipperTest, FrameWithoutClippedSamplesIsReturnedUnchanged)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    WindowedFrame w = windowFrame(d, makeFourTones(1, 4096, 0.45));
    // The bins are copied before the call, so the comparison stays meaningful even if the returned
    // spectrum shares its storage with the one passed in.
    ComplexSignal32 expected(1, 2049);
    copyComplexSamples(w.spectrum.getReadPointer(0), expected.getWritePointer(0), 2049);
    const ComplexSignal32 out = d.processSpectrum(w.spectrum, w.frame, false);
    EXPECT_TRUE(d.getLastRuns().empty());
    for (int k = 0; k < 2049; ++k)
        ASSERT_EQ(out.getReadPointer(0)[k], expected.getReadPointer(0)[k]);
}

TEST(DeclipperTest, UnclippedInputPassesUnchanged)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    const int frames = 30000;
    const Signal32 x = makeFourTones(2, frames, 0.45);
    const Signal32 y = test::processWhole(d, x);
    // The limit is -100 dB and not equality, because the stream passes through windows, transforms
    // and overlapping frames, which round. The single-frame test above can demand exact bins.
    EXPECT_LT(decibels(energy(y.subtract(x), 0, frames) / energy(x, 0, frames)), -100.0);
}

TEST(DeclipperTest, ImpulseBelowTheThresholdComesOutAtItsPlaceWithinTheLatency)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    // The unit impulse stays below full scale between the two gains.
    setParameter(d, Declipper::upperThresholdIndex, 0.0f);
    // The impulse is seen at 10^(-1/20) = 0.891, under the 0 dB threshold of 1.0. The output gain
    // of +1 dB then brings it back to 1, so a peak of 1 is still expected.
    setParameter(d, Declipper::inputGainIndex, -1.0f);
    setParameter(d, Declipper::outputGainIndex, 1.0f);
    const auto result = test::probeImpulse(d);
    EXPECT_EQ(result.peakIndex, 0);
    EXPECT_NEAR(result.peakValue, 1.0f, 1e-4f);
    // The lag is the latency from the geometry table for 44100 Hz, while the peak index of 0 is
    // the place of the impulse with that lag taken out.
    EXPECT_EQ(result.lag, 5120);
}

TEST(DeclipperTest, RepairsHardClippedTones)
{
    const int frames = static_cast<int>(0.75 * rate);
    const Signal32 original = makeFourTones(1, frames, 1.0);
    // The signal is clipped exactly at the default threshold of -6 dB, so flattened samples equal
    // level and do not exceed it. The test for them therefore has to use >=.
    const float level = std::pow(10.0f, -6.0f / 20.0f);
    const Signal32 clipped = hardClip(original, level, -level);

    std::vector<int> clippedSamples;
    // One frame length is left out at each end, so the start and end of the stream do not enter
    // the measurement. The share is taken over the same frames - 8192 samples.
    for (int t = 4096; t < frames - 4096; ++t)
        if (std::abs(clipped.getReadPointer(0)[t]) >= level)
            clippedSamples.push_back(t);
    const double share = static_cast<double>(clippedSamples.size()) / (frames - 8192);
    // Guards the test signal itself: between 25 and 35 % of the samples must be clipped, or the
    // improvements demanded below would mean something else.
    ASSERT_GT(share, 0.25);
    ASSERT_LT(share, 0.35);

    // Sums the error only where the input was clipped. Elsewhere the clipped signal already equals
    // the original, so before would have nothing to improve on.
    const auto errorOnClipped = [&](const Signal32& y)
    {
        double e = 0.0;
        for (const int t : clippedSamples)
        {
            const double d = static_cast<double>(y.getReadPointer(0)[t]) - original.getReadPointer(0)[t];
            e += d * d;
        }
        return e;
    };
    const double before = errorOnClipped(clipped);
    // Quality 50 runs 36 iterations and must gain 25 dB; quality 0 runs 4 and must gain 12 dB.
    // Each row gets its own Declipper, so no state carries over.
    for (const auto& [quality, wantedDb] : std::vector<std::pair<float, double>>{{50.0f, 25.0}, {0.0f, 12.0}})
    {
        Declipper d;
        ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
        setParameter(d, Declipper::qualityFactorIndex, quality);
        const Signal32 y = test::processWhole(d, clipped, {4096});
        EXPECT_GT(decibels(before / errorOnClipped(y)), wantedDb) << "quality " << quality;
    }
}

// Regression: a frame without kept samples had no finite scale for its estimate and came out as NaN.
TEST(DeclipperTest, FrameWithoutKeptSamplesKeepsItsInput)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    const int frames = 20000;
    Signal32 square(1, frames);
    // A square wave of 100 samples per half period at full scale: every sample lies beyond the
    // thresholds, so nothing is left to estimate from.
    for (int t = 0; t < frames; ++t)
        square.getWritePointer(0)[t] = (t / 100) % 2 ? -1.0f : 1.0f;
    const Signal32 y = test::processWhole(d, square);
    for (int t = 0; t < frames; ++t)
        ASSERT_TRUE(std::isfinite(y.getReadPointer(0)[t])) << t;
    EXPECT_LT(decibels(energy(y.subtract(square), 0, frames) / energy(square, 0, frames)), -100.0);
}

TEST(DeclipperTest, BypassStillAppliesTheGainsAndKeepsTheHistograms)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    setParameter(d, Declipper::inputGainIndex, 6.0f);
    setParameter(d, Declipper::outputGainIndex, -12.0f);
    const int frames = 20000;
    // With 6 dB of input gain the peak of 0.8 becomes about 1.6, far over the threshold. An output
    // equal to the scaled input therefore shows that bypass skips the repair while both gains
    // still apply.
    const Signal32 x = makeFourTones(2, frames, 0.8);
    const Signal32 y = test::processWhole(d, x, {512, true});
    const Signal32 expected = x.multiplyByConstant(decibelsToGain(6.0f) * decibelsToGain(-12.0f));
    EXPECT_LT(decibels(energy(y.subtract(expected), 0, frames) / energy(expected, 0, frames)), -100.0);

    Signal32 in;
    Signal32 out;
    d.getLevelHistograms(in, out);
    ASSERT_EQ(in.getNumFrames(), 512);
    ASSERT_EQ(out.getNumFrames(), 512);
    // The input histogram is taken before the gain: nothing beyond 0.8.
    EXPECT_EQ(in.getReadPointer(0)[500], 0.0f);
    EXPECT_NEAR(getSum(in), 2.0, 1e-3);
}

TEST(DeclipperTest, HistogramsCountLevelsAndIgnoreEmptyBlocks)
{
    Signal32 block(2, 4, 0.5f);
    block.getWritePointer(1)[0] = -0.25f;
    block.getWritePointer(1)[1] = 7.0f;
    const Signal32 h = Declipper::computeLevelHistogram(block);
    // Each channel adds 1 in total, so a sample in a block of four counts 0.25. Level 0.5 falls in
    // bin 383: four samples of channel 0 and two of channel 1 make 1.5. Level -0.25 falls in bin
    // 192, and 7.0 is held to the last bin, 511.
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[383], 1.5f);
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[192], 0.25f);
    EXPECT_FLOAT_EQ(h.getReadPointer(0)[511], 0.25f);
    EXPECT_NEAR(getSum(h), 2.0, 1e-6);

    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    Signal32 in;
    Signal32 out;
    d.getLevelHistograms(in, out);
    EXPECT_TRUE(in.isEmpty());
    d.process(block, false);
    // An empty block must leave the stored histogram alone; the 1.5 read below still comes from
    // the block before it.
    d.process(Signal32(2, 0), false);
    d.getLevelHistograms(in, out);
    ASSERT_FALSE(in.isEmpty());
    EXPECT_FLOAT_EQ(in.getReadPointer(0)[383], 1.5f);
    d.reset();
    d.getLevelHistograms(in, out);
    EXPECT_TRUE(in.isEmpty());
}

TEST(DeclipperTest, AnalyzeClipLevelsFindsTheClipLevelsOfEachSign)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(1), layout(1)));
    // With nothing processed there is no histogram to read, and both thresholds move from their
    // default of -6 dB to 0 dB.
    d.analyzeClipLevels();
    EXPECT_EQ(d.getParameterValue(Declipper::upperThresholdIndex), 0.0f);
    EXPECT_EQ(d.getParameterValue(Declipper::lowerThresholdIndex), 0.0f);

    const Signal32 clipped = hardClip(makeFourTones(1, 8192, 1.0), 0.5f, -0.25f);
    d.process(clipped, false);
    // The link must be off before the analysis, or both sides would receive one common value.
    setParameter(d, Declipper::linkThresholdsIndex, 0.0f);
    d.analyzeClipLevels();
    // The threshold is set one bin inside the clip level, so the clipped samples lie beyond it.
    // Level 0.5 is in bin 383, and bin 382 gives 0.495 or -6.1 dB; level -0.25 is in bin 192, and
    // bin 193 gives 0.245 or -12.2 dB.
    EXPECT_NEAR(d.getParameterValue(Declipper::upperThresholdIndex), 20.0 * std::log10(2.0 * 382 / 511 - 1), 1e-4);
    EXPECT_NEAR(d.getParameterValue(Declipper::lowerThresholdIndex), 20.0 * std::log10(1.0 - 2.0 * 193 / 511), 1e-4);
    EXPECT_NEAR(d.getParameterValue(Declipper::upperThresholdIndex), -6.1, 0.05);
    EXPECT_NEAR(d.getParameterValue(Declipper::lowerThresholdIndex), -12.2, 0.05);

    // The same histogram is analysed again, now linked: both thresholds take the one nearer to
    // zero level, -12.2 dB.
    setParameter(d, Declipper::linkThresholdsIndex, 1.0f);
    d.analyzeClipLevels();
    EXPECT_NEAR(d.getParameterValue(Declipper::upperThresholdIndex), -12.2, 0.05);
    EXPECT_NEAR(d.getParameterValue(Declipper::lowerThresholdIndex), -12.2, 0.05);
}

TEST(DeclipperTest, ProcessAllocatesNothingOnceSized)
{
    Declipper d;
    ASSERT_TRUE(d.setFormats(layout(2), layout(2)));
    setParameter(d, Declipper::qualityFactorIndex, 0.0f);
    setParameter(d, Declipper::outputGainIndex, -1.0f);
    setParameter(d, Declipper::inputGainIndex, 1.0f);
    // Clipped at 0.5 and raised by 1 dB the flat parts reach 0.56, over the threshold of 0.501, so
    // the counted blocks include repair work and not just the unclipped path.
    const Signal32 x = hardClip(makeFourTones(2, 6 * 2048, 1.0), 0.5f, -0.5f);
    std::vector<Signal32> blocks;
    for (int b = 0; b < 6; ++b)
        blocks.push_back(x.getRegion(b * 2048, 2048));
    // This first call lets buffers and the returned block reach their size. The reset then clears
    // the signal state, and the blocks were cut beforehand so that their own memory is not
    // counted.
    Signal32 y = d.process(blocks[0], false);
    d.reset();
    test::AllocationCounter counter;
    for (const Signal32& block : blocks)
        y = d.process(block, false);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace kelm::audio::declippertest
