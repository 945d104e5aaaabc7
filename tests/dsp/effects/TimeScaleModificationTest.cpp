#include "dsp/effects/TimeScaleModification.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/dsp/effects/TimePitchTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
constexpr double rate = 44100.0;

void setFactor(TimeScaleModification& p, float factor)
{
    p.setParameterValue(TimeScaleModification::timeScaleFactorIndex, factor, nullptr, false);
}

/** Input pushed in blocks of blockSize; everything the stretch returns, without flushing. */
Signal32 stretchAll(TimeScaleModification& p, const Signal32& input, int blockSize = 512)
{
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(input.getNumChannels()));
    for (int start = 0; start < input.getNumFrames(); start += blockSize)
    {
        const Signal32 out =
            p.process(input.getRegion(start, std::min(blockSize, input.getNumFrames() - start)), false);
        for (int c = 0; c < out.getNumChannels(); ++c)
            rows[static_cast<std::size_t>(c)].insert(rows[static_cast<std::size_t>(c)].end(), out.getReadPointer(c),
                                                     out.getReadPointer(c) + out.getNumFrames());
    }
    Signal32 result(input.getNumChannels(), static_cast<int>(rows[0].size()));
    for (int c = 0; c < input.getNumChannels(); ++c)
        std::copy(rows[static_cast<std::size_t>(c)].begin(), rows[static_cast<std::size_t>(c)].end(),
                  result.getWritePointer(c));
    return result;
}

struct FrameSizeRow
{
    double sampleRate;
    int frameSize;
};

class TimeScaleFrameSizeTest : public ::testing::TestWithParam<FrameSizeRow>
{
};
} // namespace

TEST_P(TimeScaleFrameSizeTest, FrameSizeIsThePowerOfTwoNearestAnEightiethOfASecond)
{
    const FrameSizeRow row = GetParam();
    EXPECT_EQ(TimeScaleModification::frameSizeFor(row.sampleRate), row.frameSize);
    TimeScaleModification p;
    prepareProcessor(p, row.sampleRate, 1);
    EXPECT_EQ(p.getFrameSize(), row.frameSize);
    EXPECT_EQ(p.getOverlap(), 4);
    EXPECT_EQ(p.getLatencyInfo().latency, row.frameSize + row.frameSize / 4);
}

INSTANTIATE_TEST_SUITE_P(Rates, TimeScaleFrameSizeTest,
                         ::testing::Values(FrameSizeRow{8000, 512}, FrameSizeRow{11025, 1024},
                                           FrameSizeRow{16000, 1024}, FrameSizeRow{22050, 2048},
                                           FrameSizeRow{32000, 2048}, FrameSizeRow{38400, 2048},
                                           FrameSizeRow{44100, 4096}, FrameSizeRow{48000, 4096},
                                           FrameSizeRow{88200, 8192}, FrameSizeRow{96000, 8192},
                                           FrameSizeRow{192000, 16384}));

TEST(TimeScaleModificationTest, ReportsItsTableLatencyRatioAndSmoothing)
{
    TimeScaleModification p;
    EXPECT_EQ(p.getName(), "Time Stretch");
    expectParameterTable(p, {{0, "TimeScaleFactor", "%", 25.0f, 400.0f, 100.0f, 2}});
    prepareProcessor(p, 44100.0);
    EXPECT_EQ(p.getLatencyInfo().latency, 5120);
    EXPECT_EQ(p.getLatencyInfo().outputDelay, 0);
    EXPECT_EQ(p.getSmoothingLength(), 279);
    setFactor(p, 250.0f);
    EXPECT_DOUBLE_EQ(p.getLatencyInfo().rateRatio, 2.5);
    prepareProcessor(p, 48000.0);
    EXPECT_EQ(p.getSmoothingLength(), 256);
}

TEST(TimeScaleModificationTest, RefusesDifferingOrUnsupportedFormats)
{
    TimeScaleModification p;
    prepareProcessor(p, 44100.0, 2);
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(2, 48000.0)));
    EXPECT_FALSE(p.setFormats(makeChannelLayout(2, 44100.0), makeChannelLayout(1, 44100.0)));
    EXPECT_FALSE(p.setFormats(makeChannelLayout(1, 500.0), makeChannelLayout(1, 500.0)));
    // Refused formats leave the set-up as it was.
    EXPECT_EQ(p.getFrameSize(), 4096);
    EXPECT_EQ(p.getInputFormat().getNumChannels(), 2);
}

