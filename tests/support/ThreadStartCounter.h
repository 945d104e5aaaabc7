#pragma once

#include <memory>

namespace kelm::test
{
/** Counts the threads that the calling thread starts while the counter lives, and the threads those start in
    turn, and how many of them are still running: what a stretch of code starts, whatever threads earlier tests of
    the process left behind or end meanwhile (a count of the process's threads changes with them).

    Every thread start of the process passes pthread_create, which the test executable interposes when it links
    this counter (libstdc++'s std::thread, JUCE's threads and the pool all call it); threads started by other
    threads than the counted ones pass through untouched. One counter per thread at a time. */
class ThreadStartCounter
{
public:
    ThreadStartCounter();
    ~ThreadStartCounter();
    ThreadStartCounter(const ThreadStartCounter&) = delete;
    ThreadStartCounter& operator=(const ThreadStartCounter&) = delete;

    /** Threads started so far by the counted threads. */
    int started() const;
    /** Of those, the ones whose thread function has not yet returned. A joined thread has returned. */
    int running() const;

    struct Counts;

private:
    std::shared_ptr<Counts> counts;
    Counts* outer;
};
} // namespace kelm::test
