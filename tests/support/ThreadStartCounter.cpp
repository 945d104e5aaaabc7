#include "tests/support/ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace kelm::test
{
struct ThreadStartCounter::Counts : std::enable_shared_from_this<Counts>
{
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    /** The counter that was counting on the same thread when this one was made: it counts the same starts. */
    std::shared_ptr<Counts> outer;
};

/** A thread charged to an entry of the records. */
struct ThreadStartRecords::Started
{
    /** The shared library of its start routine, from the start. */
    std::string routineLibrary;
    /** Its kernel thread id, once it runs: its name is read from there while it runs. */
    std::atomic<pid_t> threadId{0};
    /** Set once pthread_create has started it; a start that failed counts for nothing. */
    std::atomic<bool> created{false};
    /** Set when its routine has returned, after nameAtEnd. */
    std::atomic<bool> ended{false};
    std::string nameAtEnd;
};

/** The records' side of the interposed pthread_create: every live ThreadStartRecords with an entry open is charged
    each start of the process. */
struct RecordsAccess
{
    static std::mutex& lock()
    {
        static std::mutex mutex;
        return mutex;
    }

    /** Never destroyed: a thread may still start while the process's static objects go. */
    static std::vector<ThreadStartRecords*>& live()
    {
        static auto* records = new std::vector<ThreadStartRecords*>();
        return *records;
    }

    static std::atomic<int>& liveCount()
    {
        static std::atomic<int> count{0};
        return count;
    }

    /** The thread about to start, charged to each open entry; null when none is open. */
    static std::shared_ptr<ThreadStartRecords::Started> charge(void* (*routine)(void*))
    {
        if (liveCount().load() == 0)
            return nullptr;
        // Looked up before the lock: dladdr takes the dynamic loader's.
        auto started = std::make_shared<ThreadStartRecords::Started>();
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(routine), &info) != 0 && info.dli_fname != nullptr)
            started->routineLibrary = info.dli_fname;
        bool charged = false;
        const std::lock_guard guard(lock());
        for (auto* records : live())
        {
            if (records->open < 0)
                continue;
            records->entries[static_cast<std::size_t>(records->open)].threads.push_back(started);
            charged = true;
        }
        return charged ? started : nullptr;
    }
};
} // namespace kelm::test

// Defined by the application's crash handler, where the executable links it.
extern "C" [[gnu::weak]] int kelm_crash_handler_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                                               void*);

