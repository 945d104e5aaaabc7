/*
 * Moves exact byte counts through streams whose single calls may transfer less than asked. The
 * read and write loops repeat until the count is met or a call makes no progress, and the block
 * and string helpers are built on them, with a 32-bit length in front of each string. Nothing is
 * rewound on failure, so the stream position may already have moved when false comes back.
 */
#include "core/BinaryStream.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace kelm::files
{
namespace
{
// Large enough to keep the per-call overhead small, small enough that a corrupt count
// costs at most this much memory beyond what the stream really holds.
constexpr std::int64_t blockPiece = 1 << 20;
} // namespace

std::int64_t getBytesLeft(BinaryInputStream& stream)
{
    try
    {
        if (!stream.isSeekable())
            return -1;
        const std::int64_t size = stream.getSize();
        const std::int64_t position = stream.getPosition();
        if (size < 0 || position < 0)
            return -1;
        // A position beyond the end counts as nothing left: size 100 at position 120 gives 0,
        // since a negative result would read as unknown.
        return std::max<std::int64_t>(0, size - position);
    }
    catch (const std::exception&)
    {
        return -1;
    }
}

bool readExactly(BinaryInputStream& stream, void* buffer, std::int64_t count)
{
    if (count < 0)
        return false;
    auto* out = static_cast<char*>(buffer);
    while (count > 0)
    {
        // One read call takes an int, so a count of 3,000,000,000 starts with a request for
        // 2,147,483,647 bytes.
        const int piece = static_cast<int>(std::min<std::int64_t>(count, INT_MAX));
        const int got = stream.read(out, piece);
        // Zero must end the loop as well, or a stream at its end would be asked forever.
        if (got <= 0)
            return false;
        out += got;
        count -= got;
    }
    return true;
}

bool writeExactly(BinaryOutputStream& stream, const void* buffer, std::int64_t count)
{
    if (count < 0)
        return false;
    const auto* in = static_cast<const char*>(buffer);
    while (count > 0)
    {
        const int piece = static_cast<int>(std::min<std::int64_t>(count, INT_MAX));
        const int put = stream.write(in, piece);
        if (put <= 0)
            return false;
        in += put;
        count -= put;
    }
    return true;
}

bool readBlock(BinaryInputStream& stream, std::int64_t count, std::vector<char>& bytes)
{
    bytes.clear();
    if (count < 0)
        return false;
    const std::int64_t left = getBytesLeft(stream);
    // When the length is unknown (-1) this test is skipped, and the piecewise loop below is what
    // limits the allocation.
    if (left >= 0 && count > left)
        return false;
    bytes.reserve(static_cast<std::size_t>(std::min(count, blockPiece)));
    while (static_cast<std::int64_t>(bytes.size()) < count)
    {
        // A count of 2,500,000 is read as 1,048,576, 1,048,576 and 402,848 bytes; the buffer grows
        // again only after the previous piece arrived in full.
        const std::int64_t piece = std::min<std::int64_t>(count - static_cast<std::int64_t>(bytes.size()), blockPiece);
        const std::size_t offset = bytes.size();
        bytes.resize(offset + static_cast<std::size_t>(piece));
        if (!readExactly(stream, bytes.data() + offset, piece))
        {
            bytes.clear();
            return false;
        }
    }
    return true;
}

bool readString(BinaryInputStream& stream, std::string& text)
{
    text.clear();
    std::int32_t length = 0;
    std::vector<char> bytes;
    if (!readValue(stream, length) || !readBlock(stream, length, bytes))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool writeString(BinaryOutputStream& stream, const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    const auto length = static_cast<std::int32_t>(text.size());
    // If the characters fail after the length was accepted, the length stays in the stream.
    return writeValue(stream, length) && writeExactly(stream, text.data(), length);
}
} // namespace kelm::files
