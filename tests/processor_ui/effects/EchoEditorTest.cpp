/*
 * Checks the echo effect and its editor together, through the sound the processor produces and the
 * state the editor shows. A test writes parameters or drives the controls, lets posted refreshes
 * run, then reads the sketch, the fields, the parameters or the number of undo steps. Delays are
 * held in the chosen time unit, so a value means seconds or beats depending on the mode, and the
 * tempo decides how long a beat lasts. Audio tests set the formats before processing and find an
 * echo by the position of its peak sample.
 */
#include "processor_ui/effects/EchoProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kelm::test::echoeditortest
{
namespace
{
using audio::Echo;

constexpr const char* echoId = "{5D628F9F-F20B-4764-AAAD-E791BD7423D6}";
// Turns delays into sample positions: 0.25 s is 0.25 * 48000 = 12000.
constexpr double rate = 48000.0;

// The base fixture makes the processor and opens its editor during set-up, so test bodies start
// with both ready and the first refresh done.
class EchoEditorTest : public OpenEffectEditorTest
{
protected:
    EchoEditorTest() : OpenEffectEditorTest(echoId) {}

    // The cast is unchecked; it relies on the factory giving this id an EchoUI as its editor.
    EchoUI& echoEditor() { return static_cast<EchoUI&>(*editor); }
    ui::CurveEditor& display() { return child<ui::CurveEditor>("delayEditor"); }
    // Lets a test tell the gestures that record an undo step from those that don't.
    int steps() { return settings(*processor).getNumUndoSteps(); }
    // Writes with notification but without an undo step. The editor follows through a posted
    // refresh, so call settle() before looking at what it shows.
    void set(int index, float value) { processor->setParameterValue(index, value, nullptr, true); }

    /** The spikes of sketch channel c: (column, height) for every column with a non-zero value. */
    std::vector<std::pair<int, float>> spikes(int channel)
    {
        std::vector<std::pair<int, float>> found;
        const auto curve = display().getCurve(channel);
        EXPECT_NE(curve, nullptr);
        const int width = display().getWidth();
        // Point x runs from 0 to 1 over width - 1 intervals, so scaling by 503 at width 504 gives
        // the column back; rounding removes the float error.
        for (const auto& point : curve->points)
            if (point.y != 0.0f)
                found.emplace_back(juce::roundToInt(point.x * static_cast<float>(width - 1)), point.y);
        return found;
    }
};

// The dry signal is turned down to -60 dB so that the first tap's echo is the loudest thing after
// the impulse itself.
TEST_F(EchoEditorTest, EchoOfAnImpulseArrivesAfterTheTapDelay)
{
    const auto format = audio::makeChannelLayout(2, rate);
    ASSERT_TRUE(processor->setFormats(format, format));
    processor->setIntSetting(512);
    set(Echo::dryLevelIndex, -60.0f);
    set(Echo::tapDelayIndex, 0.25f);
    audio::Signal32 input(2, 24000, 0.0f);
    input.getWritePointer(0)[0] = 1.0f;
    input.getWritePointer(1)[0] = 1.0f;
    const auto output = processor->process(input, false);
    ASSERT_EQ(output.getNumFrames(), 24000);
    // Starts at 1 to skip the impulse's own sample. The strict comparison below keeps the earliest
    // of equal peaks.
    int loudest = 1;
    for (int t = 1; t < output.getNumFrames(); ++t)
        if (std::abs(output.getReadPointer(0)[t]) > std::abs(output.getReadPointer(0)[loudest]))
            loudest = t;
    // 0.25 s * 48000 = 12000 samples.
    EXPECT_EQ(loudest, 12000);
    EXPECT_NEAR(20.0 * std::log10(std::abs(output.getReadPointer(0)[loudest])), -6.0, 0.1);
}

TEST_F(EchoEditorTest, FreshEditorShowsTapOneAlone)
{
    EXPECT_EQ(editor->getWidth(), 720);
    EXPECT_EQ(display().getWidth(), 504);
    EXPECT_EQ(display().getHandleIds(), std::vector<int>{0});
    const auto handle = display().getHandle(0);
    // The default delay of 0.1 s over a visible range of 1 s.
    EXPECT_NEAR(handle.x, 0.1f, 1e-6f);
    EXPECT_NEAR(handle.y, 0.9f, 1e-6f);
    EXPECT_EQ(handle.size, 15.0f);
    EXPECT_EQ(handle.colour, juce::Colour(0xffeeac18));
    const auto left = spikes(0);
    ASSERT_EQ(left.size(), 1u);
    // 0.1 of the 504 columns is 50.4, which lands in column 50.
    EXPECT_EQ(left[0].first, 50);
    EXPECT_NEAR(left[0].second, 0.9f, 1e-6f);
    EXPECT_TRUE(spikes(1).empty());
    EXPECT_EQ(display().getCurve(0)->lineColour, juce::Colour(0xffffffff));
    EXPECT_EQ(child<juce::GroupComponent>("delayGroup").getText(), "Delay Tap 1");
    EXPECT_EQ(child<juce::ComboBox>("timeModeCombo").getText(), "Seconds");
    EXPECT_FALSE(child<juce::ComboBox>("snapModeCombo").isEnabled());
    EXPECT_EQ(child<juce::Button>("rangeButton").getButtonText(), "1.00");
    EXPECT_EQ(child<juce::TextEditor>("bpmTextEditor").getText(), "120.00");
    // Opening the editor must not record anything to undo.
    EXPECT_EQ(steps(), 0);
    int labels = 0;
    for (auto* component : editor->getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(component))
        {
            ++labels;
            EXPECT_EQ(label->getFont().getHeight(), 13.0f) << label->getName();
            EXPECT_EQ(label->getFont().getTypefaceStyle(), "Regular") << label->getName();
            EXPECT_FALSE(label->getFont().isBold()) << label->getName();
        }
    // Without this count the font checks would also pass if no label were found.
    EXPECT_EQ(labels, 9);
}

// Heights follow 1 + dB / 60, so a feedback of -6 dB lowers each repeat by 0.1: 0.9, 0.8, 0.7.
TEST_F(EchoEditorTest, SketchRepeatsWithFeedbackAndPingPong)
{
    set(Echo::tapDelayIndex, 0.25f);
    set(Echo::tapFeedbackIndex, -6.0f);
    set(Echo::tapChannelBounceIndex, 0.0f);
    settle();
    const auto left = spikes(0);
    ASSERT_EQ(left.size(), 3u);
    // A quarter of 504 columns is 126, and repeats are multiples of it. The fourth would fall on
    // 504, past the last column, 503, which is why there are three.
    const int columns[] = {126, 252, 378};
    const float heights[] = {0.9f, 0.8f, 0.7f};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(left[i].first, columns[i]);
        EXPECT_NEAR(left[i].second, heights[i], 1e-5f);
    }

    set(Echo::tapChannelBounceIndex, 1.0f);
    settle();
    // Bouncing sends every second echo to the other channel: 126 and 378 stay on the left, 252
    // moves to the right.
    EXPECT_EQ(spikes(0).size(), 2u);
    ASSERT_EQ(spikes(1).size(), 1u);
    EXPECT_EQ(spikes(1)[0].first, 252);
    EXPECT_EQ(display().getCurve(1)->lineColour, juce::Colour(0xff4682b4));

    // A delay at or beyond the range adds nothing.
    set(Echo::tapDelayIndex, 1.0f);
    settle();
    EXPECT_TRUE(spikes(0).empty());
    EXPECT_TRUE(spikes(1).empty());
}

TEST_F(EchoEditorTest, BeatsConvertAndSnapToTheGrid)
{
    set(Echo::tapDelayIndex, 0.5f);
    settle();
    // The synchronous notification runs the editor's handler before this call returns, so the
    // converted delay can be read without settle().
    child<juce::ComboBox>("timeModeCombo").setSelectedItemIndex(1, juce::sendNotificationSync);
    // At 120 BPM a beat lasts 0.5 s, so 0.5 s becomes 1 beat.
    EXPECT_NEAR(processor->getParameterValue(Echo::tapDelayIndex), 1.0f, 1e-5f);
    EXPECT_EQ(child<juce::Label>("delayLabel").getText(), "Delay\n(beats)");
    EXPECT_EQ(child<ui::Axis>("timeAxis").getTitle(), "Time (beats)");
    EXPECT_TRUE(child<juce::ComboBox>("snapModeCombo").isEnabled());
    const auto& menu = echoEditor().getRangeMenu();
    juce::PopupMenu::MenuItemIterator items(menu);
    std::vector<juce::String> texts;
    while (items.next())
        texts.push_back(items.getItem().text);
    EXPECT_EQ(texts.front(), "1/16");
    EXPECT_EQ(texts.back(), "8 beats");

    child<juce::ComboBox>("snapModeCombo").setSelectedItemIndex(3, juce::sendNotificationSync);
    // One step for the time unit and one for the snap mode; converting the delay adds none of its
    // own.
    EXPECT_EQ(steps(), 2);
    ui::CurveEditor::Handle handle = display().getHandle(0);
    handle.x = 0.3f; // 0.3 beats: the nearest half beat is 0.5
    echoEditor().handleMoved(&display(), 0, handle);
    EXPECT_NEAR(processor->getParameterValue(Echo::tapDelayIndex), 0.5f, 1e-5f);
    // Just below 0.75, the midpoint between 0.5 and 1, so it still goes down to 0.5. Together with
    // 0.3 going up, this shows rounding to the nearest line rather than always one way.
    handle.x = 0.74f;
    echoEditor().handleMoved(&display(), 0, handle);
    EXPECT_NEAR(processor->getParameterValue(Echo::tapDelayIndex), 0.5f, 1e-5f);
    // Moves of a handle reported this way add no undo step.
    EXPECT_EQ(steps(), 2);

    // In seconds the same drag is not snapped.
    child<juce::ComboBox>("timeModeCombo").setSelectedItemIndex(0, juce::sendNotificationSync);
    handle.x = 0.3f;
    echoEditor().handleMoved(&display(), 0, handle);
    EXPECT_NEAR(processor->getParameterValue(Echo::tapDelayIndex), 0.3f, 1e-5f);
}

// Both limits are excluded. Rejected text stays in the field as typed and nothing is stored under
// property 0, while an accepted tempo is stored and rewritten with two decimals.
TEST_F(EchoEditorTest, TempoIsTakenOnlyStrictlyBetween20And400)
{
    auto& bpm = child<juce::TextEditor>("bpmTextEditor");
    for (const char* text : {"20", "400", "abc", "nan", ""})
    {
        // Set without a change message, so only the return key below can submit the text.
        bpm.setText(text, false);
        echoEditor().textEditorReturnKeyPressed(bpm);
        EXPECT_EQ(bpm.getText(), text);
        EXPECT_FALSE(processor->hasProperty(0)) << text;
    }
    bpm.setText("399.5", false);
    echoEditor().textEditorReturnKeyPressed(bpm);
    EXPECT_FLOAT_EQ(processor->getFloat(0, 0.0f), 399.5f);
    EXPECT_EQ(bpm.getText(), "399.50");
    EXPECT_EQ(steps(), 0);
}

/** Where the loudest sample after the first of channel 0 is, for an impulse through the echo at 48 kHz. */
int loudestEchoOfAnImpulse(audio::BaseAudioProcessor& processor, int frames)
{
    // The caller must have set the formats and turned the dry level down, and frames must reach
    // past the expected echo.
    audio::Signal32 input(2, frames, 0.0f);
    input.getWritePointer(0)[0] = 1.0f;
    input.getWritePointer(1)[0] = 1.0f;
    const auto output = processor.process(input, false);
    int loudest = 1;
    for (int t = 1; t < output.getNumFrames(); ++t)
        if (std::abs(output.getReadPointer(0)[t]) > std::abs(output.getReadPointer(0)[loudest]))
            loudest = t;
    return loudest;
}

TEST_F(EchoEditorTest, ATypedTempoMovesTheEchoesInBeats)
{
    // The field showed the new tempo while the delays kept the old one until the time unit was switched.
    const auto format = audio::makeChannelLayout(2, rate);
    ASSERT_TRUE(processor->setFormats(format, format));
    processor->setIntSetting(512);
    set(Echo::dryLevelIndex, -60.0f);
    // The unit is switched before the delay is written, because switching converts delays: 1.0
    // written first would become 2 beats.
    child<juce::ComboBox>("timeModeCombo").setSelectedItemIndex(1, juce::sendNotificationSync);
    set(Echo::tapDelayIndex, 1.0f);
    // 60 / 120 * 48000 = 24000 samples.
    EXPECT_EQ(loudestEchoOfAnImpulse(*processor, 60000), 24000) << "one beat at 120 BPM";
    // Keeps echoes of this impulse out of the next measurement.
    processor->reset();

    // The editor needs a native window for keyboard focus and for the peer that receives the key
    // presses.
    editor->addToDesktop(0);
    editor->setVisible(true);
    settle(); // the refreshes the changes above asked for, which rewrite the field
    auto& bpm = child<juce::TextEditor>("bpmTextEditor");
    bpm.grabKeyboardFocus();
    ASSERT_TRUE(pumpMessagesUntil([&] { return bpm.hasKeyboardFocus(true); }, 5000)) << "no keyboard focus";
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    // Selects the whole text, so the digits replace the old tempo instead of being inserted into
    // it.
    EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0)));
    for (const juce::juce_wchar key : {'6', '0'})
        EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress(key, juce::ModifierKeys(), key)));
    EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey)));
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor->getFloat(0, 0.0f) == 60.0f; }, 5000)) << bpm.getText();
    EXPECT_EQ(bpm.getText(), "60.00");

    // 60 / 60 * 48000 = 48000, which is why the input is 60000 frames long.
    EXPECT_EQ(loudestEchoOfAnImpulse(*processor, 60000), 48000) << "one beat at 60 BPM";

    // A tempo the document sets when playback starts reaches them the same way.
    processor->reset();
    // Writes the property directly, bypassing the text field: 60 / 240 * 48000 = 12000.
    processor->setFloat(0, 240.0f, true);
    EXPECT_EQ(loudestEchoOfAnImpulse(*processor, 60000), 12000) << "one beat at 240 BPM";
}

