/*
 * Checks that NormalizeProcessor measures a signal and then scales it to a target level, for each
 * of its measurement methods. A test prepares the processor, sets method and target, passes the
 * signal to analyze with the last block flagged, and then reads the gain or calls process. The
 * last test instead runs the processor through a clip's own task and measures the result
 * independently.
 */
#include "processors/NormalizeProcessor.h"
#include "dsp/maths/ItuLoudness.h"
#include "tests/processors/ClipProcessingSupport.h"
#include "tests/processors/PresetTestSupport.h"
#include "tests/processors/SimpleProcessorTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::test::normalizeprocessortest
{
namespace
{
using audio::NormalizeProcessor;
using audio::Signal32;

using NormalizeProcessorTest = PresetFolderTest;

// The tests call this before the first analyze, so that the whole measurement runs with one method
// and one target.
void setMethod(NormalizeProcessor& processor, int method, float targetDb)
{
    processor.setParameterValue(NormalizeProcessor::measurementMethodIndex, static_cast<float>(method), nullptr, false);
    processor.setParameterValue(NormalizeProcessor::targetLevelIndex, targetDb, nullptr, false);
}

/** Analyses the signal in blocks of blockSize, the last one flagged; the gain found. */
float analyse(NormalizeProcessor& processor, const Signal32& signal, int blockSize = 4096)
{
    // A length of 44100 gives ten blocks of 4096 and a last one of 3140, which alone carries the
    // flag. An empty signal analyses nothing and returns the gain as it stands.
    for (int start = 0; start < signal.getNumFrames(); start += blockSize)
    {
        const int count = std::min(blockSize, signal.getNumFrames() - start);
        processor.analyze(signal.getRegion(start, count), start + count >= signal.getNumFrames());
    }
    return processor.getGain();
}

TEST_F(NormalizeProcessorTest, PeakAndRmsMethodsReachTheTarget)
{
    // 1 kHz sits on a whole number of cycles in 44,100 frames, so its mean square is 0.5 exactly.
    const Signal32 fullScale = makeSine(2, 44100, 1000.0, 44100.0, {.amplitude = 1.0});
    Signal32 quarterPeak(2, 1000, 0.1f);
    // The largest sample is negative and in the second channel only, so the peak must be taken by
    // magnitude and over both channels.
    quarterPeak.getWritePointer(1)[500] = -0.25f;
    // The resampler holds its newest frames back: a peak in the very last frame counts only when they are flushed.
    Signal32 lastFramePeak(2, 4000, 0.0f);
    lastFramePeak.getWritePointer(0)[3999] = 0.5f;
    struct Row
    {
        const char* what;
        int method;
        float targetDb;
        const Signal32* signal;
        double expected;
        double tolerance;
    };
    // The sample peak row expects 10^(-6/20) / 0.25 = 0.50119 / 0.25 = 2.00475. A full-scale sine
    // counts as 0 dB under AES RMS, giving 0.501, while plain RMS reads it as 0.7071, so its gain
    // is larger by the square root of 2, about 0.709.
    const Row rows[] = {
        {"sample peak", NormalizeProcessor::samplePeakMethod, -6.0f, &quarterPeak, 2.00475, 1e-5},
        {"AES RMS", NormalizeProcessor::aesRmsMethod, -6.0f, &fullScale, std::pow(10.0, -0.3), 1e-4},
        {"RMS", NormalizeProcessor::rmsMethod, -6.0f, &fullScale, std::pow(10.0, -0.3) * std::sqrt(2.0), 1e-4},
        {"true peak", NormalizeProcessor::truePeakMethod, -1.0f, &fullScale, std::pow(10.0, -0.05), 5e-3},
        {"true peak in the last frame", NormalizeProcessor::truePeakMethod, 0.0f, &lastFramePeak, 2.0, 0.1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        NormalizeProcessor processor;
        ASSERT_TRUE(prepare(processor, stereoAt()));
        setMethod(processor, row.method, row.targetDb);
        EXPECT_NEAR(analyse(processor, *row.signal), row.expected, row.tolerance);
        const Signal32 out = processor.process(*row.signal, false);
        // The allowance grows with the sample because a gain error is multiplied by it; the added
        // 1e-6 covers a sample of zero, as in the last row.
        EXPECT_NEAR(out.getReadPointer(0)[7], row.signal->getReadPointer(0)[7] * row.expected,
                    std::abs(row.signal->getReadPointer(0)[7]) * row.tolerance * 2.0 + 1e-6);
    }
}

TEST_F(NormalizeProcessorTest, RmsBlocksWeighTheSameWhateverTheirLength)
{
    NormalizeProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    setMethod(processor, NormalizeProcessor::rmsMethod, 0.0f);
    // The blocks have mean squares 0.25 and 1, averaged without regard to length to 0.625, a gain
    // of about 1.265. Weighting by frames would give about 1.97 instead.
    processor.analyze(Signal32(2, 1000, 0.5f), false);
    processor.analyze(Signal32(2, 10, 1.0f), true);
    EXPECT_NEAR(processor.getGain(), 1.0 / std::sqrt((0.25 + 1.0) / 2.0), 1e-5);
}

TEST_F(NormalizeProcessorTest, WithoutAFiniteMeasurementTheGainStaysOne)
{
    for (int method = 0; method <= 4; ++method)
    {
        SCOPED_TRACE(method);
        NormalizeProcessor silence;
        ASSERT_TRUE(prepare(silence, stereoAt()));
        // A target of 6 dB would call for a gain other than one at 0 dB, so a result of exactly
        // one shows that the target was not applied.
        setMethod(silence, method, 6.0f);
        EXPECT_EQ(analyse(silence, Signal32(2, 44100, 0.0f)), 1.0f);

        NormalizeProcessor unfinished;
        ASSERT_TRUE(prepare(unfinished, stereoAt()));
        setMethod(unfinished, method, 6.0f);
        // No block is flagged as the last, so the measurement is never completed and the gain must
        // not move.
        unfinished.analyze(makeSine(2, 44100, 440.0, 44100.0), false);
        EXPECT_EQ(unfinished.getGain(), 1.0f);
    }
}

TEST_F(NormalizeProcessorTest, PassesThroughWhenBypassedOrWithoutFormats)
{
    const Signal32 tone = makeSine(2, 2048, 440.0, 44100.0);
    NormalizeProcessor unprepared;
    EXPECT_TRUE(unprepared.analyze(tone, true));
    EXPECT_EQ(unprepared.getGain(), 1.0f);
    // Comparing storage and not samples shows that the input itself is handed back, without a
    // scaled copy being made.
    EXPECT_EQ(unprepared.process(tone, false).getStorage(), tone.getStorage());

    NormalizeProcessor processor;
    ASSERT_TRUE(prepare(processor, stereoAt()));
    setMethod(processor, NormalizeProcessor::samplePeakMethod, 0.0f);
    analyse(processor, tone);
    EXPECT_EQ(processor.process(tone, true).getStorage(), tone.getStorage());

    const audio::LatencyInfo info = processor.getLatencyInfo();
    EXPECT_EQ(info.mode, audio::LatencyInfo::analysisPassMode);
    EXPECT_EQ(info.outputLength, -1);
    EXPECT_EQ(info.latency, 0);
    EXPECT_EQ(info.rateRatio, 1.0);
}

TEST_F(NormalizeProcessorTest, ThroughAClipReachesTheLoudnessAndTruePeakTargets)
{
    const int frames = 3 * 44100;
    const Signal32 tone = makeSine(2, frames, 1000.0, 44100.0, {.amplitude = 0.1});

    auto loudnessNormalize = std::make_shared<NormalizeProcessor>();
    // No prepare call is needed here, since the clip's processing task takes the processor through
    // its whole run.
    setMethod(*loudnessNormalize, NormalizeProcessor::loudnessMethod, -23.0f);
    const Signal32 loud = readWholeClip(*applyToClip(tone, loudnessNormalize, 0, frames));
    // A separate meter measures the finished clip, so the check does not rest on the gain the
    // processor reports.
    audio::ItuLoudness meter;
    meter.prepare(stereoAt());
    meter.process(loud);
    EXPECT_NEAR(meter.getIntegratedLoudness(-70.0f, -10.0f), -23.0, 0.1);

    auto peakNormalize = std::make_shared<NormalizeProcessor>();
    setMethod(*peakNormalize, NormalizeProcessor::truePeakMethod, -1.0f);
    const Signal32 peaked = readWholeClip(*applyToClip(tone, peakNormalize, 0, frames));
    // The continuous amplitude of a 1 kHz tone is its true peak; a 4x oversampled peak is within 0.03 % of it.
    const SineFit fit = fitSine(peaked.getReadPointer(0), 4410, frames - 4410, 1000.0, 44100.0);
    // The target of -1 dB is an amplitude of about 0.891, and the tolerance is 0.5 % of that,
    // roughly 0.0045.
    EXPECT_NEAR(fit.amplitude(), std::pow(10.0, -1.0 / 20.0), 0.005 * std::pow(10.0, -1.0 / 20.0));
}
} // namespace
} // namespace kelm::test::normalizeprocessortest
