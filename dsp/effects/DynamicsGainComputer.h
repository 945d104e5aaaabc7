#pragma once

#include "dsp/signals/Signal.h"

#include <cmath>

/** The pieces the dynamics processors share: the static soft-knee transfer curve, the detector that follows a
    level with separate attack and release half-lives and turns it into a gain, and the linear-phase Hilbert
    transformer whose output, with the delayed input, gives the analytic envelope.

    Pure functions and a small value type; any thread. Nothing allocates except makeHilbertTransformer. */
namespace kelm::audio
{
/** Q of a second-order Butterworth section (1 / sqrt 2): the side-chain filters are maximally flat. */
inline constexpr double butterworthQ = 0.7071067811865;

/** A time in ms as a whole number of frames at rate, to the nearest frame. */
inline int roundedFrames(double ms, double rate)
{
    return static_cast<int>(std::nearbyint(ms * rate / 1000.0));
}

/** The static curve in dB: threshold T, ratio R (above 1 compresses above T, below 1 expands below T, 1 is the
    identity), knee half width W (the knee spans T - W .. T + W; W 0 has no knee and divides by nothing). */
float computeDynamicsOutputLevel(float threshold, float ratio, float knee, float inputLevel) noexcept;

/** One-pole smoothing factor whose step response has half the step left after halfLifeMs:
    1 - 2^(-1 / (halfLifeMs x 0.001 x sampleRate)), in double. A half-life of zero or less gives 1 (no smoothing). */
double halfLifeCoefficient(double halfLifeMs, double sampleRate) noexcept;

/** A gain computer for one block: curve, detector coefficients and the clamp that keeps the detector inside
    the curve's active region (compressor: at least 10^((T - W)/20); expander: 10^-9.8 .. 10^((T + W)/20)). */
struct DynamicsGainComputer
{
    float threshold = -12.0f;
    float ratio = 2.0f;
    float knee = 8.0f;
    float attack = 1.0f;
    float release = 1.0f;
    float lowerBound = 0.0f;
    float upperBound = 0.0f;

    static DynamicsGainComputer make(float threshold, float ratio, float knee, double attackMs, double releaseMs,
                                     double sampleRate) noexcept;

    /** The detector state that a silent input settles at: the lower bound. */
    float restingLevel() const noexcept { return lowerBound; }

    /** For each frame: clamp the level, move the state towards it, gain = 10^(curve(state dB)/20) / state.
        Non-finite levels count as 0. No allocation. */
    void run(const float* level, float* gain, int frames, float& state) const noexcept;

    /** The gain of a settled detector at a linear level (clamped as run clamps it). */
    float staticGain(float level) const noexcept;
};

/** Frames of Hilbert transformer for a latency budget: round-half-even(latencyMs x rate / 1000), at least 3 and
    odd. */
int hilbertLength(double latencyMs, double sampleRate) noexcept;

/** (channels, length) taps of an odd-length linear-phase Hilbert transformer, the same in every channel: centre
    d = (length - 1) / 2, 0 at even offsets from it, 1/(i - d) at odd ones, all scaled so that the gain at a
    quarter of the sample rate is exactly 1. Its output with the input delayed by d is the analytic signal.
    length is raised to at least 3 and to odd. Allocates. */
Signal32 makeHilbertTransformer(int channels, int length);
} // namespace kelm::audio
