/*
 * Turns a magnitude spectrum into a curve by walking the pixel columns with a constant frequency
 * ratio and adding a point whenever the nearest bin changes. It keeps no state; unusable input
 * gives a curve with its style but no points.
 */
#include "processor_ui/restoration/SpectrumCurve.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
ui::Curve createSpectrumCurve(const Signal32& spectrum, juce::Colour outline, juce::Colour fill, double sampleRate,
                              int columns, float minFrequency, float maxFrequency, float minLevel, float maxLevel)
{
    ui::Curve curve;
    curve.lineColour = outline;
    curve.fillColour = fill;
    curve.thickness = 1.5f;
    const int bins = spectrum.getNumFrames();
    const int channels = spectrum.getNumChannels();
    const bool usable = !spectrum.isEmpty() && channels > 0 && bins > 0 && sampleRate > 0.0 && columns > 0 &&
                        minFrequency > 0.0f && maxFrequency > minFrequency && maxLevel != minLevel;
    if (!usable)
        return curve;

    const double decades = std::log10(static_cast<double>(maxFrequency) / minFrequency);
    // After all columns the product would reach maxFrequency, so the last column lies one step
    // below it.
    const double ratio = std::pow(static_cast<double>(maxFrequency) / minFrequency, 1.0 / columns);
    const double binsPerHertz = bins / (sampleRate * 0.5 + 1.0);
    double frequency = minFrequency;
    int previousBin = -1;
    // Bins never decrease along the walk, so neither count can be exceeded.
    curve.points.reserve(static_cast<std::size_t>(std::min(columns, bins)));
    for (int column = 0; column < columns; ++column, frequency *= ratio)
    {
        // With 2048 bins at 48 kHz, 40 Hz gives 3.41, so bin 3. The clamp matters at the top:
        // 24000 Hz rounds to 2048, one past the end.
        const int bin = std::clamp(static_cast<int>(std::lround(frequency * binsPerHertz)), 0, bins - 1);
        if (bin == previousBin)
            continue;
        previousBin = bin;
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            sum += spectrum.getReadPointer(c)[bin];
        const double mean = sum / channels;
        double level = minLevel;
        if (std::isfinite(mean) && mean > 0.0)
            level = std::max(20.0 * std::log10(mean), static_cast<double>(minLevel));
        const auto x = static_cast<float>(std::log10(frequency / minFrequency) / decades);
        // Over -100 ... 0 dB, a mean of 0.1 is -20 dB and gives 0.8. Levels above maxLevel exceed
        // 1.
        const auto y = static_cast<float>((level - minLevel) / (maxLevel - minLevel));
        curve.points.emplace_back(x, y);
    }
    return curve;
}
} // namespace kelm::audio
