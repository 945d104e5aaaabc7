/*
 * Holds the user in front of a busy bar until a question given by the caller answers true or a
 * deadline passes. runOver blocks in the modal seam while a timer drives timerCallback, and it is
 * timerCallback that ends the modal state and so lets runOver return. The deadline counts from
 * construction, not from runOver, so time spent between the two is taken off the wait.
 */
#include "app/wizard/CleaningWizardStopNotice.h"

#include "ui/ModalInteractions.h"

CleaningWizardStopNotice::CleaningWizardStopNotice(const juce::String& text, std::function<bool()> runsEnded,
                                                   std::chrono::milliseconds timeAllowed)
    : ended(std::move(runsEnded)), deadline(std::chrono::steady_clock::now() + timeAllowed)
{
    setName("stopNotice");
    setComponentID("stopNotice");
    textLabel.setComponentID("stopNoticeText");
    textLabel.setText(text, juce::dontSendNotification);
    textLabel.setFont(juce::Font(15.0f));
    textLabel.setJustificationType(juce::Justification::centredLeft);
    textLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(textLabel);
    busyBar.setComponentID("stopNoticeBar");
    busyBar.setPercentageDisplay(false);
    addAndMakeVisible(busyBar);
    setSize(width, height);
}

CleaningWizardStopNotice::~CleaningWizardStopNotice()
{
    stopTimer();
}

bool CleaningWizardStopNotice::runOver(juce::Component& parent)
{
    setCentrePosition(parent.getLocalBounds().getCentre());
    parent.addAndMakeVisible(this);
    toFront(false);
    // Shown even when the runs end at once: the first tick closes it then, and Yes always looks the same.
    startTimer(50);
    kelm::ui::getModalInteractions().runModalComponent(*this);
    stopTimer();
    parent.removeChildComponent(this);
    // Asked again: a seam that returned early must not read as ended.
    return ended();
}

void CleaningWizardStopNotice::timerCallback()
{
    if (over)
        return;
    if (ended() || std::chrono::steady_clock::now() >= deadline)
    {
        // Set before the modal state ends, so a tick that still arrives does nothing.
        over = true;
        stopTimer();
        // With false the panel counts as modal even while another modal component lies above it.
        if (isCurrentlyModal(false))
            exitModalState(0);
    }
}

void CleaningWizardStopNotice::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(juce::Colour(0xff22222au));
    g.fillRoundedRectangle(bounds, 6.0f);
    g.setColour(juce::Colour(0xff5a5a6au));
    g.drawRoundedRectangle(bounds, 6.0f, 1.0f);
}

void CleaningWizardStopNotice::resized()
{
    // At 420 x 88 this leaves 388 x 60, of which text, gap and bar use 28 + 8 + 20 = 56.
    auto area = getLocalBounds().reduced(16, 14);
    textLabel.setBounds(area.removeFromTop(28));
    area.removeFromTop(8);
    busyBar.setBounds(area.removeFromTop(20));
}
