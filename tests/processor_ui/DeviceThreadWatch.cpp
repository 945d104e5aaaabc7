// These definitions carry the plain names, whatever the build asks of the C library's headers.
#undef _FILE_OFFSET_BITS
#include "tests/processor_ui/DeviceThreadWatch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <linux/fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#if defined(__SANITIZE_THREAD__) && defined(__x86_64__)
#include <asm/perf_regs.h>
#include <link.h>
#include <linux/mman.h>
#include <linux/perf_event.h>
#endif

// No <fcntl.h>, <sys/stat.h>, <unistd.h>, <semaphore.h> nor <sys/mman.h> here: their declarations differ from
// these definitions in noexcept and in parameter types; pointers to their structures pass as void*.
#if defined(__SANITIZE_THREAD__)
#define KELM_UNINSTRUMENTED __attribute__((no_sanitize_thread))
#else
#define KELM_UNINSTRUMENTED
#endif

namespace
{
using kelm::test::DeviceThreadRecord;

thread_local DeviceThreadRecord* watched = nullptr;
// Inside a WatchedCallback of a watched thread, and the voluntary context switches that its counted calls explain
// with the time they slept, and whether a counted call is under way (a call counted inside another, such as a file
// call in a once's set-up, is the outer call's).
thread_local bool inCallback = false;
thread_local bool inCountedCall = false;
thread_local long explainedSwitches = 0;
thread_local std::int64_t explainedSleepNanoseconds = 0;
// Every thread's calls that may block, to judge the holds they were made in.
thread_local std::int64_t blockingCalls = 0;
thread_local const char* lastBlockingCall = "";

template <typename Function>
KELM_UNINSTRUMENTED Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

/** The C library's syscall, past every interposer (the sanitizers intercept none of it): the watch's own reads of
    its thread's statistics go through it, so that they are neither counted nor seen as the thread's. Constant-
    initialised, without the guard of a local static, which the thread sanitizer's runtime records. */
using SyscallFunction = long (*)(long, ...);

KELM_UNINSTRUMENTED SyscallFunction realSyscall() noexcept
{
    static SyscallFunction known = nullptr;
    SyscallFunction function = __atomic_load_n(&known, __ATOMIC_ACQUIRE);
    if (function == nullptr)
    {
        function = real<SyscallFunction>("syscall");
        __atomic_store_n(&known, function, __ATOMIC_RELEASE);
    }
    return function;
}

// Each thread's /proc/thread-self/schedstat, opened once and kept (the descriptor plus one; 0: not yet, -1: not to
// be had), closed when the thread ends through a key's destructor (no allocation, unlike a thread_local's) and
// forgotten in a forked child, whose thread it no longer describes.
thread_local int schedstatFile = 0;
pthread_key_t schedstatKey;
pthread_once_t schedstatOnce = PTHREAD_ONCE_INIT;

/** The key's destructor: a mutex the thread takes in a later destructor reads no descriptor that another file may
    have taken over by then. */
void closeSchedstat(void* file) noexcept
{
    realSyscall()(SYS_close, static_cast<long>(reinterpret_cast<std::intptr_t>(file)) - 1);
    schedstatFile = -1;
}

void forgetSchedstatInChild() noexcept
{
    if (schedstatFile > 0)
        closeSchedstat(reinterpret_cast<void*>(static_cast<std::intptr_t>(schedstatFile)));
    schedstatFile = 0;
    pthread_setspecific(schedstatKey, nullptr);
}

void makeSchedstatKey() noexcept
{
    pthread_key_create(&schedstatKey, closeSchedstat);
    pthread_atfork(nullptr, nullptr, forgetSchedstatInChild);
}

int schedstatDescriptor() noexcept
{
    if (schedstatFile == 0)
    {
        pthread_once(&schedstatOnce, makeSchedstatKey);
        const long file = realSyscall()(SYS_openat, static_cast<long>(AT_FDCWD), "/proc/thread-self/schedstat",
                                        static_cast<long>(O_RDONLY | O_CLOEXEC));
        schedstatFile = file < 0 ? -1 : static_cast<int>(file) + 1;
        if (file >= 0)
            pthread_setspecific(schedstatKey, reinterpret_cast<void*>(static_cast<std::intptr_t>(schedstatFile)));
    }
    return schedstatFile - 1;
}

/** The calling thread's time spent waiting in a run queue (runnable, not running) and the times it was switched in:
    the second and third of schedstat's "run time, run-queue wait, time slices"; zeros where the file is not to be
    had. */
struct SchedulerStatistics
{
    std::int64_t runQueueNanoseconds = 0;
    long switchesIn = 0;
};

SchedulerStatistics schedulerStatistics() noexcept
{
    const int file = schedstatDescriptor();
    if (file < 0)
        return {};
    char text[96];
    const long length = realSyscall()(SYS_pread64, static_cast<long>(file), text, static_cast<long>(sizeof text), 0L);
    std::int64_t fields[3] = {0, 0, 0};
    int field = 0;
    for (long i = 0; i < length && field < 3; ++i)
    {
        if (text[i] >= '0' && text[i] <= '9')
            fields[field] = fields[field] * 10 + (text[i] - '0');
        else
            ++field;
    }
    return {fields[1], static_cast<long>(fields[2])};
}

struct ThreadUsage
{
    std::int64_t cpuNanoseconds;
    std::int64_t wallNanoseconds;
    std::int64_t runQueueNanoseconds;
    long voluntarySwitches;
    /** Page faults, those that waited for a disk and all. */
    long faults;
};

// The thread's CPU time from its CPU clock: the resource usage's times are brought up to date only at a scheduler
// tick or switch, so a short hold read from them as nothing or as a whole tick. From the resource usage, how often
// the thread gave up the processor of its own accord (sleeping, waiting, reading a disk); a preemption is an
// involuntary switch and does not count. A preemption between the readings would put its run-queue wait on one side
// of the clocks and not the other (read so, a wait of milliseconds showed as a sleep of as long in one interval and
// as much less in the next, hundreds of times a minute on a loaded machine): the statistics, read last, count one
// switch in more than the switches out read first, unless the thread was switched between; then the wait is read
// around the clocks until it holds still.
ThreadUsage threadUsage() noexcept
{
    const auto read = [](std::int64_t runQueue, long& switchesOut)
    {
        rusage resources{};
        getrusage(RUSAGE_THREAD, &resources);
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        timespec wall{};
        clock_gettime(CLOCK_MONOTONIC, &wall);
        switchesOut = resources.ru_nvcsw + resources.ru_nivcsw;
        return ThreadUsage{static_cast<std::int64_t>(cpu.tv_sec) * 1000000000 + static_cast<std::int64_t>(cpu.tv_nsec),
                           static_cast<std::int64_t>(wall.tv_sec) * 1000000000 +
                               static_cast<std::int64_t>(wall.tv_nsec),
                           runQueue, resources.ru_nvcsw, resources.ru_minflt + resources.ru_majflt};
    };
    long switchesOut = 0;
    ThreadUsage usage = read(0, switchesOut);
    SchedulerStatistics statistics = schedulerStatistics();
    usage.runQueueNanoseconds = statistics.runQueueNanoseconds;
    if (statistics.switchesIn == switchesOut + 1)
        return usage;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        usage = read(statistics.runQueueNanoseconds, switchesOut);
        const SchedulerStatistics after = schedulerStatistics();
        if (after.runQueueNanoseconds == statistics.runQueueNanoseconds)
            break;
        statistics = after;
    }
    return usage;
}

