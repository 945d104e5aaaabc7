#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelm::test
{
/** Makes an existing folder one that no file can be created in, for as long as it lives, even for root (who ignores
    permission bits): as root the folder is marked immutable, otherwise its write permission is taken away. Both
    are undone at destruction, so the test's temporary folder can still be removed. */
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(std::string folderPath) : path(std::move(folderPath))
    {
        if (::geteuid() == 0)
            immutable = setImmutable(true);
        else
            madeReadOnly = ::chmod(path.c_str(), 0555) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (immutable)
            setImmutable(false);
        if (madeReadOnly)
            ::chmod(path.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    /** False when the file system or the process's rights did not allow it. */
    bool isReadOnly() const { return immutable || madeReadOnly; }

private:
    bool setImmutable(bool on) const
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done)
        {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(descriptor);
        return done;
    }

    std::string path;
    bool immutable = false;
    bool madeReadOnly = false;
};
} // namespace kelm::test
