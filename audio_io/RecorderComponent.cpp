/*
 * Records input into a temporary take and, on request, puts it into a clip. prepareRecordingTarget
 * creates the take's region and writer and gives the writer to the audio I/O object; both stay
 * through pauses, until Insert or Overwrite commits the region at insertPosition or Discard drops
 * it. State changes in the audio object do not touch the widgets: they raise a request, and the
 * next poll lets updateDisplay read the current state. Recording has to be stopped before the
 * region and writer of a running take are let go.
 */
#include "audio_io/RecorderComponent.h"

#include "audio_io/AudioDeviceSettingsComponent.h"
#include "audio_io/TimerRecordSettingsComponent.h"
#include "editing/AudioClip.h"
#include "editing/RecordedTake.h"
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
// In milliseconds: the labels follow the recording at most about 18 times a second.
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
constexpr juce::juce_wchar cogsCodePoint = 0xf085;
constexpr juce::juce_wchar headphonesGlyph = 0xf025;

std::unique_ptr<juce::Drawable> makeIcon(const char* svg)
{
    const auto xml = juce::parseXML(svg);
    return xml != nullptr ? juce::Drawable::createFromSVG(*xml) : nullptr;
}
} // namespace

// At the starting size of 520 by 346 the transport group ends at x 288, the level group spans 304
// to 504, and the commit buttons lie at y 308, below both.
const kelm::ui::ChildTable<RecorderComponent>& RecorderComponent::childTable()
{
    using namespace kelm::ui::layout;
    using T = RecorderComponent;
    constexpr kelm::ui::ChildOptions time{.fontHeight = 38.0f, .justification = juce::Justification::centredLeft};
    constexpr kelm::ui::ChildOptions state{.fontHeight = 15.0f, .justification = juce::Justification::centredLeft};
    // clang-format off: one row a line, as in the panel's table
    static const kelm::ui::ChildTable<T> rows{
        {&T::transportGroup, "transportGroup", "Transport", {16, 8, W - 248, 176}},
        {&T::timeLabel, "timeLabel", "00:00:00:000", {32, 40, W - 288, 40}, time},
        {&T::recordButton, "recordButton", "R", {32, 104, 48, 28}, {.tooltip = "Starts the recording."}},
        {&T::stateLabel, "stateLabel", "Paused", {32, 72, 240, 24}, state},
        {&T::pauseButton, "pauseButton", "P", {80, 104, 48, 28}, {.tooltip = "Pauses the recording."}},
        {&T::timerRecordButton,
         "timerRecordButton",
         "Timer",
         {32, 144, 96, 28},
         {.tooltip = "Starts timer or input triggered recording."}},
        {&T::addLabelButton,
         "addLabelButton",
         "Add label",
         {144, 104, 128, 28},
         {.tooltip = "Adds a label at the current position in the recorded audio."}},
        {&T::levelGroup, "levelGroup", "Input level", {W - 216, 8, 200, H - 58}},
        {&T::insertButton, "insertButton", "Insert", {16, H - 38, 96, 28}},
        {&T::overWriteButton, "overWriteButton", "Overwrite", {120, H - 38, 96, 28}},
        {&T::discardButton, "discardButton", "Discard", {W - 112, H - 38, 96, 28}},
        {&T::inputSourceGroup, "inputSourceGroup", "Input source", {16, 192, W - 248, 104}},
        {&T::inputCombo, "inputCombo", nullptr, {32, 224, W - 280, 24}, {.tooltip = "Choose an input source."}},
        {&T::levelMeter, "levelMeter", nullptr, {W - 210, 33, 188, H - 94}},
        {&T::deviceSettingsButton,
         "deviceSettingsButton",
         "Device settings...",
         {32, 256, 240, 28},
         {.tooltip = "Opens the device settings dialog box."}},
        {&T::monitorButton,
         "monitorButton",
         "Monitor",
         {144, 144, 128, 28},
         {.tooltip = "Enables monitoring which allows you to listen to the recorded audio."}},
    };
    // clang-format on
    return rows;
}