/** How long the thread slept between two readings: off the processor while not waiting to run on one. */
std::int64_t sleptBetween(const ThreadUsage& from, const ThreadUsage& to) noexcept
{
    return (to.wallNanoseconds - from.wallNanoseconds) - (to.cpuNanoseconds - from.cpuNanoseconds) -
           (to.runQueueNanoseconds - from.runQueueNanoseconds);
}

#if defined(__SANITIZE_THREAD__) && defined(__x86_64__)
extern "C" void __tsan_func_entry(void* call_pc);

/** The code of the thread sanitizer's runtime (the shared object that holds its entry points), or an empty range
    where it is linked into the executable with our own code, which no address would then tell apart. */
struct CodeRange
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

CodeRange runtimeCode;
pthread_once_t runtimeCodeOnce = PTHREAD_ONCE_INIT;

void findRuntimeCode() noexcept
{
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void*)
        {
            const auto entry = reinterpret_cast<std::uintptr_t>(&__tsan_func_entry);
            if (object->dlpi_name == nullptr || object->dlpi_name[0] == '\0')
                return 0;
            for (int i = 0; i < object->dlpi_phnum; ++i)
            {
                const ElfW(Phdr)& segment = object->dlpi_phdr[i];
                const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 && entry >= begin &&
                    entry < begin + segment.p_memsz)
                {
                    runtimeCode = {begin, begin + segment.p_memsz};
                    return 1;
                }
            }
            return 0;
        },
        nullptr);
}

/** Where a watched thread was switched out: the kernel's context-switch event on the thread, sampling the user-mode
    instruction pointer at every switch (a system call's return address, a faulting or a preempted instruction) and
    marking each switch out as preempted or not. Its ring is read by the thread itself, without a system call. Made
    when the thread is first watched; none where the kernel refuses it (it needs perf_event_open, and the kernel
    part of the event: root, CAP_PERFMON or perf_event_paranoid at most 1). */
struct SwitchEvidence
{
    perf_event_mmap_page* page = nullptr;
    int file = -1;
    std::uint64_t read = 0;
    /** The user-mode instruction pointer of the newest switch sampled. */
    std::uint64_t lastInstruction = 0;
    /** Voluntary switches out, outside the counted calls, since the callback began: in the runtime's code or
        elsewhere; and whether the kernel lost records. */
    long runtimeSwitches = 0;
    long otherSwitches = 0;
    bool lost = false;
};

thread_local SwitchEvidence switches;
constexpr long switchRingPages = 16;
constexpr long pageBytes = 4096;

void closeSwitchEvidence() noexcept
{
    if (switches.page != nullptr)
        realSyscall()(SYS_munmap, reinterpret_cast<long>(switches.page), (switchRingPages + 1) * pageBytes);
    if (switches.file >= 0)
        realSyscall()(SYS_close, static_cast<long>(switches.file));
    switches = {};
}

// Closed when the thread ends, through a key's destructor, and forgotten in a forked child.
pthread_key_t switchEvidenceKey;

void closeSwitchEvidenceAtExit(void*) noexcept
{
    closeSwitchEvidence();
}

void findRuntimeCodeAndMakeKey() noexcept
{
    findRuntimeCode();
    pthread_key_create(&switchEvidenceKey, closeSwitchEvidenceAtExit);
    pthread_atfork(nullptr, nullptr, closeSwitchEvidence);
}

void openSwitchEvidence() noexcept
{
    pthread_once(&runtimeCodeOnce, findRuntimeCodeAndMakeKey);
    if (switches.page != nullptr || runtimeCode.begin == runtimeCode.end)
        return;
    perf_event_attr attributes{};
    attributes.size = sizeof attributes;
    attributes.type = PERF_TYPE_SOFTWARE;
    attributes.config = PERF_COUNT_SW_CONTEXT_SWITCHES;
    attributes.sample_period = 1;
    attributes.sample_type = PERF_SAMPLE_REGS_USER;
    attributes.sample_regs_user = 1ULL << PERF_REG_X86_IP;
    attributes.context_switch = 1;
    attributes.exclude_hv = 1;
    const long file =
        realSyscall()(SYS_perf_event_open, &attributes, 0L, -1L, -1L, static_cast<long>(PERF_FLAG_FD_CLOEXEC));
    if (file < 0)
        return;
    const long mapped =
        realSyscall()(SYS_mmap, 0L, (switchRingPages + 1) * pageBytes, static_cast<long>(PROT_READ | PROT_WRITE),
                      static_cast<long>(MAP_SHARED), file, 0L);
    if (mapped < 0 && mapped > -4096)
    {
        realSyscall()(SYS_close, file);
        return;
    }
    switches.file = static_cast<int>(file);
    switches.page = reinterpret_cast<perf_event_mmap_page*>(mapped);
    switches.read = __atomic_load_n(&switches.page->data_head, __ATOMIC_ACQUIRE);
    pthread_setspecific(switchEvidenceKey, switches.page);
}

