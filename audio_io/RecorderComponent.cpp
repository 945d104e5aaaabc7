#include "audio_io/RecorderComponent.h"

#include "audio_io/AudioDeviceSettingsComponent.h"
#include "audio_io/TimerRecordSettingsComponent.h"
#include "editing/AudioClip.h"
#include "editing/OpenChange.h"
#include "editing/TemporaryAudio.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/TimeFormat.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

using kelm::ui::translate;

namespace
{
constexpr int displayPeriodMs = 55;

constexpr const char* recordIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">
<circle cx="64" cy="48" r="32" fill="#000000"/>
</svg>)";

constexpr const char* pauseIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">
<rect x="32" y="16" width="24" height="64" fill="#000000"/>
<rect x="72" y="16" width="24" height="64" fill="#000000"/>
</svg>)";

constexpr juce::juce_wchar clockGlyph = 0xf017;
constexpr juce::juce_wchar tagGlyph = 0xf02b;
constexpr juce::juce_wchar cogsGlyph = 0xf085;
constexpr juce::juce_wchar headphonesGlyph = 0xf025;

std::unique_ptr<juce::Drawable> makeIcon(const char* svg)
{
    const auto xml = juce::parseXML(svg);
    return xml != nullptr ? juce::Drawable::createFromSVG(*xml) : nullptr;
}

std::unique_ptr<kelm::ui::IconButton> makeIconButton(const char* id, const char* text, const char* tooltip)
{
    auto button = std::make_unique<kelm::ui::IconButton>(translate(text), translate(tooltip));
    button->setName(id);
    button->setComponentID(id);
    return button;
}

std::unique_ptr<juce::Label> makeLabel(const char* id, const char* text, float fontHeight)
{
    auto label = std::make_unique<juce::Label>(id, translate(text));
    label->setComponentID(id);
    label->setFont(juce::Font(fontHeight));
    label->setJustificationType(juce::Justification::centredLeft);
    return label;
}

std::unique_ptr<juce::GroupComponent> makeGroup(const char* id, const char* text)
{
    auto group = std::make_unique<juce::GroupComponent>(id, translate(text));
    group->setComponentID(id);
    return group;
}

std::unique_ptr<juce::TextButton> makeTextButton(const char* id, const char* text)
{
    auto button = std::make_unique<juce::TextButton>(translate(text));
    button->setName(id);
    button->setComponentID(id);
    return button;
}
} // namespace

bool hasRecordableFormat(const kelm::audio::AudioFormat& format)
{
    return format.getNumChannels() > 0 && kelm::audio::isUsableRate(format.sampleRate);
}

TakeCommitResult commitRecordedTake(kelm::audio::AudioClip& clip,
                                    const std::shared_ptr<kelm::audio::TemporaryAudio>& region,
                                    std::int64_t insertPosition, bool overwrite, const kelm::AnchorSupport& labels,
                                    const std::string& stepName)
{
    if (region == nullptr || region->getLength() == 0)
        return TakeCommitResult::noTake;
    // Committed before the change opens: a region whose writes failed gives no segments, and the clip must then
    // stay as it was rather than (with overwrite) lose the range and gain nothing.
    const std::vector<kelm::audio::AudioSegment> segments = clip.commitTemporaryAudio(region);
    if (segments.empty())
        return TakeCommitResult::writeFailed;
    const bool adoptFormat = !hasRecordableFormat(clip.getFormat());
    const int channels = adoptFormat ? region->getFormat().getNumChannels() : clip.getNumChannels();
    if (static_cast<int>(segments.size()) != channels || (!adoptFormat && region->getFormat() != clip.getFormat()))
        return TakeCommitResult::refused;
    const std::int64_t takeLength = segments.front().getLength();

    if (!clip.beginChange(true, stepName))
        return TakeCommitResult::refused;
    kelm::editing::OpenChange change(clip);
    // Adopted inside the change, so undoing the take gives the empty clip back.
    if (adoptFormat)
        clip.setFormat(region->getFormat());
    {
        std::lock_guard guard(clip.getLock());
        if (overwrite)
            clip.removeRange(clip.makeAllChannelsSelection(), insertPosition, insertPosition + takeLength, true);
        for (int channel = 0; channel < channels; ++channel)
            clip.insertSegment(clip.makeChannelSelection(channel), insertPosition,
                               segments[static_cast<std::size_t>(channel)], channel == 0);
        labels.copyAnchorsTo(clip, insertPosition);
    }
    change.end();
    return TakeCommitResult::committed;
}

