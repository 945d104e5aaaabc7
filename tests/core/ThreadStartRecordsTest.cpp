#include "tests/support/ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace kelm::test::threadstartrecordstest
{
namespace
{
// What the thread-sanitizer pass's selection is decided by: a test's joined threads count, a thread that a counter
// of the test's own counts still counts for the test, a thread still running when the records are read is the
// process's (a lazily started singleton's) until it ends, and what other threads start meanwhile is not the
// test's.
TEST(ThreadStartRecordsTest, CountsEachTestsOwnThreadsAndLeavesThoseStillRunningOut)
{
    std::promise<void> release;
    std::thread lingering;
    std::promise<void> startOutside;
    std::promise<void> startedOutside;
    std::thread outside(
        [&]
        {
            startOutside.get_future().wait();
            std::thread([] {}).join();
            startedOutside.set_value();
        });

    ThreadStartRecords records;
    records.beginTest("Joins.Two");
    std::thread([] {}).join();
    std::thread([] { std::thread([] {}).join(); }).join();
    records.beginTest("Nothing.Started");
    startOutside.set_value();
    startedOutside.get_future().wait();
    records.beginTest("Own.Counter");
    {
        const ThreadStartCounter own;
        std::thread([] {}).join();
        EXPECT_EQ(own.started(), 1);
    }
    records.beginTest("Starts.ASingleton");
    lingering = std::thread([future = release.get_future()] { future.wait(); });
    records.endTest();
    std::thread([] {}).join();

    using Counted = std::vector<std::pair<std::string, int>>;
    const auto counted = [&records]
    {
        Counted result;
        for (const auto& record : records.records())
            result.emplace_back(record.test, record.threads);
        return result;
    };
    EXPECT_EQ(counted(),
              (Counted{{"Joins.Two", 3}, {"Nothing.Started", 0}, {"Own.Counter", 1}, {"Starts.ASingleton", 0}}));
    release.set_value();
    lingering.join();
    EXPECT_EQ(counted(),
              (Counted{{"Joins.Two", 3}, {"Nothing.Started", 0}, {"Own.Counter", 1}, {"Starts.ASingleton", 1}}));
    outside.join();

    // The form scripts/check-tsan-selection reads.
    const auto folder = std::filesystem::path(testing::TempDir()) / "thread-records";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(records.write(folder.string(), "some_tests"), std::nullopt);
    std::ifstream file(folder / ("some_tests." + std::to_string(getpid())));
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(text, "3\tJoins.Two\n0\tNothing.Started\n1\tOwn.Counter\n1\tStarts.ASingleton\n");
    EXPECT_NE(records.write((folder / "missing").string(), "some_tests"), std::nullopt);
}
} // namespace
} // namespace kelm::test::threadstartrecordstest
