/*
 * Runs editors against a virtual audio device that advances only when a test steps it, so playback
 * positions can be stated to the frame. Each step is one callback of 256 frames, and the 480-pixel
 * editor shows 10 samples a pixel. Control goes from an editor to the shared audio I/O and on to
 * the device; the way back is the editor's timerCallback, which a test calls by hand to make the
 * cursor follow, return or scroll. Several editors may share the one audio I/O, and each must
 * touch only playback that it owns or deliberately stops.
 */
#include "TestEditor.h"

#include "editing/ScrubAudioReader.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace kelm::test::baseeditortransporttest
{
namespace
{
constexpr int callbackFrames = 256;
constexpr std::int64_t clipLength = 4800;

/** A stepped virtual device, its audio I/O and a 480-px editor over a 4,800-frame ramp at 48 kHz. */
class BaseEditorTransportTest : public VirtualDeviceTest
{
protected:
    // The audio I/O has to exist first, because makeEditor hands its raw pointer to the editor.
    // The editor is a member of this derived fixture, so it is destroyed before the members of the
    // base.
    void SetUp() override
    {
        createAudioIO();
        editor = makeEditor();
    }
    std::unique_ptr<TestEditor> makeEditor(std::int64_t frames = clipLength)
    {
        auto made = std::make_unique<TestEditor>(io.get(), makeRampClip(static_cast<int>(frames)));
        made->setBounds(0, 0, 480, 40);
        return made;
    }
    // One captured sample above 1.0e-4 in magnitude is enough; with no captured frames the result
    // is false.
    bool anyOutput() const
    {
        const int frames = device->getCapturedFrames();
        for (int i = 0; i < frames; ++i)
            if (std::abs(captured(0)[i]) > 1.0e-4f)
                return true;
        return false;
    }
    std::unique_ptr<TestEditor> editor;
    juce::String error;
};

TEST_F(BaseEditorTransportTest, ModesChooseStartRangeAndLooping)
{
    struct Row
    {
        int mode;
        bool selected;
        std::int64_t cursor;
        std::int64_t start;
        AudioIO::PlayRange range;
        bool loops;
    };
    // Mode 1 loops over the selection, or the whole clip without one, and starts at the cursor
    // inside it. Mode 0 plays once from the cursor to the end of the selection or clip. Mode 3
    // ignores both cursor and selection: with the cursor at 50 it still starts at 0 and plays to
    // 4,800.
    const std::vector<Row> rows = {
        {1, true, 150, 150, {100, 300}, true},
        {1, false, 150, 150, {0, clipLength}, true},
        {0, true, 50, 50, {50, 300}, false},
        {0, true, 400, 400, {400, 300}, false}, // a cursor past the selection's end, handed over as is
        {0, false, 50, 50, {50, clipLength}, false},
        {3, true, 50, 0, {0, clipLength}, false},
    };
    for (const auto& row : rows)
    {
        editor->setSelection(row.selected ? Selection({100, 300}) : Selection());
        editor->setCursorPosition(row.cursor, false);
        ASSERT_TRUE(editor->togglePlayback(row.mode, error));
        EXPECT_EQ(editor->getTransportState(), AudioIO::Playing) << row.mode;
        EXPECT_EQ(io->getPlaybackRange().begin, row.range.begin) << row.mode;
        EXPECT_EQ(io->getPlaybackRange().end, row.range.end) << row.mode;
        EXPECT_EQ(io->getPlaybackPosition(), row.start) << row.mode;
        EXPECT_EQ(editor->isLooping(), row.loops);
        ASSERT_TRUE(editor->togglePlayback(row.mode, error)); // toggling stops
        EXPECT_EQ(editor->getTransportState(), AudioIO::Stopped);
    }
}

TEST_F(BaseEditorTransportTest, TogglingStopsAnotherEditorsPlaybackAndPausedRestartsFromTheCursor)
{
    auto other = makeEditor();
    ASSERT_TRUE(other->togglePlayback(0, error));
    EXPECT_EQ(editor->getTransportState(), AudioIO::Stopped); // not this editor's reader
    // The audio I/O is busy with the other editor's reader, so this toggle stops it and starts
    // nothing of its own. It takes a further toggle to play here.
    ASSERT_TRUE(editor->togglePlayback(0, error));
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);
    EXPECT_EQ(other->getTransportState(), AudioIO::Stopped);

    editor->setCursorPosition(1000, false);
    ASSERT_TRUE(editor->togglePlayback(0, error));
    device->step(2);
    editor->pausePlayback();
    EXPECT_EQ(editor->getTransportState(), AudioIO::Paused);
    editor->setCursorPosition(2000, false);
    // Two callbacks had carried playback to 1000 + 512 = 1512 before the pause. Toggling from
    // Paused does not resume there but starts anew at the moved cursor, 2000.
    ASSERT_TRUE(editor->togglePlayback(0, error));
    EXPECT_EQ(io->getPlaybackRange().begin, 2000);
    EXPECT_EQ(io->getPlaybackPosition(), 2000);
}

TEST_F(BaseEditorTransportTest, EmptySourceAndRefusedRate)
{
    auto empty = makeEditor(0);
    // An empty clip is no error: the toggle returns true but installs no source. A refused sample
    // rate, by contrast, returns false with the device's message in error.
    EXPECT_TRUE(empty->togglePlayback(0, error));
    EXPECT_EQ(io->getSource(), nullptr);
    empty->startScrubbing(10);
    EXPECT_EQ(io->getSource(), nullptr);

    device->refuseRate(48000.0, "rate refused");
    EXPECT_FALSE(editor->togglePlayback(0, error));
    EXPECT_TRUE(error.contains("rate refused")) << error;
    EXPECT_EQ(editor->getTransportState(), AudioIO::Stopped);
}

TEST_F(BaseEditorTransportTest, RangeEndPutsTheCursorBackScrolledIntoView)
{
    editor->storeRange({0, 1000});
    editor->setCursorPosition(100, false);
    ASSERT_TRUE(editor->togglePlayback(0, error));
    device->step(3);
    editor->timerCallback();
    EXPECT_EQ(editor->getCursorPosition(), 100 + 3 * callbackFrames);
    EXPECT_TRUE(editor->isCursorVisible());
    // The position is now 100 + 4 * 256 = 1124, beyond the view's end at 1000.
    device->step(1); // past the view's end: following turns a page, to the position when it ran further
    editor->timerCallback();
    EXPECT_EQ(editor->getRange(), (SampleRange{1124, 2124}));
    // 40 callbacks ask for 10,240 frames where 3,676 are left. The transport stops during the
    // steps, but the cursor returns to its starting point of 100 on the next tick.
    device->step(40); // runs out at the end of the clip
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);
    editor->timerCallback();
    EXPECT_EQ(editor->getCursorPosition(), 100);
    EXPECT_EQ(editor->getRange(), (SampleRange{100, 1100})); // back, at the left edge
}

