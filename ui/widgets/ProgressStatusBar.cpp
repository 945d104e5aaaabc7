/*
 * Lays out a status label, a progress bar and a cancel button, and passes clicks on that button to
 * registered listeners. The progress bar refers to the progress member, so storing a number there
 * is all an update takes. Listeners are borrowed pointers and must be removed before they are
 * destroyed.
 */
#include "ui/widgets/ProgressStatusBar.h"

#include "ui/Strings.h"

#include <algorithm>

namespace kelm::ui
{
namespace
{
constexpr juce::juce_wchar stopGlyph = 0xf04d;
}

ProgressStatusBar::ProgressStatusBar() : statusTextLabel("statusTextLabel", translate("Ready"))
{
    cancelButton.setLabelText(juce::String::charToString(stopGlyph));
    cancelButton.addListener(this);
    addAndMakeVisible(statusTextLabel);
    addAndMakeVisible(progressBar);
    addAndMakeVisible(cancelButton);
    // Calls resized, which gives the children their first bounds.
    setSize(800, 32);
}

ProgressStatusBar::~ProgressStatusBar()
{
    cancelButton.removeListener(this);
}

void ProgressStatusBar::setStatusText(const juce::String& text)
{
    statusTextLabel.setText(text, juce::dontSendNotification);
}

void ProgressStatusBar::setProgress(double newProgress)
{
    progress = newProgress;
}

void ProgressStatusBar::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void ProgressStatusBar::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void ProgressStatusBar::resized()
{
    // The right-hand items keep their distance from the right edge and the label takes the rest:
    // at width 800 the label spans 8 to 544, the bar 544 to 744 and the button 756 to 788.
    const int w = getWidth();
    statusTextLabel.setBounds(8, 0, w - 264, 24);
    progressBar.setBounds(w - 256, 4, 200, 16);
    cancelButton.setBounds(w - 44, 0, 32, 24);
}

void ProgressStatusBar::buttonClicked(juce::Button* button)
{
    if (button != &cancelButton)
        return;
    // Walk a copy, checked against the live list: a listener may remove itself or another.
    const auto snapshot = listeners;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        if (std::find(listeners.begin(), listeners.end(), *it) != listeners.end())
            (*it)->cancelClicked(this);
}
} // namespace kelm::ui
