/*
 * Writes and reads nested chunk containers on a seekable stream. The writer puts down a header
 * with a zero size, remembers where the payload begins and goes back to patch the size when the
 * chunk closes; stacks of open chunks and of outer item counts carry the nesting. The reader steps
 * a cursor from header to header inside one region, and entering a list narrows that region to its
 * items until leaveChunk restores the outer one. Since the stream's position also moves while
 * payloads are read, each header read first seeks to the cursor.
 */
#include "core/Ubf.h"

#include <array>
#include <cstring>

namespace kelm::files
{
namespace
{
constexpr std::array<char, 4> magic{'U', 'B', 'R', 'F'};
constexpr std::int64_t headerSize = 24;
// Item-type GUID and item count.
constexpr std::int64_t listHeaderSize = 20;

bool writeGuid(BinaryOutputStream& stream, const Guid& id)
{
    const auto bytes = id.toBytes();
    return writeExactly(stream, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

bool readGuid(BinaryInputStream& stream, Guid& id)
{
    std::array<std::uint8_t, 16> bytes{};
    if (!readExactly(stream, bytes.data(), static_cast<std::int64_t>(bytes.size())))
        return false;
    id = Guid::fromBytes(bytes);
    return true;
}

// Writes value at position and returns to where the stream stood.
template <typename T>
bool patch(BinaryOutputStream& stream, std::int64_t position, const T& value, std::int64_t returnTo)
{
    // A failed write still falls through to the seek back, so the position is restored before the
    // failure is reported.
    const bool written = stream.setPosition(position) && writeValue(stream, value);
    return stream.setPosition(returnTo) && written;
}
} // namespace

bool UbfWriter::open(std::shared_ptr<BinaryOutputStream> output)
{
    stream = std::move(output);
    itemCount = 0;
    return stream != nullptr && writeExactly(*stream, magic.data(), magic.size());
}

bool UbfWriter::openChunk(const Guid& id, bool isList)
{
    if (stream == nullptr || !writeGuid(*stream, id) || !writeValue(*stream, std::int64_t{0}))
        return false;
    // Recorded only after the whole header went out, so a failed header leaves no entry to close.
    // The position now is the first payload byte, from which finishChunk derives both patch
    // locations.
    openChunks.push_back({stream->getPosition(), isList});
    return true;
}

bool UbfWriter::finishChunk(bool isList)
{
    if (openChunks.empty() || openChunks.back().isList != isList)
        return false;
    const std::int64_t end = stream->getPosition();
    const std::int64_t payloadStart = openChunks.back().payloadStart;
    openChunks.pop_back();
    // The size is the last 8 bytes of the header. A chunk begun at offset 4 has its payload at 28;
    // with 10 payload bytes the end is 38, and 10 is written at offset 20.
    bool written = patch(*stream, payloadStart - 8, end - payloadStart, end);
    if (isList)
    {
        // The count sits behind the 16-byte item type. The patch comes first in the expression so
        // that it is attempted even when the size patch failed.
        written = patch(*stream, payloadStart + 16, std::int32_t{itemCount}, end) && written;
        itemCount = savedItemCounts.back();
        savedItemCounts.pop_back();
    }
    // Runs after a list has restored its parent's count, so the closed list adds one to the parent
    // and not to itself.
    ++itemCount;
    return written;
}

std::shared_ptr<MappedOutputStream> UbfWriter::beginChunk(const Guid& id)
{
    if (!openChunk(id, false))
        return nullptr;
    return std::make_shared<MappedOutputStream>(stream, openChunks.back().payloadStart);
}

bool UbfWriter::endChunk()
{
    return finishChunk(false);
}

bool UbfWriter::writeChunk(const Guid& id, const void* bytes, std::int64_t count)
{
    if (!openChunk(id, false))
        return false;
    if (!writeExactly(*stream, bytes, count))
        return false;
    return endChunk();
}

bool UbfWriter::beginList(const Guid& itemType)
{
    if (!openChunk(ubfListGuid, true))
        return false;
    // Pushed before the item type and count are written, so a list entry in openChunks has its
    // saved count even if those writes fail.
    savedItemCounts.push_back(itemCount);
    itemCount = 0;
    return writeGuid(*stream, itemType) && writeValue(*stream, std::int32_t{0});
}

bool UbfWriter::endList()
{
    return finishChunk(true);
}

bool UbfWriter::writeProperties(const PropertyContainer& container, const std::vector<std::pair<Guid, int>>& chunks)
{
    for (const auto& [id, property] : chunks)
    {
        if (!container.hasProperty(property))
            continue;
        const std::vector<char> bytes = container.getProperty(property).toBytes();
        if (!writeChunk(id, bytes.data(), static_cast<std::int64_t>(bytes.size())))
            return false;
    }
    return true;
}

bool UbfReader::open(std::shared_ptr<BinaryInputStream> input)
{
    stream = std::move(input);
    if (stream == nullptr)
        return false;
    std::array<char, 4> head{};
    if (!stream->setPosition(0) || !readExactly(*stream, head.data(), head.size()) || head != magic)
        return false;
    const std::int64_t size = getBytesLeft(*stream);
    if (size < 0)
        return false;
    start = static_cast<std::int64_t>(magic.size());
    length = size;
    cursor = start;
    return true;
}

bool UbfReader::readHeader(Guid& id, std::int64_t& size)
{
    if (regionEnd() - cursor < headerSize || !stream->setPosition(cursor) || !readGuid(*stream, id) ||
        !readValue(*stream, size))
        return false;
    // Compares with the space left instead of adding size to the cursor, which could overflow for
    // a huge corrupt size. The check above keeps the right-hand side from being negative.
    return size >= 0 && size <= regionEnd() - cursor - headerSize;
}

// On success the cursor stays on the header while the stream stands at the payload, which
// enterList relies on to read the item type directly.
bool UbfReader::seekTo(const Guid& id, std::int64_t& size)
{
    Guid found;
    while (cursor < regionEnd())
    {
        if (!readHeader(found, size))
            return false;
        if (found == id)
            return true;
        // With size at least zero, each step advances by 24 bytes or more, so the loop must end.
        cursor += headerSize + size;
    }
    return false;
}

std::shared_ptr<MappedInputStream> UbfReader::findChunk(const Guid& id, bool fromStart)
{
    if (stream == nullptr)
        return nullptr;
    if (fromStart)
        cursor = start;
    std::int64_t size = 0;
    if (!seekTo(id, size) || size <= 0)
    {
        cursor = start;
        stream->setPosition(start);
        return nullptr;
    }
    const std::int64_t payload = cursor + headerSize;
    return std::make_shared<MappedInputStream>(stream, payload, payload + size);
}

void UbfReader::skipChunk()
{
    if (stream == nullptr)
        return;
    Guid id;
    std::int64_t size = 0;
    // An unreadable header gives no distance to skip, so the rest of the region is given up.
    cursor = readHeader(id, size) ? cursor + headerSize + size : regionEnd();
    stream->setPosition(cursor);
}

int UbfReader::enterList(const Guid& itemType, bool fromStart)
{
    if (fromStart)
        cursor = start;
    std::int64_t size = 0;
    while (stream != nullptr && seekTo(ubfListGuid, size) && size >= listHeaderSize)
    {
        const std::int64_t payload = cursor + headerSize;
        Guid type;
        std::int32_t count = 0;
        if (!readGuid(*stream, type) || !readValue(*stream, count))
            break;
        if (type != itemType)
        {
            // Steps over the whole list, so lists nested inside one of another type are not found
            // from here.
            cursor = payload + size;
            continue;
        }
        // Every item needs at least a header, so a larger count is corrupt (and would
        // make callers that size arrays by it allocate without bound).
        if (count < 0 || count > (size - listHeaderSize) / headerSize)
            break;
        // The saved cursor points behind the list, where the outer search resumes. For a payload
        // at 28 of size 68, it is 96, and the inner region starts at 48 with length 48, room for
        // at most two items.
        savedRegions.push_back({start, length, payload + size});
        start = payload + listHeaderSize;
        length = size - listHeaderSize;
        cursor = start;
        return count;
    }
    // Keeps the pairing with leaveChunk when nothing was entered; the region itself stays as it
    // was.
    savedRegions.push_back({start, length, regionEnd()});
    cursor = start;
    return 0;
}

bool UbfReader::leaveChunk()
{
    if (savedRegions.empty())
        return false;
    const Region region = savedRegions.back();
    savedRegions.pop_back();
    start = region.start;
    length = region.length;
    cursor = region.cursor;
    if (stream != nullptr)
        stream->setPosition(cursor);
    return true;
}
} // namespace kelm::files
