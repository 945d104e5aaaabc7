#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

namespace kelm::audio
{
/** Designs impulse responses with random phase whose time envelope is a straight line (the chorus and the
    algorithmic reverb diffuse with them). Reproducible from the seed. Not thread-safe; not copyable. */
class RandomPhaseFilter
{
public:
    /** Impulse length c = floor(durationSeconds x sample rate), FFT size D = the smallest power of two >= 2c;
        the envelope falls linearly from 1 + 2 tilt to 1 over c samples (rises from 1 to 1 + 2|tilt| for a
        negative tilt). Replaces the phase: format channels x (D/2 + 1) bins. Allocates. */
    void design(double durationSeconds, double tilt, const AudioFormat& format, int seed);

    /** The first getImpulseLength() samples of the response with the given magnitude (its first channel, D/2 + 1
        bins) and the designed phase, one channel per phase channel, scaled by 1 / D. A magnitude of another bin
        count throws "IPP exception: ...". Empty before design. */
    Signal32 makeImpulseResponse(const Signal32& magnitude);

    int getImpulseLength() const noexcept { return impulseLength; }
    /** D; 0 before design. */
    int getFftSize() const noexcept { return fftSize; }
    /** The designed phase in radians, channels x bins. */
    const Signal32& getPhase() const noexcept { return phase; }

private:
    int impulseLength = 0;
    int fftSize = 0;
    RealFft fft;
    Signal32 phase;
};
} // namespace kelm::audio
