#pragma once

#include "CodecTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelm::test
{
/** The file ffmpeg makes from the arguments (its inputs, maps and codecs), in the test's temporary folder. */
inline std::string makeWithFfmpeg(const std::string& name, const std::vector<std::string>& args)
{
    const std::string path = codecTempPath(name);
    std::vector<std::string> command = {"ffmpeg", "-v", "error", "-nostdin"};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"-y", path});
    EXPECT_TRUE(runTool(command).has_value()) << name;
    return path;
}
} // namespace kelm::test