TEST(TimeScaleModificationTest, AtFactor100TheOutputIsTheInputFromItsFirstSample)
{
    TimeScaleModification p;
    prepareProcessor(p, rate, 2);
    const Signal32 input = makeGaussianNoise(2, 3 * 44100 / 2, 0.2, 7);
    const Signal32 output = stretchAll(p, input);
    ASSERT_GT(output.getNumFrames(), input.getNumFrames() - 5120 - 1024);
    EXPECT_LE(maxAbsDifference(output, input), 1e-5);
}

TEST(TimeScaleModificationTest, FirstHopComesOutOnceMoreThanLatencyFramesHaveArrived)
{
    TimeScaleModification p;
    prepareProcessor(p, rate, 1);
    const Signal32 input = makeImpulse(1, 8192, 3000);
    for (int start = 0; start < 5120; start += 512)
    {
        const Signal32 out = p.process(input.getRegion(start, 512), false);
        EXPECT_EQ(out.getNumChannels(), 0);
        EXPECT_EQ(out.getNumFrames(), 0);
    }
    const Signal32 first = p.process(input.getRegion(5120, 1), false);
    ASSERT_EQ(first.getNumChannels(), 1);
    ASSERT_EQ(first.getNumFrames(), 1024);
    const Signal32 rest = p.process(input.getRegion(5121, 8192 - 5121), false);
    const Signal32 output = concatenate(first, rest);
    ASSERT_GT(output.getNumFrames(), 3001);
    int peak = 0;
    for (int t = 0; t < output.getNumFrames(); ++t)
        if (std::abs(output.getReadPointer(0)[t]) > std::abs(output.getReadPointer(0)[peak]))
            peak = t;
    EXPECT_EQ(peak, 3000);
    EXPECT_NEAR(output.getReadPointer(0)[3000], 1.0f, 1e-5f);
}

namespace
{
struct RepetitionRow
{
    float factor;
    std::vector<int> pattern;
};

class TimeScaleRepetitionTest : public ::testing::TestWithParam<RepetitionRow>
{
};
} // namespace

TEST_P(TimeScaleRepetitionTest, SynthesizesEachFrameAsOftenAsTheFactorSays)
{
    const RepetitionRow row = GetParam();
    TimeScaleModification p;
    prepareProcessor(p, rate, 1);
    setFactor(p, row.factor);
    const Signal32 noise = makeGaussianNoise(1, 2 * 44100, 0.1, 3);
    // One analysis frame per hop once the first frame is in.
    p.process(noise.getRegion(0, 4097), false);
    long long before = p.getSynthesizedFrameCount();
    EXPECT_EQ(before, row.pattern.front());
    const int hop = p.getHopSize();
    for (int frame = 1; frame < 24; ++frame)
    {
        p.process(noise.getRegion(4097 + (frame - 1) * hop, hop), false);
        const long long now = p.getSynthesizedFrameCount();
        EXPECT_EQ(now - before, row.pattern[static_cast<std::size_t>(frame) % row.pattern.size()]) << "frame " << frame;
        before = now;
    }

    // Over two seconds the output is factor times as long as the input consumed, within one hop.
    TimeScaleModification q;
    prepareProcessor(q, rate, 1);
    setFactor(q, row.factor);
    const Signal32 out = stretchAll(q, noise);
    const double consumed = noise.getNumFrames() - 4096;
    EXPECT_NEAR(out.getNumFrames(), consumed * row.factor / 100.0, hop * row.factor / 100.0 + hop);
}

INSTANTIATE_TEST_SUITE_P(Factors, TimeScaleRepetitionTest,
                         ::testing::Values(RepetitionRow{200.0f, {2}}, RepetitionRow{150.0f, {2, 1}},
                                           RepetitionRow{400.0f, {4}}, RepetitionRow{100.0f, {1}},
                                           RepetitionRow{50.0f, {1, 0}}, RepetitionRow{25.0f, {1, 0, 0, 0}}));