/** Copies bytes from the ring at offset, across its end. */
KELM_UNINSTRUMENTED void fromRing(std::uint64_t offset, void* destination, std::size_t bytes) noexcept
{
    const auto* data = reinterpret_cast<const unsigned char*>(switches.page) + switches.page->data_offset;
    const std::uint64_t size = switches.page->data_size;
    for (std::size_t i = 0; i < bytes; ++i)
        static_cast<unsigned char*>(destination)[i] = data[(offset + i) % size];
}

/** Reads the switches the kernel recorded since the last reading; those outside the counted calls count by where the
    thread was when it gave up the processor of its own accord. A preempted thread stays runnable, and a page fault
    that slept is told apart by the fault count. */
KELM_UNINSTRUMENTED void readSwitches(bool outsideCountedCalls) noexcept
{
    if (switches.page == nullptr)
        return;
    const std::uint64_t head = __atomic_load_n(&switches.page->data_head, __ATOMIC_ACQUIRE);
    while (switches.read < head)
    {
        perf_event_header header{};
        fromRing(switches.read, &header, sizeof header);
        if (header.size == 0)
        {
            switches.lost = true;
            switches.read = head;
            break;
        }
        if (header.type == PERF_RECORD_SAMPLE)
        {
            std::uint64_t registers[2] = {0, 0};
            fromRing(switches.read + sizeof header, registers, sizeof registers);
            switches.lastInstruction = registers[0] != PERF_SAMPLE_REGS_ABI_NONE ? registers[1] : 0;
        }
        else if (header.type == PERF_RECORD_SWITCH && (header.misc & PERF_RECORD_MISC_SWITCH_OUT) != 0 &&
                 (header.misc & PERF_RECORD_MISC_SWITCH_OUT_PREEMPT) == 0 && outsideCountedCalls)
        {
            if (switches.lastInstruction >= runtimeCode.begin && switches.lastInstruction < runtimeCode.end)
                ++switches.runtimeSwitches;
            else
                ++switches.otherSwitches;
        }
        else if (header.type == PERF_RECORD_LOST)
            switches.lost = true;
        switches.read += header.size;
    }
    __atomic_store_n(&switches.page->data_tail, switches.read, __ATOMIC_RELEASE);
}

/** Whether the kernel reports this thread's switches. */
bool switchesReported() noexcept
{
    return switches.page != nullptr;
}

/** Forgets what was read so far: a new callback begins. */
void startSwitchCount() noexcept
{
    readSwitches(false);
    switches.runtimeSwitches = 0;
    switches.otherSwitches = 0;
    switches.lost = false;
}

/** Whether the voluntary switches outside the counted calls in this callback, unexplained of them, were all the
    runtime's: each reported, none lost, none elsewhere. */
bool allSwitchesInTheRuntime(long unexplained) noexcept
{
    readSwitches(true);
    return switches.page != nullptr && !switches.lost && switches.otherSwitches == 0 &&
           switches.runtimeSwitches >= unexplained;
}
#else
void openSwitchEvidence() noexcept {}
void closeSwitchEvidence() noexcept {}
void readSwitches(bool) noexcept {}
bool switchesReported() noexcept
{
    return false;
}
void startSwitchCount() noexcept {}
bool allSwitchesInTheRuntime(long) noexcept
{
    return false;
}
#endif

bool inWatchedCallback() noexcept
{
    return watched != nullptr && inCallback;
}

/** Marks a counted call under way for its life. */
class CountedCall
{
public:
    CountedCall() noexcept { inCountedCall = true; }
    ~CountedCall() { inCountedCall = false; }
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;
};

/** Runs call; inside a watched callback, the voluntary switches it made, and the time it slept, are explained by
    it. */
template <typename Call>
auto explained(Call call) noexcept(noexcept(call())) -> decltype(call())
{
    if (!inWatchedCallback() || inCountedCall)
        return call();
    const CountedCall counted;
    readSwitches(true);
    const ThreadUsage before = threadUsage();
    auto result = call();
    const ThreadUsage after = threadUsage();
    readSwitches(false);
    explainedSwitches += after.voluntarySwitches - before.voluntarySwitches;
    explainedSleepNanoseconds += sleptBetween(before, after);
    return result;
}

void noteBlocking(const char* name) noexcept
{
    ++blockingCalls;
    lastBlockingCall = name;
}

void noteFileCall(const char* name) noexcept
{
    noteBlocking(name);
    if (auto* record = watched)
    {
        record->fileSystemCalls.fetch_add(1, std::memory_order_relaxed);
        record->lastCall.store(name, std::memory_order_relaxed);
    }
}

/** A call that waits (sleeps, joins, waits on a condition, a semaphore or a contended lock): a block for the holds
    of the calling thread, and a wait of its own inside a watched callback. */
template <typename Call>
auto waitingCall(const char* name, Call call) noexcept(noexcept(call())) -> decltype(call())
{
    noteBlocking(name);
    if (inWatchedCallback())
    {
        watched->waits.fetch_add(1, std::memory_order_relaxed);
        watched->lastWait.store(name, std::memory_order_relaxed);
    }
    return explained(call);
}

/** A call that waits when another thread is running the set-up it asks for (a function-local static's, a once's),
    until that thread is done: inside a watched callback, a wait of the thread's own when the call gave up the
    processor of its own accord. The thread sanitizer's runtime implements these waits itself, on a futex of its
    own, where the kernel's switch records tell them from its waits for its own locks by nothing. */
