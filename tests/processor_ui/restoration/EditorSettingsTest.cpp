/*
 * Checks, for three processors with the same set of tests, how editor controls, undo steps and the
 * A/B settings stay in step. A traits type names one toggle and one slider per editor with their
 * parameter indices, and the typed fixture builds the processor and a counting editor from it.
 * Changes made through a control must record one undo step, while changes from elsewhere must
 * reach the controls through a refresh. Those refreshes arrive through the message loop, so the
 * tests pump messages before they look at the count.
 */
#include "processor_ui/restoration/FullcrestUI.h"
#include "processor_ui/restoration/PristelUI.h"
#include "processor_ui/restoration/SilvaneUI.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"

namespace kelm::test::editorsettingstest
{
namespace
{
/** An editor that counts its refreshes after construction. */
template <typename Editor, typename Processor>
struct CountingEditor final : Editor
{
    // While the base constructor runs, virtual calls do not reach this override, so refreshes made
    // during construction are not counted. Stopping the timer keeps periodic ticks out of the
    // test.
    explicit CountingEditor(Processor& processor) : Editor(processor) { this->stopTimer(); }
    void updateControls() override
    {
        ++refreshes;
        Editor::updateControls();
    }
    int refreshes = 0;
};

// Each index must belong to the control named just before it, since the tests operate the control
// and then read the parameter at that index.
struct PristelTraits
{
    using Processor = audio::PristelProcessor;
    using Editor = CountingEditor<audio::PristelUI, Processor>;
    static constexpr const char* toggle = "declickerToggle";
    static constexpr int toggleIndex = 2;
    static constexpr const char* slider = "clickSensitivitySlider";
    static constexpr int sliderIndex = 3;
};

struct FullcrestTraits
{
    using Processor = audio::FullcrestProcessor;
    using Editor = CountingEditor<audio::FullcrestUI, Processor>;
    static constexpr const char* toggle = "linkToggle";
    static constexpr int toggleIndex = 2;
    static constexpr const char* slider = "inputGainSlider";
    static constexpr int sliderIndex = 3;
};

struct SilvaneTraits
{
    using Processor = audio::SilvaneProcessor;
    using Editor = CountingEditor<audio::SilvaneUI, Processor>;
    static constexpr const char* toggle = "oddHarmonicsToggle";
    static constexpr int toggleIndex = 4;
    static constexpr const char* slider = "sensitivitySlider";
    static constexpr int sliderIndex = 1;
};

template <typename Traits>
class EditorSettingsTest : public RestorationTest
{
protected:
    // A fatal failure here keeps the test body from running, so the tests use the control pointers
    // without checking them again.
    void SetUp() override
    {
        processor = this->template make<typename Traits::Processor>();
        ASSERT_NE(processor, nullptr);
        editor = std::make_unique<typename Traits::Editor>(*processor);
        toggle = findChildByName<juce::ToggleButton>(*editor, Traits::toggle);
        slider = findChildByName<audio::ProcessorParameterSlider>(*editor, Traits::slider);
        ASSERT_TRUE(toggle != nullptr && slider != nullptr);
    }

    juce::MouseEvent mouse(float x, float y, bool button = true) const
    {
        const auto time = juce::Time::getCurrentTime();
        const auto mods = button ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, slider, slider, time, {x, y}, time, 1, false);
    }

    /** A drag upwards over the slider in several moves. */
    void dragSlider()
    {
        const float x = slider->getWidth() * 0.5f;
        const float y = slider->getHeight() * 0.4f;
        slider->mouseDown(mouse(x, y));
        // Five moves of 6 pixels each take the pointer 30 pixels up, and the release happens at
        // that same place, so it adds no further movement.
        for (int step = 1; step <= 5; ++step)
            slider->mouseDrag(mouse(x, y - 6.0f * step));
        slider->mouseUp(mouse(x, y - 30.0f));
    }

    /** Runs the message loop until the refresh count stops at one more than before (or a while passed). */
    int refreshesAfter(int before)
    {
        // The first wait ends as soon as one refresh arrives or after a second. The extra 30 ms
        // then give a surplus refresh time to show up, so two refreshes return 2 instead of
        // passing as 1.
        pumpMessagesUntil([&] { return editor->refreshes > before; }, 1000);
        pumpMessages(30);
        return editor->refreshes - before;
    }

