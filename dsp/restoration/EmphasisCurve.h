#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/Signal.h"

#include <array>
#include <vector>

/** The optional four-band emphasis curve the noise reducer, the dereverberation and the reference canceller share:
    a low shelf, two peaking bands and a high shelf, multiplied as linear magnitudes. */
namespace kelm::audio
{
/** The twelve band settings in the order of the processors' parameters: per band its frequency (Hz), gain (dB)
    and slope (dB per octave, shelves) or bandwidth (octaves, peaking bands). */
struct EmphasisBands
{
    float lowShelfFrequency = 100.0f;
    float lowShelfGain = 0.0f;
    float lowShelfSlope = 12.0f;
    float lowMidFrequency = 500.0f;
    float lowMidGain = 0.0f;
    float lowMidBandWidth = 1.0f;
    float highMidFrequency = 2000.0f;
    float highMidGain = 0.0f;
    float highMidBandWidth = 1.0f;
    float highShelfFrequency = 8000.0f;
    float highShelfGain = 0.0f;
    float highShelfSlope = 12.0f;

    bool operator==(const EmphasisBands&) const = default;
};

/** The twelve band parameters, owned by a processor and registered at consecutive indices in the order of
    EmphasisBands. Values are atomic (read lock-free); configured once, in the owner's constructor. */
class EmphasisParameters
{
public:
    static constexpr int count = 12;

    /** How a processor spells and bounds them: "LowShelfFrequency" with gains of +-10 dB and no decimals (noise
        reducer, reference canceller), or "Low shelf frequency" with gains of +-8 dB, one decimal and two for the
        bandwidths (dereverberation). */
    enum class Style
    {
        compact,
        spaced,
    };

    explicit EmphasisParameters(Style style);
    EmphasisParameters(const EmphasisParameters&) = delete;
    EmphasisParameters& operator=(const EmphasisParameters&) = delete;

    /** Parameter i (0 ... 11) in the order of EmphasisBands. */
    ProcessorParameter* get(int i) { return &parameters[static_cast<std::size_t>(i)]; }

    /** The current values. */
    EmphasisBands read() const;

private:
    std::array<TypedProcessorParameter<float>, count> parameters;
};

/** One channel of linear gains at the frequencies (Hz): makeLowShelfResponse (order slope / 6, resonance 0) x
    makePeakingResponse (exponent 2) x makePeakingResponse x makeHighShelfResponse; 1 everywhere with all four gains
    at 0 dB. Allocates. */
Signal32 makeEmphasisResponse(const std::vector<float>& frequencies, const EmphasisBands& bands);

/** The same curve into curve, with factor as working row (both reshaped to one channel of frequencies.size()
    values): no allocation when both have storage reserved for that many. */
void writeEmphasisResponse(const std::vector<float>& frequencies, const EmphasisBands& bands, Signal32& curve,
                           Signal32& factor);
} // namespace kelm::audio
