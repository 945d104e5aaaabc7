/*
 * Designs a second-order band-pass filter and evaluates its complex response at a given frequency.
 */
#include "dsp/restoration/BandPassDesign.h"

#include <cmath>
#include <numbers>

namespace kelm::audio
{
// Gain is 1 at centreHz and 0 at both DC and half the sample rate. Neither sampleRate nor q may be
// zero.
void setBandPassCoefficients(FilterCoefficients& coefficients, double centreHz, double sampleRate, double q) noexcept
{
    const double w = 2.0 * std::numbers::pi * centreHz / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    coefficients.numerator[0] = alpha;
    coefficients.numerator[1] = 0.0;
    coefficients.numerator[2] = -alpha;
    // The coefficients are not normalised, so a filter using them must divide by this term, as
    // bandPassResponse does.
    coefficients.denominator[0] = 1.0 + alpha;
    coefficients.denominator[1] = -2.0 * std::cos(w);
    coefficients.denominator[2] = 1.0 - alpha;
}

std::complex<double> bandPassResponse(const FilterCoefficients& coefficients, double frequencyHz, double sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const auto& b = coefficients.numerator;
    const auto& a = coefficients.denominator;
    return (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
}
} // namespace kelm::audio
