/*
 * Drives a recorder panel through its buttons against a virtual audio device and checks the
 * display, the take and the clip it is committed to. Tests put a counter on the device inputs,
 * click record and step the device by a number of callbacks, so elapsed time and sample values are
 * known exactly. A commit moves the take into the clip, where samples, anchors, length and undo
 * steps are read back. Apart from the last test, whose device runs on a timer, frames arrive when
 * a test steps the device. Message boxes and dialogs are answered by handlers that must be
 * registered before the click that raises them.
 */
#include "audio_io/RecorderComponent.h"

#include "audio_io/AudioDeviceSettingsComponent.h"
#include "audio_io/TimerRecordSettingsComponent.h"
#include "editing/AudioClip.h"
#include "editing/TemporaryAudio.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/audio_io/RecorderTestSupport.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

namespace kelm::test::recordercomponenttest
{
namespace
{
using R = juce::Rectangle<int>;
// With 441 frames per callback this makes a callback last exactly 10 ms, so 100 callbacks are one
// second and the time label can be compared as exact text.
constexpr double rate = 44100.0;
constexpr int callbackFrames = 441;
// About 45 s at 44.1 kHz, long enough to hold all three anchors and an insert position of 1000000
// with audio on both sides.
constexpr std::int64_t clipFrames = 2000000;
const juce::String errorTitle = "Sorry, an error occured :(";

/** Device input: channel 0 counts frames from the device's start, channel 1 is its negative. */
void feedCounter(VirtualAudioDeviceType& device)
{
    // A float holds whole numbers exactly up to 2^24, so counter values can be compared with ==
    // for the first 16777216 frames, roughly 380 s at 44.1 kHz. A test that runs the device for
    // longer would see neighbouring frames share a value.
    device.setInputSignal(0, VirtualInputSignal::counter());
    device.setInputSignal(1, VirtualInputSignal::callable([](std::int64_t frame, double) { return -1.0f * frame; }));
}

/** Stereo at 44.1 kHz: marked samples over clipFrames frames, two labels and a track split. */
std::shared_ptr<audio::AudioClip> makeClip(double clipRate = rate, std::int64_t frames = clipFrames)
{
    // The signal goes into the clip's own store first, and the clip then refers to the written
    // segments. The anchor positions do not follow the frames argument: in a clip of 44100 frames
    // all three lie beyond the audio, so checks of anchors against samples need the default
    // length.
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(stereoFormat(clipRate));
    const auto written = writeRegion(clip->getStore(), makeMarkedSignal(2, static_cast<int>(frames)), clipRate, 65536);
    // Each channel gets its own segment at position 0; both have to be inserted for the clip to
    // read back as stereo.
    for (int c = 0; c < 2; ++c)
        clip->insertSegment(clip->makeChannelSelection(c), 0, written.segments.at(static_cast<std::size_t>(c)), false);
    const std::tuple<AnchorType, std::int64_t, const char*> anchors[] = {{AnchorType::Label, 500000, "Label 1"},
                                                                         {AnchorType::TrackSplit, 1200000, "Side B"},
                                                                         {AnchorType::Label, 1500000, "Label 2"}};
    for (const auto& [type, position, name] : anchors)
    {
        auto anchor = std::make_shared<Anchor>(type, position, 0);
        anchor->setName(name);
        static_cast<AnchorSupport&>(*clip).addAnchor(anchor); // no undo step: the tests count their own
    }
    return clip;
}

/** Every frame of the clip, channel by channel. */
audio::Signal32 readClip(audio::AudioClip& clip)
{
    // The block is sized to the clip's current length, so a clip that grew by a commit is read
    // whole. It holds two channels, which fits the stereo clips used here.
    auto reader = clip.createAudioReader();
    audio::Signal32 block(2, static_cast<int>(clip.getLength()));
    reader->read(block);
    return block;
}

std::set<std::tuple<int, std::int64_t, std::string>> anchorsOf(audio::AudioClip& clip)
{
    // A set makes the comparison independent of the order in which the clip keeps its anchors.
    // Identical anchors would collapse into one entry, so this cannot show that an anchor was
    // added twice. The type is stored as its number: 0 for a label and 3 for a track split in the
    // expected values below.
    std::set<std::tuple<int, std::int64_t, std::string>> found;
    for (const auto& anchor : clip.anchors)
        found.emplace(static_cast<int>(anchor->getType()), anchor->getPosition(), anchor->getName());
    return found;
}

// Holds the clip and the recorder under test on top of the virtual device and the engine that the
// base fixture provides.
class RecorderComponentTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        VirtualDeviceSpec spec;
        // Both rates are offered, so a clip at 48000 Hz fails to record only when a test makes the
        // device refuse that rate. The single buffer size fixes each callback at 441 frames, which
        // all frame counts in the tests rely on.
        spec.sampleRates = {rate, 48000.0};
        spec.bufferSizes = {callbackFrames};
        spec.defaultBufferSize = callbackFrames;
        VirtualDeviceSpec second = spec;
        // Differs from the first device in name alone; it gives the input combo a second entry to
        // switch to.
        second.name = "Second Device";
        addDeviceType({spec, second});
    }