RecorderComponent::RecorderComponent(AudioIO& audioIO, std::shared_ptr<kelm::audio::AudioClip> clipToRecordInto)
    : audio(audioIO), clip(std::move(clipToRecordInto))
{
    setName("Recorder");

    // Icon buttons take their texts from the table; they are made here as they have no default constructor.
    for (auto* button :
         {&recordButton, &pauseButton, &timerRecordButton, &addLabelButton, &deviceSettingsButton, &monitorButton})
        *button = std::make_unique<kelm::ui::IconButton>(juce::String(), juce::String());
    kelm::ui::buildChildren(*this, childTable());
    recordButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    inputCombo->setTextWhenNoChoicesAvailable(translate("(no choices)"));
    levelMeter->setColour(kelm::ui::BaseTheme::meterBackgroundColourId, juce::Colour(0x00454954));

    setSize(520, 346);

    audio.resetRecordedLength();
    audio.addAnalyzer(false, levelMeter.get());

    recordButton->setImage(makeIcon(recordIconSvg));
    pauseButton->setImage(makeIcon(pauseIconSvg));
    const std::pair<kelm::ui::IconButton*, juce::juce_wchar> glyphs[] = {{timerRecordButton.get(), clockGlyph},
                                                                         {addLabelButton.get(), tagGlyph},
                                                                         {deviceSettingsButton.get(), cogsCodePoint},
                                                                         {monitorButton.get(), headphonesGlyph}};
    for (const auto& [button, glyph] : glyphs)
    {
        button->setLabelText(juce::String::charToString(glyph));
        button->setFlags(3);
    }

    updateInputSources();
    setRecordingState(false);
    audio.addListener(this);
    display.startPolling(displayPeriodMs);
    // Without this first request the labels would keep the table's texts until something else asks
    // for an update.
    display.requestFromAudioThread();
}

// Callbacks and polls are cut off first, so neither reaches a half-destroyed panel. The recording
// is then stopped and detached before releaseTake, because the audio object shares the writer. A
// take not committed by now is dropped.
RecorderComponent::~RecorderComponent()
{
    audio.removeListener(this);
    display.stopPolling();
    // Deleting the page closes its floating window, which must not outlive the panel it refers to.
    deviceSettings.reset();
    audio.stopRecording();
    audio.clearRecordingTarget();
    // The audio object was given a bare pointer to the meter, and the meter is destroyed after
    // this body.
    audio.removeAnalyzer(levelMeter.get());
    releaseTake();
}

// Does not start or stop a recording: it switches between a panel with its own commit buttons and
// background and an embedded one that has neither.
void RecorderComponent::setRecordingState(bool embedded)
{
    commitButtonsHidden = embedded;
    insertButton->setVisible(!embedded);
    overWriteButton->setVisible(!embedded);
    discardButton->setVisible(!embedded);
    repaint();
}

// The frame is a position in the clip and takes effect at the next commit. Only the recorded
// length is zeroed; a take in progress is not released.
void RecorderComponent::setInsertPosition(std::int64_t frame)
{
    audio.resetRecordedLength();
    insertPosition = frame;
    display.request();
}

void RecorderComponent::releaseTake()
{
    writer.reset();
    region.reset();
}

// Region and writer are given up before any of the returns, so a take that is refused for its
// gaps, or that has no clip to go into, is dropped here.
void RecorderComponent::finishRecording(bool overwrite)
{
    audio.stopRecording();
    audio.clearRecordingTarget();
    writer.reset();
    // The region goes with its commit, so that committing again without a new take cannot insert it twice.
    const auto take = std::exchange(region, nullptr);
    // Read and zeroed before the early returns, so that a later take cannot inherit this count.
    const std::int64_t lostFrames = audio.getLostRecordedFrames();
    audio.resetLostRecordedFrames();
    if (take == nullptr || clip == nullptr)
        return;
    if (lostFrames > 0 && !confirmTakeWithGaps(lostFrames, take->getFormat().sampleRate))
        return;
    const auto result = kelm::editing::commitRecordedTake(*clip, take, insertPosition, overwrite, takeLabels,
                                                          translate("Record audio").toStdString());
    if (result == kelm::editing::TakeCommitResult::writeFailed)
        kelm::ui::showErrorMessage(translate("Unable to write to temporary file. Please check your temporary file "
                                             "folder setting in the Preferences (Edit menu)"),
                                   this);
}

