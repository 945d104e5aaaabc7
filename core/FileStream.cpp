/*
 * Wraps one POSIX file descriptor in the stream interfaces, with the kernel's file offset as the
 * only position. open stores the descriptor once its checks have passed, the other methods work on
 * it, and close resets it to -1, the value that means no file. Calls interrupted by a signal are
 * repeated, except in close. Failures come back as false or a short count, but the constructor,
 * getPosition and getSize throw.
 */
#include "core/FileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kelm::files
{
FileStream::FileStream(const std::string& path, int access, int disposition)
{
    // The destructor does not run when a constructor throws, so this relies on open leaving no
    // descriptor behind on failure.
    if (!open(path, access, disposition))
        throw std::invalid_argument("Invalid file name");
}

FileStream::~FileStream()
{
    close();
}

bool FileStream::open(const std::string& path, int access, int disposition)
{
    // The old file goes before the arguments are checked, so a failed open also leaves the stream
    // without a file.
    close();
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;

    int flags = O_CLOEXEC;
    switch (access)
    {
    case accessRead:
        flags |= O_RDONLY;
        break;
    case accessWrite:
        flags |= O_WRONLY;
        break;
    case accessReadWrite:
        flags |= O_RDWR;
        break;
    default:
        // A descriptor without transfer rights: enough to ask for the size.
        flags |= O_PATH;
        break;
    }
    // Linux ignores O_CREAT next to O_PATH, so a stream without transfer rights does not create a
    // file under openAlways.
    switch (disposition)
    {
    case openExisting:
        break;
    case openAlways:
        flags |= O_CREAT;
        break;
    case createNew:
        flags |= O_CREAT | O_EXCL;
        break;
    default:
        return false;
    }

    int fd = -1;
    do
        fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;

    struct stat info
    {
    };
    // Linux lets a folder be opened read-only, so folders have to be turned away after the open.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
    {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    return true;
}

int FileStream::read(void* buffer, int count)
{
    if (descriptor < 0 || count <= 0)
        return 0;
    auto* out = static_cast<char*>(buffer);
    int total = 0;
    // One call may deliver less than asked: with count 10, a first read of 6 makes the next one
    // ask for 4 at out + 6. If that one fails, the 6 are still returned.
    while (total < count)
    {
        const ssize_t got = ::read(descriptor, out + total, static_cast<std::size_t>(count - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<int>(got);
    }
    return total;
}

int FileStream::write(const void* buffer, int count)
{
    if (descriptor < 0 || count <= 0)
        return 0;
    const auto* in = static_cast<const char*>(buffer);
    int total = 0;
    while (total < count)
    {
        const ssize_t put = ::write(descriptor, in + total, static_cast<std::size_t>(count - total));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        total += static_cast<int>(put);
    }
    return total;
}

bool FileStream::setPosition(std::int64_t position)
{
    return descriptor >= 0 && position >= 0 && ::lseek(descriptor, static_cast<off_t>(position), SEEK_SET) >= 0;
}

std::int64_t FileStream::getPosition()
{
    const off_t position = descriptor >= 0 ? ::lseek(descriptor, 0, SEEK_CUR) : -1;
    if (position < 0)
        throw std::runtime_error("Unable to get file position from WIN32 API");
    return position;
}

std::int64_t FileStream::getSize()
{
    struct stat info
    {
    };
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0)
        throw std::runtime_error("Unable to get file size from WIN32 API");
    return info.st_size;
}

void FileStream::flush()
{
    sync();
}

bool FileStream::sync()
{
    if (descriptor < 0)
        return false;
    int result = 0;
    do
        result = ::fsync(descriptor);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool FileStream::setSize(std::int64_t bytes)
{
    if (descriptor < 0 || bytes < 0)
        return false;
    int result = 0;
    do
        result = ::ftruncate(descriptor, static_cast<off_t>(bytes));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void FileStream::close()
{
    // A second close, such as the destructor's after an explicit one, must stop here: the system
    // may have given the same number to another file by then.
    if (descriptor < 0)
        return;
    ::close(descriptor);
    descriptor = -1;
}
} // namespace kelm::files
