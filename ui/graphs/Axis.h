#pragma once

#include "core/ValueMapping.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kelm::ui
{
/** A passive value scale beside a graph: tick marks, tick labels and a title. The axis
    lays its ticks out itself from its range, its pixel length and its font, in one of
    three ways: round values through a value mapping (scale type 0, the default),
    decibel labels on a linear amplitude range (1) or the owner's own ticks (2).
    Positions along the axis are relative: 0 is its start and 1 its end, counted from
    the bottom of a vertical axis and from the left of a horizontal one.
    Colours: axisColourIds + 0 (tick marks), + 1 (labels and title); the dark theme's grey where the
    look-and-feel defines neither.
    The axis ignores the mouse (clicks reach the components below). Message thread only. */
class Axis : public juce::Component
{
public:
    struct Tick
    {
        juce::String label;
        float position = 0.0f;
    };

    /** On which side of its graph the axis stands. */
    enum Orientation
    {
        Left = 0,
        Above = 1,
        Right = 2,
        Below = 3
    };

    enum ScaleType
    {
        Mapped = 0,
        Decibel = 1,
        Custom = 2
    };

    Axis();
    ~Axis() override;

    /** The value range. A range with maximum <= minimum has no ticks and draws nothing. */
    void setRange(double newMinimum, double newMaximum);
    /** One of Orientation (0..3). */
    void setOrientation(int newOrientation);
    /** Pixels kept free at both ends of the axis (default 17). */
    void setInset(int pixels);
    /** The mapping of scale type 0 (a share is kept); the scale type is not changed. */
    void setValueMapping(std::shared_ptr<kelm::BaseValueMapping> mapping);
    /** Switches to scale type 2 with a copy of the ticks; ticks that crowd their
        predecessor are dropped from the layout. */
    void setCustomTicks(const std::vector<Tick>& newTicks);
    /** Switches to scale type 1: the range is a linear amplitude, labels are decibels. */
    void setDecibelScale();
    /** Repaints without laying the ticks out again. */
    void setTitle(const juce::String& newTitle);

    /** Lays the ticks out for the current scale type and size, without repainting. */
    void updateTicks();

    const std::vector<Tick>& getTicks() const { return ticks; }
    /** The relative positions of the current ticks, in layout order (curve editors draw
        their grid lines from them). */
    std::vector<float> getTickPositions() const;
    /** The pixel coordinate along the axis of a relative position: inset + (w - 2 inset) t
        across, h - inset - (h - 2 inset) t upwards. */
    float getPixelPosition(float position) const;
    /** The relative position of the amplitude 10^(decibels / 20) x scale. */
    double decibelToPosition(float decibels, float scale) const;

    int getScaleType() const { return scaleType; }
    int getOrientation() const { return orientation; }
    double getMinimum() const { return minimum; }
    double getMaximum() const { return maximum; }
    int getInset() const { return inset; }
    const juce::String& getTitle() const { return title; }
    const juce::Font& getFont() const { return font; }

    /** Always false: the axis never takes the mouse. */
    bool hitTest(int x, int y) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** A tick label: the value with d = -floor(log10(step)) decimal places when d >= 1,
        else the value rounded half away from zero to an integer. */
    static juce::String formatTickLabel(double value, double step);

private:
    bool isVertical() const { return orientation == Left || orientation == Right; }
    /** The smallest relative distance between neighbouring labels whose widest text is
        labelWidth pixels wide. */
    float minimumSpacing(float labelWidth) const;
    void computeMappedTicks();
    void computeDecibelTicks();
    void computeCustomTicks();
    /** The first step of the 1, 2, 5 x 10^k series whose span at value reaches spacing;
        0 when the mapping gives no usable step there. */
    double chooseStep(double value, double spacing) const;
    double span(double value, double distance) const;

    int scaleType = Mapped;
    int orientation = Left;
    double minimum = 0.0;
    double maximum = 100.0;
    std::vector<Tick> ticks;
    std::vector<Tick> customTicks;
    int inset = 17;
    float labelHeight = 12.0f;
    juce::String title;
    std::shared_ptr<kelm::BaseValueMapping> valueMapping;
    juce::Font font{12.0f};
    float tickLength = 6.0f;
    float labelGap = 2.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Axis)
};
} // namespace kelm::ui
