#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** Command-line tools (sox, flac, oggenc, ffmpeg ...) run by interoperability tests as child processes with
    argument vectors, never through a shell. */
namespace kelm::test
{
/** True when an executable of that name is on PATH. */
bool isToolAvailable(const std::string& name);

/** Empty when every tool is on PATH, else a sentence naming the missing ones. scripts/setup installs every tool
    the interoperability tests run, so a test asserts this is empty: a missing tool fails it rather than letting
    it pass untested. */
std::string describeMissingTools(const std::vector<std::string>& names);

struct ToolResult
{
    int exitCode = -1;
    std::vector<std::uint8_t> output;
    std::string errors;
};

/** Runs the tool with standard input from /dev/null, collecting its standard output and standard error;
    nothing when it could not be started or did not exit normally. */
std::optional<ToolResult> runToolCollecting(const std::vector<std::string>& args);
/** The same with the given environment ("NAME=value" entries) instead of this process's. */
std::optional<ToolResult> runToolCollecting(const std::vector<std::string>& args,
                                            const std::vector<std::string>& environment);

/** The tool's standard output when it exited with 0; nothing otherwise. */
std::optional<std::vector<std::uint8_t>> runTool(const std::vector<std::string>& args);
} // namespace kelm::test
