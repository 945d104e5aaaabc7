/*
 * Runs the form in which the user sets when a timed recording starts and when it stops. The
 * constructor copies the current settings out of AudioIO, builds the children from one table and
 * fills them from that copy. Edits stay in the widgets until the start button is clicked; only
 * then does applySettings read them back into the copy and hand the whole copy to AudioIO. The
 * form ends its modal state with 1 after applying and with 0 when cancelled or closed, so the
 * opener can tell whether to go ahead.
 */
#include "audio_io/TimerRecordSettingsComponent.h"

#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cstdint>
#include <limits>

using kelm::ui::translate;

namespace
{
// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative number of seconds.
int clampToInt(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int readInt(const juce::TextEditor& editor)
{
    return clampToInt(kelm::ui::readLeadingInteger(editor.getText()));
}

int readMinutesAndSeconds(const juce::TextEditor& minutes, const juce::TextEditor& seconds)
{
    // The product is formed in 64 bits because a large minute count times 60 overflows int; the
    // sum is clamped afterwards. Seconds may exceed 59: 1 minute and 90 seconds gives 150, which
    // the constructor later shows as 2 and 30.
    return clampToInt(std::int64_t{readInt(minutes)} * 60 + readInt(seconds));
}
} // namespace

// Built once, on the first call, and used both to create the children and to lay them out, so a
// new control needs its row here as well as its member.
const kelm::ui::ChildTable<TimerRecordSettingsComponent>& TimerRecordSettingsComponent::childTable()
{
    using namespace kelm::ui::layout;
    using T = TimerRecordSettingsComponent;
    constexpr kelm::ui::ChildOptions label{.fontHeight = 15.0f, .justification = juce::Justification::centredLeft};
    // Start and stop choices need different group numbers: with a shared one, picking a stop
    // condition would switch off the chosen start condition.
    constexpr kelm::ui::ChildOptions startRadio{.radioGroup = 1};
    constexpr kelm::ui::ChildOptions stopRadio{.radioGroup = 2};
    // clang-format off: one row a line, as in the dialog's table
    static const kelm::ui::ChildTable<T> rows{
        {&T::startGroup, "startGroup", "Start recording", {16, 16, W - 32, 136}},
        {&T::stopGroup, "stopGroup", "Stop recording", {16, 160, W - 40, 136}},
        {&T::silenceThresholdLabel, "silenceThresholdLabel", "Silence threshold (dB):", {16, 304, 184, 24}, label},
        {&T::silenceThresholdSlider, "silenceThresholdSlider", nullptr, {208, 304, W - 240, 24}},
        {&T::immediateStartToggle, "immediateStartToggle", "Start immediately", {28, 48, W - 80, 24}, startRadio},
        {&T::waitForSignalToggle,
         "waitForSignalToggle",
         "Start recording when input signal is detected",
         {28, 80, W - 80, 24},
         startRadio},
        {&T::waitToggle, "waitToggle", "Start recording after:", {28, 112, 228, 24}, startRadio},
        {&T::noAutoStopToggle,
         "noAutoStopToggle",
         "Record until stop button is clicked",
         {28, 192, W - 80, 24},
         stopRadio},
        {&T::stopOnSilenceToggle,
         "stopOnSilenceToggle",
         "Stop on silence longer than:",
         {28, 224, W - 344, 24},
         stopRadio},
        {&T::stopAfterToggle, "stopAfterToggle", "Stop automatically after:", {28, 256, W - 344, 24}, stopRadio},
        {&T::silenceSecondsLabel, "secondsLabel", "seconds", {316, 224, 184, 24}, label},
        {&T::startTimerButton, "startTimerButton", "Start timer record", {16, 352, 184, 28}},
        {&T::cancelButton, "cancelButton", "Cancel", {216, 352, 136, 28}},
        {&T::stopMinutesLabel, "minuteLabel", "minutes and", {316, 256, 104, 24}, label},
        {&T::stopSecondsLabel, "secondsLabel", "seconds", {468, 256, 80, 24}, label},
        {&T::stopSilenceDurationEditor, "stopSilenceDurationEditor", nullptr, {264, 224, 48, 24}},
        {&T::stopAfterMinutesEditor, "stopAfterMinutesEditor", nullptr, {264, 256, 48, 24}},
        {&T::stopAfterSecondsEditor, "stopAfterSecondsEditor", nullptr, {416, 256, 48, 24}},
        {&T::startMinutesLabel, "minuteLabel", "minutes and", {313, 115, 104, 24}, label},
        {&T::startSecondsLabel, "secondsLabel", "seconds", {465, 115, 80, 24}, label},
        {&T::startAfterMinutesEditor, "startAfterMinutesEditor", nullptr, {261, 115, 48, 24}},
        {&T::startAfterSecondsEditor, "startAfterSecondsEditor", nullptr, {413, 115, 48, 24}},
    };
    // clang-format on
    return rows;
}

TimerRecordSettingsComponent::TimerRecordSettingsComponent(AudioIO& audioIO) : audio(audioIO)
{
    settings = audio.getTimerRecordSettings();
    setName(translate("Timer Record Settings"));

    kelm::ui::buildChildren(*this, childTable());
    silenceThresholdSlider->setSliderStyle(juce::Slider::LinearHorizontal);
    // The range has to be set before the stored threshold is, since the slider limits a value to
    // its range: -100 would be shown, and later saved, as -96.
    silenceThresholdSlider->setRange(-96.0, 0.0, 0.1);
    silenceThresholdSlider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    // Fallback choices, which remain when a stored mode lies outside 0 to 2, so that each group
    // has one button on.
    immediateStartToggle->setToggleState(true, juce::dontSendNotification);
    noAutoStopToggle->setToggleState(true, juce::dontSendNotification);

    setOpaque(true);
    // Calls resized, which positions the children, so it must come after buildChildren.
    setSize(600, 400);

    // Stored times are whole seconds, split here for the two fields: 150 gives 2 and 30.
    // readMinutesAndSeconds is the inverse.
    startAfterMinutesEditor->setText(juce::String(settings.startDelay / 60), false);
    startAfterSecondsEditor->setText(juce::String(settings.startDelay % 60), false);
    stopAfterMinutesEditor->setText(juce::String(settings.stopTime / 60), false);
    stopAfterSecondsEditor->setText(juce::String(settings.stopTime % 60), false);
    stopSilenceDurationEditor->setText(juce::String(settings.silenceDuration), false);

    // The position in each array is the stored mode number, so the order must agree with the
    // AudioIO constants that applySettings assigns; it differs from the order of the buttons on
    // screen.
    juce::ToggleButton* startToggles[] = {immediateStartToggle.get(), waitToggle.get(), waitForSignalToggle.get()};
    juce::ToggleButton* stopToggles[] = {noAutoStopToggle.get(), stopAfterToggle.get(), stopOnSilenceToggle.get()};
    if (settings.startMode >= 0 && settings.startMode < 3)
        startToggles[settings.startMode]->setToggleState(true, juce::dontSendNotification);
    if (settings.stopMode >= 0 && settings.stopMode < 3)
        stopToggles[settings.stopMode]->setToggleState(true, juce::dontSendNotification);

    silenceThresholdSlider->setValue(settings.silenceThreshold, juce::sendNotificationAsync);
}

TimerRecordSettingsComponent::~TimerRecordSettingsComponent() = default;

// Overwrites the edited fields of the copy taken at construction. Durations are saved even when
// the selected mode doesn't use them, so they reappear the next time the form opens.
void TimerRecordSettingsComponent::applySettings()
{
    settings.startDelay = readMinutesAndSeconds(*startAfterMinutesEditor, *startAfterSecondsEditor);
    settings.stopTime = readMinutesAndSeconds(*stopAfterMinutesEditor, *stopAfterSecondsEditor);
    settings.silenceDuration = readInt(*stopSilenceDurationEditor);

    if (immediateStartToggle->getToggleState())
        settings.startMode = AudioIO::StartImmediately;
    else if (waitForSignalToggle->getToggleState())
        settings.startMode = AudioIO::StartOnSignal;
    else if (waitToggle->getToggleState())
        settings.startMode = AudioIO::StartAfterDelay;

    if (noAutoStopToggle->getToggleState())
        settings.stopMode = AudioIO::StopByButton;
    else if (stopOnSilenceToggle->getToggleState())
        settings.stopMode = AudioIO::StopOnSilence;
    else if (stopAfterToggle->getToggleState())
        settings.stopMode = AudioIO::StopAfterTime;

    settings.silenceThreshold = static_cast<float>(silenceThresholdSlider->getValue());
    audio.setTimerRecordSettings(settings);
}

void TimerRecordSettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == startTimerButton.get())
    {
        // Must precede exitModalState, so that whoever acts on the result 1 finds the new settings
        // already handed to AudioIO.
        applySettings();
        exitModalState(1);
    }
    else if (button == cancelButton.get())
        exitModalState(0);
}

void TimerRecordSettingsComponent::userTriedToCloseWindow()
{
    // Closing the window counts as Cancel: the edits are dropped and AudioIO keeps its settings.
    exitModalState(0);
}

void TimerRecordSettingsComponent::paint(juce::Graphics& g)
{
    if (auto* theme = kelm::ui::BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

void TimerRecordSettingsComponent::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}
