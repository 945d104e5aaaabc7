#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "tests/support/ThreadSanitizerCanary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace kelm::test::poolracecanarytest
{
namespace
{
// A frame of its own, so that the report names the job's side of the race.
[[gnu::noinline]] void writeFromPoolJob(int& shared)
{
    shared = 1;
}

class WritingTask final : public BaseTask
{
public:
    explicit WritingTask(int& target) : shared(target) {}
    void run() override
    {
        writeFromPoolJob(shared);
        ran.set_value();
    }
    std::promise<void> ran;

private:
    int& shared;
};
} // namespace

// The races: a job and the thread that queued it write one int without a lock, as every pool job (a packaged task
// through submit, a task through enqueue) might. Disabled: they run only as the canaries' children.
TEST(PoolRaceCanaryChild, DISABLED_ASubmittedJobAndItsCallerWriteOneInt)
{
    int shared = 0;
    ThreadPool pool(1);
    auto done = pool.submit([&shared] { writeFromPoolJob(shared); });
    shared = 2;
    done.get();
}

TEST(PoolRaceCanaryChild, DISABLED_AnEnqueuedTaskAndItsCallerWriteOneInt)
{
    int shared = 0;
    ThreadPool pool(1);
    auto task = std::make_shared<WritingTask>(shared);
    auto ran = task->ran.get_future();
    pool.enqueue(task);
    shared = 2;
    // Waited for after the write, so that the wait orders nothing before it; stopping the pool at once could drop
    // the job unrun.
    ran.wait();
}

// The exception's release is suppressed (libstdc++ counts its references unseen): the job's own race must not be.
// The job writes after the caller, told by a relaxed flag, which orders nothing for the sanitizer: the race is met
// at the job's write, before anything of the exception exists.
TEST(PoolRaceCanaryChild, DISABLED_AThrowingJobAndItsCallerWriteOneInt)
{
    int shared = 0;
    std::atomic<bool> written{false};
    ThreadPool pool(1);
    auto done = pool.submit(
        [&shared, &written]
        {
            while (!written.load(std::memory_order_relaxed))
                std::this_thread::yield();
            writeFromPoolJob(shared);
            throw std::runtime_error("job failed");
        });
    shared = 2;
    written.store(true, std::memory_order_relaxed);
    EXPECT_THROW(done.get(), std::runtime_error);
}

class PoolRaceCanaryTest : public testing::TestWithParam<const char*>
{
};

TEST_P(PoolRaceCanaryTest, TheThreadSanitizerReportsARaceInsideAPoolJob)
{
    if (!builtWithThreadSanitizer())
        GTEST_SKIP() << "only the thread-sanitizer build reports races";
    expectRaceReported(std::string("PoolRaceCanaryChild.DISABLED_") + GetParam(), "writeFromPoolJob");
}

INSTANTIATE_TEST_SUITE_P(Jobs, PoolRaceCanaryTest,
                         testing::Values("ASubmittedJobAndItsCallerWriteOneInt",
                                         "AnEnqueuedTaskAndItsCallerWriteOneInt",
                                         "AThrowingJobAndItsCallerWriteOneInt"));
} // namespace kelm::test::poolracecanarytest
