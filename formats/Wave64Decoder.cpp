/*
 * Opens Wave64 files by walking their chunks, each named by a GUID and sized in 64 bits.
 * parseStream needs readHeader to succeed first, since the data size is divided by blockAlign, and
 * then reads the data extent, the INFO list and, with an anchor target, the markers. The methods
 * share the stream's position: findChunk leaves it at the payload it found, and the next read goes
 * on from there. The searches for the format, data and marker chunks each restart at the first
 * chunk, so the chunks' order in the file does not matter.
 */
#include "formats/Wave64Decoder.h"

#include "formats/AudioFileProperty.h"
#include "formats/ByteOrder.h"
#include "formats/TextEncoding.h"
#include "formats/WaveFormat.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kelm::files
{
namespace
{
std::uint64_t readLE64(const std::uint8_t* p)
{
    // Each half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return static_cast<std::uint64_t>(bytes::readLE32(p)) | (static_cast<std::uint64_t>(bytes::readLE32(p + 4)) << 32);
}

bool isGuid(const std::uint8_t* bytes, const w64::Guid& id)
{
    return std::equal(id.begin(), id.end(), bytes);
}

std::string infoText(const std::vector<std::uint8_t>& bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return sanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())));
}
} // namespace

Wave64Decoder::~Wave64Decoder() = default;

std::uint64_t Wave64Decoder::findChunk(const w64::Guid& id)
{
    for (std::int64_t here = stream->getPosition();;)
    {
        std::uint8_t header[w64::chunkHeaderSize];
        if (here < 0 || here + w64::chunkHeaderSize > streamSize || !stream->setPosition(here) ||
            !readExactly(*stream, header, sizeof header))
            return 0;
        const std::uint64_t size = readLE64(header + 16);
        // A size below the header would move the search backwards (or nowhere): nothing sound follows.
        if (size < static_cast<std::uint64_t>(w64::chunkHeaderSize))
            return 0;
        // The payload size comes back as the file claims it, not cut to the stream, which is why
        // parseStream takes the smaller of it and the bytes left.
        if (isGuid(header, id))
            return size - w64::chunkHeaderSize;
        // Rounds up to a multiple of 8, so a size of 30 steps 32 bytes. A size near the 64-bit
        // maximum wraps to a small step, which the first test catches; the second keeps the step
        // within the rest of the stream, so the cast and the sum below cannot overflow.
        const std::uint64_t step = (size + 7) & ~std::uint64_t{7};
        if (step < size || step > static_cast<std::uint64_t>(streamSize - here))
            return 0;
        here += static_cast<std::int64_t>(step);
    }
}

std::uint64_t Wave64Decoder::findFromStart(const w64::Guid& id)
{
    return stream->setPosition(w64::firstChunk) ? findChunk(id) : 0;
}

bool Wave64Decoder::readHeader()
{
    // These 40 bytes are the file chunk's GUID, its 8-byte size and, at 24, the form type. The
    // size is not consulted; streamSize bounds the walk.
    std::uint8_t head[w64::firstChunk];
    if (streamSize < w64::firstChunk || !stream->setPosition(0) || !readExactly(*stream, head, sizeof head) ||
        !isGuid(head, w64::riff) || !isGuid(head + 24, w64::wave))
        return false;
    const std::uint64_t size = findFromStart(w64::fmt);
    if (size < wave::basicFormatSize)
        return false;
    return readWaveFormat(size);
}

bool Wave64Decoder::parseStream()
{
    if (!readHeader())
        return false;
    const std::uint64_t dataSize = findFromStart(w64::data);
    if (dataSize == 0)
        return false;
    dataStart = stream->getPosition();
    // A data chunk that claims more than the file holds (a cut or still-growing file) gives the frames present.
    const auto dataBytes = static_cast<std::int64_t>(std::min<std::uint64_t>(
        dataSize, static_cast<std::uint64_t>(std::max<std::int64_t>(0, streamSize - dataStart))));
    // The division drops a partial last frame: 1003 bytes at a block align of 4 give 250 frames.
    length = dataBytes / blockAlign;

    setNumberFormat(*this, converter.getFormat(), true);
    readInfoList();
    if (anchorTarget)
        readMarkers();
    return true;
}

