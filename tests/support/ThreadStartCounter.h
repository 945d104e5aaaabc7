#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelm::test
{
struct RecordsAccess;

/** Counts the threads that the calling thread starts while the counter lives, and the threads those start in
    turn, and how many of them are still running: what a stretch of code starts, whatever threads earlier tests of
    the process left behind or end meanwhile (a count of the process's threads changes with them).

    Every thread start of the process passes pthread_create, which the test executable interposes when it links
    this counter (libstdc++'s std::thread, JUCE's threads and the pool all call it); threads started by other
    threads than the counted ones pass through untouched. A counter made while another counts on the same thread
    counts its starts, and the outer one counts them too; GLib's own threads (Pango's font start-up among them)
    count for neither. */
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

/** Which tests of a process start threads, for scripts/check-tsan-selection: the thread-sanitizer pass must run each
    such test or name it with a reason. Every thread started while an entry is open is charged to it, whichever
    thread of the process starts it: the test running at the time owns what a worker left by an earlier test starts
    for it. An entry is a test ("Suite.Test"), a suite's shared set-up and tear-down ("Suite.*": SetUpTestSuite,
    TearDownTestSuite, charged to every test of the suite) or the process's environments ("*": a
    testing::Environment's SetUp and TearDown, charged to every test of the process). A thread still running when
    the records are read, at the end of the process, stays charged to the entry that started it, and the records
    say so. Not charged anywhere are the library singletons that a process starts once for whichever test first
    needs them (librarySingleton); which test that is depends on the order and the shards, and no test of ours
    runs on them. Not thread-safe: the test runner's thread only (the starts it charges come from any thread). */
class ThreadStartRecords
{
public:
    ThreadStartRecords();
    ~ThreadStartRecords();
    ThreadStartRecords(const ThreadStartRecords&) = delete;
    ThreadStartRecords& operator=(const ThreadStartRecords&) = delete;

    /** Charges every thread start of the process to the entry of that name from now on, until end or the next
        begin; an entry begun again (a suite between its tests) goes on counting. */
    void begin(const std::string& entry);
    void end();

    struct Record
    {
        std::string entry;
        /** Threads started while the entry was open, less the library singletons. */
        int threads = 0;
        /** The names of those still running now ("unnamed" for one that kept the process's name, "not yet
            running" for one the system has not run yet). */
        std::vector<std::string> running;
    };
    /** Every entry begun so far, in the order first begun. */
    std::vector<Record> records() const;

    /** Writes the records to folder/<executable>.<process id>, a line an entry: "threads<TAB>entry<TAB>names of
        those still running, comma-separated"; an error message when it could not. */
    std::optional<std::string> write(const std::string& folder, const std::string& executable) const;

    /** Why a thread is a library's singleton and charged to no test, from what the thread shows: its name (the
        kernel's 15 characters) and the shared library its start routine is in; null for any other thread. */
    static const char* librarySingleton(const std::string& threadName, const std::string& routineLibrary);

    struct Started;

private:
    friend struct RecordsAccess;
    struct Entry
    {
        std::string name;
        std::vector<std::shared_ptr<Started>> threads;
    };
    std::vector<Entry> entries;
    /** Index into entries; -1: none open. Read by the starting threads under the records' lock. */
    int open = -1;
};

/** When $KELM_THREAD_RECORDS names a folder (scripts/run-tests sets it for the address-sanitized pass), records
    every test this process runs, its suites' set-ups and its environments there at its end (ThreadStartRecords).
    Call after testing::InitGoogleTest. Not in the thread-sanitized build, whose runs are checked, not recorded: the
    records' lock and atomics would order the threads they count for the sanitizer and could hide a race. */
void installThreadStartRecords();
} // namespace kelm::test
