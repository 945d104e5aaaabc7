/*
 * Drives a ClipEditor with synthesised clips, made-up mouse and key events and a virtual audio
 * device stepped by hand, then checks the pictures, selections, clip edits and sound that come
 * out. The fixture builds the editor at a fixed size and display scale, show() attaches a clip and
 * waits for an image, and mouse() makes the events. Pictures and many notifications arrive
 * asynchronously, so the tests pump the message loop until a condition holds. Hooks and listeners
 * that refer to locals of a test have to be detached before its body ends, since the editor
 * otherwise lives on until TearDown.
 */
#include "TestEditor.h"

#include "core/Range.h"
#include "editing/Clipboard.h"
#include "editors/ClipEditor.h"
#include "editors/OverviewScrollBar.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/editing/VisualizerTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/TestProcessors.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace kelm::test::clipeditortest
{
namespace
{
using Range = std::pair<std::int64_t, std::int64_t>;

/** The clip editor with its hooks reachable from the tests. */
class ProbedClipEditor final : public ClipEditor
{
public:
    using ClipEditor::ClipEditor;
    using ClipEditor::createPlaybackReader;
    using ClipEditor::getMouseMode;
    using ClipEditor::renderStarted;
    using ClipEditor::scrollVertically;
    using ClipEditor::selectionDragEnded;
    using ClipEditor::zoomVertically;

    // Grows with each repaint request and is not emptied here, so a test clears it just before the
    // change it wants to observe.
    std::vector<juce::Rectangle<int>> repaints;
    // Goes through storeRange instead of setRange to put a range of zero length, 100 to 100, into
    // the editor.
    void storeEmptyRangeForTest() { storeRange({100, 100}); }

protected:
    // Notes the region first and then lets the base class do its work, so recording does not alter
    // how the editor repaints.
    void requestRepaint(juce::Rectangle<int> region) override
    {
        repaints.push_back(region);
        ClipEditor::requestRepaint(region);
    }
};

/** Records what the editor tells its listeners, in order. */
class Recorder final : public ClipEditor::Listener
{
public:
    // Content and task events share one list, which lets a test compare their order; selections
    // are kept apart and do not disturb such a comparison.
    void clipContentChanged(ClipEditor*) override { events.push_back("content"); }
    void selectionChanged(ClipEditor*, const Selection&, const Selection& after) override
    {
        selections.push_back(after);
    }
    // The thread is checked here because the relay starts on the clip's worker, while listeners
    // must be called on the message thread.
    void editorTaskStarted(ClipEditor*, std::shared_ptr<BaseTask> task, std::string text) override
    {
        EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
        tasks.push_back(task.get());
        events.push_back("started " + text);
    }
    void editorTaskProgress(ClipEditor*, std::shared_ptr<BaseTask> task, std::string, float percent) override
    {
        tasks.push_back(task.get());
        // std::to_string prints six decimals, so 42.5 is recorded as "progress 42.500000".
        events.push_back("progress " + std::to_string(percent));
    }
    void editorTaskCompleted(ClipEditor*, std::shared_ptr<BaseTask> task) override
    {
        tasks.push_back(task.get());
        events.push_back("completed");
    }
    std::vector<std::string> events;
    // Kept only to compare identities. The pointers do not keep a task alive, so the test has to
    // hold its own shared_ptr while it uses them.
    std::vector<BaseTask*> tasks;
    std::vector<Selection> selections;
};

// Goes once through start, a single progress value and completion, which gives a known sequence to
// look for in a Recorder.
class ReportingTask final : public BaseTask
{
public:
    void run() override
    {
        notifyStarted("Working");
        setProgress(42.5f);
        notifyCompleted();
    }
};

/** A stepped virtual device, its audio I/O and an 800 x 201 view over a stereo tone. */
class ClipEditorTest : public VirtualDeviceTest
{
protected:
    // One pixel of frame on each side turns the bounds of 802 x 203 into a view of 800 x 201. The
    // display scale is pinned to 1, so that image sizes do not depend on the machine's screen.
    void SetUp() override
    {
        createAudioIO();
        editor = std::make_unique<ProbedClipEditor>(io.get());
        editor->setDisplayScaleSource([] { return 1.0f; });
        editor->setBounds(0, 0, 802, 203);
    }
    // The editor was built on a raw pointer to the audio I/O, so it goes first, while io still
    // exists. Tests that have already reset it lose nothing by the second reset.
    void TearDown() override { editor.reset(); }

    /** Shows a clip and waits for its first delivered image. */
    void show(std::shared_ptr<audio::AudioClip> clip)
    {
        editor->setAudioClip(std::move(clip));
        // A failed ASSERT leaves only this helper, not the calling test. The wait asks for any
        // valid image, so it ends at once if the editor still holds one from an earlier clip.
        ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getViewImage().isValid(); }));
    }
    // The default of 48000 frames is one second at 48 kHz, and the amplitude of 0.6 stays clear of
    // full scale.
    static std::shared_ptr<audio::AudioClip> stereoTone(int frames = 48000)
    {
        return makeClipOf(makeSine(2, frames, 440.0, 48000.0, {.amplitude = 0.6}), 48000.0);
    }
    // Builds an event at (x, y) in the editor's coordinates. A drag or release passes the point of
    // the press as down, which is what the event's drag distance is measured from.
    juce::MouseEvent mouse(int x, int y, juce::ModifierKeys mods, int clicks = 1, juce::Point<int> down = {-1, -1})
    {
        // A negative x stands for "no press point given", and the event then counts as pressed
        // where it is. A real press point therefore needs an x of at least 0.
        const auto from = down.x < 0 ? juce::Point<int>{x, y} : down;
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float>(x, y), mods, 0.0f,
                                0.0f, 0.0f, 0.0f, 0.0f, editor.get(), editor.get(), juce::Time::getCurrentTime(),
                                from.toFloat(), juce::Time::getCurrentTime(), clicks, false);
    }
    void setView(std::int64_t start, std::int64_t stop) { editor->setRange({start, stop}); }
    // Tests take their pixel positions from the editor's own mapping, so they need not repeat the
    // one-pixel frame. With 10 frames a pixel, sample 1000 lies at x = 101.
    int pixelOf(std::int64_t sample) const { return editor->sampleToPixel(sample); }

    std::unique_ptr<ProbedClipEditor> editor;
};