template <typename Call>
auto setUpCall(const char* name, Call call) noexcept(noexcept(call())) -> decltype(call())
{
    if (!inWatchedCallback() || inCountedCall)
        return call();
    const long before = explainedSwitches;
    auto result = explained(call);
    if (explainedSwitches > before)
    {
        watched->waits.fetch_add(1, std::memory_order_relaxed);
        watched->lastWait.store(name, std::memory_order_relaxed);
    }
    return result;
}

/** The next definition of name, looked up once without the guard of a local static, which would call
    __cxa_guard_acquire, defined here. */
template <typename Function>
KELM_UNINSTRUMENTED Function realUnguarded(Function& known, const char* name) noexcept
{
    Function function = __atomic_load_n(&known, __ATOMIC_ACQUIRE);
    if (function == nullptr)
    {
        function = real<Function>(name);
        __atomic_store_n(&known, function, __ATOMIC_RELEASE);
    }
    return function;
}

void raiseTo(std::atomic<std::int64_t>& longest, std::int64_t value) noexcept
{
    std::int64_t seen = longest.load(std::memory_order_relaxed);
    while (value > seen && !longest.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}

// Hold timing: while any LockHoldTiming lives, each thread keeps the mutexes it holds with its clocks, run-queue
// wait, voluntary switches and blocking calls at the moment it took them, in a fixed table of its own
// (zero-initialised thread-local storage: nothing allocated or registered but the descriptor of its statistics). A new
// timing period (epoch) makes every table's earlier entries stale.
std::atomic<int> timingClients{0};
std::atomic<unsigned> timingEpoch{0};
std::array<std::atomic<DeviceThreadRecord*>, 8> records{};

struct HeldMutex
{
    const void* mutex;
    ThreadUsage acquired;
    std::int64_t blockingCallsBefore;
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

void noteAcquired(const void* mutex) noexcept
{
    if (!timingHolds())
        return;
    const unsigned epoch = timingEpoch.load(std::memory_order_relaxed);
    if (held.epoch != epoch)
    {
        held.epoch = epoch;
        held.count = 0;
    }
    if (held.count < static_cast<int>(held.entries.size()))
    {
        // Every hold reads its voluntary switches (a system call): which mutex a watched thread will wait for is
        // known only once it waits, and a table of mutexes seen waited for before left each one's first hold, and
        // every mutex past the table's size, judged by counted calls alone.
        held.entries[static_cast<std::size_t>(held.count++)] = {mutex, threadUsage(), blockingCalls};
    }
}

/** Forgets the newest hold of mutex; when that was the outermost one (a recursive mutex is released by its last
    unlock) and a watched thread waits for the mutex, reports the CPU time spent in the hold to its record, and a
    block when the holder gave up the processor of its own accord or made a blocking call in the hold. */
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
        auto* record = slot.load(std::memory_order_relaxed);
        if (record == nullptr)
            break;
        if (record->waitingOn.load(std::memory_order_relaxed) != mutex)
            continue;
        const ThreadUsage now = threadUsage();
        // On a loaded virtual machine the thread's CPU clock now and then leaps ahead of the wall clock, by up to a
        // few milliseconds (holds of 0.1 ms read as 4 ms of work): no hold works longer than it lasts.
        raiseTo(record->longestHeldWorkNanoseconds, std::min(now.cpuNanoseconds - hold.acquired.cpuNanoseconds,
                                                             now.wallNanoseconds - hold.acquired.wallNanoseconds));
        if (blockingCalls > hold.blockingCallsBefore)
        {
            record->blockedHolds.fetch_add(1, std::memory_order_relaxed);
            record->lastHolderBlock.store(lastBlockingCall, std::memory_order_relaxed);
        }
        else if (now.voluntarySwitches > hold.acquired.voluntarySwitches)
        {
            // A switch no counted call explains: a raw futex (the C library's own locks, a sanitizer runtime's), a
            // page fault, a signal. How long the holder slept tells a wait for another thread from the kernel's.
            const std::int64_t slept = sleptBetween(hold.acquired, now);
            if (slept >= DeviceThreadRecord::longSleepNanoseconds)
            {
                record->blockedHolds.fetch_add(1, std::memory_order_relaxed);
                record->lastHolderBlock.store("a voluntary context switch", std::memory_order_relaxed);
            }
            else
            {
                record->holderBriefSleeps.fetch_add(1, std::memory_order_relaxed);
                raiseTo(record->longestHolderBriefSleepNanoseconds, slept);
            }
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

/** A watched thread's lock: when the mutex is held, marks it as waited for, so that its holder reports the hold
    when it lets go, and times the wait. */
template <typename Lock>
int watchedLock(pthread_mutex_t* mutex, DeviceThreadRecord& record, const char* name, Lock lock) noexcept
{
    if (realTryLock(mutex) == 0)
    {
        noteAcquired(mutex);
        return 0;
    }
    noteBlocking(name);
    record.waitingOn.store(mutex, std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    const int result = explained(lock);
    const std::int64_t waited =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    record.waitingOn.store(nullptr, std::memory_order_relaxed);
    record.lockWaits.fetch_add(1, std::memory_order_relaxed);
    raiseTo(record.longestLockWaitNanoseconds, waited);
    if (result == 0)
        noteAcquired(mutex);
    return result;
}

// The C library's va_list forms of the formatted outputs, for the variadic forms defined below, which count
// themselves: called so, past this file's own va_list forms, each output counts once.
#define KELM_REAL_PRINT(helper, name, parameters, arguments)                                                           \
    int helper parameters                                                                                              \
    {                                                                                                                  \
        using Function = int(*) parameters;                                                                            \
        static const Function function = real<Function>(#name);                                                        \
        return explained([&] { return function arguments; });                                                          \
    }
KELM_REAL_PRINT(printReal, vprintf, (const char* format, va_list list), (format, list))
KELM_REAL_PRINT(printToStreamReal, vfprintf, (FILE * stream, const char* format, va_list list), (stream, format, list))
KELM_REAL_PRINT(printToDescriptorReal, vdprintf, (int file, const char* format, va_list list), (file, format, list))
KELM_REAL_PRINT(printCheckedReal, __vprintf_chk, (int flag, const char* format, va_list list), (flag, format, list))
KELM_REAL_PRINT(printToStreamCheckedReal, __vfprintf_chk, (FILE * stream, int flag, const char* format, va_list list),
                (stream, flag, format, list))
KELM_REAL_PRINT(printToDescriptorCheckedReal, __vdprintf_chk, (int file, int flag, const char* format, va_list list),
                (file, flag, format, list))
#undef KELM_REAL_PRINT

/** Every thread's lock of a mutex, timed or not: a wait of a watched thread is timed and its holder judged; a wait
    of any other thread is a block in the holds it makes it in. */
template <typename Lock>
int lockMutex(pthread_mutex_t* mutex, const char* name, Lock lock) noexcept
{
    if (auto* record = watched; record != nullptr && (timingHolds() || inCallback))
        return watchedLock(mutex, *record, name, lock);
    if (!timingHolds())
        return lock();
    if (realTryLock(mutex) == 0)
    {
        noteAcquired(mutex);
        return 0;
    }
    noteBlocking(name);
    const int result = lock();
    if (result == 0)
        noteAcquired(mutex);
    return result;
}

/** A lock that waits only when taken: tryLock first, and the wait through waitingCall. */
template <typename TryLock, typename Lock>
int contendedLock(const char* name, TryLock tryLock, Lock lock) noexcept
{
    if (tryLock() == 0)
        return 0;
    return waitingCall(name, lock);
}
} // namespace

namespace kelm::test
{
void watchCurrentThread(DeviceThreadRecord* record)
{
    watched = record;
    if (record == nullptr)
    {
        closeSwitchEvidence();
        return;
    }
    openSwitchEvidence();
    for (auto& slot : records)
    {
        DeviceThreadRecord* expected = nullptr;
        if (slot.compare_exchange_strong(expected, record, std::memory_order_relaxed) || expected == record)
            return;
    }
}

bool isCurrentThreadWatched()
{
    return watched != nullptr;
}

LockHoldTiming::LockHoldTiming()
{
    timingEpoch.fetch_add(1, std::memory_order_relaxed);
    timingClients.fetch_add(1, std::memory_order_relaxed);
}

LockHoldTiming::~LockHoldTiming()
{
    timingClients.fetch_sub(1, std::memory_order_relaxed);
}

WatchedCallback::WatchedCallback()
{
    if (watched == nullptr || inCallback)
        return;
    active = true;
    explainedSwitches = 0;
    explainedSleepNanoseconds = 0;
    startSwitchCount();
    const ThreadUsage start = threadUsage();
    startSwitches = start.voluntarySwitches;
    startWallNanoseconds = start.wallNanoseconds;
    startCpuNanoseconds = start.cpuNanoseconds;
    startRunQueueNanoseconds = start.runQueueNanoseconds;
    startFaults = start.faults;
    inCallback = true;
}

WatchedCallback::~WatchedCallback()
{
    if (!active)
        return;
    inCallback = false;
    // Whatever gave up the processor without passing a counted call: a futex of its own (a raw one, a sanitizer
    // runtime's), or a page fault that slept (on the disk, or on the memory map's lock while another thread maps or
    // unmaps). The time it slept outside the counted calls tells a fault's microseconds from a wait; a fault that
    // slept as long as a wait, for another thread that held the memory map's lock while it was preempted, is told
    // from a wait in the same callback by nothing, and is counted apart. A long sleep whose every switch the kernel
    // places in the thread sanitizer's runtime is the runtime's (a mutex of its own whose holder was preempted), and
    // is counted apart too.
    const ThreadUsage end = threadUsage();
    auto* record = watched;
    if (record == nullptr)
        return;
    if (switchesReported())
        record->attributedCallbacks.fetch_add(1, std::memory_order_relaxed);
    const long unexplained = end.voluntarySwitches - startSwitches - explainedSwitches;
    if (unexplained <= 0)
        return;
    const std::int64_t slept =
        sleptBetween({startCpuNanoseconds, startWallNanoseconds, startRunQueueNanoseconds, startSwitches, startFaults},
                     end) -
        explainedSleepNanoseconds;
    if (slept < DeviceThreadRecord::longSleepNanoseconds)
    {
        record->briefSleeps.fetch_add(1, std::memory_order_relaxed);
        raiseTo(record->longestBriefSleepNanoseconds, slept);
    }
    else if (end.faults > startFaults)
    {
        record->longSleepsWithAFault.fetch_add(1, std::memory_order_relaxed);
        raiseTo(record->longestSleepWithAFaultNanoseconds, slept);
    }
    else if (allSwitchesInTheRuntime(unexplained))
    {
        record->runtimeWaits.fetch_add(1, std::memory_order_relaxed);
        raiseTo(record->longestRuntimeWaitNanoseconds, slept);
    }
    else
    {
        record->waits.fetch_add(1, std::memory_order_relaxed);
        record->lastWait.store("a voluntary context switch outside the counted calls", std::memory_order_relaxed);
    }
}
} // namespace kelm::test

extern "C"
{
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        return lockMutex(mutex, "pthread_mutex_lock", [&] { return realLock(mutex); });
    }

    int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* until) noexcept
    {
        using Function = int (*)(pthread_mutex_t*, const timespec*);
        static const Function function = real<Function>("pthread_mutex_timedlock");
        return lockMutex(mutex, "pthread_mutex_timedlock", [&] { return function(mutex, until); });
    }

    int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* until) noexcept
    {
        using Function = int (*)(pthread_mutex_t*, clockid_t, const timespec*);
        static const Function function = real<Function>("pthread_mutex_clocklock");
        return lockMutex(mutex, "pthread_mutex_clocklock", [&] { return function(mutex, clock, until); });
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
    {
        const int result = realTryLock(mutex);
        if (result == 0)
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
    // hold ends when the wait starts and a new one begins when it returns. The wait itself blocks any other hold.
    int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        using Function = int (*)(pthread_cond_t*, pthread_mutex_t*);
        static const Function function = real<Function>("pthread_cond_wait");
        if (timingHolds())
            noteReleased(mutex);
        const int result = waitingCall("pthread_cond_wait", [&] { return function(condition, mutex); });
        noteAcquired(mutex);
        return result;
    }

    int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
    {
        using Function = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
        static const Function function = real<Function>("pthread_cond_timedwait");
        if (timingHolds())
            noteReleased(mutex);
        const int result = waitingCall("pthread_cond_timedwait", [&] { return function(condition, mutex, until); });
        noteAcquired(mutex);
        return result;
    }

    int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                               const timespec* until)
    {
        using Function = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
        static const Function function = real<Function>("pthread_cond_clockwait");
        if (timingHolds())
            noteReleased(mutex);
        const int result =
            waitingCall("pthread_cond_clockwait", [&] { return function(condition, mutex, clock, until); });
        noteAcquired(mutex);
        return result;
    }

    // Reader-writer locks (std::shared_mutex) and semaphores wait only when they cannot be taken at once.
#define KELM_PASS_RWLOCK(name, tryName)                                                                                \
    int name(pthread_rwlock_t* lock) noexcept                                                                          \
    {                                                                                                                  \
        using Function = int (*)(pthread_rwlock_t*);                                                                   \
        static const Function function = real<Function>(#name);                                                        \
        static const Function tryFunction = real<Function>(#tryName);                                                  \
        return contendedLock(                                                                                          \
            #name, [&] { return tryFunction(lock); }, [&] { return function(lock); });                                 \
    }
    KELM_PASS_RWLOCK(pthread_rwlock_rdlock, pthread_rwlock_tryrdlock)
    KELM_PASS_RWLOCK(pthread_rwlock_wrlock, pthread_rwlock_trywrlock)
#undef KELM_PASS_RWLOCK

#define KELM_PASS_TIMED_RWLOCK(name, tryName)                                                                          \
    int name(pthread_rwlock_t* lock, const timespec* until) noexcept                                                   \
    {                                                                                                                  \
        using Function = int (*)(pthread_rwlock_t*, const timespec*);                                                  \
        using TryFunction = int (*)(pthread_rwlock_t*);                                                                \
        static const Function function = real<Function>(#name);                                                        \
        static const TryFunction tryFunction = real<TryFunction>(#tryName);                                            \
        return contendedLock(                                                                                          \
            #name, [&] { return tryFunction(lock); }, [&] { return function(lock, until); });                          \
    }
    KELM_PASS_TIMED_RWLOCK(pthread_rwlock_timedrdlock, pthread_rwlock_tryrdlock)
    KELM_PASS_TIMED_RWLOCK(pthread_rwlock_timedwrlock, pthread_rwlock_trywrlock)
#undef KELM_PASS_TIMED_RWLOCK

    int sem_wait(void* semaphore)
    {
        using Function = int (*)(void*);
        static const Function function = real<Function>("sem_wait");
        static const Function tryFunction = real<Function>("sem_trywait");
        return contendedLock(
            "sem_wait", [&] { return tryFunction(semaphore); }, [&] { return function(semaphore); });
    }

    int sem_timedwait(void* semaphore, const timespec* until)
    {
        using Function = int (*)(void*, const timespec*);
        using TryFunction = int (*)(void*);
        static const Function function = real<Function>("sem_timedwait");
        static const TryFunction tryFunction = real<TryFunction>("sem_trywait");
        return contendedLock(
            "sem_timedwait", [&] { return tryFunction(semaphore); }, [&] { return function(semaphore, until); });
    }

    int sem_clockwait(void* semaphore, clockid_t clock, const timespec* until)
    {
        using Function = int (*)(void*, clockid_t, const timespec*);
        using TryFunction = int (*)(void*);
        static const Function function = real<Function>("sem_clockwait");
        static const TryFunction tryFunction = real<TryFunction>("sem_trywait");
        return contendedLock(
            "sem_clockwait", [&] { return tryFunction(semaphore); }, [&] { return function(semaphore, clock, until); });
    }

    // Waits for descriptors, unless told not to wait at all.
    int poll(void* descriptors, unsigned long count, int timeoutMilliseconds)
    {
        using Function = int (*)(void*, unsigned long, int);
        static const Function function = real<Function>("poll");
        const auto call = [&] { return function(descriptors, count, timeoutMilliseconds); };
        return timeoutMilliseconds == 0 ? call() : waitingCall("poll", call);
    }

    int ppoll(void* descriptors, unsigned long count, const timespec* timeout, const void* signals)
    {
        using Function = int (*)(void*, unsigned long, const timespec*, const void*);
        static const Function function = real<Function>("ppoll");
        const auto call = [&] { return function(descriptors, count, timeout, signals); };
        const bool waits = timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
        return waits ? waitingCall("ppoll", call) : call();
    }

    int select(int count, fd_set* reading, fd_set* writing, fd_set* failing, timeval* timeout)
    {
        using Function = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
        static const Function function = real<Function>("select");
        const auto call = [&] { return function(count, reading, writing, failing, timeout); };
        const bool waits = timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0;
        return waits ? waitingCall("select", call) : call();
    }

    int epoll_wait(int poller, void* events, int count, int timeoutMilliseconds)
    {
        using Function = int (*)(int, void*, int, int);
        static const Function function = real<Function>("epoll_wait");
        const auto call = [&] { return function(poller, events, count, timeoutMilliseconds); };
        return timeoutMilliseconds == 0 ? call() : waitingCall("epoll_wait", call);
    }

    // Waits that always wait.
#define KELM_PASS_WAIT(result, name, parameters, arguments)                                                            \
    result name parameters                                                                                             \
    {                                                                                                                  \
        using Function = result(*) parameters;                                                                         \
        static const Function function = real<Function>(#name);                                                        \
        return waitingCall(#name, [&] { return function arguments; });                                                 \
    }
    KELM_PASS_WAIT(int, nanosleep, (const timespec* duration, timespec* left), (duration, left))
    KELM_PASS_WAIT(int, clock_nanosleep, (clockid_t clock, int flags, const timespec* duration, timespec* left),
                   (clock, flags, duration, left))
    KELM_PASS_WAIT(int, usleep, (unsigned microseconds), (microseconds))
    KELM_PASS_WAIT(unsigned, sleep, (unsigned seconds), (seconds))
    KELM_PASS_WAIT(int, pthread_join, (pthread_t thread, void** value), (thread, value))
#undef KELM_PASS_WAIT

    // std::atomic's wait and std::counting_semaphore wait on a futex through the C library's syscall: counted as the
    // waits they are. Every other system call passes through.
    KELM_UNINSTRUMENTED long syscall(long number, ...) noexcept
    {
        va_list arguments;
        va_start(arguments, number);
        long values[6];
        for (long& value : values)
            value = va_arg(arguments, long);
        va_end(arguments);
        const SyscallFunction function = realSyscall();
        const auto call = [&]
        { return function(number, values[0], values[1], values[2], values[3], values[4], values[5]); };
        const long operation = values[1] & FUTEX_CMD_MASK;
        if (number == SYS_futex && (operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET))
            return waitingCall("futex", call);
        return call();
    }

    // A function-local static's set-up (the call the compiler makes while the static is not set up, declared with
    // the guard type the compiler gives it, which <cxxabi.h> spells otherwise) and a once (std::call_once calls
    // pthread_once) wait while another thread runs them.
    int __cxa_guard_acquire(long long* guard)
    {
        using Function = int (*)(long long*);
        static Function known = nullptr;
        const Function function = realUnguarded(known, "__cxa_guard_acquire");
        return setUpCall("__cxa_guard_acquire", [&] { return function(guard); });
    }

    int pthread_once(pthread_once_t* once, void (*initialise)())
    {
        using Function = int (*)(pthread_once_t*, void (*)());
        static Function known = nullptr;
        const Function function = realUnguarded(known, "pthread_once");
        return setUpCall("pthread_once", [&] { return function(once, initialise); });
    }

    // A spin that yields waits for another thread as surely as a sleep does.
    int sched_yield() noexcept
    {
        using Function = int (*)();
        static const Function function = real<Function>("sched_yield");
        return waitingCall("sched_yield", [&] { return function(); });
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
        return explained([&] { return function(path, flags, mode); });                                                 \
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
        return explained([&] { return function(folder, path, flags, mode); });                                         \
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
        return explained([&] { return function arguments; });                                                          \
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
    // Reads of descriptors and streams opened earlier: a disk may stall them, whatever opened them.
    KELM_PASS(long, read, (int file, void* buffer, unsigned long bytes), (file, buffer, bytes))
    KELM_PASS(long, pread, (int file, void* buffer, unsigned long bytes, long offset), (file, buffer, bytes, offset))
    KELM_PASS(long, pread64, (int file, void* buffer, unsigned long bytes, long offset), (file, buffer, bytes, offset))
    KELM_PASS(long, readv, (int file, const void* vectors, int count), (file, vectors, count))
    KELM_PASS(long, preadv, (int file, const void* vectors, int count, long offset), (file, vectors, count, offset))
    KELM_PASS(long, preadv64, (int file, const void* vectors, int count, long offset), (file, vectors, count, offset))
    KELM_PASS(std::size_t, fread, (void* buffer, std::size_t size, std::size_t count, FILE* stream),
              (buffer, size, count, stream))
    // Writes and flushes to a disk, a pipe or a socket: any of them may wait for the reader or the device.
    KELM_PASS(long, write, (int file, const void* buffer, unsigned long bytes), (file, buffer, bytes))
    KELM_PASS(long, pwrite, (int file, const void* buffer, unsigned long bytes, long offset),
              (file, buffer, bytes, offset))
    KELM_PASS(long, pwrite64, (int file, const void* buffer, unsigned long bytes, long offset),
              (file, buffer, bytes, offset))
    KELM_PASS(long, writev, (int file, const void* vectors, int count), (file, vectors, count))
    KELM_PASS(int, fsync, (int file), (file))
    KELM_PASS(int, fdatasync, (int file), (file))
    // Descriptors closed (a close may write back), what a descriptor's file is, and changes to folders.
    KELM_PASS(int, close, (int file), (file))
    KELM_PASS(int, fstat, (int file, void* info), (file, info))
    KELM_PASS(int, fstat64, (int file, void* info), (file, info))
    KELM_PASS(int, unlink, (const char* path), (path))
    KELM_PASS(int, unlinkat, (int folder, const char* path, int flags), (folder, path, flags))
    KELM_PASS(int, rmdir, (const char* path), (path))
    KELM_PASS(int, mkdir, (const char* path, unsigned mode), (path, mode))
    KELM_PASS(int, mkdirat, (int folder, const char* path, unsigned mode), (folder, path, mode))
    KELM_PASS(void*, readdir, (void* listing), (listing))
    KELM_PASS(void*, readdir64, (void* listing), (listing))
    KELM_PASS(int, closedir, (void* listing), (listing))
    // The C library's streams reach their descriptors through its own write, read and close, past the functions
    // above: each of their entry points counts. C++ streams over them (std::cout, std::cerr, which JUCE's Logger and
    // DBG write to) come through these too.
    KELM_PASS(std::size_t, fwrite, (const void* data, std::size_t size, std::size_t count, FILE* stream),
              (data, size, count, stream))
    KELM_PASS(std::size_t, fwrite_unlocked, (const void* data, std::size_t size, std::size_t count, FILE* stream),
              (data, size, count, stream))
    KELM_PASS(int, fputs, (const char* text, FILE* stream), (text, stream))
    KELM_PASS(int, fputs_unlocked, (const char* text, FILE* stream), (text, stream))
    KELM_PASS(int, puts, (const char* text), (text))
    KELM_PASS(int, fputc, (int character, FILE* stream), (character, stream))
    KELM_PASS(int, putc, (int character, FILE* stream), (character, stream))
    KELM_PASS(int, fflush, (FILE * stream), (stream))
    KELM_PASS(int, fflush_unlocked, (FILE * stream), (stream))
    KELM_PASS(int, fclose, (FILE * stream), (stream))
    KELM_PASS(int, vfprintf, (FILE * stream, const char* format, va_list arguments), (stream, format, arguments))
    KELM_PASS(int, vdprintf, (int file, const char* format, va_list arguments), (file, format, arguments))
    KELM_PASS(int, __vprintf_chk, (int flag, const char* format, va_list arguments), (flag, format, arguments))
    KELM_PASS(int, __vfprintf_chk, (FILE * stream, int flag, const char* format, va_list arguments),
              (stream, flag, format, arguments))
    KELM_PASS(int, __vdprintf_chk, (int file, int flag, const char* format, va_list arguments),
              (file, flag, format, arguments))
    KELM_PASS(char*, fgets, (char* text, int size, FILE* stream), (text, size, stream))
    KELM_PASS(int, fgetc, (FILE * stream), (stream))
    KELM_PASS(int, getc, (FILE * stream), (stream))
    KELM_PASS(long, getdelim, (char** line, std::size_t* size, int delimiter, FILE* stream),
              (line, size, delimiter, stream))
    KELM_PASS(long, __getdelim, (char** line, std::size_t* size, int delimiter, FILE* stream),
              (line, size, delimiter, stream))
#if !defined(__USE_EXTERN_INLINES)
    // Where the C library's header does not define these inline, as calls of the functions above.
    KELM_PASS(int, vprintf, (const char* format, va_list arguments), (format, arguments))
    KELM_PASS(int, putchar, (int character), (character))
    KELM_PASS(long, getline, (char** line, std::size_t* size, FILE* stream), (line, size, stream))
#endif
#undef KELM_PASS

    // These three are the C library's no-throw declarations.
#define KELM_PASS_NOEXCEPT(name, parameters, arguments)                                                                \
    int name parameters noexcept                                                                                       \
    {                                                                                                                  \
        noteFileCall(#name);                                                                                           \
        using Function = int(*) parameters;                                                                            \
        static const Function function = real<Function>(#name);                                                        \
        return explained([&] { return function arguments; });                                                          \
    }
    KELM_PASS_NOEXCEPT(rename, (const char* from, const char* to), (from, to))
    KELM_PASS_NOEXCEPT(renameat, (int fromFolder, const char* from, int toFolder, const char* to),
                       (fromFolder, from, toFolder, to))
    KELM_PASS_NOEXCEPT(renameat2, (int fromFolder, const char* from, int toFolder, const char* to, unsigned flags),
                       (fromFolder, from, toFolder, to, flags))
#undef KELM_PASS_NOEXCEPT

    // The formatted outputs with a variable argument list, through their va_list forms in the C library.
#define KELM_PASS_PRINT(name, listName, parameters, last, arguments)                                                   \
    int name parameters                                                                                                \
    {                                                                                                                  \
        noteFileCall(#name);                                                                                           \
        va_list list;                                                                                                  \
        va_start(list, last);                                                                                          \
        const int result = listName arguments;                                                                         \
        va_end(list);                                                                                                  \
        return result;                                                                                                 \
    }
    KELM_PASS_PRINT(printf, printReal, (const char* format, ...), format, (format, list))
    KELM_PASS_PRINT(fprintf, printToStreamReal, (FILE * stream, const char* format, ...), format,
                    (stream, format, list))
    KELM_PASS_PRINT(dprintf, printToDescriptorReal, (int file, const char* format, ...), format, (file, format, list))
    KELM_PASS_PRINT(__printf_chk, printCheckedReal, (int flag, const char* format, ...), format, (flag, format, list))
    KELM_PASS_PRINT(__fprintf_chk, printToStreamCheckedReal, (FILE * stream, int flag, const char* format, ...), format,
                    (stream, flag, format, list))
    KELM_PASS_PRINT(__dprintf_chk, printToDescriptorCheckedReal, (int file, int flag, const char* format, ...), format,
                    (file, flag, format, list))
#undef KELM_PASS_PRINT

    void perror(const char* text)
    {
        noteFileCall("perror");
        using Function = void (*)(const char*);
        static const Function function = real<Function>("perror");
        explained(
            [&]
            {
                function(text);
                return 0;
            });
    }

    // Only a mapping of a file is a file call; an anonymous one (no descriptor) is memory. The thread sanitizer's
    // runtime maps memory while it starts, before a thread of its own exists to record a call to an instrumented
    // function: this one is not instrumented, and an anonymous mapping passes straight through.
#define KELM_PASS_MMAP(name)                                                                                           \
    KELM_UNINSTRUMENTED void* name(void* address, std::size_t bytes, int protection, int flags, int file,              \
                                   long offset) noexcept                                                               \
    {                                                                                                                  \
        using Function = void* (*)(void*, std::size_t, int, int, int, long);                                           \
        /* Constant-initialised, without the guard of a local static, which the sanitizer's runtime records. */        \
        static Function known = nullptr;                                                                               \
        Function function = __atomic_load_n(&known, __ATOMIC_ACQUIRE);                                                 \
        if (function == nullptr)                                                                                       \
        {                                                                                                              \
            function = real<Function>(#name);                                                                          \
            __atomic_store_n(&known, function, __ATOMIC_RELEASE);                                                      \
        }                                                                                                              \
        if (file < 0)                                                                                                  \
            return function(address, bytes, protection, flags, file, offset);                                          \
        noteFileCall(#name);                                                                                           \
        return explained([&] { return function(address, bytes, protection, flags, file, offset); });                   \
    }
    KELM_PASS_MMAP(mmap)
    KELM_PASS_MMAP(mmap64)
#undef KELM_PASS_MMAP
}
