#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/signals/Signal.h"

namespace kelm::audio
{
/** Minimum-phase reconstruction of magnitude spectra (channels x B bins, B = N/2 + 1, N a power of two >= 2),
    through the real cepstrum. Holds one FFT and its working rows, resized as needed, so that computeMinimumPhase
    allocates nothing once it has run at a size (and phase is large enough). Not thread-safe; not copyable. */
class PhaseReconstruction
{
public:
    /** Writes the minimum phase in radians into phase (resized to channels x B when smaller). Magnitudes below
        N x 1e-10 count as N x 1e-10. */
    void computeMinimumPhase(const Signal32& magnitude, Signal32& phase);

    /** The first length samples of the minimum-phase impulse response of the magnitude, faded out by
        (1 + cos(pi i / length)) / 2 and scaled by 1 / N: a flat magnitude 1 gives a unit impulse. length must
        lie in [0, N]. */
    Signal32 makeMinimumPhaseImpulseResponse(const Signal32& magnitude, int length);

private:
    RealFft fft;
    Signal32 cepstrumInput;
    ComplexSignal32 cepstrum;
    Signal32 cepstrumOutput;
};
} // namespace kelm::audio
