/*
 * Checks the two-pass removal of a constant offset per channel. analyze() first receives the
 * signal in blocks, with a flag on the last one, and averages the block means; process() then
 * subtracts the result from the signal. The offsets are the state shared by both passes: they
 * start at zero, survive reset() and are cleared by setFormats().
 */
#include "dsp/effects/RemoveOffset.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace removeoffsettest
{

using namespace kelm::audio;
using namespace kelm::test;

TEST(RemoveOffsetTest, DescribesItselfAsATwoPassProcessor)
{
    RemoveOffset p;
    const LatencyInfo info = p.getLatencyInfo();
    EXPECT_EQ(info.mode, LatencyInfo::analysisPassMode);
    EXPECT_EQ(info.latency, 0);
    EXPECT_EQ(info.outputDelay, 0);
    EXPECT_EQ(info.rateRatio, 1.0);
    EXPECT_EQ(info.outputLength, -1);
    EXPECT_EQ(p.getName(), "Remove DC Offset");
    EXPECT_EQ(p.getProcessorId().toString(), "{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}");
    EXPECT_EQ(p.getNumParameters(), 0);
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 48000.0)));
}

TEST(RemoveOffsetTest, RemovesPerChannelOffsetsOfWholePeriodSines)
{
    RemoveOffset p;
    prepareProcessor(p, 44100.0);
    // 441 Hz: 100 frames a period, so every 1,000-frame block holds whole periods.
    Signal32 clean = makeSine(2, 4000, 441.0, 44100.0);
    Signal32 shifted;
    shifted.assignCopyOf(clean);
    const float offsets[] = {0.25f, -0.5f};
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 4000; ++t)
            shifted.getWritePointer(c)[t] += offsets[c];
    // The whole signal is analysed before any of it is processed; the flag marks the fourth block
    // as the last.
    for (int b = 0; b < 4; ++b)
        p.analyze(shifted.getRegion(b * 1000, 1000), b == 3);
    for (int b = 0; b < 4; ++b)
    {
        const Signal32 out = p.process(shifted.getRegion(b * 1000, 1000), false);
        EXPECT_LT(maxAbsDifference(clean.getRegion(b * 1000, 1000), out), 1e-6) << b;
    }
}

// The offset is the mean of the block means, not of all frames: (1.0 + 0.0) / 2 = 0.5, where
// weighting by length would give 1000 / 1010, about 0.99.
TEST(RemoveOffsetTest, EveryBlockWeighsTheSame)
{
    RemoveOffset p;
    prepareProcessor(p, 44100.0, 1);
    p.analyze(Signal32(1, 1000, 1.0f), false);
    p.analyze(Signal32(1, 10, 0.0f), true);
    EXPECT_DOUBLE_EQ(p.getOffsets()[0], 0.5);
}

TEST(RemoveOffsetTest, PassesInputBeforeAnalysisAndWhenBypassed)
{
    RemoveOffset p;
    prepareProcessor(p, 44100.0);
    const Signal32 x = makeGaussianNoise(2, 512, 0.2, 3);
    // Before analysis the offsets are zero, so the input passes bit for bit.
    EXPECT_EQ(maxAbsDifference(x, p.process(x, false)), 0.0);
    p.analyze(Signal32(2, 512, 0.3f), true);
    EXPECT_EQ(maxAbsDifference(x, p.process(x, true)), 0.0);
    EXPECT_NEAR(maxAbsDifference(x, p.process(x, false)), 0.3, 1e-5); // a float block mean
}

TEST(RemoveOffsetTest, EmptyMissingAndNonFiniteAnalysisInputIsHarmless)
{
    RemoveOffset p;
    prepareProcessor(p, 44100.0);
    p.analyze(Signal32(2, 100, 0.4f), false);
    p.analyze(Signal32(2, 0), false); // 0/0 would poison every later offset
    EXPECT_NEAR(p.getOffsets()[0], 0.4, 1e-6);
    Signal32 bad(1, 100, 0.4f); // the second row is missing: silence
    bad.getWritePointer(0)[0] = std::numeric_limits<float>::quiet_NaN();
    bad.getWritePointer(0)[1] = std::numeric_limits<float>::infinity();
    p.analyze(bad, true);
    const auto offsets = p.getOffsets();
    // Non-finite samples count as zero but stay in the length: the block mean is 98 x 0.4 / 100 =
    // 0.392, and (0.4 + 0.392) / 2 = 0.396. The empty block is not counted, or the divisor would
    // be 3.
    EXPECT_NEAR(offsets[0], (0.4 + 0.4 * 98.0 / 100.0) / 2.0, 1e-6);
    // The row that was not supplied has mean 0, so (0.4 + 0) / 2 = 0.2.
    EXPECT_NEAR(offsets[1], 0.2, 1e-6);
    EXPECT_TRUE(std::isfinite(p.process(Signal32(2, 64, 0.1f), false).getReadPointer(1)[0]));
}

// The processing task resets its chain between the analysis pass and the processing pass.
TEST(RemoveOffsetTest, ResetKeepsTheMeasurementAndSetFormatsRestartsIt)
{
    RemoveOffset p;
    prepareProcessor(p, 44100.0);
    p.analyze(Signal32(2, 100, 0.25f), true);
    p.reset();
    EXPECT_NEAR(p.getOffsets()[1], 0.25, 1e-7);
    const AudioFormat format = makeChannelLayout(2, 44100.0);
    // Setting the very same format again still clears the measurement.
    ASSERT_TRUE(p.setFormats(format, format));
    EXPECT_EQ(p.getOffsets(), std::vector<double>(2, 0.0));
}
} // namespace removeoffsettest
