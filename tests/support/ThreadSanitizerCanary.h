#pragma once

#include <string>

/** Canaries of the thread-sanitizer pass: a known race of ours, run in a child process of the test executable, must
    be reported there, so that a suppression or an option that hides our races fails the pass instead of passing it
    silently. The race itself is a disabled test of the same executable (no pass runs it by itself); the canary runs
    it alone with the suppressions and options of the pass. */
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

/** Runs the disabled test raceTest ("Suite.DISABLED_Name") alone in a child process of this executable, with this
    process's environment less gtest's filter, shards and report, and the sanitizer's options told to stop at the
    first report. Expects the child to end with the sanitizer's exit code and a report of that kind ("data race",
    "lock-order-inversion") whose stacks name ourFrame (a function of ours on one side of the race). */
void expectRaceReported(const std::string& raceTest, const std::string& ourFrame,
                        const std::string& report = "data race");
} // namespace kelm::test