const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys leftCtrl(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys leftAlt(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);

// Two lanes of 97 rows and a gap of 7 fill the 201 rows of the view: 1 + 97 + 7 = 105 is where the
// second lane starts.
TEST_F(ClipEditorTest, LanesSplitTheViewAndAnswerForEveryRow)
{
    show(stereoTone());
    EXPECT_EQ(editor->getChannelArea(0), juce::Rectangle<int>(1, 1, 800, 97));
    EXPECT_EQ(editor->getChannelArea(1), juce::Rectangle<int>(1, 105, 800, 97));
    // Rows above or below the view are answered with the nearest lane instead of -1.
    EXPECT_EQ(editor->getChannelAt(-50), 0);
    EXPECT_EQ(editor->getChannelAt(500), 1);

    // Maximising one lane leaves the other 24 rows. The large lane starts 32 rows into the view,
    // at y = 33, and takes the remaining 169.
    editor->maximisedChannel = 1;
    EXPECT_EQ(editor->getChannelArea(0).getHeight(), 24);
    EXPECT_EQ(editor->getChannelArea(1), juce::Rectangle<int>(1, 33, 800, 201 - 32));
    EXPECT_EQ(editor->getChannelAt(40), 1);
    editor->maximisedChannel = -1;

    // Without a clip the layout changes at once, to one area over the whole view and no channel at
    // any tested row. The length only follows after messages have been pumped, hence the wait
    // below.
    editor->setAudioClip(nullptr);
    EXPECT_EQ(editor->getChannelArea(0), juce::Rectangle<int>(1, 1, 800, 201));
    EXPECT_EQ(editor->getChannelAt(100), -1);
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getLength() == 0; }));
    EXPECT_FALSE(editor->getViewImage().isValid()); // an empty clip has no bitmap
}

// Holds one render at its start, asks for three more meanwhile and expects a single further
// render, made with the latest size.
TEST_F(ClipEditorTest, RequestsWhileARenderRunsCollapseToTheNewest)
{
    show(stereoTone());
    pumpMessages(200); // the renders of the attachment are done
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool started = false, open = false;
    // Runs when a render starts and blocks it until the test opens the gate. The gate stays open
    // afterwards, so the second render passes straight through.
    editor->renderStarted = [&]
    {
        std::unique_lock<std::mutex> hold(gateMutex);
        started = true;
        gateChanged.notify_all();
        gateChanged.wait(hold, [&] { return open; });
    };
    const int before = editor->getRenderCount();
    editor->refreshView();
    {
        // Only when the hook has reported is the render known to be running; requests made earlier
        // could replace it instead of queueing behind it.
        std::unique_lock<std::mutex> hold(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(hold, std::chrono::seconds(5), [&] { return started; }));
    }
    editor->refreshView();
    editor->refreshView();
    editor->setBounds(0, 0, 402, 203); // the newest request is 400 wide
    {
        const std::lock_guard<std::mutex> hold(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    // A width of 400 can only come from the last request, because the held render was asked for at
    // 800.
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getViewImage().getWidth() == 400; }));
    // Leaves time for a surplus render to show up, which the count below would then reveal.
    pumpMessages(100);
    // One for the held render and one for the three requests that came in while it was held.
    EXPECT_EQ(editor->getRenderCount(), before + 2);
    // The hook refers to the mutex and flags of this body, which are gone before TearDown destroys
    // the editor.
    editor->renderStarted = nullptr;
}

// Destroys the editor while a render is stuck in the hook, then pumps messages to flush out any
// delivery still addressed to it.
TEST_F(ClipEditorTest, DestroyingTheEditorMidRenderDeliversNothing)
{
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::promise<void> started;
    // The shared future is copied into the hook, while started is taken by reference. A promise
    // can be set only once, so the hook must not run a second time in this test.
    editor->renderStarted = [&, opened]
    {
        started.set_value();
        opened.wait();
    };
    editor->setAudioClip(stereoTone());
    pumpMessagesUntil([&] { return editor->getLength() > 0; });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The gate is opened from another thread because the main thread is busy inside the
    // destructor. If that waits for the render to end, opening the gate after it would never be
    // reached.
    std::thread opener(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.set_value();
        });
    editor.reset();
    opener.join();
    pumpMessages(100); // a delivery reaching the destroyed editor would fail under ASan
}

TEST_F(ClipEditorTest, RenderingEdgeCases)
{
    show(stereoTone());
    // The thumbnail renders on the worker: none until it is ready.
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->renderOverview(300, 40).isValid(); }));
    // Asking for an overview also starts its rendering, so the wait above polls renderOverview
    // itself until a picture comes back.
    const auto overview = editor->renderOverview(300, 40);
    EXPECT_EQ(overview.getWidth(), 300);
    EXPECT_EQ(editor->renderOverview(600, 40).getWidth(), 300); // kept until the clip changes
    // The anchor has no meaning of its own here; it is the clip change that makes the kept
    // 300-pixel thumbnail give way to one of the requested 600.
    editor->getAudioClip()->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 10, 0));
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->renderOverview(600, 40).getWidth() == 600; }));

    // Scale 2: the bitmap holds both lanes at twice their size.
    editor->setDisplayScaleSource([] { return 2.0f; });
    editor->refreshView();
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getViewImage().getWidth() == 1600; }));
    // Scale 2 times two lanes of 97 rows gives 388. The gap between the lanes is not part of the
    // bitmap.
    EXPECT_EQ(editor->getViewImage().getHeight(), 2 * 2 * 97);

    // No room: the last image stays.
    const auto kept = editor->getViewImage();
    // A width of 2 is used up by the frame, one pixel on each side, and leaves a view 0 pixels
    // wide.
    editor->setBounds(0, 0, 2, 203);
    EXPECT_EQ(editor->getViewImage(), kept);
}

/** A source without a peak envelope (every sample is read for a picture) that counts the readers made on the
    message thread. */
class CountingSource final : public SignalSource
{
public:
    using SignalSource::SignalSource;
    // Counts only calls made on the message thread, then hands out the normal reader. Reads on the
    // worker are expected and stay uncounted.
    std::shared_ptr<audio::BaseAudioReader> createAudioReader() override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++onMessageThread;
        return SignalSource::createAudioReader();
    }
    // Atomic because the test reads it while readers may be made on other threads.
    std::atomic<int> onMessageThread{0};
};