RecorderComponent::RecorderComponent(AudioIO& audioIO, std::shared_ptr<kelm::audio::AudioClip> clipToRecordInto)
    : audio(audioIO), clip(std::move(clipToRecordInto))
{
    setName("Recorder");

    transportGroup = makeGroup("transportGroup", "Transport");
    timeLabel = makeLabel("timeLabel", "00:00:00:000", 38.0f);
    recordButton = makeIconButton("recordButton", "R", "Starts the recording.");
    recordButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    stateLabel = makeLabel("stateLabel", "Paused", 15.0f);
    pauseButton = makeIconButton("pauseButton", "P", "Pauses the recording.");
    pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    timerRecordButton = makeIconButton("timerRecordButton", "Timer", "Starts timer or input triggered recording.");
    addLabelButton =
        makeIconButton("addLabelButton", "Add label", "Adds a label at the current position in the recorded audio.");
    levelGroup = makeGroup("levelGroup", "Input level");
    insertButton = makeTextButton("insertButton", "Insert");
    overWriteButton = makeTextButton("overWriteButton", "Overwrite");
    discardButton = makeTextButton("discardButton", "Discard");
    inputSourceGroup = makeGroup("inputSourceGroup", "Input source");
    inputCombo = std::make_unique<juce::ComboBox>("inputCombo");
    inputCombo->setComponentID("inputCombo");
    inputCombo->setTooltip(translate("Choose an input source."));
    inputCombo->setEditableText(false);
    inputCombo->setJustificationType(juce::Justification::centredLeft);
    inputCombo->setTextWhenNothingSelected({});
    inputCombo->setTextWhenNoChoicesAvailable(translate("(no choices)"));
    levelMeter = std::make_unique<LevelMeter>();
    levelMeter->setName("levelMeter");
    levelMeter->setComponentID("levelMeter");
    levelMeter->setColour(kelm::ui::BaseTheme::meterBackgroundColourId, juce::Colour(0x00454954));
    deviceSettingsButton =
        makeIconButton("deviceSettingsButton", "Device settings...", "Opens the device settings dialog box.");
    monitorButton = makeIconButton("monitorButton", "Monitor",
                                   "Enables monitoring which allows you to listen to the recorded audio.");

    juce::Component* children[] = {
        transportGroup.get(), timeLabel.get(),         recordButton.get(),         stateLabel.get(),
        pauseButton.get(),    timerRecordButton.get(), addLabelButton.get(),       levelGroup.get(),
        insertButton.get(),   overWriteButton.get(),   discardButton.get(),        inputSourceGroup.get(),
        inputCombo.get(),     levelMeter.get(),        deviceSettingsButton.get(), monitorButton.get()};
    for (auto* child : children)
    {
        addAndMakeVisible(child);
        if (auto* button = dynamic_cast<juce::Button*>(child))
            button->addListener(this);
    }
    inputCombo->addListener(this);

    setSize(520, 346);

    audio.resetRecordedLength();
    audio.addAnalyzer(false, levelMeter.get());

    recordButton->setImage(makeIcon(recordIconSvg));
    pauseButton->setImage(makeIcon(pauseIconSvg));
    const std::pair<kelm::ui::IconButton*, juce::juce_wchar> glyphs[] = {{timerRecordButton.get(), clockGlyph},
                                                                         {addLabelButton.get(), tagGlyph},
                                                                         {deviceSettingsButton.get(), cogsGlyph},
                                                                         {monitorButton.get(), headphonesGlyph}};
    for (const auto& [button, glyph] : glyphs)
    {
        button->setLabelText(juce::String::charToString(glyph));
        button->setFlags(3);
    }

    updateInputSources();
    setRecordingState(false);
    startTimer(displayPeriodMs);
}

RecorderComponent::~RecorderComponent()
{
    stopTimer();
    // Deleting the page closes its floating window, which must not outlive the panel it refers to.
    deviceSettings.reset();
    audio.stopRecording();
    audio.clearRecordingTarget();
    audio.removeAnalyzer(levelMeter.get());
    releaseTake();
}

void RecorderComponent::setRecordingState(bool embedded)
{
    commitButtonsHidden = embedded;
    insertButton->setVisible(!embedded);
    overWriteButton->setVisible(!embedded);
    discardButton->setVisible(!embedded);
    repaint();
}

void RecorderComponent::setInsertPosition(std::int64_t frame)
{
    audio.resetRecordedLength();
    insertPosition = frame;
}

void RecorderComponent::releaseTake()
{
    writer.reset();
    region.reset();
}

void RecorderComponent::finishRecording(bool overwrite)
{
    audio.stopRecording();
    audio.clearRecordingTarget();
    writer.reset();
    // The region goes with its commit, so that committing again without a new take cannot insert it twice.
    const auto take = std::exchange(region, nullptr);
    const std::int64_t lostFrames = audio.getLostRecordedFrames();
    audio.resetLostRecordedFrames();
    if (take == nullptr || clip == nullptr)
        return;
    if (lostFrames > 0 && !confirmTakeWithGaps(lostFrames, take->getFormat().sampleRate))
        return;
    const auto result =
        commitRecordedTake(*clip, take, insertPosition, overwrite, takeLabels, translate("Record audio").toStdString());
    if (result == TakeCommitResult::writeFailed)
        kelm::ui::showErrorMessage(translate("Unable to write to temporary file. Please check your temporary file "
                                             "folder setting in the Preferences (Edit menu)"),
                                   this);
}