namespace
{
using Counts = kelm::test::ThreadStartCounter::Counts;
using Started = kelm::test::ThreadStartRecords::Started;
using kelm::test::RecordsAccess;

/** The counts the calling thread adds its thread starts to; null: not counted. A plain pointer, so that threads
    that are never counted set up no thread-local object with a destructor. */
thread_local Counts* countedBy = nullptr;

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

/** The definition this one hides: the application's crash handler's when the executable links it (its
    pthread_create is weak for this), else the sanitizer's interceptor when the executable runs under one, else the
    C library's. */
CreateFunction nextCreate()
{
    static const auto next = kelm_crash_handler_pthread_create != nullptr
                                 ? &kelm_crash_handler_pthread_create
                                 : reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

/** GLib's threads (its thread pools, Pango's start-up of fontconfig for the first font map of a process) are
    started on a library's own account, once for whichever test comes first: a test's counter leaves them out. */
bool startedByGLib(void* (*routine)(void*))
{
    Dl_info info;
    return dladdr(reinterpret_cast<void*>(routine), &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "/libglib-2.0.so") != nullptr;
}

void addToEach(Counts& innermost, int started, int running)
{
    for (Counts* counts = &innermost; counts != nullptr; counts = counts->outer.get())
    {
        counts->running.fetch_add(running);
        counts->started.fetch_add(started);
    }
}

/** A fork while another thread holds the records' lock would leave the child's copy of it locked for good. */
[[maybe_unused]] const bool lockHeldAcrossForks = []
{
    pthread_atfork([] { RecordsAccess::lock().lock(); }, [] { RecordsAccess::lock().unlock(); },
                   [] { RecordsAccess::lock().unlock(); });
    return true;
}();

struct CountedStart
{
    void* (*routine)(void*);
    void* argument;
    std::shared_ptr<Counts> counts;
    std::shared_ptr<Started> charged;
};

void* runCounted(void* startAddress)
{
    std::shared_ptr<Counts> counts;
    std::shared_ptr<Started> charged;
    void* (*routine)(void*) = nullptr;
    void* argument = nullptr;
    {
        const std::unique_ptr<CountedStart> start(static_cast<CountedStart*>(startAddress));
        counts = std::move(start->counts);
        charged = std::move(start->charged);
        routine = start->routine;
        argument = start->argument;
    }
    countedBy = counts.get();
    if (charged != nullptr)
        charged->threadId.store(gettid());
    // Also when the thread leaves through pthread_exit, which unwinds this frame.
    struct Ended
    {
        Counts* counts;
        Started* charged;
        ~Ended()
        {
            if (charged != nullptr)
            {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof(name));
                charged->nameAtEnd = name;
                charged->ended.store(true);
            }
            if (counts != nullptr)
                addToEach(*counts, 0, -1);
        }
    } ended{counts.get(), charged.get()};
    return routine(argument);
}

/** A running thread's name as the kernel keeps it; empty when it has ended meanwhile. */
std::string runningThreadName(pid_t threadId)
{
    std::ifstream file("/proc/self/task/" + std::to_string(threadId) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}
} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument)
{
    Counts* counts = countedBy;
    if (counts != nullptr && startedByGLib(routine))
        counts = nullptr;
    auto charged = RecordsAccess::charge(routine);
    if (counts == nullptr && charged == nullptr)
        return nextCreate()(thread, attributes, routine, argument);
    auto* start =
        new CountedStart{routine, argument, counts != nullptr ? counts->shared_from_this() : nullptr, charged};
    // Running first: whoever sees the start also sees it running.
    if (counts != nullptr)
        addToEach(*counts, 1, 1);
    const int result = nextCreate()(thread, attributes, runCounted, start);
    if (result != 0)
    {
        if (counts != nullptr)
            addToEach(*counts, -1, -1);
        delete start;
    }
    else if (charged != nullptr)
    {
        charged->created.store(true);
    }
    return result;
}

namespace kelm::test
{
ThreadStartCounter::ThreadStartCounter() : counts(std::make_shared<Counts>()), outer(countedBy)
{
    if (outer != nullptr)
        counts->outer = outer->shared_from_this();
    countedBy = counts.get();
}

ThreadStartCounter::~ThreadStartCounter()
{
    countedBy = outer;
}

int ThreadStartCounter::started() const
{
    return counts->started.load();
}

int ThreadStartCounter::running() const
{
    return counts->running.load();
}

ThreadStartRecords::ThreadStartRecords()
{
    const std::lock_guard guard(RecordsAccess::lock());
    RecordsAccess::live().push_back(this);
    RecordsAccess::liveCount().fetch_add(1);
}

ThreadStartRecords::~ThreadStartRecords()
{
    const std::lock_guard guard(RecordsAccess::lock());
    auto& live = RecordsAccess::live();
    live.erase(std::find(live.begin(), live.end(), this));
    RecordsAccess::liveCount().fetch_sub(1);
}

void ThreadStartRecords::begin(const std::string& entry)
{
    const std::lock_guard guard(RecordsAccess::lock());
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&entry](const Entry& each) { return each.name == entry; });
    open = static_cast<int>(found - entries.begin());
    if (found == entries.end())
        entries.push_back({entry, {}});
}

void ThreadStartRecords::end()
{
    const std::lock_guard guard(RecordsAccess::lock());
    open = -1;
}

const char* ThreadStartRecords::librarySingleton(const std::string& threadName, const std::string& routineLibrary)
{
    struct LibraryThread
    {
        /** The thread's name, or the shared library its start routine is in (a part of its path). */
        const char* name;
        const char* library;
        const char* why;
    };
    static constexpr LibraryThread singletons[] = {
        {nullptr, "/libglib-2.0.so",
         "GLib's threads: its thread pools' spawner and idle workers, and Pango's fontconfig start-up "
         "(g_thread_new), started once a process by the first test that lays out text"},
        {"JUCE Timer", nullptr,
         "JUCE's timer thread: started by the process's first juce::Timer, it only posts the timers' calls to the "
         "message thread, and stops at JUCE's shutdown, after the last test"},
    };
    for (const auto& singleton : singletons)
    {
        if (singleton.name != nullptr && threadName == singleton.name)
            return singleton.why;
        if (singleton.library != nullptr && routineLibrary.find(singleton.library) != std::string::npos)
            return singleton.why;
    }
    return nullptr;
}

