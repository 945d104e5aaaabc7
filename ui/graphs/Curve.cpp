/*
 * Fills a curve's points from plain values or a signal, spread evenly over x from 0 to 1 with y
 * unchanged, or takes over points that already have their own x.
 */
#include "ui/graphs/Curve.h"

#include <limits>

namespace kelm::ui
{
Curve::Curve(const std::vector<float>& values, juce::Colour line, juce::Colour fill, float lineThickness)
    : fillColour(fill), lineColour(line), thickness(lineThickness)
{
    setPointsFrom(values.data(), static_cast<int>(values.size()));
}

Curve::Curve(const kelm::audio::Signal32& signal, juce::Colour line, juce::Colour fill, float lineThickness)
    : fillColour(fill), lineColour(line), thickness(lineThickness)
{
    // Only the first channel is drawn; a signal without channels leaves the curve empty.
    if (signal.getNumChannels() > 0)
        setPointsFrom(signal.getReadPointer(0), signal.getNumFrames());
}

Curve::Curve(std::vector<juce::Point<float>> curvePoints, juce::Colour line, juce::Colour fill, float lineThickness)
    : points(std::move(curvePoints)), fillColour(fill), lineColour(line), thickness(lineThickness)
{
}

Curve::~Curve() = default;

void Curve::setPointsFrom(const float* values, int count)
{
    if (values == nullptr || count <= 0)
        return;
    points.reserve(static_cast<size_t>(count));
    // Single precision as the points are; one value gives 0 / 0, which is never drawn.
    const float last = static_cast<float>(count - 1);
    // Five values get x = 0, 0.25, 0.5, 0.75 and 1: dividing by the count less one puts the last
    // value exactly at 1.
    for (int i = 0; i < count; ++i)
        points.emplace_back(count == 1 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(i) / last,
                            values[i]);
}
} // namespace kelm::ui
