/*
 * Checks what a task tells its listeners, in which order, and how it behaves when listeners call
 * back into it or threads compete. Small task classes run a fixed sequence of notifications, and
 * recording listeners turn each call into a string, so a whole run can be compared as one list.
 * Some tests call execute directly, others go through a single-worker pool. Tests that could
 * deadlock run their job on a detached thread with a time limit, and keep what it uses in a shared
 * object so that a stuck thread never touches dead memory.
 */
#include "core/BaseTask.h"
#include "core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace basetasktest
{

using kelm::BaseTask;

namespace
{
// Turns each notification into text. Progress is cut to a whole number, which keeps the expected
// strings free of decimals.
struct RecordingListener : BaseTask::Listener
{
    std::vector<std::string> events;
    void taskStarted(BaseTask*, const std::string& d) override { events.push_back("started:" + d); }
    void taskCompleted(BaseTask*) override { events.push_back("completed"); }
    void taskAborted(BaseTask*, const std::string& m) override { events.push_back("aborted:" + m); }
    void taskProgress(BaseTask*, const std::string& t, float p) override
    {
        events.push_back("progress:" + t + ":" + std::to_string(static_cast<int>(p)));
    }
};

// Follows the task protocol: started, two steps with a cancel check after each.
class StepTask : public BaseTask
{
public:
    using BaseTask::BaseTask;
    void run() override
    {
        notifyStarted("Working");
        for (int step = 1; step <= 2; ++step)
        {
            // The flag is looked at before each progress report, so a task cancelled early still
            // reports its start but no progress.
            if (isCancelled())
            {
                notifyCancelled();
                return;
            }
            setProgress(50.0f * static_cast<float>(step));
        }
        notifyCompleted();
    }
};

class ThrowingTask : public BaseTask
{
public:
    using BaseTask::BaseTask;
    // Has to be set before the task runs. When false, the task throws an int, which carries no
    // text and is not caught as a std::exception.
    bool throwStandard = true;
    void run() override
    {
        notifyStarted("Failing");
        if (throwStandard)
            throw std::runtime_error("Disk full");
        throw 42;
    }
};
} // namespace

TEST(BaseTaskTest, ProtocolReportsStartProgressAndCompletionInOrder)
{
    RecordingListener listener;
    StepTask task(&listener);
    task.execute();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"started:Working", "progress:Working:50",
                                                         "progress:Working:100", "completed"}));
}

// Both values travel in one notification, so changing one sends the other as it stands: the first
// text goes out with progress 0, and the later text with the 30 set in between.
TEST(BaseTaskTest, ProgressAndStatusTextEachReportTheOtherUnchanged)
{
    RecordingListener listener;
    StepTask task(&listener);
    task.setStatusText("Reading");
    task.setProgress(30.0f);
    task.setStatusText("Writing");
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"progress:Reading:0", "progress:Reading:30", "progress:Writing:30"}));
    EXPECT_EQ(task.getStatusText(), "Writing");
    EXPECT_FLOAT_EQ(task.getProgress(), 30.0f);
}

// Listeners are not checked for duplicates; each registration counts and gets its own call.
TEST(BaseTaskTest, ListenerAddedTwiceIsToldTwice)
{
    RecordingListener listener;
    StepTask task;
    task.addListener(&listener);
    task.addListener(&listener);
    task.notifyCompleted();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"completed", "completed"}));
}

TEST(BaseTaskTest, TaskCancelledBeforeItStartsStillRunsAndAbortsWithEmptyMessage)
{
    RecordingListener listener;
    auto task = std::make_shared<StepTask>(&listener);
    // Cancelling only sets a flag that the task reads itself. The pool still runs the task, so
    // listeners see a start followed by an abort with no message.
    task->cancel();
    {
        kelm::ThreadPool pool(1);
        pool.enqueue(task);
        // With one worker, this empty job runs after the task, so waiting for it means the task is
        // done and the events can be read.
        pool.submit([] {}).wait();
    }
    EXPECT_EQ(listener.events, (std::vector<std::string>{"started:Working", "aborted:"}));
}

