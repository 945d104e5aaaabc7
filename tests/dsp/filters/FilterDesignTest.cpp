/*
 * Pins filter design results to values that can be worked out by hand. The response functions
 * return linear gains sampled at a list of frequencies, read through at(), while the design
 * functions return coefficients that responseAt() evaluates at one frequency. One test also runs
 * designed coefficients through the recursive filter, so the design and the filter must agree on
 * the coefficient layout. The last test covers sampleDown, whose phase argument carries the
 * position from one call to the next.
 */
#include "dsp/filters/FilterDesign.h"
#include "dsp/filters/SampleDown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kelm::audio::filterdesigntest
{
namespace
{
float at(const Signal32& response, int index)
{
    return response.getReadPointer(0)[index];
}

// Evaluates at e^(-jw) with w = 2 pi f / fs, so 0 Hz maps to 1 and half the sample rate to -1. The
// tests take the magnitude, which for real coefficients does not depend on the sign of the angle.
std::complex<double> responseAt(const FilterCoefficients& c, double frequencyHz, double sampleRate)
{
    return evaluateTransferFunction(c, std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate));
}

double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

// The gain goes in as decibels but the expected value is a linear factor: 6 dB is 10^(6/20) =
// 1.995 and -6 dB is 0.501.
struct PeakingCase
{
    float gainDb;
    float frequencyHz;
    float expected;
};

class PeakingResponseTest : public ::testing::TestWithParam<PeakingCase>
{
};

TEST_P(PeakingResponseTest, GainAtKnownFrequencies)
{
    const auto& p = GetParam();
    const Signal32 r = makePeakingResponse({p.frequencyHz}, p.gainDb, 1000.0f, 1.0f, 2.0f);
    EXPECT_NEAR(at(r, 0), p.expected, 1e-3);
}

// The full gain is expected at the 1000 Hz centre, and a return to 1 far below it (0.001 Hz) and
// far above it (1 MHz). A gain of 0 dB must be flat even at the centre.
INSTANTIATE_TEST_SUITE_P(Table, PeakingResponseTest,
                         ::testing::Values(PeakingCase{6.0f, 1000.0f, 1.995f}, PeakingCase{-6.0f, 1000.0f, 0.501f},
                                           PeakingCase{6.0f, 1.0e-3f, 1.0f}, PeakingCase{-6.0f, 1.0e6f, 1.0f},
                                           PeakingCase{0.0f, 1000.0f, 1.0f}));

TEST(FilterDesignTest, PeakingCutIsReciprocalOfBoost)
{
    const std::vector<float> f{20.0f, 300.0f, 900.0f, 1000.0f, 1200.0f, 5000.0f};
    const Signal32 boost = makePeakingResponse(f, 9.0f, 1000.0f, 0.5f, 1.5f);
    const Signal32 cut = makePeakingResponse(f, -9.0f, 1000.0f, 0.5f, 1.5f);
    // Linear gains multiply, so equal boost and cut must give 1 at each frequency; at full gain
    // that is 2.818 * 0.355.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(at(boost, i) * at(cut, i), 1.0f, 1e-6f);
}

TEST(FilterDesignTest, BandPassIsOneAtCentreAndZeroAtDc)
{
    // The centre and 0 Hz are fixed points: their gains must not move with bandwidth or exponent,
    // and the band stop is the mirror image of the band pass there.
    for (float bandwidth : {0.3f, 1.0f, 3.0f})
        for (float exponent : {1.0f, 2.0f, 4.0f})
        {
            const Signal32 r = makeBandPassResponse({440.0f, 0.0f}, 440.0f, bandwidth, exponent);
            EXPECT_FLOAT_EQ(at(r, 0), 1.0f);
            EXPECT_FLOAT_EQ(at(r, 1), 0.0f);
            const Signal32 stop = makeBandStopResponse({440.0f, 0.0f}, 440.0f, bandwidth, exponent);
            EXPECT_FLOAT_EQ(at(stop, 0), 0.0f);
            EXPECT_FLOAT_EQ(at(stop, 1), 1.0f);
        }
    // One octave gives Q = sqrt(2); an octave up x = |f0^2 - 4 f0^2| Q / (2 f0^2) = 3 sqrt(2) / 2.
    const float x = 3.0f * std::sqrt(2.0f) / 2.0f;
    // With x^2 = 4.5 the expected gain is 1 / sqrt(5.5) = 0.426.
    EXPECT_NEAR(at(makeBandPassResponse({880.0f}, 440.0f, 1.0f, 2.0f), 0), 1.0f / std::sqrt(1.0f + x * x), 1e-6f);
}

TEST(FilterDesignTest, PassResponsesMatchButterworthAndResonance)
{
    // Order 2 with 0 dB resonance is plain Butterworth: 0.7071 at the cut-off, exactly 0 at 0 Hz
    // and close to 1 three decades above.
    const Signal32 high = makeHighPassResponse({1000.0f, 0.0f, 1.0e6f}, 1000.0f, 2.0f, 0.0f);
    EXPECT_NEAR(at(high, 0), 1.0 / std::numbers::sqrt2, 1e-6);
    EXPECT_EQ(at(high, 1), 0.0f);
    EXPECT_NEAR(at(high, 2), 1.0f, 1e-6f);
    const Signal32 low = makeLowPassResponse({1000.0f, 0.0f, 2000.0f}, 1000.0f, 2.0f, 0.0f);
    EXPECT_NEAR(at(low, 0), 1.0 / std::numbers::sqrt2, 1e-6);
    EXPECT_EQ(at(low, 1), 1.0f);
    // Fourth-order Butterworth an octave up: 1 / sqrt(1 + 2^8).
    EXPECT_NEAR(at(makeLowPassResponse({2000.0f}, 1000.0f, 4.0f, 0.0f), 0), 1.0 / std::sqrt(257.0), 1e-6);
    // Second order: the resonance lifts the cut-off point r dB above Butterworth.
    const Signal32 resonant = makeHighPassResponse({1000.0f}, 1000.0f, 2.0f, 6.0f);
    // Multiplying by sqrt(2) takes out the Butterworth 0.7071 at the cut-off, so what remains is
    // the resonance alone: 1.995, or 6 dB.
    EXPECT_NEAR(toDb(at(resonant, 0) * std::numbers::sqrt2), 6.0, 1e-4);
}

TEST(FilterDesignTest, ShelvesReachTheirGainAndCutIsReciprocal)
{
    // The outer frequencies lie far from the 2000 Hz cut-off, so indices 0 and 4 read the settled
    // ends of the shelf. The 10 Hz end is 200 times below and the 40 kHz end just 20 times above,
    // hence the wider tolerance at index 4.
    const std::vector<float> f{10.0f, 500.0f, 2000.0f, 8000.0f, 40000.0f};
    for (float resonance : {-3.0f, 0.0f, 6.0f})
    {
        const Signal32 flat = makeHighShelfResponse(f, 0.0f, 2000.0f, 2.0f, resonance);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(at(flat, i), 1.0f);
        const Signal32 highBoost = makeHighShelfResponse(f, 12.0f, 2000.0f, 2.0f, resonance);
        const Signal32 highCut = makeHighShelfResponse(f, -12.0f, 2000.0f, 2.0f, resonance);
        const Signal32 lowBoost = makeLowShelfResponse(f, 12.0f, 2000.0f, 2.0f, resonance);
        EXPECT_NEAR(toDb(at(highBoost, 4)), 12.0, 0.05);
        EXPECT_NEAR(toDb(at(highBoost, 0)), 0.0, 0.01);
        EXPECT_NEAR(toDb(at(lowBoost, 0)), 12.0, 0.01);
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(at(highBoost, i) * at(highCut, i), 1.0f, 1e-6f);
    }
}

TEST(FilterDesignTest, ShelfResonanceIsLimitedTo48Db)
{
    const std::vector<float> f{900.0f, 1000.0f, 1100.0f};
    const Signal32 shelf = makeHighShelfResponse(f, 0.1f, 1000.0f, 2.0f, 12.0f);
    const Signal32 pass = makeHighPassResponse(f, 1000.0f, 2.0f, 48.0f);
    // For 0.1 dB this is 0.01158. At the cut-off the 48 dB pass response is 251.2 * 0.7071 =
    // 177.6, so the limited shelf reaches about 1 + 0.01158 * 177.6 = 3.06.
    const float gMinusOne = static_cast<float>(std::pow(10.0, 0.1 / 20.0) - 1.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(at(shelf, i), 1.0f + gMinusOne * at(pass, i), 1e-5f);
    // A resonance that cancels the shelf has no logarithm; it is damped to the limit instead of giving NaN.
    const Signal32 damped = makeHighShelfResponse(f, 6.0f, 1000.0f, 2.0f, -8.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isfinite(at(damped, i)));
}

TEST(FilterDesignTest, BandPassDesignHasUnitGainAtCentre)
{
    const FilterCoefficients c = designBandPassFilter(1000.0, 1.0, 44100.0);
    EXPECT_NEAR(std::abs(responseAt(c, 1000.0, 44100.0)), 1.0, 1e-12);
    EXPECT_LT(toDb(std::abs(responseAt(c, 100.0, 44100.0))), -19.0);

    // Through the recursive filter: 1 kHz passes at 0 dB once settled.
    const int frames = 44100;
    Signal32 sine(1, frames);
    for (int t = 0; t < frames; ++t)
        sine.getWritePointer(0)[t] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * t / 44100.0));
    IirFilter filter;
    filter.setCoefficients({c});
    const Signal32 out = filter.processToNew(sine);
    double inPower = 0.0, outPower = 0.0;
    // The last 441 frames hold exactly ten periods.
    for (int t = frames - 441; t < frames; ++t)
    {
        inPower += double(sine.getReadPointer(0)[t]) * sine.getReadPointer(0)[t];
        outPower += double(out.getReadPointer(0)[t]) * out.getReadPointer(0)[t];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), 0.0, 0.01);
}

