#pragma once

#include "core/BinaryStream.h"
#include "core/Guid.h"
#include "core/MemoryStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

/** Streams and checks shared by the fuzz targets and the seed writer. */
namespace kelm::fuzz
{
/** Ids of a generic UBF container the seed writer makes beside the chain and anchor files: a list of records
    whose items hold a record chunk and a nested list of notes. */
inline constexpr Guid ubfRecordListType{0x2E9A61C3, 0x7B05, 0x4F1D, {0x8C, 0x33, 0x1A, 0x6E, 0x90, 0xB4, 0x27, 0x5D}};
inline constexpr Guid ubfRecordChunk{0x5A0D8E21, 0xC316, 0x4B7A, {0x9F, 0x42, 0x6D, 0x18, 0xE3, 0x05, 0xA9, 0x7C}};
inline constexpr Guid ubfNoteListType{0x91C47F0A, 0x2D68, 0x4E93, {0xB1, 0x5E, 0x07, 0xA2, 0xC8, 0x3F, 0x64, 0xD1}};
inline constexpr Guid ubfNoteChunk{0xE7380B54, 0x6A1F, 0x4C2E, {0x83, 0xD9, 0x52, 0x0B, 0x7E, 0x16, 0xF4, 0xA8}};

/** A memory stream holding the bytes, positioned at 0. */
inline std::shared_ptr<files::MemoryStream> memoryStreamOf(const std::uint8_t* data, std::size_t size)
{
    auto stream = std::make_shared<files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    stream->setPosition(0);
    return stream;
}

/** A forward-only stream that cannot tell its size and delivers at most a few bytes per call, as a pipe or a
    socket would, so readers take their bounded-piece paths. */
class UnsizedStream : public files::InputStream
{
public:
    UnsizedStream(const std::uint8_t* data, std::size_t size) : bytes(data, data + size) {}

    int read(void* buffer, int count) override
    {
        const std::size_t left = bytes.size() - position;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>({count, static_cast<std::int64_t>(left), 7}));
        if (count <= 0 || n == 0)
            return 0;
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return static_cast<int>(n);
    }

    bool setPosition(std::int64_t) override { return false; }
    std::int64_t getPosition() override { return static_cast<std::int64_t>(position); }
    std::int64_t getSize() override { return -1; }
    bool isSeekable() override { return false; }

private:
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

/** A property the parser must keep whatever its input; a broken one is reported like a crash. */
inline void check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
} // namespace kelm::fuzz
