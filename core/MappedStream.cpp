/*
 * Gives several users their own position on one parent stream. Before each transfer a window seeks
 * the parent to begin plus its own position, under a mutex, so windows may move the parent freely
 * between calls as long as they share that lock. The windows keep no data of their own.
 */
#include "core/MappedStream.h"

namespace kelm::files
{
// A null sharedLock is replaced by a new mutex, so lock can be dereferenced without a check.
MappedInputStream::MappedInputStream(std::shared_ptr<BinaryInputStream> parentStream, std::int64_t beginPosition,
                                     std::int64_t endPosition, std::shared_ptr<std::mutex> sharedLock)
    : lock(sharedLock ? std::move(sharedLock) : std::make_shared<std::mutex>()), parent(std::move(parentStream)),
      begin(beginPosition), end(endPosition)
{
}

int MappedInputStream::read(void* buffer, int count)
{
    if (count <= 0)
        return 0;
    std::lock_guard guard(*lock);
    // Reading from wherever the parent happens to stand would hand out wrong bytes.
    if (!parent->setPosition(begin + position))
        return 0;
    const int got = parent->read(buffer, count);
    position += count;
    return got;
}

bool MappedInputStream::setPosition(std::int64_t newPosition)
{
    if (newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

void MappedInputStream::close()
{
    parent->close();
}

MappedOutputStream::MappedOutputStream(std::shared_ptr<BinaryOutputStream> parentStream, std::int64_t beginPosition,
                                       std::shared_ptr<std::mutex> sharedLock)
    : lock(sharedLock ? std::move(sharedLock) : std::make_shared<std::mutex>()), parent(std::move(parentStream)),
      begin(beginPosition)
{
}

int MappedOutputStream::write(const void* buffer, int count)
{
    if (count <= 0)
        return 0;
    // Held over both seek and write, or another window could move the parent in between. With
    // begin 100 and position 20 the bytes land at 120.
    std::lock_guard guard(*lock);
    if (!parent->setPosition(begin + position))
        return 0;
    const int put = parent->write(buffer, count);
    if (put > 0)
        position += put;
    return put;
}

bool MappedOutputStream::setPosition(std::int64_t newPosition)
{
    if (newPosition < 0)
        return false;
    std::lock_guard guard(*lock);
    position = newPosition;
    // write seeks again itself, so it does not depend on this seek still holding.
    parent->setPosition(begin + position);
    return true;
}

void MappedOutputStream::close()
{
    // This reaches the parent itself, which other windows may still be using.
    parent->close();
}
} // namespace kelm::files