TEST(FilterDesignTest, HighShelfDesignGainsAtDcCentreAndNyquist)
{
    // 10^0.2 = 1.585 is an amplitude factor of 4 dB. The shelf reaches it at half the sample rate
    // and passes sqrt(g) = 1.259, or 2 dB, at its centre frequency.
    const double g = std::pow(10.0, 0.2);
    const FilterCoefficients c = designHighShelfFilter(1500.0, g, 48000.0);
    EXPECT_NEAR(std::abs(responseAt(c, 0.0, 48000.0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(responseAt(c, 1500.0, 48000.0)), std::sqrt(g), 1e-12);
    EXPECT_NEAR(std::abs(responseAt(c, 24000.0, 48000.0)), g, 1e-9);
}

TEST(FilterDesignTest, LowAndHighPassDesignsAreThreeDbDownAtCutoff)
{
    const double q = 1.0 / std::numbers::sqrt2;
    const FilterCoefficients high = designHighPassFilter(37.5, 48000.0, 0.5);
    EXPECT_NEAR(std::abs(responseAt(high, 0.0, 48000.0)), 0.0, 1e-12);
    // -3.0103 dB is 20 log10(1 / sqrt(2)), which matches the q passed in here.
    EXPECT_NEAR(toDb(std::abs(responseAt(designHighPassFilter(1000.0, 48000.0, q), 1000.0, 48000.0))), -3.0103, 1e-3);
    const FilterCoefficients low = designLowPassFilter(1000.0, 48000.0, q);
    EXPECT_NEAR(toDb(std::abs(responseAt(low, 1000.0, 48000.0))), -3.0103, 1e-3);
    EXPECT_NEAR(std::abs(responseAt(low, 24000.0, 48000.0)), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(responseAt(low, 0.0, 48000.0)), 1.0, 1e-12);
}

TEST(FilterDesignTest, TransferFunctionUsesEveryCoefficient)
{
    EXPECT_EQ(evaluateTransferFunction({{2.0}, {1.0}}, 1.0), std::complex<double>(2.0));
    // An all-pole section: the whole denominator counts, not only as many terms as the numerator has.
    EXPECT_NEAR(std::abs(evaluateTransferFunction({{1.0}, {1.0, -0.5}}, 1.0)), 2.0, 1e-12);
    // An empty numerator counts as 1, not as 0.
    EXPECT_EQ(evaluateTransferFunction({{}, {1.0}}, 1.0), std::complex<double>(1.0));
}

TEST(FilterDesignTest, SampleDownStreamsEveryFactorthValue)
{
    // Even positions hold 0 to 4 and odd positions 10 to 13, so factor 2 with phase 1 must pick
    // the tens.
    const std::vector<float> interleaved{0, 10, 1, 11, 2, 12, 3, 13, 4};
    std::vector<float> out(8, -1.0f);
    int phase = 1;
    // Positions 1 and 3 are taken from the first five values. The next one due is position 5, the
    // first value of the following call, so phase becomes 0.
    EXPECT_EQ(sampleDown(interleaved.data(), 5, out.data(), 2, phase), 2);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(sampleDown(interleaved.data() + 5, 4, out.data() + 2, 2, phase), 2);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[1], 11.0f);
    EXPECT_EQ(out[2], 12.0f);
    EXPECT_EQ(out[3], 13.0f);

    phase = 0;
    EXPECT_EQ(sampleDown(interleaved.data(), 9, out.data(), 3, phase), 3);
    EXPECT_EQ(phase, 0);
    phase = 0;
    // Positions 0, 3 and 6 are taken; position 9 is next, which lies 2 values into a following
    // block, so phase ends at 2.
    EXPECT_EQ(sampleDown(interleaved.data(), 7, out.data(), 3, phase), 3);
    EXPECT_EQ(phase, 2);

    try
    {
        // The phase must stay below the factor, so 3 is refused for factor 3.
        phase = 3;
        sampleDown(interleaved.data(), 9, out.data(), 3, phase);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        // Searching backwards from position 0 can match only at the start of the text, so this is
        // a prefix test.
        EXPECT_EQ(std::string(e.what()).rfind("IPP exception: ", 0), 0u);
    }
    phase = 0;
    EXPECT_THROW(sampleDown(interleaved.data(), 9, out.data(), 0, phase), std::runtime_error);
    EXPECT_THROW(sampleDown(nullptr, 9, out.data(), 1, phase), std::runtime_error);
    EXPECT_THROW(sampleDown(interleaved.data(), 0, out.data(), 1, phase), std::runtime_error);
}
} // namespace
} // namespace kelm::audio::filterdesigntest
