/*
 * Checks that the declipper editor keeps four views of a threshold in step: the processor's
 * parameter, the slider, the marker on the histogram and the undo count. The fixture opens a real
 * editor on a factory-made processor and stops its timer, and the tests then call the listener
 * callbacks directly, as a mouse or a tick would. Handle 2 stands for the upper threshold
 * (parameter 0) and handle 1 for the lower (parameter 1), mirrored about x = 0.5. Tests that write
 * parameters directly call updateControls before they use the controls.
 */
#include "processor_ui/restoration/FullcrestUI.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"

namespace kelm::test::fullcrestuitest
{
namespace
{
using Handle = ui::CurveEditor::Handle;

class FullcrestUITest : public RestorationTest
{
protected:
    void SetUp() override
    {
        processor = make<audio::FullcrestProcessor>();
        ASSERT_NE(processor, nullptr);
        editor = openEditor<audio::FullcrestUI>(*processor);
        ASSERT_NE(editor, nullptr);
        // Ticks then come from explicit timerCallback calls, so pumping messages in a test cannot
        // slip one in between two checks.
        editor->stopTimer();
    }

    ui::CurveEditor& histogram() { return *editor->m_histogramCurveEditor; }
    Handle handle(int id) { return histogram().getHandle(id); }

    /** What a drag of the handle to x does: the listener's working copy, stored back as the editor does. */
    Handle dragHandle(int id, float x, float y = 0.3f)
    {
        // The callbacks work on this copy, not on the stored handle. Whatever handleMoved corrects
        // in it takes effect on the histogram through the setHandle call below, and the returned
        // copy lets a test see the correction.
        auto copy = handle(id);
        editor->handleDragStarted(&histogram(), id, copy);
        copy.x = x;
        copy.y = y;
        editor->handleMoved(&histogram(), id, copy);
        histogram().setHandle(id, copy);
        return copy;
    }

    float parameter(int index) const { return processor->getParameterValue(index); }

