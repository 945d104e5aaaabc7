#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PrivateTestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dirent.h>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <linux/futex.h>
#include <mutex>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace kelm::test::devicethreadwatchtest
{
namespace
{
using namespace std::chrono_literals;

/** One device block of 256 frames at 44.1 kHz. */
constexpr double blockSeconds = 256.0 / 44100.0;
constexpr double holdSeconds = 0.020;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

long involuntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Works until both clocks pass seconds: the watch reads no more work than a hold lasted, and the CPU clock can
    leap ahead of the wall clock. */
void burnCpu(double seconds)
{
    const double start = threadCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    volatile double sink = 0.0;
    while (threadCpuSeconds() - start < seconds ||
           std::chrono::steady_clock::now() - wallStart < std::chrono::duration<double>(seconds))
        for (int i = 0; i < 1000; ++i)
            sink = sink + 1.0;
}

/** A busy thread pinned to one processor until told to stop: whatever else is pinned there gets preempted. */
class ProcessorHog
{
public:
    explicit ProcessorHog(int processor)
        : thread(
              [this, processor]
              {
                  pin(processor);
                  volatile double sink = 0.0;
                  while (!stopping.load(std::memory_order_relaxed))
                      sink = sink + 1.0;
              })
    {
    }
    ~ProcessorHog()
    {
        stopping = true;
        thread.join();
    }

    static bool pin(int processor)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(processor, &set);
        return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
    }

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

#if defined(__x86_64__)
/** Waits while word holds expected, on a futex entered by the system call instruction, not through the C library. */
void rawFutexWait(int& word, int expected)
{
    while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == expected)
    {
        long result = SYS_futex;
        register long timeout asm("r10") = 0;
        asm volatile("syscall"
                     : "+a"(result)
                     : "D"(&word), "S"(static_cast<long>(FUTEX_WAIT_PRIVATE)), "d"(static_cast<long>(expected)),
                       "r"(timeout)
                     : "rcx", "r11", "memory");
    }
}
#endif

/** What the holder does in its hold once the watched thread waits for its mutex. */
enum class Hold
{
    Works,
    Sleeps,
    JoinsAThread,
    ReadsAFile,
    WaitsForASecondLock,
    IsPreempted,
    /** Blocks where the watch defines no function: only its voluntary switch shows it. */
    WaitsOnARawFutex,
    /** The same after writing a page it had never touched: a hold that allocates nearly always faults. */
    FaultsAndWaitsOnARawFutex,
    WritesToAFullPipe,
    /** Writes a line through the C library's stream functions, which reach the descriptor past the watch's write. */
    PrintsThroughFprintf,
};

struct HolderRow
{
    const char* name;
    Hold hold;
    /** Whether the rule must find that the holder blocked, and the call it names for it. */
    bool blocks;
    const char* blockingCall;
};

class DeviceThreadWatchTest : public testing::TestWithParam<HolderRow>
{
protected:
    PrivateTestFolders folders;
    static inline DeviceThreadRecord record;
};

// A watched thread (the device thread's part) waits for a mutex that another thread holds. Work done under the lock
// and a block in the hold are what the device-thread rule forbids, so the holder's CPU time in the hold and whether
// it blocked there (slept, joined, read a file, waited for a second lock) are what the watch reports; a holder that
// is only preempted (here by a busy thread pinned to its processor) makes the thread wait as long but reports no
// block and next to no work. Taking and releasing a mutex allocates nothing while holds are timed.
TEST_P(DeviceThreadWatchTest, ReportsTheWorkAndTheBlocksInAHoldAWatchedThreadWaitedFor)
{
    const HolderRow& row = GetParam();
    const auto filePath = folders.path() / "read.bin";
    std::ofstream(filePath) << std::string(65536, 'x');
    std::ifstream file(filePath, std::ios::binary);
    std::mutex secondLock;
    std::atomic<bool> secondHeld{false};
    std::atomic<bool> takingSecond{false};
    std::thread secondHolder;
    if (row.hold == Hold::WaitsForASecondLock)
    {
        // Holds the second lock until well after the holder went for it.
        secondHolder = std::thread(
            [&]
            {
                const std::lock_guard<std::mutex> lock(secondLock);
                secondHeld = true;
                while (!takingSecond)
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(50ms);
            });
        while (!secondHeld)
            std::this_thread::sleep_for(1ms);
    }

    // A page mapped but never touched, so that writing it in the hold faults.
    const long pageBytes = sysconf(_SC_PAGESIZE);
    void* freshPage =
        mmap(nullptr, static_cast<std::size_t>(pageBytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(freshPage, MAP_FAILED);
    std::FILE* printed = std::fopen((folders.path() / "printed.txt").c_str(), "w");
    ASSERT_NE(printed, nullptr);
    // A pipe filled while it cannot block, then made blocking: the holder's write waits until the drainer reads.
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
    char filler[4096] = {};
    while (write(pipeEnds[1], filler, sizeof filler) > 0)
    {
    }
    ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, 0), 0);
    // Released by the waker or the drainer some milliseconds after the holder went to block.
    int futexWord = 0;
    std::atomic<bool> blocking{false};
    std::thread releaser(
        [&]
        {
            if (row.hold != Hold::WaitsOnARawFutex && row.hold != Hold::FaultsAndWaitsOnARawFutex &&
                row.hold != Hold::WritesToAFullPipe)
                return;
            while (!blocking)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
            __atomic_store_n(&futexWord, 1, __ATOMIC_RELEASE);
            syscall(SYS_futex, &futexWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
            char drained[4096];
            while (read(pipeEnds[0], drained, sizeof drained) > 0)
            {
            }
        });

    record.clear();
    const LockHoldTiming timing;
    std::mutex mutex;
    std::atomic<bool> holding{false};
    std::atomic<bool> preempted{false};
    std::atomic<double> pollSeconds{0.0};
    std::size_t allocations = 0;
    std::thread holder(
        [&]
        {
            const int processor = sched_getcpu();
            std::unique_ptr<ProcessorHog> hog;
            if (row.hold == Hold::IsPreempted)
            {
                ASSERT_TRUE(ProcessorHog::pin(processor));
                hog = std::make_unique<ProcessorHog>(processor);
            }
            const std::lock_guard<std::mutex> lock(mutex);
            holding = true;
            // The hold spans the wait: it goes on until the watched thread waits, spinning, as a sleep would be a
            // block in the hold. On a loaded machine that spin alone may last a block: it is measured apart.
            const double pollStart = threadCpuSeconds();
            while (record.waitingOn.load() != static_cast<const void*>(mutex.native_handle()))
            {
            }
            pollSeconds = threadCpuSeconds() - pollStart;
            switch (row.hold)
            {
            case Hold::Works:
                burnCpu(holdSeconds);
                break;
            case Hold::Sleeps:
                std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
                break;
            case Hold::JoinsAThread:
                std::thread([] { burnCpu(0.001); }).join();
                break;
            case Hold::ReadsAFile:
            {
                char buffer[4096];
                file.read(buffer, sizeof buffer);
                break;
            }
            case Hold::WaitsForASecondLock:
                takingSecond = true;
                secondLock.lock();
                secondLock.unlock();
                break;
            case Hold::IsPreempted:
            {
                // Works in short steps until the hog on its processor took that processor from it once. At the
                // idle policy the hog takes it at once: at the normal one the scheduler let the holder run out its
                // slice first, up to a tick and more (6.1 ms of work once in a full test stage, against a bound
                // of one 5.8 ms block).
                const sched_param idle{};
                EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle), 0);
                const long before = involuntarySwitches();
                while (involuntarySwitches() == before)
                    burnCpu(0.0001);
                preempted = true;
                break;
            }
            case Hold::FaultsAndWaitsOnARawFutex:
            {
                long faults = minorFaults();
                static_cast<volatile char*>(freshPage)[0] = 1;
                faults = minorFaults() - faults;
                EXPECT_GE(faults, 1) << "the page was touched before the hold";
                [[fallthrough]];
            }
            case Hold::WaitsOnARawFutex:
                blocking = true;
#if defined(__x86_64__)
                rawFutexWait(futexWord, 0);
#else
                std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
#endif
                break;
            case Hold::WritesToAFullPipe:
                blocking = true;
                EXPECT_EQ(write(pipeEnds[1], filler, 1), 1);
                break;
            case Hold::PrintsThroughFprintf:
                EXPECT_GT(std::fprintf(printed, "held %d\n", 1), 0);
                break;
            }
        });
    std::thread watchedThread(
        [&]
        {
            watchCurrentThread(&record);
            while (!holding)
            {
            }
            AllocationCounter counter;
            mutex.lock();
            mutex.unlock();
            allocations = counter.allocations();
            watchCurrentThread(nullptr);
        });
    holder.join();
    watchedThread.join();
    releaser.join();
    if (secondHolder.joinable())
        secondHolder.join();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    munmap(freshPage, static_cast<std::size_t>(pageBytes));
    std::fclose(printed);

    const double waited = static_cast<double>(record.longestLockWaitNanoseconds.load()) * 1.0e-9;
    const double work = static_cast<double>(record.longestHeldWorkNanoseconds.load()) * 1.0e-9;
    std::cout << "[ watch ] " << row.name << ": waited " << waited * 1000.0 << " ms, " << work * 1000.0
              << " ms of CPU in the hold, " << record.blockedHolds.load() << " blocked holds (last in "
              << record.lastHolderBlock.load() << "), " << record.holderBriefSleeps.load()
              << " in which the holder slept briefly (the longest "
              << static_cast<double>(record.longestHolderBriefSleepNanoseconds.load()) * 1.0e-3 << " us)" << std::endl;
    EXPECT_EQ(record.lockWaits.load(), 1);
    if (row.hold == Hold::Works)
    {
        EXPECT_GE(work, holdSeconds);
    }
    if (row.hold == Hold::IsPreempted)
    {
        EXPECT_TRUE(preempted);
        EXPECT_LT(work - pollSeconds, blockSeconds);
    }
    if (row.blocks)
    {
        EXPECT_EQ(record.blockedHolds.load(), 1);
        EXPECT_STREQ(record.lastHolderBlock.load(), row.blockingCall);
    }
    else
    {
        EXPECT_EQ(record.blockedHolds.load(), 0) << "blocked in " << record.lastHolderBlock.load();
    }
    EXPECT_EQ(allocations, 0u);
}

