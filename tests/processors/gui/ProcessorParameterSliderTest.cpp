/*
 * Feeds hand-made mouse and wheel events and typed text to a parameter slider and checks the
 * slider, the parameter behind it and the undo steps. Time comes from the fixture's nowMs, which
 * the slider reads through setClock, so the 50 ms spacing between fine steps can be tested to the
 * millisecond without waiting. Events with ctrl or alt held make fine moves, and wheel events
 * without them take the ordinary path. Changes go from the slider to the attached processor, and
 * updateFromProcessor brings the processor's value back to the slider.
 */
#include "processors/ProcessorParameterSlider.h"
#include "tests/processors/gui/PrecisionProcessor.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::test::processorparameterslidertest
{
namespace
{
// The last number of each entry is the count of decimals, and the slider's step follows from it: 2
// gives 0.01, 1 gives 0.1 and 0 gives whole numbers. The default is the last value inside the
// inner braces.
std::vector<PreciseSpec> sliderParameters()
{
    return {{{0, "Gain", "dB", -20.0f, 20.0f, 5.0f}, 2},
            {{1, "Mix", "%", 0.0f, 100.0f, 50.0f}, 1},
            {{2, "Order", "", 1.0f, 8.0f, 2.0f}, 0}};
}

// Adds each gesture call to a list shared between listeners, so the order across them can be read
// from one place. The list must outlive the log.
struct GestureLog : audio::BaseAudioProcessor::Listener
{
    GestureLog(std::vector<std::string>& sharedEvents, std::string listenerName)
        : events(sharedEvents), name(std::move(listenerName))
    {
    }
    void gestureStarted(int index) override { events.push_back(name + " start " + std::to_string(index)); }
    void gestureEnded(int index) override { events.push_back(name + " end " + std::to_string(index)); }
    std::vector<std::string>& events;
    std::string name;
};

/** Records the wheel events that reach it. */
struct WheelParent : juce::Component
{
    // Does not call the base class, so the event stops here and is counted once.
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheelEvents; }
    int wheelEvents = 0;
};

class ProcessorParameterSliderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        slider.setBounds(0, 0, 200, 200);
        // The slider sees time pass only when a test adds to nowMs. The lambda holds the fixture,
        // which owns the slider and so lives as long as it.
        slider.setClock([this] { return nowMs; });
    }

    // Builds an event as if the slider had received it, with the given point as both the current
    // and the press position. The left button is added for presses and drags and left out for
    // wheel events. The casts are needed because this method is const while the event takes
    // non-const components.
    juce::MouseEvent mouse(float x, float y, juce::ModifierKeys mods, bool button = true) const
    {
        const auto time = juce::Time(static_cast<juce::int64>(nowMs) + 1000000);
        const auto withButton = button ? mods.withFlags(juce::ModifierKeys::leftButtonModifier) : mods;
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, withButton, 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, const_cast<audio::ProcessorParameterSlider*>(&slider),
                                const_cast<audio::ProcessorParameterSlider*>(&slider), time, {x, y}, time, 1, false);
    }

    void wheel(float deltaY, juce::ModifierKeys mods, bool reversed = false, bool inertial = false)
    {
        juce::MouseWheelDetails details{0.0f, deltaY, reversed, false, inertial};
        slider.mouseWheelMove(mouse(10.0f, 10.0f, mods, false), details);
    }

    /** A fine drag from (x0, y0) to (x1, y1) at dt ms. */
    void fineDrag(juce::Point<float> from, juce::Point<float> to, double dt, juce::ModifierKeys mods = ctrl)
    {
        // The release is at the same point and time as the drag, so it adds no movement of its
        // own.
        slider.mouseDown(mouse(from.x, from.y, mods));
        nowMs += dt;
        slider.mouseDrag(mouse(to.x, to.y, mods));
        slider.mouseUp(mouse(to.x, to.y, mods));
    }

    float parameter(int index) const { return processor.getParameterValue(index); }

    static inline const juce::ModifierKeys ctrl{juce::ModifierKeys::ctrlModifier};
    static inline const juce::ModifierKeys alt{juce::ModifierKeys::altModifier};
    // Declared before the slider, so it is destroyed after it and the slider never outlives the
    // processor it is attached to.
    PrecisionProcessor processor{sliderParameters()};
    audio::ProcessorParameterSlider slider{"gain"};
    double nowMs = 1000.0;
};

