/*
 * Tests the timer record dialog against the settings kept by AudioIO: what it shows when built,
 * how its toggles and editor texts become settings again, and which way of closing it stores them.
 * A dialog takes its values from AudioIO on construction, and the edits reach AudioIO through
 * applySettings() or the start button. The tests therefore set the settings first, build the
 * dialog, pump messages where a control reports asynchronously, and only then act and compare.
 */
#include "audio_io/TimerRecordSettingsComponent.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/audio_io/RecorderTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace kelm::test::timerrecordsettingscomponenttest
{
namespace
{
using R = juce::Rectangle<int>;

// Compares field by field, the float threshold included, so a threshold used with it has to
// survive the slider unchanged.
bool sameSettings(const AudioIO::TimerRecordSettings& a, const AudioIO::TimerRecordSettings& b)
{
    return a.startMode == b.startMode && a.startDelay == b.startDelay && a.stopMode == b.stopMode &&
           a.stopTime == b.stopTime && a.silenceDuration == b.silenceDuration &&
           a.silenceThreshold == b.silenceThreshold;
}

juce::String editorText(juce::Component& dialog, const char* id)
{
    return childAs<juce::TextEditor>(dialog, id).getText();
}

bool isOn(juce::Component& dialog, const char* id)
{
    return childAs<juce::ToggleButton>(dialog, id).getToggleState();
}

class TimerRecordSettingsComponentTest : public VirtualDeviceTest
{
};

TEST_F(TimerRecordSettingsComponentTest, ShowsTheDefaultSettingsInItsLayout)
{
    AudioIO& audio = createAudioIO();
    TimerRecordSettingsComponent dialog(audio);
    pumpMessages(20); // the slider's asynchronous notification
    EXPECT_EQ(dialog.getName(), "Timer Record Settings");
    EXPECT_EQ(dialog.getWidth(), 600);
    EXPECT_EQ(dialog.getHeight(), 400);
    EXPECT_TRUE(dialog.isOpaque());
    EXPECT_TRUE(isOn(dialog, "immediateStartToggle"));
    EXPECT_FALSE(isOn(dialog, "waitForSignalToggle"));
    EXPECT_FALSE(isOn(dialog, "waitToggle"));
    EXPECT_TRUE(isOn(dialog, "noAutoStopToggle"));
    EXPECT_FALSE(isOn(dialog, "stopOnSilenceToggle"));
    EXPECT_FALSE(isOn(dialog, "stopAfterToggle"));
    // Times are kept in seconds and shown split into minutes and seconds: the default delay of 10
    // reads 0 and 10, and a stop time of 600 reads 10 and 0.
    EXPECT_EQ(editorText(dialog, "startAfterMinutesEditor"), "0");
    EXPECT_EQ(editorText(dialog, "startAfterSecondsEditor"), "10");
    EXPECT_EQ(editorText(dialog, "stopAfterMinutesEditor"), "10");
    EXPECT_EQ(editorText(dialog, "stopAfterSecondsEditor"), "0");
    EXPECT_EQ(editorText(dialog, "stopSilenceDurationEditor"), "5");
    auto& slider = childAs<juce::Slider>(dialog, "silenceThresholdSlider");
    EXPECT_DOUBLE_EQ(slider.getValue(), -48.0);
    EXPECT_DOUBLE_EQ(slider.getMinimum(), -96.0);
    EXPECT_DOUBLE_EQ(slider.getMaximum(), 0.0);
    EXPECT_DOUBLE_EQ(slider.getInterval(), 0.1);
    EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ(slider.getTextBoxWidth(), 60);
    EXPECT_EQ(slider.getTextBoxHeight(), 20);
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), "-48.0");

    EXPECT_EQ(dialog.findChildWithID("startTimerButton")->getBounds(), R(16, 352, 184, 28));
    EXPECT_EQ(dialog.findChildWithID("cancelButton")->getBounds(), R(216, 352, 136, 28));
    EXPECT_EQ(dialog.findChildWithID("silenceThresholdSlider")->getBounds(), R(208, 304, 360, 24));
    // The repeated labels keep their ids; they are told apart by their order: silence, stop time, start delay.
    const auto seconds = childrenWithId(dialog, "secondsLabel");
    const auto minutes = childrenWithId(dialog, "minuteLabel");
    ASSERT_EQ(seconds.size(), 3u);
    ASSERT_EQ(minutes.size(), 2u);
    EXPECT_EQ(seconds[0]->getBounds(), R(316, 224, 184, 24));
    EXPECT_EQ(seconds[1]->getBounds(), R(468, 256, 80, 24));
    EXPECT_EQ(seconds[2]->getBounds(), R(465, 115, 80, 24));
    EXPECT_EQ(minutes[0]->getBounds(), R(316, 256, 104, 24));
    EXPECT_EQ(minutes[1]->getBounds(), R(313, 115, 104, 24));
    auto& label = dynamic_cast<juce::Label&>(*seconds[0]);
    EXPECT_EQ(label.getText(), "seconds");
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 15.0f);
    EXPECT_EQ(label.getJustificationType(), juce::Justification::centredLeft);
    // Counts the direct children, so adding or removing a control means updating this number as
    // well as the layout.
    EXPECT_EQ(dialog.getNumChildComponents(), 22);

    KELM_EXPECT_SCREENSHOT(dialog, "timer-record-dialog");
}

