#pragma once

#include "dsp/IirFilter.h"

#include <complex>

/** The second-order band-pass the hum tools share: unit gain and zero phase at its centre, bandwidth centre / Q
    between its -3 dB points. */
namespace kelm::audio
{
/** Writes b = {α, 0, −α} and a = {1 + α, −2 cos ω, 1 − α} with ω = 2π centreHz / sampleRate and α = sin ω / (2 q)
    into coefficients, whose lists must already hold three values each (then nothing allocates). Centre in
    (0, sampleRate / 2) and q > 0 give a stable filter; nothing is checked. */
void setBandPassCoefficients(FilterCoefficients& coefficients, double centreHz, double sampleRate, double q) noexcept;

/** H(e^{iω}) of three-tap coefficients at frequencyHz, for tests and plots. */
std::complex<double> bandPassResponse(const FilterCoefficients& coefficients, double frequencyHz, double sampleRate);
} // namespace kelm::audio
