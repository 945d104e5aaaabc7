#include "core/BaseTask.h"

#include "core/ExceptionText.h"

#include <exception>

namespace kelm
{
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
    notifyFailed(failure);
}

void BaseTask::addListener(Listener* listener)
{
    std::lock_guard lock(mutex);
    listeners.push_back(listener);
}

std::vector<BaseTask::Listener*> BaseTask::copyListeners() const
{
    std::lock_guard lock(mutex);
    return listeners;
}

void BaseTask::notifyStarted(const std::string& description)
{
    // Listeners hear the start before the status text changes.
    for (auto* l : copyListeners())
        l->taskStarted(this, description);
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
        progress = percent;
        text = statusText;
        told = listeners;
    }
    for (auto* l : told)
        l->taskProgress(this, text, percent);
}

void BaseTask::setStatusText(const std::string& text)
{
    std::vector<Listener*> told;
    float percent = 0.0f;
    {
        std::lock_guard lock(mutex);
        statusText = text;
        percent = progress;
        told = listeners;
    }
    for (auto* l : told)
        l->taskProgress(this, text, percent);
}

std::vector<BaseTask::Listener*> BaseTask::claimEnd()
{
    std::lock_guard lock(mutex);
    if (ended)
        return {};
    ended = true;
    return listeners;
}

void BaseTask::notifyCompleted()
{
    for (auto* l : claimEnd())
        l->taskCompleted(this);
}

void BaseTask::notifyFailed(const std::string& message)
{
    for (auto* l : claimEnd())
        l->taskAborted(this, message);
}

bool BaseTask::hasEnded() const
{
    std::lock_guard lock(mutex);
    return ended;
}

void BaseTask::notifyCancelled()
{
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
    std::lock_guard lock(mutex);
    return completionCallback;
}
} // namespace kelm
