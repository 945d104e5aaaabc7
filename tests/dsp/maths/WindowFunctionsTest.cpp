/*
 * Tests the window generators, the maximum search, the precision conversions and the two classes
 * that build impulse responses. Windows are checked in tables: one compares samples, the other
 * adds copies shifted by half a length, and Chebyshev windows are measured through their spectrum.
 * PhaseReconstruction gets magnitudes whose minimum phase is known exactly. RandomPhaseFilter has
 * no fixed answer, so its tests look at repeatability, sizes and where the level lies. It has to
 * be designed first, and the magnitude given to it afterwards must have getFftSize() / 2 + 1 bins.
 */
#include "dsp/maths/WindowFunctions.h"
#include "dsp/maths/PhaseReconstruction.h"
#include "dsp/maths/RandomPhaseFilter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::audio::windowfunctionstest
{
namespace
{
constexpr double pi = std::numbers::pi;

// A table row. The window is built by a function, so this happens inside the running test, and the
// length of expected is also the frame count it must have.
struct WindowValuesCase
{
    std::string name;
    std::function<Signal32()> make;
    std::vector<float> expected;
};

class WindowValuesTest : public testing::TestWithParam<WindowValuesCase>
{
};

TEST_P(WindowValuesTest, MatchesTableInEveryChannel)
{
    const WindowValuesCase& row = GetParam();
    const Signal32 w = row.make();
    // Has to stop the test on failure, since the loops below read as many samples as the table
    // has.
    ASSERT_EQ(w.getNumFrames(), static_cast<int>(row.expected.size()));
    for (int c = 0; c < w.getNumChannels(); ++c)
        for (std::size_t i = 0; i < row.expected.size(); ++i)
            EXPECT_NEAR(w.getReadPointer(c)[i], row.expected[i], 1e-4f) << "channel " << c << " sample " << i;
}

// Hann is sampled at half steps, sin^2(pi * (i + 0.5) / n), so sample 0 of 4 is sin^2(pi / 8) =
// 0.1464 and neither end is 0, whereas Blackman touches 0 at both ends. The ramps stop one step
// before their target: from 1 to 0 in 4 the last value is 0.1464. The taper is a falling half
// cosine over the first 2 samples, 1 and 0.5, divided by the total of 4 and followed by zeros.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowValuesTest,
    testing::Values(
        WindowValuesCase{"Hann", [] { return makeHannWindow(2, 4); }, {0.1464f, 0.8536f, 0.8536f, 0.1464f}},
        WindowValuesCase{"Hamming", [] { return makeHammingWindow(1, 4); }, {0.2147f, 0.8653f, 0.8653f, 0.2147f}},
        WindowValuesCase{
            "SquareRootHann", [] { return makeSquareRootHannWindow(1, 4); }, {0.3827f, 0.9239f, 0.9239f, 0.3827f}},
        WindowValuesCase{"PowerComplementary",
                         [] { return makePowerComplementaryWindow(3, 4); },
                         {0.2280f, 0.9737f, 0.9737f, 0.2280f}},
        WindowValuesCase{
            "CosineRampDown", [] { return makeCosineRamp(1, 4, 1.0f, 0.0f); }, {1.0f, 0.8536f, 0.5f, 0.1464f}},
        WindowValuesCase{"CosineRampUp", [] { return makeCosineRamp(2, 2, -1.0f, 1.0f); }, {-1.0f, 0.0f}},
        WindowValuesCase{"CosineRampOfOne", [] { return makeCosineRamp(1, 1, 0.25f, 1.0f); }, {0.25f}},
        WindowValuesCase{"Blackman", [] { return makeBlackmanWindow(5, 0.16); }, {0.0f, 0.66f, 1.0f, 0.66f, 0.0f}},
        WindowValuesCase{
            "ImpulseResponseTaper", [] { return makeImpulseResponseTaper(2, 4); }, {0.25f, 0.125f, 0.0f, 0.0f}}),
    [](const testing::TestParamInfo<WindowValuesCase>& testInfo) { return testInfo.param.name; });

// The power is the exponent put on each sample before adding: 1 if the copies add up in amplitude,
// 2 if they do so in energy.
struct OverlapCase
{
    std::string name;
    std::function<Signal32(int)> make;
    int power;
};

class WindowOverlapTest : public testing::TestWithParam<OverlapCase>
{
};

TEST_P(WindowOverlapTest, CopiesShiftedByHalfSumToOne)
{
    const OverlapCase& row = GetParam();
    for (const int n : {4, 64, 2048})
    {
        const Signal32 w = row.make(n);
        const float* x = w.getReadPointer(0);
        for (int i = 0; i < n / 2; ++i)
        {
            // For Hann with n = 4, sample 0 meets sample 2: 0.1464 + 0.8536 = 1. This is what lets
            // half-overlapped blocks add up without ripple.
            const double sum = std::pow(x[i], row.power) + std::pow(x[i + n / 2], row.power);
            ASSERT_NEAR(sum, 1.0, 1e-6) << "n " << n << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowOverlapTest,
    testing::Values(OverlapCase{"Hann", [](int n) { return makeHannWindow(1, n); }, 1},
                    OverlapCase{"SquareRootHann", [](int n) { return makeSquareRootHannWindow(1, n); }, 2},
                    OverlapCase{"PowerComplementary", [](int n) { return makePowerComplementaryWindow(1, n); }, 2}),
    [](const testing::TestParamInfo<OverlapCase>& testInfo) { return testInfo.param.name; });

// Gives the level of the highest side lobe relative to bin 0, so the result is negative for a
// window that attenuates. It reads channel 0 only.
double highestSideLobeDb(const Signal32& window)
{
    // Zero-padded DFT: walk down the main lobe to its first minimum, then take the largest value beyond it.
    const int n = window.getNumFrames();
    // Sixteen points per bin of the plain transform, so that a lobe's peak does not fall unseen
    // between two points. Half of them are enough, as the rest mirror them for real input.
    const int points = 16 * n;
    std::vector<double> magnitude(static_cast<std::size_t>(points / 2));
    for (int k = 0; k < points / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += static_cast<double>(window.getReadPointer(0)[i]) * std::polar(1.0, -2.0 * pi * k * i / points);
        magnitude[static_cast<std::size_t>(k)] = std::abs(sum);
    }
    std::size_t k = 1;
    // Stops at the first rise, so k is then just past the minimum and the main lobe is behind it.
    while (k < magnitude.size() && magnitude[k] <= magnitude[k - 1])
        ++k;
    double sideLobe = 0.0;
    // Goes on from that k; starting again from 0 would find the main lobe itself.
    for (; k < magnitude.size(); ++k)
        sideLobe = std::max(sideLobe, magnitude[k]);
    return 20.0 * std::log10(sideLobe / magnitude[0]);
}

// The parameter is the side lobe attenuation in decibels.
class ChebyshevWindowTest : public testing::TestWithParam<double>
{
};

TEST_P(ChebyshevWindowTest, SideLobesLieAtTheRequestedAttenuation)
{
    const double attenuationDb = GetParam();
    // The generator takes a ratio of amplitudes and not decibels: 40 dB becomes 100.
    const Signal32 w = makeChebyshevWindow(1, 63, std::pow(10.0, attenuationDb / 20.0));
    // The side lobes of a Chebyshev window all have the same height, so the highest one is enough
    // to measure the attenuation.
    EXPECT_NEAR(highestSideLobeDb(w), -attenuationDb, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Attenuations, ChebyshevWindowTest, testing::Values(40.0, 60.0, 96.0));

TEST(WindowFunctionsTest, ChebyshevWindowIsSymmetric)
{
    // Even and odd lengths, since only an odd one has a single sample in the middle. The halves
    // must match exactly, not merely closely.
    for (const int n : {8, 63, 64, 1024})
    {
        // 10^4.8 is a ratio of 96 dB.
        const Signal32 w = makeChebyshevWindow(2, n, std::pow(10.0, 4.8));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(w.getReadPointer(c)[i], w.getReadPointer(c)[n - 1 - i]) << "n " << n << " sample " << i;
        // A constant window would be symmetric too, so the middle must also be larger than the
        // edge.
        EXPECT_GT(w.getReadPointer(0)[n / 2], w.getReadPointer(0)[0]);
    }
}

TEST(WindowFunctionsTest, ImpossibleLengthsThrow)
{
    // A negative length is an invalid_argument here, while the Blackman window of 2 and a taper
    // longer than its total end in a runtime_error. A length of 0 is no error and gives an empty
    // signal.
    EXPECT_THROW(makeHannWindow(1, -1), std::invalid_argument);
    EXPECT_THROW(makeBlackmanWindow(2, 0.16), std::runtime_error);
    EXPECT_THROW(makeImpulseResponseTaper(5, 4), std::runtime_error);
    EXPECT_EQ(makeHannWindow(2, 0).getNumFrames(), 0);
    EXPECT_EQ(makeChebyshevWindow(1, 0, 100.0).getNumFrames(), 0);
}

TEST(WindowFunctionsTest, FindMaximumSearchesAllValuesAndRefusesNone)
{
    const float values[] = {-3.0f, 7.5f, 2.0f, 7.25f};
    EXPECT_EQ(findMaximum(values, 4), 7.5f);
    // A search that started from 0 and not from the first value would miss -3.
    EXPECT_EQ(findMaximum(values, 1), -3.0f);
    try
    {
        findMaximum(values, 0);
        FAIL() << "empty search accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("IPP exception: ", 0), 0u);
    }
}

TEST(WindowFunctionsTest, PrecisionConversionsRoundTripAndSaturate)
{
    Signal64 wide(2, 3);
    double* row0 = wide.getWritePointer(0);
    double* row1 = wide.getWritePointer(1);
    row0[0] = 0.1;
    // Far beyond the float range of about 3.4e38, so narrowing has to stop at the largest finite
    // float rather than give infinity. A NaN, by contrast, stays a NaN.
    row0[1] = 1e300;
    row0[2] = -1e300;
    row1[0] = -2.5;
    row1[1] = std::numeric_limits<double>::quiet_NaN();
    row1[2] = 0.0;
    const Signal32 narrow = toSinglePrecision(wide);
    EXPECT_EQ(narrow.getReadPointer(0)[0], 0.1f);
    EXPECT_EQ(narrow.getReadPointer(0)[1], std::numeric_limits<float>::max());
    EXPECT_EQ(narrow.getReadPointer(0)[2], -std::numeric_limits<float>::max());
    EXPECT_EQ(narrow.getReadPointer(1)[0], -2.5f);
    EXPECT_TRUE(std::isnan(narrow.getReadPointer(1)[1]));

    const Signal64 back = toDoublePrecision(narrow);
    ASSERT_EQ(back.getNumChannels(), 2);
    ASSERT_EQ(back.getNumFrames(), 3);
    // Widening does not bring back what narrowing rounded away, so the expected value is 0.1f and
    // not 0.1.
    EXPECT_EQ(back.getReadPointer(0)[0], static_cast<double>(0.1f));
    EXPECT_EQ(back.getReadPointer(1)[0], -2.5);
}

TEST(PhaseReconstructionTest, FlatMagnitudeHasZeroPhaseAndAUnitImpulse)
{
    // The logarithm of 1 is 0 in each bin, and minimum phase follows from the log magnitude, so
    // the phase is 0 and the response a single 1 at sample 0.
    const Signal32 flat(2, 513, 1.0f);
    PhaseReconstruction reconstruction;
    // Left empty on purpose: the call has to give it the channels and frames of the magnitude.
    Signal32 phase;
    reconstruction.computeMinimumPhase(flat, phase);
    ASSERT_EQ(phase.getNumChannels(), 2);
    ASSERT_EQ(phase.getNumFrames(), 513);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 513; ++k)
            ASSERT_NEAR(phase.getReadPointer(c)[k], 0.0f, 1e-6f);

    const Signal32 h = reconstruction.makeMinimumPhaseImpulseResponse(flat, 64);
    ASSERT_EQ(h.getNumFrames(), 64);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(h.getReadPointer(c)[0], 1.0f, 1e-5f);
        for (int i = 1; i < 64; ++i)
            ASSERT_NEAR(h.getReadPointer(c)[i], 0.0f, 1e-5f) << "sample " << i;
    }
}

TEST(PhaseReconstructionTest, OnePoleMagnitudeGivesTheOnePolePhaseAndResponse)
{
    // |1 / (1 - a e^-jw)| is minimum phase: its phase and its impulse response a^n are the known answer.
    const double a = 0.5;
    const int n = 1024;
    const int bins = n / 2 + 1;
    Signal32 magnitude(1, bins);
    std::vector<double> expectedPhase(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
    {
        const std::complex<double> h = 1.0 / (1.0 - a * std::polar(1.0, -2.0 * pi * k / n));
        // Only the magnitude is passed on. The phase of the same complex value is kept as the
        // expected answer.
        magnitude.getWritePointer(0)[k] = static_cast<float>(std::abs(h));
        expectedPhase[static_cast<std::size_t>(k)] = std::arg(h);
    }
    PhaseReconstruction reconstruction;
    Signal32 phase(1, bins);
    reconstruction.computeMinimumPhase(magnitude, phase);
    for (int k = 0; k < bins; ++k)
        ASSERT_NEAR(phase.getReadPointer(0)[k], expectedPhase[static_cast<std::size_t>(k)], 1e-4) << "bin " << k;

    const Signal32 response = reconstruction.makeMinimumPhaseImpulseResponse(magnitude, n);
    // Later samples say little: 0.5^19 is about 2e-6, already below the tolerance.
    for (int i = 0; i < 20; ++i)
    {
        // The response is faded over its whole length by a half cosine that is 1 at sample 0 and
        // nears 0 at n, so the known a^i must be faded in the same way.
        const double taper = (1.0 + std::cos(pi * i / n)) / 2.0;
        ASSERT_NEAR(response.getReadPointer(0)[i], std::pow(a, i) * taper, 1e-5) << "sample " << i;
    }
}

TEST(RandomPhaseFilterTest, SameSeedGivesSamePhaseAndSizesFollowTheDuration)
{
    const AudioFormat format = makeChannelLayout(2, 30000.0);
    RandomPhaseFilter a;
    RandomPhaseFilter b;
    RandomPhaseFilter other;
    a.design(0.01, 0.5, format, 3);
    b.design(0.01, 0.5, format, 3);
    other.design(0.01, 0.5, format, 4);
    // 0.01 s at 30000 Hz are 300 samples, and the transform of 1024 has the 513 bins checked
    // below.
    EXPECT_EQ(a.getImpulseLength(), 300);
    EXPECT_EQ(a.getFftSize(), 1024);
    ASSERT_EQ(a.getPhase().getNumChannels(), 2);
    ASSERT_EQ(a.getPhase().getNumFrames(), 513);
    bool allSame = true;
    bool anyDifferent = false;
    for (int k = 0; k < 513; ++k)
    {
        // Compares the second channel, so the seed has to determine more than the first one.
        allSame = allSame && a.getPhase().getReadPointer(1)[k] == b.getPhase().getReadPointer(1)[k];
        // One differing bin is enough; different seeds need not differ in each.
        anyDifferent = anyDifferent || a.getPhase().getReadPointer(1)[k] != other.getPhase().getReadPointer(1)[k];
    }
    EXPECT_TRUE(allSame);
    EXPECT_TRUE(anyDifferent);
}

// The limits apply to the RMS of the first half of the response divided by that of the second.
// Those for -0.5 are the reciprocals of those for 0.5: 1 / 5 = 0.2 and 1 / 1.5 = 0.67.
struct TiltCase
{
    double tilt;
    double minimumRatio;
    double maximumRatio;
};

class RandomPhaseTiltTest : public testing::TestWithParam<TiltCase>
{
};

// The level of the response leans the way of the envelope: a positive tilt puts more of it in the first half.
TEST_P(RandomPhaseTiltTest, ResponseLevelLeansWithTheTilt)
{
    const TiltCase row = GetParam();
    // The phase is random, so one seed could pass by luck; the limits are wide enough to hold for
    // each of the three.
    for (const int seed : {0, 1, 2})
    {
        RandomPhaseFilter filter;
        filter.design(0.1, row.tilt, makeChannelLayout(1, 44100.0), seed);
        const int length = filter.getImpulseLength();
        ASSERT_EQ(length, 4410);
        // A magnitude of 1 in each bin favours no frequency, so the shape over time comes from the
        // designed phase.
        const Signal32 response = filter.makeImpulseResponse(Signal32(1, filter.getFftSize() / 2 + 1, 1.0f));
        ASSERT_EQ(response.getNumFrames(), length);
        const int half = length / 2;
        const double ratio =
            test::rms(response.getReadPointer(0), 0, half) / test::rms(response.getReadPointer(0) + half, 0, half);
        EXPECT_GT(ratio, row.minimumRatio) << "seed " << seed;
        EXPECT_LT(ratio, row.maximumRatio) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Tilts, RandomPhaseTiltTest,
                         testing::Values(TiltCase{0.5, 1.5, 5.0}, TiltCase{0.0, 0.8, 1.25}, TiltCase{-0.5, 0.2, 0.67}));

TEST(RandomPhaseFilterTest, MagnitudeOfAnotherBinCountIsRefused)
{
    RandomPhaseFilter filter;
    filter.design(0.01, 0.5, makeChannelLayout(1, 44100.0), 1);
    // 100 bins would belong to a transform of 198, which is not the size this filter has.
    EXPECT_THROW(filter.makeImpulseResponse(Signal32(1, 100, 1.0f)), std::runtime_error);
}

TEST(RandomPhaseFilterTest, EmptyBeforeDesignAndForZeroDuration)
{
    RandomPhaseFilter filter;
    // Before design the result is empty and no exception is thrown, whatever the bin count; a
    // duration of 0 behaves in the same way below.
    EXPECT_EQ(filter.makeImpulseResponse(Signal32(1, 3, 1.0f)).getNumFrames(), 0);
    filter.design(0.0, 0.5, makeChannelLayout(2, 44100.0), 0);
    EXPECT_EQ(filter.getImpulseLength(), 0);
    EXPECT_EQ(filter.makeImpulseResponse(Signal32(1, 1, 1.0f)).getNumFrames(), 0);
}
} // namespace
} // namespace kelm::audio::windowfunctionstest
