#pragma once

#include <atomic>
#include <cstdint>

namespace kelm::test
{
/** What a watched thread did: its waits for a pthread mutex another thread held (std::mutex,
    std::recursive_mutex and JUCE's critical sections are such mutexes) and its calls into the file system (open,
    fopen, stat and their kin, opendir, access), counted with the last path named.

    A wait is measured twice: how long the watched thread waited (wall clock), and how much CPU time the thread
    that held the mutex spent inside that hold, from its acquisition to its release (its own thread CPU clock, never
    more than the hold's wall-clock length).
    The second is the work done under the lock; a holder that is merely preempted or asleep while it holds the
    lock adds wall-clock time to the wait but no CPU time to the hold.

    The test executable defines those C library functions itself, so that every caller (JUCE, the standard library,
    our own code) passes through the count before the real function runs. File calls are counted on watched
    threads always (other threads pay one thread-local test); mutex waits and holds only while a LockHoldTiming
    exists (without one, every thread pays one relaxed atomic load per mutex call, and nothing allocates). A
    test-only seam: the application never links it. */
struct DeviceThreadRecord
{
    std::atomic<std::int64_t> longestLockWaitNanoseconds{0};
    std::atomic<std::int64_t> lockWaits{0};
    /** The most CPU time a holder spent in a hold of a mutex the watched thread waited for. */
    std::atomic<std::int64_t> longestHeldWorkNanoseconds{0};
    std::atomic<std::int64_t> fileSystemCalls{0};
    std::atomic<const char*> lastCall{""};
    /** The mutex the watched thread waits for right now, or null. */
    std::atomic<const void*> waitingOn{nullptr};

    void clear()
    {
        longestLockWaitNanoseconds = 0;
        lockWaits = 0;
        longestHeldWorkNanoseconds = 0;
        fileSystemCalls = 0;
        lastCall = "";
    }
};

/** Watches the calling thread into record from now on, for the thread's life (a device's own thread), or stops
    watching it when record is null. A record must live until the process ends (a static); at most eight records
    are told apart. */
void watchCurrentThread(DeviceThreadRecord* record);

/** Whether the calling thread is watched. */
bool isCurrentThreadWatched();

/** While one exists, every thread notes the CPU time at which it acquires each mutex (a small fixed table per
    thread), and watched threads time their waits. Holds that began before it are not timed. */
class LockHoldTiming
{
public:
    LockHoldTiming();
    ~LockHoldTiming();
    LockHoldTiming(const LockHoldTiming&) = delete;
    LockHoldTiming& operator=(const LockHoldTiming&) = delete;
};
} // namespace kelm::test
