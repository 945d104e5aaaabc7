/*
 * Turns tag bytes into UTF-8 texts and pictures stored as properties. The ID3v2 path loads the
 * whole tag body into memory, then walks it by offset: each frame reports how many bytes it used,
 * and its payload goes to the text or the picture decoder. ID3v1 is one fixed block cut into
 * fields at known offsets, and is tried only when no ID3v2 header was found. Sizes from the input
 * are checked against the bytes present before they are used, and pointers into the body live only
 * as long as the ID3v2 read.
 */
#include "formats/ID3TagReader.h"

#include "formats/AudioFileProperty.h"
#include "formats/ByteOrder.h"
#include "formats/ID3Tag.h"
#include "formats/MetaPicture.h"
#include "formats/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kelm::files
{
namespace
{
constexpr std::size_t headerSize = 10;
constexpr std::size_t frameHeaderSize = 10;
constexpr std::size_t id3v1Size = 128;

// Compares exactly four bytes, so id needs no terminating zero. The result is -1 for an id outside
// the table, which readFrame takes as the cue to look for a picture instead.
int textFrameProperty(const std::uint8_t* id)
{
    static constexpr struct
    {
        char id[5];
        int property;
    } frames[] = {{"TIT2", AudioFileProperty::Title}, {"TPE1", AudioFileProperty::Artist},
                  {"TALB", AudioFileProperty::Album}, {"TCOP", AudioFileProperty::Copyright},
                  {"TSRC", AudioFileProperty::Isrc},  {"TYER", AudioFileProperty::Date},
                  {"TCON", AudioFileProperty::Genre}, {"TRCK", AudioFileProperty::Track}};
    for (const auto& frame : frames)
        if (std::memcmp(id, frame.id, 4) == 0)
            return frame.property;
    return -1;
}

// Without a zero the result is length itself. Callers use that to tell a missing terminator from a
// text that ends early.
std::size_t lengthToZero(const std::uint8_t* bytes, std::size_t length)
{
    const void* zero = std::memchr(bytes, 0, length);
    return zero == nullptr ? length : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes);
}

/** An ID3v1 field: up to its first zero, trailing blanks removed, Latin-1 converted. */
std::string id3v1Field(const std::uint8_t* bytes, std::size_t width)
{
    // The order matters: the cut at the zero comes first, so that blanks standing before it count
    // as trailing and are removed as well. "Abc  " followed by zeros becomes "Abc", and a field of
    // blanks only becomes empty.
    std::size_t length = lengthToZero(bytes, width);
    while (length > 0 && bytes[length - 1] == ' ')
        --length;
    return latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

/** Reads up to count bytes into a new buffer no larger than what the stream holds; a short read leaves
    zeros. */
std::vector<std::uint8_t> readBounded(BinaryInputStream& stream, std::size_t count)
{
    const std::int64_t left = getBytesLeft(stream);
    // The declared count may be up to 2^28 - 1 even in a tiny stream, so the smaller of the two
    // decides the allocation.
    const std::size_t size = left <= 0 ? 0 : std::min(count, static_cast<std::size_t>(left));
    std::vector<std::uint8_t> buffer(size);
    std::size_t done = 0;
    while (done < size)
    {
        // The cap of 1 MiB for each piece keeps the count within the int that read takes.
        const int piece = static_cast<int>(std::min<std::size_t>(size - done, 1 << 20));
        const int got = stream.read(buffer.data() + done, piece);
        // Stopping here keeps the buffer at its full size with a zero tail. The frame loop treats
        // a zero frame id as padding and ends there.
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return buffer;
}
} // namespace

bool ID3TagReader::read(const std::shared_ptr<BinaryInputStream>& stream)
{
    if (!stream || !stream->setPosition(0))
        return false;
    // A found ID3v2 header settles the matter even when no frame could be stored; the ID3v1 block
    // is then not looked at. A tag of another major version, such as 2, counts as not found and
    // falls through to ID3v1.
    if (readID3v2(stream))
        return true;
    const std::int64_t size = stream->getSize();
    if (size >= static_cast<std::int64_t>(id3v1Size) &&
        stream->setPosition(size - static_cast<std::int64_t>(id3v1Size)))
        return readID3v1(stream);
    return false;
}

bool ID3TagReader::readID3v2(const std::shared_ptr<BinaryInputStream>& stream)
{
    if (!stream || stream->getSize() < static_cast<std::int64_t>(headerSize))
        return false;
    std::uint8_t header[headerSize];
    if (!readExactly(*stream, header, headerSize))
        return false;
    if (std::memcmp(header, "ID3", 3) != 0 || (header[3] != 3 && header[3] != 4))
        return false;
    const int majorVersion = header[3];
    const std::uint8_t flags = header[5];

    // The size in the header leaves out the ten header bytes just read, so the body begins at the
    // current position.
    const std::vector<std::uint8_t> body = readBounded(*stream, decodeSynchsafe(header + 6));

    std::size_t offset = 0;
    if ((flags & 0x40) != 0)
    {
        // Version 3 counts the extended header without its size field, version 4 with it.
        if (body.size() < 4)
            return true;
        // The sum is made in 64 bits because 4 + 0xFFFFFFFF would wrap to 3 in 32 bits. With a
        // stored size of 6, version 3 skips 10 bytes and version 4 skips 6.
        const std::uint64_t extended = majorVersion == 3 ? 4 + static_cast<std::uint64_t>(bytes::readBE32(body.data()))
                                                         : decodeSynchsafe(body.data());
        // Limiting the skip to the body keeps offset at or below body.size(), without which the
        // unsigned subtraction in the loop condition would wrap.
        offset = static_cast<std::size_t>(std::min<std::uint64_t>(extended, body.size()));
    }

    while (body.size() - offset >= frameHeaderSize)
    {
        const std::uint8_t* frame = body.data() + offset;
        // Four zero bytes in place of an id mark the padding after the last frame.
        if (frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 0)
            break;
        // A handled frame returns at least 10, so the loop always advances, and at most the bytes
        // available, so offset cannot pass the end.
        const int used = readFrame(frame, body.size() - offset, majorVersion);
        if (used <= 0)
            break;
        offset += static_cast<std::size_t>(used);
    }
    return true;
}

int ID3TagReader::readFrame(const std::uint8_t* frame, std::size_t available, int majorVersion)
{
    if (available < frameHeaderSize)
        return 0;
    // The same bytes mean different sizes in the two versions: 00 00 01 00 is 256 in version 3 but
    // 128 in version 4.
    const std::uint32_t size = majorVersion == 4 ? decodeSynchsafe(frame + 4) : bytes::readBE32(frame + 4);
    // The size is compared with the room left rather than added to the header size, so a huge
    // value cannot overflow. The check above keeps this subtraction from wrapping.
    if (size > available - frameHeaderSize)
        return 0;
    const std::uint8_t* payload = frame + frameHeaderSize;
    const int property = textFrameProperty(frame);
    if (property >= 0)
    {
        // The first payload byte names the encoding. A text frame without it stores nothing but is
        // still stepped over.
        if (size >= 1)
            setString(property, decodeText(payload + 1, size - 1, payload[0]));
    }
    else if (std::memcmp(frame, "APIC", 4) == 0)
        readPicture(payload, size);
    // Unknown frames and rejected pictures return their full length too, so one of them does not
    // end the walk.
    return static_cast<int>(size + frameHeaderSize);
}

bool ID3TagReader::readPicture(const std::uint8_t* payload, std::size_t size)
{
    if (size < 1)
        return false;
    const int encoding = payload[0];
    const std::uint8_t* p = payload + 1;
    const std::uint8_t* end = payload + size;

    const std::size_t mimeLength = lengthToZero(p, static_cast<std::size_t>(end - p));
    // Reaching the end means the MIME type has no terminating zero, and so nothing can follow it.
    if (p + mimeLength == end)
        return false;
    const std::string_view mime(reinterpret_cast<const char*>(p), mimeLength);
    MetaPicture picture;
    if (mime == "image/png")
        picture.mimeType = MetaPicture::png;
    else if (mime == "image/jpeg")
        picture.mimeType = MetaPicture::jpeg;
    else
        return false;
    p += mimeLength + 1;
    if (p == end)
        return false;
    // The type byte becomes part of the property id, so pictures of different types are kept side
    // by side.
    picture.pictureType = *p++;

    // A UTF-16 description ends at a zero code unit, the others at a zero byte.
    const std::uint8_t* descriptionEnd = nullptr;
    std::size_t terminatorSize = 1;
    if (encoding == 1 || encoding == 2)
    {
        terminatorSize = 2;
        // Steps by whole code units from the start of the description. In 41 00 00 01 the two
        // middle zeros belong to different units (U+0041 and U+0100 in little-endian order) and
        // must not end the text.
        for (const std::uint8_t* q = p; end - q >= 2; q += 2)
            if (q[0] == 0 && q[1] == 0)
            {
                descriptionEnd = q;
                break;
            }
    }
    else
    {
        const std::size_t length = lengthToZero(p, static_cast<std::size_t>(end - p));
        if (p + length != end)
            descriptionEnd = p + length;
    }
    if (descriptionEnd == nullptr)
        return false;
    picture.description = decodeText(p, static_cast<std::size_t>(descriptionEnd - p), encoding);
    // Everything after the terminator is image data, which may be empty.
    picture.data.assign(descriptionEnd + terminatorSize, end);
    setValue(AudioFileProperty::Picture + picture.pictureType, std::move(picture));
    return true;
}

std::string ID3TagReader::decodeText(const std::uint8_t* bytes, std::size_t length, int encoding)
{
    switch (encoding)
    {
    case 0:
        return latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes), lengthToZero(bytes, length)));
    case 3:
        return sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(bytes), lengthToZero(bytes, length)));
    case 1:
    case 2:
    {
        bool bigEndian = encoding == 2;
        if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        {
            bigEndian = false;
            bytes += 2;
            length -= 2;
        }
        else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        {
            bigEndian = true;
            bytes += 2;
            length -= 2;
        }
        std::string text = utf16ToUtf8(bytes, length, bigEndian);
        // A second byte-order mark survives the skip above: FF FE FF FE 41 00 decodes to U+FEFF
        // and "A", whose first three bytes are removed here. Searching from position 0 with rfind
        // tests the start only.
        if (text.rfind("\xEF\xBB\xBF", 0) == 0)
            text.erase(0, 3);
        return text;
    }
    default:
        return {};
    }
}

