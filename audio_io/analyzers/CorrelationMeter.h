#pragma once

#include "audio_io/analyzers/BaseAnalyzer.h"
#include "ui/graphs/Axis.h"

#include <memory>

/** A stereo phase scope with a correlation bar. Every analysis window is drawn as a cloud of dots, mid (left plus
    right) upwards and side (right minus left) sideways, scaled so that the loudest sample reaches an edge, into a
    picture on which older windows fade; below it a bar shows the running phase correlation from -1 to +1 on an
    axis. A mono block reads as identical channels.

    The meter is active from construction and goes idle after a second of uninterrupted silence. It has no
    settings. All drawing into the images happens in the analysis, on the message thread inside the analyzer lock;
    painting only copies the scope picture. Colours are read once, at construction. Non-finite samples are analysed
    as 0, so that the scaling and the dot positions stay defined. */
class CorrelationMeter : public BaseAnalyzer
{
public:
    CorrelationMeter();
    ~CorrelationMeter() override;

    /** The base's reset, then the trace erased and the correlation 0; repaints. */
    void reset() override;
    /** Draws the window into the scope and moves the correlation one step; true while the silent run is shorter
        than a second. */
    bool processQueuedBlock(const kelm::audio::Signal32& block, std::int64_t position) override;

    void paint(juce::Graphics& g) override;
    /** Scope, bar and axis from the size; a new scope picture (discarding the old one) while the scope has area. */
    void resized() override;

    float getCorrelation() const noexcept { return correlation; }
    juce::Rectangle<float> getScopeRect() const noexcept { return scopeRect; }
    juce::Rectangle<float> getBarRect() const noexcept { return barRect; }
    /** RGB, the scope's size; null while the scope has no area. */
    const juce::Image& getScopeImage() const noexcept { return scopeImage; }
    /** Single channel: the dots of the latest window, opaque where a sample fell. */
    const juce::Image& getDotImage() const noexcept { return dotImage; }
    kelm::ui::Axis& getAxis() noexcept { return *axis; }

private:
    /** Fills the scope picture with the colour, then a centre cross and both diagonals in the grid colour. */
    void drawScopeBackground(juce::Colour colour);

    juce::Rectangle<float> scopeRect, barRect;
    std::unique_ptr<kelm::ui::Axis> axis;
    juce::Image scopeImage, dotImage;
    juce::Colour backgroundColour, gridColour, dotColour, negativeColour, positiveColour;
    float correlation = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CorrelationMeter)
};
