#pragma once

#include "dsp/signals/Signal.h"

/** Window shapes, ramps and precision conversions for the spectral processors, effects and
    analyzers.

    Windows are Signal32 of channels x n: channel 0 is computed in double precision and stored as float, the other
    channels are copies of it. The four periodic windows are evaluated at (i + 0.5) / n, so that copies shifted by
    n / 2 sum to 1 (Hann) or whose squares do (square-root Hann, power-complementary).

    Every function allocates its result and may be called on any thread; none is meant for the audio thread.
    Negative counts throw std::invalid_argument; failures of a vector operation (an empty maximum search, a
    window too short for its formula, an FFT length that is not a power of two) throw std::runtime_error
    "IPP exception: ...". */
namespace kelm::audio
{
/** w[i] = 0.54 - 0.46 cos(2 pi (i + 0.5) / n). */
Signal32 makeHammingWindow(int channels, int n);
/** One row of makeHammingWindow into out (n values); no allocation. */
void writeHammingWindow(float* out, int n);
/** w[i] = 0.5 - 0.5 cos(2 pi (i + 0.5) / n). */
Signal32 makeHannWindow(int channels, int n);
/** w[i] = sqrt(0.5 - 0.5 cos(2 pi (i + 0.5) / n)). */
Signal32 makeSquareRootHannWindow(int channels, int n);
/** w[i] = sin((pi / 2) sin^2(pi (i + 0.5) / n)). */
Signal32 makePowerComplementaryWindow(int channels, int n);

/** Dolph-Chebyshev window whose side lobes lie ratio (linear, 10^(dB / 20)) below the main lobe; symmetric,
    not normalised (the centre is about ratio + 2 sum ...). */
Signal32 makeChebyshevWindow(int channels, int n, double ratio);

/** x[i] = a + (b - a)(1 - cos(pi i / L)) / 2 for i = 0 ... L - 1: a half-cosine from a that stops one step short
    of b. A length of 1 gives just a; 0 gives no frames. */
Signal32 makeCosineRamp(int channels, int length, float startLevel, float endLevel);

/** The largest of count values. count < 1 or a null pointer throws "IPP exception: ...". */
float findMaximum(const float* values, int count);

/** Same shape, converted. */
Signal64 toDoublePrecision(const Signal32& signal);
/** Same shape, converted with saturation to the float range (NaN stays NaN). */
Signal32 toSinglePrecision(const Signal64& signal);

/** One channel: the generalised Blackman window w[i] = (alpha + 1)/2 - 0.5 cos(2 pi i / (n - 1))
    - (alpha / 2) cos(4 pi i / (n - 1)). n < 3 throws "IPP exception: ...". */
Signal32 makeBlackmanWindow(int n, double alpha);

/** One channel of frameLength samples: (1 + cos(pi i / length)) / 2 / frameLength for i < length, zeros after.
    length must lie in [0, frameLength], else "IPP exception: ...". */
Signal32 makeImpulseResponseTaper(int length, int frameLength);
} // namespace kelm::audio
