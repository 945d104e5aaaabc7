/*
 * Exercises the processor editor base class through a small subclass that counts its refreshes.
 * The tests build editors on a processor, trigger a change and compare the counts, layout or
 * painted pixels. Refreshes caused by parameter changes or by another thread arrive through the
 * message loop, so those tests pump messages before they check, whereas a format change on the
 * message thread must show without pumping.
 */
#include "dsp/processors/CompositeAudioProcessor.h"
#include "tests/processors/gui/ExampleEditor.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace kelm::test::processoruitest
{
namespace
{
/** An editor that only sizes itself and counts its refreshes. */
class SizedEditor final : public audio::ProcessorUI
{
public:
    // The size given here causes the first layout, so it also becomes the editor's minimum size.
    SizedEditor(audio::BaseAudioProcessor& processor, int width, int height) : ProcessorUI(processor)
    {
        setSize(width, height);
    }
    void paint(juce::Graphics& g) override { fillBackground(g, getWidth(), getHeight()); }
    void updateControls() override
    {
        ++refreshes;
        if (!juce::MessageManager::existsAndIsCurrentThread())
            ++refreshesOffMessageThread;
    }
    // Atomic, since a refresh that ran on another thread would have to be counted there while the
    // test thread reads.
    std::atomic<int> refreshes{0};
    std::atomic<int> refreshesOffMessageThread{0};
};

/** Lets posted refreshes run, then a little longer so that a second one would show. */
void settle(const std::function<bool()>& done)
{
    // The result is dropped on purpose of the callers' checks: after a timeout the count they
    // expect is not there and their own EXPECT fails.
    pumpMessagesUntil(done, 2000);
    pumpMessages(60);
}

class ProcessorUITest : public ::testing::Test
{
protected:
    // Built anew for each test and outlives the editors, which are locals of the test bodies.
    // Index 19 is its last parameter.
    SettingsTestProcessor processor{numberedParameters(20), "Signal Generator"};
};

TEST_F(ProcessorUITest, FirstLayoutFixesTheMinimumSizeAndPlacesTheCorner)
{
    SizedEditor editor(processor, 600, 300);
    EXPECT_EQ(editor.getName(), "Signal Generator");
    auto& constrainer = editor.getConstrainer();
    EXPECT_EQ(constrainer.getMinimumWidth(), 600);
    EXPECT_EQ(constrainer.getMinimumHeight(), 300);

    // SizedEditor adds no children itself, so child 0 comes from the base class.
    const auto* corner = editor.getChildComponent(0);
    ASSERT_NE(dynamic_cast<const juce::ResizableCornerComponent*>(corner), nullptr);
    // The 16 x 16 corner sits flush with the bottom right: 600 - 16 = 584 and 300 - 16 = 284.
    EXPECT_EQ(corner->getBounds(), juce::Rectangle<int>(584, 284, 16, 16));

    // Growing and then shrinking to a size still above the first one shows that later layouts move
    // the corner but leave the minimum alone.
    editor.setSize(800, 500);
    editor.setSize(700, 350);
    EXPECT_EQ(constrainer.getMinimumWidth(), 600);
    EXPECT_EQ(constrainer.getMinimumHeight(), 300);
    EXPECT_EQ(corner->getBounds(), juce::Rectangle<int>(684, 334, 16, 16));

    // The corner drags through the constrainer: asking for less gives the minimum.
    juce::Rectangle<int> wanted(0, 0, 200, 100);
    // The last two flags say that the bottom and right edges are being dragged, as they are when
    // the corner is pulled.
    constrainer.checkBounds(wanted, editor.getBounds(), {}, false, false, true, true);
    EXPECT_EQ(wanted.getWidth(), 600);
    EXPECT_EQ(wanted.getHeight(), 300);
}

TEST_F(ProcessorUITest, SettingsManagerOnlyForProcessorsThatHaveOne)
{
    SizedEditor managed(processor, 10, 10);
    // The cast yields the address of the manager base within the processor, which is the pointer
    // the editor should have found.
    EXPECT_EQ(managed.getSettingsManager(), &static_cast<ProcessorSettingsManager&>(processor));

    ParameterTableProcessor plain("Plain", twoParameters());
    SizedEditor unmanaged(plain, 10, 10);
    EXPECT_EQ(unmanaged.getSettingsManager(), nullptr);
    unmanaged.pushUndoState(); // nothing to do, nothing to fail

    audio::CompositeAudioProcessor chain;
    SizedEditor chainEditor(chain, 10, 10);
    EXPECT_EQ(chainEditor.getSettingsManager(), nullptr);
}

TEST_F(ProcessorUITest, ThemePaintsTheBackgroundAndAPlainLookAndFeelLeavesIt)
{
    SizedEditor editor(processor, 64, 48);
    // The pixel at (30, 20) lies inside the 64 x 48 editor; alpha 255 there means the background
    // was filled opaquely.
    const auto themed = editor.createComponentSnapshot(editor.getLocalBounds(), false);
    EXPECT_EQ(themed.getPixelAt(30, 20).getAlpha(), 255);

    juce::LookAndFeel_V4 plain;
    editor.setLookAndFeel(&plain);
    const auto unthemed = editor.createComponentSnapshot(editor.getLocalBounds(), false);
    EXPECT_EQ(unthemed.getPixelAt(30, 20).getAlpha(), 0);
    // The look-and-feel is declared after the editor and so destroyed before it; the editor has to
    // let go of it first.
    editor.setLookAndFeel(nullptr);
}

TEST_F(ProcessorUITest, AChangeRefreshesEveryEditorButItsSource)
{
    SizedEditor a(processor, 10, 10);
    SizedEditor b(processor, 10, 10);
    // Editor a is named as the source of the change, so only b should hear of it.
    processor.setParameterValue(3, 42.0f, &a, true);
    settle([&] { return b.refreshes > 0; });
    EXPECT_EQ(a.refreshes, 0);
    EXPECT_EQ(b.refreshes, 1);

    // Without a source (a slider's write, a preset) every editor refreshes.
    processor.setParameterValue(3, 43.0f, nullptr, true);
    // The counts carry on from the first change: a goes from 0 to 1 and b from 1 to 2.
    settle([&] { return a.refreshes > 0 && b.refreshes > 1; });
    EXPECT_EQ(a.refreshes, 1);
    EXPECT_EQ(b.refreshes, 2);
}

TEST_F(ProcessorUITest, AStateLoadOfTwentyParametersRefreshesOnce)
{
    SizedEditor editor(processor, 10, 10);
    auto snapshot = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(processor.captureState(snapshot));
    for (int i = 0; i < 20; ++i)
        processor.setParameterValue(i, 500.0f, nullptr, false);
    // Nothing is pumped between the writes and this load, so whatever they queued has to merge
    // into a single refresh.
    ASSERT_TRUE(processor.restoreState(snapshot));
    settle([&] { return editor.refreshes > 0; });
    EXPECT_EQ(editor.refreshes, 1);
    // The snapshot was taken before the 500s were written, so 19 shows that the load really put
    // the old value back.
    EXPECT_EQ(processor.getParameterValue(19), 19.0f);
}

TEST_F(ProcessorUITest, ABurstFromAnotherThreadRefreshesOnceOnTheMessageThread)
{
    SizedEditor editor(processor, 10, 10);
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
                processor.setParameterValue(0, static_cast<float>(i % 1000), nullptr, true);
            // Called off the message thread, this must queue its refresh rather than run it here,
            // and share the one the parameter changes asked for.
            editor.formatChanged({}, {});
        });
    // Joining before pumping keeps the count exact: the whole burst is pending before the first
    // message runs, so it cannot be split over two refreshes.
    worker.join();
    settle([&] { return editor.refreshes > 0; });
    EXPECT_EQ(editor.refreshes, 1);
    EXPECT_EQ(editor.refreshesOffMessageThread, 0);
}

TEST_F(ProcessorUITest, FormatChangeOnTheMessageThreadRefreshesAtOnce)
{
    SizedEditor editor(processor, 10, 10);
    // No messages are pumped before the check, so the refresh must happen inside this call.
    editor.formatChanged({}, {});
    EXPECT_EQ(editor.refreshes, 1);
}

TEST_F(ProcessorUITest, ARefreshQueuedForADeletedEditorDoesNothing)
{
    auto editor = std::make_unique<SizedEditor>(processor, 10, 10);
    processor.setParameterValue(0, 7.0f, nullptr, true);
    processor.notifyStateLoaded();
    // Destroyed before any message has run, so the refreshes asked for above are still
    // outstanding.
    editor.reset();
    pumpMessages(80);                                    // ASan reports a use after free here if the refresh reached it
    processor.setParameterValue(0, 8.0f, nullptr, true); // no longer a listener
    pumpMessages(20);
}
} // namespace
} // namespace kelm::test::processoruitest
