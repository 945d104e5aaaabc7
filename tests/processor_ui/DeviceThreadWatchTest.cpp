#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>

namespace kelm::test
{
namespace
{
using namespace std::chrono_literals;

/** One device block of 256 frames at 44.1 kHz. */
constexpr double blockSeconds = 256.0 / 44100.0;
constexpr double holdSeconds = 0.020;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

struct HolderRow
{
    const char* name;
    /** Works (burns CPU) for the hold, or sleeps through it. */
    bool works;
};

class DeviceThreadWatchTest : public testing::TestWithParam<HolderRow>
{
protected:
    static inline DeviceThreadRecord record;
};

// A watched thread (the device thread's part) waits for a mutex that another thread holds for 20 ms. Work done under
// the lock is what the device-thread rule forbids, so the holder's CPU time in the hold is what the watch reports;
// a holder that merely is not running (asleep here, preempted on a loaded machine) makes the thread wait as long
// but reports next to no work. Taking and releasing a mutex allocates nothing while holds are timed.
TEST_P(DeviceThreadWatchTest, ReportsTheWorkDoneUnderTheLockAWatchedThreadWaitedFor)
{
    const HolderRow& row = GetParam();
    record.clear();
    const LockHoldTiming timing;
    std::mutex mutex;
    std::atomic<bool> holding{false};
    std::size_t allocations = 0;

    std::thread holder(
        [&]
        {
            const std::lock_guard<std::mutex> lock(mutex);
            holding = true;
            // The hold spans the wait: it goes on until the watched thread waits, polling with little CPU.
            while (record.waitingOn.load() != static_cast<const void*>(mutex.native_handle()))
                std::this_thread::sleep_for(2ms);
            if (row.works)
            {
                // Both clocks: the watch reads no more work than the hold lasted, and the CPU clock can leap.
                const double start = threadCpuSeconds();
                const auto wallStart = std::chrono::steady_clock::now();
                volatile double sink = 0.0;
                while (threadCpuSeconds() - start < holdSeconds ||
                       std::chrono::steady_clock::now() - wallStart < std::chrono::duration<double>(holdSeconds))
                    for (int i = 0; i < 1000; ++i)
                        sink = sink + 1.0;
            }
            else
                std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
        });
    std::thread watchedThread(
        [&]
        {
            watchCurrentThread(&record);
            while (!holding)
                std::this_thread::sleep_for(1ms);
            AllocationCounter counter;
            mutex.lock();
            mutex.unlock();
            allocations = counter.count();
            watchCurrentThread(nullptr);
        });
    holder.join();
    watchedThread.join();

    const double waited = static_cast<double>(record.longestLockWaitNanoseconds.load()) * 1.0e-9;
    const double work = static_cast<double>(record.longestHeldWorkNanoseconds.load()) * 1.0e-9;
    std::cout << "[ watch ] " << row.name << ": waited " << waited * 1000.0 << " ms, " << work * 1000.0
              << " ms of CPU in the hold" << std::endl;
    if (row.works)
        EXPECT_GE(work, holdSeconds);
    else
        EXPECT_LT(work, blockSeconds);
    EXPECT_EQ(allocations, 0u);
}

const HolderRow holderRows[] = {
    {"WorkingHolder", true},
    {"SleepingHolder", false},
};

INSTANTIATE_TEST_SUITE_P(Holders, DeviceThreadWatchTest, testing::ValuesIn(holderRows),
                         [](const testing::TestParamInfo<HolderRow>& entry) { return std::string(entry.param.name); });
} // namespace
} // namespace kelm::test