    /** A shown recorder on the clip; the device delivers the counter. */
    RecorderComponent& makeRecorder(std::shared_ptr<audio::AudioClip> recordedClip)
    {
        // The engine is created here and not in SetUp, so a test can still change how the device
        // behaves before it is opened, as the refused-rate test does.
        AudioIO& audio = createAudioIO();
        feedCounter(*device);
        clip = std::move(recordedClip);
        recorder = std::make_unique<RecorderComponent>(audio, clip);
        recorder->setVisible(true);
        // Lets messages posted while the panel was built and shown run before the test starts to
        // look at it.
        pumpMessages(10);
        return *recorder;
    }

    AudioIO& audio() { return *io; }
    void click(const juce::String& id) { clickButton(*recorder, id); }
    juce::Label& label(const juce::String& id) { return childAs<juce::Label>(*recorder, id); }
    juce::Button& button(const juce::String& id) { return childAs<juce::Button>(*recorder, id); }

    /** Records callbacks device callbacks; returns the counter value of the first frame recorded. */
    float recordFor(int callbacks)
    {
        // Read before the click: the counter input starts with the device, so the frames processed
        // so far equal the value of the next frame. This holds because a stepped device delivers
        // nothing between this line and the step below. With callbacks at 0 the take is started
        // but receives no frames.
        const auto first = static_cast<float>(device->getFramesProcessed());
        click("recordButton");
        EXPECT_EQ(device->step(callbacks), callbacks);
        return first;
    }

    void expectState(const juce::String& text, juce::uint32 colour, bool recordOn)
    {
        // Refreshes the readouts directly, so the checks do not depend on when the display next
        // polls. The test that covers the polling therefore has to avoid this helper.
        recorder->updateDisplay();
        EXPECT_EQ(label("stateLabel").getText(), text);
        EXPECT_EQ(label("timeLabel").findColour(juce::Label::textColourId).getARGB(), colour) << text;
        EXPECT_EQ(button("recordButton").getToggleState(), recordOn) << text;
        EXPECT_EQ(button("pauseButton").getToggleState(), !recordOn) << text;
    }

    void TearDown() override
    {
        // The recorder goes first because it works on the clip and on the engine, which belongs to
        // the base fixture and must still exist while the panel shuts down.
        recorder.reset();
        clip.reset();
    }

    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<RecorderComponent> recorder;
};

