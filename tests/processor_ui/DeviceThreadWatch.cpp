// These definitions carry the plain names, whatever the build asks of the C library's headers.
#undef _FILE_OFFSET_BITS
#include "tests/processor_ui/DeviceThreadWatch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

// No <fcntl.h> nor <sys/stat.h> here: pointers to struct stat and friends pass through as void*.
namespace
{
using kelm::test::DeviceThreadRecord;

thread_local DeviceThreadRecord* watched = nullptr;

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void noteFileCall(const char* name) noexcept
{
    if (auto* record = watched)
    {
        record->fileSystemCalls.fetch_add(1);
        record->lastCall.store(name);
    }
}

void raiseTo(std::atomic<std::int64_t>& longest, std::int64_t value) noexcept
{
    std::int64_t seen = longest.load();
    while (value > seen && !longest.compare_exchange_weak(seen, value))
    {
    }
}

// Hold timing: while any LockHoldTiming lives, each thread keeps the mutexes it holds with the CPU time at which
// it took them, in a fixed table of its own (zero-initialised thread-local storage: nothing allocated or
// registered). A new timing period (epoch) makes every table's earlier entries stale.
std::atomic<int> timingClients{0};
std::atomic<unsigned> timingEpoch{0};
std::array<std::atomic<DeviceThreadRecord*>, 8> records{};

struct HeldMutex
{
    const void* mutex;
    std::int64_t acquiredCpuNanoseconds;
    std::int64_t acquiredWallNanoseconds;
};

struct HeldMutexes
{
    unsigned epoch;
    int count;
    // Holds nested deeper than this are not timed.
    std::array<HeldMutex, 16> entries;
};

thread_local HeldMutexes held;

bool timingHolds() noexcept
{
    return timingClients.load(std::memory_order_relaxed) > 0;
}

std::int64_t clockNanoseconds(clockid_t clock) noexcept
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t threadCpuNanoseconds() noexcept
{
    return clockNanoseconds(CLOCK_THREAD_CPUTIME_ID);
}

std::int64_t wallNanoseconds() noexcept
{
    return clockNanoseconds(CLOCK_MONOTONIC);
}

void noteAcquired(const void* mutex) noexcept
{
    const unsigned epoch = timingEpoch.load(std::memory_order_relaxed);
    if (held.epoch != epoch)
    {
        held.epoch = epoch;
        held.count = 0;
    }
    if (held.count < static_cast<int>(held.entries.size()))
        held.entries[static_cast<std::size_t>(held.count++)] = {mutex, threadCpuNanoseconds(), wallNanoseconds()};
}

/** Forgets the newest hold of mutex; when that was the outermost one (a recursive mutex is released by its last
    unlock) and a watched thread waits for the mutex, reports the CPU time spent in the hold to its record. */
void noteReleased(const void* mutex) noexcept
{
    if (held.epoch != timingEpoch.load(std::memory_order_relaxed))
        return;
    int newest = held.count - 1;
    while (newest >= 0 && held.entries[static_cast<std::size_t>(newest)].mutex != mutex)
        --newest;
    if (newest < 0)
        return;
    const HeldMutex hold = held.entries[static_cast<std::size_t>(newest)];
    bool outermost = true;
    for (int i = 0; i < newest; ++i)
        outermost = outermost && held.entries[static_cast<std::size_t>(i)].mutex != mutex;
    for (int i = newest + 1; i < held.count; ++i)
        held.entries[static_cast<std::size_t>(i - 1)] = held.entries[static_cast<std::size_t>(i)];
    --held.count;
    if (!outermost)
        return;
    for (auto& slot : records)
    {
        auto* record = slot.load();
        if (record == nullptr)
            break;
        if (record->waitingOn.load() == mutex)
        {
            // On a loaded virtual machine the thread's CPU clock now and then leaps ahead of the wall clock, by
            // up to a few milliseconds (holds of 0.1 ms read as 4 ms of work): no hold works longer than it lasts.
            const std::int64_t work = std::min(threadCpuNanoseconds() - hold.acquiredCpuNanoseconds,
                                               wallNanoseconds() - hold.acquiredWallNanoseconds);
            raiseTo(record->longestHeldWorkNanoseconds, work);
        }
    }
}

// Looked up at the first call, which may come before this file's static objects are made.
using MutexCall = int (*)(pthread_mutex_t*);

int realLock(pthread_mutex_t* mutex) noexcept
{
    static const auto function = real<MutexCall>("pthread_mutex_lock");
    return function(mutex);
}

int realTryLock(pthread_mutex_t* mutex) noexcept
{
    static const auto function = real<MutexCall>("pthread_mutex_trylock");
    return function(mutex);
}

int realUnlock(pthread_mutex_t* mutex) noexcept
{
    static const auto function = real<MutexCall>("pthread_mutex_unlock");
    return function(mutex);
}

/** A watched thread's lock: marks the mutex as waited for, so that its holder reports the hold when it lets go,
    and times the wait. */
int watchedLock(pthread_mutex_t* mutex, DeviceThreadRecord& record) noexcept
{
    record.waitingOn.store(mutex);
    if (realTryLock(mutex) == 0)
    {
        record.waitingOn.store(nullptr);
        noteAcquired(mutex);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const int result = realLock(mutex);
    const std::int64_t waited =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    record.waitingOn.store(nullptr);
    record.lockWaits.fetch_add(1);
    raiseTo(record.longestLockWaitNanoseconds, waited);
    if (result == 0)
        noteAcquired(mutex);
    return result;
}
} // namespace

namespace kelm::test
{
void watchCurrentThread(DeviceThreadRecord* record)
{
    watched = record;
    if (record == nullptr)
        return;
    for (auto& slot : records)
    {
        DeviceThreadRecord* expected = nullptr;
        if (slot.compare_exchange_strong(expected, record) || expected == record)
            return;
    }
}

bool isCurrentThreadWatched()
{
    return watched != nullptr;
}

LockHoldTiming::LockHoldTiming()
{
    timingEpoch.fetch_add(1);
    timingClients.fetch_add(1);
}

LockHoldTiming::~LockHoldTiming()
{
    timingClients.fetch_sub(1);
}
} // namespace kelm::test

extern "C"
{
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        if (!timingHolds())
            return realLock(mutex);
        if (auto* record = watched)
            return watchedLock(mutex, *record);
        const int result = realLock(mutex);
        if (result == 0)
            noteAcquired(mutex);
        return result;
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
    {
        const int result = realTryLock(mutex);
        if (result == 0 && timingHolds())
            noteAcquired(mutex);
        return result;
    }

    int pthread_mutex_unlock(pthread_mutex_t* mutex) noexcept
    {
        if (timingHolds())
            noteReleased(mutex);
        return realUnlock(mutex);
    }

    // A condition wait lets go of the mutex and takes it again inside the C library, past the functions above: a
    // hold ends when the wait starts and a new one begins when it returns.
    int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        using Function = int (*)(pthread_cond_t*, pthread_mutex_t*);
        static const Function function = real<Function>("pthread_cond_wait");
        if (!timingHolds())
            return function(condition, mutex);
        noteReleased(mutex);
        const int result = function(condition, mutex);
        noteAcquired(mutex);
        return result;
    }