// The start rows are, top to bottom, modes 0, 2 and 1; the stop rows likewise.
TEST_F(TimerRecordSettingsComponentTest, EveryModePairRoundTrips)
{
    AudioIO& audio = createAudioIO();
    // Indexed by mode, not by place on screen: mode 1 is the delay or stop time row, although it
    // stands below mode 2.
    const char* startRows[] = {"immediateStartToggle", "waitToggle", "waitForSignalToggle"};
    const char* stopRows[] = {"noAutoStopToggle", "stopAfterToggle", "stopOnSilenceToggle"};
    for (int startMode = 0; startMode < 3; ++startMode)
        for (int stopMode = 0; stopMode < 3; ++stopMode)
        {
            // 75 s must show as 1 min 15 s, and 3723 s as 62 min 3 s, since minutes are not
            // carried into hours. The threshold of -30.5 lies on the slider's 0.1 grid (655 steps
            // above -96) and is exact in float, so it can come back equal.
            AudioIO::TimerRecordSettings settings{startMode, 75, stopMode, 3723, 9, -30.5f};
            audio.setTimerRecordSettings(settings);
            TimerRecordSettingsComponent dialog(audio);
            pumpMessages(5);
            EXPECT_TRUE(isOn(dialog, startRows[startMode])) << startMode << stopMode;
            EXPECT_TRUE(isOn(dialog, stopRows[stopMode])) << startMode << stopMode;
            EXPECT_EQ(editorText(dialog, "startAfterMinutesEditor"), "1");
            EXPECT_EQ(editorText(dialog, "startAfterSecondsEditor"), "15");
            EXPECT_EQ(editorText(dialog, "stopAfterMinutesEditor"), "62");
            EXPECT_EQ(editorText(dialog, "stopAfterSecondsEditor"), "3");
            // Puts the defaults back while the dialog still holds the values it read, so the
            // comparison passes only if applySettings() writes every field.
            audio.setTimerRecordSettings({});
            dialog.applySettings();
            EXPECT_TRUE(sameSettings(audio.getTimerRecordSettings(), settings)) << startMode << stopMode;
        }
}

