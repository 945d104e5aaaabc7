#pragma once

#include <string>

/** Canaries of the thread-sanitizer pass: a known race of ours, run in a child process of the test executable, must
    be reported there, so that a suppression or an option that hides our races fails the pass instead of passing it
    silently. The race itself is a disabled test of the same executable (no pass runs it by itself); the canary runs
    it in a child with the suppressions and options of the pass. */
namespace kelm::test
{
/** True in the thread-sanitizer build, the only one whose runtime reports races. */
constexpr bool builtWithThreadSanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

/** Runs the disabled test raceTest ("Suite.DISABLED_Name") rounds times over in one child process of this
    executable, with this process's environment less gtest's filter, shards and report, and the sanitizer's options
    told to stop at the first report. Each round is a race of its own, so that the sanitizer missing one (it now and
    then does on a loaded machine) cannot fail the canary, while a suppression or option that hides the race hides
    it in every round. Expects the child to end with the sanitizer's exit code after a report of that kind ("data
    race", "lock-order-inversion") whose stacks name ourFrame (a function of ours on one side of the race); else the
    failure says how the child ended (its exit code, the signal that ended it, or the kind of report it stopped
    at). */
void expectRaceReported(const std::string& raceTest, const std::string& ourFrame,
                        const std::string& report = "data race", int rounds = 20);

/** How a canary's child ended, as waitpid told it, with what it wrote (standard output and error together). */
struct CanaryChildEnd
{
    /** The wait status of waitpid. */
    int status = 0;
    std::string output;
};

/** Empty when the child ended as expectRaceReported expects; else a sentence saying how it ended instead. */
std::string describeUnexpectedEnd(const CanaryChildEnd& end, const std::string& ourFrame, const std::string& report,
                                  int rounds);
} // namespace kelm::test
