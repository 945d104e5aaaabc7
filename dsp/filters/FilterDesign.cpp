/*
 * Turns filter parameters into recursive coefficients or into sampled magnitude curves. The
 * coefficient designs compute the angle w and alpha from frequency, sample rate and Q, then fill
 * the numerator and denominator without dividing by the leading denominator value, so whoever
 * evaluates them must divide. The curves follow another path: a make function allocates one row
 * and a loop fills it with a band-pass or pass prototype. Peaking and shelf curves blend that
 * prototype with the gain, and a cut is the reciprocal of the boost. No state is kept between
 * calls.
 */
#include "dsp/filters/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kelm::audio
{
namespace
{
// Bounds the resonance handed to the pass filters, since the logarithm behind it runs towards
// infinity as the shelf gain nears 0 dB.
constexpr double kMaxResonanceDb = 48.0;

Signal32 makeResponse(const std::vector<float>& frequencies)
{
    return Signal32(1, static_cast<int>(frequencies.size()));
}

/** The band-pass prototype B(f), evaluated in single precision. */
template <typename Combine>
void writeBandPassFamily(const std::vector<float>& frequencies, float centreHz, float bandwidthOctaves, float exponent,
                         Combine combine, float* out)
{
    // The bandwidth must be above 0 octaves, or the divisor below becomes 0. One octave gives a
    // ratio of 2 and q = 1.414; two octaves give 4 and q = 2 / 3. With this q, x is 1 half the
    // bandwidth away from the centre, where B is 0.707 whatever the exponent.
    const float bandwidthRatio = std::pow(2.0f, bandwidthOctaves);
    const float q = std::sqrt(bandwidthRatio) / (bandwidthRatio - 1.0f);
    for (std::size_t i = 0; i < frequencies.size(); ++i)
    {
        const float f = frequencies[i];
        const float denominator = f * centreHz;
        // Infinity makes B come out as 0 for a positive exponent. Without this case, frequency and
        // centre both at 0 would give 0 / 0. The absolute value keeps x from going negative, which
        // a fractional exponent would turn into NaN.
        const float x = denominator == 0.0f ? std::numeric_limits<float>::infinity()
                                            : std::abs(centreHz * centreHz - f * f) * q / denominator;
        out[i] = combine(1.0f / std::sqrt(1.0f + std::pow(x, exponent)));
    }
}

template <typename Combine>
Signal32 bandPassFamily(const std::vector<float>& frequencies, float centreHz, float bandwidthOctaves, float exponent,
                        Combine combine)
{
    Signal32 result = makeResponse(frequencies);
    writeBandPassFamily(frequencies, centreHz, bandwidthOctaves, exponent, combine, result.getWritePointer(0));
    return result;
}

// At the cutoff the response is 1 / sqrt(2 + e), which this e makes 10^(r / 20) / sqrt(2). For r =
// 0, e is 0 and the value 0.707; for r = 6.02, e is about -1.5 and the value 1.414.
double resonanceFactor(double resonanceDb)
{
    return 2.0 / std::pow(10.0, 2.0 * resonanceDb / 20.0) - 2.0;
}

/** 1 / sqrt(1 + e r^n + r^2n) with r^n formed as a power of r^2, as both pass filters share it. */
float passResponse(double ratioSquared, double order, double e)
{
    // Squaring the ratio first keeps a negative frequency from giving NaN with a fractional order.
    // A ratio of 2 with order 2 gives 4^1 = 4, so with e = 0 the response is 1 / sqrt(17) = 0.243.
    const double power = std::pow(ratioSquared, order / 2.0);
    return static_cast<float>(1.0 / std::sqrt(1.0 + e * power + power * power));
}

/** The pass filter's resonance that lifts the shelf's peak c dB above its gain. */
float shelfPassResonanceDb(float gainDb, float resonanceDb)
{
    // The sign is dropped because a cut is the reciprocal of the boost. A gain of 6.02 dB with
    // resonance 6.02 dB gives (4 - 1) / (2 - 1) = 3, which is 9.54 dB. A gain of 0 would divide by
    // 0, so the shelf functions return before calling this.
    const double g = std::pow(10.0, std::abs(gainDb) / 20.0);
    const double ratio = (std::pow(10.0, (std::abs(gainDb) + resonanceDb) / 20.0) - 1.0) / (g - 1.0);
    // Written as a negated test so that NaN also ends here, not only ratios without a logarithm.
    if (!(ratio > 0.0))
        return static_cast<float>(-kMaxResonanceDb);
    // A gain of 0.01 dB with resonance 6 dB gives a ratio near 866, or 58.8 dB, which is cut to
    // 48.
    return static_cast<float>(std::clamp(20.0 * std::log10(ratio), -kMaxResonanceDb, kMaxResonanceDb));
}

void shelfInPlace(float* h, int count, float gainDb)
{
    const float gMinusOne = static_cast<float>(std::pow(10.0, std::abs(gainDb) / 20.0) - 1.0);
    for (int i = 0; i < count; ++i)
    {
        const float boost = 1.0f + gMinusOne * h[i];
        h[i] = gainDb > 0.0f ? boost : 1.0f / boost;
    }
}

Signal32 shelf(Signal32 pass, float gainDb)
{
    shelfInPlace(pass.getWritePointer(0), pass.getNumFrames(), gainDb);
    return pass;
}
} // namespace

FilterCoefficients designBandPassFilter(double frequencyHz, double q, double sampleRate)
{
    // The zeros give both lists the three values that setBandPassCoefficients writes by index.
    FilterCoefficients coefficients{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    // q and the sample rate swap places here; both are doubles, so a mix-up would still compile.
    setBandPassCoefficients(coefficients, frequencyHz, sampleRate, q);
    return coefficients;
}

void setBandPassCoefficients(FilterCoefficients& coefficients, double centreHz, double sampleRate, double q) noexcept
{
    const double w = 2.0 * std::numbers::pi * centreHz / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    coefficients.numerator[0] = alpha;
    coefficients.numerator[1] = 0.0;
    coefficients.numerator[2] = -alpha;
    coefficients.denominator[0] = 1.0 + alpha;
    coefficients.denominator[1] = -2.0 * std::cos(w);
    coefficients.denominator[2] = 1.0 - alpha;
}

std::complex<double> bandPassResponse(const FilterCoefficients& coefficients, double frequencyHz, double sampleRate)
{
    // This is e^(-iw), one sample of delay. The quotient below includes a[0], so coefficients that
    // are not normalised give the right response.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const auto& b = coefficients.numerator;
    const auto& a = coefficients.denominator;
    return (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
}

FilterCoefficients designHighPassFilter(double frequencyHz, double sampleRate, double q)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    // The numerator sums to 0, so 0 Hz is blocked. At half the sample rate both polynomials come
    // to 2 (1 + cos w), which makes the gain 1.
    return {{(1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0}, {1.0 + alpha, -2.0 * cosW, 1.0 - alpha}};
}

FilterCoefficients designLowPassFilter(double frequencyHz, double sampleRate, double q)
{
    FilterCoefficients coefficients;
    designLowPassFilter(frequencyHz, sampleRate, q, coefficients);
    return coefficients;
}

void designLowPassFilter(double frequencyHz, double sampleRate, double q, FilterCoefficients& into)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    // assign sets the size as well, so lists of any length will do, even the empty ones of a fresh
    // set. Both polynomials sum to 2 (1 - cos w) at 0 Hz: gain 1.
    into.numerator.assign({(1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0});
    into.denominator.assign({1.0 + alpha, -2.0 * cosW, 1.0 - alpha});
}

FilterCoefficients designHighShelfFilter(double frequencyHz, double linearGain, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosW = std::cos(w);
    // The square root of the gain, so a gain of 4 gives a = 2. A gain of 1 gives a = 1, which
    // makes numerator and denominator equal and the filter flat. The gain must not be negative.
    const double a = std::sqrt(linearGain);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(a) * std::sin(w) / std::numbers::sqrt2;
    return {{a * ((a + 1.0) + (a - 1.0) * cosW + twoSqrtAAlpha), -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW),
             a * ((a + 1.0) + (a - 1.0) * cosW - twoSqrtAAlpha)},
            {(a + 1.0) - (a - 1.0) * cosW + twoSqrtAAlpha, 2.0 * ((a - 1.0) - (a + 1.0) * cosW),
             (a + 1.0) - (a - 1.0) * cosW - twoSqrtAAlpha}};
}

std::complex<double> evaluateTransferFunction(const FilterCoefficients& coefficients, std::complex<double> z)
{
    if (coefficients.numerator.empty())
        return 1.0;
    // Plain real/imaginary arithmetic: no library complex multiply with its NaN recovery paths.
    const auto polynomial = [z](const std::vector<double>& c)
    {
        double re = 0.0, im = 0.0, powRe = 1.0, powIm = 0.0;
        for (double ck : c)
        {
            re += ck * powRe;
            im += ck * powIm;
            // Held aside because the next line still needs the old real part.
            const double nextRe = powRe * z.real() - powIm * z.imag();
            powIm = powRe * z.imag() + powIm * z.real();
            powRe = nextRe;
        }
        return std::complex<double>(re, im);
    };
    return polynomial(coefficients.numerator) / polynomial(coefficients.denominator);
}

Signal32 makeBandPassResponse(const std::vector<float>& frequencies, float centreHz, float bandwidthOctaves,
                              float exponent)
{
    return bandPassFamily(frequencies, centreHz, bandwidthOctaves, exponent, [](float b) { return b; });
}

Signal32 makeBandStopResponse(const std::vector<float>& frequencies, float centreHz, float bandwidthOctaves,
                              float exponent)
{
    return bandPassFamily(frequencies, centreHz, bandwidthOctaves, exponent, [](float b) { return 1.0f - b; });
}

Signal32 makePeakingResponse(const std::vector<float>& frequencies, float gainDb, float centreHz,
                             float bandwidthOctaves, float exponent)
{
    Signal32 result = makeResponse(frequencies);
    writePeakingResponse(frequencies, gainDb, centreHz, bandwidthOctaves, exponent, result.getWritePointer(0));
    return result;
}

void writePeakingResponse(const std::vector<float>& frequencies, float gainDb, float centreHz, float bandwidthOctaves,
                          float exponent, float* out)
{
    // For 6.02 dB this is about 1, so the centre (b = 1) comes out as 2 for a boost and 0.5 for a
    // cut, while b = 0 stays at 1.
    const float gMinusOne = std::pow(10.0f, std::abs(gainDb) / 20.0f) - 1.0f;
    const bool boost = gainDb > 0.0f;
    writeBandPassFamily(
        frequencies, centreHz, bandwidthOctaves, exponent,
        [gMinusOne, boost](float b)
        {
            const float lifted = 1.0f + gMinusOne * b;
            return boost ? lifted : 1.0f / lifted;
        },
        out);
}

Signal32 makeHighPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb)
{
    Signal32 result = makeResponse(frequencies);
    writeHighPassResponse(frequencies, cutoffHz, order, resonanceDb, result.getWritePointer(0));
    return result;
}

void writeHighPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb,
                           float* out)
{
    const double e = resonanceFactor(resonanceDb);
    for (std::size_t i = 0; i < frequencies.size(); ++i)
    {
        const double f = frequencies[i];
        // Dividing by 0 would make the power infinite, and adding e times it (0 times infinity
        // when the resonance is 0) would give NaN.
        if (f > 0.0)
        {
            const double ratio = cutoffHz / f;
            out[i] = passResponse(ratio * ratio, order, e);
        }
        else
        {
            out[i] = 0.0f;
        }
    }
}

