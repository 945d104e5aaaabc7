/*
 * Computes windows, ramps and tapers, converts signals between float and double, and derives
 * impulse responses from magnitude spectra. The window makers hand a per-sample formula to
 * makeWindow, which evaluates it for one channel and copies that row to the others. Both classes
 * turn a half spectrum of B bins into 2B - 2 real samples: one computes the phase from the
 * magnitude itself, the other fixes a noise-like phase in design and applies it to the magnitudes
 * given later. They keep the transform in a member without locking, so an object serves one caller
 * at a time, and design must come before makeImpulseResponse.
 */
#include "dsp/WindowFunctions.h"

#include "dsp/DecibelHelpers.h"
#include "dsp/NoiseGenerator.h"
#include "dsp/VectorLibrary.h"

#include <algorithm>
#include <cmath>
#include <complex>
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
    // Leaves before row 0 is touched, since there is none without channels.
    if (channels == 0 || n == 0)
        return window;
    float** rows = window.getWritePointers();
    for (int i = 0; i < n; ++i)
        rows[0][i] = static_cast<float>(shape(i));
    for (int c = 1; c < channels; ++c)
        copySamples(rows[0], rows[c], n);
    return window;
}

// Uses the cosine form inside [-1, 1] and the hyperbolic form beyond it, where acos is undefined.
// acosh needs y >= 1, so y below -1 would give NaN; makeChebyshevWindow passes positive y only,
// because its k stays below n / 2.
double chebyshevPolynomial(double order, double y)
{
    return std::abs(y) <= 1.0 ? std::cos(order * std::acos(y)) : std::cosh(order * std::acosh(y));
}

/** m e^(i phase) for any sign of m (std::polar wants m >= 0). */
std::complex<float> fromPolar(float m, float phase)
{
    return {m * std::cos(phase), m * std::sin(phase)};
}

/** N = 2B - 2 for a magnitude of B bins; B must be at least 2. */
int frameLengthOf(const Signal32& magnitude)
{
    // A single bin would give a frame length of 0, which no transform or division by N could use.
    if (magnitude.getNumFrames() < 2)
        checkVectorStatus(vectorSizeError);
    return 2 * magnitude.getNumFrames() - 2;
}
} // namespace

// The half-sample offset makes the window symmetric without repeating an end point. For n = 4 the
// samples are 0.215, 0.865, 0.865, 0.215.
Signal32 makeHammingWindow(int channels, int n)
{
    return makeWindow(channels, n, [n](int i) { return 0.54 - 0.46 * std::cos(2.0 * pi * (i + 0.5) / n); });
}

// Two copies shifted by n / 2 add up to 1 when n is even: n = 4 gives 0.146, 0.854, 0.854, 0.146,
// and 0.146 + 0.854 = 1.
Signal32 makeHannWindow(int channels, int n)
{
    return makeWindow(channels, n, [n](int i) { return 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n); });
}

// Here the squares of copies n / 2 apart add up to 1, so applying the window both before and after
// a transform reconstructs at half overlap. The max with 0 keeps a rounding error from reaching
// sqrt as a negative number.
Signal32 makeSquareRootHannWindow(int channels, int n)
{
    return makeWindow(channels, n,
                      [n](int i) { return std::sqrt(std::max(0.0, 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n))); });
}

// The squares of copies n / 2 apart add up to 1, because the shift swaps sin² for cos² in the
// inner term. For n = 4 the first two samples are 0.228 and 0.974, whose squares are 0.052 and
// 0.948.
Signal32 makePowerComplementaryWindow(int channels, int n)
{
    return makeWindow(channels, n,
                      [n](int i)
                      {
                          const double s = std::sin(pi * (i + 0.5) / n);
                          return std::sin(0.5 * pi * s * s);
                      });
}

