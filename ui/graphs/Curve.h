#pragma once

#include "dsp/signals/Signal.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace kelm::ui
{
/** A polyline in relative coordinates (x = 0 left, 1 right; y = 0 bottom, 1 top) with
    its line and fill colours, line thickness and fill baseline. A value: curve
    editors keep copies. */
class Curve
{
public:
    /** No points, opaque black line, no fill, 1.5 pixels. */
    Curve() = default;
    /** One point per value, point i at x = i / (n - 1); a single value gets x = NaN and
        is never drawn. */
    Curve(const std::vector<float>& values, juce::Colour line, juce::Colour fill = juce::Colour(0x00000000),
          float lineThickness = 1.5f);
    /** The same from the samples of the signal's first channel; other channels are not read. */
    Curve(const kelm::audio::Signal32& signal, juce::Colour line, juce::Colour fill = juce::Colour(0x00000000),
          float lineThickness = 1.5f);
    Curve(std::vector<juce::Point<float>> curvePoints, juce::Colour line, juce::Colour fill = juce::Colour(0x00000000),
          float lineThickness = 1.5f);
    virtual ~Curve();

    Curve(const Curve&) = default;
    Curve& operator=(const Curve&) = default;
    Curve(Curve&&) = default;
    Curve& operator=(Curve&&) = default;

    std::vector<juce::Point<float>> points;
    juce::Colour fillColour{0x00000000};
    juce::Colour lineColour{0xff000000};
    /** Line thickness in pixels. */
    float thickness = 1.5f;
    /** The relative y to which the fill reaches (0 the bottom, 1 the top). */
    float fillBaseline = 0.0f;

private:
    void setPointsFrom(const float* values, int count);
};
} // namespace kelm::ui
