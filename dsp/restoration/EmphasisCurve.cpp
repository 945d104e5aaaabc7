/*
 * Turns twelve band settings into one row of linear gains, one per requested frequency. The
 * constructor gives the parameters their names, ranges and defaults, and read copies their current
 * values into a plain struct. The two response functions work from that struct alone and touch no
 * parameter, so a caller can read the settings first and compute the curve later, on whichever
 * thread suits it. Both evaluate the same four bands with the same arguments, one returning a new
 * signal and the other filling rows the caller keeps.
 */
#include "dsp/restoration/EmphasisCurve.h"

#include "dsp/filters/FilterDesign.h"

#include <string>

namespace kelm::audio
{
EmphasisParameters::EmphasisParameters(Style style)
{
    struct Band
    {
        const char* compactName;
        const char* spacedName;
        const char* unit;
        float minimum;
        float maximum;
        float defaultValue;
    };
    const float gain = style == Style::compact ? 10.0f : 8.0f;
    // The row order is a contract: read picks values by position, so a row moved here without the
    // same move there would feed, say, a gain into a frequency. The defaults repeat the
    // initialisers of EmphasisBands and should change together with them.
    const Band bands[count] = {
        {"LowShelfFrequency", "Low shelf frequency", "Hz", 20.0f, 20000.0f, 100.0f},
        {"LowShelfGain", "Low shelf gain", "dB", -gain, gain, 0.0f},
        {"LowShelfSlope", "Low shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f},
        {"LowMidFrequency", "Low mid frequency", "Hz", 20.0f, 20000.0f, 500.0f},
        {"LowMidGain", "Low mid gain", "dB", -gain, gain, 0.0f},
        {"LowMidBandWidth", "Low mid bandwidth", "Oct.", 0.1f, 3.0f, 1.0f},
        {"HighMidFrequency", "High mid frequency", "Hz", 20.0f, 20000.0f, 2000.0f},
        {"HighMidGain", "High mid gain", "dB", -gain, gain, 0.0f},
        {"HighMidBandWidth", "High mid bandwidth", "Oct.", 0.1f, 3.0f, 1.0f},
        {"HighShelfFrequency", "High shelf frequency", "Hz", 20.0f, 20000.0f, 8000.0f},
        {"HighShelfGain", "High shelf gain", "dB", -gain, gain, 0.0f},
        {"HighShelfSlope", "High shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f},
    };
    for (int i = 0; i < count; ++i)
    {
        const Band& band = bands[i];
        // Compares the text, not the pointers. The match is exact, so the shelf slopes in
        // "dB/oct." do not count as bandwidths and get one decimal in the spaced style.
        const bool bandwidth = std::string(band.unit) == "Oct.";
        const int precision = style == Style::compact ? 0 : (bandwidth ? 2 : 1);
        parameters[static_cast<std::size_t>(i)].configure(style == Style::compact ? band.compactName : band.spacedName,
                                                          band.unit, {band.minimum, band.maximum}, band.defaultValue,
                                                          precision);
    }
}

EmphasisBands EmphasisParameters::read() const
{
    // Every value is loaded separately, so a write from another thread can land between two loads
    // and the result may mix old and new settings.
    const auto value = [this](int i) { return parameters[static_cast<std::size_t>(i)].get(); };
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
    // The slope becomes a filter order at 6 dB per octave per order: the default 12 gives 2, and
    // the range 3 to 96 gives 0.5 to 16, so fractional orders occur.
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

void writeEmphasisResponse(const std::vector<float>& frequencies, const EmphasisBands& bands, Signal32& curve,
                           Signal32& factor)
{
    const int count = static_cast<int>(frequencies.size());
    curve.setSize(1, count);
    factor.setSize(1, count);
    // Fetched after both rows have their final size, since resizing may move the storage. The rows
    // must be two different signals, or each band would overwrite the product so far.
    float* c = curve.getWritePointer(0);
    float* f = factor.getWritePointer(0);
    const auto multiply = [c, f, count]
    {
        for (int i = 0; i < count; ++i)
            c[i] *= f[i];
    };
    // The first band is written straight into the curve, which replaces old contents and saves
    // filling it with ones.
    writeLowShelfResponse(frequencies, bands.lowShelfGain, bands.lowShelfFrequency, bands.lowShelfSlope / 6.0f, 0.0f,
                          c);
    writePeakingResponse(frequencies, bands.lowMidGain, bands.lowMidFrequency, bands.lowMidBandWidth, 2.0f, f);
    // Must run before the next band reuses the factor row. Multiplying linear gains adds their
    // decibels: +6 dB and +4 dB at one frequency give about 1.995 x 1.585 = 3.16, which is +10 dB.
    multiply();
    writePeakingResponse(frequencies, bands.highMidGain, bands.highMidFrequency, bands.highMidBandWidth, 2.0f, f);
    multiply();
    writeHighShelfResponse(frequencies, bands.highShelfGain, bands.highShelfFrequency, bands.highShelfSlope / 6.0f,
                           0.0f, f);
    multiply();
}
} // namespace kelm::audio