TEST_F(RecorderComponentTest, LaysOutItsSixteenChildrenAndHidesTheCommitButtonsWhenEmbedded)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    EXPECT_EQ(panel.getName(), "Recorder");
    EXPECT_EQ(panel.getBounds(), R(0, 0, 520, 346));
    const char* ids[] = {"transportGroup", "timeLabel",         "recordButton",         "stateLabel",
                         "pauseButton",    "timerRecordButton", "addLabelButton",       "levelGroup",
                         "insertButton",   "overWriteButton",   "discardButton",        "inputSourceGroup",
                         "inputCombo",     "levelMeter",        "deviceSettingsButton", "monitorButton"};
    // Stops the test on a wrong count, since the loop below dereferences the child at each of the
    // 16 indices. The order of the ids is checked too, because child order decides which component
    // is painted on top.
    ASSERT_EQ(panel.getNumChildComponents(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(panel.getChildComponent(i)->getComponentID(), ids[i]);
    EXPECT_EQ(panel.findChildWithID("timeLabel")->getBounds(), R(32, 40, 232, 40));
    EXPECT_EQ(panel.findChildWithID("levelMeter")->getBounds(), R(310, 33, 188, 252));
    EXPECT_EQ(panel.findChildWithID("insertButton")->getBounds(), R(16, 308, 96, 28));
    EXPECT_EQ(panel.findChildWithID("discardButton")->getBounds(), R(408, 308, 96, 28));
    EXPECT_EQ(label("timeLabel").getText(), "00:00:00:000");
    EXPECT_FLOAT_EQ(label("timeLabel").getFont().getHeight(), 38.0f);
    EXPECT_EQ(panel.getLevelMeter().findColour(ui::BaseTheme::meterBackgroundColourId).getARGB(), 0x00454954u);
    EXPECT_EQ(button("timerRecordButton").getTooltip(), "Starts timer or input triggered recording.");
    EXPECT_EQ(dynamic_cast<ui::IconButton&>(button("monitorButton")).getFlags(), 3);
    EXPECT_EQ(childAs<juce::ComboBox>(panel, "inputCombo").getText(), "Virtual Device");

    // The pixel at (2, 340) lies left of the insert button, which starts at x 16, and below the
    // button row, which ends at y 336. What it shows is the panel's own background and no child.
    const auto cornerAlpha = [&] { return panel.createComponentSnapshot({2, 340, 1, 1}).getPixelAt(0, 0).getAlpha(); };
    EXPECT_EQ(cornerAlpha(), 255);
    panel.setRecordingState(true);
    EXPECT_TRUE(panel.areCommitButtonsHidden());
    for (const char* id : {"insertButton", "overWriteButton", "discardButton"})
        EXPECT_FALSE(button(id).isVisible()) << id;
    EXPECT_EQ(cornerAlpha(), 0); // the embedding page paints the background
    panel.setRecordingState(false);
    EXPECT_TRUE(button("overWriteButton").isVisible());
}

TEST_F(RecorderComponentTest, TheMeterMovesBeforeRecordingWhileTheTimeStaysAtZero)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    // A steady sine replaces the counter, whose values grow far beyond full scale. Its amplitude
    // of 0.5 should bring the peak above the 0.4 awaited below.
    device->setInputSignal(0, VirtualInputSignal::sine(1000.0, 0.5f));
    device->setInputSignal(1, VirtualInputSignal::sine(1000.0, 0.5f));
    device->step(40);
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return !panel.getLevelMeter().getPeak().empty() && panel.getLevelMeter().getPeak()[0] > 0.4f; }));
    // Gives the display more time to react to the running input, so a time label that wrongly
    // followed the device would have moved by now.
    pumpMessages(60);
    EXPECT_EQ(label("timeLabel").getText(), "00:00:00:000");
    EXPECT_EQ(label("stateLabel").getText(), "Paused");
    EXPECT_EQ(audio().getRecordedLength(), 0);
    EXPECT_EQ(panel.getTakeRegion(), nullptr);
}

TEST_F(RecorderComponentTest, ShowsTheRecordingStateInTextColourAndToggles)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    expectState("Paused", 0xffffffff, false);
    // 200 callbacks of 441 frames are 88200 frames, which is the 2 s expected in the time label.
    recordFor(200);
    expectState("Recording", 0xffffa500, true);
    EXPECT_EQ(label("timeLabel").getText(), "00:00:02:000");
    click("pauseButton");
    expectState("Paused", 0xffffffff, false);

    ScriptedModals modals;
    // Registered before the click, as the dialog is opened and answered while the click is being
    // handled. The start button is pressed inside the modal run so that the dialog can end.
    modals.answerComponent(
        [](juce::Component& component)
        {
            auto& dialog = dynamic_cast<TimerRecordSettingsComponent&>(component);
            EXPECT_TRUE(dialog.isOnDesktop());
            EXPECT_TRUE(dialog.isVisible());
            childAs<juce::ToggleButton>(dialog, "waitToggle").triggerClick();
            return runModalWhile(dialog, [&] { clickButton(dialog, "startTimerButton"); });
        });
    click("timerRecordButton");
    device->step(1);
    EXPECT_EQ(audio().getTimerRecordSettings().startMode, AudioIO::StartAfterDelay);
    // Waiting for the timer counts as recording for the two toggles, and the take's region already
    // exists at this point; only the text and the colour tell this state from a running take.
    expectState("Timer record", 0xff4682b4, true);
    EXPECT_NE(panel.getTakeRegion(), nullptr);
}

// The readouts follow the engine by themselves: its state notices raise the display's flag, and while a take runs
// each poll shows the time again.
TEST_F(RecorderComponentTest, TheReadoutsFollowTheEngineWithoutBeingAsked)
{
    // No call to updateDisplay may be added to this test, or it would pass even with a display
    // that never refreshes itself. The exact times can be awaited without overshooting, because
    // the device stands still between steps.
    makeRecorder(makeClip());
    recordFor(100);
    EXPECT_TRUE(pumpMessagesUntil([&] { return label("stateLabel").getText() == "Recording"; }));
    EXPECT_TRUE(pumpMessagesUntil([&] { return label("timeLabel").getText() == "00:00:01:000"; }));
    device->step(100);
    EXPECT_TRUE(pumpMessagesUntil([&] { return label("timeLabel").getText() == "00:00:02:000"; }));
    click("pauseButton");
    EXPECT_TRUE(pumpMessagesUntil([&] { return label("stateLabel").getText() == "Paused"; }));
    EXPECT_FALSE(button("recordButton").getToggleState());
}