// Sums the Dolph-Chebyshev spectrum as a cosine series around the centre. ratio is the linear
// main-lobe to side-lobe ratio, not decibels, and must be at least 1 or acosh gives NaN. The
// result is not normalised to a peak of 1. For n = 1 the division by order 0 makes x0 infinite,
// but the series has no terms then, so the single sample is simply ratio.
Signal32 makeChebyshevWindow(int channels, int n, double ratio)
{
    checkCounts(channels, n);
    if (n == 0)
        return Signal32(channels, 0);
    const double order = n - 1;
    // acosh of the ratio in single precision, as the window has always been computed.
    const double x0 = std::cosh(static_cast<double>(std::acosh(static_cast<float>(ratio))) / order);
    // Highest harmonic of the series. For even n the term at n / 2 is left out because it is zero:
    // its argument is 0 and the polynomial order is odd.
    const int m = (n - 1) / 2;
    std::vector<double> values(static_cast<std::size_t>(n));
    for (int i = 0; i <= n / 2; ++i)
    {
        double sum = 0.0;
        for (int k = 1; k <= m; ++k)
            sum += std::cos(2.0 * pi * k * (i - m) / n) * chebyshevPolynomial(order, x0 * std::cos(pi * k / n));
        // ratio is the k = 0 term, since x0 is chosen so that the polynomial reaches ratio there;
        // each other term stands for a pair k and n - k, hence the factor 2.
        const double value = ratio + 2.0 * sum;
        // For even n the second store of the middle pair wins, so both centre samples are equal.
        values[static_cast<std::size_t>(i)] = value;
        values[static_cast<std::size_t>(n - 1 - i)] = value;
    }
    return makeWindow(channels, n, [&values](int i) { return values[static_cast<std::size_t>(i)]; });
}

// Starts exactly at startLevel and stops one step before endLevel, so the next block can begin at
// endLevel without repeating a value. From 0 to 1 in 4 samples gives 0, 0.146, 0.5, 0.854.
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
    // max_element returns the end pointer for an empty range, which must not be dereferenced.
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

// Values beyond the float range are clamped to the largest finite float, so 1e39 and infinity both
// become about 3.4e38. The clamp comes before the cast because converting an out-of-range double
// is undefined. NaN fails both comparisons and stays NaN.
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
            out[i] = static_cast<float>(v > largest ? largest : (v < -largest ? -largest : v));
        }
    }
    return result;
}

// Symmetric over n - 1 steps, so both ends are 0 for any alpha and the middle sample of an odd n
// is 1. Note the sign of alpha: -0.16 gives the classic weights 0.42, 0.5 and 0.08.
Signal32 makeBlackmanWindow(int n, double alpha)
{
    checkCounts(1, n);
    if (n < 3)
        checkVectorStatus(vectorSizeError);
    return makeWindow(1, n,
                      [n, alpha](int i)
                      {
                          const double phase = 2.0 * pi * i / (n - 1);
                          return (alpha + 1.0) / 2.0 - 0.5 * std::cos(phase) - alpha / 2.0 * std::cos(2.0 * phase);
                      });
}

// A falling half cosine over the first length samples, then zeros. The factor 1 / frameLength is
// folded in to undo the gain of the unscaled inverse transform. For length 4 in a frame of 8 the
// samples are 0.125, 0.107, 0.063, 0.018 and four zeros. With length 0 the formula's division is
// never reached.
Signal32 makeImpulseResponseTaper(int length, int frameLength)
{
    checkCounts(1, frameLength);
    if (length < 0 || length > frameLength)
        checkVectorStatus(vectorSizeError);
    const double scale = 1.0 / frameLength;
    return makeWindow(1, frameLength,
                      [=](int i) { return i < length ? (1.0 + std::cos(pi * i / length)) / 2.0 * scale : 0.0; });
}

