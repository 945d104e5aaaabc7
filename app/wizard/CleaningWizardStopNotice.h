#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>

/** The small panel the cleaning wizard shows while the runs it stopped come to their end: a line of text over a
    busy bar, in the middle of the wizard, run modally through the modal seam, so that the window keeps painting
    and its timers keep running while nothing can be clicked. It asks `ended` every 50 ms and leaves the modal
    state once that answers true, or once the time allowed has passed (at the first tick at the earliest). Message
    thread only. */
class CleaningWizardStopNotice : public juce::Component, private juce::Timer
{
public:
    static constexpr int width = 420;
    static constexpr int height = 88;

    CleaningWizardStopNotice(const juce::String& text, std::function<bool()> ended,
                             std::chrono::milliseconds timeAllowed);
    ~CleaningWizardStopNotice() override;

    /** Shows the panel in the middle of parent and runs it through the modal seam until the runs have ended or
        the time is up; removes it again. True when they ended. */
    bool runOver(juce::Component& parent);
    /** True once the wait is over: the runs ended or the time is up. */
    bool isOver() const noexcept { return over; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;

    std::function<bool()> ended;
    std::chrono::steady_clock::time_point deadline;
    double busy = -1.0;
    juce::Label textLabel;
    juce::ProgressBar busyBar{busy};
    bool over = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardStopNotice)
};
