/*
 * Ties a file to its path, device, inode, generation and birth time in one line of text, and later
 * deletes the file at that path if all of these still match. The line is the path, a tab and four
 * decimal numbers joined by colons; the writing and the parsing code must keep the same order of
 * numbers. Both the recording and the removal read the identity through an open descriptor with
 * identityOf, so the two sides compare like with like.
 */
#include "cd/UnfinishedFile.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelm::cd
{
namespace
{
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    /** 0 where the file system keeps none. */
    std::uint64_t generation = 0;
    /** Nanoseconds since the epoch; 0 where the file system keeps none. */
    std::uint64_t birth = 0;

    // All four fields must match, zeros included: a value the file system did not keep at
    // recording must be absent at removal too.
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(int descriptor)
{
    struct statx info
    {
    };
    // AT_EMPTY_PATH with an empty name asks about the descriptor itself, so a rename of the path
    // in the meantime does not matter.
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
        !S_ISREG(info.stx_mode))
        return std::nullopt;
    FileIdentity identity;
    // Major number in the high 32 bits, minor in the low: 8 and 1 give 8 x 2^32 + 1 = 34359738369.
    identity.device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    if ((info.stx_mask & STATX_BTIME) != 0)
        identity.birth = static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1'000'000'000u + info.stx_btime.tv_nsec;
    // The kernel writes an int through the pointer.
    long generation = 0;
    // A refused request is no error and leaves the generation 0. The cast keeps the low 32 bits,
    // so a negative int is not sign-extended.
    if (::ioctl(descriptor, FS_IOC_GETVERSION, &generation) == 0)
        identity.generation = static_cast<std::uint32_t>(generation);
    return identity;
}

constexpr char separator = '\t';

/** The path and identity of a record, or nothing when text is none. */
std::optional<std::pair<std::string, FileIdentity>> parse(std::string_view text)
{
    // The numbers hold no tab, so the last one ends the path.
    const auto at = text.rfind(separator);
    if (at == std::string_view::npos || at == 0 || text.front() != '/')
        return std::nullopt;
    FileIdentity identity;
    auto* next = text.data() + at + 1;
    const auto* end = text.data() + text.size();
    for (auto* field : {&identity.device, &identity.inode, &identity.generation, &identity.birth})
    {
        if (field != &identity.device)
        {
            if (next == end || *next != ':')
                return std::nullopt;
            ++next;
        }
        // For an unsigned field from_chars refuses a sign, an empty number and one too large for
        // 64 bits, so each makes the whole text invalid.
        const auto [stop, error] = std::from_chars(next, end, *field);
        if (error != std::errc())
            return std::nullopt;
        next = stop;
    }
    // Text left after the fourth number means this is no record.
    if (next != end)
        return std::nullopt;
    return std::make_pair(std::string(text.substr(0, at)), identity);
}
} // namespace

std::string recordUnfinishedFile(int descriptor, const std::string& path)
{
    const auto identity = identityOf(descriptor);
    // The tab is the separator and a newline would break the one-line form, so a path holding
    // either gets no record.
    if (!identity || path.empty() || path.front() != '/' || path.find_first_of("\t\n") != std::string::npos)
        return {};
    return path + separator + std::to_string(identity->device) + ":" + std::to_string(identity->inode) + ":" +
           std::to_string(identity->generation) + ":" + std::to_string(identity->birth);
}

bool isUnfinishedFileRecord(const std::string& text)
{
    return parse(text).has_value();
}

bool removeUnfinishedFile(const std::string& record)
{
    const auto parsed = parse(record);
    if (!parsed)
        return false;
    const auto& [path, recorded] = *parsed;
    // Non-blocking: whatever now has the name (a pipe, a device) is looked at, never waited for.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return false;
    const auto found = identityOf(descriptor);
    ::close(descriptor);
    // An identity that could not be read is an empty optional, which never equals the recorded
    // one, so the unlink is skipped.
    return found == recorded && ::unlink(path.c_str()) == 0;
}
} // namespace kelm::cd
