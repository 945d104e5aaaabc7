#include "dsp/maths/LinearPrediction.h"

#include "dsp/maths/DecibelHelpers.h"

#include <algorithm>
#include <complex>

namespace kelm::audio
{
namespace
{
int fftSizeFor(int samples, int order)
{
    // Lags up to order + 1 must not wrap around the circular correlation.
    return nextPowerOfTwo(samples + order + 2);
}

bool usesFft(int order)
{
    return order > LinearPredictionWorkspace::directOrderLimit;
}
} // namespace

void LinearPredictionWorkspace::reserve(int maxSamples, int maxOrder)
{
    maxSamples = std::max(maxSamples, 0);
    maxOrder = std::max(maxOrder, 0);
    autocorrelation.reserve(static_cast<std::size_t>(maxOrder) + 2);
    if (usesFft(maxOrder))
    {
        const int size = fftSizeFor(maxSamples, maxOrder);
        if (fft.getSize() != size)
            fft.setSize(size);
        frame.reserve(1, size);
        spectrum = ComplexSignal32(1, size / 2 + 1);
    }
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
    r.assign(static_cast<std::size_t>(order) + 2, 0.0);
    if (!usesFft(order) || n == 0)
    {
        for (int k = 0; k <= order + 1 && k < n; ++k)
        {
            double sum = 0.0;
            for (int t = 0; t + k < n; ++t)
                sum += static_cast<double>(samples[t]) * samples[t + k];
            r[static_cast<std::size_t>(k)] = sum;
        }
    }
    else
    {
        // R is the inverse transform of |X|^2 over a zero-padded frame long enough for every lag.
        const int size = fftSizeFor(n, order);
        if (workspace.fft.getSize() != size)
            workspace.fft.setSize(size);
        if (!workspace.frame.hasCapacity(1, size))
            workspace.frame.reserve(1, size);
        workspace.frame.setSize(1, size);
        if (!workspace.spectrum.hasCapacity(1, size / 2 + 1))
            workspace.spectrum = ComplexSignal32(1, size / 2 + 1);
        float* x = workspace.frame.getWritePointer(0);
        std::copy_n(samples, n, x);
        std::fill(x + n, x + size, 0.0f);
        std::complex<float>* spectrum = workspace.spectrum.getWritePointer(0);
        workspace.fft.forward(x, spectrum);
        for (int k = 0; k <= size / 2; ++k)
            spectrum[k] = std::norm(spectrum[k]);
        workspace.fft.inverse(spectrum, x);
        const double scale = 1.0 / size;
        for (int k = 0; k <= order + 1 && k < n; ++k)
            r[static_cast<std::size_t>(k)] = x[k] * scale;
    }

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
        for (int j = 1; j <= (i + 1) / 2; ++j)
        {
            const double low = a[j];
            const double high = a[i + 1 - j];
            a[j] = low + k * high;
            if (i + 1 - j != j)
                a[i + 1 - j] = high + k * low;
        }
        a[i + 1] = k;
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
