/*
 * Runs AudioClip with real worker threads, real temporary files and a recording listener. Most
 * tests fill a clip through fillClip, then drive it by tasks, changes, undo, copying or
 * destruction and compare the recorded events, the length, the checksums or the files on disk.
 * Tasks are FunctionTask objects whose lambdas report their own start, progress and end, and the
 * clip passes these reports on to its listeners. Where the order between threads matters, promises
 * or a held change fix it, and the worker is drained before results are read that a task could
 * still alter.
 */
#include "editing/AudioClip.h"

#include "core/Paths.h"
#include "editing/TemporarySegmentManager.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>
#include <thread>

namespace audiocliptest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;
using kelm::test::RecordingClipListener;

/** A task whose body is given by the test. */
class FunctionTask : public BaseTask
{
public:
    explicit FunctionTask(std::function<void(FunctionTask&)> work) : body(std::move(work)) {}
    // Hands the task itself to the body, so that a lambda can report start, progress and end on
    // the very object the clip listens to.
    void run() override { body(*this); }

private:
    std::function<void(FunctionTask&)> body;
};

std::shared_ptr<FunctionTask> makeTask(std::function<void(FunctionTask&)> body)
{
    return std::make_shared<FunctionTask>(std::move(body));
}

/** Puts `frames` marked frames of every channel into the clip as one undoable step. */
void fillClip(AudioClip& clip, int channels, int frames, const std::string& stepName = "Fill")
{
    auto region = clip.createTemporaryAudio();
    // A fatal failure in this helper returns only from the helper; the calling test then goes on
    // with the clip as it is.
    ASSERT_NE(region, nullptr);
    region->setFormat(test::makeFormat(channels));
    {
        // The inner scope destroys the writer before the region is committed, so the commit sees a
        // finished region.
        auto writer = region->createAudioWriter();
        ASSERT_EQ(writer->write(test::makeMarkedSignal(channels, frames)), frames);
    }
    const auto segments = clip.commitTemporaryAudio(region);
    ASSERT_EQ(static_cast<int>(segments.size()), channels);
    // Format and segments go in within one change, so a single undo step named stepName covers
    // both. Tests that count steps rely on this: a filled clip starts with exactly one.
    clip.beginChange(true, stepName);
    clip.setFormat(test::makeFormat(channels));
    // The commit returned one segment per channel, and segment c goes to frame 0 of channel c
    // alone.
    for (int c = 0; c < channels; ++c)
        clip.insertSegment(clip.makeChannelSelection(c), 0, segments[static_cast<std::size_t>(c)], c == 0);
    clip.endChange();
}

