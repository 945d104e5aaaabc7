/*
 * Computes windows, ramps and tapers from closed formulas and converts signals between float and
 * double. The window makers hand a per-sample formula to makeWindow, which checks the counts,
 * evaluates the formula once per frame and copies the first row to the other channels.
 * writeHammingWindow skips that path and writes straight into the caller's row. No state is kept
 * between calls.
 */
#include "dsp/maths/WindowFunctions.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/NoiseGenerator.h"
#include "dsp/signals/VectorLibrary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
constexpr double pi = std::numbers::pi;

void checkCounts(int channels, int n)
{
    if (channels < 0 || n < 0)
        throw std::invalid_argument("Window functions: negative channel count or length");
}

/** Channel 0 from shape(i), the other channels copies of it. */
template <typename Shape>
Signal32 makeWindow(int channels, int n, Shape shape)
{
    checkCounts(channels, n);
    Signal32 window(channels, n);
    // An empty signal has no row 0 to fill, and returning here also keeps shape from dividing by a
    // zero length.
    if (channels == 0 || n == 0)
        return window;
    float** rows = window.getWritePointers();
    for (int i = 0; i < n; ++i)
        rows[0][i] = static_cast<float>(shape(i));
    for (int c = 1; c < channels; ++c)
        copySamples(rows[0], rows[c], n);
    return window;
}

double hammingValue(int i, int n)
{
    return 0.54 - 0.46 * std::cos(2.0 * pi * (i + 0.5) / n);
}

double chebyshevPolynomial(double order, double y)
{
    // acosh needs y of at least 1. makeChebyshevWindow keeps k below n / 2, so its cosine is
    // positive and y does not fall below -1.
    return std::abs(y) <= 1.0 ? std::cos(order * std::acos(y)) : std::cosh(order * std::acosh(y));
}

} // namespace

Signal32 makeHammingWindow(int channels, int n)
{
    return makeWindow(channels, n, [n](int i) { return hammingValue(i, n); });
}

void writeHammingWindow(float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(hammingValue(i, n));
}

Signal32 makeHannWindow(int channels, int n)
{
    return makeWindow(channels, n, [n](int i) { return 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n); });
}

Signal32 makeSquareRootHannWindow(int channels, int n)
{
    return makeWindow(channels, n,
                      [n](int i) { return std::sqrt(std::max(0.0, 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n))); });
}

Signal32 makePowerComplementaryWindow(int channels, int n)
{
    return makeWindow(channels, n,
                      [n](int i)
                      {
                          // A shift of n / 2 turns s * s into 1 - s * s and the outer sine into a
                          // cosine, so the two squares sum to 1.
                          const double s = std::sin(pi * (i + 0.5) / n);
                          return std::sin(0.5 * pi * s * s);
                      });
}

Signal32 makeChebyshevWindow(int channels, int n, double ratio)
{
    checkCounts(channels, n);
    // With n = 0 the loop over i would still run once and index outside the empty values vector.
    if (n == 0)
        return Signal32(channels, 0);
    // x0 is where the polynomial of this order reaches ratio, which must be at least 1 for acosh
    // to exist. For n = 1 the order is 0 and x0 is not finite, but m is then 0 too, so x0 goes
    // unused.
    const double order = n - 1;
    // acosh of the ratio in single precision, as the window has always been computed.
    const double x0 = std::cosh(static_cast<double>(std::acosh(static_cast<float>(ratio))) / order);
    const int m = (n - 1) / 2;
    // The polynomial terms do not depend on the sample: computed once, the window costs a quarter of the time.
    std::vector<double> terms(static_cast<std::size_t>(m + 1));
    for (int k = 1; k <= m; ++k)
        terms[static_cast<std::size_t>(k)] = chebyshevPolynomial(order, x0 * std::cos(pi * k / n));
    std::vector<double> values(static_cast<std::size_t>(n));
    // One half is computed and mirrored. n = 7 ends at i = 3, the centre, written twice; n = 8
    // goes on to i = 4, which rewrites samples 3 and 4.
    for (int i = 0; i <= n / 2; ++i)
    {
        double sum = 0.0;
        for (int k = 1; k <= m; ++k)
            sum += std::cos(2.0 * pi * k * (i - m) / n) * terms[static_cast<std::size_t>(k)];
        // ratio is the k = 0 term, since the polynomial at x0 equals it; the factor 2 covers the
        // equal terms at k and -k.
        const double value = ratio + 2.0 * sum;
        // For even n the second store of the middle pair wins, so both centre samples are equal.
        values[static_cast<std::size_t>(i)] = value;
        values[static_cast<std::size_t>(n - 1 - i)] = value;
    }
    return makeWindow(channels, n, [&values](int i) { return values[static_cast<std::size_t>(i)]; });
}

Signal32 makeCosineRamp(int channels, int length, float startLevel, float endLevel)
{
    const double a = startLevel;
    const double d = (static_cast<double>(endLevel) - a) / 2.0;
    return makeWindow(channels, length, [=](int i) { return (a + d) - d * std::cos(pi * i / length); });
}

float findMaximum(const float* values, int count)
{
    if (values == nullptr)
        checkVectorStatus(vectorNullPointerError);
    if (count < 1)
        checkVectorStatus(vectorSizeError);
    return *std::max_element(values, values + count);
}

Signal64 toDoublePrecision(const Signal32& signal)
{
    const int channels = signal.getNumChannels();
    const int frames = signal.getNumFrames();
    Signal64 result(channels, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* in = signal.getReadPointer(c);
        double* out = result.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
    }
    return result;
}

Signal32 toSinglePrecision(const Signal64& signal)
{
    constexpr double largest = std::numeric_limits<float>::max();
    const int channels = signal.getNumChannels();
    const int frames = signal.getNumFrames();
    Signal32 result(channels, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const double* in = signal.getReadPointer(c);
        float* out = result.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
        {
            const double v = in[i];
            // Converting a double beyond the float range is undefined behaviour, so it is clamped
            // first: 1e39 becomes about 3.4e38. NaN fails both comparisons and passes through.
            out[i] = static_cast<float>(v > largest ? largest : (v < -largest ? -largest : v));
        }
    }
    return result;
}

Signal32 makeBlackmanWindow(int n, double alpha)
{
    checkCounts(1, n);
    if (n < 3)
        checkVectorStatus(vectorSizeError);
    return makeWindow(1, n,
                      [n, alpha](int i)
                      {
                          // Dividing by n - 1 puts phase at 0 and 2 pi on the end samples, where
                          // the terms cancel to 0 whatever alpha is; an odd n reaches 1 at its
                          // centre.
                          const double phase = 2.0 * pi * i / (n - 1);
                          return (alpha + 1.0) / 2.0 - 0.5 * std::cos(phase) - alpha / 2.0 * std::cos(2.0 * phase);
                      });
}

Signal32 makeImpulseResponseTaper(int length, int frameLength)
{
    checkCounts(1, frameLength);
    if (length < 0 || length > frameLength)
        checkVectorStatus(vectorSizeError);
    const double scale = 1.0 / frameLength;
    // Length 4 in a frame of 8 gives about 0.125, 0.107, 0.063, 0.018 and four zeros. Length 0
    // gives just zeros, without dividing by length.
    return makeWindow(1, frameLength,
                      [=](int i) { return i < length ? (1.0 + std::cos(pi * i / length)) / 2.0 * scale : 0.0; });
}

} // namespace kelm::audio
