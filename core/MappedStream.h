#pragma once

#include "core/BinaryStream.h"

#include <memory>
#include <mutex>

namespace kelm::files
{
/** A read window onto the region [begin, end) of a parent stream, with a position of
    its own (relative to begin). Each read seeks the parent and reads under the
    window's lock, so the pair is atomic against other calls on this window; windows
    created with the same shared lock are serialised against each other too. Reads are
    not clipped at the window's end: they go on into the parent's following bytes.
    Keeps its parent alive. */
class MappedInputStream : public InputStream
{
public:
    /** sharedLock: a mutex shared with the parent's other windows; null for one of its own. */
    MappedInputStream(std::shared_ptr<BinaryInputStream> parent, std::int64_t begin, std::int64_t end,
                      std::shared_ptr<std::mutex> sharedLock = nullptr);

    /** Reads count bytes of the parent at begin + position; the position advances by
        count whatever the parent delivered. Returns what the parent delivered; 0 (and
        no advance) when the parent cannot be positioned there. */
    int read(void* buffer, int count) override;

    /** Stores the position; the parent is not touched until the next read. Negative
        positions are refused. */
    bool setPosition(std::int64_t position) override;

    std::int64_t getPosition() override { return position; }

    /** end - begin, even when the parent is shorter. */
    std::int64_t getSize() override { return end - begin; }

    /** Closes the parent. */
    void close() override;

private:
    std::shared_ptr<std::mutex> lock;
    std::shared_ptr<BinaryInputStream> parent;
    std::int64_t begin;
    std::int64_t end;
    std::int64_t position = 0;
};

/** A write window that starts at a fixed position of a parent stream, with a position
    of its own (relative to begin). Locking as for MappedInputStream. Keeps its parent
    alive. */
class MappedOutputStream : public OutputStream
{
public:
    MappedOutputStream(std::shared_ptr<BinaryOutputStream> parent, std::int64_t begin,
                       std::shared_ptr<std::mutex> sharedLock = nullptr);

    /** Writes at begin + position of the parent and advances by the bytes it accepted;
        returns that count (0 when the parent cannot be positioned there). */
    int write(const void* buffer, int count) override;

    /** Stores the position and seeks the parent to begin + position. Negative
        positions are refused. */
    bool setPosition(std::int64_t position) override;

    std::int64_t getPosition() override { return position; }

    void flush() override {}

    /** Closes the parent. */
    void close() override;

private:
    std::shared_ptr<std::mutex> lock;
    std::shared_ptr<BinaryOutputStream> parent;
    std::int64_t begin;
    std::int64_t position = 0;
};
} // namespace kelm::files