TEST_F(RecorderComponentTest, PauseThenRecordContinuesTheTakeAndDropsItsEarlierLabels)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    recordFor(100);
    const auto take = panel.getTakeRegion();
    ASSERT_NE(take, nullptr);
    click("addLabelButton");
    EXPECT_EQ(panel.getTakeLabels().anchors.size(), 1u);
    click("pauseButton");
    // These 50 callbacks arrive while paused and must not count: the length expected below is 200
    // callbacks, 88200 frames, and not 250.
    device->step(50);
    recordFor(100);
    EXPECT_EQ(panel.getTakeRegion(), take);
    EXPECT_EQ(audio().getRecordedLength(), 200 * callbackFrames);
    EXPECT_TRUE(panel.getTakeLabels().anchors.empty());
}

TEST_F(RecorderComponentTest, DeviceSettingsOpenInAWindowThatCloseWithTheirPanel)
{
    RecorderComponent& panel = makeRecorder(makeClip(rate, 44100));
    // Finds the window through the page's parent. The safe pointer turns null when the window is
    // deleted, which is how the checks below detect the deletion without touching a dead object.
    const auto windowOfPage = [&]
    {
        auto* page = panel.getDeviceSettingsComponent();
        return juce::Component::SafePointer<ui::FloatingDesktopWindow>(
            page != nullptr ? dynamic_cast<ui::FloatingDesktopWindow*>(page->getParentComponent()) : nullptr);
    };
    click("deviceSettingsButton");
    auto first = windowOfPage();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(dynamic_cast<AudioDeviceSettingsComponent*>(panel.getDeviceSettingsComponent()) != nullptr);
    EXPECT_EQ(first->getName(), "Audio device settings");
    EXPECT_TRUE(first->isOnDesktop());
    // A window that owned its content would delete the page on closing, while the panel still
    // refers to it.
    EXPECT_FALSE(first->isContentOwned());
    // Closing the window hides the page, which the panel keeps.
    first->userTriedToCloseWindow();
    EXPECT_EQ(first, nullptr);
    ASSERT_NE(panel.getDeviceSettingsComponent(), nullptr);
    EXPECT_FALSE(panel.getDeviceSettingsComponent()->isVisible());

    click("deviceSettingsButton");
    auto second = windowOfPage();
    click("deviceSettingsButton"); // a new page replaces the earlier one and its window
    auto third = windowOfPage();
    EXPECT_EQ(second, nullptr);
    ASSERT_NE(third, nullptr);
    // Destroying the panel has to take the open window along. TearDown later resets the same
    // pointer, which has no effect once it is empty.
    recorder.reset();
    EXPECT_EQ(third, nullptr);
}

// One way to commit a take: the id of the button to click and whether the take is expected to
// replace audio or to push it back.
struct CommitRow
{
    const char* button;
    bool overwrite;
};

class RecorderCommitTest : public RecorderComponentTest, public ::testing::WithParamInterface<CommitRow>
{
};