// A body that lets an exception escape used to take the whole process down with it.
TEST(BaseTaskTest, EscapingExceptionBecomesAnAbortWithItsText)
{
    for (bool standard : {true, false})
    {
        RecordingListener listener;
        auto task = std::make_shared<ThrowingTask>(&listener);
        task->throwStandard = standard;
        // A single worker has to survive the exception for the next job to return its 7. Getting
        // that result also means the failing task has finished with the listener.
        kelm::ThreadPool pool(1);
        pool.enqueue(task);
        EXPECT_EQ(pool.submit([] { return 7; }).get(), 7) << "the worker goes on with the next job";
        ASSERT_EQ(listener.events.size(), 2u);
        // A cancel is reported with an empty message, so even an exception without text needs some
        // message of its own to be told apart from it.
        if (standard)
            EXPECT_EQ(listener.events[1], "aborted:Disk full");
        else
            EXPECT_GT(listener.events[1].size(), std::string("aborted:").size()) << "never reads as a cancel";
    }
}

class ThrowsAfterCompletingTask : public BaseTask
{
public:
    using BaseTask::BaseTask;
    void run() override
    {
        notifyStarted("Finishing");
        notifyCompleted();
        // Thrown after the end was reported: execute must swallow it, and no abort may follow the
        // completion.
        throw std::runtime_error("late failure");
    }
};

TEST(BaseTaskTest, OnlyTheFirstEndIsReported)
{
    RecordingListener listener;
    auto task = std::make_shared<ThrowsAfterCompletingTask>(&listener);
    EXPECT_FALSE(task->hasEnded());
    task->execute();
    // A second end from outside is dropped as well, so the list still closes with the one
    // completion.
    task->notifyCancelled();
    EXPECT_TRUE(task->hasEnded());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"started:Finishing", "completed"}));
}

TEST(BaseTaskTest, CompletionCallbackIsStoredButNeverCalledByTheTask)
{
    bool called = false;
    StepTask task;
    task.setCompletionCallback([&] { called = true; });
    task.execute();
    EXPECT_FALSE(called);
    // Running the callback is left to whoever asks for it, usually a listener on completion, as
    // ReadingBackListener does below.
    task.getCompletionCallback()();
    EXPECT_TRUE(called);
}

namespace
{
/** Reads the notifying task from inside every notification, as a listener that runs the completion callback
    when told of completion does. */
struct ReadingBackListener : BaseTask::Listener
{
    std::vector<std::string> seen;
    int callbacksRun = 0;
    void taskStarted(BaseTask* task, const std::string&) override { look(*task, "started"); }
    void taskProgress(BaseTask* task, const std::string&, float) override { look(*task, "progress"); }
    void taskAborted(BaseTask* task, const std::string&) override { look(*task, "aborted"); }
    void taskCompleted(BaseTask* task) override
    {
        look(*task, "completed");
        if (auto callback = task->getCompletionCallback())
            callback();
    }

private:
    // Notes the state the task shows during the call, as kind, status text, progress and end flag,
    // for example "progress:Working:50:running". Each getter here would block if the task still
    // held its lock.
    void look(BaseTask& task, const std::string& kind)
    {
        seen.push_back(kind + ":" + task.getStatusText() + ":" + std::to_string(static_cast<int>(task.getProgress())) +
                       ":" + (task.hasEnded() ? "ended" : "running"));
    }
};

/** Runs the job on a thread of its own; false when it has not returned within the timeout (a deadlocked job is
    left behind, holding only what it shares). */
bool returnsWithin(std::function<void()> job, std::chrono::seconds timeout)
{
    // The promise is shared with the thread, so a job that ends after the timeout can still set it
    // although the caller has gone.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Detached, because joining a deadlocked thread would hang the test run itself. The job must
    // not throw: an exception leaving this thread would end the process.
    std::thread(
        [job = std::move(job), done]
        {
            job();
            done->set_value();
        })
        .detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}
} // namespace

