#include "editing/WriteBehind.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace kelm::editing
{
WriteBehind::WriteBehind(std::string filePath, std::int64_t startByte, std::int64_t windowBytes)
    : path(std::move(filePath)), window(std::max<std::int64_t>(1, windowBytes)), begin(startByte), hinted(startByte),
      target(startByte)
{
}

WriteBehind::~WriteBehind()
{
    if (!helper.joinable())
        return;
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_one();
    helper.join();
}

void WriteBehind::written(std::int64_t endByte) noexcept
{
    if (failed || endByte - hinted < window)
        return;
    hinted = endByte;
    if (!helper.joinable())
    {
        try
        {
            helper = std::thread([this] { run(); });
        }
        catch (...)
        {
            // No thread (no resources for one): the writing goes on without hints.
            failed = true;
            return;
        }
    }
    {
        std::lock_guard guard(lock);
        target = endByte;
    }
    wake.notify_one();
}

void WriteBehind::run() noexcept
{
#if defined(__linux__)
    // A descriptor of its own: the writer's stream keeps its descriptor to itself, and the hint works on the
    // file's pages whichever descriptor names it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::int64_t from = begin;;)
    {
        std::int64_t to;
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return stopping || target > from; });
            if (stopping)
                break;
            to = target;
        }
        if (descriptor >= 0)
            ::sync_file_range(descriptor, from, to - from, SYNC_FILE_RANGE_WRITE);
        from = to;
    }
    if (descriptor >= 0)
        ::close(descriptor);
#else
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return stopping; });
#endif
}
} // namespace kelm::editing