// The take goes in at the insert position frame for frame; its label lies 2 s in; one undo step takes it all back.
TEST_P(RecorderCommitTest, CommitsTheTakeAsOneUndoStep)
{
    const bool overwrite = GetParam().overwrite;
    RecorderComponent& panel = makeRecorder(makeClip());
    panel.setInsertPosition(1000000);
    const float first = recordFor(200);
    click("addLabelButton");
    device->step(100);
    // Taken before the commit, so it is the state that undo has to restore: the new label gone and
    // shifted anchors back in their places.
    const auto before = anchorsOf(*clip);
    click(GetParam().button);
    EXPECT_FALSE(panel.isVisible());

    // 300 callbacks make 132300 frames. Insert therefore grows the clip from 2000000 to 2132300
    // frames, while overwrite leaves the length alone.
    const std::int64_t take = 300 * callbackFrames;
    ASSERT_EQ(clip->getLength(), overwrite ? clipFrames : clipFrames + take);
    const auto samples = readClip(*clip);
    for (std::int64_t f = 0; f < clip->getLength(); ++f)
    {
        const bool inTake = f >= 1000000 && f < 1000000 + take;
        // Maps a frame outside the take to where it came from. After an insert, frame 1132300 is
        // the first one behind the take and comes from 1132300 - 132300 = 1000000. With overwrite,
        // or before the insert position, nothing has moved.
        const std::int64_t source = !inTake && !overwrite && f >= 1000000 ? f - take : f;
        const float left = inTake ? first + static_cast<float>(f - 1000000) : markedSample(0, source);
        const float right = inTake ? -left : markedSample(1, source);
        ASSERT_EQ(samples.getReadPointer(0)[f], left) << f;
        ASSERT_EQ(samples.getReadPointer(1)[f], right) << f;
    }
    const std::int64_t shift = overwrite ? 0 : take;
    // The new label was set after 200 callbacks, so it lies at 1000000 + 88200 = 1088200 in both
    // modes. Insert moves the anchors behind the take by 132300, the split from 1200000 to 1332300
    // and the second label from 1500000 to 1632300; the one at 500000 stays.
    const std::set<std::tuple<int, std::int64_t, std::string>> expected{{0, 500000, "Label 1"},
                                                                        {3, 1200000 + shift, "Side B"},
                                                                        {0, 1500000 + shift, "Label 2"},
                                                                        {0, 1088200, "Label 3"}};
    EXPECT_EQ(anchorsOf(*clip), expected);
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps()[0].name, "Record audio");

    ASSERT_TRUE(clip->undo());
    EXPECT_EQ(clip->getLength(), clipFrames);
    EXPECT_EQ(anchorsOf(*clip), before);
    const auto restored = readClip(*clip);
    // Checks a sample of frames over the whole length, including those that overwrite had replaced
    // and those that insert had moved.
    for (std::int64_t f = 0; f < clipFrames; f += 997)
        ASSERT_EQ(restored.getReadPointer(1)[f], markedSample(1, f)) << f;
}

INSTANTIATE_TEST_SUITE_P(Buttons, RecorderCommitTest,
                         ::testing::Values(CommitRow{"insertButton", false}, CommitRow{"overWriteButton", true}),
                         [](const auto& testInfo)
                         { return std::string(testInfo.param.overwrite ? "Overwrite" : "Insert"); });

TEST_F(RecorderComponentTest, DiscardOrCommittingWithoutATakeChangesNothing)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    // Finishing before any take exists must be accepted and leave the clip as it is; the call
    // after the discard below repeats this for a take that was thrown away.
    panel.finishRecording(false);
    recordFor(100);
    click("discardButton");
    EXPECT_EQ(panel.getTakeRegion(), nullptr);
    EXPECT_EQ(audio().getRecordedLength(), 0);
    panel.finishRecording(true);
    // A take of no frames adds no step either.
    panel.setVisible(true);
    // Starts a take but delivers no callback, so a region exists while its length is zero.
    recordFor(0);
    panel.finishRecording(false);
    EXPECT_EQ(clip->getLength(), clipFrames);
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_EQ(anchorsOf(*clip).size(), 3u);
}

// A take after an inserted one starts at time 0, so its labels are not placed a whole take too late.
TEST_F(RecorderComponentTest, ANewTakeRestartsTheTime)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    recordFor(100);
    panel.finishRecording(false);
    recordFor(50);
    click("addLabelButton");
    EXPECT_EQ(audio().getRecordedLength(), 50 * callbackFrames);
    // Label positions count from the start of their take. The label belongs at 50 * 441 = 22050; a
    // time carried over from the first take would put it at 66150.
    EXPECT_EQ(panel.getTakeLabels().anchors.front()->getPosition(), 50 * callbackFrames);
    panel.finishRecording(false);
    EXPECT_EQ(clip->getUndoSteps().size(), 2u);
    // Committing again without a new take inserts nothing twice.
    panel.finishRecording(false);
    // Both takes together are 150 callbacks, 66150 frames, so the clip ends at 2066150. A take
    // inserted twice would show up here.
    EXPECT_EQ(clip->getLength(), clipFrames + 150 * callbackFrames);
}

TEST_F(RecorderComponentTest, WithoutANewRegionRecordingDoesNotStart)
{
    makeRecorder(makeClip());
    // Has to stay alive until the end of the test: as long as this region is held, the panel
    // cannot get one of its own and the click below must fail.
    const auto held = clip->createTemporaryAudio(); // the store makes one region at a time
    ASSERT_NE(held, nullptr);
    ScriptedModals modals;
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, errorTitle);
            EXPECT_EQ(request.message, "Unable to create new audio segment.");
            EXPECT_EQ(request.buttons, juce::StringArray("OK"));
            return 0;
        });
    click("recordButton");
    EXPECT_EQ(audio().getRecordingState(), AudioIO::NotRecording);
    EXPECT_EQ(recorder->getTakeRegion(), nullptr);
}

