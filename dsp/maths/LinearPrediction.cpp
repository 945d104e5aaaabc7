/*
 * Fits a prediction-error filter to a block of samples in two stages. Lagged products fill the
 * workspace's autocorrelation vector, then a recursion raises the filter one order at a time. The
 * prediction error carried between steps scales the next reflection coefficient and can end the
 * recursion early.
 */
#include "dsp/maths/LinearPrediction.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
/** sum over t of x[t] x[t + lag], in double with four running sums (so the loop does not wait on one add). */
double laggedProduct(const float* x, int n, int lag)
{
    const int count = n - lag;
    const float* y = x + lag;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        s0 += static_cast<double>(x[t]) * y[t];
        s1 += static_cast<double>(x[t + 1]) * y[t + 1];
        s2 += static_cast<double>(x[t + 2]) * y[t + 2];
        s3 += static_cast<double>(x[t + 3]) * y[t + 3];
    }
    for (; t < count; ++t)
        s0 += static_cast<double>(x[t]) * y[t];
    return (s0 + s1) + (s2 + s3);
}
} // namespace

void LinearPredictionWorkspace::reserve(int, int maxOrder)
{
    autocorrelation.reserve(static_cast<std::size_t>(std::max(maxOrder, 0)) + 2);
}

bool computeLinearPrediction(const float* samples, int n, double* coefficients, int order,
                             LinearPredictionWorkspace& workspace)
{
    if (order < 0)
        return true;
    coefficients[0] = 1.0;
    if (order == 0)
        return true;
    n = std::max(n, 0);

    std::vector<double>& r = workspace.autocorrelation;
    // Lags at or beyond n have no sample pairs and stay 0, so the order may exceed the block
    // length.
    r.assign(static_cast<std::size_t>(order) + 2, 0.0);
    // Long orders too: a single-precision transform left the high lags with errors that the recursion
    // amplifies into wrong coefficients.
    for (int k = 0; k <= order + 1 && k < n; ++k)
        r[static_cast<std::size_t>(k)] = laggedProduct(samples, n, k);

    const auto R = [&r](int k) { return r[static_cast<std::size_t>(k)]; };
    double* a = coefficients;
    const double k1 = R(0) != 0.0 ? -R(1) / R(0) : 0.0;
    a[1] = k1;
    std::fill(a + 2, a + order + 1, 0.0);
    double error = R(0) + k1 * R(1);
    for (int i = 1; i < order; ++i)
    {
        double s = 0.0;
        for (int j = 0; j <= i; ++j)
            s += a[j] * R(i + 1 - j);
        const double k = error != 0.0 ? -s / error : 0.0;
        // Mirrored pairs are updated in place, so both old values are read first. For samples (1,
        // 1) and order 2, R is (2, 1, 0), k1 = -0.5 and error = 1.5; then s = -0.5, k = 1/3, a[1]
        // becomes -2/3 and a[2] 1/3. A middle element is its own mirror and must change only once.
        for (int j = 1; j <= (i + 1) / 2; ++j)
        {
            const double low = a[j];
            const double high = a[i + 1 - j];
            a[j] = low + k * high;
            if (i + 1 - j != j)
                a[i + 1 - j] = high + k * low;
        }
        a[i + 1] = k;
        // Multiplies the error by 1 - k^2, so a positive error turns negative only when |k|
        // exceeds 1.
        error += k * s;
        if (error < 0.0)
            return false;
    }
    return true;
}

bool computeLinearPrediction(const float* samples, int n, double* coefficients, int order)
{
    LinearPredictionWorkspace workspace;
    return computeLinearPrediction(samples, n, coefficients, order, workspace);
}
} // namespace kelm::audio
