/*
 * Tests the modulation source and the delay line it drives. The generator tests compare its output
 * with closed formulas for each wave shape and check that the phase carries on from block to
 * block. The delay tests feed sines, an impulse and silence through ModulatedDelay and check the
 * total delay, the movement of the read position and that processing stops allocating. Leads and
 * read positions are counted in frames at twice the sample rate, so they are halved to compare
 * with input frames.
 */
#include "dsp/processors/ModulatedDelay.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kelm::audio::modulateddelaytest
{
namespace
{
constexpr double pi = std::numbers::pi;
/** Channel c starts c radians later. */
constexpr test::SineShape perChannelPhase{.channelPhase = 1.0};

TEST(ModulationGeneratorTest, SinusoidWithoutDepthIsTheOffsetAndKeepsItsPhase)
{
    ModulationGenerator generator;
    generator.setFormat(2, 48000.0);
    generator.setParameters(sinusoidalModulation, 0.25f, 2.0f, 0.0f, 1.0f, 0.0f);
    const Signal32 out = generator.generate(100);
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumFrames(), 100);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(out.getReadPointer(c)[k], 0.25f);
    EXPECT_EQ(generator.getPhase(), 1.0f);
}

// 8000 / 1000 gives a cycle of 8 frames, 4 high and 4 low. Blocks of 10 do not line up with that:
// the second block starts 2 frames into a high half, so the pattern only holds if the phase is
// kept between calls.
TEST(ModulationGeneratorTest, RectangleAtAnEighthOfTheRateAlternatesEveryFourFrames)
{
    ModulationGenerator generator;
    generator.setFormat(1, 8000.0);
    generator.setParameters(rectangularModulation, 0.0f, 1000.0f, 1.0f, 0.0f, 0.0f);
    std::vector<float> values;
    for (int block = 0; block < 4; ++block)
    {
        const Signal32 out = generator.generate(10);
        for (int k = 0; k < 10; ++k)
            values.push_back(out.getReadPointer(0)[k]);
    }
    for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(values[k], (k / 4) % 2 == 0 ? 1.0f : -1.0f) << k;
}

// Half a cycle is 4 frames and the swing is 2 x 0.5, so each frame moves by 0.25: from -0.5 at
// frame 0 to 0.5 at frame 4 and back.
TEST(ModulationGeneratorTest, TriangleRisesFromMinusToPlusDepthOverHalfACycle)
{
    ModulationGenerator generator;
    generator.setFormat(1, 8000.0);
    generator.setParameters(triangularModulation, 0.0f, 1000.0f, 0.5f, 0.0f, 0.0f);
    const Signal32 out = generator.generate(16);
    const float expected[8] = {-0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.25f, 0.0f, -0.25f};
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(out.getReadPointer(0)[k], expected[k % 8], 1e-5f) << k;
}

// At correlation 0 the second of two channels runs half a cycle apart, which for a sinusoid is the
// negative of the first; at correlation 1 both are equal.
TEST(ModulationGeneratorTest, CorrelationSpreadsTheChannelPhases)
{
    ModulationGenerator generator;
    generator.setFormat(2, 1000.0);
    generator.setParameters(sinusoidalModulation, 0.0f, 10.0f, 0.1f, 0.3f, 0.0f);
    const Signal32 spread = generator.generate(200);
    for (int k = 0; k < 200; ++k)
    {
        EXPECT_NEAR(spread.getReadPointer(0)[k], 0.1 * std::cos(2.0 * pi * 0.01 * k + 0.3), 1e-5) << k;
        EXPECT_NEAR(spread.getReadPointer(1)[k], -spread.getReadPointer(0)[k], 1e-5) << k;
    }
    // 200 frames at 0.01 cycles each are two whole cycles, so the wrapped phase is back near 0.3.
    EXPECT_NEAR(generator.getPhase(), std::fmod(0.3 + 2.0 * pi * 0.01 * 200, 2.0 * pi), 1e-4);

    generator.setParameters(sinusoidalModulation, 0.0f, 10.0f, 0.1f, 0.3f, 1.0f);
    const Signal32 equal = generator.generate(50);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(equal.getReadPointer(1)[k], equal.getReadPointer(0)[k]);
}

// 40 blocks of 4800 frames are 4 seconds, or 384000 values over both channels, enough for a steady
// deviation. It must lie between 0.001 and 0.003 for a depth of 0.01, while no single value may
// exceed the depth.
TEST(ModulationGeneratorTest, RandomModulationStaysWithinDepthAtAboutAFifthOfIt)
{
    ModulationGenerator generator;
    generator.setFormat(2, 48000.0);
    generator.setParameters(randomModulation, 0.0f, 5.0f, 0.01f, 0.5f, 0.0f);
    double sumSquares = 0;
    int count = 0;
    for (int block = 0; block < 40; ++block)
    {
        const Signal32 out = generator.generate(4800);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4800; ++k)
            {
                const float v = out.getReadPointer(c)[k];
                ASSERT_LE(std::abs(v), 0.01f);
                sumSquares += static_cast<double>(v) * v;
                ++count;
            }
    }
    const double deviation = std::sqrt(sumSquares / count);
    EXPECT_GT(deviation, 0.1 * 0.01);
    EXPECT_LT(deviation, 0.3 * 0.01);

    // The phase seeds the noise, so equal settings give equal modulation.
    ModulationGenerator first, second;
    for (ModulationGenerator* g : {&first, &second})
    {
        g->setFormat(2, 48000.0);
        g->setParameters(randomModulation, 0.0f, 5.0f, 0.01f, 0.5f, 0.0f);
    }
    const Signal32 a = first.generate(64);
    const Signal32 b = second.generate(64);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(a.getReadPointer(1)[k], b.getReadPointer(1)[k]);
}

