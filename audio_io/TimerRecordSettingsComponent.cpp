#include "audio_io/TimerRecordSettingsComponent.h"

#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <tuple>

using kelm::ui::translate;

int readLeadingInteger(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    std::size_t i = 0;
    while (i < utf8.size() && std::isspace(static_cast<unsigned char>(utf8[i])) != 0)
        ++i;
    bool negative = false;
    if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-'))
        negative = utf8[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    for (; i < utf8.size() && std::isdigit(static_cast<unsigned char>(utf8[i])) != 0; ++i)
        value = std::min(value * 10 + (utf8[i] - '0'), limit);
    value = negative ? -value : value;
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

namespace
{
int clampToInt(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int readMinutesAndSeconds(const juce::TextEditor& minutes, const juce::TextEditor& seconds)
{
    return clampToInt(std::int64_t{readLeadingInteger(minutes.getText())} * 60 + readLeadingInteger(seconds.getText()));
}
} // namespace

TimerRecordSettingsComponent::TimerRecordSettingsComponent(AudioIO& audioIO) : audio(audioIO)
{
    settings = audio.getTimerRecordSettings();
    setName(translate("Timer Record Settings"));

    startGroup = std::make_unique<juce::GroupComponent>("startGroup", translate("Start recording"));
    stopGroup = std::make_unique<juce::GroupComponent>("stopGroup", translate("Stop recording"));
    for (auto* group : {startGroup.get(), stopGroup.get()})
    {
        group->setComponentID(group->getName());
        addAndMakeVisible(*group);
    }
    addLabel(silenceThresholdLabel, "silenceThresholdLabel", "Silence threshold (dB):");
    silenceThresholdSlider = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    silenceThresholdSlider->setName("silenceThresholdSlider");
    silenceThresholdSlider->setComponentID("silenceThresholdSlider");
    silenceThresholdSlider->setRange(-96.0, 0.0, 0.1);
    silenceThresholdSlider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    silenceThresholdSlider->addListener(this);
    addAndMakeVisible(*silenceThresholdSlider);

    addToggle(immediateStartToggle, "immediateStartToggle", "Start immediately", 1);
    addToggle(waitForSignalToggle, "waitForSignalToggle", "Start recording when input signal is detected", 1);
    addToggle(waitToggle, "waitToggle", "Start recording after:", 1);
    addToggle(noAutoStopToggle, "noAutoStopToggle", "Record until stop button is clicked", 2);
    addToggle(stopOnSilenceToggle, "stopOnSilenceToggle", "Stop on silence longer than:", 2);
    addToggle(stopAfterToggle, "stopAfterToggle", "Stop automatically after:", 2);
    immediateStartToggle->setToggleState(true, juce::dontSendNotification);
    noAutoStopToggle->setToggleState(true, juce::dontSendNotification);

    addLabel(silenceSecondsLabel, "secondsLabel", "seconds");
    for (auto [button, id, text] : {std::tuple{&startTimerButton, "startTimerButton", "Start timer record"},
                                    std::tuple{&cancelButton, "cancelButton", "Cancel"}})
    {
        *button = std::make_unique<juce::TextButton>(translate(text));
        (*button)->setName(id);
        (*button)->setComponentID(id);
        (*button)->addListener(this);
        addAndMakeVisible(**button);
    }
    addLabel(stopMinutesLabel, "minuteLabel", "minutes and");
    addLabel(stopSecondsLabel, "secondsLabel", "seconds");
    addEditor(stopSilenceDurationEditor, "stopSilenceDurationEditor");
    addEditor(stopAfterMinutesEditor, "stopAfterMinutesEditor");
    addEditor(stopAfterSecondsEditor, "stopAfterSecondsEditor");
    addLabel(startMinutesLabel, "minuteLabel", "minutes and");
    addLabel(startSecondsLabel, "secondsLabel", "seconds");
    addEditor(startAfterMinutesEditor, "startAfterMinutesEditor");
    addEditor(startAfterSecondsEditor, "startAfterSecondsEditor");

    setOpaque(true);
    setSize(600, 400);

    startAfterMinutesEditor->setText(juce::String(settings.startDelay / 60), false);
    startAfterSecondsEditor->setText(juce::String(settings.startDelay % 60), false);
    stopAfterMinutesEditor->setText(juce::String(settings.stopTime / 60), false);
    stopAfterSecondsEditor->setText(juce::String(settings.stopTime % 60), false);
    stopSilenceDurationEditor->setText(juce::String(settings.silenceDuration), false);

    juce::ToggleButton* startToggles[] = {immediateStartToggle.get(), waitToggle.get(), waitForSignalToggle.get()};
    juce::ToggleButton* stopToggles[] = {noAutoStopToggle.get(), stopAfterToggle.get(), stopOnSilenceToggle.get()};
    if (settings.startMode >= 0 && settings.startMode < 3)
        startToggles[settings.startMode]->setToggleState(true, juce::dontSendNotification);
    if (settings.stopMode >= 0 && settings.stopMode < 3)
        stopToggles[settings.stopMode]->setToggleState(true, juce::dontSendNotification);

    silenceThresholdSlider->setValue(settings.silenceThreshold, juce::sendNotificationAsync);
}

TimerRecordSettingsComponent::~TimerRecordSettingsComponent() = default;

juce::Label& TimerRecordSettingsComponent::addLabel(std::unique_ptr<juce::Label>& label, const char* id,
                                                    const char* text)
{
    label = std::make_unique<juce::Label>(id, translate(text));
    label->setComponentID(id);
    label->setFont(juce::Font(15.0f));
    label->setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(*label);
    return *label;
}

juce::ToggleButton& TimerRecordSettingsComponent::addToggle(std::unique_ptr<juce::ToggleButton>& toggle, const char* id,
                                                            const char* text, int radioGroup)
{
    toggle = std::make_unique<juce::ToggleButton>(translate(text));
    toggle->setName(id);
    toggle->setComponentID(id);
    toggle->setRadioGroupId(radioGroup, juce::dontSendNotification);
    toggle->addListener(this);
    addAndMakeVisible(*toggle);
    return *toggle;
}

juce::TextEditor& TimerRecordSettingsComponent::addEditor(std::unique_ptr<juce::TextEditor>& editor, const char* id)
{
    editor = std::make_unique<juce::TextEditor>(id);
    editor->setComponentID(id);
    editor->setMultiLine(false);
    addAndMakeVisible(*editor);
    return *editor;
}

void TimerRecordSettingsComponent::applySettings()
{
    settings.startDelay = readMinutesAndSeconds(*startAfterMinutesEditor, *startAfterSecondsEditor);
    settings.stopTime = readMinutesAndSeconds(*stopAfterMinutesEditor, *stopAfterSecondsEditor);
    settings.silenceDuration = readLeadingInteger(stopSilenceDurationEditor->getText());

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
        applySettings();
        exitModalState(1);
    }
    else if (button == cancelButton.get())
        exitModalState(0);
}

void TimerRecordSettingsComponent::userTriedToCloseWindow()
{
    exitModalState(0);
}

void TimerRecordSettingsComponent::paint(juce::Graphics& g)
{
    if (auto* theme = kelm::ui::BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

void TimerRecordSettingsComponent::resized()
{
    const int w = getWidth();
    startGroup->setBounds(16, 16, w - 32, 136);
    immediateStartToggle->setBounds(28, 48, w - 80, 24);
    waitForSignalToggle->setBounds(28, 80, w - 80, 24);
    waitToggle->setBounds(28, 112, 228, 24);
    startAfterMinutesEditor->setBounds(261, 115, 48, 24);
    startMinutesLabel->setBounds(313, 115, 104, 24);
    startAfterSecondsEditor->setBounds(413, 115, 48, 24);
    startSecondsLabel->setBounds(465, 115, 80, 24);
    stopGroup->setBounds(16, 160, w - 40, 136);
    noAutoStopToggle->setBounds(28, 192, w - 80, 24);
    stopOnSilenceToggle->setBounds(28, 224, w - 344, 24);
    stopSilenceDurationEditor->setBounds(264, 224, 48, 24);
    silenceSecondsLabel->setBounds(316, 224, 184, 24);
    stopAfterToggle->setBounds(28, 256, w - 344, 24);
    stopAfterMinutesEditor->setBounds(264, 256, 48, 24);
    stopMinutesLabel->setBounds(316, 256, 104, 24);
    stopAfterSecondsEditor->setBounds(416, 256, 48, 24);
    stopSecondsLabel->setBounds(468, 256, 80, 24);
    silenceThresholdLabel->setBounds(16, 304, 184, 24);
    silenceThresholdSlider->setBounds(208, 304, w - 240, 24);
    startTimerButton->setBounds(16, 352, 184, 28);
    cancelButton->setBounds(216, 352, 136, 28);
}