const HolderRow holderRows[] = {
    {"WorkingHolder", Hold::Works, false, ""},
    {"SleepingHolder", Hold::Sleeps, true, "nanosleep"},
    {"JoiningHolder", Hold::JoinsAThread, true, "pthread_join"},
    {"ReadingHolder", Hold::ReadsAFile, true, "read"},
    {"HolderWaitingForASecondLock", Hold::WaitsForASecondLock, true, "pthread_mutex_lock"},
    {"PreemptedHolder", Hold::IsPreempted, false, ""},
    // Blocks in calls that no counted function saw before: the C library's futex inside its own locks, a pipe's
    // writer waiting for its reader.
    {"HolderWaitingOnARawFutex", Hold::WaitsOnARawFutex, true, "a voluntary context switch"},
    {"HolderWaitingOnARawFutexAfterAPageFault", Hold::FaultsAndWaitsOnARawFutex, true, "a voluntary context switch"},
    {"HolderWritingToAFullPipe", Hold::WritesToAFullPipe, true, "write"},
    {"HolderPrintingThroughFprintf", Hold::PrintsThroughFprintf, true, "fprintf"},
};

INSTANTIATE_TEST_SUITE_P(Holders, DeviceThreadWatchTest, testing::ValuesIn(holderRows),
                         [](const testing::TestParamInfo<HolderRow>& entry) { return std::string(entry.param.name); });

