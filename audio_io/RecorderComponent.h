#pragma once

#include "audio_io/AudioIO.h"
#include "audio_io/analyzers/LevelMeter.h"
#include "core/Anchor.h"
#include "ui/MessageThread.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kelm::audio
{
class AudioClip;
class TemporaryAudio;
} // namespace kelm::audio

/** The panel with which the user records audio into a clip: time readout and state, Record, Pause, Timer and Add
    label, the input level meter, the input device, device settings, monitoring and, used on its own, Insert,
    Overwrite and Discard. The cleaning wizard's record page embeds it with the commit buttons hidden and commits
    with finishRecording when it is left.

    A take is one temporary region of the clip's store, written by the engine (AudioIO) through the region's
    writer; it goes on across Pause and Record and ends with Insert, Overwrite, Discard or the panel's destruction
    (which drops it uncommitted). Committing makes it one undo step "Record audio".

    Everything runs on the message thread. The readouts follow the engine through one coalesced call polled every
    55 ms: the engine's recording-state notices (from the audio thread too, where the automaton changes the state)
    only raise its flag, and while a take is recorded or waits for its start the readout raises it again at each
    poll, so the time runs on. */
class RecorderComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::ComboBox::Listener,
                          private AudioIO::Listener
{
public:
    RecorderComponent(AudioIO& audioIO, std::shared_ptr<kelm::audio::AudioClip> clipToRecordInto);
    /** Closes the device settings window, stops recording, clears the target, unregisters the meter and drops the
        take uncommitted. */
    ~RecorderComponent() override;

    /** true hides Insert, Overwrite and Discard and leaves the background to the embedding page; false shows
        them. Repaints. */
    void setRecordingState(bool embedded);
    bool areCommitButtonsHidden() const noexcept { return commitButtonsHidden; }
    /** Restarts the recorded time and sets the clip frame where takes go in. */
    void setInsertPosition(std::int64_t frame);
    std::int64_t getInsertPosition() const noexcept { return insertPosition; }
    /** Stops recording, writes the rest of the queue and commits the take (kelm::editing::commitRecordedTake); a
        failed write shows the temporary-file error. A take that lost frames (the disk fell behind) is committed
        only when the user keeps it after being told how many seconds are missing. The take's labels stay until
        the next take starts. */
    void finishRecording(bool overwrite);
    /** The take's format: the region's while a take is under way, else the clip's, or for a clip without one
        (an empty document) the input device's rate in mono or stereo; empty without a device rate. */
    kelm::audio::AudioFormat getTakeFormat() const;

    /** The labels added during the current take, positions in frames since it began. */
    const kelm::AnchorSupport& getTakeLabels() const noexcept { return takeLabels; }
    /** The region of the take being recorded; empty between takes. */
    std::shared_ptr<kelm::audio::TemporaryAudio> getTakeRegion() const { return region; }
    LevelMeter& getLevelMeter() noexcept { return *levelMeter; }
    /** The device settings page while it exists (its window may be closed). */
    juce::Component* getDeviceSettingsComponent() const noexcept { return deviceSettings.get(); }

    /** The children in creation order with their bounds. */
    static const kelm::ui::ChildTable<RecorderComponent>& childTable();

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Shows the engine's recorded length and recording state now (what the poll runs). */
    void updateDisplay();
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;

protected:
    /** The writer the engine records the take through: the region's own. */
    virtual std::shared_ptr<kelm::audio::BaseAudioWriter> createTakeWriter(kelm::audio::TemporaryAudio& take);

private:
    /** Any thread, the audio thread too: raises the display's flag only. */
    void recordingStateChanged(std::shared_ptr<kelm::audio::BaseAudioWriter> target, int state) override;
    /** Tells how many seconds the take lost and asks; true to keep it. */
    bool confirmTakeWithGaps(std::int64_t lostFrames, double sampleRate);
    /** A new region and writer unless a take is under way, then the engine's target; false (after telling the
        user) when there is no format to record in, no region, or the engine refuses the target. */
    bool prepareRecordingTarget();
    void updateInputSources();
    void releaseTake();
    void addTakeLabel();
    void runTimerRecordDialog();
    void openDeviceSettings();

    AudioIO& audio;
    std::unique_ptr<juce::Component> deviceSettings;
    std::shared_ptr<kelm::audio::AudioClip> clip;
    std::shared_ptr<kelm::audio::BaseAudioWriter> writer;
    std::shared_ptr<kelm::audio::TemporaryAudio> region;
    std::int64_t insertPosition = 0;
    bool commitButtonsHidden = false;
    kelm::AnchorSupport takeLabels;

    std::unique_ptr<juce::GroupComponent> transportGroup;
    std::unique_ptr<juce::Label> timeLabel;
    std::unique_ptr<kelm::ui::IconButton> recordButton;
    std::unique_ptr<juce::Label> stateLabel;
    std::unique_ptr<kelm::ui::IconButton> pauseButton, timerRecordButton, addLabelButton;
    std::unique_ptr<juce::GroupComponent> levelGroup;
    std::unique_ptr<juce::TextButton> insertButton, overWriteButton, discardButton;
    std::unique_ptr<juce::GroupComponent> inputSourceGroup;
    std::unique_ptr<juce::ComboBox> inputCombo;
    std::unique_ptr<LevelMeter> levelMeter;
    std::unique_ptr<kelm::ui::IconButton> deviceSettingsButton, monitorButton;

    /** Last: it stops polling before the children it updates go. */
    kelm::ui::CoalescedCall display{[this] { updateDisplay(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RecorderComponent)
};
