#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelm::test
{
/** Counts the threads that the calling thread starts while the counter lives, and the threads those start in
    turn, and how many of them are still running: what a stretch of code starts, whatever threads earlier tests of
    the process left behind or end meanwhile (a count of the process's threads changes with them).

    Every thread start of the process passes pthread_create, which the test executable interposes when it links
    this counter (libstdc++'s std::thread, JUCE's threads and the pool all call it); threads started by other
    threads than the counted ones pass through untouched. A counter made while another counts on the same thread
    (a test's own inside the process's per-test one) counts its starts, and the outer one counts them too. */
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
    friend class ThreadStartRecords;
    std::shared_ptr<Counts> counts;
    Counts* outer;
};

/** Which tests of a process start threads of their own, for scripts/check-tsan-selection: the thread-sanitizer
    pass must run each such test or name it with a reason. A test's own threads are those its thread (and threads
    those start) started between its start and its end that have ended by the time the records are read, at the
    end of the process: a thread still running then is the process's, such as JUCE's timer thread or Pango's font
    threads that the first test to draw starts, and which test that is depends on the order and the shards. So a
    test that only starts such a singleton does not count, nor do the threads GLib starts on its own account (Pango's
    fontconfig start-up, which ends), nor threads a suite's shared set-up starts. Not thread-safe: the test runner's
    thread only. */
class ThreadStartRecords
{
public:
    ThreadStartRecords();
    ~ThreadStartRecords();
    ThreadStartRecords(const ThreadStartRecords&) = delete;
    ThreadStartRecords& operator=(const ThreadStartRecords&) = delete;

    /** Counts what the calling thread starts from now on, for the test of that name, until endTest. */
    void beginTest(const std::string& name);
    void endTest();

    struct Record
    {
        std::string test;
        /** Threads the test started that have ended since. */
        int threads = 0;
    };
    /** Every test begun so far, in order. */
    std::vector<Record> records() const;

    /** Writes the records to folder/<executable>.<process id>, "threads<TAB>test" a line; an error message when it
        could not. */
    std::optional<std::string> write(const std::string& folder, const std::string& executable) const;

private:
    struct Entry
    {
        std::string test;
        std::shared_ptr<ThreadStartCounter::Counts> counts;
    };
    std::vector<Entry> entries;
    std::unique_ptr<ThreadStartCounter> current;
};

/** When $KELM_THREAD_RECORDS names a folder (scripts/run-tests sets it for the address-sanitized pass), records
    every test this process runs there at its end (ThreadStartRecords). Call after testing::InitGoogleTest. Not in
    the thread-sanitized build, whose runs are checked, not recorded: the counters' atomics would order the threads
    they count for the sanitizer and could hide a race. */
void installThreadStartRecords();
} // namespace kelm::test