TEST_F(BaseEditorTransportTest, ScrubbingSoundsWhileStoppedAndResumesInterruptedPlayback)
{
    editor->startScrubbing(2400);
    ASSERT_NE(std::dynamic_pointer_cast<audio::ScrubAudioReader>(io->getSource()), nullptr);
    EXPECT_EQ(editor->getCursorPosition(), 2400);
    // Discards earlier output, so a sound found below must come from scrubbing.
    device->clearCapture();
    device->step(20);
    EXPECT_TRUE(anyOutput());
    editor->stopScrubbing();
    EXPECT_EQ(io->getSource(), nullptr);

    editor->setSelection(Selection({100, 1000}));
    editor->setCursorPosition(200, false);
    ASSERT_TRUE(editor->togglePlayback(0, error)); // plays (200, 1000)
    // Scrubbing takes over from the running playback, which the editor reports as Stopped
    // meanwhile. Since 3000 lies past the old end of 1000, stopScrubbing resumes there over the
    // whole clip instead of the interrupted range.
    editor->startScrubbing(3000);
    EXPECT_EQ(editor->getTransportState(), AudioIO::Stopped);
    editor->stopScrubbing();
    EXPECT_EQ(editor->getTransportState(), AudioIO::Playing);
    EXPECT_EQ(io->getPlaybackPosition(), 3000);
    EXPECT_EQ(io->getPlaybackRange().begin, 0); // widened: the cursor passed the old end
    EXPECT_EQ(io->getPlaybackRange().end, clipLength);
}

TEST_F(BaseEditorTransportTest, DestroyingAnEditorReleasesOnlyItsOwnReader)
{
    auto other = makeEditor();
    ASSERT_TRUE(other->togglePlayback(0, error));
    editor.reset();
    EXPECT_EQ(other->getTransportState(), AudioIO::Playing);
    other.reset();
    EXPECT_EQ(io->getSource(), nullptr);
}

