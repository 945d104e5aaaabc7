#include "core/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kelm::files
{
void MemoryStream::resizeBuffer(std::int64_t length)
{
    if (length > static_cast<std::int64_t>(buffer.max_size()))
        throw std::bad_alloc();
    const auto wanted = static_cast<std::size_t>(length);
    // Growing by a little past each write must not reallocate every time: keep the
    // capacity geometric whatever the library's resize does.
    if (wanted > buffer.capacity())
        buffer.reserve(std::max(wanted, std::min(buffer.capacity() * 2, buffer.max_size())));
    buffer.resize(wanted);
}

int MemoryStream::write(const void* data, int count)
{
    if (count <= 0)
        return 0;
    if (position + count > getBufferLength())
        resizeBuffer(position + count + growthStep);
    std::memcpy(buffer.data() + position, data, static_cast<std::size_t>(count));
    position += count;
    size = std::max(size, position);
    return count;
}

int MemoryStream::read(void* data, int count)
{
    if (count <= 0 || position >= size)
        return 0;
    const auto n = static_cast<int>(std::min<std::int64_t>(count, size - position));
    std::memcpy(data, buffer.data() + position, static_cast<std::size_t>(n));
    position += n;
    return n;
}

bool MemoryStream::setPosition(std::int64_t newPosition)
{
    if (newPosition < 0)
        return false;
    // Far beyond any memory, and position + count + growthStep must not overflow.
    if (newPosition > std::numeric_limits<std::int64_t>::max() / 2)
        throw std::bad_alloc();
    if (newPosition > size)
        resizeBuffer(newPosition + growthStep);
    position = newPosition;
    return true;
}

std::vector<char> MemoryStream::toVector() const
{
    return std::vector<char>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}
} // namespace kelm::files