// Double-clicking a handle switches its tap off; double-clicking the background switches on the
// lowest tap that is off, selects it and places it at the click.
TEST_F(EchoEditorTest, DoubleClicksSwitchTapsAndTheSelectionStaysATap)
{
    ui::CurveEditor::Handle handle = display().getHandle(0);
    echoEditor().handleDoubleClicked(&display(), 0, handle);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Echo::enableTapIndex), 0.0f);
    EXPECT_FALSE(display().hasHandle(0));

    set(Echo::enableTapIndex + 2, 1.0f);
    settle();
    // Taps 0 and 1 are off and 2 is on, so 0 is taken. Height 0.5 gives (0.5 - 1) * 60 = -30 dB.
    echoEditor().backgroundDoubleClicked(&display(), {0.5f, 0.5f});
    EXPECT_EQ(echoEditor().getSelectedTap(), 0);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Echo::enableTapIndex), 1.0f);
    EXPECT_NEAR(processor->getParameterValue(Echo::tapDelayIndex), 0.5f, 1e-5f);
    EXPECT_NEAR(processor->getParameterValue(Echo::tapGainIndex), -30.0f, 1e-4f);
    echoEditor().backgroundDoubleClicked(&display(), {0.25f, 1.0f});
    EXPECT_EQ(echoEditor().getSelectedTap(), 1);
    EXPECT_EQ(child<juce::GroupComponent>("delayGroup").getText(), "Delay Tap 2");

    // Taps run from 0 to 7; -1 and 8 lie just outside and leave the selection alone.
    echoEditor().handleSelected(&display(), -1);
    EXPECT_EQ(echoEditor().getSelectedTap(), 1);
    echoEditor().handleSelected(&display(), 8);
    EXPECT_EQ(echoEditor().getSelectedTap(), 1);
    EXPECT_EQ(steps(), 0);

    // triggerClick() only posts the click, so settle() must run before the result can be read.
    child<juce::Button>("nextTapButton").triggerClick();
    settle();
    EXPECT_EQ(echoEditor().getSelectedTap(), 2);
    child<juce::Button>("previousTapButton").triggerClick();
    settle();
    EXPECT_EQ(echoEditor().getSelectedTap(), 1);
    EXPECT_EQ(steps(), 2);

    // With tap 1 the only one on, the next button has nowhere else to go and the selection stays.
    for (int tap = 0; tap < 8; ++tap)
        set(Echo::enableTapIndex + tap, tap == 1 ? 1.0f : 0.0f);
    settle();
    child<juce::Button>("nextTapButton").triggerClick();
    settle();
    EXPECT_EQ(echoEditor().getSelectedTap(), 1);
    for (int tap = 0; tap < 8; ++tap)
        set(Echo::enableTapIndex + tap, 1.0f);
    settle();
    // All eight taps are on, so there is none left to switch on.
    echoEditor().backgroundDoubleClicked(&display(), {0.9f, 0.9f});
    EXPECT_EQ(echoEditor().getSelectedTap(), 1);
}

