#pragma once

#include "editors/BaseEditor.h"
#include "ui/widgets/TimeFormat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace kelm::ui
{
/** One labelled tick of the ruler. */
struct TimeRulerLabel
{
    /** The labelled sample position (fractional for units that are not whole samples); never below 0. */
    double position = 0.0;
    /** Where its major tick stands, in pixels from the ruler's left edge. */
    double x = 0.0;
    juce::String text;
};

/** The ruler's ticks over [start, end) across width pixels: the label step in samples, the subdivisions of a step
    and the labels in increasing order. Empty (step 0) for an empty range, a width of 0 or less and a sample rate
    that is not finite and positive. */
struct TimeRulerLayout
{
    double step = 0.0;
    int subdivisions = 0;
    /** Pixels between minor ticks. */
    double minorSpacing = 0.0;
    std::vector<TimeRulerLabel> labels;
};

/** The label step is the first of the format's steps (getTimeFormatSteps, then tenfold) whose labels stand at least
    80 pixels apart; labels are the texts of formatTimePosition. Any thread. */
TimeRulerLayout layOutTimeRuler(std::int64_t start, std::int64_t end, int width, double sampleRate,
                                const TimeFormatSettings& settings);

/** The strip of labelled ticks above a waveform view. Attached to an editor it follows the editor's visible range,
    draws the editor's cursor as a red marker on its bottom edge, moves the cursor (and resets the play range when
    the click lies at or past the selection's end) on a click, and scrubs while the marker is dragged. Without an
    editor it labels the range and sample rate it is given and ignores the mouse.

    It stays in the listener list of its editor until it is destroyed or attached to another; the owner keeps the
    editor alive that long. Message thread only. */
class TimeRuler : public juce::Component, public BaseEditor::Listener
{
public:
    enum ColourIds
    {
        /** Ticks and labels; the theme supplies it. */
        tickColourId = 0x2001600
    };

    TimeRuler();
    ~TimeRuler() override;

    /** Leaves the list of the editor attached before, joins the new one's, copies its visible range and repaints.
        Null detaches. */
    void setEditor(BaseEditor* newEditor);
    BaseEditor* getEditor() const noexcept { return editor; }
    /** The shown range [start, end); repaints. */
    void setRange(std::int64_t start, std::int64_t end);
    SampleRange getRange() const noexcept { return shownRange; }
    void setSampleRate(double rate);
    double getSampleRate() const noexcept { return sampleRate; }
    void setTimeFormat(const TimeFormatSettings& settings);
    const TimeFormatSettings& getTimeFormat() const noexcept { return timeFormat; }
    bool isCursorHovered() const noexcept { return cursorHovered; }

    /** The editor's cursor in pixels through the editor's view (integer maths); 0 without an editor. */
    std::int64_t getCursorX() const;
    /** The editor's sample under pixel x; 0 without an editor. */
    std::int64_t sampleAt(int x) const;

    void viewRangeChanged(BaseEditor* changed) override;
    void selectionChanged(BaseEditor*) override {}
    void cursorMoved(BaseEditor*) override;

    void paint(juce::Graphics& g) override;
    void resized() override {}
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    bool cursorHovered = false;
    BaseEditor* editor = nullptr;
    SampleRange shownRange{0, 480000};
    double sampleRate = 48000.0;
    TimeFormatSettings timeFormat;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimeRuler)
};
} // namespace kelm::ui
