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

struct ToolResult
{
    int exitCode = -1;
    std::vector<std::uint8_t> output;
    std::string errors;
};

/** Runs the tool with standard input from /dev/null, collecting its standard output and standard error;
    nothing when it could not be started or did not exit normally. */
std::optional<ToolResult> runToolCollecting(const std::vector<std::string>& args);

/** The tool's standard output when it exited with 0; nothing otherwise. */
std::optional<std::vector<std::uint8_t>> runTool(const std::vector<std::string>& args);
} // namespace kelm::test
