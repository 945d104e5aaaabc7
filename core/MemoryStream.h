#pragma once

#include "core/BinaryStream.h"

#include <cstddef>
#include <vector>

namespace kelm::files
{
/** A growable in-memory stream with one position shared by reading and writing.

    The size is the highest end of any write; the buffer is usually longer. A write
    that runs past the buffer grows it to position + count + growthStep bytes (new
    bytes zero), and setting the position past the size grows it to position +
    growthStep, so everything between the old data and a later write reads as zero.
    The storage behind the buffer grows geometrically, so a run of appends costs linear
    time, and big buffers use huge pages where the system offers them.

    Not thread-safe; not copyable (share it through std::shared_ptr). Allocation
    failure propagates as std::bad_alloc. */
class MemoryStream : public OutputStream, public InputStream
{
public:
    static constexpr int growthStep = 1024;

    MemoryStream() = default;
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    /** Copies count bytes at the position and advances it; returns count (0 for
        count <= 0). */
    int write(const void* buffer, int count) override;

    /** Copies up to count bytes from the position (no further than the size) and
        advances by what was copied. */
    int read(void* buffer, int count) override;

    /** Any position from 0 on; a negative one is refused (false, nothing changes).
        Past the size the buffer grows (zero-filled); the size stays. */
    bool setPosition(std::int64_t position) override;

    std::int64_t getPosition() override { return position; }
    std::int64_t getSize() override { return size; }
    bool isSeekable() override { return true; }
    void flush() override {}
    void close() override {}

    /** The data, valid until the next write or setPosition; getSize() bytes. */
    const char* getData() const { return storage; }

    /** A copy of the data [0, size). */
    std::vector<char> toVector() const;

    /** The buffer's length in bytes (what has been made addressable, not the data). */
    std::int64_t getBufferLength() const { return static_cast<std::int64_t>(length); }

private:
    void setBufferLength(std::int64_t newLength);

    char* storage = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    // Every byte of the storage from here to the capacity is known to be zero, so
    // growing over fresh mapped memory needs no clearing.
    std::size_t zeroFrom = 0;
    std::int64_t position = 0;
    std::int64_t size = 0;
};
} // namespace kelm::files