TEST_F(ClipEditorTest, TheOverviewStripReadsTheClipOffItsPaintAndSurvivesAFailingRead)
{
    // The strip rendered the thumbnail inside its paint: the whole clip read on the message thread, and a failing
    // read escaped from the paint.
    constexpr int frames = 48000;
    auto source = std::make_shared<CountingSource>(makeSine(2, frames, 440.0, 48000.0), 48000.0, 0);
    // Set before the clip is attached, so that reads fail from the first picture on.
    source->getLog().failure = "the disc went away";
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(audio::makeChannelLayout(2, 48000.0));
    // Both channels get a segment over the whole length of the one source, each reading its own
    // source channel c.
    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(
            clip->insertSegment(clip->makeChannelSelection(c), 0, audio::AudioSegment(0, frames, c, source), false));
    // Capturing starts before the clip is attached, since the failing render may report as soon as
    // a picture is asked for.
    testing::internal::CaptureStderr();
    editor->setAudioClip(clip);
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getLength() == frames; }));
    OverviewScrollBar strip;
    strip.setBounds(0, 0, 400, 40);
    strip.setEditor(editor.get());
    // Attaching the clip may already have made readers on this thread, so the paints are measured
    // against the count reached here.
    const int before = source->onMessageThread.load();
    for (int paint = 0; paint < 3; ++paint)
        EXPECT_NO_THROW(strip.createComponentSnapshot(strip.getLocalBounds(), true, 1.0f));
    EXPECT_EQ(source->onMessageThread.load(), before) << "the paint read the clip";

    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->renderOverview(400, 40).isValid(); }));
    pumpMessages(50);
    const std::string errors = testing::internal::GetCapturedStderr();
    const auto failed = errors.find("rendering the overview failed: the disc went away");
    EXPECT_NE(failed, std::string::npos) << errors;
    // The first and the last occurrence are the same position only if the text appears exactly
    // once, although several paints asked for the overview.
    EXPECT_EQ(failed, errors.rfind("rendering the overview failed")) << "reported once";
    // After a failure the caller still gets a valid image of the requested size, fully
    // transparent, instead of a new attempt at every paint.
    const auto empty = editor->renderOverview(400, 40);
    EXPECT_EQ(empty.getWidth(), 400);
    EXPECT_EQ(empty.getPixelAt(200, 20).getAlpha(), 0) << "an empty miniature until the clip changes";
    EXPECT_NO_THROW(strip.createComponentSnapshot(strip.getLocalBounds(), true, 1.0f));
    EXPECT_EQ(source->onMessageThread.load(), before);
    strip.setEditor(nullptr);
}

// Calls stateRestored from another thread and checks both outcomes: the selection arrives through
// the message loop, or the editor is gone by then and nothing arrives.
TEST_F(ClipEditorTest, ASelectionRestoredOnAWorkerArrivesOnTheMessageThreadUnlessTheEditorWentFirst)
{
    show(stereoTone());
    const auto clip = editor->getAudioClip();
    std::thread([&] { editor->stateRestored(*clip, Selection(Range{100, 200})); }).join();
    // The thread has been joined, so the call is over, but no messages have been pumped yet.
    // Seeing the new range here would mean it was set on the worker.
    EXPECT_NE(editor->getSelection().getTimeRange(), (Range{100, 200})) << "not on the worker";
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getSelection().getTimeRange() == Range{100, 200}; }));

    // This second delivery is deliberately left waiting in the queue when the editor is destroyed.
    std::thread([&] { editor->stateRestored(*clip, Selection(Range{300, 400})); }).join();
    editor.reset();
    pumpMessages(100); // a delivery reaching the destroyed editor would fail under ASan
}

TEST_F(ClipEditorTest, VerticalZoomAndScrollStayInsideTheLimits)
{
    show(stereoTone());
    auto& waveform = editor->getWaveformVisualizer();
    // A factor of 0.5 halves the visible range about its centre, from -1..1 to -0.5..0.5.
    editor->zoomVertically(0.5f);
    EXPECT_EQ(waveform.getVerticalRange(), std::make_pair(-0.5f, 0.5f));
    waveform.setVerticalRange({-1.0f, 1.0f});
    // Both ends move down by 1, so the span of 2 is kept and the lower end comes to rest at -2.
    editor->scrollVertically(0.75f);
    EXPECT_EQ(waveform.getVerticalRange(), std::make_pair(-2.0f, 0.0f));

    // The spectrogram's range is kept inside its limits on every clip change.
    auto& spectrogram = editor->getSpectrogramVisualizer();
    spectrogram.setSource(editor->getAudioClip());
    const auto limits = spectrogram.getVerticalLimits();
    const float span = limits.second - limits.first;
    // Moves the range up by a third of its span, past the upper limit. The clip change below has
    // to shift it back without changing the span, so the lower end is checked as well.
    spectrogram.setVerticalRange({limits.first + span / 3.0f, limits.second + span / 3.0f});
    editor->getAudioClip()->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 10, 0));
    ASSERT_TRUE(pumpMessagesUntil([&] { return spectrogram.getVerticalRange().second == limits.second; }));
    EXPECT_FLOAT_EQ(spectrogram.getVerticalRange().first, limits.second - span);
}

TEST_F(ClipEditorTest, TaskEventsReachTheListenersOnTheMessageThreadInOrder)
{
    show(stereoTone());
    Recorder recorder;
    editor->addListener(&recorder);
    auto task = std::make_shared<ReportingTask>();
    editor->getAudioClip()->startTask(task);
    // The events travel from the worker through the message loop, so the test waits for the last
    // of them before it looks at the earlier ones.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !recorder.events.empty() && recorder.events.back() == "completed"; }));
    EXPECT_EQ(recorder.events[0], "started Working");
    EXPECT_EQ(recorder.events.back(), "completed");
    // Searched for anywhere in the list, so further progress events between start and completion
    // do not break the test.
    EXPECT_NE(std::find(recorder.events.begin(), recorder.events.end(), "progress 42.500000"), recorder.events.end());
    for (auto* seen : recorder.tasks)
        EXPECT_EQ(seen, task.get());
    editor->removeListener(&recorder);
}

/** Reports progress until released, so that the clip calls the editor's relay on its worker all the while. */
class ChattyTask final : public BaseTask
{
public:
    // Loops until the test sets released; a test that starts this task must do so or the worker
    // never gets free.
    void run() override
    {
        notifyStarted("Chatting");
        while (!released.load())
        {
            setProgress(50.0f);
            ++reports;
            std::this_thread::yield();
        }
        notifyCompleted();
    }
    // Both members are atomic, as the worker and the test thread use them at the same time.
    std::atomic<bool> released{false};
    std::atomic<int> reports{0};
};

