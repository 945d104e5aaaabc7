/*
 * Checks the signal arithmetic, the free functions and the raw row kernels against known values,
 * plain loops or the standard library. Table-driven suites pair a small case struct with one test
 * body: the body builds signals from the case, runs its stored callable and compares the samples
 * through the shared helpers. Later tests cover what a table cannot show: empty shapes, allocation
 * counts, copies that must stay untouched, output written over input, and tone phase carried
 * between calls. Expected values are compared exactly where the kernel must give the same float,
 * and with a tolerance where rounding may differ.
 */
#include "dsp/signals/SignalOperations.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace signaloperationstest
{

using namespace kelm::audio;

namespace
{
// Expected result for division by zero and, negated, for the logarithm of zero. The comparison
// helpers branch on it, because infinity minus infinity is NaN and a tolerance check would fail on
// equal values.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds a one-channel signal whose frame count is the length of the list, so a test can write its
// samples inline.
Signal32 row(std::vector<float> values)
{
    Signal32 s(1, static_cast<int>(values.size()));
    s.setChannelData(0, values.data());
    return s;
}

// Copies one channel into a vector, stopping at the frame count so that row padding never enters a
// comparison.
std::vector<float> samples(const Signal32& s, int channel = 0)
{
    return {s.getReadPointer(channel), s.getReadPointer(channel) + s.getNumFrames()};
}

// Walks the channels frame by frame, so a kernel that handles just the first row is caught. An
// infinite expectation needs exact equality; other values use the tolerance, where 0 means equal.
void expectAll(const Signal32& s, float expected, float tolerance)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (float v : samples(s, c))
        {
            if (std::isinf(expected))
                EXPECT_EQ(v, expected);
            else
                EXPECT_NEAR(v, expected, tolerance);
        }
}

// The first operand is mutable so that in-place and value-returning members fit one signature. The
// lambdas return Signal32 by value, so an in-place result reaches the test as a handle of its own.
struct BinaryCase
{
    std::string name;
    std::function<Signal32(Signal32&, const Signal32&)> op;
    float a;
    float b;
    float expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const BinaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalArithmeticTest : public ::testing::TestWithParam<BinaryCase>
{
};

// Two channels show that the second row is processed too, and 37 frames is not a multiple of 16,
// so a vector loop is left with a remainder to handle.
TEST_P(SignalArithmeticTest, ElementWiseOnEveryChannel)
{
    const auto& p = GetParam();
    Signal32 a(2, 37, p.a);
    const Signal32 b(2, 37, p.b);
    const Signal32 result = p.op(a, b);
    ASSERT_EQ(result.getNumChannels(), 2);
    ASSERT_EQ(result.getNumFrames(), 37);
    expectAll(result, p.expected, 1e-6f);
}

// The constant operations and negate ignore b, so its 0 there has no effect; their constant sits
// inside the lambda. The last argument turns the case name into the test name, so names must be
// unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Operations, SignalArithmeticTest,
    ::testing::Values(
        BinaryCase{"add", [](Signal32& a, const Signal32& b) { return a.add(b); }, 3, 1, 4},
        BinaryCase{"addInPlace", [](Signal32& a, const Signal32& b) { return a.addInPlace(b); }, 3, 1, 4},
        BinaryCase{"subtract", [](Signal32& a, const Signal32& b) { return a.subtract(b); }, 3, 1, 2},
        BinaryCase{"subtractInPlace", [](Signal32& a, const Signal32& b) { return a.subtractInPlace(b); }, 3, 1, 2},
        BinaryCase{"multiply", [](Signal32& a, const Signal32& b) { return a.multiply(b); }, 3, -2, -6},
        BinaryCase{"multiplyInPlace", [](Signal32& a, const Signal32& b) { return a.multiplyInPlace(b); }, 3, 2, 6},
        BinaryCase{"divide", [](Signal32& a, const Signal32& b) { return a.divide(b); }, 3, 2, 1.5f},
        BinaryCase{"divideInPlace", [](Signal32& a, const Signal32& b) { return a.divideInPlace(b); }, 5, 2, 2.5f},
        BinaryCase{"divideByZero", [](Signal32& a, const Signal32& b) { return a.divide(b); }, 1, 0, kInf},
        BinaryCase{"addConstant", [](Signal32& a, const Signal32&) { return a.addConstant(0.5f); }, 3, 0, 3.5f},
        BinaryCase{"subtractConstant", [](Signal32& a, const Signal32&) { return a.subtractConstant(0.5f); }, 3, 0,
                   2.5f},
        BinaryCase{"multiplyByConstant", [](Signal32& a, const Signal32&) { return a.multiplyByConstant(4.0f); }, 3, 0,
                   12},
        BinaryCase{"multiplyByConstantInPlace",
                   [](Signal32& a, const Signal32&) { return a.multiplyByConstantInPlace(4.0f); }, 3, 0, 12},
        BinaryCase{"divideByConstant", [](Signal32& a, const Signal32&) { return a.divideByConstant(4.0f); }, 3, 0,
                   0.75f},
        BinaryCase{"divideByConstantInPlace",
                   [](Signal32& a, const Signal32&) { return a.divideByConstantInPlace(4.0f); }, 3, 0, 0.75f},
        BinaryCase{"negate", [](Signal32& a, const Signal32&) { return a.negate(); }, 3, 0, -3}),
    [](const auto& testInfo) { return testInfo.param.name; });

// Input and expected hold one channel and must have the same length. A tolerance of 0 asks for the
// exact value, used where the operation involves no rounding for the chosen inputs.
struct UnaryCase
{
    std::string name;
    std::function<Signal32(const Signal32&)> op;
    std::vector<float> input;
    std::vector<float> expected;
    float tolerance;
};

void PrintTo(const UnaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalFunctionTest : public ::testing::TestWithParam<UnaryCase>
{
};

// The sizes are asserted before the loop, since a longer result would otherwise index past the end
// of the expected values.
TEST_P(SignalFunctionTest, KnownValues)
{
    const auto& p = GetParam();
    const Signal32 out = p.op(row(p.input));
    const auto got = samples(out);
    ASSERT_EQ(got.size(), p.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        if (std::isinf(p.expected[i]))
            EXPECT_EQ(got[i], p.expected[i]) << "at " << i;
        else
            EXPECT_NEAR(got[i], p.expected[i], p.tolerance) << "at " << i;
    }
}

// Decibels are 20 * log10(gain): 10 gives 20, 0.5 gives about -6.0206 and 0 gives minus infinity.
// With a limit of 0, clampBelow raises -3 to 0 and keeps 0.5, while clampAbove keeps -3 and lowers
// 0.5 to 0. The scalar is the dividend in divideScalarBySignal, so 2 / -0.5 is -4.
INSTANTIATE_TEST_SUITE_P(
    Functions, SignalFunctionTest,
    ::testing::Values(
        UnaryCase{"absolute", [](const Signal32& x) { return absolute(x); }, {-3, 0.5f, 0}, {3, 0.5f, 0}, 0},
        UnaryCase{"squareRoot",
                  [](const Signal32& x) { return squareRoot(x); },
                  {4, 2, 0, 9, 16, 0.25f},
                  {2, std::numbers::sqrt2_v<float>, 0, 3, 4, 0.5f},
                  1e-7f},
        UnaryCase{"naturalLog",
                  [](const Signal32& x) { return naturalLog(x); },
                  {1, std::numbers::e_v<float>, 0},
                  {0, 1, -kInf},
                  1e-6f},
        UnaryCase{"gainToDecibels",
                  [](const Signal32& x) { return gainToDecibels(x); },
                  {1, 10, 0.5f, 0},
                  {0, 20, -6.0206f, -kInf},
                  1e-4f},
        UnaryCase{"decibelsToGain",
                  [](const Signal32& x) { return decibelsToGain(x); },
                  {-6.0206f, 0, 20},
                  {0.5f, 1, 10},
                  1e-5f},
        UnaryCase{"clampBelow", [](const Signal32& x) { return clampBelow(x, 0.0f); }, {-3, 0.5f}, {0, 0.5f}, 0},
        UnaryCase{"clampAbove", [](const Signal32& x) { return clampAbove(x, 0.0f); }, {-3, 0.5f}, {-3, 0}, 0},
        UnaryCase{"clampToRange",
                  [](const Signal32& x) { return clampToRange(x, -1.0f, 1.0f); },
                  {-3, 0.5f, 2},
                  {-1, 0.5f, 1},
                  0},
        UnaryCase{"square", [](const Signal32& x) { return square(x); }, {-3, 0.5f}, {9, 0.25f}, 0},
        UnaryCase{"divideScalarBySignal",
                  [](const Signal32& x) { return divideScalarBySignal(2.0f, x); },
                  {4, -0.5f, 0},
                  {0.5f, -4, kInf},
                  0},
        UnaryCase{"reverse", [](const Signal32& x) { return reverse(x); }, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, 0}),
    [](const auto& testInfo) { return testInfo.param.name; });

// One entry per channel; the number of entries sets the channel count of the signal under test.
struct RmsCase
{
    std::string name;
    std::vector<float> channelValues;
    float expected;
};

void PrintTo(const RmsCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalRmsTest : public ::testing::TestWithParam<RmsCase>
{
};

// Each channel is filled with its constant, the end argument -1 meaning up to the last frame. The
// squares of all channels are pooled before the root: {1, 0} gives sqrt(100 / 200), about 0.707,
// not the 0.5 that averaging the two channel levels would give. Squaring also keeps {-1, 1} at 1.
TEST_P(SignalRmsTest, RootMeanSquareOverAllChannels)
{
    const auto& p = GetParam();
    Signal32 s(static_cast<int>(p.channelValues.size()), 100);
    for (int c = 0; c < s.getNumChannels(); ++c)
        s.fill(p.channelValues[static_cast<std::size_t>(c)], 0, -1, c);
    EXPECT_NEAR(s.getRms(), p.expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Levels, SignalRmsTest,
                         ::testing::Values(RmsCase{"mono", {0.5f}, 0.5f}, RmsCase{"stereo", {0.5f, 0.5f}, 0.5f},
                                           RmsCase{"oneSided", {1.0f, 0.0f}, std::sqrt(0.5f)},
                                           RmsCase{"signsCancelNot", {-1.0f, 1.0f}, 1.0f}),
                         [](const auto& testInfo) { return testInfo.param.name; });
} // namespace

// With an even count the median is the lower of the two middle values, not their mean: 1, 2, 3, 4
// gives 2, and -5, 0.5, 1, 7 gives 0.5. The free functions reduce over both rows, so the maximum
// is 7 and the sum is 10 + 3.5 = 13.5.
TEST(SignalOperationsTest, StatisticsPerChannel)
{
    Signal32 s(2, 4);
    const float r0[] = {1, 4, 2, 3};
    const float r1[] = {-5, 0.5f, 7, 1};
    s.setChannelData(0, r0);
    s.setChannelData(1, r1);
    EXPECT_EQ(s.getChannelMedians(), (std::vector<float>{2, 0.5f}));
    EXPECT_EQ(s.getChannelSums(), (std::vector<float>{10, 3.5f}));
    EXPECT_EQ(s.getChannelMaxima(), (std::vector<float>{4, 7}));
    EXPECT_EQ(s.getChannelMinima(), (std::vector<float>{1, -5}));
    EXPECT_NEAR(s.getChannelRms()[0], std::sqrt(30.0f / 4.0f), 1e-6f);
    EXPECT_EQ(getMaximum(s), 7.0f);
    EXPECT_EQ(getSum(s), 13.5f);
    EXPECT_EQ(row({3, 1, 2}).getChannelMedians(), std::vector<float>{2});
}

// The reference sum is kept in double so that its own rounding stays far below the tolerance on
// the float reduction.
TEST(SignalOperationsTest, LongRowReductionsMatchAPlainLoop)
{
    // Odd length so the lane loop and its tail both run; the peak sits in the tail.
    Signal32 s(1, 1003);
    float* x = s.getWritePointer(0);
    double sum = 0;
    for (int i = 0; i < 1003; ++i)
    {
        x[i] = std::sin(0.37f * static_cast<float>(i));
        sum += x[i];
    }
    // No sine exceeds 1, so 2.5 is the single maximum and is missed if the tail is skipped. The
    // sum then swaps the sine that stood at this index for the new value.
    x[1001] = 2.5f;
    sum += 2.5 - std::sin(0.37 * 1001);
    EXPECT_EQ(getMaximum(s), 2.5f);
    EXPECT_NEAR(getSum(s), sum, 1e-4);
    EXPECT_NEAR(s.getChannelMinima()[0], -1.0f, 1e-3f);
}

// A row without frames has a defined sum and level of 0, so the level must not become 0 / 0.
// Maximum, minimum and median have no value to return and throw instead.
TEST(SignalOperationsTest, ZeroFrameRowsGiveZeroSumsButMaximaFail)
{
    const Signal32 s(2, 0);
    EXPECT_EQ(s.getChannelSums(), (std::vector<float>{0, 0}));
    EXPECT_EQ(s.getChannelRms(), (std::vector<float>{0, 0}));
    EXPECT_EQ(s.getRms(), 0.0f);
    EXPECT_EQ(getSum(s), 0.0f);
    for (const auto& op :
         std::vector<std::function<void()>>{[&] { s.getChannelMaxima(); }, [&] { s.getChannelMinima(); },
                                            [&] { s.getChannelMedians(); }, [&] { getMaximum(s); }})
    {
        try
        {
            op();
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            // rfind with start position 0 can match at the beginning only, so this tests that the
            // message starts with the prefix, whatever text follows.
            EXPECT_EQ(std::string(e.what()).rfind("IPP exception: ", 0), 0u) << e.what();
        }
    }
}

// The rows hold 1, 2 and 3, and their sum is 6 per frame; a mix divided by the channel count would
// give 2. One channel comes back with its values unchanged.
TEST(SignalOperationsTest, SumChannelsAddsRowsUnscaled)
{
    Signal32 s(3, 2);
    for (int c = 0; c < 3; ++c)
        s.fill(static_cast<float>(c + 1), 0, -1, c);
    const Signal32 sum = sumChannels(s);
    ASSERT_EQ(sum.getNumChannels(), 1);
    EXPECT_EQ(samples(sum), (std::vector<float>{6, 6}));
    EXPECT_EQ(samples(sumChannels(row({1, 2}))), (std::vector<float>{1, 2}));
}

// Everything that needs memory is created before the counter, including the phase signal that
// receives the result. The count is then read before expectAll, because that helper builds
// vectors. Each written signal is the only handle on its block, so no write has to detach.
TEST(SignalOperationsTest, InPlaceOperationsOnTheOnlyHandleAllocateNothing)
{
    Signal32 a(2, 256, 1.0f);
    const Signal32 b(2, 256, 2.0f);
    ComplexSignal32 spectrum = Signal32(2, 129, 1.0f).toComplex();
    Signal32 phase(2, 129);
    kelm::test::AllocationCounter counter;
    // Traced per sample: 1 + 2 = 3, * 2 = 6, - 2 = 4, / 2 = 2; then * 2 = 4 and / 4 = 1. Adding
    // the signal to itself gives the final 2, and also covers an operand that is the destination.
    a.addInPlace(b).multiplyInPlace(b).subtractInPlace(b).divideInPlace(b);
    a.multiplyByConstantInPlace(2.0f).divideByConstantInPlace(4.0f);
    a.addInPlace(a);
    spectrum.getPhaseInto(phase);
    spectrum.multiplyInPlace(spectrum);
    EXPECT_EQ(counter.count(), 0u);
    expectAll(a, 2.0f, 1e-6f);
}

// The copy shares its block with the operand, so the write must move b to a block of its own
// first. Otherwise the const original would change to 2 as well.
TEST(SignalOperationsTest, InPlaceWriteIntoACopyLeavesTheOriginal)
{
    const Signal32 a(1, 8, 1.0f);
    Signal32 b = a;
    b.addInPlace(a);
    expectAll(a, 1.0f, 0);
    expectAll(b, 2.0f, 0);
}

// Magnitude 5 at atan2(4, 3) is 3 + 4i, and magnitude 2 at -pi/2 is -2i. Converting back must
// return the same magnitudes and phases within rounding.
TEST(SignalOperationsTest, ComplexConversionsRoundTrip)
{
    const Signal32 real = row({3, -1, 0});
    const ComplexSignal32 z = real.toComplex();
    EXPECT_EQ(z.getReadPointer(0)[0], std::complex<float>(3, 0));

    Signal32 magnitude = row({5, 2, 1});
    Signal32 phase = row({std::atan2(4.0f, 3.0f), -std::numbers::pi_v<float> / 2, std::numbers::pi_v<float>});
    const ComplexSignal32 polar = polarToComplex(magnitude, phase);
    EXPECT_NEAR(polar.getReadPointer(0)[0].real(), 3.0f, 1e-5f);
    EXPECT_NEAR(polar.getReadPointer(0)[0].imag(), 4.0f, 1e-5f);
    EXPECT_NEAR(polar.getReadPointer(0)[1].imag(), -2.0f, 1e-5f);

    const auto m = samples(polar.getMagnitude());
    const auto p = samples(polar.getPhase());
    // The third phase is held to the range only: pi and -pi are the same direction, and rounding
    // in the tiny imaginary part can decide which of them comes back.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(m[static_cast<std::size_t>(i)], magnitude.getReadPointer(0)[i], 1e-5f);
        EXPECT_LE(std::abs(p[static_cast<std::size_t>(i)]), std::numbers::pi_v<float>);
    }
    EXPECT_NEAR(p[0], phase.getReadPointer(0)[0], 1e-5f);
    EXPECT_NEAR(p[1], phase.getReadPointer(0)[1], 1e-5f);
}

// The target starts as 1 by 2 and must take the 2 by 5 shape of its inputs. Reading the last bin
// of the last channel shows that the whole new shape was written.
TEST(SignalOperationsTest, SetFromPolarReshapesWhenTheShapeDiffers)
{
    ComplexSignal32 z(1, 2);
    const Signal32 magnitude(2, 5, 2.0f);
    const Signal32 phase(2, 5, 0.0f);
    z.setFromPolar(magnitude, phase);
    ASSERT_EQ(z.getNumChannels(), 2);
    ASSERT_EQ(z.getNumBins(), 5);
    EXPECT_EQ(z.getReadPointer(1)[4], std::complex<float>(2, 0));
}

// (1 + 2i)(3 - i) = 3 - i + 6i + 2 = 5 + 5i, and the difference is -2 + 3i. The parts are small
// integers, so exact comparison holds.
TEST(SignalOperationsTest, ComplexProductAndDifference)
{
    ComplexSignal32 a(1, 3);
    a.fill({1, 2});
    ComplexSignal32 b(1, 3);
    b.fill({3, -1});
    EXPECT_EQ(a.multiply(b).getReadPointer(0)[2], std::complex<float>(5, 5));
    EXPECT_EQ(a.subtract(b).getReadPointer(0)[1], std::complex<float>(-2, 3));
    // This handle shares the block of a, so the in-place product has to detach before writing; the
    // old 1 + 2i must remain readable here.
    const ComplexSignal32 before = a;
    a.multiplyInPlace(b);
    EXPECT_EQ(a.getReadPointer(0)[0], std::complex<float>(5, 5));
    EXPECT_EQ(before.getReadPointer(0)[0], std::complex<float>(1, 2));
}

// With amplitude 0 the buffer is still overwritten, which the 9s reveal, and the phase stays where
// it was. At a quarter of the rate the phase moves pi/2 per sample, so the cosine runs 1, 0, -1,
// 0.
TEST(SignalOperationsTest, ToneAtQuarterRateAndSilentTone)
{
    float dest[4] = {9, 9, 9, 9};
    float phase = 1.0f;
    generateTone(0.0f, 0.25f, &phase, dest, 4);
    EXPECT_EQ(phase, 1.0f);
    for (float v : dest)
        EXPECT_EQ(v, 0.0f);

    phase = 0.0f;
    generateTone(1.0f, 0.25f, &phase, dest, 4);
    const float expected[] = {1, 0, -1, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(dest[i], expected[i], 1e-6f);
    // Four quarter turns end on a full turn, which may be handed back as about 0 or about 2 * pi.
    // The remainder maps both close to 0.
    EXPECT_NEAR(std::remainder(phase, 2 * std::numbers::pi_v<float>), 0.0f, 1e-6f);
}

// The tone is made in two calls that share one phase variable. The phase handed back must lie in
// [0, 2 * pi) and start the second call exactly where the first one stopped.
TEST(SignalOperationsTest, LongToneStaysOnTheExactCosineAcrossCalls)
{
    // 3000 + 97003 samples in two calls against the closed form: block boundaries and phase hand-over included.
    constexpr int first = 3000;
    constexpr int total = 100003;
    constexpr float f = 0.0123457f;
    std::vector<float> tone(total);
    float phase = 0.3f;
    generateTone(0.8f, f, &phase, tone.data(), first);
    EXPECT_GE(phase, 0.0f);
    EXPECT_LT(phase, 2 * std::numbers::pi_v<float>);
    generateTone(0.8f, f, &phase, tone.data() + first, total - first);
    double worst = 0;
    for (int n = 0; n < total; ++n)
    {
        // The reference is evaluated in double and counts samples from the start of each call.
        // From sample 3000 on it uses the wrapped phase after 3000 steps, so an error in the
        // handed-over phase shows up across the whole second part.
        const double exact =
            0.8 * std::cos(2 * std::numbers::pi * f * (n < first ? n : n - first) +
                           (n < first ? 0.3 : std::fmod(0.3 + 2 * std::numbers::pi * f * first, 2 * std::numbers::pi)));
        worst = std::max(worst, std::abs(exact - tone[static_cast<std::size_t>(n)]));
    }
    EXPECT_LT(worst, 2e-6);
}

// Frequency is a fraction of the sample rate; 0.5 itself is already rejected, as are negative
// values and NaN. Amplitude 0 is accepted even with 0.7, so the silent case does not depend on the
// frequency.
TEST(SignalOperationsTest, ToneFrequencyOutsideHalfTheRateFails)
{
    float dest[4];
    float phase = 0;
    for (float f : {0.5f, -0.1f, std::nanf("")})
        EXPECT_THROW(generateTone(1.0f, f, &phase, dest, 4), std::runtime_error) << f;
    EXPECT_NO_THROW(generateTone(0.0f, 0.7f, &phase, dest, 4));
}

// The flags start at the values that would fail, so a thread body that never ran cannot pass.
// Joining before the checks makes the captured results visible here.
TEST(SignalOperationsTest, SquareRootTurnsOnFlushToZeroForTheCallingThread)
{
    bool before = true;
    bool after = false;
    float denormalRoot = -1.0f;
    // A fresh thread starts with the default control word, whatever earlier tests did to this one.
    std::thread(
        [&]
        {
            before = isFlushToZeroEnabled();
            // The true root of the smallest denormal is about 3.7e-23, an ordinary float. A result
            // of 0 therefore means the input itself was taken as zero.
            const Signal32 tiny(1, 4, std::numeric_limits<float>::denorm_min());
            denormalRoot = squareRoot(tiny).getReadPointer(0)[3];
            after = isFlushToZeroEnabled();
        })
        .join();
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
    EXPECT_EQ(denormalRoot, 0.0f);
}

// A default signal must pass through without an error. With 2 channels and no frames the result is
// empty too, yet it keeps its channel count.
TEST(SignalOperationsTest, EmptySignalsGiveEmptyResults)
{
    const Signal32 none;
    EXPECT_TRUE(absolute(none).isEmpty());
    EXPECT_TRUE(none.add(none).isEmpty());
    EXPECT_TRUE(sumChannels(none).isEmpty());
    EXPECT_TRUE(none.toComplex().isEmpty());
    const Signal32 noFrames(2, 0);
    const Signal32 r = reverse(noFrames);
    EXPECT_EQ(r.getNumChannels(), 2);
    EXPECT_TRUE(r.isEmpty());
}

namespace
{
/** 37 complex values (not a whole number of vectors, so the scalar tails run too): audio-sized values, zeros,
    parts whose float squares would underflow or overflow, and mixed signs. */
std::vector<std::complex<float>> spectrumRow()
{
    std::vector<std::complex<float>> z;
    for (int i = 0; i < 29; ++i)
        z.emplace_back(std::sin(0.7f * static_cast<float>(i)) * 3.0f, std::cos(1.3f * static_cast<float>(i)) - 0.2f);
    // For 3e38 and 1e38 the squares exceed the float range although the magnitude, about 3.16e38,
    // still fits. The squares of 1e-30 and -2e-30 vanish in float, so a plain root of the sum
    // would return 0.
    z.insert(z.end(), {{0.0f, 0.0f},
                       {-0.0f, 0.0f},
                       {1e-30f, -2e-30f},
                       {3e38f, 1e38f},
                       {-4e19f, 0.0f},
                       {0.0f, -5e-25f},
                       {1e-3f, 1e6f},
                       {-1.0f, -1.0f}});
    return z;
}

// The values run from about -1.1 to 1.9, so the kernels see negative factors and amounts as well
// as positive ones.
std::vector<float> gainRow(std::size_t count)
{
    std::vector<float> g(count);
    for (std::size_t i = 0; i < count; ++i)
        g[i] = 1.5f * std::sin(0.9f * static_cast<float>(i)) + 0.4f;
    return g;
}
} // namespace

// Exact equality with std::abs rules out a shortcut through float squares, which fails on the
// extreme entries of the spectrum row. The combined kernel must give the same magnitudes as the
// plain one.
TEST(SignalOperationsTest, MagnitudesEqualTheLibraryAbsoluteValueToTheBit)
{
    const std::vector<std::complex<float>> z = spectrumRow();
    const int n = static_cast<int>(z.size());
    std::vector<float> magnitude(z.size());
    std::vector<std::complex<float>> direction(z.size());
    getMagnitudes(z.data(), magnitude.data(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(magnitude[static_cast<std::size_t>(i)], std::abs(z[static_cast<std::size_t>(i)])) << "at " << i;

    std::vector<float> again(z.size());
    getMagnitudesAndDirections(z.data(), again.data(), direction.data(), n);
    EXPECT_EQ(again, magnitude);
    for (std::size_t i = 0; i < z.size(); ++i)
    {
        // A value without magnitude has no direction, so 1 + 0i stands in for it and 0 / 0 is
        // avoided.
        const std::complex<float> expected =
            magnitude[i] > 0.0f ? z[i] / magnitude[i] : std::complex<float>(1.0f, 0.0f);
        EXPECT_EQ(direction[i], expected) << "at " << i;
    }
}

// The directions are taken from the untouched spectrum first, because the later kernels write over
// their own input. Each in-place kernel works on a fresh copy of z for the same reason.
TEST(SignalOperationsTest, SpectralSubtractionKernelsMatchTheirFormulas)
{
    const std::vector<std::complex<float>> z = spectrumRow();
    const std::size_t n = z.size();
    const int count = static_cast<int>(n);
    const std::vector<float> amount = gainRow(n);
    std::vector<std::complex<float>> direction(n);
    std::vector<float> unused(n);
    getMagnitudesAndDirections(z.data(), unused.data(), direction.data(), count);

    std::vector<std::complex<float>> scaled(n);
    scaleComplex(amount.data(), z.data(), scaled.data(), count);
    std::vector<std::complex<float>> shrunk = z;
    subtractMagnitudes(shrunk.data(), amount.data(), direction.data(), shrunk.data(), count);
    std::vector<std::complex<float>> ownPhase = z;
    // A null direction makes the kernel use the phase of the value itself; the call further down
    // passes the directions explicitly.
    subtractPowers(ownPhase.data(), amount.data(), nullptr, count);
    std::vector<std::complex<float>> givenPhase = z;
    subtractPowers(givenPhase.data(), amount.data(), direction.data(), count);

    for (std::size_t i = 0; i < n; ++i)
    {
        EXPECT_EQ(scaled[i], amount[i] * z[i]) << "at " << i;
        // The magnitude shrinks by the amount and stops at 0, so a large amount gives silence
        // instead of a flipped sign.
        EXPECT_EQ(shrunk[i], std::max(std::abs(z[i]) - amount[i], 0.0f) * direction[i]) << "at " << i;
        // Powers in single precision, as the kernel promises: only for the audio-sized values.
        if (std::abs(z[i]) > 1e15f || (z[i] != 0.0f && std::abs(z[i]) < 1e-15f))
            continue;
        // Here the amount comes off the power, before the root: power 2 less 1 gives a new
        // magnitude of 1. The order of float steps matters, since the results are compared
        // exactly: divide by the magnitude first, then scale.
        const float power = std::norm(z[i]);
        const float a = std::sqrt(std::max(power - amount[i], 0.0f));
        const float m = std::sqrt(power);
        const std::complex<float> own = m > 0.0f ? z[i] / m : std::complex<float>(1.0f, 0.0f);
        EXPECT_EQ(ownPhase[i], a * own) << "at " << i;
        EXPECT_EQ(givenPhase[i], a * direction[i]) << "at " << i;
    }
}

// The first row has 7 extra entries for the shifted read, and the second has 2 * n because its
// upper half is the other factor of the product.
TEST(SignalOperationsTest, RowKernelsMatchPlainLoops)
{
    constexpr int n = 45;
    const std::vector<float> a = gainRow(n + 7);
    const std::vector<float> b = gainRow(2 * n);
    std::vector<float> weight(n);
    for (int i = 0; i < n; ++i)
        weight[static_cast<std::size_t>(i)] = static_cast<float>(i % 5) / 4.0f;

    std::vector<float> product(n);
    multiplyRows(a.data(), b.data(), product.data(), n);
    std::vector<float> mixed(n);
    crossfadeRows(a.data(), 0.25f, b.data(), weight.data(), mixed.data(), n);
    // The overlap-add shape: the row shifted left by 7 plus a product, written over itself.
    std::vector<float> shifted = a;
    // Source and destination overlap, with each read 7 places ahead of the write. Going forward, a
    // sample is read before it is overwritten; running backward would pick up finished results.
    multiplyAddRows(shifted.data() + 7, b.data(), b.data() + n, shifted.data(), n);

    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        EXPECT_EQ(product[i], a[i] * b[i]);
        EXPECT_EQ(mixed[i], (1.0f - weight[i]) * (a[i] * 0.25f) + weight[i] * b[i]);
        EXPECT_EQ(shifted[i], a[i + 7] + b[i] * b[i + n]);
        // The factor is widened before multiplying. Products rounded to float would miss the
        // relative tolerance of 1e-12.
        const double v = static_cast<double>(a[i]) * b[i];
        squares += v * v;
    }
    EXPECT_NEAR(sumOfSquaredProducts(a.data(), b.data(), n), squares, 1e-12 * squares);
    EXPECT_EQ(sumOfSquaredProducts(a.data(), b.data(), 0), 0.0);
}

// The seed is fixed, so a failure can be repeated. A full descending sort serves as the reference
// for the faster selection.
TEST(SignalOperationsTest, SelectionFindsWhatADescendingSortPutsAtTheIndex)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> steps(0, 6);
    // Spread levels, heavy ties on few values, levels over sixty decades with +inf, signed values with -0 (the
    // fallback), and the shortest rows.
    std::vector<float> spread(2048), ties(1001), decades(777), signedValues(500);
    for (float& v : spread)
        v = unit(random);
    for (float& v : ties)
        v = 0.25f * static_cast<float>(steps(random));
    for (float& v : decades)
        v = std::pow(10.0f, -30.0f + 60.0f * unit(random));
    for (float& v : signedValues)
        v = unit(random) - 0.5f;
    decades[3] = kInf;
    signedValues[7] = -0.0f;
    const std::vector<std::vector<float>> cases = {spread, ties,         decades,           signedValues,
                                                   {0.5f}, {0.0f, 2.0f}, {3.0f, 3.0f, 3.0f}};
    for (const std::vector<float>& values : cases)
        for (const int index : {0, static_cast<int>(values.size()) / 2, static_cast<int>(values.size()) - 1})
        {
            std::vector<float> sorted = values;
            std::sort(sorted.begin(), sorted.end(), std::greater<float>());
            // The selection gets a writable copy of its own, so whatever one call does to the
            // order cannot affect the next index.
            std::vector<float> scratch = values;
            EXPECT_EQ(selectDescending(scratch.data(), static_cast<int>(scratch.size()), index),
                      sorted[static_cast<std::size_t>(index)])
                << values.size() << " values, index " << index;
        }
}
} // namespace signaloperationstest
