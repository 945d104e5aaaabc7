/*
 * Tests computeLinearPrediction with signals whose coefficients are known in advance, and against
 * a slow reference that sums the autocorrelation directly in double. The coefficient array starts
 * with a[0] = 1, so a sample predicted from its past appears with its sign reversed. The last test
 * counts allocations in the overload that takes a workspace reserved beforehand.
 */
#include "dsp/maths/LinearPrediction.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelm::audio::linearpredictiontest
{
namespace
{
TEST(LinearPredictionTest, OrderOneOnAConstantBlock)
{
    for (const int n : {2, 10, 441})
    {
        const std::vector<float> x(static_cast<std::size_t>(n), 0.25f);
        double a[2] = {};
        EXPECT_TRUE(computeLinearPrediction(x.data(), n, a, 1));
        EXPECT_EQ(a[0], 1.0);
        // For a constant c, lag 0 sums n terms of c * c and lag 1 sums n - 1, so a[1] = -r[1] /
        // r[0]: n = 10 gives -0.9.
        EXPECT_NEAR(a[1], -(n - 1.0) / n, 1e-12) << n;
    }
}

TEST(LinearPredictionTest, ZerosGiveTheIdentityAndWriteExactlyOrderPlusOneValues)
{
    for (const int order : {4, 100})
    {
        const std::vector<float> x(512, 0.0f);
        // One slot more than the order + 1 results. The 42 in it must survive, and the 42s in the
        // other slots show that the zeros were really written.
        std::vector<double> a(static_cast<std::size_t>(order) + 2, 42.0);
        EXPECT_TRUE(computeLinearPrediction(x.data(), 512, a.data(), order));
        EXPECT_EQ(a[0], 1.0);
        for (int i = 1; i <= order; ++i)
            EXPECT_EQ(a[static_cast<std::size_t>(i)], 0.0) << i;
        EXPECT_EQ(a.back(), 42.0);
    }
}

TEST(LinearPredictionTest, WhiteNoiseGivesSmallCoefficients)
{
    const Signal32 noise = test::makeGaussianNoise(1, 20000, 0.3, 7);
    std::vector<double> a(9);
    EXPECT_TRUE(computeLinearPrediction(noise.getReadPointer(0), 20000, a.data(), 8));
    // Noise has no correlation to predict from. Over 20000 samples the estimate scatters by about
    // 1 / sqrt(20000) = 0.007, so 0.03 leaves about four deviations.
    for (std::size_t i = 1; i < a.size(); ++i)
        EXPECT_LT(std::abs(a[i]), 0.03) << i;
}

TEST(LinearPredictionTest, RecoversAKnownAutoregressiveProcess)
{
    // x[t] = 1.3 x[t-1] - 0.6 x[t-2] + e[t]: A(z) = 1 - 1.3 z^-1 + 0.6 z^-2.
    const Signal32 e = test::makeGaussianNoise(1, 40000, 0.1, 3);
    std::vector<float> x(40000, 0.0f);
    for (int t = 0; t < 40000; ++t)
        x[static_cast<std::size_t>(t)] = e.getReadPointer(0)[t] +
                                         (t >= 1 ? 1.3f * x[static_cast<std::size_t>(t - 1)] : 0.0f) -
                                         (t >= 2 ? 0.6f * x[static_cast<std::size_t>(t - 2)] : 0.0f);
    std::vector<double> a(3);
    EXPECT_TRUE(computeLinearPrediction(x.data(), 40000, a.data(), 2));
    // The estimate scatters by about sqrt((1 - 0.6 * 0.6) / 40000) = 0.004, so 0.02 is five
    // deviations.
    EXPECT_NEAR(a[1], -1.3, 0.02);
    EXPECT_NEAR(a[2], 0.6, 0.02);
}

/** The recursion over an autocorrelation summed term by term in double, as the reference. */
std::vector<double> directReference(const float* x, int n, int order)
{
    std::vector<double> r(static_cast<std::size_t>(order) + 2, 0.0);
    for (int k = 0; k <= order + 1; ++k)
        for (int t = 0; t + k < n; ++t)
            r[static_cast<std::size_t>(k)] += double(x[t]) * x[t + k];
    std::vector<double> a(static_cast<std::size_t>(order) + 1, 0.0);
    a[0] = 1.0;
    // The prediction error starts as the signal's energy and is the first divisor, so x must not
    // be all zeros.
    double err = r[0];
    for (int i = 0; i < order; ++i)
    {
        double s = 0.0;
        for (int j = 0; j <= i; ++j)
            s += a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i + 1 - j)];
        // Cancels the correlation left at lag i + 1; for i = 0 this is -r[1] / r[0].
        const double k = -s / err;
        // The update reads the coefficients from both ends, so it needs the values from before
        // this step: for i = 2, a[1] uses the old a[2] and a[2] the old a[1].
        const std::vector<double> old = a;
        for (int j = 1; j <= i; ++j)
            a[static_cast<std::size_t>(j)] =
                old[static_cast<std::size_t>(j)] + k * old[static_cast<std::size_t>(i + 1 - j)];
        a[static_cast<std::size_t>(i + 1)] = k;
        err *= 1.0 - k * k;
    }
    return a;
}

// Regression: above order 32 the autocorrelation came from a single-precision FFT, whose errors in the high
// lags moved the long-order coefficients far from the direct sum's. The orders are those of a 10 ms filter at
// 44.1 kHz and a 20 ms one at 96 kHz, on blocks twice their length as the deconvolution analyses them.
TEST(LinearPredictionTest, LongOrdersAgreeWithTheDirectSum)
{
    for (const int order : {441, 1920})
    {
        const int n = 2 * (order + 1);
        Signal32 x = test::makeGaussianNoise(1, n, 0.2, 11);
        // Runs in place, so sample t - 1 is already filtered when t reads it. That makes the
        // filter recursive and gives neighbouring samples a strong correlation.
        for (int t = 1; t < n; ++t)
            x.getWritePointer(0)[t] += 0.8f * x.getReadPointer(0)[t - 1];
        std::vector<double> a(static_cast<std::size_t>(order) + 1);
        ASSERT_TRUE(computeLinearPrediction(x.getReadPointer(0), n, a.data(), order)) << order;
        const std::vector<double> reference = directReference(x.getReadPointer(0), n, order);
        double worst = 0.0;
        for (int i = 0; i <= order; ++i)
            worst = std::max(worst, std::abs(a[static_cast<std::size_t>(i)] - reference[static_cast<std::size_t>(i)]));
        EXPECT_LT(worst, 1e-9) << "order " << order;
    }
}

TEST(LinearPredictionTest, ReservedWorkspaceDoesNotAllocate)
{
    const Signal32 x = test::makeGaussianNoise(1, 884, 0.2, 5);
    for (const int order : {8, 441})
    {
        LinearPredictionWorkspace workspace;
        // The workspace and the result are both set up before the counter exists, so only the call
        // itself lies within the count.
        workspace.reserve(884, order);
        std::vector<double> a(static_cast<std::size_t>(order) + 1);
        test::AllocationCounter counter;
        computeLinearPrediction(x.getReadPointer(0), 884, a.data(), order, workspace);
        EXPECT_EQ(counter.count(), 0u) << order;
    }
}
} // namespace
} // namespace kelm::audio::linearpredictiontest
