#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/Signal.h"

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

/** The values of twelve consecutive parameters of a processor, from firstIndex on, read lock-free. */
EmphasisBands readEmphasisBands(const BaseAudioProcessor& processor, int firstIndex);

/** One channel of linear gains at the frequencies (Hz): makeLowShelfResponse (order slope / 6, resonance 0) x
    makePeakingResponse (exponent 2) x makePeakingResponse x makeHighShelfResponse; 1 everywhere with all four gains
    at 0 dB. Allocates. */
Signal32 makeEmphasisResponse(const std::vector<float>& frequencies, const EmphasisBands& bands);
} // namespace kelm::audio
