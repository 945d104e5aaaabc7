/*
 * Checks how early-reflection impulse responses are made, from the stored patterns through the
 * noise bursts to the finished set. The builder returns one signal per output channel with one row
 * per input channel, so raw[2] row 0 is the path from input 0 to output 2. buildRaw() gives the
 * bursts as placed, while build() also smooths them with a kernel made from the magnitude function
 * it is given. The cases combine the two to check timing, level, repeatability and the treatment
 * of LFE channels.
 */
#include "dsp/effects/ReverbEarlyReflections.h"
#include "dsp/filters/FilterDesign.h"

#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::test::reverbearlyreflectionstest
{
namespace
{
using audio::AudioFormat;
using audio::ChannelType;
using audio::EarlyReflectionsBuilder;
using audio::EarlyReflectionSettings;
using audio::ReflectionRecord;
using audio::Signal32;

// Pins a pattern by its record count and its two end records; the records between are not
// compared.
struct PatternRow
{
    int type;
    std::size_t records;
    ReflectionRecord first;
    ReflectionRecord last;
};

class ReflectionPattern : public ::testing::TestWithParam<PatternRow>
{
};

TEST_P(ReflectionPattern, HoldsItsRecords)
{
    const PatternRow row = GetParam();
    const auto pattern = audio::getReflectionPattern(row.type);
    ASSERT_EQ(pattern.size(), row.records);
    for (const auto& [actual, expected] : {std::pair{pattern.front(), row.first}, std::pair{pattern.back(), row.last}})
    {
        EXPECT_EQ(actual.timeMs, expected.timeMs);
        EXPECT_EQ(actual.levelDb, expected.levelDb);
        EXPECT_EQ(actual.pan, expected.pan);
        EXPECT_EQ(actual.spread, expected.spread);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ReflectionPattern,
                         ::testing::Values(PatternRow{0, 12, {3, 0, 0.9f, 1}, {30, 0, -0.2f, 4.9f}},
                                           PatternRow{1, 14, {3, -3, 1, 1}, {30, -1, -0.1f, 4.9f}},
                                           PatternRow{2, 7, {5, 0, 1, 2.5f}, {30, -3, -0.7f, 5}},
                                           PatternRow{3, 6, {5, 0, 0.9f, 2.5f}, {30, -3, -0.7f, 5}},
                                           PatternRow{4, 8, {2.5f, -3, 0.9f, 1.5f}, {30, -3, -0.7f, 5}},
                                           PatternRow{5, 11, {0, 3, 0, 4}, {30, -6, 0, 8}},
                                           PatternRow{6, 11, {0, 6, 1, 4}, {30, -3, 1, 8}},
                                           PatternRow{7, 8, {3, -6, 0.3f, 2}, {42, -4, 0.1f, 6.9f}},
                                           PatternRow{8, 12, {2.5f, -15, 1, 2.5f}, {30, 0, -1, 2.5f}},
                                           PatternRow{9, 20, {2.5f, -15, 1, 2.5f}, {50, -6, -1, 2.5f}},
                                           PatternRow{10, 12, {5, 3, 1, 3}, {60, -9, -1, 4.4f}}));

AudioFormat format(std::vector<ChannelType> types, double rate = 44100.0)
{
    return AudioFormat{std::move(types), rate};
}

// The order matters: indices 0 and 1 are the front pair, 2 and 3 the surround pair, and the cases
// below address responses by these numbers.
const std::vector<ChannelType> quad{ChannelType::Left, ChannelType::Right, ChannelType::LeftSurround,
                                    ChannelType::RightSurround};

/** The post equaliser of the reverb at its defaults: high-pass 10 Hz 24 dB/oct., low-pass 8 kHz 6 dB/oct. */
EarlyReflectionsBuilder::MagnitudeFunction defaultEq(double rate)
{
    // The rate is captured by value, so the returned function stays valid after defaultEq() has
    // returned.
    return [rate](int bins)
    {
        std::vector<float> f(static_cast<std::size_t>(bins));
        // Spreads the bins from 0 to half the rate: with 1025 bins the last is 1024 x rate / 2048
        // = rate / 2.
        for (int i = 0; i < bins; ++i)
            f[static_cast<std::size_t>(i)] = static_cast<float>(i * rate / (2.0 * bins - 2.0));
        // The slopes are passed in units of 6 dB per octave, so 24 becomes 4 and 6 becomes 1.
        return audio::makeHighPassResponse(f, 10.0f, 4.0f, 0.0f)
            .multiply(audio::makeLowPassResponse(f, 8000.0f, 1.0f, 0.0f));
    };
}

EarlyReflectionsBuilder::MagnitudeFunction flatEq()
{
    return [](int bins) { return Signal32(1, bins, 1.0f); };
}

// Returns -1 when all samples are zero. The comparison is exact, so it suits raw responses, where
// frames before the first burst are true zeros.
int firstNonZero(const float* x, int n)
{
    for (int t = 0; t < n; ++t)
        if (x[t] != 0.0f)
            return t;
    return -1;
}

TEST(ReverbEarlyReflectionsTest, TypeOutsideThePatternsBuildsNothing)
{
    EarlyReflectionsBuilder builder;
    // The patterns run from 0 to 10, so these are the nearest values on either side. The result is
    // an empty set, not a failure of the call.
    for (int type : {-1, 11})
        EXPECT_TRUE(builder.build({type}, format(quad), format(quad), flatEq()).empty()) << type;
}

TEST(ReverbEarlyReflectionsTest, EqualSettingsGiveIdenticalResponses)
{
    // One builder makes both sets, so nothing left over from the first build, such as the position
    // in a noise sequence, may reach the second.
    EarlyReflectionsBuilder builder;
    const EarlyReflectionSettings s{audio::reflectionPatternCount - 1, 45.0f, 1.5f, -6.0f};
    const auto a = builder.build(s, format(quad), format(quad), defaultEq(44100.0));
    const auto b = builder.build(s, format(quad), format(quad), defaultEq(44100.0));
    ASSERT_EQ(a.size(), 4u);
    for (std::size_t o = 0; o < a.size(); ++o)
        EXPECT_EQ(maxAbsDifference(a[o], b[o]), 0.0) << o;
}

TEST(ReverbEarlyReflectionsTest, PanZeroBurstWeighsEveryOutputHalf)
{
    const auto outputs = audio::getReverbChannelPositions(format(quad));
    // Two generators built with equal arguments give the same noise. One is consumed by the burst
    // and the other shows what was drawn, so dividing the two leaves just the gain applied to each
    // sample.
    audio::NoiseGenerator drawn(4, audio::gaussianDistribution, 1.0f, 0.0f, 3);
    audio::NoiseGenerator same(4, audio::gaussianDistribution, 1.0f, 0.0f, 3);
    const double fs = 44100.0;
    const Signal32 burst = audio::makeReflectionBurst(outputs[0], outputs, 0.001, 0.01, 0.0f, fs, drawn);
    const Signal32 noise = same.generate(burst.getNumFrames());
    // Frame int(0.001 x 44100) = 44. With the envelope at 1 there, the quotient is the pan weight
    // alone.
    const int peak = static_cast<int>(0.001 * fs); // the envelope is 1 where the attack ends
    for (int o = 0; o < 4; ++o)
        EXPECT_NEAR(burst.getReadPointer(o)[peak] / noise.getReadPointer(o)[peak], 0.5, 1e-6) << o;
}

TEST(ReverbEarlyReflectionsTest, BackOutputHearsAFrontInputLaterAndSixDecibelsWeaker)
{
    // "Mono plate" (pan 0 everywhere) at RoomSize 0: h = 3 x 3 ms, so the back output is 9 ms late and 6 dB down.
    EarlyReflectionsBuilder builder;
    const EarlyReflectionSettings s{5, 0.0f, 2.0f, 0.0f};
    // Arrival times are read from the raw responses, because smoothing spreads a burst over
    // neighbouring frames and blurs its start.
    const auto raw = builder.buildRaw(s, format(quad), format(quad));
    const int width = raw[0].getNumFrames();
    const int front = firstNonZero(raw[0].getReadPointer(0), width);
    const int back = firstNonZero(raw[2].getReadPointer(0), width);
    EXPECT_EQ(front, 0);
    // 0.009 x 44100 = 396.9, so the start may fall on frame 396 or 397.
    EXPECT_NEAR(back - front, 0.009 * 44100.0, 1.0);

    const auto smoothed = builder.build(s, format(quad), format(quad), defaultEq(44100.0));
    const double frontEnergy = energy(smoothed[0].getChannel(0), 0, width);
    const double backEnergy = energy(smoothed[2].getChannel(0), 0, width);
    EXPECT_NEAR(decibels(frontEnergy / backEnergy), 6.0, 0.5);
}

// The two builds differ in level alone, by 24 dB. Scaling the louder one by 10^(-24/20), about
// 0.063, must give the quieter one, which shows that below this point the level setting acts as a
// plain gain.
TEST(ReverbEarlyReflectionsTest, LevelBelowMinus24KeepsTheTiltAndLowersEverything)
{
    EarlyReflectionsBuilder builder;
    const auto at24 = builder.build({2, 30.0f, 2.0f, -24.0f}, format(quad), format(quad), defaultEq(44100.0));
    const auto at48 = builder.build({2, 30.0f, 2.0f, -48.0f}, format(quad), format(quad), defaultEq(44100.0));
    for (std::size_t o = 0; o < at24.size(); ++o)
    {
        const int w = at24[o].getNumFrames();
        EXPECT_NEAR(decibels(energy(at24[o], 0, w) / energy(at48[o], 0, w)), 24.0, 0.1) << o;
        // Sample by sample the same shape, so the tilt is unchanged.
        EXPECT_LT(errorDb(at24[o].multiplyByConstant(std::pow(10.0f, -24.0f / 20.0f)), at48[o]), -80.0) << o;
    }
}

TEST(ReverbEarlyReflectionsTest, LfeChannelsGetNoneAndChangeNoOtherResponse)
{
    using T = ChannelType;
    const std::vector<T> withLfe{T::Left,         T::Right,        T::Center, T::LowFrequencyEffects,
                                 T::LeftSurround, T::RightSurround};
    std::vector<T> withoutLfe = withLfe;
    // Only the type of index 3 changes; the count and order of the channels stay the same. Any
    // other difference between the two sets would mean that the LFE channel had shifted what its
    // neighbours receive, for instance their noise.
    withoutLfe[3] = T::Surround;
    EarlyReflectionsBuilder builder;
    const auto a = builder.build({}, format(withLfe), format(withLfe), defaultEq(44100.0));
    const auto b = builder.build({}, format(withoutLfe), format(withoutLfe), defaultEq(44100.0));
    for (int o = 0; o < 6; ++o)
        for (int i = 0; i < 6; ++i)
        {
            const Signal32 rowA = a[static_cast<std::size_t>(o)].getChannel(i);
            // Both directions are silent: no input reaches the LFE output, and the LFE input
            // reaches no output.
            if (o == 3 || i == 3)
                EXPECT_EQ(energy(rowA, 0, rowA.getNumFrames()), 0.0) << o << " " << i;
            else
                EXPECT_EQ(maxAbsDifference(rowA, b[static_cast<std::size_t>(o)].getChannel(i)), 0.0) << o << " " << i;
        }
}

// 40 ms is 1764 frames at 44.1 kHz, 1920 at 48 kHz and 3840 at 96 kHz, so the nearest powers of
// two are 2048, 2048 and 4096.
TEST(ReverbEarlyReflectionsTest, SmoothingKernelLengthIsThePowerOfTwoNearestTo40Ms)
{
    EXPECT_EQ(audio::getSmoothingKernelLength(44100.0), 2048);
    EXPECT_EQ(audio::getSmoothingKernelLength(48000.0), 2048);
    EXPECT_EQ(audio::getSmoothingKernelLength(96000.0), 4096);
}

// A flat spectrum must turn into a kernel that is a single 1 at its centre, here frame 128 of 256
// in both rows, so convolution with it only delays. The 256-frame kernel takes its magnitude at
// 256 / 2 + 1 = 129 bins.
TEST(ReverbEarlyReflectionsTest, FlatMagnitudeSmoothsNothing)
{
    const int n = 256;
    const Signal32 kernel = audio::makeSmoothingKernel(Signal32(1, n / 2 + 1, 1.0f), n, 2);
    for (int r = 0; r < 2; ++r)
        for (int t = 0; t < n; ++t)
            ASSERT_NEAR(kernel.getReadPointer(r)[t], t == n / 2 ? 1.0f : 0.0f, 1e-6f) << r << " " << t;

    const Signal32 response = makeGaussianNoise(2, 1000, 0.1, 9);
    audio::FirFilter scratch;
    const Signal32 smoothed = audio::smoothImpulseResponse(response, kernel, scratch);
    // The tail of the convolution is cut, so a smoothed response is as long as the one that went
    // in.
    ASSERT_EQ(smoothed.getNumFrames(), 1000);
    // The centred kernel sits at sample n / 2 and trunc((n - 1) / 2) of it is removed: one sample of delay.
    EXPECT_LT(maxAbsDifference(response.getRegion(0, 999), smoothed.getRegion(1, 999)), 1e-6);
}
} // namespace
} // namespace kelm::test::reverbearlyreflectionstest
