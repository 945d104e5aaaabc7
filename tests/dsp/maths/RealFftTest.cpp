/*
 * Tests RealFft, which turns n real samples into n / 2 + 1 complex bins and back. Neither
 * direction scales, so a round trip multiplies the signal by n. The signal overloads take the
 * length from their input and plan again when it changes: forward uses the frame count, inverse
 * twice the bin count less one. The pointer overloads carry no length and run at the size set
 * before. The parameterised tests check the numbers at several lengths, the others the plan,
 * refused arguments, alignment, allocation and threads.
 */
#include "dsp/maths/RealFft.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelm::audio::realffttest
{
namespace
{
// Direct sum in double as the reference. It stops at bin n / 2 because the bins above mirror those
// below for real input. The cost grows with n * n, which is bearable at the lengths used here.
std::vector<std::complex<double>> naiveDft(const float* x, int n)
{
    std::vector<std::complex<double>> result(static_cast<std::size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        for (int t = 0; t < n; ++t)
            sum += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * std::numbers::pi * k * t / n);
        result[static_cast<std::size_t>(k)] = sum;
    }
    return result;
}

// The parameter is the transform length n.
class RealFftSizeTest : public testing::TestWithParam<int>
{
};

TEST_P(RealFftSizeTest, ImpulseGivesOneInEveryBin)
{
    const int n = GetParam();
    const Signal32 x = test::makeImpulse(1, n, 0);
    ComplexSignal32 spectrum(1, n / 2 + 1);
    RealFft fft;
    fft.forward(x, spectrum);
    for (int k = 0; k <= n / 2; ++k)
    {
        // An impulse at sample 0 meets only the factor e^0 = 1, so each bin is 1 with no imaginary
        // part.
        EXPECT_NEAR(spectrum.getReadPointer(0)[k].real(), 1.0f, 1e-6f) << "bin " << k;
        EXPECT_NEAR(spectrum.getReadPointer(0)[k].imag(), 0.0f, 1e-6f) << "bin " << k;
    }
}

TEST_P(RealFftSizeTest, ConstantGivesNInBinZeroOnly)
{
    const int n = GetParam();
    Signal32 x(1, n, 1.0f);
    ComplexSignal32 spectrum(1, n / 2 + 1);
    RealFft fft;
    fft.forward(x, spectrum);
    // Bin 0 is the plain sum of n ones. In the other bins the factors go round the circle whole
    // times and cancel.
    EXPECT_NEAR(spectrum.getReadPointer(0)[0].real(), static_cast<float>(n), 1e-3f);
    for (int k = 1; k <= n / 2; ++k)
        EXPECT_LT(std::abs(spectrum.getReadPointer(0)[k]), 1e-3f) << "bin " << k;
}

TEST_P(RealFftSizeTest, MatchesDirectDftUnscaled)
{
    const int n = GetParam();
    const Signal32 x = test::makeUniformNoise(2, n, 7u);
    ComplexSignal32 spectrum(2, n / 2 + 1);
    RealFft fft;
    fft.forward(x, spectrum);
    for (int c = 0; c < 2; ++c)
    {
        const auto expected = naiveDft(x.getReadPointer(c), n);
        for (int k = 0; k <= n / 2; ++k)
        {
            const std::complex<double> got(spectrum.getReadPointer(c)[k]);
            // Unscaled bins grow with n, so the tolerance does too: 0.0064 at n = 64.
            EXPECT_LT(std::abs(got - expected[static_cast<std::size_t>(k)]), 1e-4 * n)
                << "channel " << c << " bin " << k;
        }
    }
}

TEST_P(RealFftSizeTest, InverseOfForwardIsNTimesInputAndSpectrumStaysIntact)
{
    const int n = GetParam();
    const Signal32 x = test::makeUniformNoise(3, n, 11u);
    ComplexSignal32 spectrum(3, n / 2 + 1);
    RealFft fft;
    fft.forward(x, spectrum);
    // The copy has to be taken before the inverse runs, since the comparison below looks for
    // changes the inverse made to its input.
    ComplexSignal32 saved(3, spectrum.getNumBins());
    for (int c = 0; c < 3; ++c)
        copyComplexSamples(spectrum.getReadPointer(c), saved.getWritePointer(c), spectrum.getNumBins());

    const Signal32 y = fft.inverseToNew(spectrum);
    ASSERT_EQ(y.getNumChannels(), 3);
    ASSERT_EQ(y.getNumFrames(), n);
    for (int c = 0; c < 3; ++c)
    {
        // The output is n times the input, so the tolerance is scaled by n as well and stays at
        // 1e-5 of full scale.
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(y.getReadPointer(c)[i], n * x.getReadPointer(c)[i], 1e-5f * n) << "channel " << c;
        for (int k = 0; k <= n / 2; ++k)
            ASSERT_EQ(spectrum.getReadPointer(c)[k], saved.getReadPointer(c)[k]) << "inverse changed its input";
    }
}

// Length 2 is the edge case, with bins 0 and n / 2 and nothing between them.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RealFftSizeTest, testing::Values(2, 4, 64, 1024, 4096));

TEST(RealFftTest, ImaginaryPartsOfEdgeBinsAreIgnoredByInverse)
{
    const int n = 16;
    ComplexSignal32 spectrum(1, n / 2 + 1);
    spectrum.fill({0.0f, 0.0f});
    spectrum.getWritePointer(0)[0] = {2.0f, 0.0f};
    spectrum.getWritePointer(0)[3] = {1.0f, -0.5f};
    spectrum.getWritePointer(0)[n / 2] = {1.0f, 0.0f};
    RealFft fft;
    const Signal32 clean = fft.inverseToNew(spectrum);

    // Bins 0 and n / 2 of a real signal have no imaginary part, so values put there must not reach
    // the output. The comparison is exact because ignored values cannot alter even the rounding.
    spectrum.getWritePointer(0)[0].imag(5.0f);
    spectrum.getWritePointer(0)[n / 2].imag(-3.0f);
    const Signal32 dirty = fft.inverseToNew(spectrum);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(dirty.getReadPointer(0)[i], clean.getReadPointer(0)[i]) << "sample " << i;
    // The stray value is still in the caller's spectrum, so the inverse did not clear it there.
    EXPECT_EQ(spectrum.getReadPointer(0)[0].imag(), 5.0f);
}

TEST(RealFftTest, PlanFollowsTheLengthOfEachCall)
{
    RealFft fft;
    EXPECT_FALSE(fft.hasPlan());
    EXPECT_EQ(fft.getSize(), 0);

    ComplexSignal32 spectrum(1, 513);
    fft.forward(Signal32(1, 1024, 0.5f), spectrum);
    EXPECT_EQ(fft.getSize(), 1024);
    EXPECT_EQ(fft.getOrder(), 10);

    Signal32 out(1, 1024);
    fft.inverse(spectrum, out);
    EXPECT_EQ(fft.getSize(), 1024);

    ComplexSignal32 half(1, 257);
    half.fill({1.0f, 0.0f});
    // 257 bins mean 2 * 256 = 512 samples, order 9. The size follows the spectrum, although the
    // output has room for 1024 frames.
    fft.inverse(half, out);
    EXPECT_EQ(fft.getSize(), 512);
    EXPECT_EQ(fft.getOrder(), 9);

    // The same object goes back to the longer length without a call to setSize.
    fft.forward(Signal32(1, 1024, 0.5f), spectrum);
    EXPECT_EQ(fft.getSize(), 1024);
}

TEST(RealFftTest, SignalWithoutChannelsIsANoOp)
{
    RealFft fft;
    ComplexSignal32 spectrum;
    // With no channels there is nothing to transform, so the 64 frames must not cause a plan to be
    // made.
    fft.forward(Signal32(0, 64), spectrum);
    Signal32 out;
    fft.inverse(ComplexSignal32(0, 33), out);
    EXPECT_FALSE(fft.hasPlan());
    EXPECT_EQ(fft.inverseToNew(ComplexSignal32(0, 33)).getNumChannels(), 0);
}

TEST(RealFftTest, LengthThatIsNotAPowerOfTwoIsRefused)
{
    // 1536 is 3 * 512, even but no power of two, and -8 has a valid magnitude but the wrong sign.
    for (const int n : {3, 1000, 1536, -8})
    {
        RealFft fft;
        try
        {
            fft.setSize(n);
            ADD_FAILURE() << "size " << n << " was accepted";
        }
        catch (const std::runtime_error& e)
        {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix of the message.
            EXPECT_EQ(std::string(e.what()).rfind("IPP exception: ", 0), 0u) << e.what();
        }
        EXPECT_FALSE(fft.hasPlan());
        EXPECT_EQ(fft.getSize(), 0);
    }
    RealFft fft;
    // 501 bins are right for 1000 frames, so the length alone is the reason for the exception.
    ComplexSignal32 spectrum(1, 501);
    EXPECT_THROW(fft.forward(Signal32(1, 1000, 0.0f), spectrum), std::runtime_error);
}

TEST(RealFftTest, TooSmallOutputThrowsInsteadOfWritingPastIt)
{
    RealFft fft;
    // Enough bins for 64 frames, but one channel where the input has two.
    ComplexSignal32 narrow(1, 33);
    EXPECT_THROW(fft.forward(Signal32(2, 64, 0.0f), narrow), std::runtime_error);
    // Enough channels, but one bin short of 33.
    ComplexSignal32 shortRow(2, 32);
    EXPECT_THROW(fft.forward(Signal32(2, 64, 0.0f), shortRow), std::runtime_error);
    // One frame short of the 64 that 33 bins produce.
    Signal32 shortOut(1, 63);
    ComplexSignal32 spectrum(1, 33);
    spectrum.fill({0.0f, 0.0f});
    EXPECT_THROW(fft.inverse(spectrum, shortOut), std::runtime_error);
}

TEST(RealFftTest, UnalignedRowsGiveTheSameResult)
{
    const int n = 256;
    // The three extra samples leave a full n after the offset. Three floats are 12 bytes, so the
    // offset pointer is off a 16-byte boundary whenever the row starts on one.
    const Signal32 x = test::makeUniformNoise(1, n + 3, 5u);
    RealFft fft;
    fft.setSize(n);

    std::vector<std::complex<float>> aligned(n / 2 + 2);
    std::vector<std::complex<float>> shifted(n / 2 + 2);
    Signal32 copy(1, n);
    // The same samples at the start of their own row serve as the reference.
    copy.setChannelData(0, x.getReadPointer(0) + 3);
    ComplexSignal32 reference(1, n / 2 + 1);
    fft.forward(copy, reference);

    fft.forward(x.getReadPointer(0) + 3, shifted.data() + 1);
    // Exact equality: the position in memory may not change even the last bit of a bin.
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_EQ(shifted[static_cast<std::size_t>(k) + 1], reference.getReadPointer(0)[k]) << "bin " << k;

    Signal32 back(1, n + 1);
    fft.inverse(shifted.data() + 1, back.getWritePointer(0) + 1);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(back.getReadPointer(0)[i + 1], n * x.getReadPointer(0)[i + 3], 1e-3f) << "sample " << i;
}

TEST(RealFftTest, SizedTransformsAllocateNothing)
{
    const int n = 2048;
    const Signal32 x = test::makeUniformNoise(2, n, 3u);
    ComplexSignal32 spectrum(2, n / 2 + 1);
    Signal32 y(2, n);
    RealFft fft;
    fft.setSize(n);
    // Starts once the buffers and the plan exist, so only the transforms are counted.
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 4; ++i)
    {
        fft.forward(x, spectrum);
        fft.inverse(spectrum, y);
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(RealFftTest, InstancesPlanAndRunOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // One slot per thread, so no two threads write the same element. The main thread reads them
    // after joining.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop goes on changing it; failures outlives the
        // threads, which are joined below.
        threads.emplace_back(
            [t, &failures]
            {
                for (int round = 0; round < 20; ++round)
                {
                    // Lengths run from 64 to 1024, and the four threads use different ones in the
                    // same round: in round 0 they take 64, 128, 256 and 512.
                    const int n = 64 << ((t + round) % 5);
                    RealFft fft;
                    const Signal32 x = test::makeImpulse(1, n, 1);
                    const ComplexSignal32 spectrum = [&]
                    {
                        ComplexSignal32 s(1, n / 2 + 1);
                        fft.forward(x, s);
                        return s;
                    }();
                    const Signal32 y = fft.inverseToNew(spectrum);
                    // The impulse sits at sample 1 and must come back there as n.
                    if (std::abs(y.getReadPointer(0)[1] - static_cast<float>(n)) > 1e-3f * n)
                        ++failures[static_cast<std::size_t>(t)];
                }
            });
    }
    for (auto& thread : threads)
        thread.join();
    for (const int f : failures)
        EXPECT_EQ(f, 0);
}
} // namespace
} // namespace kelm::audio::realffttest
