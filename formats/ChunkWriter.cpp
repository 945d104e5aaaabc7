/*
 * Lays integers out in the requested byte order and sends them through writeBytes, which, like
 * seek, records a refusal in failed instead of returning it. A stream must be set first, since
 * writes and seeks dereference it.
 */
#include "formats/ChunkWriter.h"

#include "formats/ByteOrder.h"

#include <algorithm>

namespace kelm::files
{
void ChunkWriter::writeBytes(const void* data, std::size_t count)
{
    if (!writeExactly(*stream, data, static_cast<std::int64_t>(count)))
        failed = true;
}

void ChunkWriter::writeZeros(std::size_t count)
{
    // Sends zeros in pieces of at most 16 bytes: a count of 20 goes out as 16 and 4, a count of 0
    // writes nothing.
    static constexpr std::uint8_t zeros[16] = {};
    for (std::size_t done = 0; done < count;)
    {
        const std::size_t part = std::min(count - done, sizeof zeros);
        writeBytes(zeros, part);
        done += part;
    }
}

void ChunkWriter::writeLE16(std::uint16_t value)
{
    std::uint8_t raw[2];
    bytes::writeLE16(raw, value);
    writeBytes(raw, sizeof raw);
}

void ChunkWriter::writeLE32(std::uint32_t value)
{
    std::uint8_t raw[4];
    bytes::writeLE32(raw, value);
    writeBytes(raw, sizeof raw);
}

void ChunkWriter::writeLE64(std::uint64_t value)
{
    std::uint8_t raw[8];
    // The low half goes first, so both halves together form one little-endian field.
    bytes::writeLE32(raw, static_cast<std::uint32_t>(value));
    bytes::writeLE32(raw + 4, static_cast<std::uint32_t>(value >> 32));
    writeBytes(raw, sizeof raw);
}

void ChunkWriter::writeBE16(std::uint16_t value)
{
    const std::uint8_t raw[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    writeBytes(raw, sizeof raw);
}

void ChunkWriter::writeBE32(std::uint32_t value)
{
    std::uint8_t raw[4];
    bytes::writeBE32(raw, value);
    writeBytes(raw, sizeof raw);
}

void ChunkWriter::seek(std::int64_t position)
{
    if (!stream->setPosition(position))
        failed = true;
}
} // namespace kelm::files
