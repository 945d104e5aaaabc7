#pragma once

#include "dsp/filters/IirFilter.h"
#include "dsp/signals/Signal.h"

#include <complex>
#include <vector>

/** Closed-form filter designs shared by the processors.

    Recursive designs give coefficients for IirFilter and depend on the sample rate; evaluateTransferFunction
    gives their frequency response. The magnitude responses are analogue prototypes evaluated in hertz (no sample
    rate): each takes a list of frequencies and returns a one-channel Signal32 of linear gains in the same order.
    They are how equalisation curves are described; products of them make target curves.

    Orders and exponents are real numbers; callers pass slopes in dB per octave divided by 6 (12 dB/oct -> 2).
    Pure functions, any thread. The magnitude responses allocate their result; nothing throws except
    std::bad_alloc. */
namespace kelm::audio
{
/** Second-order band-pass with unit (0 dB) gain at f0: with w = 2 pi f0 / sampleRate and alpha = sin(w) / (2 Q),
    b = (alpha, 0, -alpha), a = (1 + alpha, -2 cos w, 1 - alpha), not normalised. */
FilterCoefficients designBandPassFilter(double frequencyHz, double q, double sampleRate);

/** Writes b = {α, 0, −α} and a = {1 + α, −2 cos ω, 1 − α} with ω = 2π centreHz / sampleRate and α = sin ω / (2 q)
    into coefficients, whose lists must already hold three values each (then nothing allocates). Centre in
    (0, sampleRate / 2) and q > 0 give a stable filter; nothing is checked. */
void setBandPassCoefficients(FilterCoefficients& coefficients, double centreHz, double sampleRate, double q) noexcept;

/** H(e^{iω}) of three-tap coefficients at frequencyHz, for tests and plots. */
std::complex<double> bandPassResponse(const FilterCoefficients& coefficients, double frequencyHz, double sampleRate);

/** Second-order high-pass (Audio EQ Cookbook): with w = 2 pi f0 / sampleRate and alpha = sin(w) / (2 Q),
    b = ((1 + cos w) / 2, -(1 + cos w), (1 + cos w) / 2), a = (1 + alpha, -2 cos w, 1 - alpha), not normalised.
    No failure: out-of-range arguments give whatever the formulas give. */
FilterCoefficients designHighPassFilter(double frequencyHz, double sampleRate, double q);

/** Second-order low-pass (Audio EQ Cookbook): b = ((1 - cos w) / 2, 1 - cos w, (1 - cos w) / 2),
    a = (1 + alpha, -2 cos w, 1 - alpha), not normalised. */
FilterCoefficients designLowPassFilter(double frequencyHz, double sampleRate, double q);
/** The same into an existing set: allocates nothing when its lists already hold three coefficients. */
void designLowPassFilter(double frequencyHz, double sampleRate, double q, FilterCoefficients& into);

/** Second-order high shelf of the Audio EQ Cookbook with shelf slope 1 and linear gain g: gain 1 at 0 Hz,
    sqrt(g) at f0 and g at half the sample rate. Not normalised. */
FilterCoefficients designHighShelfFilter(double frequencyHz, double linearGain, double sampleRate);

/** (sum b[k] z^k) / (sum a[k] z^k), each sum over its own list. With z = e^(-j 2 pi f / sampleRate) this is the
    filter's response at f. An empty numerator gives 1. */
std::complex<double> evaluateTransferFunction(const FilterCoefficients& coefficients, std::complex<double> z);

/** B(f) = 1 / sqrt(1 + x^p), x = |f0^2 - f^2| Q / (f f0), Q = sqrt(2^bw) / (2^bw - 1): 1 at f0, 0 at 0 Hz. */
Signal32 makeBandPassResponse(const std::vector<float>& frequencies, float centreHz, float bandwidthOctaves,
                              float exponent);

/** 1 - B(f) of makeBandPassResponse. */
Signal32 makeBandStopResponse(const std::vector<float>& frequencies, float centreHz, float bandwidthOctaves,
                              float exponent);

/** With g = 10^(|gainDb| / 20): a boost 1 + (g - 1) B(f), a cut (gainDb <= 0) its exact reciprocal. */
Signal32 makePeakingResponse(const std::vector<float>& frequencies, float gainDb, float centreHz,
                             float bandwidthOctaves, float exponent);

/** 1 / sqrt(1 + e (fc/f)^n + (fc/f)^2n) with e = 2 / 10^(2 r / 20) - 2 (r = 0: Butterworth for n = 2, r the
    height of the resonance in dB above it); 0 for f <= 0. */
Signal32 makeHighPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb);

/** 1 / sqrt(1 + e (f/fc)^n + (f/fc)^2n), e as for the high-pass; 1 at 0 Hz. */
Signal32 makeLowPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb);

/** With g = 10^(|gainDb| / 20) and H the high-pass of resonance R: a boost 1 + (g - 1) H(f), a cut its exact
    reciprocal, gain 0 dB flat 1. The shelf's resonance c (dB above the shelf gain) becomes
    R = 20 log10((10^((|gainDb| + c) / 20) - 1) / (g - 1)), limited to [-48, 48] dB; a resonance at or below
    -|gainDb| (where the logarithm has no value) uses -48 dB. */
Signal32 makeHighShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                               float resonanceDb);

/** As makeHighShelfResponse with the low-pass. */
Signal32 makeLowShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                              float resonanceDb);

/** The same responses written into out (frequencies.size() values), so that a curve re-evaluated on the audio
    thread allocates nothing. */
void writePeakingResponse(const std::vector<float>& frequencies, float gainDb, float centreHz, float bandwidthOctaves,
                          float exponent, float* out);
void writeHighPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb,
                           float* out);
void writeLowPassResponse(const std::vector<float>& frequencies, float cutoffHz, float order, float resonanceDb,
                          float* out);
void writeHighShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                            float resonanceDb, float* out);
void writeLowShelfResponse(const std::vector<float>& frequencies, float gainDb, float cutoffHz, float order,
                           float resonanceDb, float* out);
} // namespace kelm::audio
