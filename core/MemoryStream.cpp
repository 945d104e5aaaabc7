/*
 * Keeps a byte buffer that write and setPosition extend through setBufferLength, which is the only
 * place that allocates. Three lengths stay ordered: size, the data written, is at most length, the
 * addressable part, which is at most capacity, the block allocated.
 */
#include "core/MemoryStream.h"

#include "core/LargeBlockAllocator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kelm::files
{
MemoryStream::~MemoryStream()
{
    // The block must be released with the capacity it was allocated with, since that size decides
    // how it is freed.
    freeLargeBlock(storage, capacity);
}

void MemoryStream::setBufferLength(std::int64_t newLength)
{
    if (newLength < 0 || static_cast<std::uint64_t>(newLength) > std::numeric_limits<std::size_t>::max() / 4)
        throw std::bad_alloc();
    const auto wanted = static_cast<std::size_t>(newLength);
    if (wanted > capacity)
    {
        // Geometric growth keeps a run of small appends linear in time.
        const std::size_t newCapacity = std::max(wanted, capacity * 2);
        // Allocated before the old block is released, so a failure here leaves the stream as it
        // was.
        char* grown = static_cast<char*>(allocateLargeBlock(newCapacity));
        if (length > 0)
            std::memcpy(grown, storage, length);
        freeLargeBlock(storage, capacity);
        storage = grown;
        capacity = newCapacity;
        zeroFrom = isZeroFilledBlock(newCapacity) ? length : newCapacity;
    }
    // Clears only what is not known to be zero. A first write of 10 bytes asks for 1034, and a
    // block from operator new then has all 1034 cleared; a freshly mapped block needs none of it.
    if (wanted > length && length < zeroFrom)
        std::memset(storage + length, 0, std::min(wanted, zeroFrom) - length);
    zeroFrom = std::max(zeroFrom, wanted);
    length = wanted;
}

int MemoryStream::write(const void* data, int count)
{
    if (count <= 0)
        return 0;
    if (position + count > getBufferLength())
        setBufferLength(position + count + growthStep);
    std::memcpy(storage + position, data, static_cast<std::size_t>(count));
    position += count;
    size = std::max(size, position);
    return count;
}

int MemoryStream::read(void* data, int count)
{
    if (count <= 0 || position >= size)
        return 0;
    const auto n = static_cast<int>(std::min<std::int64_t>(count, size - position));
    std::memcpy(data, storage + position, static_cast<std::size_t>(n));
    position += n;
    return n;
}

bool MemoryStream::setPosition(std::int64_t newPosition)
{
    if (newPosition < 0)
        return false;
    // Far beyond any memory; also keeps position + count + growthStep from overflowing.
    if (newPosition > std::numeric_limits<std::int64_t>::max() / 4)
        throw std::bad_alloc();
    // This can also shorten the buffer: with size 10 and length 5024, position 20 gives length
    // 1044. No data is lost, as the new length still exceeds size.
    if (newPosition > size)
        setBufferLength(newPosition + growthStep);
    position = newPosition;
    return true;
}

std::vector<char> MemoryStream::toVector() const
{
    return std::vector<char>(storage, storage + size);
}
} // namespace kelm::files
