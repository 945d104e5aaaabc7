#pragma once

#include <filesystem>

namespace kelm::test
{
/** A private temporary folder for one test process: while alive, TMPDIR and HOME
    point at it and XDG_CONFIG_HOME at its "config" folder, so no test writes into
    the user's real folders. Removed with everything in it on destruction. */
class PrivateTestFolders
{
public:
    PrivateTestFolders();
    ~PrivateTestFolders();
    PrivateTestFolders(const PrivateTestFolders&) = delete;
    PrivateTestFolders& operator=(const PrivateTestFolders&) = delete;

    /** False when the folder could not be made; the environment is then unchanged. */
    bool isValid() const { return !root.empty(); }
    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
};
} // namespace kelm::test
