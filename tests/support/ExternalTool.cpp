/*
 * Looks up command-line tools on PATH and runs them as child processes, gathering what they print.
 * Both forms of runToolCollecting pass through spawnCollecting and differ only in the environment
 * they hand over; runTool builds on the first and keeps just the output of a successful run. A run
 * blocks the caller until the tool has ended, with no time limit.
 */
#include "ExternalTool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace kelm::test
{
bool isToolAvailable(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    // Walks the entries between colons. With "/bin:/usr/bin" (13 characters) the first pass ends
    // at 4 and the next starts at 5; find then gives npos, which min turns into 13, and start
    // becomes 14 and ends the loop.
    for (std::size_t start = 0; start <= dirs.size();)
    {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // Empty entries are skipped, so an unset PATH finds nothing.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string describeMissingTools(const std::vector<std::string>& names)
{
    std::string missing;
    for (const auto& name : names)
        if (!isToolAvailable(name))
            missing += (missing.empty() ? "" : ", ") + name;
    return missing.empty() ? missing : "not installed: " + missing + " (scripts/setup installs it)";
}

namespace
{
// The environment must be an array of "NAME=value" pointers ended by a null pointer. Gives nothing
// for empty args, a failed pipe or spawn, or a tool ended by a signal.
std::optional<ToolResult> spawnCollecting(const std::vector<std::string>& args, char* const* envp)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the tool; the copies that adddup2 makes as
    // its standard output and error stay open.
    if (args.empty() || pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    if (pipe2(err, O_CLOEXEC) != 0)
    {
        close(out[0]);
        close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // These pointers borrow from args, which must stay unchanged until the spawn.
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends, or the reads below would never meet the end of the
    // pipes and the loop would not finish.
    close(out[1]);
    close(err[1]);

    ToolResult result;
    if (spawned == 0)
    {
        // Both pipes are drained together, so a tool that fills one while we wait on the other cannot stall.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        std::uint8_t buffer[65536];
        while (open > 0 && poll(fds, 2, -1) > 0)
            for (auto& fd : fds)
            {
                if (fd.fd < 0 || fd.revents == 0)
                    continue;
                // A hang-up also sets revents; read then returns what is left and finally 0.
                const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
                if (n <= 0)
                {
                    // poll ignores negative descriptors, so the finished pipe no longer wakes it.
                    fd.fd = -1;
                    --open;
                }
                else if (&fd == &fds[0])
                    result.output.insert(result.output.end(), buffer, buffer + n);
                else
                    result.errors.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            }
    }
    close(out[0]);
    close(err[0]);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    // Waiting also reaps the child, which would otherwise remain as a zombie.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return std::nullopt;
    result.exitCode = WEXITSTATUS(status);
    return result;
}
} // namespace

std::optional<ToolResult> runToolCollecting(const std::vector<std::string>& args)
{
    return spawnCollecting(args, environ);
}

std::optional<ToolResult> runToolCollecting(const std::vector<std::string>& args,
                                            const std::vector<std::string>& environment)
{
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    // An empty environment leaves just this terminator, and the tool starts without variables.
    envp.push_back(nullptr);
    return spawnCollecting(args, envp.data());
}

std::optional<std::vector<std::uint8_t>> runTool(const std::vector<std::string>& args)
{
    auto result = runToolCollecting(args);
    if (!result || result->exitCode != 0)
        return std::nullopt;
    return std::move(result->output);
}
} // namespace kelm::test
