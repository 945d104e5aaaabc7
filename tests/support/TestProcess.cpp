#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace kelm::test
{
namespace
{
namespace fs = std::filesystem;

std::string environmentOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

/** Gives every test the folders a process of its own would have had, so tests sharing a process cannot see each
    other's files. */
class PerTestFolders final : public testing::EmptyTestEventListener
{
public:
    PerTestFolders()
        : processTmp(environmentOrEmpty("TMPDIR")), processHome(environmentOrEmpty("HOME")),
          processConfig(environmentOrEmpty("XDG_CONFIG_HOME"))
    {
    }

    void OnTestStart(const testing::TestInfo&) override
    {
        std::string pattern = (processTmp.empty() ? std::string("/tmp") : processTmp) + "/test-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        if (made == nullptr)
            return;
        const fs::path folder = made;
        std::error_code ignored;
        fs::create_directories(folder / "config", ignored);
        setenv("TMPDIR", folder.c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }

    // The folder stays until the process ends (PrivateTestFolders removes it with the process's own): a setting
    // read once per process, such as the editing settings' temporary folder, may still point into it.
    void OnTestEnd(const testing::TestInfo&) override
    {
        setenv("TMPDIR", processTmp.c_str(), 1);
        setenv("HOME", processHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", processConfig.c_str(), 1);
    }

private:
    const std::string processTmp, processHome, processConfig;
};

/** Ends the process, naming the test, when one test runs past its time. */
class Watchdog final : public testing::EmptyTestEventListener
{
public:
    explicit Watchdog(std::chrono::seconds limitToUse) : limit(limitToUse), thread([this] { watch(); }) {}

    ~Watchdog() override
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void OnTestStart(const testing::TestInfo& info) override
    {
        {
            const std::lock_guard lock(mutex);
            running = std::string(info.test_suite_name()) + "." + info.name();
            deadline = std::chrono::steady_clock::now() + limit;
        }
        wake.notify_all();
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        const std::lock_guard lock(mutex);
        running.clear();
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex);
        while (!stopping)
        {
            if (running.empty())
            {
                wake.wait(lock);
                continue;
            }
            if (wake.wait_until(lock, deadline) == std::cv_status::timeout && !running.empty() &&
                std::chrono::steady_clock::now() >= deadline)
            {
                std::fprintf(stderr, "\n[  TIMEOUT ] %s ran longer than %lld s: the process is stopped\n",
                             running.c_str(), static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const std::chrono::seconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::string running;
    std::chrono::steady_clock::time_point deadline;
    bool stopping = false;
    std::thread thread;
};

std::chrono::seconds timeoutFromEnvironment()
{
    const std::string text = environmentOrEmpty("KELM_TEST_TIMEOUT");
    char* end = nullptr;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || seconds <= 0)
        return std::chrono::seconds(300);
    return std::chrono::seconds(seconds);
}
} // namespace

void installTestProcessListeners()
{
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new PerTestFolders());
    listeners.Append(new Watchdog(timeoutFromEnvironment()));
}
} // namespace kelm::test

// Read by the thread sanitizer's runtime in the test executables (every one links this file through its main).
// - libburn's worker threads hand results over through plain flags that it polls: races among libburn's own
//   threads. Races that touch this project's code are still reported. Its own calls into the intercepted C library
//   are not tracked at all: checking each against the suppressions made one drive scan take seconds.
// - Pango initialises fontconfig on a thread of its own, which reads the environment while the listener above
//   sets each test's HOME, TMPDIR and XDG_CONFIG_HOME: a race of the test harness, not of the code under test.
// - Pango and the libraries under it (GLib, HarfBuzz) hand memory between threads (Pango's own fontconfig thread,
//   GLib's slice allocator, HarfBuzz's interned language tags) under locks and atomics of their own that the
//   sanitizer cannot see (they are not instrumented): their blocks read as unsynchronised when two threads draw
//   text at once. Our code's accesses to memory of its own are still checked.
// - A pool task's stored exception is released by the worker after the caller read it: libstdc++ counts the
//   references of exceptions and their strings with atomics the sanitizer cannot see (it is not instrumented).
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libburn.so\n"
           "called_from_lib:libburn.so\n"
           "race:libfontconfig.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libharfbuzz.so\n"
           "race:std::__future_base::_Task_state\n";
}