TEST_F(TimerRecordSettingsComponentTest, EditorsAreReadAsLeadingIntegers)
{
    // Leading white space and a sign are accepted, and reading ends at the first character that is
    // no digit. Text without leading digits gives 0, and a number too large for int stops at its
    // limit instead of wrapping.
    const std::pair<const char*, int> rows[] = {{"1.5", 1},
                                                {"abc", 0},
                                                {" -5", -5},
                                                {"+7s", 7},
                                                {"", 0},
                                                {"\t42", 42},
                                                {"99999999999", INT_MAX},
                                                {"-99999999999", INT_MIN}};
    AudioIO& audio = createAudioIO();
    TimerRecordSettingsComponent dialog(audio);
    for (const auto& [text, expected] : rows)
    {
        childAs<juce::TextEditor>(dialog, "stopSilenceDurationEditor").setText(text);
        dialog.applySettings();
        // The number is stored as read, negative values and the int limits included; the dialog
        // does not clamp it.
        EXPECT_EQ(audio.getTimerRecordSettings().silenceDuration, expected) << text;
    }

    childAs<juce::TextEditor>(dialog, "startAfterMinutesEditor").setText("1.5");
    childAs<juce::TextEditor>(dialog, "startAfterSecondsEditor").setText("abc");
    childAs<juce::TextEditor>(dialog, "stopAfterMinutesEditor").setText(" -5");
    childAs<juce::TextEditor>(dialog, "stopAfterSecondsEditor").setText("30");
    childAs<juce::TextEditor>(dialog, "stopSilenceDurationEditor").setText("2 s");
    dialog.applySettings();
    const auto settings = audio.getTimerRecordSettings();
    // The unreadable seconds count as 0: 1 * 60 + 0 = 60.
    EXPECT_EQ(settings.startDelay, 60);
    // The sign belongs to the minutes alone: -5 * 60 + 30 = -270.
    EXPECT_EQ(settings.stopTime, -270);
    EXPECT_EQ(settings.silenceDuration, 2);
}

// One way of ending the dialog, with the modal result it must return and whether the edits must be
// found in AudioIO afterwards.
struct EndRow
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; the dialog reaches
    // them as the argument.
    void (*act)(TimerRecordSettingsComponent& dialog);
    int expectedResult;
    bool stored;
};

TEST_F(TimerRecordSettingsComponentTest, OnlyTheStartButtonStoresTheSettings)
{
    const EndRow rows[] = {
        {"Start timer record", [](TimerRecordSettingsComponent& d) { clickButton(d, "startTimerButton"); }, 1, true},
        {"Cancel", [](TimerRecordSettingsComponent& d) { clickButton(d, "cancelButton"); }, 0, false},
        {"close button", [](TimerRecordSettingsComponent& d) { d.userTriedToCloseWindow(); }, 0, false},
    };
    AudioIO& audio = createAudioIO();
    for (const auto& row : rows)
    {
        // Without this reset the delay stored by the first row would still be there for the
        // cancelling rows, which expect the defaults.
        audio.setTimerRecordSettings({});
        TimerRecordSettingsComponent dialog(audio);
        childAs<juce::ToggleButton>(dialog, "waitToggle").triggerClick();
        childAs<juce::TextEditor>(dialog, "startAfterSecondsEditor").setText("30");
        // triggerClick() only posts the click, so the messages have to run before the dialog is
        // ended, or the toggle might not have changed yet.
        pumpMessages(10);
        EXPECT_EQ(runModalWhile(dialog, [&] { row.act(dialog); }), row.expectedResult) << row.name;
        const auto settings = audio.getTimerRecordSettings();
        EXPECT_EQ(settings.startMode, row.stored ? AudioIO::StartAfterDelay : AudioIO::StartImmediately) << row.name;
        // The minutes editor still holds the default 0, so a stored delay is 0 * 60 + 30 = 30;
        // otherwise the default of 10 stays.
        EXPECT_EQ(settings.startDelay, row.stored ? 30 : 10) << row.name;
        // The start button too only stores the settings and returns 1; starting the recording is
        // left to whoever opened the dialog.
        EXPECT_EQ(audio.getRecordingState(), AudioIO::NotRecording) << row.name;
    }
}
} // namespace
} // namespace kelm::test::timerrecordsettingscomponenttest
