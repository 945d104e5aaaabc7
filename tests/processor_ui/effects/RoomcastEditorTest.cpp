/*
 * Tests the Roomcast editor, above all its decay display, where two handles and a curve stand for
 * the reverb time over frequency. Most tests change something through a handle, a slider, the
 * model list, a preset or the processor itself, and then call expectCurveFollowsTheProcessor(),
 * which works out the curve again from the processor's current values. Handles are moved with
 * drag(), which follows the editor's protocol for working copies. The decay height runs from 0 to
 * 200 % of the set reverb time, so 0.5 means unchanged.
 */
#include "processor_ui/effects/RoomcastProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "ui/graphs/Curve.h"

#include <gtest/gtest.h>

namespace kelm::test::roomcasteditortest
{
namespace
{
using audio::Reverberation;
using Handle = ui::CurveEditor::Handle;

constexpr const char* roomcastId = "{F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}";

class RoomcastEditorTest : public OpenEffectEditorTest
{
protected:
    RoomcastEditorTest() : OpenEffectEditorTest(roomcastId) {}

    ui::CurveEditor& decay() { return child<ui::CurveEditor>("reverbTimeEditor"); }
    RoomcastUI& roomcast() { return dynamic_cast<RoomcastUI&>(*editor); }

    /** Moves a decay handle as a drag would: the listener gets the working copy and the editor keeps what it
        leaves there. */
    Handle drag(int id, float x, float y)
    {
        // A copy, so the editor's own handle stays as it was until setHandle() below.
        // handleMoved() may correct the copy, and the corrected version is both stored and
        // returned for the test to inspect.
        auto handle = decay().getHandle(id);
        handle.x = x;
        handle.y = y;
        roomcast().handleMoved(&decay(), id, handle);
        decay().setHandle(id, handle);
        return handle;
    }

    /** The decay curve as the editor should draw it from the processor's current values. */
    void expectCurveFollowsTheProcessor()
    {
        auto& rt = dynamic_cast<audio::RoomcastProcessor&>(*processor);
        const auto curve = decay().getCurve(0);
        // A failed ASSERT leaves this helper and not the test that called it.
        ASSERT_NE(curve, nullptr);
        const auto n = decay().getWidth();
        // One point for each pixel column, so the curve has as many points as the editor is wide.
        ASSERT_EQ(static_cast<int>(curve->points.size()), n);
        const auto maximum = roomcast().getMaximumFrequency();
        std::vector<float> frequencies;
        // Equal steps on a logarithmic axis from 10 Hz. With a maximum of 24000 and 432 columns
        // each frequency is about 1.8 % above the one before, and the last column stays just below
        // the maximum.
        for (int i = 0; i < n; ++i)
            frequencies.push_back(
                10.0f * std::pow(std::pow(maximum / 10.0f, 1.0f / static_cast<float>(n)), static_cast<float>(i)));
        const auto expected = rt.getReverbTimeResponse(frequencies);
        const auto t = value(Reverberation::reverbTimeIndex);
        // Checks a sample of the points: for 432 columns the indices are 0, 37 and so on up to
        // 407, 12 in total.
        for (int i = 0; i < n; i += 37)
        {
            EXPECT_NEAR(curve->points[static_cast<std::size_t>(i)].x, roomcast().frequencyToPosition(frequencies[i]),
                        1e-5);
            // The height is the decay time as a percentage of the set time, divided by 200. With t
            // = 2, a band that decays in 2 seconds gives 200 / 400 = 0.5, and one that takes 4
            // seconds reaches the top.
            EXPECT_NEAR(curve->points[static_cast<std::size_t>(i)].y,
                        expected.getReadPointer(0)[i] * 100.0f / (t * 200.0f), 1e-5)
                << i;
        }
    }
};

TEST_F(RoomcastEditorTest, FreshEditorAt48kHzShowsTheModelHandlesAxesAndCurve)
{
    EXPECT_EQ(processor->getName(), "Roomcast");
    int valid = 0;
    for (int index = 0; index < processor->getNumParameters(); ++index)
        valid += processor->isParameterValid(index) ? 1 : 0;
    // Here all the slots counted are in use, 26 in total.
    EXPECT_EQ(valid, 26);
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 560);
    EXPECT_EQ(child<juce::Component>("equalizerEditor").getBounds(), juce::Rectangle<int>(344, 325, 432, 188));
    EXPECT_EQ(child<juce::Component>("reverbTimeEditor").getBounds(), juce::Rectangle<int>(344, 72, 432, 192));
    // The algorithm's default model is Hall 1 (type 2).
    EXPECT_EQ(child<juce::ComboBox>("earlyReflectionsModeList").getText(), "Hall 1");