// Pins a race the thread sanitizer reported: the relay called the editor's handlers virtually, reading the vtable
// pointer that ~ClipEditor rewrites after a subclass's destructor, and was detached only partway through
// ~ClipEditor.
TEST_F(ClipEditorTest, ASubclassDestroyedWhileAClipTaskReportsIsNotCalledOnItsWorker)
{
    auto clip = stereoTone(4800);
    show(clip);
    auto task = std::make_shared<ChattyTask>();
    clip->startTask(task);
    // A hundred reports prove that the worker is in the middle of its loop, and therefore calling
    // the relay, when the editor is destroyed.
    ASSERT_TRUE(pumpMessagesUntil([&] { return task->reports.load() > 100; }, 60000));
    editor.reset();
    const int reportsAfterClosing = task->reports.load();
    // Another hundred reports after the destruction show that the task went on against the clip,
    // which the test's own pointer keeps alive.
    ASSERT_TRUE(pumpMessagesUntil([&] { return task->reports.load() > reportsAfterClosing + 100; }, 60000));
    task->released = true;
    EXPECT_TRUE(pumpMessagesUntil([&] { return !clip->isTaskPending(task.get()); }, 60000));
}

// Attaching a clip that is already attached must replace the anchor overlay but not add a second
// listener, which would show as doubled events.
TEST_F(ClipEditorTest, AttachingTheSameClipAgainRegistersOnceWithANewOverlay)
{
    auto clip = stereoTone();
    show(clip);
    // The first change notice leaves an empty range at 0 that still counts as a time range, which
    // is different from having none.
    EXPECT_EQ(editor->getSelection().getTimeRange(), Range(0, 0)); // the first ClipChanged
    EXPECT_TRUE(editor->getSelection().hasTimeRange());
    Recorder recorder;
    editor->addListener(&recorder);
    const auto* overlay = editor->getAnchorOverlay();
    editor->setAudioClip(clip);
    EXPECT_NE(editor->getAnchorOverlay(), overlay);
    pumpMessages(50);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"content"});
    // Starting from an empty list, one anchor must give exactly one more event; a second
    // registration would give two.
    recorder.events.clear();
    clip->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 10, 0));
    pumpMessages(50);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"content"}); // one registration, one message
    editor->removeListener(&recorder);
}

TEST_F(ClipEditorTest, UndoRestoresASpectralSelectionAsATimeSelectionInTheWaveformView)
{
    auto clip = stereoTone();
    show(clip);
    struct Row
    {
        bool withTime;
        Range expected;
    };
    // A saved selection with a time range comes back as that range. One with only frequencies has
    // no time to show in the waveform view and becomes the whole clip, 0 to 48000.
    for (const Row& row : {Row{true, {1000, 3000}}, Row{false, {0, 48000}}})
    {
        Selection saved;
        if (row.withTime)
            saved.setTimeRange({1000, 3000});
        saved.setFrequencyRange({100.0f, 2000.0f});
        PropertyContainer description;
        // The selection travels in the description of the change, under key 0, and comes back to
        // the editor when the step is undone.
        description.setValue(0, saved);
        clip->beginChange(true, "Step", description);
        clip->addAnchor(std::make_shared<Anchor>(AnchorType::Label, 5, 0));
        clip->endChange();
        ASSERT_TRUE(clip->undo());
        // No messages are pumped here: undo() was called on the message thread, so the restored
        // selection is already in place when it returns.
        const auto shown = editor->getSelection();
        EXPECT_TRUE(shown.hasTimeRange());
        EXPECT_FALSE(shown.hasFrequencyRange());
        EXPECT_EQ(shown.getTimeRange(), row.expected);
    }
}

// Destroying an editor ends the playback it started, but an editor that is not playing must leave
// alone what another one plays through the same audio I/O.
TEST_F(ClipEditorTest, DestroyingTheEditorStopsOnlyItsOwnPlayback)
{
    show(stereoTone());
    juce::String error;
    ASSERT_TRUE(editor->togglePlayback(0, error)) << error;
    device->step(2);
    editor.reset();
    EXPECT_EQ(io->getTransportState(), AudioIO::Stopped);

    auto other = std::make_unique<TestEditor>(io.get(), makeRampClip(4800));
    editor = std::make_unique<ProbedClipEditor>(io.get());
    ASSERT_TRUE(other->togglePlayback(0, error));
    editor.reset();
    EXPECT_EQ(other->getTransportState(), AudioIO::Playing);
    // Destroyed here, while the audio I/O it plays through still exists.
    other.reset();
}

TEST_F(ClipEditorTest, SelectionGesturesFollowTheEdgeCases)
{
    show(stereoTone());
    setView(0, 8000); // 10 frames a pixel
    editor->setSelection(Selection(Range{1000, 5000}));
    // A press inside, away from the edges, drags the selection; with Ctrl it starts a new one.
    EXPECT_EQ(editor->getMouseMode({pixelOf(3000), 50}, left.getRawFlags()), 2);
    EXPECT_EQ(editor->getMouseMode({pixelOf(3000), 50}, leftCtrl.getRawFlags()), 1);

    // Grabbing the left edge moves the start; the end stays; the cursor follows while stopped.
    editor->mouseDown(mouse(pixelOf(1000) + 2, 50, left));
    editor->mouseDrag(mouse(pixelOf(2000), 50, left, 1, {pixelOf(1000) + 2, 50}));
    editor->mouseUp(mouse(pixelOf(2000), 50, left, 1, {pixelOf(1000) + 2, 50}));
    EXPECT_EQ(editor->getSelection().getTimeRange(), Range(2000, 5000));
    EXPECT_EQ(editor->getCursorPosition(), 2000);

    // A click on a plain area clears the time range and keeps the channels.
    auto right = editor->getSelection();
    right.setChannelSelection(ChannelSelection{false, true});
    editor->setSelection(right);
    editor->mouseDown(mouse(pixelOf(7000), 50, left.withFlags(juce::ModifierKeys::shiftModifier)));
    editor->mouseUp(mouse(pixelOf(7000), 50, left.withFlags(juce::ModifierKeys::shiftModifier)));
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{false, true}));
    EXPECT_FALSE(editor->getSelection().hasTimeRange());

    // The vertical position of a stereo drag picks the channels: a 200-px view at y 1.
    editor->setBounds(0, 0, 802, 202);
    struct Row
    {
        int y;
        ChannelSelection expected;
    };
    for (const Row& row : {Row{1, {true, false}}, Row{50, {true, false}}, Row{51, {true, true}}, Row{151, {true, true}},
                           Row{152, {false, true}}, Row{200, {false, true}}})
        EXPECT_EQ(editor->channelSelectionForDrag({100, row.y}, 0, true), row.expected) << row.y;
}

