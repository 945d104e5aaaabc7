/*
 * Checks the click remover's editor: the place of its children, the axes, the toggles and the
 * meter that scrolls detection rates. The fixture stops the editor's timer and replaces its rate
 * reader with one that returns the fixture's own numbers, so a test sets clickRate and
 * crackleRate, calls timerCallback and looks at the histories and curves. The last test opens a
 * second editor with its reader left in place, to cover the path from the processor's counters.
 */
#include "processor_ui/restoration/PristelUI.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"

namespace kelm::test::pristeluitest
{
namespace
{
class PristelUITest : public RestorationTest
{
protected:
    void SetUp() override
    {
        processor = make<audio::PristelProcessor>();
        ASSERT_NE(processor, nullptr);
        editor = openEditor<audio::PristelUI>(*processor);
        ASSERT_NE(editor, nullptr);
        editor->stopTimer();
        // The reader stands in for the processor's counters and counts its calls, which lets a
        // test tell a tick that read nothing from one that read but did not draw.
        editor->readDetectionRates = [this](float& clicks, float& crackles)
        {
            ++reads;
            clicks = clickRate;
            crackles = crackleRate;
        };
    }

    std::shared_ptr<audio::PristelProcessor> processor;
    // Declared after the processor, and so destroyed before it.
    std::unique_ptr<audio::PristelUI> editor;
    float clickRate = 0.0f;
    float crackleRate = 0.0f;
    int reads = 0;
};

TEST_F(PristelUITest, ChildrenStandWhereTheLayoutSays)
{
    const std::pair<const char*, juce::Rectangle<int>> rows[] = {
        {"crackleSensitivitySlider", {16, 84, 88, 148}},
        {"reductionMeter", {344, 56, 432, 232}},
        {"residualToggle", {340, 336, 280, 24}},
        {"horizontalAxis", {328, 288, 464, 40}},
    };
    for (const auto& [name, bounds] : rows)
    {
        auto* child = findChildByName<juce::Component>(*editor, name);
        ASSERT_NE(child, nullptr) << name;
        EXPECT_EQ(child->getBounds(), bounds) << name;
    }
    EXPECT_EQ(editor->getNumChildComponents(), 23); // the 22 of the table and the resize corner

    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Graphics g(image);
    // paint draws the editor's own surface without its children, on an image that starts
    // transparent. The two pixels therefore come from the editor itself, and they match the curve
    // colours: green for crackles, red for clicks.
    editor->paint(g);
    EXPECT_EQ(image.getPixelAt(637, 346).getARGB(), 0xff00ff00u);
    EXPECT_EQ(image.getPixelAt(637, 330).getARGB(), 0xffff0000u);
}

TEST_F(PristelUITest, AxesShowTheScaleAndTheLastTenSeconds)
{
    auto* vertical = findChildByName<ui::Axis>(*editor, "verticalAxis");
    auto* horizontal = findChildByName<ui::Axis>(*editor, "horizontalAxis");
    ASSERT_TRUE(vertical != nullptr && horizontal != nullptr);
    EXPECT_EQ(vertical->getMinimum(), 0.0);
    EXPECT_EQ(vertical->getMaximum(), 300.0);
    EXPECT_EQ(vertical->getTitle(), "Events per second");
    EXPECT_EQ(horizontal->getOrientation(), 3);
    EXPECT_EQ(horizontal->getMinimum(), -10.0);
    EXPECT_EQ(horizontal->getMaximum(), 0.0);
    EXPECT_EQ(horizontal->getTitle(), "Time (seconds)");
}

TEST_F(PristelUITest, TogglesWriteTheirParametersAfterOneUndoStep)
{
    const std::pair<const char*, int> rows[] = {
        {"decracklerToggle", 0}, {"declickerToggle", 2}, {"dethumpToggle", 6}, {"residualToggle", 9}};
    int steps = processor->getNumUndoSteps();
    for (const auto& [name, index] : rows)
    {
        auto* toggle = findChildByName<juce::Button>(*editor, name);
        ASSERT_NE(toggle, nullptr) << name;
        const float before = processor->getParameterValue(index);
        ASSERT_TRUE(clickButton(*toggle));
        // The expected value is derived from the one before the click because the defaults differ:
        // decrackle and declick start on, dethump and residual start off.
        EXPECT_EQ(processor->getParameterValue(index), before > 0.5f ? 0.0f : 1.0f) << name;
        EXPECT_EQ(processor->getNumUndoSteps(), ++steps) << name;
    }
}

TEST_F(PristelUITest, MeterScrollsRatesOverThreeHundredPerSecondAtFullScale)
{
    // The history moves only when the processor has a sample rate, so the formats must be set
    // before the first tick.
    prepare(*processor);
    clickRate = 450.0f;
    crackleRate = 150.0f;
    editor->timerCallback();
    // Rates are divided by 300, the top of the vertical axis, and limited to 1: 450 / 300 = 1.5
    // becomes 1, while 150 / 300 stays 0.5.
    EXPECT_EQ(editor->getClickHistory().back(), 1.0f);
    EXPECT_FLOAT_EQ(editor->getCrackleHistory().back(), 0.5f);
    auto* meter = findChildByName<ui::CurveEditor>(*editor, "reductionMeter");
    ASSERT_NE(meter, nullptr);
    auto clicks = meter->getCurve(0);
    auto crackles = meter->getCurve(1);
    ASSERT_TRUE(clicks != nullptr && crackles != nullptr);
    // 100 points at the editor's timer period of 100 ms cover the ten seconds of the horizontal
    // axis. The newest value is the last point, at x = 1.
    ASSERT_EQ(clicks->points.size(), 100u);
    EXPECT_EQ(clicks->lineColour, juce::Colour(0xffff0000));
    EXPECT_EQ(crackles->lineColour, juce::Colour(0xff00ff00));
    EXPECT_FLOAT_EQ(clicks->points.back().x, 1.0f);
    EXPECT_FLOAT_EQ(clicks->points.back().y, 1.0f);
    EXPECT_FLOAT_EQ(crackles->points.back().y, 0.5f);

    clickRate = 0.0f;
    crackleRate = 0.0f;
    // As many ticks as the history has places, just enough to push the first rates out at the old
    // end.
    for (int tick = 0; tick < 100; ++tick)
        editor->timerCallback();
    for (float value : editor->getClickHistory())
        EXPECT_EQ(value, 0.0f);
    for (float value : editor->getCrackleHistory())
        EXPECT_EQ(value, 0.0f);
}

TEST_F(PristelUITest, WithoutASampleRateTheMeterStandsStillButTheRatesAreRead)
{
    // 300 would show as full scale if it were recorded, so the zeros below prove that the tick
    // left the history alone.
    clickRate = 300.0f;
    editor->timerCallback();
    EXPECT_EQ(reads, 1);
    for (float value : editor->getClickHistory())
        EXPECT_EQ(value, 0.0f);
    auto* meter = findChildByName<ui::CurveEditor>(*editor, "reductionMeter");
    EXPECT_FALSE(meter->hasCurve(0));
}

TEST_F(PristelUITest, TheProcessorsRatesAreReadAndCleared)
{
    // The fixture's editor no longer reads the processor, so a new one with its own reader is
    // needed here.
    auto fresh = openEditor<audio::PristelUI>(*processor);
    fresh->stopTimer();
    prepare(*processor);
    push(*processor, makeMusicWithClicks(2.0));
    EXPECT_GT(processor->getClickCount(), 0);
    // One tick takes the counts and sets both to zero, so the next tick sees just what was found
    // since.
    fresh->timerCallback();
    EXPECT_EQ(processor->getClickCount(), 0);
    EXPECT_EQ(processor->getCrackleCount(), 0);
}
} // namespace
} // namespace kelm::test::pristeluitest
