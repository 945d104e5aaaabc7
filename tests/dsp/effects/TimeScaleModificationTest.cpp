/*
 * Pushes generated noise, sines and clicks through TimeScaleModification in blocks and checks how
 * much audio comes out, when it comes out and how it sounds. A test prepares its processor for a
 * sample rate, sets a factor in percent where 100 is not wanted, and then calls process repeatedly
 * on the same instance, which carries the stream from block to block. The shared helper joins the
 * returned blocks without flushing, so expected lengths leave out the 4096-frame analysis frame
 * still being filled. Frame counts are compared exactly, while frequency, level and click
 * positions get tolerances.
 */
#include "dsp/effects/TimeScaleModification.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/dsp/effects/TimePitchTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace timescalemodificationtest
{

using namespace kelm::audio;
using namespace kelm::test;

namespace
{
constexpr double rate = 44100.0;

void setFactor(TimeScaleModification& p, float factor)
{
    // The factor is a percentage of the input length, so 200 doubles the length and 250 is
    // reported as a rateRatio of 2.5.
    p.setParameterValue(TimeScaleModification::timeScaleFactorIndex, factor, nullptr, false);
}

/** Input pushed in blocks of blockSize; everything the stretch returns, without flushing. */
Signal32 stretchAll(TimeScaleModification& p, const Signal32& input, int blockSize = 512)
{
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(input.getNumChannels()));
    for (int start = 0; start < input.getNumFrames(); start += blockSize)
    {
        // The last block may be short: 66150 frames in blocks of 512 end with one of 102, and the
        // region must not reach past the input.
        const Signal32 out =
            p.process(input.getRegion(start, std::min(blockSize, input.getNumFrames() - start)), false);
        // Until enough input has arrived the stretch returns a signal with zero channels, so
        // looping over the output's own channel count skips those blocks.
        for (int c = 0; c < out.getNumChannels(); ++c)
            rows[static_cast<std::size_t>(c)].insert(rows[static_cast<std::size_t>(c)].end(), out.getReadPointer(c),
                                                     out.getReadPointer(c) + out.getNumFrames());
    }
    // The length comes from channel 0, so the input needs at least one channel. Audio still held
    // inside the processor is not part of the result.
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
    // The expected sizes fit the power of two nearest 0.08 s: 44100 Hz gives 3528 and so 4096,
    // 8000 Hz gives 640 and so 512. At 38400 Hz the value 3072 lies midway between 2048 and 4096,
    // and the row pins the smaller one.
    EXPECT_EQ(TimeScaleModification::frameSizeFor(row.sampleRate), row.frameSize);
    TimeScaleModification p;
    prepareProcessor(p, row.sampleRate, 1);
    EXPECT_EQ(p.getFrameSize(), row.frameSize);
    EXPECT_EQ(p.getOverlap(), 4);
    // Latency is one frame plus one hop, a hop being a quarter of the frame at overlap 4: 4096 +
    // 1024 = 5120 at 44100 Hz.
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
    // The frame is 4096 at both rates, yet the smoothing length drops from 279 to 256, so it has
    // to follow the sample rate and be renewed on every prepare.
    EXPECT_EQ(p.getSmoothingLength(), 256);
}

TEST(TimeScaleModificationTest, RefusesDifferingOrUnsupportedFormats)
{
    TimeScaleModification p;
    prepareProcessor(p, 44100.0, 2);
    // Each call breaks one rule: the rates differ, the channel counts differ, or both sides agree
    // on a rate of 500 Hz that is not supported.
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
    // Without a flush the output ends early, by at most the 5120 latency frames and one hop of
    // 1024. The bound also stops an almost empty output from passing the comparison below.
    ASSERT_GT(output.getNumFrames(), input.getNumFrames() - 5120 - 1024);
    EXPECT_LE(maxAbsDifference(output, input), 1e-5);
}

TEST(TimeScaleModificationTest, BypassFlagIsIgnored)
{
    // Stretching is the processor's whole job: a bypassed stretch still changes the length.
    TimeScaleModification p;
    prepareProcessor(p, rate, 1);
    setFactor(p, 200.0f);
    const Signal32 input = makeGaussianNoise(1, 44100, 0.2, 5);
    std::int64_t produced = 0;
    for (int start = 0; start + 441 <= input.getNumFrames(); start += 441)
        produced += p.process(input.getRegion(start, 441), true).getNumFrames();
    // A bypass that was obeyed would give about 44100 frames. The expected 80008 with a tolerance
    // of 3072 excludes that, the tolerance being one stretched hop of 2048 plus one plain hop.
    EXPECT_NEAR(static_cast<double>(produced), 2.0 * (44100 - 4096), 2.0 * 1024 + 1024);
}

TEST(TimeScaleModificationTest, FirstHopComesOutOnceMoreThanLatencyFramesHaveArrived)
{
    TimeScaleModification p;
    prepareProcessor(p, rate, 1);
    const Signal32 input = makeImpulse(1, 8192, 3000);
    // Ten blocks of 512 deliver exactly the 5120 latency frames, which is still one frame too few
    // for any output.
    for (int start = 0; start < 5120; start += 512)
    {
        const Signal32 out = p.process(input.getRegion(start, 512), false);
        EXPECT_EQ(out.getNumChannels(), 0);
        EXPECT_EQ(out.getNumFrames(), 0);
    }
    // Frame 5121 alone releases a whole hop of 1024, so output arrives in hops and not in step
    // with the block size.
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
    // The impulse keeps its index because the latency is a wait for input, not silence put in
    // front of the output.
    EXPECT_EQ(peak, 3000);
    EXPECT_NEAR(output.getReadPointer(0)[3000], 1.0f, 1e-5f);
}

namespace
{
struct RepetitionRow
{
    float factor;
    // How often successive analysis frames are synthesized, repeated cyclically. At 150 % the
    // pattern {2, 1} averages 1.5 and at 25 % {1, 0, 0, 0} averages 0.25, where 0 marks a dropped
    // frame.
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
        // Each push adds exactly one hop and so completes one analysis frame, which lets the
        // counter difference be read as that frame's repetitions.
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
    // At 150 % the 84104 consumed frames should give 126156, within 1536 + 1024 frames. A fresh
    // processor is used so that the stream above does not add to the count.
    EXPECT_NEAR(out.getNumFrames(), consumed * row.factor / 100.0, hop * row.factor / 100.0 + hop);
}

INSTANTIATE_TEST_SUITE_P(Factors, TimeScaleRepetitionTest,
                         ::testing::Values(RepetitionRow{200.0f, {2}}, RepetitionRow{150.0f, {2, 1}},
                                           RepetitionRow{400.0f, {4}}, RepetitionRow{100.0f, {1}},
                                           RepetitionRow{50.0f, {1, 0}}, RepetitionRow{25.0f, {1, 0, 0, 0}}));

namespace
{
struct SineStretchRow
{
    float factor;
};

class TimeScaleSineTest : public ::testing::TestWithParam<SineStretchRow>
{
};
} // namespace

TEST_P(TimeScaleSineTest, KeepsTheFrequencyAndLevelOfASine)
{
    const float factor = GetParam().factor;
    TimeScaleModification p;
    prepareProcessor(p, rate, 1);
    setFactor(p, factor);
    // Shortening needs the longer input: three seconds at 50 % leave about 64100 frames, enough
    // for the 8192 skipped and the 44100 measured, while one second would leave about 20000.
    const Signal32 input = makeSine(1, factor > 100.0f ? 44100 : 3 * 44100, 440.0, rate, {.amplitude = 0.5});
    const Signal32 output = stretchAll(p, input);
    ASSERT_GE(output.getNumFrames(), 44100 + 8192);
    // Measuring starts two frame lengths in, which keeps the onset of the tone out of the
    // frequency and level estimates.
    const int start = 8192;
    const double frequency = peakFrequency(output.getReadPointer(0) + start, 44100, rate);
    // Two cents are about 0.5 Hz at 440 Hz, whereas plain resampling by 2 would be off by 1200
    // cents.
    EXPECT_NEAR(cents(frequency, 440.0), 0.0, 2.0) << frequency;
    const double level = toneAmplitude(output.getReadPointer(0), start, start + 44100, frequency, rate);
    EXPECT_NEAR(toDb(level / 0.5), 0.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Factors, TimeScaleSineTest, ::testing::Values(SineStretchRow{200.0f}, SineStretchRow{50.0f}));

namespace
{
/** RMS over 5 ms windows every millisecond. */
std::vector<double> shortTermLevel(const Signal32& s)
{
    // Entry i covers frames 44 i to 44 i + 219, so multiply an index by 44 to get frames. A single
    // click shows up in five neighbouring entries, and a signal shorter than 220 frames gives an
    // empty list.
    std::vector<double> level;
    for (int t = 0; t + 220 <= s.getNumFrames(); t += 44)
        level.push_back(rms(s.getReadPointer(0), t, t + 220));
    return level;
}
} // namespace

TEST(TimeScaleModificationTest, ClicksAreNeitherRepeatedNorLostAtDoubleLength)
{
    TimeScaleModification p;
    prepareProcessor(p, rate, 1);
    setFactor(p, 200.0f);
    const int spacing = 11025;
    // The extra 8192 frames push the last click out of the processor, since nothing is flushed.
    Signal32 input(1, 8 * spacing + 8192, 0.0f);
    for (int k = 0; k < 8; ++k)
        input.getWritePointer(0)[4096 + k * spacing] = 0.8f;
    const std::vector<double> inputLevel = shortTermLevel(input);
    const double clickLevel = *std::max_element(inputLevel.begin(), inputLevel.end());

    const Signal32 output = stretchAll(p, input);
    const std::vector<double> level = shortTermLevel(output);
    int previousPeak = -1;
    for (int k = 0; k < 8; ++k)
    {
        // Expected near 2 x (4096 + k spacing) output frames; a window of +-125 ms in 1 ms steps.
        const int centre = 2 * (4096 + k * spacing) / 44;
        // Clicks lie 22050 output frames or about 501 steps apart, so windows of 125 steps either
        // side never contain a neighbouring click.
        const int first = std::max(0, centre - 125);
        const int last = std::min(static_cast<int>(level.size()), centre + 125);
        ASSERT_LT(first, last) << "click " << k;
        int peak = first;
        for (int i = first; i < last; ++i)
            if (level[static_cast<std::size_t>(i)] > level[static_cast<std::size_t>(peak)])
                peak = i;
        EXPECT_NEAR(toDb(level[static_cast<std::size_t>(peak)] / clickLevel), 0.0, 6.0) << "click " << k;
        double echo = 0.0;
        // One hop of 1024 frames is about 23 steps, so leaving out 20 steps around the peak hides
        // the click itself but still catches a copy one hop away.
        for (int i = first; i < last; ++i)
            if (std::abs(i - peak) > 20)
                echo = std::max(echo, level[static_cast<std::size_t>(i)]);
        EXPECT_LT(toDb(echo / level[static_cast<std::size_t>(peak)]), -12.0) << "click " << k << " repeated";
        if (previousPeak >= 0)
        {
            // Spacing is checked between neighbours, so a constant shift of the clicks passes
            // while uneven placement by more than one hop fails.
            EXPECT_NEAR((peak - previousPeak) * 44, 2 * spacing, 1024) << "click " << k;
        }
        previousPeak = peak;
    }
}

TEST(TimeScaleModificationTest, ClicksInDroppedFramesStillSound)
{
    // At 25 % three frames in four are dropped; clicks one hop apart fall in each of them in turn.
    for (int offset = 0; offset < 4; ++offset)
    {
        TimeScaleModification p;
        prepareProcessor(p, rate, 1);
        setFactor(p, 25.0f);
        Signal32 input = makeSine(1, 4 * 44100, 300.0, rate, {.amplitude = 0.01});
        const int clickAt = 44100 + offset * 1024 + 300;
        input.getWritePointer(0)[clickAt] += 0.8f;
        const Signal32 output = stretchAll(p, input);
        const std::vector<double> level = shortTermLevel(output);
        // Output time is a quarter of input time at 25 %, and the division by 44 turns it into a
        // level index: 44400 / 4 / 44 = 252.
        const int centre = clickAt / 4 / 44;
        double peak = 0.0;
        for (int i = std::max(0, centre - 60); i < std::min(static_cast<int>(level.size()), centre + 60); ++i)
            peak = std::max(peak, level[static_cast<std::size_t>(i)]);
        // The click's own 5 ms level, 18 dB above the tone's.
        const double clickLevel = 0.8 / std::sqrt(220.0);
        // The quiet tone alone would read about -18 dB here, so passing -3 dB requires the click
        // itself to be in the output.
        EXPECT_GT(toDb(peak / clickLevel), -3.0) << "offset " << offset;
    }
}
} // namespace timescalemodificationtest
