#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

/** fontconfig reads HOME and the XDG folders when it loads its configuration, which Pango otherwise has done on a
    start-up thread of its own, perhaps while the listener above sets a test's folders. Loaded here, on the main
    thread before any other starts, the configuration is found loaded there and the environment is not read again.
    Executables without fontconfig skip it. */
void loadFontConfigurationBeforeAnyThread()
{
    using Init = int (*)();
    if (const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit")))
        init();
}

#if defined(__SANITIZE_THREAD__)
/** After every test: see forgetMutexesOnDeadStack. */
class DeadStackMutexes final : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override { forgetMutexesOnDeadStack(); }
};
#endif
} // namespace

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_mutex_destroy(void* address, unsigned flags);

void forgetMutexesOnDeadStack()
{
    // A test's frames were below its runner's, where this function's callers now are: from a margin above this
    // frame down to a megabyte below it (no further than the stack goes), every place a mutex may have stood.
    constexpr std::uintptr_t below = 1024 * 1024;
    constexpr std::uintptr_t above = 4096;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) & ~std::uintptr_t{7};
    std::uintptr_t lowest = here > below ? here - below : 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0)
    {
        void* stack = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &stack, &size) == 0)
            lowest = std::max(lowest, reinterpret_cast<std::uintptr_t>(stack));
        pthread_attr_destroy(&attributes);
    }
    for (std::uintptr_t address = (lowest + 7) & ~std::uintptr_t{7}; address < here + above; address += 8)
        __tsan_mutex_destroy(reinterpret_cast<void*>(address), 0);
}
#else
void forgetMutexesOnDeadStack() {}
#endif

void installTestProcessListeners()
{
    loadFontConfigurationBeforeAnyThread();
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new PerTestFolders());
    listeners.Append(new Watchdog(timeoutFromEnvironment()));
#if defined(__SANITIZE_THREAD__)
    listeners.Append(new DeadStackMutexes());
#endif
}
} // namespace kelm::test

// What the thread sanitizer cannot see, in the test executables (every one links this file through its main). Its
// stacks hold only instrumented frames and the direct caller of an intercepted C library call, so an uninstrumented
// library shows up in a report only where it made an access itself (or created a thread): a module named below
// hides that library's own accesses, never ours, nor those of GLib, which copies our text for Pango. GLib's slice
// allocator, which hands blocks between threads unseen, is turned off by G_SLICE in the tests' environment
// (cmake/KelmTargets.cmake).
// PoolRaceCanaryTest, TextRaceCanaryTest, BurnRaceCanaryTest and DeviceRaceCanaryTest fail the pass if a race of ours
// goes unreported.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace
{
template <typename Function>
Function glibFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

// GLib's mutexes and conditions wait on futexes, which the runtime does not see: Pango's font threads publish their
// results under them. Calls into GLib from the other libraries come here first and tell the runtime what they
// order.
extern "C" void g_mutex_lock(void* mutex)
{
    static const auto next = glibFunction<void (*)(void*)>("g_mutex_lock");
    next(mutex);
    __tsan_acquire(mutex);
}

extern "C" int g_mutex_trylock(void* mutex)
{
    static const auto next = glibFunction<int (*)(void*)>("g_mutex_trylock");
    const int locked = next(mutex);
    if (locked != 0)
        __tsan_acquire(mutex);
    return locked;
}

extern "C" void g_mutex_unlock(void* mutex)
{
    static const auto next = glibFunction<void (*)(void*)>("g_mutex_unlock");
    __tsan_release(mutex);
    next(mutex);
}

extern "C" void g_cond_wait(void* condition, void* mutex)
{
    static const auto next = glibFunction<void (*)(void*, void*)>("g_cond_wait");
    __tsan_release(mutex);
    next(condition, mutex);
    __tsan_acquire(mutex);
}

extern "C" int g_cond_wait_until(void* condition, void* mutex, std::int64_t endTime)
{
    static const auto next = glibFunction<int (*)(void*, void*, std::int64_t)>("g_cond_wait_until");
    __tsan_release(mutex);
    const int signalled = next(condition, mutex, endTime);
    __tsan_acquire(mutex);
    return signalled;
}
#endif

// - libburn's own calls into the intercepted C library are not tracked at all: checking each against the
//   suppressions made one drive scan take seconds. Its accesses are not instrumented, so nothing else of it needs
//   naming; our callbacks on its writer thread are checked like any code of ours (BurnRaceCanaryTest).
// - An exception a pool job stored for its caller is destroyed by whichever side drops the last reference, after the
//   other read its message: libstdc++ counts the references of the exception and of its message string with atomics
//   the sanitizer cannot see (it is not instrumented). Only these destructors and the release that frees the
//   exception are named, not the pool's wrappers: a race in a job that throws is still reported (PoolRaceCanaryTest).
// - fontconfig shares its caches and patterns between threads by reference counts it keeps with atomics. (It reads
//   the environment only while loading its configuration, which the test process does before any thread starts.)
// - HarfBuzz interns language tags in a list it links with atomics; it is handed only Pango's copies of our text.
// - Pango's fontconfig backend hands its pattern sets between its font threads and the font map with reference
//   counts kept by atomics: the last release frees them on whichever thread drops it.
// - GLib makes a static GRWLock's POSIX lock at its first use and publishes it with an atomic compare-and-swap: a
//   second thread that locks it at once reaches the new lock without the allocating thread's malloc ordered before
//   (4 % of runs of two threads drawing their first text). Only the lock functions are named, which call no code
//   of ours; a race on our text between drawing threads is still reported (TextRaceCanaryTest).
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libburn.so\n"
           "race:std::runtime_error::~runtime_error\n"
           "race:std::logic_error::~logic_error\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:libfontconfig.so\n"
           "race:libharfbuzz.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:g_rw_lock_writer_lock\n"
           "race:g_rw_lock_reader_lock\n";
}