TEST_F(ProcessorParameterSliderTest, AttachTakesRangeStepTextAndDefaultFromTheParameter)
{
    // Set before attaching, to show that taking over the range leaves a chosen skew alone.
    slider.setSkewFactor(0.5);
    slider.attachToParameter(processor, 0);
    EXPECT_EQ(slider.getName(), "gain");
    EXPECT_EQ(slider.getMinimum(), -20.0);
    EXPECT_EQ(slider.getMaximum(), 20.0);
    // A tolerance is needed because the step of 0.01 has no exact binary value.
    EXPECT_NEAR(slider.getInterval(), 0.01, 1e-7);
    EXPECT_EQ(slider.getSkewFactor(), 0.5);
    EXPECT_EQ(slider.getTextFromValue(-20.0), "-20.00");
    EXPECT_EQ(slider.getValue(), 5.0);
    EXPECT_FALSE(processor.canUndo()); // showing the value writes nothing

    processor.setParameterValue(0, -3.0f, nullptr, false);
    slider.updateFromProcessor();
    EXPECT_EQ(slider.getValue(), -3.0);
    // A double click restores the default of 5 and counts as one undoable change, while the direct
    // write of -3 above leaves no step of its own.
    slider.mouseDoubleClick(mouse(5, 5, {}));
    EXPECT_EQ(parameter(0), 5.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    audio::ProcessorParameterSlider mix, order;
    mix.attachToParameter(processor, 1);
    order.attachToParameter(processor, 2);
    EXPECT_NEAR(mix.getInterval(), 0.1, 1e-7);
    EXPECT_EQ(order.getInterval(), 1.0);
    EXPECT_EQ(order.getTextFromValue(3.0), "3");
}

// One slider style with a drag and the change expected from it, in units of the parameter.
struct FineDragCase
{
    const char* name;
    juce::Slider::SliderStyle style;
    juce::Point<float> from, to;
    bool alt;
    double expectedDelta;
};

class FineDragTest : public ProcessorParameterSliderTest, public ::testing::WithParamInterface<FineDragCase>
{
};

TEST_P(FineDragTest, MovesByPixelsTimesStepTimesAQuarterAlongTheStyleAxis)
{
    const auto& row = GetParam();
    slider.setSliderStyle(row.style);
    // A drag of 40 pixels gives 40 x 0.1 x 0.25 = 1.0, so the value ends at 51 or 49.
    slider.attachToParameter(processor, 1); // step 0.1, value 50
    // 60 ms is past the 50 ms spacing, so the single drag event takes effect at once.
    fineDrag(row.from, row.to, 60.0, row.alt ? alt : ctrl);
    EXPECT_NEAR(slider.getValue(), 50.0 + row.expectedDelta, 1e-4);
    EXPECT_NEAR(parameter(1), 50.0 + row.expectedDelta, 1e-4);
}

// Right and up raise the value. Several rows also move across the style's axis, which must count
// for nothing: the alt drag goes 80 pixels down as well, and the last row goes 40 right and 40 up
// yet gives 1.0 and not 2.0.
INSTANTIATE_TEST_SUITE_P(
    Styles, FineDragTest,
    ::testing::Values(
        FineDragCase{"HorizontalRight", juce::Slider::LinearHorizontal, {10, 10}, {50, 10}, false, 1.0},
        FineDragCase{"HorizontalLeftWithAlt", juce::Slider::LinearHorizontal, {50, 10}, {10, 90}, true, -1.0},
        FineDragCase{"VerticalUp", juce::Slider::LinearVertical, {10, 90}, {10, 50}, false, 1.0},
        FineDragCase{"RotaryVerticalDown", juce::Slider::RotaryVerticalDrag, {10, 50}, {90, 90}, false, -1.0},
        FineDragCase{"RotaryHorizontalDrag", juce::Slider::RotaryHorizontalDrag, {10, 50}, {50, 10}, false, 1.0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProcessorParameterSliderTest, FineDragWithin50MsWaitsAndItsMovementJoinsTheNextStep)
{
    slider.attachToParameter(processor, 1);
    // The press starts the 50 ms count. At 30 ms the first 20 pixels are held back, and at 60 ms
    // all 40 pixels since the press are applied together, 40 x 0.1 x 0.25 = 1.0.
    slider.mouseDown(mouse(10, 10, ctrl));
    nowMs += 30.0;
    slider.mouseDrag(mouse(30, 10, ctrl));
    EXPECT_EQ(slider.getValue(), 50.0);
    nowMs += 30.0; // 60 ms after the press
    slider.mouseDrag(mouse(50, 10, ctrl));
    EXPECT_NEAR(slider.getValue(), 51.0, 1e-4);
    nowMs += 50.0; // exactly 50 ms: still too soon
    slider.mouseDrag(mouse(90, 10, ctrl));
    EXPECT_NEAR(slider.getValue(), 51.0, 1e-4);
    slider.mouseUp(mouse(90, 10, ctrl));
    EXPECT_EQ(processor.getNumUndoSteps(), 1); // one gesture, one undo state
}

TEST_F(ProcessorParameterSliderTest, FineWheelStepsOncePerNotchAndBurst)
{
    slider.attachToParameter(processor, 1);
    // Moves the clock well past the 50 ms spacing, so this step is not held back; the same is done
    // before each single step below.
    nowMs += 100.0;
    wheel(0.1f, alt);
    EXPECT_NEAR(slider.getValue(), 50.1, 1e-4);
    nowMs += 100.0;
    wheel(0.1f, alt, true); // reversed
    EXPECT_NEAR(slider.getValue(), 50.0, 1e-4);
    nowMs += 100.0;
    wheel(-0.1f, ctrl);
    EXPECT_NEAR(slider.getValue(), 49.9, 1e-4);
    // The four events come at 0, 10, 20 and 30 ms, so only the first makes a step and the value
    // goes from 49.9 to 50.0, not to 50.3.
    for (int i = 0; i < 4; ++i) // a burst within 50 ms
    {
        nowMs += i == 0 ? 100.0 : 10.0;
        wheel(0.1f, alt);
    }
    EXPECT_NEAR(slider.getValue(), 50.0, 1e-4);
    EXPECT_NEAR(parameter(1), 50.0, 1e-4);
}

TEST_F(ProcessorParameterSliderTest, MomentumAfterAFineScrollIsSwallowedUntilTheNextPlainEvent)
{
    slider.attachToParameter(processor, 1);
    nowMs += 100.0;
    wheel(0.1f, alt);
    const double afterFine = slider.getValue();
    // These events carry no modifier but are marked as inertial, as when a scroll runs on after
    // the key is released. Without the guard they would move the slider by the large ordinary
    // steps.
    for (int i = 0; i < 3; ++i)
    {
        nowMs += 20.0;
        wheel(0.5f, {}, false, true);
    }
    EXPECT_EQ(slider.getValue(), afterFine);
    nowMs += 20.0;
    // An event that is not inertial ends the swallowing at once, and its ordinary step is far
    // larger than a fine step of 0.1.
    wheel(0.5f, {});
    EXPECT_GT(slider.getValue(), afterFine + 1.0);
}

TEST_F(ProcessorParameterSliderTest, ADisabledSliderPassesTheWheelToItsParent)
{
    WheelParent parent;
    parent.setBounds(0, 0, 300, 300);
    // The parent does not own the slider: a JUCE component only detaches its children when it is
    // destroyed, so the fixture can still destroy the slider later.
    parent.addAndMakeVisible(slider);
    slider.attachToParameter(processor, 1);
    slider.setEnabled(false);
    nowMs += 100.0;
    wheel(0.5f, {});
    EXPECT_EQ(parent.wheelEvents, 1);
    EXPECT_EQ(slider.getValue(), 50.0);
}

TEST_F(ProcessorParameterSliderTest, DisplayOnlyAndUnboundSlidersWriteNothing)
{
    slider.attachToParameter(processor, 1);
    slider.setDisplayOnly();
    // The slider itself still moves by 1.0, but the parameter stays at 50 and no undo step
    // appears.
    fineDrag({10, 10}, {50, 10}, 60.0);
    EXPECT_NEAR(slider.getValue(), 51.0, 1e-4);
    EXPECT_EQ(parameter(1), 50.0f);
    EXPECT_FALSE(processor.canUndo());

    audio::ProcessorParameterSlider unbound;
    unbound.setRange(0.0, 10.0, 0.1);
    // Sends the change notification synchronously with no processor attached, so both this and the
    // update below must cope without one and keep the value.
    unbound.setValue(3.0, juce::sendNotificationSync);
    unbound.updateFromProcessor();
    EXPECT_EQ(unbound.getValue(), 3.0);
}

TEST_F(ProcessorParameterSliderTest, GesturesReachTheListenersInOrder)
{
    std::vector<std::string> events;
    GestureLog first(events, "first"), second(events, "second");
    processor.addListener(&first);
    processor.addListener(&second);
    slider.attachToParameter(processor, 2);
    // A press and release without movement is still a full gesture. Each call goes to both
    // listeners, in the order they were added, before the next one starts.
    slider.mouseDown(mouse(10, 10, ctrl));
    slider.mouseUp(mouse(10, 10, ctrl));
    EXPECT_EQ(events, (std::vector<std::string>{"first start 2", "second start 2", "first end 2", "second end 2"}));
    // Both logs are locals while the processor belongs to the fixture, so they are taken off
    // before they go out of scope.
    processor.removeListener(&first);
    processor.removeListener(&second);
}

TEST_F(ProcessorParameterSliderTest, TypedTextIsClampedIntoTheRangeAndNeverNonFinite)
{
    // The slider has a label child to type into only when it shows a text box.
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    slider.attachToParameter(processor, 0);
    juce::Label* box = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            box = label;
    ASSERT_NE(box, nullptr);
    for (const char* typed : {"abc", "1e99", "-1e99", "nan", "inf", "12.5"})
    {
        SCOPED_TRACE(typed);
        // The synchronous notification makes the label report the change as if the user had
        // finished typing, so the parameter is already updated when it is read below.
        box->setText(typed, juce::sendNotificationSync);
        EXPECT_TRUE(std::isfinite(parameter(0)));
        EXPECT_GE(parameter(0), -20.0f);
        EXPECT_LE(parameter(0), 20.0f);
    }
    // The last entry lies inside the range, so it arrives unchanged, which shows that the odd
    // texts before it left the slider working.
    EXPECT_EQ(parameter(0), 12.5f);
    EXPECT_EQ(slider.getValueFromText("-1e99"), -1.0); // the number part of the text, as JUCE reads it
    // Clamping happens while the text is read: 99 lies above the maximum and gives 20, while the
    // -1 above is within -20 to 20 and stays.
    EXPECT_EQ(slider.getValueFromText("99"), 20.0);
}
} // namespace
} // namespace kelm::test::processorparameterslidertest