// Without a device in the clip's format nothing would be kept: the engine's reason is shown instead of "Recording".
TEST_F(RecorderComponentTest, ARefusedRecordingTargetIsReportedAndRecordingDoesNotStart)
{
    // Set before the recorder and its engine are created. The device lists 48000 Hz among its
    // rates, so the refusal comes from this call and carries a reason that the panel can pass on.
    device->refuseRate(48000.0, "The device cannot run at 48000 Hz");
    makeRecorder(makeClip(48000.0, 100000));
    ScriptedModals modals;
    modals.answerMessageBox(
        [this](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, errorTitle);
            EXPECT_FALSE(request.message.isEmpty());
            // Compared with the engine's own text, so the wording may change as long as the panel
            // shows the same reason.
            EXPECT_EQ(request.message, audio().getLastError());
            return 0;
        });
    click("recordButton");
    recorder->updateDisplay();
    EXPECT_EQ(audio().getRecordingState(), AudioIO::NotRecording);
    EXPECT_EQ(label("stateLabel").getText(), "Paused");
    EXPECT_EQ(recorder->getTakeRegion(), nullptr);
}

TEST_F(RecorderComponentTest, ARefusedInputDeviceIsReportedAndTheChoiceGoesBack)
{
    makeRecorder(makeClip());
    auto& combo = childAs<juce::ComboBox>(*recorder, "inputCombo");
    ASSERT_EQ(combo.getNumItems(), 2);
    device->refuseNextOpen("Second Device is busy");
    ScriptedModals modals;
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, errorTitle);
            EXPECT_TRUE(request.message.contains("Second Device is busy")) << request.message;
            return 0;
        });
    // Synchronous notification runs the change handler inside this call, so the refused open and
    // its message box happen here. The combo must then follow the engine's actual device and not
    // keep the entry just picked.
    combo.setSelectedItemIndex(1, juce::sendNotificationSync);
    pumpMessages(20);
    EXPECT_EQ(combo.getText(), audio().getInputDeviceName());
    EXPECT_EQ(combo.getText(), "Virtual Device");
}

// A take whose writes failed (a full disk) gives no segments: the clip and its undo list stay as they were.
TEST_F(RecorderComponentTest, ATakeLostToAFullDiskLeavesTheClipAlone)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    panel.setInsertPosition(1000000);
    const auto storeEnd = clip->getStore()->getAudioEnd();
    {
        // Leaves 65536 bytes of room, while 400 callbacks are 176400 stereo frames and exceed that
        // even at one byte per sample. The limit must last until the commit click, which reports
        // the failed writes, and end before the next take, which has to succeed.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(storeEnd + 65536));
        recordFor(400);
        ScriptedModals modals;
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.title, errorTitle);
                EXPECT_EQ(request.message, "Unable to write to temporary file. Please check your temporary file folder "
                                           "setting in the Preferences (Edit menu)");
                return 0;
            });
        click("overWriteButton");
    }
    EXPECT_EQ(clip->getLength(), clipFrames);
    EXPECT_TRUE(clip->getUndoSteps().empty());
    const auto samples = readClip(*clip);
    // Covers the range from 1000000 to 1176400 that a successful overwrite would have replaced.
    for (std::int64_t f = 1000000; f < 1000000 + 400 * callbackFrames; f += 101)
        ASSERT_EQ(samples.getReadPointer(0)[f], markedSample(0, f)) << f;
    // The failed region does not block the next take.
    panel.setVisible(true);
    recordFor(10);
    panel.finishRecording(false);
    EXPECT_EQ(clip->getUndoSteps().size(), 1u);
}

/** Forwards to the take's own writer once released: a disk that stalls. */
class StallingTakeWriter final : public audio::BaseAudioWriter
{
public:
    // Keeps a reference to the flag and shares ownership of the gate and the inner writer; the
    // flag's owner has to outlive the calls to write.
    StallingTakeWriter(std::shared_ptr<audio::BaseAudioWriter> takeWriter, std::shared_future<void> gate,
                       std::atomic<bool>& reached)
        : inner(std::move(takeWriter)), stalled(std::move(gate)), stallReached(reached)
    {
    }
    int write(const audio::Signal32& block) override
    {
        // The flag is raised before the wait, since the test releases the gate only after it has
        // seen the flag. Once the gate is open it stays open, so later blocks pass straight
        // through.
        stallReached = true;
        stalled.wait();
        return inner->write(block);
    }

private:
    std::shared_ptr<audio::BaseAudioWriter> inner;
    std::shared_future<void> stalled;
    std::atomic<bool>& stallReached;
};