TEST_F(BaseEditorTransportTest, SelectionDragMovesTheCursorOnlyWhileStopped)
{
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    // The press position stays at pixel 100 and the drag flag stays set, whatever x is. The editor
    // pointer is read at the time of the call.
    const auto event = [&](float x)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, 10.0f}, left, 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, editor.get(), editor.get(), juce::Time(), {100.0f, 10.0f}, juce::Time(), 1,
                                true);
    };
    ASSERT_TRUE(editor->togglePlayback(0, error));
    editor->mouseDown(event(100));
    editor->mouseDrag(event(200));
    // The device is not stepped, so playback cannot move the cursor either; a drag that did would
    // leave it away from 0.
    EXPECT_EQ(editor->getCursorPosition(), 0);
    editor->mouseUp(event(200));

    // A drag-mode release while playing plays the selection (or everything).
    editor->mode = 1;
    editor->setSelection(Selection({1000, 2000}));
    editor->mouseDown(event(100));
    editor->mouseUp(event(120));
    EXPECT_EQ(io->getPlaybackRange().begin, 1000);
    EXPECT_EQ(io->getPlaybackRange().end, 2000);
}
} // namespace
} // namespace kelm::test::baseeditortransporttest

namespace kelm::test::baseeditortransporttest
{
namespace
{
/** Remembers the bypass flag of its last call. */
class BypassRecorder final : public TestProcessor
{
public:
    audio::Signal32 process(const audio::Signal32& input, bool bypass) override
    {
        lastBypass = bypass;
        return input;
    }
    // Atomic, so the test can read it without a lock whichever thread runs process.
    std::atomic<bool> lastBypass{false};
};

TEST_F(BaseEditorTransportTest, BypassReachesTheProcessingReader)
{
    EXPECT_EQ(editor->setPlaybackBypassed(true), nullptr); // nothing played yet
    auto processor = std::make_shared<BypassRecorder>();
    ASSERT_TRUE(editor->togglePlayback(0, error, processor));
    // With a reader in place the call returns non-null, and the flag then has to reach the
    // processor through the following callbacks.
    ASSERT_NE(editor->setPlaybackBypassed(true), nullptr);
    device->step(4);
    EXPECT_TRUE(processor->lastBypass);
}

// The range end is reached on the device's thread while the message thread is busy: the device never waits for
// the message thread, allocates nothing, and the cursor returns at the next tick.
TEST_F(BaseEditorTransportTest, RangeEndOnTheAudioThreadNeverWaitsForTheMessageThread)
{
    editor->readerFactory = [] { return std::make_shared<RampSource>(monoFormat(48000.0)); };
    editor->setCursorPosition(clipLength - 3 * callbackFrames, false);
    ASSERT_TRUE(editor->togglePlayback(0, error));
    device->step(1);
    editor->timerCallback(); // the cursor follows
    device->resetCallbackStatistics();
    // Starts at 1, so the check for 0 fails unless the helper has stored its count.
    std::size_t allocations = 1;
    std::thread helper(
        [&]
        {
            // Constructed inside the helper and read right after the steps, so the cost of
            // starting the thread stays out of the count. Six callbacks cover 1,536 frames, more
            // than the 512 left.
            AllocationCounter counter;
            device->step(6);
            allocations = counter.count();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    helper.join();
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);
    EXPECT_EQ(allocations, 0u);
    // A callback that waited for the busy message thread would take its 200 ms; on a loaded machine a callback
    // may lose the processor for a few milliseconds without waiting for anything.
    EXPECT_LT(device->getLongestCallbackMicroseconds(), 100000.0);
    // 4800 - 512 = 4288 is where the earlier tick left the cursor; the next one puts it back to
    // the start of playback, 4032.
    EXPECT_EQ(editor->getCursorPosition(), clipLength - 2 * callbackFrames); // untouched until the next tick
    editor->timerCallback();
    EXPECT_EQ(editor->getCursorPosition(), clipLength - 3 * callbackFrames);
}

TEST_F(BaseEditorTransportTest, AutoScrollMovesAFifthOfTheOvershootPerTick)
{
    editor->setBounds(0, 0, 100, 40);
    editor->storeRange({2000, 3000});
    editor->mode = 1;
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    editor->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {50.0f, 10.0f}, left, 0.0f,
                                       0.0f, 0.0f, 0.0f, 0.0f, editor.get(), editor.get(), juce::Time(), {50.0f, 10.0f},
                                       juce::Time(), 1, false));
    editor->mousePosition = {-20, 10};
    editor->timerCallback();
    // The pointer is 20 pixels, or 200 samples, left of the view, and a fifth of that is 40. On
    // the next tick it is 50 pixels past the right edge: 500 / 5 = 100, from 1960 to 2060. Both
    // ticks also repeat the drag, hence two drags.
    EXPECT_EQ(editor->getRange(), (SampleRange{1960, 2960}));
    editor->mousePosition = {150, 10};
    editor->timerCallback();
    EXPECT_EQ(editor->getRange(), (SampleRange{2060, 3060}));
    EXPECT_EQ(editor->drags, 2);
}
} // namespace
} // namespace kelm::test::baseeditortransporttest
