#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelm
{
/** A long operation (import, export, paste, analysis, burning) that runs once on a
    worker thread and reports its start, progress and end to its listeners.

    Protocol of a task body: notifyStarted first; then setProgress / setStatusText and,
    after each step, a look at isCancelled; on cancellation notifyCancelled and return;
    on a failure notifyFailed with a non-empty text for the user and return; otherwise
    notifyCompleted. A started task thus ends with exactly one of the three.

    Tasks are shared through std::shared_ptr between their creator, their listeners'
    owners and the pool's queue; whoever runs a task holds it, since a notification
    touches the task after each listener returns. The task's mutex guards only its own
    fields: a notifying operation stores under it and copies what the listeners are to
    hear, then calls them with no lock held, so a listener may read the task (status
    text, progress, hasEnded, the completion callback) or add and remove listeners from
    inside a notification; one added during a notification hears the next one. Listeners
    run on the notifying thread and post user-interface work to the message thread
    themselves. */
class BaseTask
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void taskStarted(BaseTask* task, const std::string& description);
        virtual void taskCompleted(BaseTask* task);
        /** An empty message means the task was cancelled; otherwise it is a failure
            text meant for the user. */
        virtual void taskAborted(BaseTask* task, const std::string& message);
        /** percent lies in 0..100. */
        virtual void taskProgress(BaseTask* task, const std::string& statusText, float percent);
    };

    /** firstListener, when given, becomes the first entry of the listener list. */
    explicit BaseTask(Listener* firstListener = nullptr);
    virtual ~BaseTask() = default;

    BaseTask(const BaseTask&) = delete;
    BaseTask& operator=(const BaseTask&) = delete;

    /** The body of the job; runs on a worker thread. */
    virtual void run() = 0;

    /** Runs the body and turns an exception that escapes it into notifyFailed with the
        exception's text (a fixed text when that is empty), so a faulty task ends as an
        abort instead of ending the process. Never throws, except what a listener
        throws while being told of the failure. The pool runs tasks through this. */
    void execute();

    /** Appends a listener (non-owning, no duplicate check: added twice, told twice). */
    void addListener(Listener* listener);

    /** Removes every entry of the listener. On return it is not being called and never will
        be again, so its owner may delete it: a call in flight on another thread is waited
        for. Called from inside one of the listener's own notifications (on the notifying
        thread) it only removes, since waiting there would wait for itself. Any thread; must
        not be called while holding a lock that the listener takes in its notifications. */
    void removeListener(Listener* listener);

    /** Tells every listener taskStarted, then makes the description the status text
        and sets the progress to 0. */
    void notifyStarted(const std::string& description);

    /** Stores the percent (0..100), then reports it with the current status text. */
    void setProgress(float percent);

    /** Stores the text, then reports it with the current progress. */
    void setStatusText(const std::string& text);

    /** The first of notifyCompleted, notifyFailed and notifyCancelled is reported; later
        ones are ignored, so a body that throws after reporting its end (caught by execute)
        cannot tell listeners a second time. */
    void notifyCompleted();
    /** Reports an abort with a user-facing message; give a non-empty one, since an
        empty message reads as a cancellation. */
    void notifyFailed(const std::string& message);
    /** Reports an abort with an empty message. */
    void notifyCancelled();
    /** True once an end (completion or abort) has been reported. */
    bool hasEnded() const;

    /** Any thread, any time; the body sees it at its next check. */
    void cancel() { cancelFlag.store(true); }
    bool isCancelled() const { return cancelFlag.load(); }

    std::string getStatusText() const;
    float getProgress() const;

    /** Stored only; the task never calls it. A clip runs it for the tasks started through
        it (after the task's commit, before its listeners hear of the completion); elsewhere
        a listener that wants it run does so when told of completion. */
    void setCompletionCallback(std::function<void()> callback);
    std::function<void()> getCompletionCallback() const;

private:
    /** A listener being told something, and on which thread. */
    struct Call
    {
        Listener* listener;
        std::thread::id thread;
    };

    /** Tells each listener of the snapshot that is still registered when its turn comes,
        with no lock held, recording the call so that removeListener can wait for it. */
    template <typename Notification>
    void tell(const std::vector<Listener*>& snapshot, Notification notification);

    std::vector<Listener*> copyListeners() const;
    /** The listeners to tell of the end, or none when an end was already reported. */
    std::vector<Listener*> claimEnd();

    std::atomic<bool> cancelFlag{false};
    mutable std::mutex mutex;
    std::vector<Listener*> listeners;
    // Guarded by mutex: the calls in flight; callEnded is signalled as each one ends.
    std::vector<Call> calls;
    std::condition_variable callEnded;
    std::string statusText;
    float progress = 0.0f;
    bool ended = false;
    std::function<void()> completionCallback;
};
} // namespace kelm
