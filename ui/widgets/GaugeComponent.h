#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelm::ui
{
/** A vertical bar gauge growing up from the bottom edge, with a one-pixel marker line
    (the loudness meter's momentary and short-term readings against the target level).
    Its two colours are set on the gauge itself, so they win over any theme. A range
    whose maximum is not above its minimum draws only the background.
    Takes no mouse input. Message thread only. */
class GaugeComponent : public juce::Component
{
public:
    enum ColourIds
    {
        barColourId = 0x2001d00,       ///< bar and marker: steelblue
        backgroundColourId = 0x2001d01 ///< white at alpha 0x19
    };

    GaugeComponent();
    ~GaugeComponent() override;

    /** Stores the displayed range and repaints. */
    void setRange(double newMinimum, double newMaximum);
    /** Repaints only when the value changed. */
    void setValue(double newValue);
    /** Stored as a float; repaints only when that changed. */
    void setMarkerValue(double newValue);

    double getValue() const { return value; }
    float getMarkerValue() const { return markerValue; }
    double getMinimum() const { return minimum; }
    double getMaximum() const { return maximum; }

    void paint(juce::Graphics& g) override;

private:
    /** The y of a value: the range's minimum at the bottom edge, its maximum at the top. */
    float valueToY(double v) const;

    double value = 0.0;
    float markerValue = 0.0f;
    double minimum = 0.0;
    double maximum = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GaugeComponent)
};
} // namespace kelm::ui
