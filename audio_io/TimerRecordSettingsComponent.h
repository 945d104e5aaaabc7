#pragma once

#include "audio_io/AudioIO.h"
#include "ui/layout/ChildTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The modal dialog behind the recorder's Timer button: how a timer recording starts (at once, on input signal,
    after a delay) and stops (by the button, after a stretch of silence, after a time), with one dB threshold for
    both. "Start timer record" stores the edited settings in the engine and ends the modal state with 1; "Cancel"
    and the window's close button end it with 0 and store nothing. The editors take any text: each is read as a
    leading decimal integer (kelm::ui::readLeadingInteger), limited to the int range. Message thread only. */
class TimerRecordSettingsComponent : public juce::Component,
                                     public juce::Slider::Listener,
                                     public juce::Button::Listener
{
public:
    /** Copies the engine's settings into the dialog; 600 × 400, named the translated "Timer Record Settings". */
    explicit TimerRecordSettingsComponent(AudioIO& audioIO);
    ~TimerRecordSettingsComponent() override;

    /** The dialog's values into the engine (AudioIO::setTimerRecordSettings). */
    void applySettings();
    /** The working copy as last filled in or applied. */
    const AudioIO::TimerRecordSettings& getSettings() const noexcept { return settings; }

    void userTriedToCloseWindow() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    /** The children in creation order with their fixed bounds. */
    static const kelm::ui::ChildTable<TimerRecordSettingsComponent>& childTable();

private:
    AudioIO::TimerRecordSettings settings;
    AudioIO& audio;

    std::unique_ptr<juce::GroupComponent> startGroup, stopGroup;
    std::unique_ptr<juce::Label> silenceThresholdLabel;
    std::unique_ptr<juce::Slider> silenceThresholdSlider;
    std::unique_ptr<juce::ToggleButton> immediateStartToggle, waitForSignalToggle, waitToggle;
    std::unique_ptr<juce::ToggleButton> noAutoStopToggle, stopOnSilenceToggle, stopAfterToggle;
    std::unique_ptr<juce::Label> silenceSecondsLabel;
    std::unique_ptr<juce::TextButton> startTimerButton, cancelButton;
    std::unique_ptr<juce::Label> stopMinutesLabel, stopSecondsLabel;
    std::unique_ptr<juce::TextEditor> stopSilenceDurationEditor, stopAfterMinutesEditor, stopAfterSecondsEditor;
    std::unique_ptr<juce::Label> startMinutesLabel, startSecondsLabel;
    std::unique_ptr<juce::TextEditor> startAfterMinutesEditor, startAfterSecondsEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimerRecordSettingsComponent)
};