// A double click selects the stretch between the nearest anchors around it, and the ends of the
// clip serve where there is no anchor.
TEST_F(ClipEditorTest, DoubleClickSelectsBetweenAnchors)
{
    auto clip = stereoTone(30000);
    show(clip);
    setView(0, 30000);
    const auto doubleClick = [&](std::int64_t sample, juce::ModifierKeys mods)
    {
        editor->mouseDoubleClick(mouse(pixelOf(sample), 150, mods, 2));
        return editor->getSelection().getTimeRange();
    };
    EXPECT_EQ(doubleClick(15000, left), Range(0, 30000));
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 10000, 0));
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 20000, 0));
    EXPECT_EQ(doubleClick(15000, left), Range(10000, 20000));
    EXPECT_EQ(editor->getCursorPosition(), 10000);
    editor->setSelection(Selection(Range{5000, 12000}));
    // Ctrl joins the stretch to the existing selection: 5000..12000 and 10000..20000 give
    // 5000..20000.
    EXPECT_EQ(doubleClick(15000, leftCtrl), Range(5000, 20000));
}

TEST_F(ClipEditorTest, KeysMoveTheCursorChannelsAndHarmonics)
{
    show(stereoTone());
    setView(0, 8000); // a step is 10 frames
    editor->setSelection(Selection(Range{1000, 2000}));
    editor->setCursorPosition(2000, false);
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    // The cursor stands on the end of the selection, so Shift and the arrow drag that end along by
    // one step of 10 frames.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey, shift, 0), editor.get()));
    EXPECT_EQ(editor->getSelection().getTimeRange(), Range(1000, 2010));
    // A cursor on neither edge has nothing to extend. The old selection is dropped and an empty
    // one starts at the moved cursor, 1510.
    editor->setCursorPosition(1500, false);
    editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey, shift, 0), editor.get());
    EXPECT_EQ(editor->getSelection().getTimeRange(), Range(1510, 1510));

    // '1', '2', '1' on both channels selected: right, right (the last stays), both.
    const std::vector<ChannelSelection> expected{{false, true}, {false, true}, {true, true}};
    // '1' and '2' toggle their channel, but the last selected one cannot be switched off, which is
    // why '2' changes nothing in the second round.
    for (int i = 0; i < 3; ++i)
    {
        const juce::juce_wchar typed = i == 1 ? '2' : '1';
        // The key returns false although it changed the selection, so it is still offered to other
        // handlers.
        EXPECT_FALSE(editor->keyPressed(juce::KeyPress(typed, {}, typed), editor.get()));
        EXPECT_EQ(editor->getSelection().getChannelSelection().getNumSelected(2),
                  expected[static_cast<std::size_t>(i)].getNumSelected(2));
        EXPECT_EQ(editor->getSelection().getChannelSelection().isSelected(1), true);
    }
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('x', {}, 'x'), editor.get()));
    // Without an anchor being held by the mouse, Delete is not consumed by the editor.
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey), editor.get()));

    // Alt + wheel steps the harmonics count, never below 1.
    juce::MouseWheelDetails up{0.0f, 0.5f, false, false, false};
    juce::MouseWheelDetails down{0.0f, -0.5f, false, false, false};
    const juce::ModifierKeys alt(juce::ModifierKeys::altModifier);
    editor->setSelection(Selection(Range{1000, 2000}));
    // The count already stands at 1, so this step down has no effect; the two steps up then lead
    // to 3.
    editor->mouseWheelMove(mouse(100, 50, alt), down);
    EXPECT_EQ(editor->getHarmonicsCount(), 1);
    editor->mouseWheelMove(mouse(100, 50, alt), up);
    editor->mouseWheelMove(mouse(100, 50, alt), up);
    EXPECT_EQ(editor->getHarmonicsCount(), 3);
}

TEST_F(ClipEditorTest, DeleteDuringAnAnchorGestureRemovesIt)
{
    auto clip = stereoTone();
    show(clip);
    setView(0, 8000);
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::TrackSplit, 4000, 0));
    // The press on the anchor's line starts the gesture, and only while it lasts does Delete
    // remove that anchor.
    editor->mouseDown(mouse(pixelOf(4000), 150, left));
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey), editor.get()));
    EXPECT_TRUE(clip->getAnchorsOfTypes({3}).empty());
    // The release still arrives after the anchor is gone and must cope with a gesture whose object
    // no longer exists.
    editor->mouseUp(mouse(pixelOf(4000), 150, left));
}

/** Frame n of channel c holds c * 100000 + n + 1 (in 1/2^20 steps), so every frame tells where it came from. */
std::shared_ptr<audio::AudioClip> countingClip(int frames)
{
    audio::Signal32 signal(2, frames);
    // Dividing whole numbers of this size by a power of two is exact in a float, and so are their
    // sums, so a frame can be identified without tolerance. The largest, 110000 / 1048576, is
    // about 0.1 and far below full scale.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] = static_cast<float>(c * 100000 + i + 1) / 1048576.0f;
    return makeClipOf(signal, 48000.0);
}

// Turns a sample back into its counting number: frame 1000 of channel 0 reads 1001.
float frameValue(const audio::Signal32& s, int c, int i)
{
    return std::round(s.getReadPointer(c)[i] * 1048576.0f);
}