TEST_F(EchoEditorTest, RangeMenuSetsTheVisibleRange)
{
    ScriptedModals modals;
    // The choice is scripted before the click, since the menu opens while the click is being
    // handled.
    modals.chooseMenuItem("0.5 s");
    child<juce::Button>("rangeButton").triggerClick();
    settle();
    EXPECT_FLOAT_EQ(echoEditor().getVisibleRange(), 0.5f);
    EXPECT_EQ(child<juce::Button>("rangeButton").getButtonText(), "0.50");
    EXPECT_EQ(child<ui::Axis>("timeAxis").getMaximum(), 0.5);
    modals.dismissMenu();
    child<juce::Button>("rangeButton").triggerClick();
    settle();
    EXPECT_FLOAT_EQ(echoEditor().getVisibleRange(), 0.5f);
    EXPECT_EQ(steps(), 2);
}

TEST_F(EchoEditorTest, TogglesFlipTheSelectedTapAndPresetsRoundTrip)
{
    child<juce::Button>("channelBounceToggle").triggerClick();
    settle();
    // Bouncing is on by default, so one click turns it off.
    EXPECT_FLOAT_EQ(processor->getParameterValue(Echo::tapChannelBounceIndex), 0.0f);
    EXPECT_FALSE(child<juce::Button>("channelBounceToggle").getToggleState());
    EXPECT_EQ(steps(), 1);
    // The 1,000 writes end at i = 999, an odd index, so the last value written is -12.
    automate(*processor, Echo::echoLevelIndex, -3.0f, -12.0f);
    settle();
    EXPECT_DOUBLE_EQ(child<juce::Slider>("echoLevelSlider").getValue(), -12.0);

    // The feedback is set through the slider, so the trip covers editor to parameter, preset file,
    // and back to the slider of a second processor's editor.
    presetRoundTrip(
        echoId,
        [](audio::ProcessorUI& source)
        { findChildByName<juce::Slider>(source, "feedbackSlider")->setValue(-9.0, juce::sendNotificationSync); },
        [](audio::ProcessorUI& opened)
        { EXPECT_DOUBLE_EQ(findChildByName<juce::Slider>(opened, "feedbackSlider")->getValue(), -9.0); });
}