// Takes the log magnitude through the cepstrum, one channel at a time. phase is resized only when
// too small; in a larger one just the first bins of the first channels are written.
void PhaseReconstruction::computeMinimumPhase(const Signal32& magnitude, Signal32& phase)
{
    const int channels = magnitude.getNumChannels();
    const int bins = magnitude.getNumFrames();
    const int n = frameLengthOf(magnitude);
    if (fft.getSize() != n)
        fft.setSize(n);
    if (phase.getNumChannels() < channels || phase.getNumFrames() < bins)
        phase.setSize(channels, bins);

    Signal32 cepstrumInput(1, n);
    ComplexSignal32 cepstrum(1, bins);
    Signal32 result(1, n);
    float* e = cepstrumInput.getWritePointer(0);
    std::complex<float>* spectrum = cepstrum.getWritePointer(0);
    float* p = result.getWritePointer(0);
    const float floor = 1e-10f;
    const float invN = 1.0f / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        // The floor keeps log away from -inf at empty bins. Scaling by 1 / N only shifts the log
        // by a constant, which lands in the cepstrum bin dropped below, but it makes the floor
        // apply to m / N.
        for (int k = 0; k < bins; ++k)
            e[k] = std::log(std::max(m[k] * invN, floor));
        // Mirrors the half spectrum into a full even one: for n = 8, bins 1 to 3 are copied to 7
        // to 5, while 0 and 4 have no partner.
        for (int k = 1; k < n / 2; ++k)
            e[n - k] = e[k];
        fft.forward(e, spectrum);
        // Multiplying by j / N and dropping bin 0 turns the even log spectrum into the odd part of its cepstrum,
        // whose transform is the Hilbert transform: the minimum phase.
        for (int k = 0; k < bins; ++k)
            spectrum[k] = std::complex<float>(-spectrum[k].imag() * invN, spectrum[k].real() * invN);
        spectrum[0] = 0.0f;
        fft.inverse(spectrum, p);
        copySamples(p, phase.getWritePointer(c), bins);
    }
}

Signal32 PhaseReconstruction::makeMinimumPhaseImpulseResponse(const Signal32& magnitude, int length)
{
    const int channels = magnitude.getNumChannels();
    const int bins = magnitude.getNumFrames();
    const int n = frameLengthOf(magnitude);
    // Built first because it rejects a length outside [0, n] before the phase is computed.
    const Signal32 taper = makeImpulseResponseTaper(length, n);
    Signal32 phase(channels, bins);
    computeMinimumPhase(magnitude, phase);

    ComplexSignal32 spectrum(1, bins);
    Signal32 h(1, n);
    Signal32 result(channels, length);
    std::complex<float>* s = spectrum.getWritePointer(0);
    float* hRow = h.getWritePointer(0);
    const float* t = taper.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        const float* ph = phase.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            s[k] = fromPolar(m[k], ph[k]);
        // Relies on computeMinimumPhase having left the transform at size n.
        fft.inverse(s, hRow);
        if (length > 0)
        {
            float* out = result.getWritePointer(c);
            for (int i = 0; i < length; ++i)
                out[i] = hRow[i] * t[i];
        }
    }
    return result;
}

