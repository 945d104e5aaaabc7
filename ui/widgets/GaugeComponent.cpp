/*
 * Draws a level bar and a marker line against a settable range. The setters only store numbers and
 * request a repaint. Painting turns them into pixels through valueToY, which reads the range and
 * the current height, so a resize needs no recalculation here.
 */
#include "ui/widgets/GaugeComponent.h"

#include <cmath>

namespace kelm::ui
{
GaugeComponent::GaugeComponent()
{
    setInterceptsMouseClicks(false, false);
    setColour(backgroundColourId, juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x19)));
    setColour(barColourId, juce::Colours::steelblue);
}

GaugeComponent::~GaugeComponent() = default;

void GaugeComponent::setRange(double newMinimum, double newMaximum)
{
    minimum = newMinimum;
    maximum = newMaximum;
    repaint();
}

void GaugeComponent::setValue(double newValue)
{
    if (newValue == value)
        return;
    value = newValue;
    repaint();
}

void GaugeComponent::setMarkerValue(double newValue)
{
    // Compared after narrowing, so a change too small for a float costs no repaint.
    const auto stored = static_cast<float>(newValue);
    if (stored == markerValue)
        return;
    markerValue = stored;
    repaint();
}

// Linear, with y growing downwards: for a range of -60 to 0 and a height of 200, -15 gives 0.75 *
// -200 + 200 = 50. It neither clamps nor guards the division; paint does both.
float GaugeComponent::valueToY(double v) const
{
    const double h = getHeight();
    return static_cast<float>((v - minimum) / (maximum - minimum) * (0.0 - h) + h);
}

void GaugeComponent::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    g.setColour(findColour(backgroundColourId));
    g.fillRect(0, 0, width, height);
    // Negated so that a NaN bound also stops here, before valueToY divides by the range.
    if (!(maximum > minimum))
        return;

    const float h = static_cast<float>(height);
    g.setColour(findColour(barColourId));
    // Far outside the range the bar is simply empty or full.
    if (const float y = valueToY(value); !std::isnan(y))
    {
        const float top = juce::jlimit(-1.0f, h + 1.0f, y);
        g.fillRect(juce::Rectangle<float>(0.0f, std::min(h, top), static_cast<float>(width), std::abs(top - h)));
    }

    if (minimum <= markerValue && markerValue <= maximum && width > 0 && height > 0)
    {
        // The mapping puts the minimum on row h, just outside: it is drawn on the bottom row.
        const int row = juce::jlimit(0, height - 1, juce::roundToInt(valueToY(markerValue)));
        g.fillRect(0, row, width, 1);
    }
}
} // namespace kelm::ui