TEST_F(ClipEditorTest, DroppingTheSelectionMovesCopiesOrMixesAsOneStep)
{
    struct Row
    {
        const char* name;
        std::int64_t target;
        juce::ModifierKeys mods;
        Range selection;
        std::int64_t length;
        std::int64_t sourceFrameAt; // which original frame lies at selection start
        int historySteps;
        const char* lastStep;
    };
    // A move to 5000 first takes out 1000 frames before the target, so the block lands at 4000. A
    // copy takes nothing out, lands at 5000 and lengthens the clip to 11000. A target inside the
    // selection changes nothing and records no step.
    const Row rows[] = {
        {"move after", 5000, {}, {4000, 5000}, 10000, 1000, 1, "Drag and drop move"},
        {"move before", 500, {}, {500, 1500}, 10000, 1000, 1, "Drag and drop move"},
        {"copy", 5000, juce::ModifierKeys::ctrlModifier, {5000, 6000}, 11000, 1000, 1, "Drag and drop copy"},
        {"inside", 1500, {}, {1000, 2000}, 10000, 1000, 0, ""}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto clip = countingClip(10000);
        clip->setRepairSplices(false); // every frame keeps its value, so the test can see where it went
        show(clip);
        const auto original = readWholeClip(*clip);
        const Selection source(Range{1000, 2000});
        editor->setSelection(source);
        editor->selectionDragEnded(source, row.target, row.mods.getRawFlags());
        EXPECT_EQ(editor->getSelection().getTimeRange(), row.selection);
        EXPECT_EQ(clip->getLength(), row.length);
        EXPECT_EQ(clip->getUndoSteps().size(), static_cast<std::size_t>(row.historySteps));
        if (row.historySteps > 0)
        {
            EXPECT_EQ(clip->getUndoSteps().back().name, row.lastStep);
            const auto now = readWholeClip(*clip);
            // The first frame of the dropped block must be original frame 1000, which holds 1001.
            EXPECT_EQ(frameValue(now, 0, static_cast<int>(row.selection.first)), row.sourceFrameAt + 1);
            // A single undo has to bring back the original, which shows that cutting and pasting
            // were recorded as one step.
            ASSERT_TRUE(clip->undo());
            EXPECT_EQ(checksum(readWholeClip(*clip)), checksum(original));
        }
    }
}

TEST_F(ClipEditorTest, AMixDropRecordsOnlyTheMixPaste)
{
    auto clip = countingClip(10000);
    show(clip);
    const Selection source(Range{1000, 2000});
    editor->setSelection(source);
    editor->selectionDragEnded(source, 5000, juce::ModifierKeys::altModifier);
    // The mix runs on the clip's worker, so the test waits for that to finish before it reads the
    // result.
    drainWorker(*clip);
    EXPECT_EQ(editor->getSelection().getTimeRange(), Range(1000, 2000));
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps().back().name, "Mix paste");
    const auto now = readWholeClip(*clip);
    // Frame 5000 held 5001 and the first dropped frame, 1000, held 1001; mixed they give 6002 and
    // nothing is shifted.
    EXPECT_EQ(frameValue(now, 0, 5000), 5001 + 1001);
}

TEST_F(ClipEditorTest, AReleaseInTheLowerQuarterPastesIntoTheRightChannel)
{
    auto clip = countingClip(10000);
    show(clip);
    setView(0, 8000);
    editor->setSelection(Selection(Range{1000, 2000}));
    const juce::Point<int> down{pixelOf(1500), 100};
    editor->mouseDown(mouse(down.x, down.y, left));
    // A y of 190 is row 189 of 201, below the three-quarter line at about 151, so the drag already
    // narrows the selection to the right channel before the release.
    editor->mouseDrag(mouse(pixelOf(5000), 190, left, 1, down));
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{false, true}));
    editor->mouseUp(mouse(pixelOf(5000), 190, left, 1, down));
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps().back().name, "Drag and drop move");
}

/** Level in dB of the frequency in the channel's frames [start, start + count). */
double levelDb(const audio::Signal32& s, int channel, int start, int count, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / count);
        const double x = s.getReadPointer(channel)[start + i] * w;
        re += x * std::cos(2.0 * std::numbers::pi * hz * (start + i) / rate);
        im -= x * std::sin(2.0 * std::numbers::pi * hz * (start + i) / rate);
    }
    // The floor of 1e-12 keeps digital silence from asking for the logarithm of 0; it comes out as
    // -240 dB.
    return 20.0 * std::log10(std::max(1.0e-12, 2.0 * std::hypot(re, im) / (count * 0.5)));
}

TEST_F(ClipEditorTest, PlaybackOfABandSelectionSoundsOnlyThatBand)
{
    constexpr double rate = 48000.0;
    constexpr int frames = 48000;
    audio::Signal32 mix(2, frames);
    // Both tones have the same amplitude, so without a filter their levels match and any
    // difference comes from the band selection.
    const auto low = makeSine(2, frames, 500.0, rate, {.amplitude = 0.3});
    const auto high = makeSine(2, frames, 6000.0, rate, {.amplitude = 0.3});
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            mix.getWritePointer(c)[i] = low.getReadPointer(c)[i] + high.getReadPointer(c)[i];
    show(makeClipOf(mix, rate));
    Selection band(Range{0, frames});
    band.setFrequencyRange({4000.0f, 8000.0f});
    editor->setSelection(band);

    struct Row
    {
        int mode;
        bool filtered;
    };
    // Modes 0 and 1 must play through the band of the selection, while mode 3 plays the clip as it
    // is.
    for (const Row& row : {Row{0, true}, Row{1, true}, Row{3, false}})
    {
        SCOPED_TRACE(row.mode);
        auto reader = editor->createPlaybackReader(row.mode, nullptr);
        reader->setPosition(0);
        audio::Signal32 out(2, 24000);
        int got = 0;
        while (got < out.getNumFrames())
        {
            audio::Signal32 block(2, 1024);
            const int n = reader->read(block);
            // A reader that delivers nothing would keep this loop running for ever, so it ends the
            // test instead.
            ASSERT_GT(n, 0);
            for (int c = 0; c < 2; ++c)
                std::copy_n(block.getReadPointer(c), std::min(n, out.getNumFrames() - got),
                            out.getWritePointer(c) + got);
            // May run past the end of out with the last block, which is why the copy above is cut
            // to the room left: after 23 blocks of 1024 only 448 of the 24000 frames remain.
            got += n;
        }
        // Measures frames 8192 to 16383, leaving out the start of the playback, where a filter
        // still settles.
        const double inBand = levelDb(out, 0, 8192, 8192, 6000.0, rate);
        const double outBand = levelDb(out, 0, 8192, 8192, 500.0, rate);
        if (row.filtered)
            EXPECT_LT(outBand, inBand - 40.0);
        else
            EXPECT_NEAR(outBand, inBand, 1.0);
    }
}

