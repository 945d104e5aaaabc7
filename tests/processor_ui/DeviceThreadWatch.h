#pragma once

#include <atomic>
#include <cstdint>

namespace kelm::test
{
/** What a watched thread did: its waits for a pthread mutex another thread held (std::mutex,
    std::recursive_mutex and JUCE's critical sections are such mutexes), its other waits, and its calls into the file
    system (open, fopen, stat and their kin, opendir, access, and reads, writes, flushes or maps of descriptors opened
    earlier), counted with the last call named.

    A mutex wait is judged by what the thread that held the mutex did inside that hold, from its acquisition to its
    release: how much CPU time it spent there (its own thread clock, never more than the hold's wall-clock length: the
    work done under the lock), and whether it blocked there (slept, joined a thread, waited on a condition, a
    semaphore, a reader-writer lock, a descriptor or a second mutex, read, wrote or opened a file, or was switched out
    of its own accord for any other reason, which its count of voluntary context switches read at every acquisition
    shows, unless a page fault in the hold may have been that reason). A holder that is merely preempted adds wall-clock
   time to the wait but neither CPU time nor a block to the hold.

    The watched thread's own waits other than for a mutex (condition waits, reader-writer locks such as
    std::shared_mutex, semaphores, futexes, sleeps, yields, joins, and any voluntary context switch that none of the
    counted calls explains, unless a page fault of the same callback may) are counted only inside a WatchedCallback:
    a device's thread legitimately sleeps between its callbacks.

    The test executable defines those C library functions itself, so that every caller (JUCE, the standard library,
    our own code) passes through the count before the real function runs. File calls are counted on watched
    threads always (other threads pay one thread-local test); mutex waits, holds and blocks only while a
    LockHoldTiming exists (without one, every thread pays one relaxed atomic load per mutex call, and nothing
    allocates). A test-only seam: the application never links it. */
struct DeviceThreadRecord
{
    std::atomic<std::int64_t> longestLockWaitNanoseconds{0};
    std::atomic<std::int64_t> lockWaits{0};
    /** The most CPU time a holder spent in a hold of a mutex the watched thread waited for. */
    std::atomic<std::int64_t> longestHeldWorkNanoseconds{0};
    /** Holds of a mutex the watched thread waited for in which the holder blocked, and how it last blocked. */
    std::atomic<std::int64_t> blockedHolds{0};
    std::atomic<const char*> lastHolderBlock{""};
    std::atomic<std::int64_t> fileSystemCalls{0};
    std::atomic<const char*> lastCall{""};
    /** The watched thread's own waits inside its callbacks, other than for a mutex, and the last one. */
    std::atomic<std::int64_t> waits{0};
    std::atomic<const char*> lastWait{""};
    /** Voluntary switches inside its callbacks that no counted call explains but a page fault of that callback may:
        the kernel's waits, reported apart from the thread's own. */
    std::atomic<std::int64_t> faultWaits{0};
    std::atomic<const char*> lastFaultWait{""};
    /** Holds it waited for in which the holder gave up the processor of its own accord with a page fault in the hold
        and no counted blocking call: the kernel's waits, reported apart from blocked holds, for a bound of their
        own (a block in an uncounted call that also faulted once is among them). */
    std::atomic<std::int64_t> holderFaultWaits{0};
    /** In the thread-sanitized build only: voluntary switches inside its callbacks, and in holds it waited for, that
        neither a counted call nor a page fault explains. That runtime sleeps on the watched thread itself, behind every
       instrumented access (its own futex, and mmap, munmap and madvise of its shadow and traces under the memory map's
       lock: a profile of the device threads shows both), so there these are reported apart from the thread's own waits.
     */
    std::atomic<std::int64_t> sanitizerRuntimeSwitches{0};
    /** The mutex the watched thread waits for right now, or null. */
    std::atomic<const void*> waitingOn{nullptr};

    void clear()
    {
        longestLockWaitNanoseconds = 0;
        lockWaits = 0;
        longestHeldWorkNanoseconds = 0;
        blockedHolds = 0;
        lastHolderBlock = "";
        fileSystemCalls = 0;
        lastCall = "";
        waits = 0;
        lastWait = "";
        faultWaits = 0;
        lastFaultWait = "";
        holderFaultWaits = 0;
        sanitizerRuntimeSwitches = 0;
    }
};

/** Watches the calling thread into record from now on, for the thread's life (a device's own thread), or stops
    watching it when record is null. A record must live until the process ends (a static); at most eight records
    are told apart. */
void watchCurrentThread(DeviceThreadRecord* record);

/** Whether the calling thread is watched. */
bool isCurrentThreadWatched();

/** While one exists, every thread notes the CPU time, voluntary context switches and blocking calls at which it
    acquires each mutex (a small fixed table per thread), and watched threads time their waits. Holds that began
    before it are not judged. */
class LockHoldTiming
{
public:
    LockHoldTiming();
    ~LockHoldTiming();
    LockHoldTiming(const LockHoldTiming&) = delete;
    LockHoldTiming& operator=(const LockHoldTiming&) = delete;
};

/** One callback of a watched thread (made and destroyed on it): inside, the thread's own waits are counted. Nests
    no deeper than one; does nothing on a thread that is not watched. Allocates nothing. */
class WatchedCallback
{
public:
    WatchedCallback();
    ~WatchedCallback();
    WatchedCallback(const WatchedCallback&) = delete;
    WatchedCallback& operator=(const WatchedCallback&) = delete;

private:
    long startSwitches = 0;
    long startMajorFaults = 0;
    long startFaults = 0;
    bool active = false;
};
} // namespace kelm::test
