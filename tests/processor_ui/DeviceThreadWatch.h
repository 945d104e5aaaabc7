#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace kelm::test
{
/** What a watched thread did: its waits for a pthread mutex another thread held (std::mutex,
    std::recursive_mutex and JUCE's critical sections are such mutexes), its other waits, and its calls into the file
    system (open, fopen, close, stat and their kin, opendir and readdir, access, unlink, rename and mkdir, reads,
    writes, flushes or maps of descriptors opened earlier, and output through the C library's streams, which C++
    streams such as std::cerr and JUCE's Logger write through), counted with the last call named.

    A mutex wait is judged by what the thread that held the mutex did inside that hold, from its acquisition to its
    release: how much CPU time it spent there (its own thread clock, never more than the hold's wall-clock length: the
    work done under the lock), and whether it blocked there (slept, joined a thread, waited on a condition, a
    semaphore, a reader-writer lock, a descriptor or a second mutex, read, wrote, printed or opened a file, or was
    switched out of its own accord for any other reason, which its count of voluntary context switches read at every
    acquisition shows). Such a switch that no counted call explains is judged by how long the holder slept: off the
    processor while not waiting in a run queue (its wall-clock time less its CPU time and its run-queue wait, which
    /proc/thread-self/schedstat gives). A page fault sleeps for microseconds; a lock or a descriptor as long as
    another thread takes. A sleep from longSleepNanoseconds on is a block; a shorter one is counted apart as brief,
    for a bound of its own (a block on a lock that another thread let go of at once looks the same). A holder that is
    merely preempted adds wall-clock time to the wait but neither CPU time nor a block to the hold.

    The watched thread's own waits other than for a mutex (condition waits, reader-writer locks such as
    std::shared_mutex, semaphores, futexes, sleeps, yields, joins, a function-local static's set-up, std::call_once or
    pthread_once that gave up the processor, as they do while another thread runs that set-up, and any voluntary
    context switch that none of the counted calls explains, judged by the same length of sleep) are counted only
    inside a WatchedCallback: a device's thread legitimately sleeps between its callbacks. A long sleep outside the
    counted calls in a callback that also took a page fault is counted apart: on a loaded machine such a fault now
    and then waits for milliseconds on the memory map's lock, held by another thread of the process while it is
    preempted.

    The test executable defines those C library functions itself, so that every caller (JUCE, the standard library,
    our own code) passes through the count before the real function runs. File calls are counted on watched
    threads always (other threads pay one thread-local test); mutex waits, holds and blocks only while a
    LockHoldTiming exists (without one, every thread pays one relaxed atomic load per mutex call, and nothing
    allocates). Every count is relaxed: the watch orders nothing between the threads it watches, so that it hides no
    race of theirs from the thread sanitizer. A test-only seam: the application never links it. */
struct DeviceThreadRecord
{
    /** The shortest sleep outside the counted calls that is a block, a sixth of a device block: the catalogue's page
        faults slept for 6 to 370 us (when none waited for a lock of the memory map), a wait for another thread for
        as long as that thread took (5 ms and more in the rows that wait on a raw futex). */
    static constexpr std::int64_t longSleepNanoseconds = 1000000;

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
    /** Callbacks in which the watched thread gave up the processor outside the counted calls but slept for less
        than longSleepNanoseconds (a page fault, mostly), and the longest such sleep. */
    std::atomic<std::int64_t> briefSleeps{0};
    std::atomic<std::int64_t> longestBriefSleepNanoseconds{0};
    /** Callbacks in which it slept for longer outside the counted calls and took a page fault: a fault that slept on
        the memory map's lock while its holder was preempted, or a wait of its own beside a fault. */
    std::atomic<std::int64_t> longSleepsWithAFault{0};
    std::atomic<std::int64_t> longestSleepWithAFaultNanoseconds{0};
    /** Callbacks in which it slept longer outside the counted calls, without a page fault, and every voluntary switch
        it made there outside them was a system call of the thread sanitizer's runtime (its internal mutexes wait on
        raw futexes, for as long as a preempted holder keeps them), and the longest such sleep. Counted only in a
        thread-sanitized build where the kernel tells the watched thread where it was switched out (perf_event_open
        allowed); anywhere else such a sleep is a wait of its own. The runtime implements the waits for a set-up (a
        function-local static's, a once's) too, on its own futex: those are known by their calls, and are waits of
        the thread's own. */
    std::atomic<std::int64_t> runtimeWaits{0};
    std::atomic<std::int64_t> longestRuntimeWaitNanoseconds{0};
    /** Callbacks whose switches the kernel reported, so that a sleep in them could be told apart as the runtime's. */
    std::atomic<std::int64_t> attributedCallbacks{0};
    /** The same of the holders, in holds the watched thread waited for. */
    std::atomic<std::int64_t> holderBriefSleeps{0};
    std::atomic<std::int64_t> longestHolderBriefSleepNanoseconds{0};
    /** The mutex the watched thread waits for right now, or null. */
    std::atomic<const void*> waitingOn{nullptr};

    void clear()
    {
        for (auto* count :
             {&longestLockWaitNanoseconds, &lockWaits, &longestHeldWorkNanoseconds, &blockedHolds, &fileSystemCalls,
              &waits, &briefSleeps, &longestBriefSleepNanoseconds, &longSleepsWithAFault,
              &longestSleepWithAFaultNanoseconds, &runtimeWaits, &longestRuntimeWaitNanoseconds, &attributedCallbacks,
              &holderBriefSleeps, &longestHolderBriefSleepNanoseconds})
            count->store(0, std::memory_order_relaxed);
        for (auto* last : {&lastHolderBlock, &lastCall, &lastWait})
            last->store("", std::memory_order_relaxed);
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
    std::int64_t startWallNanoseconds = 0;
    std::int64_t startCpuNanoseconds = 0;
    std::int64_t startRunQueueNanoseconds = 0;
    long startFaults = 0;
    bool active = false;
};
} // namespace kelm::test
