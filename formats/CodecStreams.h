#pragma once

#include "core/BinaryStream.h"

#include <cstddef>
#include <cstdint>

/** Stream access for the codec libraries' callbacks: C code calls them, so nothing may throw through, and a
    corrupt file's offsets must not make a stream grow (memory streams extend when set past their end). */
namespace kelm::files
{
/** Up to count bytes from the position; 0 at the end, on failure or when the stream throws. */
std::size_t readWithin(BinaryInputStream& stream, void* buffer, std::size_t count) noexcept;

/** Moves to an absolute offset inside the stream's bytes: false for a negative offset, an offset past the end
    of a stream whose size is known, a stream that cannot seek, a refused move or an exception. */
bool seekWithin(BinaryInputStream& stream, std::int64_t offset) noexcept;

/** The position, or -1 when the stream cannot tell or throws. */
std::int64_t tellWithin(BinaryInputStream& stream) noexcept;

/** The size, or -1 when the stream cannot tell or throws. */
std::int64_t sizeOf(BinaryInputStream& stream) noexcept;

/** Writes every byte; false when the stream accepted fewer or threw. */
bool writeAll(BinaryOutputStream& stream, const void* bytes, std::size_t count) noexcept;
} // namespace kelm::files
