#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kelm::editing
{
/** Asks the system to start putting a file's newly written bytes on the disk soon after they are written, from a
    thread of its own, so that they do not wait as dirty pages for a flush or the system's own flusher: a later
    fsync then has little left to do, and the writing thread spends no time on it. A hint only: the file's
    contents, size and write errors are as without it, and a hint that cannot be given (no such file, no thread)
    is dropped.

    The writer reports its progress with written(); those calls, isRunning and the destructor must not overlap
    (one writing thread, or the writer's own lock). The helper thread starts only once a whole window has been
    written, so small writers never start one. Not copyable. */
class WriteBehind
{
public:
    /** path: the file; startByte: where the writing starts; windowBytes: how far the writing must get past the
        last hint before the next one (at least 1). */
    WriteBehind(std::string path, std::int64_t startByte, std::int64_t windowBytes = std::int64_t{32} << 20);
    /** Stops the helper thread, waiting for a hint it is giving; hints not given yet are dropped. */
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    /** The bytes up to endByte have been written. Writing thread; never waits for the disk; starts the helper
        thread (allocates) on the first full window, then allocates nothing. */
    void written(std::int64_t endByte) noexcept;

    /** True once the helper thread runs. */
    bool isRunning() const noexcept { return helper.joinable(); }

private:
    void run() noexcept;

    std::string path;
    std::int64_t window;
    std::int64_t begin;
    std::int64_t hinted;
    bool failed = false;
    std::thread helper;
    std::mutex lock;
    std::condition_variable wake;
    std::int64_t target;
    bool stopping = false;
};
} // namespace kelm::editing