Signal32 makeLowPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb)
{
    Signal32 result = makeResponse(frequencies);
    writeLowPassResponse(frequencies, cutoffHz, order, resonanceDb, result.getWritePointer(0));
    return result;
}

void writeLowPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb,
                          float* out)
{
    const double e = resonanceFactor(resonanceDb);
    for (std::size_t i = 0; i < frequencies.size(); ++i)
    {
        // No guard is needed for 0 Hz: the ratio is 0 and, for a positive order, the response is
        // 1. The cutoff must not be 0.
        const double ratio = frequencies[i] / static_cast<double>(cutoffHz);
        out[i] = passResponse(ratio * ratio, order, e);
    }
}

Signal32 makeHighShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                               float resonanceDb)
{
    // Must come before shelfPassResonanceDb, which divides by g - 1.
    if (gainDb == 0.0f)
        return Signal32(1, static_cast<int>(frequencies.size()), 1.0f);
    return shelf(makeHighPassResponse(frequencies, cutoffHz, order, shelfPassResonanceDb(gainDb, resonanceDb)), gainDb);
}

void writeHighShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                            float resonanceDb, float* out)
{
    const int count = static_cast<int>(frequencies.size());
    if (gainDb == 0.0f)
    {
        std::fill(out, out + count, 1.0f);
        return;
    }
    // out holds the pass response first and is then turned into the shelf in place, so no scratch
    // row is needed.
    writeHighPassResponse(frequencies, cutoffHz, order, shelfPassResonanceDb(gainDb, resonanceDb), out);
    shelfInPlace(out, count, gainDb);
}

Signal32 makeLowShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                              float resonanceDb)
{
    if (gainDb == 0.0f)
        return Signal32(1, static_cast<int>(frequencies.size()), 1.0f);
    return shelf(makeLowPassResponse(frequencies, cutoffHz, order, shelfPassResonanceDb(gainDb, resonanceDb)), gainDb);
}

void writeLowShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                           float resonanceDb, float* out)
{
    const int count = static_cast<int>(frequencies.size());
    if (gainDb == 0.0f)
    {
        std::fill(out, out + count, 1.0f);
        return;
    }
    writeLowPassResponse(frequencies, cutoffHz, order, shelfPassResonanceDb(gainDb, resonanceDb), out);
    shelfInPlace(out, count, gainDb);
}
} // namespace kelm::audio