    float value(int index) const { return processor->getParameterValue(index); }

    std::shared_ptr<typename Traits::Processor> processor;
    // Declared after the processor and therefore destroyed before it. The two control pointers
    // below belong to this editor and are not owned here.
    std::unique_ptr<typename Traits::Editor> editor;
    juce::ToggleButton* toggle = nullptr;
    audio::ProcessorParameterSlider* slider = nullptr;
};

using EditorKinds = testing::Types<PristelTraits, FullcrestTraits, SilvaneTraits>;
TYPED_TEST_SUITE(EditorSettingsTest, EditorKinds);

TYPED_TEST(EditorSettingsTest, ToggleClicksAreOneUndoStepEachAndUndoRedoAndABRestoreTheControls)
{
    const int index = TypeParam::toggleIndex;
    const float initial = this->value(index);
    ASSERT_TRUE(clickButton(*this->toggle));
    EXPECT_NE(this->value(index), initial);
    EXPECT_EQ(this->processor->getNumUndoSteps(), 1);
    // A click that leaves the value as it was is still a step.
    this->processor->setParameterValue(index, initial, nullptr, false);
    // Puts the button opposite to the restored value, so the click writes what is already there.
    // With an initial 0 the button is set on, the click turns it off, and 0 is written over 0.
    this->toggle->setToggleState(initial < 0.5f, juce::dontSendNotification);
    ASSERT_TRUE(clickButton(*this->toggle));
    EXPECT_EQ(this->processor->getNumUndoSteps(), 2);

    ASSERT_TRUE(clickButton(*this->toggle));
    const bool changedState = this->toggle->getToggleState();
    this->processor->undo();
    // The count is read after undo has returned, so the one refresh must come from the message
    // loop and not from within the undo call.
    EXPECT_EQ(this->refreshesAfter(this->editor->refreshes), 1);
    EXPECT_EQ(this->toggle->getToggleState(), !changedState);
    this->processor->redo();
    this->refreshesAfter(this->editor->refreshes);
    EXPECT_EQ(this->toggle->getToggleState(), changedState);

    // The other A/B side holds the defaults captured at creation.
    this->processor->swapSettings();
    this->refreshesAfter(this->editor->refreshes);
    EXPECT_EQ(this->value(index), this->processor->getParameterInfo(index).defaultValue);
    EXPECT_EQ(this->toggle->getToggleState(), this->processor->getParameterInfo(index).defaultValue > 0.5f);
}

TYPED_TEST(EditorSettingsTest, ASliderDragIsOneUndoStepAndNoRefresh)
{
    const int index = TypeParam::sliderIndex;
    const float initial = this->value(index);
    // Lets refreshes left over from setting up arrive before the count is taken, as they would
    // otherwise be blamed on the drag.
    pumpMessages(30);
    const int refreshes = this->editor->refreshes;
    this->dragSlider();
    EXPECT_NE(this->value(index), initial);
    // The five moves between press and release must be gathered into a single step, so that one
    // undo brings back the initial value.
    EXPECT_EQ(this->processor->getNumUndoSteps(), 1);
    pumpMessages(100);
    EXPECT_EQ(this->editor->refreshes, refreshes);

    this->processor->undo();
    this->refreshesAfter(this->editor->refreshes);
    EXPECT_EQ(this->slider->getValue(), initial);
}

TYPED_TEST(EditorSettingsTest, AChangeFromElsewhereRefreshesOnce)
{
    const int index = TypeParam::sliderIndex;
    pumpMessages(30);
    // A second editor on the same processor plays the part of the outside source. It is a local,
    // so it is gone before the fixture releases the processor.
    std::unique_ptr<audio::ProcessorUI> other(this->processor->createEditor());
    auto* otherSlider = findChildByName<audio::ProcessorParameterSlider>(*other, TypeParam::slider);
    ASSERT_NE(otherSlider, nullptr);
    const int before = this->editor->refreshes;
    // The synchronous notification passes the new value on before the call returns, so only the
    // first editor's refresh remains to be waited for.
    otherSlider->setValue(otherSlider->getMinimum() + 1.0, juce::sendNotificationSync);
    EXPECT_EQ(this->refreshesAfter(before), 1);
    EXPECT_EQ(this->slider->getValue(), this->value(index));
}
} // namespace
} // namespace kelm::test::editorsettingstest