TEST_F(ClipEditorTest, OnlySelectedChannelsPlayAndAChangeFollowsDuringPlayback)
{
    show(stereoTone());
    Selection leftOnly;
    leftOnly.setChannelSelection(ChannelSelection{true, false});
    editor->setSelection(leftOnly);
    juce::String error;
    ASSERT_TRUE(editor->togglePlayback(0, error)) << error;
    // Largest absolute sample of a captured output channel in the frames [from, to); an empty
    // stretch gives 0.
    const auto peak = [&](int channel, int from, int to)
    {
        float result = 0.0f;
        for (int i = from; i < to; ++i)
            result = std::max(result, std::abs(captured(channel)[i]));
        return result;
    };
    device->step(4);
    // Marks where the output of the first selection ends, so that the two selections can be judged
    // on separate stretches.
    const int first = device->getCapturedFrames();
    EXPECT_GT(peak(0, 0, first), 0.1f);
    EXPECT_EQ(peak(1, 0, first), 0.0f);

    Selection rightOnly;
    rightOnly.setChannelSelection(ChannelSelection{false, true});
    editor->setSelection(rightOnly); // the playing reader follows from its next block
    device->step(4);
    const int second = device->getCapturedFrames();
    // Exactly 0 from the first frame after the change: no block with the old channels may follow
    // it.
    EXPECT_EQ(peak(0, first, second), 0.0f);
    EXPECT_GT(peak(1, first, second), 0.1f);
    editor->stopPlayback(true);
}

TEST_F(ClipEditorTest, SelectionChangesRepaintOnlyTheStripsThatChanged)
{
    show(stereoTone());
    setView(0, 8000); // 10 frames a pixel from x = 1
    editor->setSelection(Selection(Range{1000, 5000}));
    struct Row
    {
        const char* name;
        int grid;
        ChannelSelection channels;
        std::vector<juce::Rectangle<int>> expected;
    };
    const juce::Rectangle<int> all = editor->getLocalBounds();
    // Samples 1000, 5000 and 6000 lie at x = 101, 501 and 601, and a strip reaches 2 pixels beyond
    // on each side. So the unmoved start gives 99..103 and the moved end 499..603. Grid lines
    // between the edges move with the end, so a grid needs the whole 99..603, and a change of
    // channels the entire editor.
    const Row rows[] = {{"edges", 0, {}, {{99, 1, 4, 201}, {499, 1, 104, 201}}},
                        {"grid", 4, {}, {{99, 1, 504, 201}}},
                        {"channels", 0, {false, true}, {all}}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        editor->getWaveformVisualizer().setInt(audio::WaveformVisualizer::selectionGridProperty, row.grid);
        Selection base(Range{1000, 5000});
        editor->setSelection(base);
        Selection next(Range{1000, 6000});
        next.setChannelSelection(row.channels);
        // Cleared after the base selection is set, as that one asks for repaints of its own.
        editor->repaints.clear();
        editor->setSelection(next);
        EXPECT_EQ(editor->repaints, row.expected);
    }
}

TEST_F(ClipEditorTest, CtrlSwitchesBetweenTheMoveAndCopyCursorsDuringADrag)
{
    show(stereoTone());
    setView(0, 8000);
    editor->setSelection(Selection(Range{1000, 5000}));
    const juce::Point<int> down{pixelOf(3000), 100};
    editor->mouseDown(mouse(down.x, down.y, left));
    // Moves 40 pixels from the press, so that it counts as a drag of the selection and the drag
    // cursors apply.
    editor->mouseDrag(mouse(down.x + 40, down.y, left, 1, down));
    // The cursor is asked for without an event, so the modifier state has to be planted in JUCE's
    // global, as it would stand with Ctrl held.
    juce::ModifierKeys::currentModifiers = leftCtrl;
    const auto copying = editor->getMouseCursor();
    juce::ModifierKeys::currentModifiers = left;
    const auto moving = editor->getMouseCursor();
    EXPECT_NE(copying, moving);
    juce::ModifierKeys::currentModifiers = leftCtrl;
    EXPECT_EQ(editor->getMouseCursor(), copying);
    // The global outlives this test, so it is emptied again to keep Ctrl from leaking into later
    // ones.
    juce::ModifierKeys::currentModifiers = {};
    editor->mouseUp(mouse(down.x, down.y, left, 1, down)); // released where it started: a click
}

/** A stereo clip whose right channel goes beyond full scale, shown with room above and below full scale, a
    left-channel selection divided into quarters, two track splits and a region. */
TEST_F(ClipEditorTest, Screenshot)
{
    constexpr int frames = 48000;
    audio::Signal32 signal(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / 48000.0;
        // Swells from 0.2 at the ends to 1.0 in the middle of the clip. There the right channel
        // reaches up to 1.15, beyond full scale but inside the range of -1.4 to 1.4.
        const double envelope = 0.2 + 0.8 * std::sin(std::numbers::pi * t);
        signal.getWritePointer(0)[i] = static_cast<float>(0.8 * envelope * std::sin(2.0 * std::numbers::pi * 12.0 * t));
        signal.getWritePointer(1)[i] = static_cast<float>(1.15 * envelope * std::sin(2.0 * std::numbers::pi * 5.0 * t));
    }
    auto clip = makeClipOf(signal, 48000.0);
    const auto add = [&](AnchorType type, std::int64_t position, std::int64_t length, const std::string& name)
    {
        auto anchor = std::make_shared<Anchor>(type, position, length);
        anchor->setName(name);
        clip->AnchorSupport::addAnchor(anchor);
    };
    add(AnchorType::TrackSplit, 12000, 0, "Track 2");
    add(AnchorType::TrackSplit, 36000, 0, "Track 3");
    add(AnchorType::RegionMarker, 26000, 6000, "Region");
    editor->getWaveformVisualizer().setInt(audio::WaveformVisualizer::selectionGridProperty, 4);
    // The range before the clip, so that the first picture show() waits for is drawn at it: a second render asked
    // for afterwards could still be running when the screenshot is taken on a loaded machine.
    editor->setVerticalRange(-1.4f, 1.4f);
    show(clip);
    pumpMessages(300);
    Selection leftOnly(Range{16000, 24000});
    leftOnly.setChannelSelection(ChannelSelection{true, false});
    editor->setSelection(leftOnly);
    editor->setCursorPosition(20000, false);
    // The editor leaves the gaps between lanes to the page behind it.
    struct Page final : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff0c0c10)); }
    } page;
    page.setBounds(editor->getBounds());
    page.addAndMakeVisible(*editor);
    KELM_EXPECT_SCREENSHOT(page, "clip-editor");
    // The page is a local that does not own the editor, so the editor is taken out before the page
    // goes.
    page.removeChildComponent(editor.get());
}