// Replaces the take's writer with a stalling one and gives the test the two ends it needs: a flag
// saying that the writer is stuck and a promise to let it go on.
class StallingRecorder final : public RecorderComponent
{
public:
    using RecorderComponent::RecorderComponent;
    std::promise<void> release;
    std::atomic<bool> stalled{false};

protected:
    std::shared_ptr<audio::BaseAudioWriter> createTakeWriter(audio::TemporaryAudio& take) override
    {
        // Wraps the writer the panel would normally use, so everything that passes the gate is
        // stored as in a real take.
        return std::make_shared<StallingTakeWriter>(RecorderComponent::createTakeWriter(take), gate, stalled);
    }

private:
    // Must be declared after the promise, because members are initialised in declaration order.
    // The future can be taken from a promise once only, so it is kept in shared form and handed to
    // each writer.
    std::shared_future<void> gate = release.get_future().share();
};

// One answer to the question about missing audio: the suffix of the test's name, the caption of
// the button to press and whether the take should end up in the clip.
struct GapRow
{
    const char* name;
    const char* answer;
    bool kept;
};

class RecorderGapTest : public RecorderComponentTest, public ::testing::WithParamInterface<GapRow>
{
};

// Regression: a take whose writer fell more than the queue's 32 s behind lost frames that nobody read, and was
// committed with its holes as if whole. Now the user is told how many seconds are missing and chooses.
TEST_P(RecorderGapTest, ATakeThatLostFramesIsCommittedOnlyWhenTheUserKeepsIt)
{
    // Repeats the steps of makeRecorder, which would build a plain panel instead of the stalling
    // one.
    AudioIO& engine = createAudioIO();
    feedCounter(*device);
    clip = makeClip();
    auto stalling = std::make_unique<StallingRecorder>(engine, clip);
    // Stays valid after the move below, as that hands over the pointer and leaves the object where
    // it is. It gives access to the flag and the promise, which the base type lacks.
    auto& panel = *stalling;
    recorder = std::move(stalling);
    recorder->setVisible(true);
    pumpMessages(10);
    // Past the writer's first batch, which it then cannot write; then 36 s more, 4 s beyond what the queue holds.
    recordFor(200);
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.stalled.load(); }));
    ASSERT_EQ(device->step(36 * 100), 36 * 100);
    const std::int64_t lost = engine.getLostRecordedFrames();
    // Asks for more than 3 s, 132300 frames, instead of an exact amount, because the batch the
    // writer already holds also affects how much fits into the queue.
    ASSERT_GT(lost, 3 * 44100);
    // Comes after the loss has been read and before the commit, so that the writer can store
    // everything still queued; the expected length counts on those frames.
    panel.release.set_value();
    ScriptedModals modals;
    modals.answerMessageBox(
        [this, lost](const ui::MessageBoxRequest& request)
        {
            // One decimal, as in the message: 176400 lost frames would read as 4.0 seconds.
            const juce::String seconds(static_cast<double>(lost) / rate, 1);
            EXPECT_TRUE(request.message.contains(seconds + " seconds of audio were lost")) << request.message;
            EXPECT_EQ(request.buttons, juce::StringArray("Keep", "Discard"));
            // A message box is answered with the index of the button: 0 for Keep and 1 for
            // Discard.
            return request.buttons.indexOf(GetParam().answer);
        });
    click("insertButton");
    EXPECT_EQ(modals.pending(), 0u);
    EXPECT_EQ(recorder->getTakeRegion(), nullptr);
    // The device delivered 200 + 3600 = 3800 callbacks, 1675800 frames. What was not lost is
    // joined into the take, so a loss of 176400 would leave 1499400 frames to insert.
    const std::int64_t kept = std::int64_t{38 * 100} * callbackFrames - lost;
    EXPECT_EQ(clip->getLength(), GetParam().kept ? clipFrames + kept : clipFrames);
    EXPECT_EQ(clip->getUndoSteps().size(), GetParam().kept ? 1u : 0u);
    EXPECT_EQ(engine.getLostRecordedFrames(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, RecorderGapTest,
                         ::testing::Values(GapRow{"Keep", "Keep", true}, GapRow{"Discard", "Discard", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Regression: recording into an empty document showed "Recording", kept nothing, and Insert did nothing. The
// clip now takes the device's rate and channels inside the take's change, which undo takes back.
TEST_F(RecorderComponentTest, AnEmptyClipTakesTheDeviceFormatWithItsFirstTake)
{
    // This clip has neither channels nor a rate, so the recording target must come from the
    // device.
    RecorderComponent& panel = makeRecorder(std::make_shared<audio::AudioClip>());
    const float first = recordFor(100);
    expectState("Recording", 0xffffa500, true);
    ASSERT_NE(panel.getTakeRegion(), nullptr);
    EXPECT_EQ(audio().getRecordedLength(), 100 * callbackFrames);
    click("insertButton");
    EXPECT_EQ(clip->getFormat(), stereoFormat(rate));
    ASSERT_EQ(clip->getLength(), 100 * callbackFrames);
    const auto samples = readClip(*clip);
    for (int f = 0; f < 100 * callbackFrames; f += 37)
    {
        ASSERT_EQ(samples.getReadPointer(0)[f], first + static_cast<float>(f)) << f;
        ASSERT_EQ(samples.getReadPointer(1)[f], -(first + static_cast<float>(f))) << f;
    }
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    ASSERT_TRUE(clip->undo());
    // Undo must also take back the format, not just the audio, or the document would stay stereo
    // after its first take is undone.
    EXPECT_EQ(clip->getNumChannels(), 0);
    EXPECT_EQ(clip->getLength(), 0);
}

TEST_F(RecorderComponentTest, ScreenshotWhileRecording)
{
    RecorderComponent& panel = makeRecorder(makeClip());
    // Different amplitudes give the two meter channels different levels, so swapped or merged
    // channels would change the picture.
    device->setInputSignal(0, VirtualInputSignal::sine(441.0, 0.5f));
    device->setInputSignal(1, VirtualInputSignal::sine(441.0, 0.25f));
    recordFor(300);
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return !panel.getLevelMeter().getPeak().empty() && panel.getLevelMeter().getPeak()[0] > 0.45f; }));
    pumpMessages(100);
    // The stepped device stands still here, so the label shows the 3 s of the 300 callbacks in
    // each run.
    panel.updateDisplay();
    KELM_EXPECT_SCREENSHOT(panel, "recorder-recording");
}
// Panels come and go while the device thread records: half commit their take, half are destroyed mid-take, and
// half of each have their device settings window open.
TEST_F(RecorderComponentTest, HundredRecordersComeAndGoOnATimedDevice)
{
    // From here the device delivers frames on its own thread, so exact counts are not known in
    // advance and the test must read lengths from the engine.
    device->setTimed(8.0);
    AudioIO& audio = createAudioIO();
    feedCounter(*device);
    clip = makeClip(rate, 44100);
    std::int64_t expectedLength = clip->getLength();
    int commits = 0;
    for (int i = 0; i < 100; ++i)
    {
        auto panel = std::make_unique<RecorderComponent>(audio, clip);
        panel->setVisible(true);
        // Together with the parity check below this gives four equal groups: i % 4 == 0 opens the
        // window and commits, 1 opens it and is destroyed mid-take, 2 only commits, 3 is only
        // destroyed.
        if (i % 4 < 2)
            clickButton(*panel, "deviceSettingsButton");
        clickButton(*panel, "recordButton");
        // The result is left unchecked: if no frame arrives in time, the take is empty and adds no
        // undo step, which the count of commits allows for.
        pumpMessagesUntil([&] { return audio.getRecordedLength() > 0; }, 1000);
        if (i % 2 == 0)
        {
            clickButton(*panel, "insertButton");
            // Read after the click, because frames keep coming in until the commit ends the
            // recording; a value read earlier could be too small.
            expectedLength += audio.getRecordedLength();
            commits += audio.getRecordedLength() > 0 ? 1 : 0;
            EXPECT_EQ(clip->getLength(), expectedLength) << i;
        }
        // For odd i the take is still running. The panel has to stop it and give up its region,
        // since the store makes one region at a time and the next panel records into the same
        // clip.
        panel.reset();
    }
    EXPECT_EQ(static_cast<int>(clip->getUndoSteps().size()), commits);
    // At most 50 of the 100 panels commit. The bound accepts a few empty takes but fails if
    // recording mostly did not start.
    EXPECT_GT(commits, 40);
    // The last panel, i = 99, was destroyed while recording, so this shows that destruction alone
    // stops the engine.
    EXPECT_EQ(audio.getRecordingState(), AudioIO::NotRecording);
}
} // namespace
} // namespace kelm::test::recordercomponenttest
