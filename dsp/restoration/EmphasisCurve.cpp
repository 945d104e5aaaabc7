#include "dsp/restoration/EmphasisCurve.h"

#include "dsp/filters/FilterDesign.h"

namespace kelm::audio
{
EmphasisBands readEmphasisBands(const BaseAudioProcessor& processor, int firstIndex)
{
    const auto value = [&](int offset) { return processor.getParameterValue(firstIndex + offset); };
    EmphasisBands bands;
    bands.lowShelfFrequency = value(0);
    bands.lowShelfGain = value(1);
    bands.lowShelfSlope = value(2);
    bands.lowMidFrequency = value(3);
    bands.lowMidGain = value(4);
    bands.lowMidBandWidth = value(5);
    bands.highMidFrequency = value(6);
    bands.highMidGain = value(7);
    bands.highMidBandWidth = value(8);
    bands.highShelfFrequency = value(9);
    bands.highShelfGain = value(10);
    bands.highShelfSlope = value(11);
    return bands;
}

Signal32 makeEmphasisResponse(const std::vector<float>& frequencies, const EmphasisBands& bands)
{
    Signal32 curve = makeLowShelfResponse(frequencies, bands.lowShelfGain, bands.lowShelfFrequency,
                                          bands.lowShelfSlope / 6.0f, 0.0f);
    curve.multiplyInPlace(
        makePeakingResponse(frequencies, bands.lowMidGain, bands.lowMidFrequency, bands.lowMidBandWidth, 2.0f));
    curve.multiplyInPlace(
        makePeakingResponse(frequencies, bands.highMidGain, bands.highMidFrequency, bands.highMidBandWidth, 2.0f));
    curve.multiplyInPlace(makeHighShelfResponse(frequencies, bands.highShelfGain, bands.highShelfFrequency,
                                                bands.highShelfSlope / 6.0f, 0.0f));
    return curve;
}
} // namespace kelm::audio