// A listener that read the task it was told about (status text, progress, end flag, completion callback) never
// returned: the task called its listeners while holding its own, non-recursive mutex.
TEST(BaseTaskTest, ListenerMayReadTheNotifyingTask)
{
    // The task is declared last, so it is built after the listener whose address it takes and
    // destroyed before it.
    struct Shared
    {
        ReadingBackListener listener;
        StepTask task{&listener};
    };
    for (bool cancelled : {false, true})
    {
        auto shared = std::make_shared<Shared>();
        // Stored inside the task, the callback takes a plain pointer. A shared one would make the
        // object own itself and never be freed.
        shared->task.setCompletionCallback([shared = shared.get()] { ++shared->listener.callbacksRun; });
        if (cancelled)
            shared->task.cancel();
        ASSERT_TRUE(returnsWithin([shared] { shared->task.execute(); }, std::chrono::seconds(20)))
            << "a listener reading its task deadlocked";
        // The end flag already reads as ended while listeners are being told of the end, both for
        // an abort and for a completion.
        if (cancelled)
            EXPECT_EQ(shared->listener.seen,
                      (std::vector<std::string>{"started::0:running", "aborted:Working:0:ended"}));
        else
            EXPECT_EQ(shared->listener.seen,
                      (std::vector<std::string>{"started::0:running", "progress:Working:50:running",
                                                "progress:Working:100:running", "completed:Working:100:ended"}))
                << "the start is heard before the status text changes";
        EXPECT_EQ(shared->listener.callbacksRun, cancelled ? 0 : 1);
    }
}

// Adding a listener from inside a notification deadlocked the same way; the new listener hears what follows.
TEST(BaseTaskTest, ListenerAddedDuringANotificationHearsTheNextOne)
{
    // Records the start first and then registers the second listener from inside the same
    // notification.
    struct AddingListener : RecordingListener
    {
        RecordingListener* toAdd = nullptr;
        void taskStarted(BaseTask* task, const std::string& d) override
        {
            RecordingListener::taskStarted(task, d);
            task->addListener(toAdd);
        }
    };
    struct Shared
    {
        RecordingListener late;
        AddingListener first;
        StepTask task{&first};
    };
    auto shared = std::make_shared<Shared>();
    shared->first.toAdd = &shared->late;
    ASSERT_TRUE(returnsWithin([shared] { shared->task.execute(); }, std::chrono::seconds(20)));
    // The late listener has no start entry: the round under way is finished with the listeners it
    // began with.
    EXPECT_EQ(shared->late.events,
              (std::vector<std::string>{"progress:Working:50", "progress:Working:100", "completed"}));
}

namespace
{
/** Blocks inside its first progress notification until released, so a removal can race a call in flight. */
struct BlockingListener : BaseTask::Listener
{
    // Guards entered and released. The other two members are atomic because the test reads them
    // without this lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<bool> left{false};
    std::atomic<int> calls{0};