/** Runs a delay over the input in blocks and returns channel 0 of the output. */
std::vector<float> run(ModulatedDelay& delay, const Signal32& input, int blockFrames)
{
    std::vector<float> out;
    for (int start = 0; start < input.getNumFrames(); start += blockFrames)
    {
        // The last block may be shorter: 4000 frames in blocks of 333 are 12 full blocks and one
        // of 4.
        const int count = std::min(blockFrames, input.getNumFrames() - start);
        const Signal32 block = delay.process(input.getRegion(start, count));
        EXPECT_EQ(block.getNumFrames(), count);
        for (int i = 0; i < count; ++i)
            out.push_back(block.getReadPointer(0)[i]);
    }
    return out;
}

// The parameter is the modulation type. With zero depth the type must make no difference, so one
// test body serves them all.
class ModulatedDelayTypeTest : public ::testing::TestWithParam<int>
{
};

TEST_P(ModulatedDelayTypeTest, WithoutDepthTheDelayIsTheLeadPlusTheInterpolatorDelay)
{
    const double rate = 48000.0;
    ModulatedDelay delay;
    delay.prepare(2, rate);
    // 0.005015 s x 96 kHz gives an odd lead, so lead + 7 oversampled frames is a whole number of frames.
    EXPECT_FLOAT_EQ(delay.setParameters(0.005015f, GetParam(), 0.0f, 1.0f, 0.0f, 0.0f), 0.005015f);
    ASSERT_EQ(delay.getLead(), 481);
    // 0.005015 x 96000 = 481.44 is cut to 481; adding 7 gives 488 oversampled frames, which is 244
    // frames at 48 kHz.
    const int delayFrames = (delay.getLead() + 7) / 2;
    const Signal32 input = test::makeSine(2, 4000, 1000.0, rate, perChannelPhase);
    const std::vector<float> out = run(delay, input, 333);
    // Frames 236 to 263 are left unchecked, because filtering spreads the sudden start of the sine
    // around frame 244. Before them the output must be silent, after them it must be the delayed
    // input.
    for (int t = 0; t < delayFrames - 8; ++t)
        ASSERT_NEAR(out[static_cast<std::size_t>(t)], 0.0f, 1e-6f) << t;
    for (int t = delayFrames + 20; t < 4000; ++t)
        ASSERT_NEAR(out[static_cast<std::size_t>(t)], input.getReadPointer(0)[t - delayFrames], 1e-4f) << t;
}

