/*
 * Measures the cost of handing tiny jobs to a pool with one worker, once as callables and once as
 * shared task objects. Both use wall time, because the jobs run on the worker's thread.
 */
#include "core/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace
{
class TrivialTask : public kelm::BaseTask
{
public:
    explicit TrivialTask(std::atomic<int>& sharedCounter) : counter(sharedCounter) {}
    void run() override { counter.fetch_add(1, std::memory_order_relaxed); }
    // Only a reference is kept, so the counter must outlive the task.
    std::atomic<int>& counter;
};
} // namespace

// One worker, as every pool of the system; items/s is trivial jobs per second.
static void BM_ThreadPoolSubmitTrivialJobs(benchmark::State& state)
{
    kelm::ThreadPool pool(1);
    std::atomic<int> counter{0};
    const int jobs = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        for (int i = 0; i < jobs - 1; ++i)
            pool.submit([&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
        // Waiting for a last, empty job ends the iteration; with one worker it stands for all the
        // earlier ones as long as jobs run in the order submitted.
        pool.submit([] {}).wait();
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_ThreadPoolSubmitTrivialJobs)->Arg(10000)->UseRealTime();

static void BM_ThreadPoolEnqueueTrivialTasks(benchmark::State& state)
{
    kelm::ThreadPool pool(1);
    std::atomic<int> counter{0};
    const int jobs = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        // Each task's allocation is part of the measured cost.
        for (int i = 0; i < jobs; ++i)
            pool.enqueue(std::make_shared<TrivialTask>(counter));
        pool.submit([] {}).wait();
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_ThreadPoolEnqueueTrivialTasks)->Arg(10000)->UseRealTime();
