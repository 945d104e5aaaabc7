#include "tests/support/ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace threadstartcountertest
{

namespace
{
using kelm::test::ThreadStartCounter;

// The counter the thread-count checks of other tests rely on: it sees starts through std::thread, nested starts
// and threads still running, and nothing that threads it did not count start meanwhile.
TEST(ThreadStartCounterTest, CountsWhatTheCountedThreadsStartAndWhatStillRuns)
{
    std::promise<void> startOutside;
    std::promise<void> startedOutside;
    std::thread uncounted(
        [&]
        {
            startOutside.get_future().wait();
            std::thread([] {}).join();
            startedOutside.set_value();
        });

    ThreadStartCounter counter;
    EXPECT_EQ(counter.started(), 0);
    startOutside.set_value();
    startedOutside.get_future().wait();
    EXPECT_EQ(counter.started(), 0);

    std::thread([] {}).join();
    EXPECT_EQ(counter.started(), 1);
    EXPECT_EQ(counter.running(), 0);

    std::promise<void> release;
    std::thread nesting([future = release.get_future()]() mutable { std::thread([&] { future.wait(); }).join(); });
    while (counter.started() < 3)
        std::this_thread::yield();
    EXPECT_EQ(counter.running(), 2);
    release.set_value();
    nesting.join();
    EXPECT_EQ(counter.started(), 3);
    EXPECT_EQ(counter.running(), 0);
    uncounted.join();
}
} // namespace
} // namespace threadstartcountertest
