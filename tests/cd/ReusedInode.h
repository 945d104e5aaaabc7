#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelm::test
{
/** Puts a new file holding text at path, a name a file just deleted from that folder had, with that file's inode
    number, as a file system that hands the lowest free inode of a group out first (ext4) does for the next file
    made there: makes empty files in the folder one at a time until one gets the inode (other processes may have
    taken the free inodes before it), writes the text into that one and renames it to path, then removes the rest.
    False, with nothing left behind, when none of maximumFiles got it: the file system never gives a number out
    again at once (tmpfs counts them up) or another process took it. */
inline bool makeFileWithInode(const std::filesystem::path& path, ino_t inode, const std::string& text,
                              int maximumFiles = 4096)
{
    std::vector<std::filesystem::path> made;
    bool placed = false;
    for (int i = 0; i < maximumFiles && !placed; ++i)
    {
        auto candidate = path.parent_path() / ("inode-probe-" + std::to_string(i));
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0)
            break;
        struct stat info
        {
        };
        if (::fstat(descriptor, &info) == 0 && info.st_ino == inode)
            placed = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                     ::rename(candidate.c_str(), path.c_str()) == 0;
        ::close(descriptor);
        if (!placed)
            made.push_back(std::move(candidate));
    }
    for (const auto& file : made)
        ::unlink(file.c_str());
    return placed;
}
} // namespace kelm::test
