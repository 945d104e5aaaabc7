#include "tests/support/ThreadSanitizerCanary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace kelm::test::canarychildendtest
{
namespace
{
constexpr int exited(int code)
{
    return (code & 0xff) << 8;
}

const std::string raceReport = "WARNING: ThreadSanitizer: data race (pid=1)\n  Write of size 4 at 0x1 by thread T1:\n"
                               "    #0 writeFromPoolJob tests/core/PoolRaceCanaryTest.cpp:20\n";

struct Case
{
    const char* name;
    int status;
    std::string output;
    /** Empty: the canary passes. */
    const char* says;
};

// A canary's child that ends otherwise than at the race says how it ended: a signal, an exit code, the report it
// stopped at; a child the runtime ended by its exit code without a report of ours is no pass either.
TEST(CanaryChildEndTest, SaysHowAChildEndedThatDidNotReportTheRace)
{
    const Case cases[] = {
        {"reported", exited(66), "[ RUN      ] Child.DISABLED_Race\n" + raceReport, ""},
        {"no report", exited(0), "[  PASSED  ] 1 test.\n",
         "no report in 20 rounds of the race: the child exited with 0"},
        {"killed", SIGKILL, "[ RUN      ] Child.DISABLED_Race\n", "the child was ended by signal SIGKILL (9)"},
        {"aborted after a report", SIGABRT, "==1==ERROR: ThreadSanitizer: SEGV on unknown address 0x0 (pc 0x1)\n",
         "the child was ended by signal SIGABRT (6) after a report: SEGV on unknown address 0x0"},
        {"another kind", exited(66),
         "==1==WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=1)\n" + raceReport,
         "the child stopped at a report of another kind: \"lock-order-inversion\", not \"data race\""},
        {"not ours", exited(66), "==1==WARNING: ThreadSanitizer: data race (pid=1)\n    #0 memcpy\n",
         "the child's data race report does not name writeFromPoolJob: it is not the race of ours"},
        {"watchdog", exited(3), "[  TIMEOUT ] Child.DISABLED_Race ran longer than 300 s\n",
         "the child exited with code 3, not the sanitizer's 66, with no report"},
        {"failed after a report", exited(1), raceReport, "the child exited with code 1 after a report: data race"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(describeUnexpectedEnd({row.status, row.output}, "writeFromPoolJob", "data race", 20), row.says)
            << row.name;
}
} // namespace
} // namespace kelm::test::canarychildendtest