    int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
    {
        using Function = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
        static const Function function = real<Function>("pthread_cond_timedwait");
        if (!timingHolds())
            return function(condition, mutex, until);
        noteReleased(mutex);
        const int result = function(condition, mutex, until);
        noteAcquired(mutex);
        return result;
    }

    int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                               const timespec* until)
    {
        using Function = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
        static const Function function = real<Function>("pthread_cond_clockwait");
        if (!timingHolds())
            return function(condition, mutex, clock, until);
        noteReleased(mutex);
        const int result = function(condition, mutex, clock, until);
        noteAcquired(mutex);
        return result;
    }

#define KELM_PASS_OPEN(name)                                                                                           \
    int name(const char* path, int flags, ...)                                                                         \
    {                                                                                                                  \
        unsigned mode = 0;                                                                                             \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, unsigned);                                                                            \
        va_end(arguments);                                                                                             \
        noteFileCall(#name);                                                                                           \
        using Function = int (*)(const char*, int, ...);                                                               \
        static const Function function = real<Function>(#name);                                                        \
        return function(path, flags, mode);                                                                            \
    }
    KELM_PASS_OPEN(open)
    KELM_PASS_OPEN(open64)
#undef KELM_PASS_OPEN

#define KELM_PASS_OPENAT(name)                                                                                         \
    int name(int folder, const char* path, int flags, ...)                                                             \
    {                                                                                                                  \
        unsigned mode = 0;                                                                                             \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, unsigned);                                                                            \
        va_end(arguments);                                                                                             \
        noteFileCall(#name);                                                                                           \
        using Function = int (*)(int, const char*, int, ...);                                                          \
        static const Function function = real<Function>(#name);                                                        \
        return function(folder, path, flags, mode);                                                                    \
    }
    KELM_PASS_OPENAT(openat)
    KELM_PASS_OPENAT(openat64)
#undef KELM_PASS_OPENAT

#define KELM_PASS(result, name, parameters, arguments)                                                                 \
    result name parameters                                                                                             \
    {                                                                                                                  \
        noteFileCall(#name);                                                                                           \
        using Function = result(*) parameters;                                                                         \
        static const Function function = real<Function>(#name);                                                        \
        return function arguments;                                                                                     \
    }
    KELM_PASS(FILE*, fopen, (const char* path, const char* mode), (path, mode))
    KELM_PASS(FILE*, fopen64, (const char* path, const char* mode), (path, mode))
    KELM_PASS(int, stat, (const char* path, void* info), (path, info))
    KELM_PASS(int, stat64, (const char* path, void* info), (path, info))
    KELM_PASS(int, lstat, (const char* path, void* info), (path, info))
    KELM_PASS(int, lstat64, (const char* path, void* info), (path, info))
    KELM_PASS(int, fstatat, (int folder, const char* path, void* info, int flags), (folder, path, info, flags))
    KELM_PASS(int, fstatat64, (int folder, const char* path, void* info, int flags), (folder, path, info, flags))
    KELM_PASS(int, statx, (int folder, const char* path, int flags, unsigned mask, void* info),
              (folder, path, flags, mask, info))
    KELM_PASS(int, access, (const char* path, int mode), (path, mode))
    KELM_PASS(void*, opendir, (const char* path), (path))
#undef KELM_PASS
}
