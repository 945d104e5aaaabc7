#pragma once

#include "audio_io/analyzers/BaseAnalyzer.h"

/** The position of the latest block, as large white text in the analyzer's time format: the main window's
    playback clock. Idle until the first non-silent block, then it repaints with every tick that finds a window
    queued (also while the transport is stopped). No settings. Message thread. */
class TimeDisplay : public BaseAnalyzer
{
public:
    TimeDisplay();
    ~TimeDisplay() override;

    /** Nothing to measure; the display stays active. */
    bool processQueuedBlock(const kelm::audio::Signal32& block, std::int64_t position) override;

    /** formatTimePosition of the latest position at the prepared rate in the analyzer's time format. */
    juce::String getText() const;
    /** The default typeface at 0.9 times the smaller of the height and the height at which the text fills the
        width: a low display is limited by its height, a narrow one by its width. */
    juce::Font getTextFont() const;

    void paint(juce::Graphics& g) override;
    void colourChanged() override;

private:
    juce::Colour backgroundColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimeDisplay)
};