bool RecorderComponent::confirmTakeWithGaps(std::int64_t lostFrames, double sampleRate)
{
    const double seconds = sampleRate > 0.0 ? static_cast<double>(lostFrames) / sampleRate : 0.0;
    const juce::String message =
        translate("The disk could not keep up with the recording: %1 seconds of audio were lost, so the take has "
                  "gaps.\n\nKeep the take with its gaps, or discard it?")
            .replace("%1", juce::String(seconds, 1));
    return kelm::ui::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, translate("Recording"), message,
                                     translate("Keep"), translate("Discard"), this);
}

std::shared_ptr<kelm::audio::BaseAudioWriter> RecorderComponent::createTakeWriter(kelm::audio::TemporaryAudio& take)
{
    return take.createAudioWriter();
}

kelm::audio::AudioFormat RecorderComponent::getTakeFormat() const
{
    if (region != nullptr)
        return region->getFormat();
    const auto format = clip != nullptr ? clip->getFormat() : kelm::audio::AudioFormat{};
    if (hasRecordableFormat(format))
        return format;
    // An empty document records what the input device delivers: its rate, mono or stereo.
    double rate = audio.getDeviceSetup().sampleRate;
    if (auto* device = audio.getDeviceManager().getCurrentAudioDevice(); device != nullptr && device->isOpen())
        rate = device->getCurrentSampleRate();
    if (!kelm::audio::isUsableRate(rate))
        return {};
    return kelm::audio::makeChannelLayout(std::clamp(audio.getDeviceInputChannelCount(), 1, 2), rate);
}

bool RecorderComponent::prepareRecordingTarget()
{
    if (clip == nullptr)
        return false;
    const auto format = getTakeFormat();
    if (!hasRecordableFormat(format))
    {
        kelm::ui::showErrorMessage(translate("There is no audio input device to record from."), this);
        return false;
    }
    if (writer == nullptr)
    {
        auto newRegion = clip->createTemporaryAudio();
        std::shared_ptr<kelm::audio::BaseAudioWriter> newWriter;
        if (newRegion != nullptr)
        {
            newRegion->setFormat(format);
            newWriter = createTakeWriter(*newRegion);
        }
        if (newWriter == nullptr)
        {
            kelm::ui::showErrorMessage(translate("Unable to create new audio segment."), this);
            return false;
        }
        region = std::move(newRegion);
        writer = std::move(newWriter);
        // A new take starts its time and label positions at 0, also after a take that was inserted, and counts
        // only its own lost frames.
        audio.resetRecordedLength();
        audio.resetLostRecordedFrames();
    }
    if (!audio.setRecordingTarget(format, writer))
    {
        // Nothing would be kept: say why instead of showing "Recording". A take that has no frames yet is
        // dropped, so its region does not block the store.
        kelm::ui::showErrorMessage(audio.getLastError(), this);
        if (region != nullptr && region->getLength() == 0)
            releaseTake();
        return false;
    }
    return true;
}

void RecorderComponent::updateInputSources()
{
    inputCombo->clear(juce::dontSendNotification);
    inputCombo->addItemList(audio.getInputDeviceNames(), 1);
    const int index = audio.getInputDeviceNames().indexOf(audio.getInputDeviceName());
    if (index >= 0)
        inputCombo->setSelectedItemIndex(index, juce::sendNotificationAsync);
}

void RecorderComponent::visibilityChanged()
{
    if (!isVisible())
    {
        audio.stopRecording();
        audio.clearRecordingTarget();
    }
    else if (clip != nullptr)
    {
        // With no take under way the writer is empty: this only runs the input path, so the meter and monitoring
        // work before recording starts.
        audio.setRecordingTarget(getTakeFormat(), writer);
        // Opening the input path may have chosen the input device only now: show the one in use.
        updateInputSources();
    }
}