bool RecorderComponent::confirmTakeWithGaps(std::int64_t lostFrames, double sampleRate)
{
    // 72000 lost frames at 48000 Hz read as 1.5 seconds; losses under a twentieth of a second show
    // as 0.0. A rate of 0 gives 0 instead of a division by zero.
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

// Picks the first that applies: the format of a take under way, which must not change between
// pauses; the clip's format; the input device's. A default format comes back when the device has
// no usable rate.
kelm::audio::AudioFormat RecorderComponent::getTakeFormat() const
{
    if (region != nullptr)
        return region->getFormat();
    const auto format = clip != nullptr ? clip->getFormat() : kelm::audio::AudioFormat{};
    if (kelm::editing::hasRecordableFormat(format))
        return format;
    // An empty document records what the input device delivers: its rate, mono or stereo.
    double rate = audio.getDeviceSetup().sampleRate;
    // The rate of an open device is the one it really runs at, so it replaces the rate noted in
    // the setup.
    if (auto* device = audio.getDeviceManager().getCurrentAudioDevice(); device != nullptr && device->isOpen())
        rate = device->getCurrentSampleRate();
    if (!kelm::audio::isUsableRate(rate))
        return {};
    // Eight inputs give a stereo take, and a count of 0 still gives a mono one.
    return kelm::audio::makeChannelLayout(std::clamp(audio.getDeviceInputChannelCount(), 1, 2), rate);
}

// True means that the audio object has accepted the target, so callers start recording only then.
// A writer that is still there belongs to a paused take: its region, time and count of lost frames
// carry on, and only the target is set again.
bool RecorderComponent::prepareRecordingTarget()
{
    if (clip == nullptr)
        return false;
    const auto format = getTakeFormat();
    if (!kelm::editing::hasRecordableFormat(format))
    {
        kelm::ui::showErrorMessage(translate("There is no audio input device to record from."), this);
        return false;
    }
    if (writer == nullptr)
    {
        // Both objects stay local until both exist, so a failure leaves the members as they were.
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
        // A take that already holds frames is kept, so it can still be inserted.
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

// Hiding the panel stops the recording and clears its target but keeps region and writer, so a
// take that was not committed is still there when the panel is shown again.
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

// Embedded, the panel paints nothing, so whatever lies behind it shows.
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
    kelm::ui::layoutChildren(*this, childTable());
}

// Touches no widget, as the call may come from the audio thread; the arguments are not needed
// because updateDisplay asks for the current state itself.
void RecorderComponent::recordingStateChanged(std::shared_ptr<kelm::audio::BaseAudioWriter>, int)
{
    display.requestFromAudioThread();
}

void RecorderComponent::updateDisplay()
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
    // Record stays lit while a timer recording waits for its start, so exactly one of the two
    // buttons is lit. No notification is sent, since a toggle change could otherwise reach
    // buttonClicked as a click.
    recordButton->setToggleState(state != AudioIO::NotRecording, juce::dontSendNotification);
    pauseButton->setToggleState(state == AudioIO::NotRecording, juce::dontSendNotification);
    // The time runs on while a take is recorded or waits for its start: the next poll shows it again.
    if (state != AudioIO::NotRecording)
        display.requestFromAudioThread();
}

// Numbers go on from the labels of the clip and the take together: with 3 in the clip and 1 in the
// take the next is "Label 5".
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
    // The position counts frames from the start of the take; commitRecordedTake gets
    // insertPosition along with the labels.
    auto label = std::make_shared<kelm::Anchor>(kelm::AnchorType::Label, audio.getRecordedLength(), 0);
    label->setName((translate("Label") + " " + juce::String(static_cast<juce::int64>(number))).toStdString());
    takeLabels.addAnchor(std::move(label));
}

// Waits for the dialog, which lives on the stack for that time. The target is prepared only after
// a result of 1, so cancelling creates no take.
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
    // The page is owned here; the window gets a bare pointer, so the page must stay in
    // deviceSettings while the window is open.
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
        // Commits while the panel is still visible, as its questions and messages are given it as
        // their component; hiding follows even when the take was refused.
        finishRecording(button == overWriteButton.get());
        setVisible(false);
    }
    else if (button == discardButton.get())
    {
        audio.stopRecording();
        audio.resetRecordedLength();
        releaseTake();
        // The audio object may still hold the writer after releaseTake; hiding the panel leads to
        // visibilityChanged, which clears the target.
        setVisible(false);
    }
    else if (button == deviceSettingsButton.get())
        openDeviceSettings();
    else if (button == monitorButton.get())
    {
        // The button is switched by hand here, and its new state is what the audio object is told.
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
        // The choice was refused, so the combo goes back to the device the audio object names.
        updateInputSources();
    }
}
