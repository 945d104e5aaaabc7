/*
 * Reads fade gains by running applyFadeCurve over blocks of ones and compares them with known
 * points, closed formulas and limits. A gain depends on the position (offset + frame) / length, so
 * a fade can be examined in pieces and also before its start or after its end.
 */
#include "dsp/effects/FadeCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace fadecurvetest
{

namespace
{
using kelm::audio::applyFadeCurve;
using kelm::audio::FadeFunction;
using kelm::audio::Signal32;

/** The gains of a fade over length frames for a block of frames frames starting offset frames in. */
Signal32 gains(FadeFunction function, bool fadeOut, float rangeDb, std::int64_t offset, std::int64_t length, int frames)
{
    // A block of ones turns the in-place multiplication into a readout of the gain itself.
    Signal32 block(2, frames, 1.0f);
    applyFadeCurve(function, fadeOut, rangeDb, offset, length, block);
    return block;
}

TEST(FadeCurveTest, GainsAtKnownPoints)
{
    // Each row names one frame of a 1000-frame fade. For the exponential curve halfway at -60 dB,
    // the gain is (0.0316 - 0.001) / 0.999, about 0.031. A range of 0 dB would make that formula
    // divide zero by zero, and the rows expect a straight line instead. An unknown function value
    // leaves the block untouched.
    const struct
    {
        FadeFunction function;
        bool fadeOut;
        float rangeDb;
        std::int64_t offset;
        int frame;
        float expected;
    } rows[] = {
        {FadeFunction::Linear, true, -60.0f, 0, 0, 1.0f},
        {FadeFunction::Linear, true, -60.0f, 0, 400, 0.6f},
        {FadeFunction::Linear, false, -60.0f, 250, 0, 0.25f},
        {FadeFunction::Linear, false, -60.0f, 250, 1, 0.251f},
        {FadeFunction::Logarithmic, false, -60.0f, 500, 0, 0.8998f},
        {FadeFunction::Exponential, false, -60.0f, 500, 0, static_cast<float>((std::pow(0.001, 0.5) - 0.001) / 0.999)},
        {FadeFunction::Exponential, false, 0.0f, 300, 0, 0.3f},
        {FadeFunction::Logarithmic, false, 0.0f, 300, 0, 0.3f},
        {FadeFunction::Sinusoidal, false, -40.0f, 500, 0, 0.5f},
        {FadeFunction::ConstantPower, false, -60.0f, 500, 0, 0.25f},
        // Outside the fade: clamped, or following the curve's own shape.
        {FadeFunction::Linear, false, -60.0f, 1500, 0, 1.0f},
        {FadeFunction::Linear, false, -60.0f, -500, 0, 0.0f},
        {FadeFunction::Sinusoidal, false, -40.0f, 1500, 0, 0.5f},
        {static_cast<FadeFunction>(9), true, -60.0f, 500, 0, 1.0f},
    };
    for (const auto& row : rows)
    {
        // The position is offset plus frame: linear fade-out at frame 400 gives 1 - 400 / 1000 =
        // 0.6.
        const Signal32 block = gains(row.function, row.fadeOut, row.rangeDb, row.offset, 1000, 500);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(block.getReadPointer(c)[row.frame], row.expected, 1e-4f)
                << static_cast<int>(row.function) << " offset " << row.offset << " frame " << row.frame;
    }
}

TEST(FadeCurveTest, LinearFadeOutFallsByOneStepAFrame)
{
    const Signal32 block = gains(FadeFunction::Linear, true, -60.0f, 0, 1000, 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(block.getReadPointer(1)[i], 1.0f - static_cast<float>(i) / 1000.0f, 1e-6f) << i;
}

TEST(FadeCurveTest, SinusoidalInAndOutSumToOne)
{
    // 777 is not a round length, so the check does not depend on positions that floats represent
    // exactly.
    const Signal32 in = gains(FadeFunction::Sinusoidal, false, -40.0f, 0, 777, 777);
    const Signal32 out = gains(FadeFunction::Sinusoidal, true, -40.0f, 0, 777, 777);
    for (int i = 0; i < 777; ++i)
    {
        ASSERT_NEAR(in.getReadPointer(0)[i] + out.getReadPointer(0)[i], 1.0f, 1e-6f) << i;
        const double t = i / 777.0;
        ASSERT_NEAR(in.getReadPointer(0)[i], 0.5 - 0.5 * std::cos(std::numbers::pi * t), 1e-6) << i;
    }
}

TEST(FadeCurveTest, EveryCurveRunsFromZeroToOneAndStaysInRange)
{
    for (int function = 1; function <= 5; ++function)
    {
        // A block of 101 frames is needed to reach position 100 of 100, where the gain must be 1.
        const Signal32 block = gains(static_cast<FadeFunction>(function), false, -60.0f, 0, 100, 101);
        EXPECT_NEAR(block.getReadPointer(0)[0], 0.0f, 1e-6f) << function;
        EXPECT_NEAR(block.getReadPointer(0)[100], 1.0f, 1e-5f) << function;
        // This block runs from 50 fade lengths before the start to nearly 50 after it, which
        // exposes curves that leave the range 0 to 1 when not clamped.
        const Signal32 outside = gains(static_cast<FadeFunction>(function), false, -60.0f, -5000, 100, 10000);
        for (int i = 0; i < 10000; ++i)
        {
            const float g = outside.getReadPointer(0)[i];
            ASSERT_TRUE(g >= 0.0f && g <= 1.0f) << function << " " << i << " " << g;
        }
    }
}

TEST(FadeCurveTest, EmptyFadeIsAlreadyOver)
{
    // A length of zero must not lead to a division by zero: a fade-in has reached 1 and a fade-out
    // has reached 0.
    EXPECT_EQ(gains(FadeFunction::Linear, false, -60.0f, 0, 0, 4).getReadPointer(0)[2], 1.0f);
    EXPECT_EQ(gains(FadeFunction::Linear, true, -60.0f, 0, 0, 4).getReadPointer(0)[2], 0.0f);
}
} // namespace
} // namespace fadecurvetest