// Four tasks are queued at once. A shared counter shows whether two bodies ever overlap, and the
// listener's record shows whether the events of one task stay together and in order.
TEST(AudioClipTest, TasksRunOneAfterAnotherAndEventsReachListenersInOrder)
{
    auto clip = std::make_shared<AudioClip>();
    RecordingClipListener listener;
    clip->addListener(&listener);

    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    // Keeps the tasks alive to the end of the test, because the events are compared with their raw
    // pointers after the tasks have ended.
    std::vector<std::shared_ptr<FunctionTask>> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.push_back(makeTask(
            [&, i](FunctionTask& task)
            {
                // fetch_add returns the value before the addition, so anything but 0 means that
                // another body is between its own add and subtract.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                task.notifyStarted("task " + std::to_string(i));
                // Stretches the time spent inside the counted section, so that bodies running in
                // parallel would meet there.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                task.setProgress(50.0f);
                running.fetch_sub(1);
                task.notifyCompleted();
            }));
    for (const auto& task : tasks)
        clip->startTask(task);
    ASSERT_TRUE(listener.waitForEnds(4));

    EXPECT_FALSE(overlapped.load());
    const auto events = listener.getEvents();
    // Four tasks with three events each give 12. Task i owns the events 3i to 3i + 2, so task 2 is
    // expected at 6, 7 and 8.
    ASSERT_EQ(events.size(), 12u);
    for (int i = 0; i < 4; ++i)
    {
        const auto* task = tasks[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(events[static_cast<std::size_t>(3 * i)].kind, "started");
        EXPECT_EQ(events[static_cast<std::size_t>(3 * i)].text, "task " + std::to_string(i));
        EXPECT_EQ(events[static_cast<std::size_t>(3 * i + 1)].kind, "progress");
        EXPECT_EQ(events[static_cast<std::size_t>(3 * i + 2)].kind, "completed");
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(events[static_cast<std::size_t>(3 * i + k)].task, task);
        // A task that has reported its end must no longer count as pending with the clip.
        EXPECT_FALSE(clip->isTaskPending(task));
    }
    test::drainWorker(*clip);
}

// One way for a task body to go wrong, with the kind and text of the single end event that
// listeners must see for it.
struct FaultCase
{
    const char* name;
    std::function<void(FunctionTask&)> body;
    const char* expectedKind;
    const char* expectedText;
};

// GoogleTest finds this by argument lookup and prints the name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioClipTaskFaultTest : public ::testing::TestWithParam<FaultCase>
{
};

// A task that throws, or ends without saying so, must still end exactly once for the clip's listeners, and the
// worker must go on to the next task.
TEST_P(AudioClipTaskFaultTest, EndsExactlyOnceAndTheNextTaskRuns)
{
    auto clip = std::make_shared<AudioClip>();
    RecordingClipListener listener;
    clip->addListener(&listener);
    auto faulty = makeTask(GetParam().body);
    auto next = makeTask(
        [](FunctionTask& task)
        {
            task.notifyStarted("next");
            task.notifyCompleted();
        });
    clip->startTask(faulty);
    // Queued behind the faulty task, so its completion proves that the worker outlived the fault.
    clip->startTask(next);
    ASSERT_TRUE(listener.waitForEnds(2));
    // Two ends could also both come from the faulty task, one reported and one added for its
    // exception. Draining the worker lets the next task finish too, so the count below sees
    // everything.
    test::drainWorker(*clip);

    std::vector<test::ClipEvent> ends;
    // Counts only the ends of the faulty task; a "started" it may have sent before failing does
    // not matter here.
    for (const auto& e : listener.getEvents())
        if (e.task == faulty.get() && (e.kind == "completed" || e.kind == "aborted"))
            ends.push_back(e);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].kind, GetParam().expectedKind);
    EXPECT_EQ(ends[0].text, GetParam().expectedText);
    EXPECT_FALSE(clip->isTaskPending(faulty.get()));
    // The last event must be the end of the second task, so nothing from the faulty one may trail
    // in after it.
    EXPECT_EQ(listener.getEvents().back().kind, "completed");
    EXPECT_EQ(listener.getEvents().back().task, next.get());
}

