#pragma once

#include "core/BinaryStream.h"
#include "core/Guid.h"
#include "core/MappedStream.h"
#include "core/PropertyContainer.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/** UBF, the system's chunked binary container (chain files, saved clip state).

    Layout, little-endian: the magic "UBRF", then chunks back to back. A chunk is a
    16-byte GUID (Guid::toBytes form), a signed 64-bit payload size and the payload.
    A list chunk has the GUID ubfListGuid and a payload of a 16-byte item-type GUID,
    a signed 32-bit count of the chunks directly inside it (a nested list counts as
    one) and those chunks. What other GUIDs mean is up to the users. */
namespace kelm::files
{
/** {3CD5023F-E5D9-4576-901F-9211E77F7273} */
inline constexpr Guid ubfListGuid{0x3CD5023F, 0xE5D9, 0x4576, {0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73}};

/** Writes a UBF container onto a seekable output stream, going back to fill in each
    chunk's size (and each list's count) when it is finished. begin/end calls nest
    properly. Not thread-safe. */
class UbfWriter
{
public:
    UbfWriter() = default;
    UbfWriter(const UbfWriter&) = delete;
    UbfWriter& operator=(const UbfWriter&) = delete;

    /** Keeps the stream, resets the item count and writes the magic; true when all 4
        bytes were written. */
    bool open(std::shared_ptr<BinaryOutputStream> stream);

    /** Writes the chunk header with a zero size and returns a write window starting at
        the payload. The payload may go through the window or straight to the stream;
        either way it must end at the stream's position when endChunk is called. Empty
        pointer (nothing opened) when there is no stream or the header was not
        written in full. */
    std::shared_ptr<MappedOutputStream> beginChunk(const Guid& id);

    /** Fills in the innermost open chunk's size and counts it as an item of the
        enclosing list. False when no plain chunk is open (a list is closed with
        endList) or the size could not be written. */
    bool endChunk();

    /** A whole chunk from count bytes. False when not all of them were written; the
        chunk then stays open and the caller abandons the file. */
    bool writeChunk(const Guid& id, const void* bytes, std::int64_t count);

    /** Opens a list of the given item type. False when the header was not written. */
    bool beginList(const Guid& itemType);

    /** Fills in the innermost open list's size and item count; the list becomes one
        item of its parent. False when no list is open or writing failed. */
    bool endList();

    /** For each (chunk GUID, property id) in order whose id the container has, one
        chunk holding the property's byte form (Variant::toBytes); absent ids are
        skipped. Stops with false at the first chunk not written completely. */
    bool writeProperties(const PropertyContainer& container, const std::vector<std::pair<Guid, int>>& chunks);

    const std::shared_ptr<BinaryOutputStream>& getStream() const { return stream; }

private:
    struct OpenChunk
    {
        std::int64_t payloadStart;
        bool isList;
    };

    bool openChunk(const Guid& id, bool isList);
    bool finishChunk(bool isList);

    std::shared_ptr<BinaryOutputStream> stream;
    std::vector<OpenChunk> openChunks;
    std::vector<int> savedItemCounts;
    int itemCount = 0;
};

/** Walks a UBF container on an input stream. The reader looks at one region at a
    time (the whole container after open, a list's items after enterList) with a
    cursor on the next chunk header to examine.

    Reading a list's items: enterList; per item findChunk(item GUID, false), read the
    window, skipChunk; then leaveChunk. Every enterList is followed by exactly one
    leaveChunk, whatever it returned.

    The reader trusts no size: a chunk size that is negative or runs past its region,
    or a header cut short, ends the search as if nothing further were there, so a
    corrupt container reads as shorter, never loops and never seeks backwards.
    Not thread-safe; the stream must be seekable. */
class UbfReader
{
public:
    UbfReader() = default;
    UbfReader(const UbfReader&) = delete;
    UbfReader& operator=(const UbfReader&) = delete;

    /** Keeps the stream and checks the magic. True (region = everything after the
        magic, cursor at its start) when the stream starts with "UBRF"; false
        otherwise, and the reader must not be used. */
    bool open(std::shared_ptr<BinaryInputStream> stream);

    /** The next chunk with this GUID in the current region, from the region start when
        fromStart is set, else from the cursor. Found with a payload: a read window on
        the payload; the cursor stays on the chunk's header (skipChunk moves past
        it). Not found, or found with an empty payload: empty pointer, and the cursor
        goes back to the region start. */
    std::shared_ptr<MappedInputStream> findChunk(const Guid& id, bool fromStart);

    /** Moves the cursor past the chunk at the cursor (to the region end when its size
        is corrupt). */
    void skipChunk();

    /** Finds a list of this item type in the current region, enters it and returns its
        item count; 0 when there is none (or its size or count is impossible). Always
        pushes one region entry, found or not; when none was found, leaving it puts the
        cursor at the region end. */
    int enterList(const Guid& itemType, bool fromStart);

    /** Returns to the region and cursor saved by the matching enterList. False when
        nothing is entered. */
    bool leaveChunk();

private:
    struct Region
    {
        std::int64_t start;
        std::int64_t length;
        std::int64_t cursor;
    };

    std::int64_t regionEnd() const { return start + length; }
    /** Reads the header at the cursor; false when it is cut short or its size is
        negative or runs past the region. */
    bool readHeader(Guid& id, std::int64_t& size);
    /** Moves the cursor to the next chunk with this GUID; false when none is left. */
    bool seekTo(const Guid& id, std::int64_t& size);

    std::shared_ptr<BinaryInputStream> stream;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t cursor = 0;
    std::vector<Region> savedRegions;
};
} // namespace kelm::files
