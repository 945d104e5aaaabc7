/*
 * Starts the running test executable again as a child for one disabled test and judges from its
 * wait status and output whether the sanitizer reported the expected race. expectRaceReported
 * builds the child's environment and arguments, and runChild starts it, drains its output and
 * collects its status. describeUnexpectedEnd then turns that result into a sentence, empty for the
 * expected end, which becomes the test's failure message. The exit code asked for in TSAN_OPTIONS
 * is the one checked afterwards, so both sides use the same constant.
 */
#include "tests/support/ThreadSanitizerCanary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

extern char** environ;

namespace kelm::test
{
namespace
{
constexpr int reportExitCode = 66;

/** Runs args with the environment, standard input from /dev/null; nothing when it could not be started. */
std::optional<CanaryChildEnd> runChild(const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment)
{
    int output[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by adddup2 on
    // its standard output and error stay open across the exec.
    if (pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One pipe for both, so that the report and the test's own lines keep their order.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must go before the loop below: while it is open, read never
    // returns 0 and the loop would wait forever.
    close(output[1]);
    CanaryChildEnd end;
    if (spawned == 0)
    {
        char buffer[65536];
        // Reading to the end comes before waitpid, since a child that fills the pipe blocks until
        // someone reads, and would then never exit.
        for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) != 0;)
        {
            if (n > 0)
                end.output.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        }
    }
    close(output[0]);
    if (spawned != 0)
        return std::nullopt;
    while (waitpid(pid, &end.status, 0) != pid)
        if (errno != EINTR)
            return std::nullopt;
    return end;
}

/** The kind of the first report in the output ("data race", "SEGV on unknown address ..."), or empty. */
std::string firstReportKind(const std::string& output)
{
    const std::string marker = "ThreadSanitizer: ";
    for (auto at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1))
    {
        // "WARNING: ThreadSanitizer: data race (pid=...)", "==1==ERROR: ThreadSanitizer: SEGV on unknown address ..."
        const auto lineStart = output.rfind('\n', at);
        const auto prefix = output.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                          at - (lineStart == std::string::npos ? 0 : lineStart + 1));
        // Passes over other mentions, such as the closing "SUMMARY: ThreadSanitizer: data race
        // ..." line, whose prefix is neither of these.
        if (!prefix.ends_with("WARNING: ") && !prefix.ends_with("ERROR: "))
            continue;
        const auto start = at + marker.size();
        // Cuts at the bracket or line end: "data race (pid=12)" gives "data race ", and the loop
        // below drops the space. With neither present, the rest of the output is taken.
        auto kind = output.substr(start, output.find_first_of("(\n", start) - start);
        while (!kind.empty() && kind.back() == ' ')
            kind.pop_back();
        return kind;
    }
    return {};
}
} // namespace

// Checks run from the coarsest to the finest: signal, exit code, kind of report, then frame. Each
// relies on those before it, as an exit code means something only for a child that exited.
std::string describeUnexpectedEnd(const CanaryChildEnd& end, const std::string& ourFrame, const std::string& report,
                                  int rounds)
{
    if (WIFSIGNALED(end.status))
    {
        const int signal = WTERMSIG(end.status);
        // The abbreviation comes without its prefix, "SEGV" for 11, and is null for an unknown
        // number, which then stands alone in the brackets.
        const char* name = sigabbrev_np(signal);
        return "the child was ended by signal " + (name != nullptr ? "SIG" + std::string(name) : "") + " (" +
               std::to_string(signal) + ")" +
               (firstReportKind(end.output).empty() ? "" : " after a report: " + firstReportKind(end.output));
    }
    if (!WIFEXITED(end.status))
        return "the child ended neither by exiting nor by a signal (wait status " + std::to_string(end.status) + ")";
    const int code = WEXITSTATUS(end.status);
    const std::string kind = firstReportKind(end.output);
    if (code != reportExitCode)
    {
        if (code == 0 && kind.empty())
            return "no report in " + std::to_string(rounds) + " rounds of the race: the child exited with 0";
        return "the child exited with code " + std::to_string(code) +
               (kind.empty() ? ", not the sanitizer's " + std::to_string(reportExitCode) + ", with no report"
                             : " after a report: " + kind);
    }
    if (kind != report)
        return "the child stopped at a report of another kind: \"" + kind + "\", not \"" + report + "\"";
    if (end.output.find(ourFrame) == std::string::npos)
        return "the child's " + report + " report does not name " + ourFrame + ": it is not the race of ours";
    return {};
}

void expectRaceReported(const std::string& raceTest, const std::string& ourFrame, const std::string& report, int rounds)
{
    std::vector<std::string> environment;
    std::string options;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // The pass's filter and shard index would leave the child's one test out.
        if (text.starts_with("GTEST_"))
            continue;
        // Taken out of the list and joined again below, so that the child gets a single
        // TSAN_OPTIONS: "history_size=4" becomes "history_size=4:halt_on_error=1:exitcode=66".
        if (text.starts_with("TSAN_OPTIONS="))
            options = text.substr(std::string("TSAN_OPTIONS=").size()) + ":";
        else
            environment.push_back(text);
    }
    // Later options win: the pass's own stay, apart from how a report ends the process.
    environment.push_back("TSAN_OPTIONS=" + options + "halt_on_error=1:exitcode=" + std::to_string(reportExitCode));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter alone would not run a disabled test, hence the second flag. With halt_on_error
    // the first report ends the child, so the remaining repeats run only while nothing has been
    // reported.
    const auto end = runChild({self, "--gtest_filter=" + raceTest, "--gtest_also_run_disabled_tests",
                               "--gtest_repeat=" + std::to_string(rounds)},
                              environment);
    ASSERT_TRUE(end.has_value()) << "the child " << self << " did not start: " << std::strerror(errno);
    const std::string unexpected = describeUnexpectedEnd(*end, ourFrame, report, rounds);
    EXPECT_EQ(unexpected, "") << "its output:\n" << end->output;
}
} // namespace kelm::test