    std::shared_ptr<audio::FullcrestProcessor> processor;
    // Declared after the processor so that it is destroyed first, since the editor is made from
    // that processor.
    std::unique_ptr<audio::FullcrestUI> editor;
};

TEST_F(FullcrestUITest, HandlesStandAtTheThresholds)
{
    // A threshold of -6 dB is a level of 10^(-6/20) = 0.501187, and half of that to the right of
    // the centre gives 0.5 + 0.250594 = 0.750594. The lower marker is the mirror image, 0.5 -
    // 0.250594 = 0.249406.
    EXPECT_NEAR(handle(2).x, 0.750594f, 1e-5f);
    EXPECT_NEAR(handle(1).x, 0.249406f, 1e-5f);
    for (int id : {1, 2})
    {
        EXPECT_EQ(handle(id).y, 1.0f);
        EXPECT_EQ(handle(id).shape, 3);
        EXPECT_EQ(handle(id).size, 25.0f);
        EXPECT_EQ(handle(id).flags, 16);
        EXPECT_FALSE(handle(id).selectable);
    }
    EXPECT_EQ(handle(1).colour, juce::Colour(0xffff0000));
    EXPECT_EQ(handle(2).colour, juce::Colour::fromRGB(144, 238, 144));
}

TEST_F(FullcrestUITest, DraggingAMarkerPastTheCentreGivesTheLowestThreshold)
{
    // The link is on by default and would carry the lower threshold along, so it must be off for
    // the lower one to keep its -6 dB below.
    processor->setParameterValue(audio::Declipper::linkThresholdsIndex, 0.0f, nullptr, false);
    editor->updateControls();
    const int before = processor->getNumUndoSteps();
    // 0.4 lies on the wrong side of the centre for the upper marker, so the threshold stops at its
    // minimum of -48 dB. The marker is put back at 0.5 + 0.5 * 10^(-48/20) = 0.501991, and the y
    // of 0.3 that the drag passes in returns to 1.
    const auto moved = dragHandle(2, 0.4f);
    EXPECT_EQ(parameter(0), -48.0f);
    EXPECT_NEAR(moved.x, 0.501991f, 1e-5f);
    EXPECT_EQ(moved.y, 1.0f);
    EXPECT_EQ(editor->upperThresholdSlider->getValue(), -48.0);
    EXPECT_EQ(parameter(1), -6.0f); // not linked
    EXPECT_EQ(processor->getNumUndoSteps(), before + 1);

    // The mirrored case: 0.9 is right of the centre, where the lower marker may not go, so it ends
    // just left of it at 0.498009.
    const auto negative = dragHandle(1, 0.9f);
    EXPECT_EQ(parameter(1), -48.0f);
    EXPECT_NEAR(negative.x, 1.0f - 0.501991f, 1e-5f);
}

TEST_F(FullcrestUITest, LinkedThresholdsMoveTogether)
{
    ASSERT_TRUE(editor->linkToggle->getToggleState());
    // The inverse of the marker formula: -12 dB is a level of 0.251189, so x is about 0.625594,
    // and the drag has to turn that back into -12 dB.
    dragHandle(2, 0.5f + 0.5f * std::pow(10.0f, -12.0f / 20.0f));
    EXPECT_NEAR(parameter(0), -12.0f, 1e-4f);
    EXPECT_NEAR(parameter(1), -12.0f, 1e-4f);
    EXPECT_NEAR(editor->lowerThresholdSlider->getValue(), -12.0, 1e-4);
    EXPECT_NEAR(handle(1).x, audio::FullcrestUI::negativeThresholdToX(-12.0f), 1e-5f);

    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameters can be checked on the next line without pumping messages.
    editor->lowerThresholdSlider->setValue(-20.0, juce::sendNotificationSync);
    EXPECT_EQ(parameter(0), -20.0f);
    EXPECT_EQ(parameter(1), -20.0f);
    EXPECT_NEAR(handle(2).x, audio::FullcrestUI::positiveThresholdToX(-20.0f), 1e-5f);

    ASSERT_TRUE(clickButton(*editor->linkToggle)); // off
    EXPECT_EQ(parameter(2), 0.0f);
    editor->upperThresholdSlider->setValue(-3.0, juce::sendNotificationSync);
    EXPECT_EQ(parameter(0), -3.0f);
    EXPECT_EQ(parameter(1), -20.0f);
    // Switching the link on has an effect of its own: the lower threshold jumps from -20 to the
    // upper one's -3 without a slider being moved.
    ASSERT_TRUE(clickButton(*editor->linkToggle)); // on: the lower follows the upper
    EXPECT_EQ(parameter(1), -3.0f);
    EXPECT_NEAR(handle(1).x, audio::FullcrestUI::negativeThresholdToX(-3.0f), 1e-5f);
}

TEST_F(FullcrestUITest, DoubleClicksResetThresholds)
{
    processor->setParameterValue(0, -20.0f, nullptr, false);
    processor->setParameterValue(1, -30.0f, nullptr, false);
    editor->updateControls();
    auto copy = handle(2);
    // The link is still at its default, on, yet a double click on a marker resets its own
    // threshold alone: the lower one has to stay at -30 until the background is double-clicked.
    editor->handleDoubleClicked(&histogram(), 2, copy);
    EXPECT_EQ(parameter(0), -6.0f);
    EXPECT_EQ(parameter(1), -30.0f);
    editor->backgroundDoubleClicked(&histogram(), {0.5f, 0.5f});
    EXPECT_EQ(parameter(1), -6.0f);
    // The reset reaches the slider and the marker through the message loop, so the test pumps
    // until the slider shows -6 before it looks at the marker.
    pumpMessagesUntil([&] { return editor->lowerThresholdSlider->getValue() == -6.0; }, 1000);
    EXPECT_NEAR(handle(1).x, 0.249406f, 1e-5f);
}

TEST_F(FullcrestUITest, HistogramsAppearOnlyOnceAudioPassed)
{
    editor->timerCallback();
    EXPECT_FALSE(histogram().hasCurve(0));
    EXPECT_FALSE(histogram().hasCurve(1));
    // Before audio the markers follow the sliders.
    processor->setParameterValue(audio::Declipper::linkThresholdsIndex, 0.0f, nullptr, false);
    editor->updateControls();
    editor->upperThresholdSlider->setValue(-10.0, juce::sendNotificationSync);
    EXPECT_NEAR(handle(2).x, audio::FullcrestUI::positiveThresholdToX(-10.0f), 1e-5f);

    prepare(*processor);
    // Half a second is 22050 frames, of which push sends the 43 whole blocks of 512. The tick that
    // follows turns what the processor gathered from them into the two curves.
    push(*processor, makeClippedMusic(0.5));
    editor->timerCallback();
    auto input = histogram().getCurve(0);
    auto output = histogram().getCurve(1);
    ASSERT_TRUE(input != nullptr && output != nullptr);
    EXPECT_EQ(input->lineColour, juce::Colour(0x40ffffff));
    EXPECT_EQ(output->lineColour, juce::Colour(0xffeeac18));
    ASSERT_EQ(input->points.size(), 512u);
    EXPECT_FLOAT_EQ(input->points.front().x, 0.0f);
    EXPECT_FLOAT_EQ(input->points.back().x, 1.0f);
    // The clipped music never reaches full scale: a density below 1e-5 sits at the bottom.
    EXPECT_FLOAT_EQ(input->points.front().y, 0.0f);
}

TEST_F(FullcrestUITest, DetectFindsTheClipLevelOfClippedMusic)
{
    // Both thresholds start far from the clip level of -6 dB, so the checks below cannot pass on
    // values that were there before the button was pressed.
    processor->setParameterValue(0, -30.0f, nullptr, false);
    processor->setParameterValue(1, -30.0f, nullptr, false);
    editor->updateControls();
    prepare(*processor);
    push(*processor, makeClippedMusic(2.0));
    const int before = processor->getNumUndoSteps();
    auto* detect = findChildByName<juce::Button>(*editor, "m_detectButton");
    ASSERT_NE(detect, nullptr);
    EXPECT_EQ(detect->getButtonText(), "Detect");
    ASSERT_TRUE(clickButton(*detect));
    // Detect writes two parameters but must cost the user a single undo.
    EXPECT_EQ(processor->getNumUndoSteps(), before + 1);
    EXPECT_NEAR(parameter(0), -6.0f, 1.0f);
    EXPECT_NEAR(parameter(1), -6.0f, 1.0f);
    // The slider shows the detected value to its step; the marker stands at what the slider shows.
    const auto shown = static_cast<float>(editor->upperThresholdSlider->getValue());
    // 0.05 is the most that rounding to one decimal can move a value. The marker is then compared
    // with the rounded value, not with the parameter.
    EXPECT_NEAR(shown, parameter(0), 0.05f);
    EXPECT_NEAR(handle(2).x, audio::FullcrestUI::positiveThresholdToX(shown), 1e-5f);
}
} // namespace
} // namespace kelm::test::fullcrestuitest