void RecorderComponent::paint(juce::Graphics& g)
{
    if (commitButtonsHidden)
        return;
    if (auto* theme = kelm::ui::BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
    else
        g.fillAll();
}

void RecorderComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    transportGroup->setBounds(16, 8, w - 248, 176);
    timeLabel->setBounds(32, 40, w - 288, 40);
    stateLabel->setBounds(32, 72, 240, 24);
    recordButton->setBounds(32, 104, 48, 28);
    pauseButton->setBounds(80, 104, 48, 28);
    addLabelButton->setBounds(144, 104, 128, 28);
    timerRecordButton->setBounds(32, 144, 96, 28);
    monitorButton->setBounds(144, 144, 128, 28);
    inputSourceGroup->setBounds(16, 192, w - 248, 104);
    inputCombo->setBounds(32, 224, w - 280, 24);
    deviceSettingsButton->setBounds(32, 256, 240, 28);
    levelGroup->setBounds(w - 216, 8, 200, h - 58);
    levelMeter->setBounds(w - 210, 33, 188, h - 94);
    insertButton->setBounds(16, h - 38, 96, 28);
    overWriteButton->setBounds(120, h - 38, 96, 28);
    discardButton->setBounds(w - 112, h - 38, 96, 28);
}

void RecorderComponent::timerCallback()
{
    const double rate = getTakeFormat().sampleRate;
    timeLabel->setText(kelm::ui::formatTimePosition(audio.getRecordedLength(), rate, kelm::ui::TimeFormatSettings{}),
                       juce::dontSendNotification);
    const int state = audio.getRecordingState();
    juce::String text;
    juce::Colour colour;
    switch (state)
    {
    case AudioIO::Recording:
        text = translate("Recording");
        colour = juce::Colours::orange;
        break;
    case AudioIO::WaitingForStart:
        text = translate("Timer record");
        colour = juce::Colours::steelblue;
        break;
    default:
        text = translate("Paused");
        colour = juce::Colours::white;
        break;
    }
    stateLabel->setText(text, juce::dontSendNotification);
    timeLabel->setColour(juce::Label::textColourId, colour);
    recordButton->setToggleState(state != AudioIO::NotRecording, juce::dontSendNotification);
    pauseButton->setToggleState(state == AudioIO::NotRecording, juce::dontSendNotification);
}

void RecorderComponent::addTakeLabel()
{
    if (clip == nullptr)
        return;
    std::size_t clipLabels = 0;
    {
        std::lock_guard guard(clip->getLock());
        clipLabels = clip->getAnchorsOfTypes({static_cast<int>(kelm::AnchorType::Label)}).size();
    }
    const auto number =
        takeLabels.getAnchorsOfTypes({static_cast<int>(kelm::AnchorType::Label)}).size() + clipLabels + 1;
    auto label = std::make_shared<kelm::Anchor>(kelm::AnchorType::Label, audio.getRecordedLength(), 0);
    label->setName((translate("Label") + " " + juce::String(static_cast<juce::int64>(number))).toStdString());
    takeLabels.addAnchor(std::move(label));
}

void RecorderComponent::runTimerRecordDialog()
{
    TimerRecordSettingsComponent dialog(audio);
    dialog.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    dialog.centreWithSize(dialog.getWidth(), dialog.getHeight());
    dialog.setVisible(true);
    dialog.toFront(true);
    if (kelm::ui::getModalInteractions().runModalComponent(dialog) == 1 && prepareRecordingTarget())
        audio.startTimerRecording();
}

void RecorderComponent::openDeviceSettings()
{
    // Deleting an earlier page closes its window.
    deviceSettings.reset();
    deviceSettings = std::make_unique<AudioDeviceSettingsComponent>(audio, kelm::ui::PropertyEditor::windowMode);
    kelm::ui::FloatingDesktopWindow::show(deviceSettings.get(), this, deviceSettings->getName(), false, false);
    updateInputSources();
}

void RecorderComponent::buttonClicked(juce::Button* button)
{
    if (button == recordButton.get())
    {
        takeLabels.clearAnchors();
        if (prepareRecordingTarget())
            audio.startRecording();
    }
    else if (button == pauseButton.get())
        audio.stopRecording();
    else if (button == timerRecordButton.get())
        runTimerRecordDialog();
    else if (button == addLabelButton.get())
        addTakeLabel();
    else if (button == insertButton.get() || button == overWriteButton.get())
    {
        finishRecording(button == overWriteButton.get());
        setVisible(false);
    }
    else if (button == discardButton.get())
    {
        audio.stopRecording();
        audio.resetRecordedLength();
        releaseTake();
        setVisible(false);
    }
    else if (button == deviceSettingsButton.get())
        openDeviceSettings();
    else if (button == monitorButton.get())
    {
        monitorButton->setToggleState(!monitorButton->getToggleState(), juce::dontSendNotification);
        audio.setInputMonitoring(monitorButton->getToggleState());
    }
}

void RecorderComponent::comboBoxChanged(juce::ComboBox* combo)
{
    if (combo != inputCombo.get())
        return;
    juce::String error;
    if (!audio.setInputDevice(inputCombo->getText(), error))
    {
        kelm::ui::showErrorMessage(error, this);
        updateInputSources();
    }
}
