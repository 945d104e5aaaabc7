#include "tests/support/ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace kelm::test::threadstartrecordstest
{
namespace
{
/** A thread that names itself, then runs until released. */
class NamedThread
{
public:
    explicit NamedThread(const char* name)
        : thread(
              [name, &isNamed = named, future = release.get_future()]
              {
                  pthread_setname_np(pthread_self(), name);
                  isNamed.set_value();
                  future.wait();
              })
    {
        named.get_future().wait();
    }
    ~NamedThread() { end(); }

    void end()
    {
        if (!thread.joinable())
            return;
        release.set_value();
        thread.join();
    }

private:
    std::promise<void> named;
    std::promise<void> release;
    std::thread thread;
};

// What the thread-sanitizer pass's selection is decided by: each start is charged to the entry open at the time,
// whichever thread starts it (an earlier test's worker starting for a later test charges the later one); a suite's
// entry goes on counting between its tests; a thread still running when the records are read stays charged and is
// named; JUCE's timer thread is a library singleton and charged to nobody; what starts while no entry is open is
// nobody's.
TEST(ThreadStartRecordsTest, ChargesEachStartToTheEntryOpenAtTheTimeAndNamesThreadsStillRunning)
{
    std::promise<void> startForLaterTest;
    std::promise<void> startedForLaterTest;
    std::thread worker;
    std::optional<NamedThread> outliving;
    std::optional<NamedThread> timer;

    ThreadStartRecords records;
    records.begin("Joins.Two");
    std::thread([] {}).join();
    std::thread([] { std::thread([] {}).join(); }).join();
    records.begin("Starts.AWorker");
    worker = std::thread(
        [&]
        {
            startForLaterTest.get_future().wait();
            std::thread([] {}).join();
            startedForLaterTest.set_value();
        });
    records.begin("Later.Test");
    startForLaterTest.set_value();
    startedForLaterTest.get_future().wait();
    records.begin("Own.Counter");
    {
        const ThreadStartCounter own;
        std::thread([] {}).join();
        EXPECT_EQ(own.started(), 1);
    }
    records.begin("Suite.*");
    std::thread([] {}).join();
    records.begin("Suite.Test");
    records.begin("Suite.*");
    std::thread([] {}).join();
    records.begin("Outlives.It");
    outliving.emplace("outliving");
    records.begin("Starts.JuceTimer");
    timer.emplace("JUCE Timer");
    records.end();
    std::thread([] {}).join();
    worker.join();

    using Counted = std::vector<std::tuple<std::string, int, std::vector<std::string>>>;
    const auto counted = [&records]
    {
        Counted result;
        for (const auto& record : records.records())
            result.emplace_back(record.entry, record.threads, record.running);
        return result;
    };
    EXPECT_EQ(counted(), (Counted{{"Joins.Two", 3, {}},
                                  {"Starts.AWorker", 1, {}},
                                  {"Later.Test", 1, {}},
                                  {"Own.Counter", 1, {}},
                                  {"Suite.*", 2, {}},
                                  {"Suite.Test", 0, {}},
                                  {"Outlives.It", 1, {"outliving"}},
                                  {"Starts.JuceTimer", 0, {}}}));

    // The form scripts/check-tsan-selection reads.
    const auto folder = std::filesystem::path(testing::TempDir()) / "thread-records";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(records.write(folder.string(), "some_tests"), std::nullopt);
    std::ifstream file(folder / ("some_tests." + std::to_string(getpid())));
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(text, "3\tJoins.Two\t\n1\tStarts.AWorker\t\n1\tLater.Test\t\n1\tOwn.Counter\t\n2\tSuite.*\t\n"
                    "0\tSuite.Test\t\n1\tOutlives.It\toutliving\n0\tStarts.JuceTimer\t\n");
    EXPECT_NE(records.write((folder / "missing").string(), "some_tests"), std::nullopt);

    // Ended, the thread stays charged and the singleton stays nobody's.
    outliving->end();
    timer->end();
    EXPECT_EQ(std::get<1>(counted()[6]), 1);
    EXPECT_TRUE(std::get<2>(counted()[6]).empty());
    EXPECT_EQ(std::get<1>(counted()[7]), 0);
}

// GLib's threads are known by their start routine's library, JUCE's timer by its name; nothing else is a library's.
TEST(ThreadStartRecordsTest, OnlyTheNamedLibrarySingletonsAreNobodys)
{
    EXPECT_NE(ThreadStartRecords::librarySingleton("pool-spawner", "/lib/x86_64-linux-gnu/libglib-2.0.so.0"), nullptr);
    EXPECT_NE(ThreadStartRecords::librarySingleton("JUCE Timer", "/build/kelm_ui_tests"), nullptr);
    EXPECT_EQ(ThreadStartRecords::librarySingleton("Pool", "/build/kelm_ui_tests"), nullptr);
    EXPECT_EQ(ThreadStartRecords::librarySingleton("kelm_ui_tests", "/lib/x86_64-linux-gnu/libc.so.6"), nullptr);
}
} // namespace
} // namespace kelm::test::threadstartrecordstest