void Wave64Decoder::readInfoList()
{
    if (!stream->setPosition(w64::firstChunk))
        return;
    for (;;)
    {
        const std::uint64_t listSize = findChunk(w64::list);
        // Noted before the type is read, as both the reread of an INFO list and the step over
        // another list count from the payload's start.
        const std::int64_t listStart = stream->getPosition();
        std::uint8_t listType[4];
        if (listSize < 4 || !readExactly(*stream, listType, 4))
            return;
        if (std::memcmp(listType, "INFO", 4) == 0)
        {
            // Going back puts the list type at offset 0 of the buffer, so the first sub-chunk
            // header is at offset 4.
            stream->setPosition(listStart);
            const auto list = readBounded(listSize);
            for (std::size_t offset = 4; offset + 8 <= list.size();)
            {
                const std::uint8_t* sub = list.data() + offset;
                const std::uint32_t size = bytes::readLE32(sub + 4);
                const std::size_t room = list.size() - offset - 8;
                // A sub-chunk that claims more than the list holds gives the text present, and the
                // check below then ends the loop.
                const std::size_t textSize = std::min<std::size_t>(size, room);
                for (const auto& tag : wave::infoTags)
                    if (std::memcmp(sub, tag.id, 4) == 0)
                        setString(tag.property, infoText(std::vector<std::uint8_t>(sub + 8, sub + 8 + textSize)));
                // Sub-chunks are packed: no pad byte after an odd size.
                if (size > room)
                    break;
                offset += 8 + size;
            }
            return;
        }
        // A list of another type is passed over whole; its contents are not chunks of this file's kind. A size
        // beyond the stream ends the search (and would overflow the step).
        if (listSize > static_cast<std::uint64_t>(streamSize))
            return;
        // findChunk took the 24 header bytes off the size, so they are added back before rounding:
        // a payload of 20 gives 44, rounded to 48, and the next header lies 48 bytes after this
        // list's own.
        const std::uint64_t step = (listSize + w64::chunkHeaderSize + 7) & ~std::uint64_t{7};
        const std::int64_t next = listStart - w64::chunkHeaderSize + static_cast<std::int64_t>(step);
        if (next >= streamSize || !stream->setPosition(next))
            return;
    }
}

void Wave64Decoder::readMarkers()
{
    const std::uint64_t size = findFromStart(w64::marker);
    const auto payload = readBounded(size);
    if (payload.size() < 4)
        return;
    // A count with its top bit set turns negative, and the loop does not run.
    const auto count = static_cast<std::int32_t>(bytes::readLE32(payload.data()));
    std::size_t offset = 4;
    for (std::int32_t i = 0; i < count && offset + w64::markerEntrySize <= payload.size(); ++i)
    {
        const std::uint8_t* entry = payload.data() + offset;
        const auto markerPosition = static_cast<std::int64_t>(readLE64(entry + 8));
        const auto markerLength = static_cast<std::int64_t>(readLE64(entry + 16));
        const std::uint64_t nameSize = readLE64(entry + 24);
        offset += w64::markerEntrySize;
        const std::size_t room = payload.size() - offset;
        // The name size is in bytes. Cutting it to the room left keeps the name and the next
        // offset inside the payload.
        const auto nameBytes = static_cast<std::size_t>(std::min<std::uint64_t>(nameSize, room));
        auto anchor = std::make_shared<Anchor>(markerLength > 0 ? AnchorType::RegionMarker : AnchorType::Label,
                                               markerPosition, std::max<std::int64_t>(markerLength, 0));
        if (nameSize != 0)
            anchor->setName(utf16ToUtf8(payload.data() + offset, nameBytes, false));
        // An anchor before the start of the audio has no place in a document.
        if (markerPosition >= 0)
            anchorTarget->addAnchor(std::move(anchor));
        // Moves past the name even when no anchor was added, as the next entry starts right after
        // it.
        offset += nameBytes;
    }
}
} // namespace kelm::files