// Covers a throw before the start, after the start and after the end, a thrown int, which has no
// what() to quote and so gets a fixed text, and a plain return without any end. After a reported
// completion the first end stands: the late exception must not add an "aborted". The lambda at the
// bottom turns each case's name into the test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, AudioClipTaskFaultTest,
    ::testing::Values(FaultCase{"ThrowsAfterStart",
                                [](FunctionTask& task)
                                {
                                    task.notifyStarted("x");
                                    throw std::runtime_error("reader exploded");
                                },
                                "aborted", "reader exploded"},
                      FaultCase{"ThrowsBeforeStart", [](FunctionTask&) { throw std::runtime_error("early"); },
                                "aborted", "early"},
                      FaultCase{"ThrowsNonStandard", [](FunctionTask&) { throw 42; }, "aborted",
                                "The task failed with an unknown error."},
                      FaultCase{"ThrowsAfterCompleting",
                                [](FunctionTask& task)
                                {
                                    task.notifyCompleted();
                                    throw std::runtime_error("late");
                                },
                                "completed", ""},
                      FaultCase{"ReturnsWithoutEnd", [](FunctionTask& task) { task.notifyStarted("x"); }, "aborted",
                                "The task ended without reporting its result."}),
    [](const ::testing::TestParamInfo<FaultCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(AudioClipTest, EventsOfForeignOrEndedTasksReachNoListener)
{
    auto clip = std::make_shared<AudioClip>();
    RecordingClipListener listener;
    clip->addListener(&listener);

    // Never started through the clip: the clip listens, but the task is not pending here.
    auto foreign = makeTask(
        [](FunctionTask& t)
        {
            t.notifyStarted("foreign");
            t.setProgress(10.0f);
            t.notifyCompleted();
        });
    // The clip is itself a task listener. Adding it by hand makes it receive the events of a task
    // that startTask never registered.
    foreign->addListener(clip.get());
    foreign->execute();

    // Started through the clip, then a stray progress event after its completion.
    auto ended = makeTask([](FunctionTask& t) { t.notifyCompleted(); });
    clip->startTask(ended);
    ASSERT_TRUE(listener.waitForEnds(1));
    test::drainWorker(*clip);
    // The completion has already taken the task off the pending ones, so this progress must be
    // dropped although the task object is still alive.
    ended->setProgress(99.0f);

    const auto events = listener.getEvents();
    // The foreign task sent three events and the ended one a stray progress; only the one
    // completion may come through.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "completed");
    EXPECT_EQ(events[0].task, ended.get());
}

// This thread holds a change open while a second thread tries to make its own and a third reads
// audio. The second must wait, the third must not.
TEST(AudioClipTest, ChangesOfTwoThreadsDoNotInterleaveAndTheAudioThreadIsNotBlocked)
{
    AudioClip clip;
    fillClip(clip, 2, 1000);

    // Stays open until the endChange further down; everything the two other threads do in between
    // happens against this held change.
    ASSERT_TRUE(clip.beginChange(true, "Held"));
    std::atomic<bool> workerInside{false};
    auto worker = std::async(std::launch::async,
                             [&]
                             {
                                 // A thread without an open change cannot close this thread's change.
                                 const bool strayEnd = clip.endChange();
                                 // Blocks until the holder ends its change, which is why
                                 // workerInside can only be set afterwards.
                                 clip.beginChange(true, "Worker");
                                 workerInside = true;
                                 clip.endChange();
                                 return strayEnd;
                             });

    // The segment lock stays free while the change is held: a playback read completes.
    auto player = std::async(std::launch::async,
                             [&]
                             {
                                 Signal32 block(2, 256);
                                 auto reader = clip.createAudioReader();
                                 return reader->read(block);
                             });
    ASSERT_EQ(player.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(player.get(), 256);

    // Gives the worker time to arrive at its beginChange, so that the flag being still false shows
    // it waiting there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(workerInside.load());
    EXPECT_TRUE(clip.endChange());
    // get() also waits for the worker to finish, so the flag and the undo steps read below are
    // final.
    EXPECT_FALSE(worker.get());
    EXPECT_TRUE(workerInside.load());

    const auto& steps = clip.getUndoSteps();
    // Step 0 is the fill, followed by the two changes in the order in which they got hold of the
    // clip.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].name, "Held");
    EXPECT_EQ(steps[2].name, "Worker");
    EXPECT_EQ(clip.getNesting(), 0);
}

TEST(AudioClipTest, UndoSendsStateRestoredWithTheStepsSelectionThenClipChanged)
{
    AudioClip clip;
    fillClip(clip, 1, 5000);
    // Added after the fill, so the events counted below start with the cut.
    RecordingClipListener listener;
    clip.addListener(&listener);

    PropertyContainer description;
    // Property 0 of the step's description carries the selection. Undoing the step hands it to the
    // listeners, whose event text shows its start, 100.
    description.setProperty(0, Variant(Selection(std::make_pair<std::int64_t, std::int64_t>(100, 200))));
    clip.beginChange(true, "Cut", description);
    clip.removeRange(clip.makeAllChannelsSelection(), 100, 200, true);
    clip.endChange();
    clip.beginChange(true, "Paste");
    clip.removeRange(clip.makeAllChannelsSelection(), 0, 10, true);
    clip.endChange();
    // 5000 frames less the 100 from 100 to 200 and less the first 10 leave 4890.
    EXPECT_EQ(clip.getLength(), 4890);

    ASSERT_TRUE(clip.undo());
    ASSERT_TRUE(clip.undo());
    EXPECT_EQ(clip.getLength(), 5000);

    const auto events = listener.getEvents();
    // Two edits give two "changed", the undo of the paste gives one more, and the undo of the cut
    // gives "restored" and then "changed". The restored state must arrive before the change
    // notice, so a listener knows the selection when it reacts to the change.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, "changed");
    EXPECT_EQ(events[1].kind, "changed");
    EXPECT_EQ(events[2].kind, "changed"); // undo of the paste: no selection
    EXPECT_EQ(events[3].kind, "restored");
    EXPECT_EQ(events[3].text, "100");
    EXPECT_EQ(events[4].kind, "changed");
}

TEST(AudioClipTest, SetStateRefusesAnotherTypeAndKeepsTheContent)
{
    AudioClip clip;
    fillClip(clip, 1, 300);
    // The Variant holds an int, not a clip state. The refusal must come before anything is
    // replaced, so the 300 frames are still there afterwards.
    EXPECT_THROW(clip.setState(Variant(42), PropertyContainer()), std::runtime_error);
    EXPECT_EQ(clip.getLength(), 300);
}

TEST(AudioClipTest, CopySharesStoreAndWorkerAndVariantCopyHasItsOwnWorker)
{
    AudioClip clip;
    fillClip(clip, 2, 700);
    clip.setString(4096, "Title");

    AudioClip copy(clip);
    EXPECT_EQ(copy.getStore(), clip.getStore());
    EXPECT_EQ(copy.getWorkerPool(), clip.getWorkerPool());
    // Audio store and worker are shared, but each clip writes a state file of its own; with a
    // common path one clip's destruction would remove the state of the other.
    EXPECT_NE(copy.getStatePath(), clip.getStatePath());
    EXPECT_FALSE(copy.hasProperty(4096));
    EXPECT_EQ(test::checksum(test::readWholeClip(copy)), test::checksum(test::readWholeClip(clip)));
    auto region = copy.createTemporaryAudio();
    ASSERT_NE(region, nullptr);
    // Temporary audio made through the copy belongs to the shared store, so either clip can commit
    // it.
    EXPECT_EQ(region->getManager(), clip.getStore());
    region.reset();

    // A Variant makes its own copy of the clip. That copy still shares the store, but unlike a
    // directly copied clip it does not share the worker.
    const Variant held(clip);
    AudioClip& inside = held.get<AudioClip>();
    EXPECT_EQ(inside.getStore(), clip.getStore());
    EXPECT_NE(inside.getWorkerPool(), clip.getWorkerPool());
    EXPECT_EQ(test::checksum(test::readWholeClip(inside)), test::checksum(test::readWholeClip(clip)));
    // The Variant refuses to give out its content as another type than the one put in.
    EXPECT_THROW(held.get<SegmentedAudio>(), std::runtime_error);
}

TEST(AudioClipTest, DestroyingAClipDeletesItsStateFileWhileACopyKeepsTheStoreFiles)
{
    std::string statePath;
    std::string audioPath;
    std::unique_ptr<AudioClip> copy;
    {
        AudioClip clip;
        fillClip(clip, 1, 100);
        statePath = clip.getStatePath();
        audioPath = clip.getStore()->getAudioPath();
        EXPECT_TRUE(files::fileExists(statePath));
        // Taken while the original still lives, and kept in a pointer outside the scope so that it
        // outlives it.
        copy = std::make_unique<AudioClip>(clip);
    }
    // The state file belongs to one clip and goes with it. The store files are shared and go with
    // the last clip that uses them, here when the copy is reset.
    EXPECT_FALSE(files::fileExists(statePath));
    EXPECT_TRUE(files::fileExists(audioPath));
    copy.reset();
    EXPECT_FALSE(files::fileExists(audioPath));
}

// Let go with a task stuck on its worker, a clip goes on that worker when the task returns, so a process that ends
// first leaves its files behind: the release names them for the caller to remember.
TEST(AudioClipTest, LetGoWithATaskPendingItNamesTheFilesItsDestructionRemoves)
{
    auto clip = std::make_shared<AudioClip>();
    fillClip(*clip, 1, 100);
    const auto statePath = clip->getStatePath();
    const auto storeFiles = clip->getStore()->getFilePaths();
    ASSERT_EQ(storeFiles.size(), 2u);
    // Held apart from the clip, because the test needs the worker after it has given the clip
    // away.
    const auto worker = clip->getWorkerPool();
    std::promise<void> release;
    std::promise<void> running;
    clip->startTask(makeTask(
        [gate = release.get_future().share(), &running](FunctionTask& t)
        {
            running.set_value();
            gate.wait();
            t.notifyCancelled();
        }));
    // Waits until the body is really running, so the clip is released with a task on its worker
    // and not merely in the queue.
    running.get_future().wait();

    const auto named = AudioClip::releaseWithoutWaiting(std::move(clip));
    // The list must name the state file, its ".new" companion and both store files, since all of
    // them would remain if the process ended now.
    for (const auto& path : {statePath, statePath + ".new", storeFiles[0], storeFiles[1]})
        EXPECT_NE(std::find(named.begin(), named.end(), path), named.end()) << path;
    // Every name handed out must also be recognised by isTemporaryFileName, so that a caller who
    // remembers the names can tell them from other files.
    for (const auto& path : named)
        EXPECT_TRUE(AudioClip::isTemporaryFileName(files::getFileName(path))) << path;
    // The stuck task keeps the clip alive, so its files are still on disk after the release has
    // returned.
    EXPECT_TRUE(files::fileExists(statePath));
    release.set_value();
    // An empty job queued behind the task: once it has run, the worker is past the task and past
    // the clip's destruction, and the files can be checked.
    worker->submit([] {}).wait();
    for (const auto& path : named)
        EXPECT_FALSE(files::fileExists(path)) << path;

    // Nothing pending: the clip goes at once and nothing is left to name.
    auto idle = std::make_shared<AudioClip>();
    fillClip(*idle, 1, 100);
    const auto idlePath = idle->getStatePath();
    EXPECT_TRUE(AudioClip::releaseWithoutWaiting(std::move(idle)).empty());
    EXPECT_FALSE(files::fileExists(idlePath));
    // Names that share only a part with the real ones, such as the ending .tmp or the word clip
    // with a number, must not pass as temporary files.
    for (const char* other : {"notes.tmp", "clip12.wav", ".Track 1.wav.tmp", "session12.tmp"})
        EXPECT_FALSE(AudioClip::isTemporaryFileName(other)) << other;
}

// A clip destroyed while one of its tasks waits on a shared worker must not be called back by that task.
TEST(AudioClipTest, TaskOfADestroyedClipRunsWithoutReachingIt)
{
    auto clip = std::make_unique<AudioClip>();
    // Shares the worker of the original, which keeps that worker going after the original is gone.
    AudioClip copy(*clip);
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto blocker = makeTask(
        [gate](FunctionTask& t)
        {
            gate.wait();
            t.notifyCompleted();
        });
    std::atomic<bool> sawCancel{false};
    auto queued = makeTask(
        [&](FunctionTask& t)
        {
            sawCancel = t.isCancelled();
            t.notifyStarted("late");
            t.notifyCancelled();
        });
    // Occupies the shared worker first, so that the task of the other clip is still waiting in the
    // queue when its clip is destroyed.
    copy.startTask(blocker);
    clip->startTask(queued);
    // The gate opens only after this line, so the destructor must cancel its queued task and
    // return without waiting for it; waiting would never end.
    clip.reset();
    release.set_value();
    test::drainWorker(copy);
    // The orphaned task still ran, found itself cancelled and sent its events without a clip to
    // receive them.
    EXPECT_TRUE(sawCancel.load());
}
} // namespace
} // namespace audiocliptest
