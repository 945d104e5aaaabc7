#include "tests/support/ThreadSanitizerCanary.h"

#include "tests/support/ExternalTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

extern char** environ;

namespace kelm::test
{
namespace
{
constexpr int reportExitCode = 66;
}

void expectRaceReported(const std::string& raceTest, const std::string& ourFrame, const std::string& report)
{
    std::vector<std::string> environment;
    std::string options;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // The pass's filter and shard index would leave the child's one test out.
        if (text.starts_with("GTEST_"))
            continue;
        if (text.starts_with("TSAN_OPTIONS="))
            options = text.substr(std::string("TSAN_OPTIONS=").size()) + ":";
        else
            environment.push_back(text);
    }
    // Later options win: the pass's own stay, apart from how a report ends the process.
    environment.push_back("TSAN_OPTIONS=" + options + "halt_on_error=1:exitcode=" + std::to_string(reportExitCode));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The sanitizer now and then misses a race on a loaded machine (seen once in some hundred runs of these
    // children beside stress-ng): a child runs again, up to three times. A suppression that hides the race hides it
    // in every run, so the canary still fails then.
    const std::vector<std::string> child{self, "--gtest_filter=" + raceTest, "--gtest_also_run_disabled_tests"};
    auto run = runToolCollecting(child, environment);
    for (int again = 0; again < 2 && run.has_value() && run->exitCode != reportExitCode; ++again)
        run = runToolCollecting(child, environment);
    ASSERT_TRUE(run.has_value()) << "the child " << self << " did not start or did not exit";
    EXPECT_EQ(run->exitCode, reportExitCode) << "no report ended the child; its standard error:\n" << run->errors;
    EXPECT_THAT(run->errors, testing::HasSubstr("WARNING: ThreadSanitizer: " + report));
    EXPECT_THAT(run->errors, testing::HasSubstr(ourFrame));
}
} // namespace kelm::test
