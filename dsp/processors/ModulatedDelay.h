#pragma once

#include "dsp/filters/FirFilter.h"
#include "dsp/filters/IirFilter.h"
#include "dsp/signals/NoiseGenerator.h"
#include "dsp/signals/Signal.h"

#include <vector>

/** Building blocks of the time-varying effects: a multichannel low-frequency oscillator and a delay line whose
    read position moves at a modulated speed, read at twice the sample rate for smooth fractional reads.

    Neither is thread-safe: the owning effect calls them under its own lock. setParameters and prepare allocate
    (noise generators, filters, history); generate and process allocate only for blocks longer than any before or
    when the caller still holds the previous result. None throws on the audio thread. */
namespace kelm::audio
{
/** Modulation shapes, stored as int (the shape parameter offers "Sinusoidal", "Random", "Rectangular",
    "Triangular"); any other value gives a zero modulation. */
enum ModulationType : int
{
    sinusoidalModulation = 1,
    randomModulation = 2,
    rectangularModulation = 3,
    triangularModulation = 4,
};

/** Low-frequency oscillator: per channel offset + a signal within [-depth, depth]. Channel i runs
    i x 2 pi (1 - correlation) / channels radians ahead of channel 0 (correlation 1: all equal). The random shape is
    Gaussian noise smoothed by a second-order low-pass at the frequency, scaled so its standard deviation is about
    0.2 x depth. */
class ModulationGenerator
{
public:
    ModulationGenerator() = default;
    ModulationGenerator(const ModulationGenerator&) = delete;
    ModulationGenerator& operator=(const ModulationGenerator&) = delete;

    void setFormat(int channels, double sampleRate);

    /** Stores the settings (phase in radians, frequency in Hz), seeds the noise from the phase and designs the
        smoothing low-pass. A frequency that is not positive acts as minimumFrequencyHz; the smoothing filter stops
        just below half the sample rate. A negative depth gives a zero modulation. */
    void setParameters(int type, float offset, float frequencyHz, float depth, float phase, float correlation);

    /** The next n frames, (channels, n). */
    Signal32 generate(int n);
    /** Fills out's frames with the next values; out must have the generator's channels (missing rows are left
        alone). */
    void generateInto(Signal32& out);

    /** The running phase of channel 0 in radians. */
    float getPhase() const noexcept { return phase; }

    /** Takes over other's settings and running state (phase, noise and smoothing state), so both then generate
        the same values. Allocates nothing when the channel counts are equal. */
    void copyStateFrom(const ModulationGenerator& other);

    static constexpr float minimumFrequencyHz = 0.001f;

private:
    void generatePeriodic(Signal32& out, int frames);

    int type = randomModulation;
    IirFilter64 smoothing;
    NoiseGenerator noise;
    int channels = 0;
    double sampleRate = 0.0;
    float offset = 1.0f;
    float depth = 1.0f;
    float frequency = 1.0f;
    float correlation = 0.0f;
    float phase = 0.0f;
    Signal32 noiseBlock;
    Signal64 smoothingBlock;
};

/** Delay line whose read position advances by oversampling x (1 + m) oversampled frames per output frame, m the
    modulation: m reads 1 + m times faster (a pitch deviation of m). After prepare, reset or setParameters the
    delay is delay + depth / frequency seconds plus the interpolator's group delay (7 oversampled frames); a
    sinusoidal modulation swings it by +-depth / (2 pi frequency) seconds, which the kept history covers. With
    depth 0 the delay stays constant at lead + 7 oversampled frames. Reads that would reach beyond the history
    are held at its ends. */
class ModulatedDelay
{
public:
    static constexpr int oversampling = 2;
    static constexpr int filterLength = 15;
    /** Longest history kept, so absurd settings cannot exhaust memory. */
    static constexpr double maxLeadSeconds = 60.0;

    ModulatedDelay() = default;
    ModulatedDelay(const ModulatedDelay&) = delete;
    ModulatedDelay& operator=(const ModulatedDelay&) = delete;

    /** Stores the format, empties the history, places the read positions and builds the interpolation filter.
        Call setParameters after it. Allocates. */
    void prepare(int channels, double sampleRate);

    /** delaySeconds (negative counts as 0), the modulation type, depth, frequency (Hz), start phase (radians) and
        correlation; the history kept becomes lead = max(15, (2 depth / frequency + delay) x 2 x sampleRate)
        oversampled frames, the read positions restart at depth x 2 x sampleRate / frequency and the modulation
        restarts from the phase. Returns the delay. */
    float setParameters(float delaySeconds, int type, float depth, float frequencyHz, float phase, float correlation);

    /** Makes the history hold a lead of leadSeconds (capped as setParameters caps it) plus blocks of up to
        maxBlockFrames, so that process allocates nothing for settings within it. Allocates. */
    void reserve(double leadSeconds, int maxBlockFrames);

    /** Empties the history, places the read positions as prepare does and resets the interpolator. */
    void reset();

    /** (channels, block frames) of delayed audio. Block rows beyond the prepared channels are ignored, missing
        rows read as silence. */
    Signal32 process(const Signal32& block);

    /** Takes over other's format, settings and running state (history, read positions, interpolator input and
        modulation), so both then give the same output for the same input. Allocates nothing when both have the
        same channel count and sample rate and this line's history is already as large as other's. */
    void copyStateFrom(const ModulatedDelay& other);

    /** Oversampled frames of history kept between blocks. */
    int getLead() const noexcept { return lead; }
    float getDelay() const noexcept { return delay; }
    const std::vector<double>& getReadPositions() const noexcept { return readPositions; }

private:
    double initialReadPosition() const;
    void ensureHistoryCapacity(int frames);
    /** Keeps the last filterLength - 1 oversampled input frames, the interpolator's whole state. */
    void rememberInterpolatorInput(const Signal32& upsampledBlock, int frames);

    int channels = 0;
    double sampleRate = 0.0;
    std::vector<double> readPositions;
    float delay = 0.0f;
    int lead = 0;
    /** Oversampled input, frames [0, historyFrames) of every row, oldest first. */
    Signal32 history;
    int historyFrames = 0;
    FirFilter interpolator;
    int type = 0;
    float depth = 0.0f;
    float frequency = 0.0f;
    float correlation = 0.0f;
    ModulationGenerator modulator;
    Signal32 upsampled;
    Signal32 modulation;
    Signal32 output;
    Signal32 interpolatorInput;
};
} // namespace kelm::audio
