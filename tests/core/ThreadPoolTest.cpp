/*
 * Pins the order, shutdown and ownership rules of the thread pool. Work enters either as a
 * callable through submit, which returns a future, or as a shared task through enqueue, which
 * reports to its listener. Most tests use a single worker, so that the queue order is also the
 * running order and waiting for a later job proves that the earlier ones are over. Destruction
 * waits for the running job and drops the queued ones.
 */
#include "core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

namespace threadpooltest
{

using kelm::BaseTask;
using kelm::ThreadPool;
using namespace std::chrono_literals;

namespace
{
// All three events share one counter, so 0 proves that a task was never touched. It is atomic
// because the worker counts while the test thread reads.
struct CountingListener : BaseTask::Listener
{
    std::atomic<int> notifications{0};
    void taskStarted(BaseTask*, const std::string&) override { ++notifications; }
    void taskCompleted(BaseTask*) override { ++notifications; }
    void taskAborted(BaseTask*, const std::string&) override { ++notifications; }
};

class FlagTask : public BaseTask
{
public:
    FlagTask(Listener* l, std::atomic<bool>& ranFlag) : BaseTask(l), ran(ranFlag) {}
    void run() override
    {
        notifyStarted("Flag");
        ran = true;
        notifyCompleted();
    }
    // A reference, so the flag must outlive the task, which the pool may hold until it is
    // destroyed.
    std::atomic<bool>& ran;
};
} // namespace

TEST(ThreadPoolTest, OneWorkerRunsJobsInQueueOrder)
{
    std::vector<int> order;
    {
        ThreadPool pool(1);
        for (int i = 0; i < 1000; ++i)
            pool.submit([&order, i] { order.push_back(i); });
        // This empty job comes last, so its end means that all 1000 have run; without the wait,
        // leaving the block would drop those still queued.
        pool.submit([] {}).wait();
    }
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(ThreadPoolTest, DestroyingDuringALongJobWaitsForItAndDropsTheQueue)
{
    std::promise<void> started;
    std::atomic<bool> longJobFinished{false};
    std::atomic<bool> queuedTaskRan{false};
    CountingListener listener;
    auto queued = std::make_shared<FlagTask>(&listener, queuedTaskRan);
    std::weak_ptr<FlagTask> queuedWeak = queued;
    {
        ThreadPool pool(1);
        pool.submit(
            [&]
            {
                started.set_value();
                std::this_thread::sleep_for(100ms);
                longJobFinished = true;
            });
        // Moved, so that the test keeps no reference and the weak pointer can expire once the pool
        // lets go.
        pool.enqueue(std::move(queued));
        // Without this wait the pool could be destroyed before the long job had begun, and that
        // job would be dropped too.
        started.get_future().wait();
    }
    EXPECT_TRUE(longJobFinished);
    EXPECT_FALSE(queuedTaskRan);
    EXPECT_EQ(listener.notifications, 0);
    EXPECT_TRUE(queuedWeak.expired()) << "the dropped job released its task";
}

TEST(ThreadPoolTest, SubmitDeliversResultsAndExceptionsThroughTheFuture)
{
    ThreadPool pool(1);
    auto failing = pool.submit([]() -> int { throw std::logic_error("bad"); });
    // Runs on the same single worker, which must therefore have survived the exception of the job
    // before.
    auto fine = pool.submit([] { return 5; });
    EXPECT_THROW(failing.get(), std::logic_error);
    EXPECT_EQ(fine.get(), 5);
}

TEST(ThreadPoolTest, JobsQueuedAfterShutdownAreDroppedAndTheirFutureBroken)
{
    ThreadPool pool(2);
    pool.shutdown();
    auto future = pool.submit([] { return 1; });
    // The dropped job takes its unfulfilled promise with it, so get throws a broken-promise error
    // instead of waiting for ever.
    EXPECT_THROW(future.get(), std::future_error);
    EXPECT_THROW(ThreadPool(0), std::invalid_argument);
}

TEST(ThreadPoolTest, QueueHoldsTheOnlyReferenceToARunningTask)
{
    std::atomic<bool> ran{false};
    CountingListener listener;
    std::weak_ptr<FlagTask> weak;
    {
        ThreadPool pool(1);
        std::promise<void> gate;
        // Parks the only worker until the gate opens, so the task is still in the queue when the
        // test gives up its reference.
        pool.submit([f = gate.get_future().share()] { f.wait(); });
        auto task = std::make_shared<FlagTask>(&listener, ran);
        weak = task;
        pool.enqueue(std::move(task));
        gate.set_value();
        pool.submit([] {}).wait();
    }
    EXPECT_TRUE(ran);
    // One for the start and one for the completion.
    EXPECT_EQ(listener.notifications, 2);
    EXPECT_TRUE(weak.expired());
}

// Destroying a pool from one of its own jobs used to throw from the self-join.
TEST(ThreadPoolTest, PoolDestroyedFromItsOwnJobNeitherThrowsNorHangs)
{
    auto pool = std::make_shared<ThreadPool>(1);
    std::promise<void> go;
    std::promise<void> destroyed;
    std::atomic<bool> laterJobRan{false};
    pool->submit(
        [p = pool, g = go.get_future(), &destroyed]() mutable
        {
            // Holds the job back until the test has released its own pointer; only then is the
            // reset below the last one, running the pool's destructor on the worker itself.
            g.wait();
            p.reset();
            destroyed.set_value();
        });
    pool->submit([&] { laterJobRan = true; });
    pool.reset();
    go.set_value();
    auto done = destroyed.get_future();
    // The limit turns a hang into a failed assertion.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(laterJobRan);
}
} // namespace threadpooltest
