#include "tests/support/ThreadStartCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace kelm::test
{
struct ThreadStartCounter::Counts : std::enable_shared_from_this<Counts>
{
    std::atomic<int> started{0};
    std::atomic<int> running{0};
};
} // namespace kelm::test

namespace
{
using Counts = kelm::test::ThreadStartCounter::Counts;

/** The counts the calling thread adds its thread starts to; null: not counted. A plain pointer, so that threads
    that are never counted set up no thread-local object with a destructor. */
thread_local Counts* countedBy = nullptr;

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

/** The definition this one hides: the sanitizer's interceptor when the executable runs under one, else the C
    library's. */
CreateFunction nextCreate()
{
    static const auto next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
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
        ~Ended() { counts.running.fetch_sub(1); }
    } ended{*counts};
    return routine(argument);
}
} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument)
{
    Counts* counts = countedBy;
    if (counts == nullptr)
        return nextCreate()(thread, attributes, routine, argument);
    auto* start = new CountedStart{routine, argument, counts->shared_from_this()};
    // Running first: whoever sees the start also sees it running.
    counts->running.fetch_add(1);
    counts->started.fetch_add(1);
    const int result = nextCreate()(thread, attributes, runCounted, start);
    if (result != 0)
    {
        counts->started.fetch_sub(1);
        counts->running.fetch_sub(1);
        delete start;
    }
    return result;
}

namespace kelm::test
{
ThreadStartCounter::ThreadStartCounter() : counts(std::make_shared<Counts>()), outer(countedBy)
{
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
} // namespace kelm::test
