#pragma once

#include "dsp/filters/FirFilter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/NoiseGenerator.h"
#include "dsp/signals/Signal.h"

#include <functional>
#include <span>
#include <vector>

/** The early reflections of Reverberation, built as multichannel impulse responses rather than computed per
    sample: every record of a fixed reflection pattern becomes a short burst of Gaussian noise (diffuse), placed
    at its time scaled by the room size, decaying with the reverberation time, tilted by the early-reflections
    level, panned by the input and output channel positions, delayed and attenuated by the front-to-back distance,
    then smoothed by the post equaliser's magnitude. The result depends only on the settings and formats: the
    noise comes from a privately seeded generator (seed 0), so equal settings give identical responses.

    Low-frequency-effects channels (a positive band limit) get no reflections, but their bursts are still drawn,
    so the other channels' noise does not depend on which channels are LFE. Pure functions on any thread; the
    builder is used by one thread at a time and allocates. */
namespace kelm::audio
{
/** One reflection: time (ms before room scaling), level (dB), pan (-1 opposite side ... +1 same side as the
    input) and spread (burst length factor). */
struct ReflectionRecord
{
    float timeMs;
    float levelDb;
    float pan;
    float spread;
};

/** Number of reflection patterns (types 0 to 10: "Room 1" ... "Tiles"). */
inline constexpr int reflectionPatternCount = 11;

/** The records of pattern type in table order; empty for a type outside 0 to 10. */
std::span<const ReflectionRecord> getReflectionPattern(int type) noexcept;

/** Where a channel sits for the reflections: x from -1 (left) to +1 (right), y from +1 (front) to -1 (back). */
struct ReverbChannelPosition
{
    float x = 0.0f;
    float y = 1.0f;
    /** A low-frequency-effects channel: takes no part in the reverb. */
    bool lfe = false;
};

/** The positions of a format's channels from makeChannelDescription. Allocates. */
std::vector<ReverbChannelPosition> getReverbChannelPositions(const AudioFormat& format);

/** One noise burst from input channel `input`, one row per output channel: trunc(attack fs) samples rising
    exponentially from -24 dB towards 0 dB, then trunc(decay fs) samples falling from 0 dB towards -24 dB, each
    row weighted 0.5 sqrt((1 - dmax) pan + 1), dmax = max(|x_i - x_o|, |y_i - y_o|). Draws from generator, whose
    channel count must be the output count. Allocates. */
Signal32 makeReflectionBurst(const ReverbChannelPosition& input, const std::vector<ReverbChannelPosition>& outputs,
                             double attackSeconds, double decaySeconds, float pan, double sampleRate,
                             NoiseGenerator& generator);

/** Length of the smoothing kernel: the power of two nearest to fs / 25 (ties to the smaller): 2048 at 44.1 and
    48 kHz, 4096 at 96 kHz. */
int getSmoothingKernelLength(double sampleRate);

/** The linear-phase kernel of n samples (a power of two of at least 2) centred on sample n / 2, whose magnitude
    is `magnitude` (n / 2 + 1 bins, one row), copied into `rows` rows. Allocates. */
Signal32 makeSmoothingKernel(const Signal32& magnitude, int n, int rows);

/** Filters every row of response with the kernel row of the same index (the kernel's delay removed), keeping the
    response's shape. filter is the scratch engine it runs on (its responses are replaced). Allocates. */
Signal32 smoothImpulseResponse(const Signal32& response, const Signal32& kernel, FirFilter& filter);

/** Frames of the early responses of a pattern type at a room size (0 for a type outside 0 to 10); it grows with
    the room size. */
int getEarlyResponseLength(int type, float roomSizePercent, double sampleRate) noexcept;
/** The longest early response any type and room size gives at the rate. */
int getLongestEarlyResponseLength(double sampleRate) noexcept;

/** The settings a build depends on besides the formats. */
struct EarlyReflectionSettings
{
    int type = 2;
    float roomSizePercent = 30.0f;
    float reverbTimeSeconds = 2.0f;
    float levelDb = 0.0f;
};

/** Builds the early responses: one Signal32 per output channel, each with one row per input channel (row i is
    the path from input i). Keeps the smoothing engine and its plans between builds. Not copyable. */
class EarlyReflectionsBuilder
{
public:
    /** The post equaliser's magnitude at n bins spanning 0 ... fs / 2. */
    using MagnitudeFunction = std::function<Signal32(int bins)>;

    EarlyReflectionsBuilder() = default;
    EarlyReflectionsBuilder(const EarlyReflectionsBuilder&) = delete;
    EarlyReflectionsBuilder& operator=(const EarlyReflectionsBuilder&) = delete;

    /** The unsmoothed responses at unity early-reflections scaling (bursts placed and weighted, before the
        smoothing and the final 10^(level / 20)); empty for a type outside 0 to 10. */
    std::vector<Signal32> buildRaw(const EarlyReflectionSettings& settings, const AudioFormat& input,
                                   const AudioFormat& output) const;

    /** The finished responses: buildRaw, smoothed with the kernel of eqMagnitude and scaled by
        10^(level / 20); empty for a type outside 0 to 10. */
    std::vector<Signal32> build(const EarlyReflectionSettings& settings, const AudioFormat& input,
                                const AudioFormat& output, const MagnitudeFunction& eqMagnitude);

private:
    FirFilter smoothing;
};
} // namespace kelm::audio
