#include "core/ThreadPool.h"

#include <stdexcept>

namespace kelm
{
ThreadPool::ThreadPool(int count) : threadCount(count), state(std::make_shared<SharedState>())
{
    if (count < 1)
        throw std::invalid_argument("A thread pool needs at least one thread");
    try
    {
        workers.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            workers.emplace_back(workerLoop, state);
    }
    catch (...)
    {
        shutdown();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    shutdown();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state->mutex);
        dropped.swap(state->queue);
    }
    // Dropped jobs release their tasks here, outside the queue lock, in case a task's
    // destructor queues or stops something itself.
}

void ThreadPool::enqueue(std::shared_ptr<BaseTask> task)
{
    post([task = std::move(task)] { task->execute(); });
}

void ThreadPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(state->mutex);
        if (!state->stop)
        {
            state->queue.push_back(std::move(job));
            state->wake.notify_one();
            return;
        }
    }
    // A stopped pool never runs it; job is destroyed here, outside the lock.
}

void ThreadPool::shutdown()
{
    {
        std::lock_guard lock(state->mutex);
        state->stop = true;
        state->wake.notify_all();
    }
    std::vector<std::thread> stopping;
    {
        std::lock_guard lock(workersMutex);
        stopping.swap(workers);
    }
    const auto self = std::this_thread::get_id();
    while (!stopping.empty())
    {
        std::thread& worker = stopping.back();
        // Joining our own thread would deadlock; it leaves the loop after this job.
        if (worker.get_id() == self)
            worker.detach();
        else if (worker.joinable())
            worker.join();
        stopping.pop_back();
    }
}

void ThreadPool::workerLoop(std::shared_ptr<SharedState> state)
{
    for (;;)
    {
        if (state->stop)
            return;
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
            if (state->queue.empty())
                continue;
            job = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // Nothing a job throws may end the worker, or the process with it.
        try
        {
            job();
        }
        catch (...)
        {
        }
    }
}
} // namespace kelm
