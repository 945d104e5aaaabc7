#pragma once

#include "dsp/filters/IirFilter.h"
#include "dsp/signals/Signal.h"

#include <array>
#include <vector>

/** The late reverberation of Reverberation: a feedback delay network of 16 delay lines per processing channel
    (1, 2 or 4 channels), mixed by a 16-point Hadamard matrix. Each line has a gain for the low-frequency decay,
    a high shelf that brings the band above the crossover to the mid decay and a one-pole damping low-pass; the
    input enters every line with a cross-channel permutation.

    Channel i's lines are a^e(i) times longer than channel 0's (a = (base_1 / base_0)^(1/P), e = 0, 1 for P = 2
    and 0, 2, 1, 3 for P = 4), so the channels decorrelate. Blocks longer than the shortest line are cut into
    chunks no longer than it, which keeps the feedback exact without per-sample processing.

    Allocation: setFormat allocates (the rings, written, and line signals for the largest room, the filters' state);
    updateDelayLines, updateLoopFilters and process allocate nothing and map no page. Not thread-safe: the owning
   reverb's lock covers it. Not copyable. */
namespace kelm::audio
{
/** The parameters the network's decay depends on. */
struct LateReverbSettings
{
    /** Mid-frequency decay time for 60 dB, seconds (> 0). */
    float reverbTimeSeconds = 2.0f;
    /** Low-frequency decay time as a percentage of the mid one. */
    float lowBoostPercent = 100.0f;
    float crossOverHz = 250.0f;
    /** Damping frequency inside the loop; at or above half the sample rate there is no damping. */
    float cutOffHz = 12000.0f;
    float roomSizePercent = 30.0f;
};

/** Writes the second-order high shelf of designHighShelfFilter (shelf slope 1, gain 1 at 0 Hz, linearGain at
    half the sample rate) into coefficients, whose two lists must already hold three values each; nothing
    allocates. For the audio thread, where a loop-filter change must not allocate. */
void setReverbShelfCoefficients(FilterCoefficients& coefficients, double frequencyHz, double linearGain,
                                double sampleRate) noexcept;

class ReverbLateNetwork
{
public:
    static constexpr int lineCount = 16;
    static constexpr int maxChannels = 4;

    /** base_j = 1 / (30 - 1.046875 j) seconds, computed in single precision: 0.0333333 s ... 0.0699454 s. */
    static const std::array<float, lineCount>& getBaseDelays() noexcept;

    /** The room scale r = 1 + 4 RoomSize / 100. */
    static float roomScale(float roomSizePercent) noexcept;

    /** Exponent of channel i's line-length factor for P channels: i for P = 2, else floor(i / 2) + 2 (i mod 2). */
    static int channelExponent(int channel, int channels) noexcept;

    ReverbLateNetwork() = default;
    ReverbLateNetwork(const ReverbLateNetwork&) = delete;
    ReverbLateNetwork& operator=(const ReverbLateNetwork&) = delete;

    /** P processing channels (1, 2 or 4) at sampleRate (> 0); sizes the line signals and the loop filters, then
        updateDelayLines. Allocates. */
    void setFormat(int channels, double sampleRate, const LateReverbSettings& settings);

    /** Refills every line with silence at the lengths of the settings' room size and clears the loop filters'
        state (which would otherwise leak the old tail back into the emptied lines), then updateLoopFilters. Cuts
        off any running tail. No allocation: setFormat reserved the largest room. */
    void updateDelayLines(const LateReverbSettings& settings);

    /** Recomputes the 16 line gains, shelves and damping filters, keeping the filters' state. No allocation. */
    void updateLoopFilters(const LateReverbSettings& settings);

    /** Zeroes the state of the 32 loop filters. */
    void clearLoopFilters() noexcept;

    /** Runs input (P channels) through the network into output (resized to P x input frames; no allocation when
        its storage is its own and large enough). */
    void process(const Signal32& input, Signal32& output);

    /** T(f) in seconds for 60 dB of decay of line 0 at each frequency (Hz): -3 d0 / log10(|H(f)| u) with H the
        product of line 0's shelf and damping responses and u its gain without the Hadamard normalisation.
        Allocates the result (one row). */
    Signal32 getReverbTimeResponse(const std::vector<float>& frequencies) const;

    int getNumChannels() const noexcept { return channels; }
    /** Samples held by delay line (channel, line). */
    int getDelayLineLength(int channel, int line) const;
    /** Line gain j (gLow: 10^(-3 d_j / (LowBoost / 100 x ReverbTime)) / 4). */
    float getLineGain(int line) const { return lineGains[static_cast<std::size_t>(line)]; }
    /** The damping coefficient H of line j (1: no damping). */
    double getDampingCoefficient(int line) const { return dampingH[static_cast<std::size_t>(line)]; }
    /** True when the shelves take part in the loop (|LowBoost - 100| > 1). */
    bool isShelfActive() const noexcept { return shelfActive; }
    /** Overwrites sample index (0 = the oldest, read next) of delay line (channel, line); for tests that excite
        one line alone. */
    void setDelayLineSample(int channel, int line, int index, float value);

private:
    struct Line
    {
        std::vector<float> ring;
        int position = 0; // the oldest sample, read next and overwritten next
    };

    Line& line(int channel, int index) { return lines[static_cast<std::size_t>(channel * lineCount + index)]; }
    /** Samples of delay line (channel, index) at a room size. */
    int lineLength(int channel, int index, float roomSizePercent) const noexcept;
    /** One chunk of at most the shortest line's length; x and out point at P rows each. */
    void processChunk(const float* const* x, float* const* out, int frames);

    std::array<Line, maxChannels * lineCount> lines;
    std::array<Signal32, lineCount> lineSignals;
    std::array<IirFilter, lineCount> shelves;
    std::array<IirFilter, lineCount> dampers;
    std::array<float, lineCount> lineGains{};
    std::array<double, lineCount> dampingH{};
    std::vector<FilterCoefficients> shelfCoefficients; // P copies, three taps each, rewritten in place
    std::vector<FilterCoefficients> dampingCoefficients;
    FilterCoefficients lineZeroShelf;
    FilterCoefficients lineZeroDamping;
    float lineZeroSeconds = 0.0f;
    float lineZeroGain = 0.0f; // u: the line-0 gain without the division by 4
    bool shelfActive = false;
    int channels = 1;
    double sampleRate = 48000.0;
    int shortestLine = 1;
    std::array<const float*, maxChannels> inputRows{};
    std::array<float*, maxChannels> outputRows{};
};
} // namespace kelm::audio