void RandomPhaseFilter::design(double durationSeconds, double tilt, const AudioFormat& format, int seed)
{
    const int channels = format.getNumChannels();
    const double lengthFrames = durationSeconds * format.sampleRate;
    // The negated comparison also rejects NaN. The limit keeps 2 * c below 2^30, so the rounded-up
    // transform size still fits an int.
    if (!(lengthFrames < static_cast<double>(1 << 29)))
        throw std::invalid_argument("RandomPhaseFilter: impulse too long");
    const int c = lengthFrames > 0.0 ? static_cast<int>(lengthFrames) : 0;
    // The transform is at least twice the impulse, leaving zeros behind it: 24000 frames give d =
    // 65536 and 32769 bins.
    const int d = nextPowerOfTwo(2 * c);
    const int bins = d / 2 + 1;

    impulseLength = c;
    fftSize = d;
    if (d < 2)
    {
        // No transform fits a single point: the filter is empty.
        phase = Signal32(channels, bins, 0.0f);
        return;
    }
    fft.setSize(d);

    Signal32 envelope(1, d, 0.0f);
    {
        float* env = envelope.getWritePointer(0);
        // The envelope is a straight line whose lower end is near 1. A tilt of 0.5 falls from 2
        // towards 1, -0.5 rises from 1 towards 2, and 0 is flat. Samples from c on stay zero,
        // which confines the noise to the impulse length.
        const double g2 = 2.0 * tilt;
        for (int i = 0; i < c; ++i)
            env[i] = static_cast<float>(1.0 + std::max(g2, 0.0) - i * g2 / c);
    }

    NoiseGenerator noise(channels, gaussianDistribution, 1.0f, 0.0f, seed);
    Signal32 q = noise.generate(d);
    ComplexSignal32 spectrum(channels, bins);
    const float* env = envelope.getReadPointer(0);
    // Alternating unit magnitude in frequency with the envelope in time converges on noise that is both flat
    // and shaped like the envelope.
    for (int iteration = 0; iteration < 128; ++iteration)
    {
        fft.forward(q, spectrum);
        for (int ch = 0; ch < channels; ++ch)
        {
            std::complex<float>* s = spectrum.getWritePointer(ch);
            for (int k = 0; k < bins; ++k)
            {
                const float magnitude = std::abs(s[k]);
                // A bin of zero magnitude has no direction, so it becomes 1 instead of a NaN from
                // 0 / 0. Since each pass normalises here, the gain of the unscaled inverse
                // transform never builds up.
                s[k] = magnitude > 0.0f ? s[k] / magnitude : std::complex<float>(1.0f, 0.0f);
            }
        }
        fft.inverse(spectrum, q);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* row = q.getWritePointer(ch);
            for (int i = 0; i < d; ++i)
                row[i] *= env[i];
        }
    }
    // Only the angles of the shaped noise are kept; the magnitude is supplied later.
    fft.forward(q, spectrum);
    phase = Signal32(channels, bins);
    for (int ch = 0; ch < channels; ++ch)
    {
        const std::complex<float>* s = spectrum.getReadPointer(ch);
        float* out = phase.getWritePointer(ch);
        for (int k = 0; k < bins; ++k)
            out[k] = std::arg(s[k]);
    }
}

// Applies channel 0 of magnitude to every stored phase row, so the channels share a spectrum but
// differ in waveform. The magnitude must have exactly fftSize / 2 + 1 bins. The result is cut at
// impulseLength without a fade.
Signal32 RandomPhaseFilter::makeImpulseResponse(const Signal32& magnitude)
{
    const int channels = phase.getNumChannels();
    if (fftSize < 2 || channels == 0)
        return Signal32(channels, 0);
    const int bins = fftSize / 2 + 1;
    if (magnitude.getNumChannels() < 1 || magnitude.getNumFrames() != bins)
        checkVectorStatus(vectorSizeError);
    if (fft.getSize() != fftSize)
        fft.setSize(fftSize);

    ComplexSignal32 spectrum(1, bins);
    Signal32 h(1, fftSize);
    Signal32 result(channels, impulseLength);
    std::complex<float>* s = spectrum.getWritePointer(0);
    float* hRow = h.getWritePointer(0);
    const float* m = magnitude.getReadPointer(0);
    const float scale = 1.0f / static_cast<float>(2 * bins - 2);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* ph = phase.getReadPointer(ch);
        for (int k = 0; k < bins; ++k)
            s[k] = fromPolar(m[k], ph[k]);
        fft.inverse(s, hRow);
        float* out = result.getWritePointer(ch);
        for (int i = 0; i < impulseLength; ++i)
            out[i] = hRow[i] * scale;
    }
    return result;
}
} // namespace kelm::audio
