#include "dsp/filters/FilterDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace kelm::audio::bandpassdesigntest
{
namespace
{
struct BandPassCase
{
    double centreHz;
    double sampleRate;
    double q;
};

class BandPassDesignTest : public testing::TestWithParam<BandPassCase>
{
};

TEST_P(BandPassDesignTest, UnitGainAtTheCentreAndHalfPowerOneBandwidthApart)
{
    const BandPassCase& p = GetParam();
    FilterCoefficients coefficients{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    setBandPassCoefficients(coefficients, p.centreHz, p.sampleRate, p.q);

    const std::complex<double> centre = bandPassResponse(coefficients, p.centreHz, p.sampleRate);
    EXPECT_NEAR(centre.real(), 1.0, 1e-9);
    EXPECT_NEAR(centre.imag(), 0.0, 1e-9);

    // The design is the bilinear transform (warped at the centre) of s / Q / (s² + s / Q + 1), whose half-power
    // points lie at sqrt(1 + 1 / 4Q²) ± 1 / 2Q of the centre on the warped axis.
    const double warpedCentre = std::tan(std::numbers::pi * p.centreHz / p.sampleRate);
    const double root = std::sqrt(1.0 + 1.0 / (4.0 * p.q * p.q));
    for (const double edge : {root - 1.0 / (2.0 * p.q), root + 1.0 / (2.0 * p.q)})
    {
        const double hz = std::atan(edge * warpedCentre) * p.sampleRate / std::numbers::pi;
        EXPECT_NEAR(std::abs(bandPassResponse(coefficients, hz, p.sampleRate)), std::sqrt(0.5), 1e-9) << hz;
    }
    EXPECT_LT(std::abs(bandPassResponse(coefficients, p.centreHz / 4.0, p.sampleRate)), 0.1);
    EXPECT_NEAR(std::abs(bandPassResponse(coefficients, 0.0, p.sampleRate)), 0.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Designs, BandPassDesignTest,
                         testing::Values(BandPassCase{50.0, 44100.0, 25.0}, BandPassCase{400.0, 48000.0, 10.0},
                                         BandPassCase{5000.0, 44100.0, 10.0}));
} // namespace
} // namespace kelm::audio::bandpassdesigntest
