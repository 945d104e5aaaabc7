#include "tests/support/TestPaths.h"

#include <deque>
#include <mutex>
#include <string>

// The only file of the tests compiled with the folders' absolute paths (set in tests/CMakeLists.txt).
#ifndef KELM_SOURCE_ROOT
#error "KELM_SOURCE_ROOT must name the source folder"
#endif
#ifndef KELM_BUILD_ROOT
#error "KELM_BUILD_ROOT must name the build folder"
#endif

namespace kelm::test
{
namespace
{
const char* under(const char* root, const char* relative)
{
    if (relative[0] == '/')
        return relative;
    // A deque never moves what it holds: each text stays where the caller was pointed.
    static std::mutex lock;
    static std::deque<std::string> paths;
    const std::lock_guard guard(lock);
    return paths.emplace_back(std::string(root) + "/" + relative).c_str();
}
} // namespace

const char* sourcePath(const char* relative)
{
    return under(KELM_SOURCE_ROOT, relative);
}

const char* buildPath(const char* relative)
{
    return under(KELM_BUILD_ROOT, relative);
}
} // namespace kelm::test
