/*
 * Computes second-order filter coefficients and thins a stream by an integer factor. The two
 * designs share their denominator and differ in the numerator, while sampleDown keeps its place
 * between blocks in the phase its caller holds.
 */
#include "dsp/BasicFilterDesign.h"

#include "dsp/VectorLibrary.h"

#include <cmath>
#include <numbers>

namespace kelm::audio
{
FilterCoefficients designHighPassFilter(double frequencyHz, double sampleRate, double q)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    return {{(1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0}, {1.0 + alpha, -2.0 * cosW, 1.0 - alpha}};
}

FilterCoefficients designLowPassFilter(double frequencyHz, double sampleRate, double q)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    return {{(1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0}, {1.0 + alpha, -2.0 * cosW, 1.0 - alpha}};
}

int sampleDown(const float* source, int sourceLength, float* dest, int factor, int& phase)
{
    if (source == nullptr || dest == nullptr)
        checkVectorStatus(vectorNullPointerError);
    if (sourceLength < 1)
        checkVectorStatus(vectorSizeError);
    if (factor < 1 || phase < 0 || phase >= factor)
        checkVectorStatus(vectorBadArgumentError);

    int written = 0;
    int i = phase;
    for (; i < sourceLength; i += factor)
        dest[written++] = source[i];
    // With 10 samples, factor 4 and phase 0, indices 0, 4 and 8 are taken and i stops at 12, so
    // the next block starts at its index 2. The result always lies in [0, factor), as the next
    // call requires.
    phase = i - sourceLength;
    return written;
}
} // namespace kelm::audio