// Atomic operations of a watched thread's callbacks on a counter that three more threads pinned to the same processor
// keep changing. Under the thread sanitizer each operation takes the runtime's own mutex for that address, which a
// spin and then a raw futex wait for: now and then its holder, another of these threads, is preempted inside, and the
// watched thread sleeps for milliseconds in the runtime, while a busy thread on that processor, which takes no such
// mutex, runs in its place: without one, only the holder and the threads waiting for it share the processor, and
// the holder runs again within microseconds unless something outside the test runs there (5 to 11 such sleeps in
// 1,000 callbacks on the loaded machine without it, 20 to 27 with it). Reported by the kernel switch by switch, such
// a sleep is the runtime's, counted apart, and never a wait of the thread's own (22 and 25 of them in 1,000 callbacks
// on two loaded processors, when every such sleep counted as one). Without the thread sanitizer the operations never
// wait.
TEST(DeviceThreadWatchRuntimeTest, TheThreadSanitizersOwnWaitsAreNotTheThreadsOwn)
{
    static DeviceThreadRecord runtimeRecord;
    runtimeRecord.clear();
    const int processor = sched_getcpu();
    ASSERT_GE(processor, 0);
    const ProcessorHog hog(processor);
    std::atomic<long> shared{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> changers;
    for (int i = 0; i < 3; ++i)
        changers.emplace_back(
            [&]
            {
                ProcessorHog::pin(processor);
                while (!stopping.load(std::memory_order_relaxed))
                    shared.fetch_add(1, std::memory_order_acq_rel);
            });
    constexpr int callbacks = 1000;
    std::thread watchedThread(
        [&]
        {
            ProcessorHog::pin(processor);
            watchCurrentThread(&runtimeRecord);
            for (int c = 0; c < callbacks; ++c)
            {
                const WatchedCallback callback;
                for (int i = 0; i < 3000; ++i)
                    shared.fetch_add(1, std::memory_order_acq_rel);
            }
            watchCurrentThread(nullptr);
        });
    watchedThread.join();
    stopping = true;
    for (auto& changer : changers)
        changer.join();

    std::cout << "[ watch ] " << callbacks << " callbacks of contended atomics: " << runtimeRecord.waits.load()
              << " waits (last " << runtimeRecord.lastWait.load() << "), " << runtimeRecord.runtimeWaits.load()
              << " in the thread sanitizer's runtime (the longest "
              << static_cast<double>(runtimeRecord.longestRuntimeWaitNanoseconds.load()) * 1.0e-6 << " ms), "
              << runtimeRecord.briefSleeps.load() << " brief sleeps, " << runtimeRecord.longSleepsWithAFault.load()
              << " long sleeps with a page fault; the kernel reported the switches of "
              << runtimeRecord.attributedCallbacks.load() << " callbacks" << std::endl;
#if defined(__SANITIZE_THREAD__)
    if (runtimeRecord.attributedCallbacks.load() == 0)
        GTEST_SKIP() << "the kernel reports no context switches to this process (perf_event_open refused), so the "
                        "runtime's sleeps cannot be told apart here";
    EXPECT_EQ(runtimeRecord.waits.load(), 0) << runtimeRecord.lastWait.load();
    // The runtime's sleeps happened, and were told apart: not a pass for want of any.
    EXPECT_GT(runtimeRecord.runtimeWaits.load(), 0);
#else
    EXPECT_EQ(runtimeRecord.waits.load(), 0) << runtimeRecord.lastWait.load();
    GTEST_SKIP() << "not a thread-sanitized build: the atomics wait in no runtime, so there is no sleep of one to tell "
                    "apart";
#endif
}

/** What a call planted in a watched thread's callback may use, made before the callback: a file opened earlier
    (unbuffered, so that reading it allocates nothing), a stream to print to (unbuffered too) and a C++ stream over
    it (as std::cerr is over stderr), a spare descriptor, a folder's listing, paths to remove, rename and make, a
    page never touched, a heap block to free, objects that a releasing thread lets go of a few milliseconds into the
    callback, and set-ups run once (a function-local static's, std::call_once's, pthread_once's) that another thread
    is inside of until then. */

struct Scene
{
    std::FILE* file = nullptr;
    std::FILE* output = nullptr;
    std::optional<__gnu_cxx::stdio_sync_filebuf<char>> outputBuffer;
    std::optional<std::ostream> outputStream;
    int spareDescriptor = -1;
    DIR* listing = nullptr;
    std::string removable;
    std::string renamedFrom;
    std::string renamedTo;
    std::string madeFolder;
    void* freshPage = MAP_FAILED;
    void* block = nullptr;
    /** What a call made, freed after the callback. */
    void* made = nullptr;
    std::shared_mutex shared;
    sem_t posixSemaphore{};
    std::binary_semaphore standardSemaphore{0};
    std::atomic<bool> ready{false};
    /** 0 until the releaser wakes its waiter. */
    int futexWord = 0;
    /** A function-local static's guard, the scene's own so that each run starts with the set-up not done. */
    __cxxabiv1::__guard staticGuard = 0;
    std::once_flag callOnce;
    pthread_once_t posixOnce = PTHREAD_ONCE_INIT;
    std::atomic<bool> setUpsEntered{false};
    std::atomic<bool> setUpsReleased{false};
};

/** Whether a thread of this process is asleep (waiting for something, not running nor runnable). */
bool isAsleep(pid_t thread)
{
    if (thread == 0)
        return false;
    // Read with the plain calls: the thread may end between the open and the read, which then fails (ESRCH), and
    // the standard file buffer throws on a failed read whatever its exception mask.
    const int file = ::open(("/proc/self/task/" + std::to_string(thread) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char buffer[512];
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    ::close(file);
    if (got <= 0)
        return false;
    const std::string text(buffer, static_cast<std::size_t>(got));
    // The state follows the command name, which ends with the last parenthesis.
    const auto nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

/** Enters the scene's three set-ups, one inside the other, and stays there until the releaser lets it go. */
void runSetUps(Scene& scene)
{
    static Scene* running = nullptr;
    running = &scene;
    // The calls the compiler makes around the set-up of a function-local static.
    if (__cxxabiv1::__cxa_guard_acquire(&scene.staticGuard) == 0)
        return;
    std::call_once(scene.callOnce,
                   []
                   {
                       pthread_once(&running->posixOnce,
                                    []
                                    {
                                        running->setUpsEntered = true;
                                        while (!running->setUpsReleased)
                                            std::this_thread::sleep_for(1ms);
                                    });
                   });
    __cxxabiv1::__cxa_guard_release(&scene.staticGuard);
}

struct CallRow
{
    const char* name;
    void (*plant)(Scene&);
    /** What the allocation counter and the watch must count (waits: at least). */
    int allocations;
    int frees;
    int fileSystemCalls;
    int waits;
    int longSleepsWithAFault = 0;
};

class DeviceThreadWatchCallTest : public testing::TestWithParam<CallRow>
{
protected:
    PrivateTestFolders folders;
    static inline DeviceThreadRecord record;
};

// Each call planted in a watched thread's callback is counted: the C allocation functions and frees, reads of a file
// opened before, and the thread's own waits of every kind other than for a mutex. Outside the callback the thread's
// waits (a device sleeping between its callbacks) are not.
TEST_P(DeviceThreadWatchCallTest, CountsEachCallPlantedOnTheWatchedThread)
{
    const CallRow& row = GetParam();
    const auto path = folders.path() / "read.bin";
    std::ofstream(path) << std::string(65536, 'x');
    Scene scene;
    scene.file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(scene.file, nullptr);
    std::setvbuf(scene.file, nullptr, _IONBF, 0);
    scene.output = std::fopen((folders.path() / "printed.txt").c_str(), "w");
    ASSERT_NE(scene.output, nullptr);
    std::setvbuf(scene.output, nullptr, _IONBF, 0);
    scene.outputBuffer.emplace(scene.output);
    scene.outputStream.emplace(&*scene.outputBuffer);
    scene.spareDescriptor = dup(fileno(scene.file));
    scene.listing = opendir(folders.path().c_str());
    ASSERT_NE(scene.listing, nullptr);
    scene.removable = (folders.path() / "removable").string();
    std::ofstream(scene.removable) << "x";
    scene.renamedFrom = (folders.path() / "before").string();
    std::ofstream(scene.renamedFrom) << "x";
    scene.renamedTo = (folders.path() / "after").string();
    scene.madeFolder = (folders.path() / "made").string();
    scene.freshPage = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(scene.freshPage, MAP_FAILED);
    scene.block = std::malloc(64);
    sem_init(&scene.posixSemaphore, 0, 0);

    record.clear();
    const LockHoldTiming timing;
    std::atomic<bool> sharedHeld{false};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> planted{false};
    std::atomic<pid_t> watchedId{0};
    std::thread releaser(
        [&]
        {
            std::unique_lock<std::shared_mutex> lock(scene.shared);
            sharedHeld = true;
            while (!inCallback)
                std::this_thread::sleep_for(1ms);
            // Some milliseconds after the watched thread began to wait (a counted wait, or asleep where no counted
            // call sees it), or once the call planted is over: on a loaded machine the thread may come to the call
            // later than any fixed delay.
            while (record.waits.load() == 0 && !isAsleep(watchedId) && !planted)
                std::this_thread::sleep_for(200us);
            std::this_thread::sleep_for(5ms);
            lock.unlock();
            sem_post(&scene.posixSemaphore);
            scene.standardSemaphore.release();
            scene.ready = true;
            scene.setUpsReleased = true;
            __atomic_store_n(&scene.futexWord, 1, __ATOMIC_RELEASE);
            syscall(SYS_futex, &scene.futexWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        });
    std::thread setUps([&] { runSetUps(scene); });
    while (!sharedHeld || !scene.setUpsEntered)
        std::this_thread::sleep_for(1ms);

    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::thread watchedThread(
        [&]
        {
            watchCurrentThread(&record);
            std::this_thread::sleep_for(1ms);
            {
                const WatchedCallback callback;
                const AllocationCounter counter;
                watchedId = gettid();
                inCallback = true;
                row.plant(scene);
                planted = true;
                allocations = counter.allocations();
                frees = counter.frees();
            }
            std::this_thread::sleep_for(1ms);
            watchCurrentThread(nullptr);
        });
    watchedThread.join();
    releaser.join();
    setUps.join();
    std::fclose(scene.file);
    scene.outputStream.reset();
    scene.outputBuffer.reset();
    std::fclose(scene.output);
    if (scene.spareDescriptor >= 0)
        close(scene.spareDescriptor);
    closedir(scene.listing);
    munmap(scene.freshPage, 4096);
    std::free(scene.block);
    std::free(scene.made);
    sem_destroy(&scene.posixSemaphore);

    std::cout << "[ watch ] " << row.name << ": " << allocations << " allocations, " << frees << " frees, "
              << record.fileSystemCalls.load() << " file calls (last " << record.lastCall.load() << "), "
              << record.waits.load() << " waits (last " << record.lastWait.load() << "), " << record.briefSleeps.load()
              << " brief sleeps (the longest "
              << static_cast<double>(record.longestBriefSleepNanoseconds.load()) * 1.0e-3 << " us), "
              << record.longSleepsWithAFault.load() << " long sleeps with a page fault, " << record.runtimeWaits.load()
              << " in the thread sanitizer's runtime (switches reported by the kernel in "
              << record.attributedCallbacks.load() << " callbacks)" << std::endl;
    ASSERT_TRUE(AllocationCounter::seesCAllocations());
    EXPECT_EQ(allocations, static_cast<std::size_t>(row.allocations));
    EXPECT_EQ(frees, static_cast<std::size_t>(row.frees));
    EXPECT_EQ(record.fileSystemCalls.load(), row.fileSystemCalls) << record.lastCall.load();
    EXPECT_EQ(record.longSleepsWithAFault.load(), row.longSleepsWithAFault);
    // Every call planted here is our own, a system call past the C library too: none is the runtime's.
    EXPECT_EQ(record.runtimeWaits.load(), 0);
    // A spin counts each of its yields.
    if (row.waits == 0)
    {
        EXPECT_EQ(record.waits.load(), 0) << record.lastWait.load();
    }
    else
    {
        EXPECT_GE(record.waits.load(), row.waits);
    }
}

// Keeps the compiler from pairing away an allocation and its free.
void* volatile escaped = nullptr;

const CallRow callRows[] = {
    {"Nothing", [](Scene&) {}, 0, 0, 0, 0},
    {"Malloc", [](Scene& scene) { scene.made = std::malloc(64); }, 1, 0, 0, 0},
    {"Calloc", [](Scene& scene) { scene.made = std::calloc(8, 8); }, 1, 0, 0, 0},
    {"Realloc", [](Scene& scene) { scene.block = std::realloc(scene.block, 1 << 16); }, 1, 1, 0, 0},
    {"AlignedAlloc", [](Scene& scene) { scene.made = std::aligned_alloc(64, 256); }, 1, 0, 0, 0},
    {"PosixMemalign",
     [](Scene& scene)
     {
         void* made = nullptr;
         EXPECT_EQ(posix_memalign(&made, 64, 256), 0);
         scene.made = made;
     },
     1, 0, 0, 0},
    {"Free",
     [](Scene& scene)
     {
         std::free(scene.block);
         scene.block = nullptr;
     },
     0, 1, 0, 0},
    {"OperatorNewAndDelete",
     [](Scene&)
     {
         escaped = new int(3);
         delete static_cast<int*>(escaped);
     },
     1, 1, 0, 0},
    {"Read",
     [](Scene& scene)
     {
         char buffer[64];
         EXPECT_EQ(read(fileno(scene.file), buffer, sizeof buffer), 64);
     },
     0, 0, 1, 0},
    {"Pread",
     [](Scene& scene)
     {
         char buffer[64];
         EXPECT_EQ(pread(fileno(scene.file), buffer, sizeof buffer, 128), 64);
     },
     0, 0, 1, 0},
    {"Fread",
     [](Scene& scene)
     {
         char buffer[64];
         EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, scene.file), 64u);
     },
     0, 0, 1, 0},
    // Output through the C library's streams reaches the descriptor by the library's own write, past the watch's.
    {"Fprintf", [](Scene& scene) { EXPECT_GT(std::fprintf(scene.output, "%d\n", 7), 0); }, 0, 0, 1, 0},
    // A C++ stream over a C stream, as std::cerr, std::cout and JUCE's Logger write: the text, then the flush.
    {"StreamOverStdio", [](Scene& scene) { *scene.outputStream << "line\n"
                                                               << std::flush; }, 0, 0, 2, 0},
    {"Close",
     [](Scene& scene)
     {
         EXPECT_EQ(close(scene.spareDescriptor), 0);
         scene.spareDescriptor = -1;
     },
     0, 0, 1, 0},
    {"Fstat",
     [](Scene& scene)
     {
         struct stat info
         {
         };
         EXPECT_EQ(fstat(fileno(scene.file), &info), 0);
     },
     0, 0, 1, 0},
    {"Unlink", [](Scene& scene) { EXPECT_EQ(unlink(scene.removable.c_str()), 0); }, 0, 0, 1, 0},
    {"Rename", [](Scene& scene) { EXPECT_EQ(std::rename(scene.renamedFrom.c_str(), scene.renamedTo.c_str()), 0); }, 0,
     0, 1, 0},
    {"Mkdir", [](Scene& scene) { EXPECT_EQ(mkdir(scene.madeFolder.c_str(), 0700), 0); }, 0, 0, 1, 0},
    {"Readdir", [](Scene& scene) { EXPECT_NE(readdir(scene.listing), nullptr); }, 0, 0, 1, 0},
    {"MapOfAFile",
     [](Scene& scene)
     {
         void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fileno(scene.file), 0);
         EXPECT_NE(mapped, MAP_FAILED);
         munmap(mapped, 4096);
     },
     0, 0, 1, 0},
    {"Sleep", [](Scene&) { std::this_thread::sleep_for(1ms); }, 0, 0, 0, 1},
    {"ConditionWait",
     [](Scene&)
     {
         std::mutex mutex;
         std::condition_variable condition;
         std::unique_lock<std::mutex> lock(mutex);
         condition.wait_for(lock, 1ms);
     },
     0, 0, 0, 1},
    {"SharedMutex", [](Scene& scene) { const std::shared_lock<std::shared_mutex> lock(scene.shared); }, 0, 0, 0, 1},
    {"PosixSemaphore", [](Scene& scene) { sem_wait(&scene.posixSemaphore); }, 0, 0, 0, 1},
    // The standard semaphore waits on a futex through the C library's syscall.
    {"StandardSemaphore", [](Scene& scene) { scene.standardSemaphore.acquire(); }, 0, 0, 0, 1},
#if defined(__x86_64__)
    // A futex wait made by the system call instruction itself passes every function the watch defines: what counts
    // it is the voluntary context switch that no counted call explains.
    {"FutexPastTheCLibrary", [](Scene& scene) { rawFutexWait(scene.futexWord, 0); }, 0, 0, 0, 1},
    // With a page fault in the same callback, it is told from a fault that slept as long by nothing, and counted
    // apart from the brief sleeps (the catalogue bounds both).
    {"FutexPastTheCLibraryAfterAPageFault",
     [](Scene& scene)
     {
         static_cast<volatile char*>(scene.freshPage)[0] = 1;
         rawFutexWait(scene.futexWord, 0);
     },
     0, 0, 0, 0, 1},
#endif
    // Waits for a set-up that another thread runs, which the thread sanitizer's runtime implements itself, on a futex
    // of its own: a function-local static's (the call the compiler makes first), std::call_once's and pthread_once's.
    {"StaticSetUpRunByAnotherThread",
     [](Scene& scene)
     {
         if (__cxxabiv1::__cxa_guard_acquire(&scene.staticGuard) != 0)
             __cxxabiv1::__cxa_guard_release(&scene.staticGuard);
     },
     0, 0, 0, 1},
    {"CallOnceRunByAnotherThread", [](Scene& scene) { std::call_once(scene.callOnce, [] {}); }, 0, 0, 0, 1},
    {"PthreadOnceRunByAnotherThread", [](Scene& scene) { pthread_once(&scene.posixOnce, [] {}); }, 0, 0, 0, 1},
    {"SpinYield",
     [](Scene& scene)
     {
         while (!scene.ready)
             std::this_thread::yield();
     },
     0, 0, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(DeviceThreadCalls, DeviceThreadWatchCallTest, testing::ValuesIn(callRows),
                         [](const testing::TestParamInfo<CallRow>& entry) { return std::string(entry.param.name); });
} // namespace
} // namespace kelm::test::devicethreadwatchtest
