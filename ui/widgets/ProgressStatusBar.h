#pragma once

#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kelm::ui
{
/** A status strip: the status text on the left, a progress bar and a cancel button on
    the right (the repair page's background-task status). Owners that want to hear the
    cancel button implement Listener. Message thread only. */
class ProgressStatusBar : public juce::Component, private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cancelClicked(ProgressStatusBar* bar) = 0;
    };

    /** "Ready" (translated), an empty progress bar; 800 x 32 pixels. */
    ProgressStatusBar();
    ~ProgressStatusBar() override;

    /** Sets the label's text without notification. */
    void setStatusText(const juce::String& text);
    /** 0 to 1; the progress bar picks it up on its own refresh. */
    void setProgress(double newProgress);
    double getProgress() const { return progress; }

    /** A listener already present is not added again; null is ignored. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    juce::Label& getStatusTextLabel() { return statusTextLabel; }
    juce::ProgressBar& getProgressBar() { return progressBar; }
    IconButton& getCancelButton() { return cancelButton; }

    void resized() override;

private:
    /** Tells every listener of a cancel click, last added first; one removed meanwhile is skipped. */
    void buttonClicked(juce::Button* button) override;

    double progress = 0.0;
    std::vector<Listener*> listeners;
    juce::Label statusTextLabel;
    juce::ProgressBar progressBar{progress};
    IconButton cancelButton{"cancelButton", ""};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgressStatusBar)
};
} // namespace kelm::ui