TEST_F(EchoEditorTest, Screenshot)
{
    // The unit comes first, so the delays written below are taken as beats and not converted
    // afterwards.
    child<juce::ComboBox>("timeModeCombo").setSelectedItemIndex(1, juce::sendNotificationSync);
    child<juce::ComboBox>("snapModeCombo").setSelectedItemIndex(3, juce::sendNotificationSync);
    // Calls the menu's handler directly, so no popup has to open.
    echoEditor().rangeMenuItemChosen(1005);
    set(Echo::tapDelayIndex, 1.5f);
    set(Echo::tapFeedbackIndex, -9.0f);
    set(Echo::enableTapIndex + 1, 1.0f);
    set(Echo::tapDelayIndex + 1, 2.5f);
    set(Echo::tapGainIndex + 1, -12.0f);
    set(Echo::tapFeedbackIndex + 1, -6.0f);
    set(Echo::enableTapIndex + 2, 1.0f);
    set(Echo::tapDelayIndex + 2, 0.75f);
    set(Echo::tapGainIndex + 2, -20.0f);
    set(Echo::tapChannelBounceIndex + 2, 0.0f);
    // The picture must be taken after the refreshes, or it would show the earlier values.
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "echo");
}
} // namespace
} // namespace kelm::test::echoeditortest
