/*
 * Makes a uniquely named folder and points the environment at it, then deletes the tree; an empty
 * root marks failure and tells the destructor to do nothing.
 */
#include "tests/support/PrivateTestFolders.h"

#include <cstdlib>
#include <string>

namespace kelm::test
{
PrivateTestFolders::PrivateTestFolders()
{
    namespace fs = std::filesystem;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelm-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr)
        return;
    root = made;
    fs::create_directories(root / "config");
    setenv("TMPDIR", root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
}

PrivateTestFolders::~PrivateTestFolders()
{
    if (root.empty())
        return;
    // Taking an error_code, remove_all reports a file system failure instead of throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
} // namespace kelm::test