TEST_F(ClipEditorTest, TheProcessorGetsTheReadersFormatThePlayStartAndTheClipsContext)
{
    show(stereoTone());
    editor->setSelection(Selection(Range{12000, 24000}));
    editor->setCursorPosition(3000, false);
    auto processor = std::make_shared<GainProcessor>();
    juce::String error;
    ASSERT_TRUE(editor->togglePlayback(0, error, processor)) << error;
    EXPECT_EQ(processor->getInputFormat(), editor->getFormat());
    EXPECT_EQ(processor->getOutputFormat(), editor->getFormat());
    // Playing starts at the cursor, 3000, and not at the start of the selection, 12000.
    EXPECT_EQ(processor->lastPosition, 3000);
    // Spelled out from the global namespace, because plain Range means the std::pair alias in this
    // test.
    EXPECT_EQ(processor->getValue<::kelm::types::Range<long long>>(3, {}),
              (::kelm::types::Range<long long>{12000, 24000}));
    EXPECT_FLOAT_EQ(processor->getFloat(0, 0.0f), 120.0f);
    editor->stopPlayback(true);
}

/** Runs a probe inside setFormats (the test steps the device there, as the device thread would go on calling back
    meanwhile) and counts the blocks processed while it ran. */
class ProbedWhilePrepared final : public GainProcessor
{
public:
    // Measures around the probe only, before the base class takes the formats, so any block
    // counted here passed through the processor while it was being prepared.
    bool setFormats(const audio::AudioFormat& input, const audio::AudioFormat& output) override
    {
        const int before = processCount;
        if (duringPrepare)
            duringPrepare();
        processedWhilePreparing += processCount - before;
        return GainProcessor::setFormats(input, output);
    }
    std::function<void()> duringPrepare;
    int processedWhilePreparing = 0;
};

// Regression: playing again through a chain prepared it (setFormats, setPosition) while the previous reader, still
// the engine's source after the stop, pulled silence through that same chain on the device thread.
TEST_F(ClipEditorTest, PlayingThroughAChainAgainPreparesItOnlyOnceTheEngineNoLongerReadsThroughIt)
{
    show(stereoTone());
    auto processor = std::make_shared<ProbedWhilePrepared>();
    // Steps the device from within the preparation; a reader still attached to the engine would
    // then pull blocks through the processor.
    processor->duringPrepare = [this] { device->step(4); };
    juce::String error;
    ASSERT_TRUE(editor->togglePlayback(0, error, processor)) << error;
    device->step(8);
    ASSERT_TRUE(editor->togglePlayback(0, error, processor)) << error; // stops
    const int played = processor->processCount;
    device->step(4);
    // The rest of the test depends on this: only if the stopped reader still pulls through the
    // chain can the next start collide with it.
    ASSERT_GT(processor->processCount, played) << "the stopped reader no longer pulls through the chain";
    // Drops what the first start may have counted, so that the number below belongs to the second
    // start alone.
    processor->processedWhilePreparing = 0;

    ASSERT_TRUE(editor->togglePlayback(0, error, processor)) << error;
    EXPECT_EQ(processor->processedWhilePreparing, 0);
    EXPECT_EQ(editor->getTransportState(), AudioIO::Playing);
    const int before = processor->processCount;
    device->step(8);
    EXPECT_GT(processor->processCount, before);
    editor->stopPlayback(true);
}

// An empty range has no samples to draw, yet the editor must still deliver a valid image, with
// nothing lit in it.
TEST_F(ClipEditorTest, AnEmptyViewRangeShowsOnlyBackgroundGuidesAndFrames)
{
    show(stereoTone());
    editor->storeEmptyRangeForTest();
    editor->refreshView();
    // No messages are pumped since refreshView, so the blank picture has to be in place when that
    // call returns; the waveform shown before would have lit pixels.
    const auto& image = editor->getViewImage();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), juce::Image::SingleChannel);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    int lit = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            lit += pixels.getPixelColour(x, y).getAlpha() != 0 ? 1 : 0;
    // The image has one channel that holds coverage, so an alpha of 0 everywhere means that
    // nothing was drawn.
    EXPECT_EQ(lit, 0);
}

TEST_F(ClipEditorTest, AFailingRenderKeepsTheLastImageAndIsReportedOnce)
{
    show(stereoTone());
    pumpMessages(100);
    const auto shown = editor->getViewImage();
    editor->viewMode = 1;
    // 1000 is not a power of two, and a spectrogram rendered with this block size is expected to
    // end in the exception looked for below.
    editor->getSpectrogramVisualizer().setInt(audio::SpectrogramVisualizer::blockSizeProperty, 1000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i)
    {
        // Waits for each render to be counted before asking for the next; otherwise the two
        // requests could collapse into one and prove nothing about repeated failures. Failed
        // renders count too.
        const int before = editor->getRenderCount();
        editor->refreshView();
        ASSERT_TRUE(pumpMessagesUntil([&] { return editor->getRenderCount() > before; }));
    }
    pumpMessages(50);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(editor->getViewImage(), shown);
    EXPECT_NE(errors.find("IPP exception"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("IPP exception"), errors.rfind("IPP exception"));
}

TEST_F(ClipEditorTest, SteadyPlaybackAllocatesNothingPerCallback)
{
    // Six seconds of tone, so that the thousand steps below do not reach the end of the clip. The
    // Playing check after them confirms it.
    show(stereoTone(6 * 48000));
    Selection both;
    both.setChannelSelection(ChannelSelection{true, true});
    editor->setSelection(both);
    juce::String error;
    ASSERT_TRUE(editor->togglePlayback(0, error)) << error;
    device->step(4); // the first blocks make the segment's reader
    // Made only after the first blocks, because what they allocate is allowed; from here on the
    // count must stay at 0.
    const AllocationCounter counter;
    device->step(1000);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(editor->getTransportState(), AudioIO::Playing);
    editor->stopPlayback(true);
}
} // namespace
} // namespace kelm::test::clipeditortest
