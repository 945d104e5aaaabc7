/*
 * Runs a task body and passes its start, progress and end on to the listeners. The notifying
 * methods take a copy of the listener list under the mutex and hand it to tell, which calls the
 * listeners one by one with the mutex free and records each call while it lasts. removeListener
 * waits on those records, and claimEnd lets a single end through, whichever method reports it.
 */
#include "core/BaseTask.h"

#include "core/ExceptionText.h"

#include <algorithm>
#include <exception>

namespace kelm
{
// Empty bodies, so a listener overrides just the notifications it cares about.
void BaseTask::Listener::taskStarted(BaseTask*, const std::string&) {}
void BaseTask::Listener::taskCompleted(BaseTask*) {}
void BaseTask::Listener::taskAborted(BaseTask*, const std::string&) {}
void BaseTask::Listener::taskProgress(BaseTask*, const std::string&, float) {}

BaseTask::BaseTask(Listener* firstListener)
{
    if (firstListener != nullptr)
        listeners.push_back(firstListener);
}

void BaseTask::execute()
{
    std::string failure;
    try
    {
        // A normal return is not checked: reporting the end is left to the body.
        run();
        return;
    }
    catch (const std::exception& e)
    {
        failure = describeTaskFailure(e);
    }
    catch (...)
    {
    }
    // An empty text would read as a cancellation.
    if (failure.empty())
        failure = "The task failed with an unknown error.";
    // Outside the try block, so an exception from a listener here leaves execute and is not taken
    // for another failure of the body.
    notifyFailed(failure);
}

void BaseTask::addListener(Listener* listener)
{
    std::lock_guard lock(mutex);
    listeners.push_back(listener);
}

void BaseTask::removeListener(Listener* listener)
{
    std::unique_lock lock(mutex);
    // Erased before the wait: tell checks this list under the same mutex, so no new call to the
    // listener can begin while this thread waits.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    const auto self = std::this_thread::get_id();
    // The wait releases the mutex, which the ending call needs to delete its record. Calls on this
    // thread are left out, as they cannot end before this method returns.
    callEnded.wait(lock,
                   [&]
                   {
                       return std::none_of(calls.begin(), calls.end(),
                                           [&](const Call& call)
                                           { return call.listener == listener && call.thread != self; });
                   });
}

template <typename Notification>
void BaseTask::tell(const std::vector<Listener*>& snapshot, Notification notification)
{
    const auto self = std::this_thread::get_id();
    for (auto* listener : snapshot)
    {
        {
            std::lock_guard lock(mutex);
            // One removed since the snapshot was taken must not hear anything more.
            if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
                continue;
            // Recorded under the same lock as the check above, so removeListener finds either a
            // listener not yet called or a record to wait for, with no gap between.
            calls.push_back({listener, self});
        }
        // Ends the call's record even when the listener throws.
        struct CallRecord
        {
            BaseTask& task;
            Listener* listener;
            std::thread::id thread;
            ~CallRecord()
            {
                {
                    std::lock_guard lock(task.mutex);
                    // Nested notifications on one thread can leave several equal records. One is
                    // erased per ended call, so a removal on another thread waits until the
                    // outermost has returned.
                    const auto found = std::find_if(task.calls.begin(), task.calls.end(),
                                                    [&](const Call& call)
                                                    { return call.listener == listener && call.thread == thread; });
                    if (found != task.calls.end())
                        task.calls.erase(found);
                }
                task.callEnded.notify_all();
            }
        } record{*this, listener, self};
        notification(*listener);
    }
}

std::vector<BaseTask::Listener*> BaseTask::copyListeners() const
{
    // A copy, so listeners may be added or removed while tell walks it.
    std::lock_guard lock(mutex);
    return listeners;
}

void BaseTask::notifyStarted(const std::string& description)
{
    // Listeners hear the start before the status text changes.
    tell(copyListeners(), [&](Listener& l) { l.taskStarted(this, description); });
    // A listener that reads the task inside taskStarted still gets the earlier text and progress.
    // No taskProgress is sent for this change.
    std::lock_guard lock(mutex);
    statusText = description;
    progress = 0.0f;
}

void BaseTask::setProgress(float percent)
{
    std::vector<Listener*> told;
    std::string text;
    {
        std::lock_guard lock(mutex);
        // Stored as given, without clamping; the caller keeps it in 0..100. Text and listeners are
        // copied under the same lock, so they belong to the same moment.
        progress = percent;
        text = statusText;
        told = listeners;
    }
    tell(told, [&](Listener& l) { l.taskProgress(this, text, percent); });
}

void BaseTask::setStatusText(const std::string& text)
{
    std::vector<Listener*> told;
    float percent = 0.0f;
    {
        std::lock_guard lock(mutex);
        statusText = text;
        // Read under the same lock that stores the text, so the reported pair matches what the
        // task held then.
        percent = progress;
        told = listeners;
    }
    tell(told, [&](Listener& l) { l.taskProgress(this, text, percent); });
}

std::vector<BaseTask::Listener*> BaseTask::claimEnd()
{
    std::lock_guard lock(mutex);
    // Test and set happen under one lock, so of two threads ending the task at once one gets the
    // listeners and the other an empty list, with which tell does nothing. hasEnded is already
    // true when listeners hear of the end.
    if (ended)
        return {};
    ended = true;
    return listeners;
}

void BaseTask::notifyCompleted()
{
    tell(claimEnd(), [&](Listener& l) { l.taskCompleted(this); });
}

void BaseTask::notifyFailed(const std::string& message)
{
    tell(claimEnd(), [&](Listener& l) { l.taskAborted(this, message); });
}

bool BaseTask::hasEnded() const
{
    std::lock_guard lock(mutex);
    return ended;
}

void BaseTask::notifyCancelled()
{
    // The empty text is what marks a cancellation; going through notifyFailed keeps it under the
    // same single-end rule.
    notifyFailed(std::string());
}

std::string BaseTask::getStatusText() const
{
    std::lock_guard lock(mutex);
    return statusText;
}

float BaseTask::getProgress() const
{
    std::lock_guard lock(mutex);
    return progress;
}

void BaseTask::setCompletionCallback(std::function<void()> callback)
{
    std::lock_guard lock(mutex);
    completionCallback = std::move(callback);
}

std::function<void()> BaseTask::getCompletionCallback() const
{
    // Returns a copy, so the caller can run it without the task's mutex held.
    std::lock_guard lock(mutex);
    return completionCallback;
}
} // namespace kelm
