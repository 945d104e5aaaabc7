#include "tests/support/ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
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
} // namespace kelm::test

// Defined by the application's crash handler, where the executable links it.
extern "C" [[gnu::weak]] int kelm_crash_handler_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                                               void*);

namespace
{
using Counts = kelm::test::ThreadStartCounter::Counts;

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
    started on a library's own account, once for whichever test comes first: they are not a test's. */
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

struct CountedStart
{
    void* (*routine)(void*);
    void* argument;
    std::shared_ptr<Counts> counts;
};

void* runCounted(void* startAddress)
{
    std::shared_ptr<Counts> counts;
    void* (*routine)(void*) = nullptr;
    void* argument = nullptr;
    {
        const std::unique_ptr<CountedStart> start(static_cast<CountedStart*>(startAddress));
        counts = std::move(start->counts);
        routine = start->routine;
        argument = start->argument;
    }
    countedBy = counts.get();
    // Also when the thread leaves through pthread_exit, which unwinds this frame.
    struct Ended
    {
        Counts& counts;
        ~Ended() { addToEach(counts, 0, -1); }
    } ended{*counts};
    return routine(argument);
}
} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument)
{
    Counts* counts = countedBy;
    if (counts == nullptr || startedByGLib(routine))
        return nextCreate()(thread, attributes, routine, argument);
    auto* start = new CountedStart{routine, argument, counts->shared_from_this()};
    // Running first: whoever sees the start also sees it running.
    addToEach(*counts, 1, 1);
    const int result = nextCreate()(thread, attributes, runCounted, start);
    if (result != 0)
    {
        addToEach(*counts, -1, -1);
        delete start;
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

ThreadStartRecords::ThreadStartRecords() = default;
ThreadStartRecords::~ThreadStartRecords() = default;

void ThreadStartRecords::beginTest(const std::string& name)
{
    endTest();
    current = std::make_unique<ThreadStartCounter>();
    entries.push_back({name, current->counts});
}

void ThreadStartRecords::endTest()
{
    current.reset();
}

std::vector<ThreadStartRecords::Record> ThreadStartRecords::records() const
{
    std::vector<Record> result;
    for (const auto& entry : entries)
        result.push_back({entry.test, entry.counts->started.load() - entry.counts->running.load()});
    return result;
}

std::optional<std::string> ThreadStartRecords::write(const std::string& folder, const std::string& executable) const
{
    const auto path = std::filesystem::path(folder) / (executable + "." + std::to_string(getpid()));
    std::ofstream file(path);
    for (const auto& record : records())
        file << record.threads << '\t' << record.test << '\n';
    file.close();
    if (!file)
        return "could not write the thread records " + path.string();
    return std::nullopt;
}

#if !defined(__SANITIZE_THREAD__)
namespace
{
class ThreadStartListener final : public testing::EmptyTestEventListener
{
public:
    explicit ThreadStartListener(std::string folderToUse) : folder(std::move(folderToUse)) {}

    void OnTestStart(const testing::TestInfo& info) override
    {
        records.beginTest(std::string(info.test_suite_name()) + "." + info.name());
    }

    void OnTestEnd(const testing::TestInfo&) override { records.endTest(); }

    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        const auto executable = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        if (const auto error = records.write(folder, executable))
        {
            // A missing record fails the selection check, which names the executable; say why here.
            std::fprintf(stderr, "%s\n", error->c_str());
        }
    }

private:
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
