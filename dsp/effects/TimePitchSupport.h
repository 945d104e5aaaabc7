#pragma once

#include "dsp/signals/Signal.h"

#include <cmath>
#include <numbers>

/** What the time scaler, the pitch shifter and the formant scaler share: their frame-size rule, their phase
    wrap and a guard that lets no NaN or infinity into their phase and spectrum histories (it would stay there for
    good). */
namespace kelm::audio
{
/** The nearer of e (the smallest power of two not below d = floor(sampleRate / framesPerSecond), 1 for d <= 1)
    and e / 2, a tie taking e / 2: 4,096 at 44.1 kHz for 12.5 frames a second. 0 for rates that give d = 0. */
int nearestPowerOfTwoFrameSize(double sampleRate, double framesPerSecond) noexcept;

/** The same angle in (-pi, pi], worked wholly in single precision (wrapPhase divides in double and can differ in
    the last bit): accumulated phases stay small, so float keeps their precision over hours. */
inline float wrapPhaseInFloat(float phase) noexcept
{
    return phase - 2.0f * std::numbers::pi_v<float> * std::nearbyint(phase / (2.0f * std::numbers::pi_v<float>));
}

/** Hands blocks on unchanged unless they hold a non-finite sample or (when a channel count is asked for) another
    channel count; such a block is copied into storage of its own with those samples set to 0, missing rows silent
    and extra rows dropped. */
class FiniteInputGuard
{
public:
    /** Storage for channels x frames, so that blocks up to that size are cleaned without allocating. */
    void prepare(int channels, int frames);

    /** The block itself, or the cleaned copy (valid until the next call). Allocates only for a block larger than
        prepared. Audio thread. */
    const Signal32& apply(const Signal32& input, int wantedChannels = -1);

private:
    Signal32 cleaned;
};
} // namespace kelm::audio