    // The x position matches 250 Hz on the axis from 10 to 24000 Hz: ln(25) / ln(2400) = 0.4136.
    // The y of 0.5 is a boost of 100 %.
    const auto low = decay().getHandle(RoomcastUI::lowBoostHandle);
    EXPECT_NEAR(low.x, 0.4136, 1e-4);
    EXPECT_FLOAT_EQ(low.y, 0.5f);
    EXPECT_FLOAT_EQ(low.size, 12.0f);
    EXPECT_EQ(low.shape, 1);
    EXPECT_EQ(low.flags, Handle::HorizontalGuide | Handle::VerticalGuide);
    EXPECT_EQ(low.colour.getARGB(), 0xffff0000u);
    // At 12000 Hz, ln(1200) / ln(2400) = 0.9109. This handle sets a frequency and no height, so it
    // stays at the top and has the vertical guide alone.
    const auto high = decay().getHandle(RoomcastUI::cutOffHandle);
    EXPECT_NEAR(high.x, 0.9109, 1e-4);
    EXPECT_FLOAT_EQ(high.y, 1.0f);
    EXPECT_FLOAT_EQ(high.size, 24.0f);
    EXPECT_EQ(high.shape, 3);
    EXPECT_EQ(high.flags, Handle::VerticalGuide);
    EXPECT_EQ(high.colour.getARGB(), 0xff008000u);

    for (const auto* axis : {"rtFrequencyAxis", "eqFrequencyAxis"})
    {
        EXPECT_DOUBLE_EQ(child<ui::Axis>(axis).getMinimum(), 10.0) << axis;
        EXPECT_DOUBLE_EQ(child<ui::Axis>(axis).getMaximum(), 24000.0) << axis;
    }
    const auto& rows = decay().getHorizontalGridLines();
    // Nine inner lines at steps of 0.1, each worth 20 % of the reverb time.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_FLOAT_EQ(rows.front(), 0.1f);
    EXPECT_FLOAT_EQ(rows.back(), 0.9f);

    const auto curve = decay().getCurve(0);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->points.size(), 432u);
    EXPECT_EQ(curve->lineColour.getARGB(), 0xffffffffu);
    EXPECT_EQ(curve->fillColour.getARGB(), 0x33eeac18u);
    expectCurveFollowsTheProcessor();
}

TEST_F(RoomcastEditorTest, DecayHandlesAreClampedLabelledAndReset)
{
    // 400 Hz is below the lower limit, so the parameter and the handle both go to 1000 Hz. The
    // height of 0.3 is ignored and set back to 1.
    const auto high = drag(RoomcastUI::cutOffHandle, roomcast().frequencyToPosition(400.0f), 0.3f);
    EXPECT_FLOAT_EQ(value(Reverberation::cutOffFrequencyIndex), 1000.0f);
    EXPECT_NEAR(high.x, roomcast().frequencyToPosition(1000.0f), 1e-6);
    EXPECT_FLOAT_EQ(high.y, 1.0f);
    EXPECT_EQ(decay().getValueLabelText(), "1000.0 Hz");

    drag(RoomcastUI::lowBoostHandle, roomcast().frequencyToPosition(250.0f), 0.5f);
    EXPECT_EQ(decay().getValueLabelText(), "250.0 Hz, 100.0 %");
    // Dragged to the bottom, the boost stops at its minimum of 20 %, which is 20 / 200 = 0.1 of
    // the height. The handle must stop there too and not at 0.
    const auto low = drag(RoomcastUI::lowBoostHandle, roomcast().frequencyToPosition(250.0f), 0.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::lowBoostIndex), 20.0f);
    EXPECT_FLOAT_EQ(low.y, 0.1f);
    EXPECT_FLOAT_EQ(decay().getHandle(RoomcastUI::lowBoostHandle).y, 0.1f);
    expectCurveFollowsTheProcessor();

    // Moves the crossover away from its default, to show that a double click on the low handle
    // resets the boost to 100 and leaves the frequency alone. The cut-off handle has just a
    // frequency, and that one is reset.
    processor->setParameterValue(Reverberation::crossOverFrequencyIndex, 400.0f, nullptr, false);
    auto handle = decay().getHandle(RoomcastUI::lowBoostHandle);
    roomcast().handleDoubleClicked(&decay(), RoomcastUI::lowBoostHandle, handle);
    EXPECT_FLOAT_EQ(value(Reverberation::lowBoostIndex), 100.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::crossOverFrequencyIndex), 400.0f);
    handle = decay().getHandle(RoomcastUI::cutOffHandle);
    roomcast().handleDoubleClicked(&decay(), RoomcastUI::cutOffHandle, handle);
    EXPECT_FLOAT_EQ(value(Reverberation::cutOffFrequencyIndex), 12000.0f);
}

