#pragma once

#include "core/BaseTask.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelm
{
/** A fixed set of worker threads serving one first-in-first-out queue of jobs. With
    one worker (every pool of the system), jobs run strictly in queue order and never
    overlap. Jobs run outside the queue lock, so a job may queue further jobs.

    Stopping (shutdown or destruction) lets each worker finish the job it is running;
    jobs still queued are destroyed without running, which releases their tasks without
    any notification. A pool may be destroyed from one of its own jobs: that worker is
    detached instead of joined and ends after the job returns. A pool cannot be
    restarted; jobs queued after it stopped are dropped at once.

    enqueue, submit and shutdown may be called from any thread. Thread-start failures
    surface as std::system_error from the constructor. */
class ThreadPool
{
public:
    /** Starts threadCount workers; throws std::invalid_argument when threadCount < 1. */
    explicit ThreadPool(int threadCount);
    virtual ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /** Queues a job that keeps the task alive until it has run and calls its
        execute (run, with an escaping exception reported as the task's abort). */
    void enqueue(std::shared_ptr<BaseTask> task);

    /** Queues the callable; its result, or the exception it throws, arrives through the
        future. A job dropped by stopping the pool leaves the future broken
        (std::future_error, broken_promise). */
    template <typename Callable>
    auto submit(Callable&& callable) -> std::future<std::invoke_result_t<std::decay_t<Callable>&>>
    {
        using Result = std::invoke_result_t<std::decay_t<Callable>&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Callable>(callable));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    /** Stops the pool and joins its workers, last started first. Waits for the jobs
        being executed; from one of the pool's own jobs it does not wait for that job. */
    void shutdown();

    int getThreadCount() const { return threadCount; }

private:
    // Shared with the workers, so that a worker whose job destroyed the pool still has
    // a queue and a stop flag to return to.
    struct SharedState
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> queue;
        std::atomic<bool> stop{false};
    };

    void post(std::function<void()> job);
    static void workerLoop(std::shared_ptr<SharedState> state);

    const int threadCount;
    std::shared_ptr<SharedState> state;
    std::mutex workersMutex;
    std::vector<std::thread> workers;
};

/** Lets go of a pool without waiting for the job it is running (one stuck in a system call, say): the pool is
    destroyed by its own worker once that job returns, and the jobs still queued are dropped. Any thread. */
inline void releaseWithoutWaiting(std::shared_ptr<ThreadPool> pool)
{
    if (!pool)
        return;
    auto* queue = pool.get();
    queue->submit([held = std::move(pool)]() mutable { held.reset(); });
}
} // namespace kelm