std::uint32_t ID3TagReader::decodeSynchsafe(const std::uint8_t* bytes) noexcept
{
    // The top bit of each byte is masked off rather than rejected. For example, 00 00 02 01 gives
    // 2 * 128 + 1 = 257.
    return (static_cast<std::uint32_t>(bytes[0] & 0x7F) << 21) | (static_cast<std::uint32_t>(bytes[1] & 0x7F) << 14) |
           (static_cast<std::uint32_t>(bytes[2] & 0x7F) << 7) | static_cast<std::uint32_t>(bytes[3] & 0x7F);
}

bool ID3TagReader::readID3v1(const std::shared_ptr<BinaryInputStream>& stream)
{
    if (!stream)
        return false;
    std::uint8_t block[id3v1Size];
    if (!readExactly(*stream, block, id3v1Size) || std::memcmp(block, "TAG", 3) != 0)
        return false;
    const auto store = [this](int property, const std::uint8_t* field, std::size_t width)
    {
        std::string text = id3v1Field(field, width);
        if (!text.empty())
            setString(property, text);
    };
    store(AudioFileProperty::Title, block + 3, 30);
    store(AudioFileProperty::Artist, block + 33, 30);
    store(AudioFileProperty::Album, block + 63, 30);
    store(AudioFileProperty::Date, block + 93, 4);
    store(AudioFileProperty::Description, block + 97, 30);
    // A genre byte past the table, such as 255, stores no genre.
    if (block[127] < id3v1GenreNames.size())
        setString(AudioFileProperty::Genre, std::string(id3v1GenreNames[block[127]]));
    // A zero at 125 followed by a non-zero byte marks a track number in the last byte of the
    // comment field. The description read above has already stopped at that zero, so the number
    // does not leak into the text.
    if (block[125] == 0 && block[126] != 0)
        setString(AudioFileProperty::Track, std::to_string(block[126]));
    return true;
}
} // namespace kelm::files