TEST_F(RoomcastEditorTest, ReverbTimeAndRoomSizeRedrawTheCurveAtOnce)
{
    // A silent change the editor does not hear, then a dial move: the curve follows both at once.
    processor->setParameterValue(Reverberation::lowBoostIndex, 50.0f, nullptr, false);
    // There is no settle() before the check: the curve has to be redrawn within the slider's own
    // callback.
    child<juce::Slider>("reverbTimeSlider").setValue(5.0, juce::sendNotificationSync);
    expectCurveFollowsTheProcessor();
    processor->setParameterValue(Reverberation::cutOffFrequencyIndex, 3000.0f, nullptr, false);
    child<juce::Slider>("roomSizeSlider").setValue(80.0, juce::sendNotificationSync);
    expectCurveFollowsTheProcessor();
}

TEST_F(RoomcastEditorTest, ModelListWritesSilentlyAndFollowsTheParameter)
{
    ProcessorEventCounter counter(*processor);
    auto& list = child<juce::ComboBox>("earlyReflectionsModeList");
    list.setText("Tiles", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value(Reverberation::earlyReflectionsTypeIndex), 10.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 1);
    // The choice from the list is one undo step but sends no change event. The other direction,
    // below, uses a notified write and needs settle() before the list shows it.
    EXPECT_EQ(counter.parameterChanges.load(), 0);
    processor->setParameterValue(Reverberation::earlyReflectionsTypeIndex, 8.0f, nullptr, true);
    settle();
    EXPECT_EQ(list.getText(), "Digital 1 (short)");

    const auto file = root.getChildFile("full.xml");
    ASSERT_TRUE(manager().savePresetFile(file));
    const auto xml = juce::XmlDocument::parse(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getChildByName("ParameterSettings")->getNumChildElements(), 26);
}

TEST_F(RoomcastEditorTest, DecayDragWhileAudioRuns)
{
    std::atomic<bool> finite{true};
    auto worker = processBlocks(*processor, 48000.0, 60, finite);
    // Twenty drags on the test's side while the worker processes blocks. The height runs from 0.3
    // to 0.68, a boost of 60 to 136 %, which stays inside the limits.
    for (int step = 0; step < 20; ++step)
        drag(RoomcastUI::lowBoostHandle, 0.2f + 0.02f * static_cast<float>(step),
             0.3f + 0.02f * static_cast<float>(step));
    // Joined before the flag is read, so that it covers every block and nothing else is using the
    // processor while the curve is compared.
    worker->join();
    EXPECT_TRUE(finite.load());
    settle();
    expectCurveFollowsTheProcessor();
}

TEST_F(RoomcastEditorTest, PresetUndoAndAutomationRedrawHandlesAndCurve)
{
    drag(RoomcastUI::cutOffHandle, roomcast().frequencyToPosition(5000.0f), 1.0f);
    automate(*processor, Reverberation::lowBoostIndex, 60.0f, 150.0f);
    settle();
    // The automation ends at 150 %, and 150 / 200 = 0.75.
    EXPECT_FLOAT_EQ(decay().getHandle(RoomcastUI::lowBoostHandle).y, 0.75f);
    expectCurveFollowsTheProcessor();
    presetRoundTrip(
        roomcastId,
        [&](audio::ProcessorUI& source)
        {
            findChildByName<juce::ComboBox>(source, "earlyReflectionsModeList")
                ->setText("Hall 2", juce::sendNotificationSync);
            auto& typed = dynamic_cast<RoomcastUI&>(source);
            auto* editorCurve = findChildByName<ui::CurveEditor>(source, "reverbTimeEditor");
            auto handle = editorCurve->getHandle(RoomcastUI::cutOffHandle);
            // Only x changes; y keeps the value read from the handle. handleMoved() is called
            // without storing the handle afterwards, since what counts here is the parameter that
            // goes into the preset.
            handle.x = typed.frequencyToPosition(6000.0f);
            typed.handleMoved(editorCurve, RoomcastUI::cutOffHandle, handle);
        },
        [&](audio::ProcessorUI& opened)
        {
            auto& typed = dynamic_cast<RoomcastUI&>(opened);
            EXPECT_EQ(findChildByName<juce::ComboBox>(opened, "earlyReflectionsModeList")->getText(), "Hall 2");
            EXPECT_NEAR(
                findChildByName<ui::CurveEditor>(opened, "reverbTimeEditor")->getHandle(RoomcastUI::cutOffHandle).x,
                typed.frequencyToPosition(6000.0f), 1e-4);
        });
}

TEST_F(RoomcastEditorTest, Screenshot)
{
    processor->setParameterValue(Reverberation::lowBoostIndex, 140.0f, nullptr, true);
    processor->setParameterValue(Reverberation::cutOffFrequencyIndex, 6000.0f, nullptr, true);
    processor->setParameterValue(Reverberation::postLowShelfGainIndex, 4.0f, nullptr, true);
    // The writes above notify the editor, and settle() lets the handles, bands and curves catch up
    // before the picture is taken.
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "roomcast");
}
} // namespace
} // namespace kelm::test::roomcasteditortest
