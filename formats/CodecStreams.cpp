/*
 * Turns each stream exception into an ordinary failure value (0, false or -1) that a C callback
 * can pass on; the functions keep no state between calls.
 */
#include "formats/CodecStreams.h"

#include <algorithm>
#include <climits>

namespace kelm::files
{
std::size_t readWithin(BinaryInputStream& stream, void* buffer, std::size_t count) noexcept
{
    try
    {
        // The stream takes an int count, so a larger request is cut to INT_MAX and the caller sees
        // a short read.
        const int got = stream.read(buffer, static_cast<int>(std::min<std::size_t>(count, INT_MAX)));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    catch (...)
    {
        return 0;
    }
}

bool seekWithin(BinaryInputStream& stream, std::int64_t offset) noexcept
{
    try
    {
        if (offset < 0 || !stream.isSeekable())
            return false;
        // The end itself is a valid target; a negative size means unknown, and the decision is
        // then left to setPosition.
        const std::int64_t size = stream.getSize();
        if (size >= 0 && offset > size)
            return false;
        return stream.setPosition(offset);
    }
    catch (...)
    {
        return false;
    }
}

std::int64_t tellWithin(BinaryInputStream& stream) noexcept
{
    try
    {
        const std::int64_t position = stream.getPosition();
        return position >= 0 ? position : -1;
    }
    catch (...)
    {
        return -1;
    }
}

std::int64_t sizeOf(BinaryInputStream& stream) noexcept
{
    try
    {
        const std::int64_t size = stream.getSize();
        return size >= 0 ? size : -1;
    }
    catch (...)
    {
        return -1;
    }
}

bool writeAll(BinaryOutputStream& stream, const void* bytes, std::size_t count) noexcept
{
    try
    {
        return writeExactly(stream, bytes, static_cast<std::int64_t>(count));
    }
    catch (...)
    {
        return false;
    }
}
} // namespace kelm::files
