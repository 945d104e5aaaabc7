#pragma once

#include "dsp/IirFilter.h"

/** Second-order low- and high-pass designs and integer down-sampling: the small services of the effect
    algorithms that the signal-processing library itself needs (loudness weighting, modulation smoothing, PCM
    de-interleaving). They live here so that this library never depends on the effects library. Pure functions;
    any thread. */
namespace kelm::audio
{
/** Second-order high-pass (Audio EQ Cookbook): with w = 2 pi f0 / sampleRate and alpha = sin(w) / (2 Q),
    b = ((1 + cos w) / 2, -(1 + cos w), (1 + cos w) / 2), a = (1 + alpha, -2 cos w, 1 - alpha), not normalised.
    No failure: out-of-range arguments give whatever the formulas give. */
FilterCoefficients designHighPassFilter(double frequencyHz, double sampleRate, double q);

/** Second-order low-pass (Audio EQ Cookbook): b = ((1 - cos w) / 2, 1 - cos w, (1 - cos w) / 2),
    a = (1 + alpha, -2 cos w, 1 - alpha), not normalised. */
FilterCoefficients designLowPassFilter(double frequencyHz, double sampleRate, double q);

/** Writes every factor-th source value starting at phase (dest[i] = source[phase + i * factor]) and returns the
    count written; phase becomes the offset into the next source block of the next value to take, so blocks of
    a stream can be passed one after another. Throws std::runtime_error "IPP exception: ..." for null pointers,
    a length below 1, a factor below 1 or a phase outside [0, factor), writing nothing. No allocation. */
int sampleDown(const float* source, int sourceLength, float* dest, int factor, int& phase);
} // namespace kelm::audio