    void taskProgress(BaseTask*, const std::string&, float) override
    {
        // Only the first call blocks. Later ones are counted and return, so a listener that was
        // wrongly kept shows up as a count above 1 instead of a hang.
        if (++calls > 1)
            return;
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // The condition is checked before sleeping, so a release that comes first is not lost.
        changed.wait(lock, [this] { return released; });
        left = true;
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};
} // namespace

// The cleaning wizard is deleted right after it removes itself from a task the worker is still notifying: the
// removal must not return while the worker is inside the listener.
TEST(BaseTaskTest, RemovalWaitsForACallInFlightOnAnotherThread)
{
    BlockingListener listener;
    RecordingListener other;
    StepTask task(&listener);
    task.addListener(&other);
    std::thread worker([&] { task.setProgress(10.0f); });
    // Without this wait the removal could run before the worker has entered the listener, and
    // there would be no call in flight to wait for.
    listener.waitUntilEntered();

    std::atomic<bool> removed{false};
    bool callEndedFirst = false;
    std::thread remover(
        [&]
        {
            task.removeListener(&listener);
            // Read right after the removal returns: true means that the listener had got past its
            // blocking wait by then. The plain bool is read by the test only after the join.
            callEndedFirst = listener.left.load();
            removed = true;
        });
    // Time for a removal that does not wait to return; a correct one stays blocked however long this is.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // An EXPECT and not an ASSERT, because leaving the test here would destroy two running threads
    // and end the process.
    EXPECT_FALSE(removed.load()) << "the removal returned while the listener was being called";
    // Has to come before the joins, since both threads are blocked until the listener is let go.
    listener.release();
    remover.join();
    worker.join();
    EXPECT_TRUE(callEndedFirst);

    task.setProgress(20.0f);
    task.notifyCompleted();
    EXPECT_EQ(listener.calls.load(), 1) << "a removed listener hears nothing more";
    EXPECT_EQ(other.events, (std::vector<std::string>{"progress::10", "progress::20", "completed"}));
}

// Removing from inside a notification on the notifying thread must not wait for itself; a listener removed by
// an earlier one of the same round is not told, nor is one that threw out of its notification kept waited for.
TEST(BaseTaskTest, RemovalFromInsideANotificationOnlyRemoves)
{
    // Records the progress and then removes the chosen listener, each time it is called. From the
    // second round on that listener is already gone, so removing it again must do no harm.
    struct RemovingListener : RecordingListener
    {
        BaseTask::Listener* toRemove = nullptr;
        void taskProgress(BaseTask* task, const std::string& t, float p) override
        {
            RecordingListener::taskProgress(task, t, p);
            task->removeListener(toRemove);
        }
    };
    struct ThrowingListener : RecordingListener
    {
        void taskProgress(BaseTask*, const std::string&, float) override { throw std::runtime_error("listener"); }
    };
    struct Shared
    {
        RemovingListener removing;
        RecordingListener later;
        ThrowingListener throwing;
        StepTask task{&removing};
    };
    for (const bool removeItself : {true, false})
    {
        SCOPED_TRACE(removeItself ? "itself" : "a later listener");
        auto shared = std::make_shared<Shared>();
        // Registered after the removing listener, so in a round it is told second, and its removal
        // takes effect before its turn.
        shared->task.addListener(&shared->later);
        shared->removing.toRemove = removeItself ? static_cast<BaseTask::Listener*>(&shared->removing)
                                                 : static_cast<BaseTask::Listener*>(&shared->later);
        ASSERT_TRUE(returnsWithin([shared] { shared->task.execute(); }, std::chrono::seconds(20)))
            << "a listener removing itself waited for its own call";
        const auto& stillTold = removeItself ? shared->later.events : shared->removing.events;
        const auto& removed = removeItself ? shared->removing.events : shared->later.events;
        EXPECT_EQ(stillTold, (std::vector<std::string>{"started:Working", "progress:Working:50", "progress:Working:100",
                                                       "completed"}));
        // The removal happens in the round for 50. A listener that removes itself has already
        // noted that 50, while the later one is taken out before hearing it and is left with the
        // start alone.
        const auto heardBeforeRemoval = removeItself
                                            ? std::vector<std::string>{"started:Working", "progress:Working:50"}
                                            : std::vector<std::string>{"started:Working"};
        EXPECT_EQ(removed, heardBeforeRemoval);
    }

    // A fresh set is used, where no listener to remove is given: the removing listener passes
    // null, which must have no effect.
    auto shared = std::make_shared<Shared>();
    shared->task.addListener(&shared->throwing);
    // The listener's exception reaches the caller of setProgress, so the task has to clear its
    // note of the running call on that way out too.
    EXPECT_THROW(shared->task.setProgress(5.0f), std::runtime_error);
    // The removal runs on another thread than the failed call, the case in which it would wait for
    // that call to end.
    ASSERT_TRUE(returnsWithin([shared] { shared->task.removeListener(&shared->throwing); }, std::chrono::seconds(20)))
        << "a call that ended in an exception is still waited for";
}
} // namespace basetasktest
