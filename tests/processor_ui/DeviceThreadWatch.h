#pragma once

#include <atomic>
#include <cstdint>

namespace kelm::test
{
/** What a watched thread did: its longest wait for a mutex another thread held (pthread mutexes, which std::mutex,
    std::recursive_mutex and JUCE's critical sections are), and its calls into the file system (open, fopen, stat
    and their kin, opendir, access), counted with the last path named.

    The test executable defines those C library functions itself, so that every caller (JUCE, the standard library,
    our own code) passes through the count before the real function runs; threads that are not watched pay one
    thread-local test. A test-only seam: the application never links it. */
struct DeviceThreadRecord
{
    std::atomic<std::int64_t> longestLockWaitNanoseconds{0};
    std::atomic<std::int64_t> lockWaits{0};
    std::atomic<std::int64_t> fileSystemCalls{0};
    std::atomic<const char*> lastCall{""};

    void clear()
    {
        longestLockWaitNanoseconds = 0;
        lockWaits = 0;
        fileSystemCalls = 0;
        lastCall = "";
    }
};

/** Watches the calling thread into record from now on, for the thread's life (a device's own thread), or stops
    watching it when record is null. */
void watchCurrentThread(DeviceThreadRecord* record);

/** Whether the calling thread is watched. */
bool isCurrentThreadWatched();
} // namespace kelm::test
