/*
 * Runs a StatisticsTask over clips made from synthetic signals whose measurements can be worked
 * out by hand. The measure helper imports the signal, executes the task to its end and hands it
 * back for its results to be read. A table covers RMS, mean, extremes and zero crossings; separate
 * tests cover true peaks between the samples and loudness.
 */
#include "editing/StatisticsTask.h"

#include "tests/editing/AnalysisTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace statisticstasktest
{

using namespace kelm;
using namespace kelm::audio;
using editing::StatisticsTask;
using test::TaskRecorder;

namespace
{
constexpr double rate = 44100.0;

// The task runs inside execute, so the results are complete when it returns. The recorder takes
// the task's events, and an abort shows up as a failure here with its message, before the caller
// compares numbers.
std::unique_ptr<StatisticsTask> measure(const Signal32& audio, int oversampling = 4)
{
    auto clip = test::importClipOf(audio, rate);
    TaskRecorder recorder;
    auto task = std::make_unique<StatisticsTask>(clip, Selection(), oversampling, &recorder);
    task->execute();
    EXPECT_TRUE(recorder.completed()) << recorder.abortMessage();
    EXPECT_EQ(recorder.events.front().text, "Statistics");
    return task;
}

Signal32 generate(int frames, const std::function<float(int)>& sample)
{
    Signal32 s(1, frames);
    for (int t = 0; t < frames; ++t)
        s.getWritePointer(0)[t] = sample(t);
    return s;
}
} // namespace

// The expected extremes include 0: a signal that stays below zero reports a maximum of 0 at frame
// 0, as in ConstantNegative. Positions name the first frame that reaches the extreme. Only the RMS
// uses the tolerance of the row.
struct StatisticsRow
{
    const char* name;
    std::function<float(int)> sample;
    double rms;
    double mean;
    float minimum;
    std::int64_t minimumPosition;
    float maximum;
    std::int64_t maximumPosition;
    std::uint64_t zeroCrossings;
    double tolerance;
};

class StatisticsTableTest : public testing::TestWithParam<StatisticsRow>
{
};

TEST_P(StatisticsTableTest, KnownSignalGivesItsMeasurements)
{
    const StatisticsRow& row = GetParam();
    const auto task = measure(generate(44100, row.sample));
    EXPECT_NEAR(task->getRms()[0], row.rms, row.tolerance);
    EXPECT_NEAR(task->getMean()[0], row.mean, 1e-6);
    EXPECT_NEAR(task->getMinimumSample()[0], row.minimum, 1e-6);
    EXPECT_EQ(task->getMinimumSamplePosition()[0], row.minimumPosition);
    EXPECT_NEAR(task->getMaximumSample()[0], row.maximum, 1e-6);
    EXPECT_EQ(task->getMaximumSamplePosition()[0], row.maximumPosition);
    // The count starts as if the signal had been non-negative before frame 0, so ConstantNegative
    // has one crossing although it never changes sign. The square has 44100 / 50 = 882 runs and
    // starts positive, which gives 881 crossings.
    EXPECT_EQ(task->getZeroCrossings()[0], row.zeroCrossings);
    EXPECT_EQ(task->getSamplesSeen(), 44100);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StatisticsTableTest,
    testing::Values(
        // Period of 100 samples: +1 then -1; the first of each run holds the peak's position.
        StatisticsRow{"FullScaleSquare", [](int i) { return (i / 50) % 2 == 0 ? 1.0f : -1.0f; }, 1.0, 0.0, -1.0f, 50,
                      1.0f, 0, 881, 1e-9},
        // 441 periods of 100 samples: each goes negative once, and all but the last come back.
        StatisticsRow{"UnitSine",
                      [](int i) { return static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 100.0)); },
                      std::sqrt(0.5), 0.0, -1.0f, 75, 1.0f, 25, 881, 1e-4},
        StatisticsRow{"ConstantNegative", [](int) { return -0.5f; }, 0.5, -0.5, -0.5f, 0, 0.0f, 0, 1, 1e-6},
        StatisticsRow{"NeverNegative", [](int i) { return i % 2 == 0 ? 0.0f : 0.25f; }, std::sqrt(0.25 * 0.25 / 2.0),
                      0.125, 0.0f, 0, 0.25f, 1, 0, 1e-6}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StatisticsTaskTest, TruePeakFindsTheCrestBetweenSamples)
{
    // fs / 4 at 45 degrees: every sample sits at +-0.7071, the crests of 1 fall between them.
    const auto task = measure(
        generate(44100, [](int t)
                 { return static_cast<float>(std::sin(std::numbers::pi / 2.0 * t + std::numbers::pi / 4.0)); }));
    EXPECT_NEAR(task->getMaximumSample()[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(task->getMinimumSample()[0], -std::sqrt(0.5), 1e-6);
    // The first crest lies at t = 0.5, two quarter-frame steps after sample 0, so fourfold
    // oversampling has a point right on it. The 2 percent allow for the interpolation filter.
    EXPECT_GE(task->getMaximumTruePeak()[0], 0.98f);
    EXPECT_LE(task->getMinimumTruePeak()[0], -0.98f);
    EXPECT_LE(task->getMaximumTruePeak()[0], 1.02f);
    EXPECT_EQ(task->getOversampling(), 4);
}

TEST(StatisticsTaskTest, TruePeakPositionCountsOversampledFramesAndTheTailIsFlushed)
{
    // A single click in the last sample: only the flush brings its oversampled copy out.
    constexpr int frames = 44100;
    const auto task = measure(generate(frames, [](int t) { return t == frames - 1 ? 0.9f : 0.0f; }));
    EXPECT_EQ(task->getMaximumSamplePosition()[0], frames - 1);
    EXPECT_NEAR(task->getMaximumTruePeak()[0], 0.9f, 0.05f);
    // The position counts oversampled frames, so it has to be divided by the oversampling factor
    // to get a source frame: 4 x 44099 = 176396.
    EXPECT_NEAR(static_cast<double>(task->getMaximumTruePeakPosition()[0]), 4.0 * (frames - 1), 2.0);
}

TEST(StatisticsTaskTest, StereoSineAtMinus20DbfsReadsMinus20Lufs)
{
    test::SineShape shape;
    shape.amplitude = 0.1;
    // The meter's 3 s windows start partly silent: over 40 s they stay below the 10th percentile that the
    // range ignores, and weigh little in the integrated value.
    const auto task = measure(test::makeSine(2, 40 * 44100, 1000.0, rate, shape), 1);
    // Each channel has a mean square of 0.1 x 0.1 / 2 = 0.005, and loudness adds the channels up:
    // 0.01, or -20 dB. One channel alone would read about 3 dB less.
    EXPECT_NEAR(task->getIntegratedLoudness(), -20.0f, 0.1f);
    // The partly silent windows make up at most 3 of 40 seconds, 7.5 percent, which is below the
    // ignored 10 percent. A much shorter signal would bring them into the range.
    EXPECT_NEAR(task->getLoudnessRange(), 0.0f, 0.5f);
    ASSERT_EQ(task->getRms().size(), 2u);
    EXPECT_NEAR(task->getRms()[1], 0.1 * std::sqrt(0.5), 1e-5);
}
} // namespace statisticstasktest