INSTANTIATE_TEST_SUITE_P(Types, ModulatedDelayTypeTest,
                         ::testing::Values(sinusoidalModulation, randomModulation, rectangularModulation,
                                           triangularModulation));

// A delay of zero is raised to a lead of filterLength. The impulse goes in at frame 5 and comes
// out at 16, and the near-zero neighbours show that the delay is a whole number of frames. By the
// lead + 7 rule above, 22 oversampled frames mean a lead of 15.
TEST(ModulatedDelayTest, ShortestDelayIsElevenFramesWithoutDepth)
{
    ModulatedDelay delay;
    delay.prepare(1, 44100.0);
    delay.setParameters(0.0f, sinusoidalModulation, 0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(delay.getLead(), ModulatedDelay::filterLength);
    const Signal32 input = test::makeImpulse(1, 64, 5);
    const std::vector<float> out = run(delay, input, 64);
    EXPECT_NEAR(out[16], 1.0f, 1e-6f);
    EXPECT_NEAR(out[15], 0.0f, 1e-6f);
    EXPECT_NEAR(out[17], 0.0f, 1e-6f);
}

// Depth is a deviation in speed, so the read position moves by its integral. The start offset is
// 0.02 x 2000 / 2 = 20 oversampled frames, and the lead adds twice depth / frequency to the plain
// delay: about 0.03 s, or 60 oversampled frames before the cut to int.
TEST(ModulatedDelayTest, SinusoidalModulationSwingsTheDelayAndReturnsAfterACycle)
{
    const double rate = 1000.0;
    ModulatedDelay delay;
    delay.prepare(1, rate);
    const float depth = 0.02f;
    const float frequency = 2.0f;
    delay.setParameters(0.01f, sinusoidalModulation, depth, frequency, 0.0f, 0.0f);
    const double start = delay.getReadPositions()[0];
    EXPECT_DOUBLE_EQ(start, depth * 2.0 * rate / frequency);
    EXPECT_EQ(delay.getLead(), static_cast<int>((2.0 * depth / frequency + 0.01f) * 2.0 * rate));
    // Over one cycle the speed-ups and slow-downs cancel; in between the position leads by up to depth / w.
    double furthest = 0;
    // 500 frames at 1 kHz are one cycle of 2 Hz. The position is looked at after every 10 frames.
    for (int k = 0; k < 500; k += 10)
    {
        delay.process(Signal32(1, 10, 0.0f));
        furthest = std::max(furthest, std::abs(delay.getReadPositions()[0] - start));
    }
    EXPECT_NEAR(delay.getReadPositions()[0], start, 1e-3);
    // 0.02 x 2000 / (2 pi x 2) is about 3.18 oversampled frames, well inside the start offset of
    // 20.
    const double swing = depth * 2.0 * rate / (2.0 * pi * frequency / 1.0);
    EXPECT_NEAR(furthest, swing, 0.15 * swing);
    EXPECT_LT(furthest, start);
}

TEST(ModulatedDelayTest, ProcessAllocatesNothingOnceSized)
{
    ModulatedDelay delay;
    delay.prepare(2, 48000.0);
    delay.setParameters(0.003f, randomModulation, 0.002f, 1.5f, 0.2f, 0.5f);
    const Signal32 block = test::makeSine(2, 300, 440.0, 48000.0, perChannelPhase);
    // These two calls let the buffers grow to the block size before counting starts. The input is
    // made before the counter too, so its own allocation is not counted.
    delay.process(block);
    delay.process(block);
    test::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
        delay.process(block);
    EXPECT_EQ(counter.count(), 0u);
}
} // namespace
} // namespace kelm::audio::modulateddelaytest