std::vector<ThreadStartRecords::Record> ThreadStartRecords::records() const
{
    std::vector<Entry> copies;
    {
        const std::lock_guard guard(RecordsAccess::lock());
        copies = entries;
    }
    // A thread that named itself nothing keeps the name of the thread that started it, the process's at first.
    const std::string unnamed = runningThreadName(getpid());
    std::vector<Record> result;
    for (const auto& entry : copies)
    {
        Record record{entry.name, 0, {}};
        for (const auto& started : entry.threads)
        {
            if (!started->created.load())
                continue;
            const bool ended = started->ended.load();
            const pid_t threadId = started->threadId.load();
            const std::string name = ended ? started->nameAtEnd : threadId != 0 ? runningThreadName(threadId) : "";
            if (librarySingleton(name, started->routineLibrary) != nullptr)
                continue;
            ++record.threads;
            if (!ended)
                record.running.push_back(threadId == 0 ? "not yet running" : name == unnamed ? "unnamed" : name);
        }
        result.push_back(std::move(record));
    }
    return result;
}

std::optional<std::string> ThreadStartRecords::write(const std::string& folder, const std::string& executable) const
{
    const auto path = std::filesystem::path(folder) / (executable + "." + std::to_string(getpid()));
    std::ofstream file(path);
    for (const auto& record : records())
    {
        file << record.threads << '\t' << record.entry << '\t';
        for (std::size_t index = 0; index < record.running.size(); ++index)
        {
            std::string name = record.running[index];
            std::replace_if(
                name.begin(), name.end(), [](char c) { return c == '\t' || c == '\n' || c == ','; }, ' ');
            file << (index > 0 ? "," : "") << name;
        }
        file << '\n';
    }
    file.close();
    if (!file)
        return "could not write the thread records " + path.string();
    return std::nullopt;
}

#if !defined(__SANITIZE_THREAD__)
namespace
{
/** Opens the entry each thread start is charged to: the environments', a suite's between its tests, a test's. */
class ThreadStartListener final : public testing::EmptyTestEventListener
{
public:
    explicit ThreadStartListener(std::string folderToUse) : folder(std::move(folderToUse)) {}

    void OnEnvironmentsSetUpStart(const testing::UnitTest&) override { records.begin("*"); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest&) override { records.end(); }

    void OnTestSuiteStart(const testing::TestSuite& suite) override { records.begin(suiteEntry(suite.name())); }

    void OnTestStart(const testing::TestInfo& info) override
    {
        records.begin(std::string(info.test_suite_name()) + "." + info.name());
    }

    // What runs between the suite's tests and its tear-down after the last are the suite's.
    void OnTestEnd(const testing::TestInfo& info) override { records.begin(suiteEntry(info.test_suite_name())); }

    void OnTestSuiteEnd(const testing::TestSuite&) override { records.end(); }

    void OnEnvironmentsTearDownStart(const testing::UnitTest&) override { records.begin("*"); }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest&) override { records.end(); }

    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        records.end();
        const auto executable = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        if (const auto error = records.write(folder, executable))
        {
            // A missing record fails the selection check, which names the executable; say why here.
            std::fprintf(stderr, "%s\n", error->c_str());
        }
    }

private:
    static std::string suiteEntry(const char* suite) { return std::string(suite) + ".*"; }

    const std::string folder;
    ThreadStartRecords records;
};
} // namespace
#endif

void installThreadStartRecords()
{
#if !defined(__SANITIZE_THREAD__)
    const char* folder = std::getenv("KELM_THREAD_RECORDS");
    if (folder == nullptr || *folder == '\0')
        return;
    testing::UnitTest::GetInstance()->listeners().Append(new ThreadStartListener(folder));
#endif
}
} // namespace kelm::test
