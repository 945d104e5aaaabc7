#include "formats/FrameWalk.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelm::files::frames
{
namespace
{
/** Up to this many bytes of padding after the last frame end the audio; more is damage, such as a download cut
    off and filled with zeros. */
constexpr std::int64_t longestPadding = 4096;
/** Tags at the end of a file, at most, before the rest counts as damage. */
constexpr int mostTrailingTags = 8;

constexpr std::int64_t id3v2HeaderBytes = 10;
constexpr std::int64_t apeHeaderBytes = 32;
constexpr std::int64_t id3v1Bytes = 128;
constexpr std::uint32_t apeIsHeader = 1u << 29;
constexpr std::uint32_t apeHasHeader = 1u << 31;
constexpr std::int64_t lyricsEndBytes = 9;
constexpr std::int64_t lyricsSizeDigits = 6;
constexpr std::int64_t lyricsBeginBytes = 11;
/** The most lyrics a Lyrics3 v1 tag holds. */
constexpr std::int64_t longestLyrics1 = 5100;
/** The longest item key an APE tag allows. */
constexpr std::int64_t longestApeKey = 255;

/** Padding: zeros, line ends and blanks. Other bytes there are what is left of a frame whose header was lost. */
bool isPadding(std::uint8_t byte)
{
    return byte == 0 || byte == '\n' || byte == '\r' || byte == ' ' || byte == '\t';
}

bool is(const std::uint8_t* bytes, const char* text)
{
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

std::uint32_t littleEndian32(const std::uint8_t* b)
{
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

/** The tag size an ID3v2 header or footer states (after its 10 bytes), or -1 when the 10 bytes hold none. */
std::int64_t id3v2Size(const std::uint8_t* b)
{
    if (b[3] < 2 || b[3] > 4 || b[4] == 0xFF || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return -1;
    return (std::int64_t{b[6]} << 21) | (std::int64_t{b[7]} << 14) | (std::int64_t{b[8]} << 7) | b[9];
}

/** A copy of the bytes [at, at + count), so that further reads may move the file's chunk. */
template <std::size_t count>
std::optional<std::array<std::uint8_t, count>> copyOf(FileBytes& file, std::int64_t at)
{
    const std::uint8_t* bytes = file.bytes(at, count);
    if (bytes == nullptr)
        return std::nullopt;
    std::array<std::uint8_t, count> copy;
    std::copy(bytes, bytes + count, copy.begin());
    return copy;
}

/** Whether a frame of the stream begins in [from, to) whose next header follows where it says it ends: audio, which
    no tag holds. A read that fails counts as one (the tag is not believed). */
bool holdsChainedFrame(FileBytes& file, const Stream& stream, std::int64_t from, std::int64_t to)
{
    for (std::int64_t at = from; at < to; ++at)
    {
        const std::uint8_t* bytes = file.bytes(at, headerBytes);
        if (bytes == nullptr)
            return file.failed();
        if (bytes[0] != 0xFF)
            continue;
        const auto header = stream.headerOf(bytes);
        if (!header)
            continue;
        const std::uint8_t* next = file.bytes(at + header->bytes, headerBytes);
        if (next != nullptr && stream.headerOf(next))
            return true;
        if (file.failed())
            return true;
    }
    return false;
}

/** Whether the APE items from the place fill [from, to) exactly, count of them: each a value size, flags, a key of
    printable characters ended by a zero, and the value. */
bool apeItemsFill(FileBytes& file, std::int64_t from, std::int64_t to, std::uint32_t count)
{
    std::int64_t at = from;
    for (std::uint32_t item = 0; item < count; ++item)
    {
        constexpr std::int64_t itemHeaderBytes = 8;
        const std::int64_t left = to - at;
        if (left < itemHeaderBytes + 2)
            return false;
        const std::int64_t available = std::min(left, itemHeaderBytes + longestApeKey + 1);
        const std::uint8_t* bytes = file.bytes(at, static_cast<std::size_t>(available));
        if (bytes == nullptr)
            return false;
        const std::uint32_t valueBytes = littleEndian32(bytes);
        std::int64_t keyEnd = itemHeaderBytes;
        while (keyEnd < available && bytes[keyEnd] >= 0x20 && bytes[keyEnd] <= 0x7E)
            ++keyEnd;
        if (keyEnd == itemHeaderBytes || keyEnd >= available || bytes[keyEnd] != 0)
            return false;
        at += keyEnd + 1 + static_cast<std::int64_t>(valueBytes);
        if (at > to)
            return false;
    }
    return at == to;
}

/** The bytes of the APE tag whose footer ends at end, or 0. */
std::int64_t apeTagBefore(FileBytes& file, std::int64_t end, const std::array<std::uint8_t, apeHeaderBytes>& footer)
{
    const std::uint32_t flags = littleEndian32(footer.data() + 20);
    const std::int64_t size = littleEndian32(footer.data() + 12);
    const std::uint32_t count = littleEndian32(footer.data() + 16);
    // The size counts the items and the footer, not the header.
    if ((flags & apeIsHeader) != 0 || size < apeHeaderBytes || size > end)
        return 0;
    if ((flags & apeHasHeader) == 0)
        return apeItemsFill(file, end - size, end - apeHeaderBytes, count) ? size : 0;
    if (size + apeHeaderBytes > end)
        return 0;
    const auto header = copyOf<apeHeaderBytes>(file, end - size - apeHeaderBytes);
    const bool agrees = header && is(header->data(), "APETAGEX") &&
                        (littleEndian32(header->data() + 20) & apeIsHeader) != 0 &&
                        littleEndian32(header->data() + 12) == size && littleEndian32(header->data() + 16) == count;
    return agrees ? size + apeHeaderBytes : 0;
}

/** The bytes of the Lyrics3 tag whose end marker ends at end, or 0. */
std::int64_t lyricsBefore(FileBytes& file, std::int64_t end, bool version2)
{
    if (version2)
    {
        // Version 2 states the bytes from its start to its size field, in six decimal digits.
        if (end < lyricsEndBytes + lyricsSizeDigits)
            return 0;
        const std::uint8_t* digits = file.bytes(end - lyricsEndBytes - lyricsSizeDigits, lyricsSizeDigits);
        std::int64_t size = 0;
        for (std::int64_t i = 0; digits != nullptr && i < lyricsSizeDigits; ++i)
        {
            if (digits[i] < '0' || digits[i] > '9')
                return 0;
            size = size * 10 + (digits[i] - '0');
        }
        const std::int64_t extent = size + lyricsSizeDigits + lyricsEndBytes;
        if (digits == nullptr || size < lyricsBeginBytes || extent > end)
            return 0;
        const std::uint8_t* begin = file.bytes(end - extent, lyricsBeginBytes);
        return begin != nullptr && is(begin, "LYRICSBEGIN") ? extent : 0;
    }
    // Version 1 states no size: its start is the nearest "LYRICSBEGIN" before its end.
    const std::int64_t window = std::min(end, longestLyrics1 + lyricsBeginBytes + lyricsEndBytes);
    const std::uint8_t* bytes = file.bytes(end - window, static_cast<std::size_t>(window));
    if (bytes == nullptr)
        return 0;
    for (std::int64_t start = window - lyricsEndBytes - lyricsBeginBytes + 1; start-- > 0;)
        if (is(bytes + start, "LYRICSBEGIN"))
            return window - start;
    return 0;
}

/** The bytes of the ID3v2 tag whose footer ends at end, or 0. */
std::int64_t id3v2Before(FileBytes& file, std::int64_t end, const std::array<std::uint8_t, id3v2HeaderBytes>& footer)
{
    const std::int64_t size = id3v2Size(footer.data());
    const std::int64_t extent = 2 * id3v2HeaderBytes + size;
    if (size < 0 || extent > end)
        return 0;
    const auto header = copyOf<id3v2HeaderBytes>(file, end - extent);
    const bool agrees = header && is(header->data(), "ID3") && (*header)[3] == footer[3] &&
                        ((*header)[5] & 0x10) != 0 && id3v2Size(header->data()) == size;
    return agrees ? extent : 0;
}
} // namespace

FileBytes::FileBytes(std::int64_t size, Read reader, std::size_t bytesPerChunk)
    : fileSize(size), read(std::move(reader)), chunkBytes(std::max<std::size_t>(bytesPerChunk, 8192))
{
}

const std::uint8_t* FileBytes::bytes(std::int64_t at, std::size_t count)
{
    const auto wanted = static_cast<std::int64_t>(count);
    if (at < 0 || count > chunkBytes || at > fileSize - wanted)
        return nullptr;
    if (at < chunkStart || at + wanted > chunkStart + static_cast<std::int64_t>(chunk.size()))
    {
        chunk.resize(
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunkBytes), fileSize - at)));
        chunkStart = at;
        if (!read(at, chunk.data(), chunk.size()))
        {
            chunk.clear();
            readFailed = true;
            return nullptr;
        }
    }
    return chunk.data() + (at - chunkStart);
}

Stream Stream::of(Syntax syntax, const Header& first)
{
    return {syntax, first.streamBits, first.units};
}

std::optional<Header> Stream::headerOf(const std::uint8_t* bytes) const
{
    auto header = parseHeader(syntax, bytes);
    if (header && (header->streamBits != streamBits || (syntax == Syntax::adts && header->units != units)))
        header.reset();
    return header;
}

std::int64_t tagFrom(FileBytes& file, const Stream& stream, std::int64_t at, std::int64_t end)
{
    const std::int64_t left = end - at;
    std::int64_t extent = 0;
    if (const auto id3 = left >= id3v2HeaderBytes ? copyOf<id3v2HeaderBytes>(file, at) : std::nullopt;
        id3 && is(id3->data(), "ID3"))
    {
        const std::int64_t size = id3v2Size(id3->data());
        const bool footer = (*id3)[3] == 4 && ((*id3)[5] & 0x10) != 0;
        extent = id3v2HeaderBytes * (footer ? 2 : 1) + size;
        if (size < 0 || extent > left)
            return 0;
        if (footer)
        {
            const auto footerBytes = copyOf<id3v2HeaderBytes>(file, at + id3v2HeaderBytes + size);
            if (!footerBytes || !is(footerBytes->data(), "3DI") || (*footerBytes)[3] != (*id3)[3] ||
                id3v2Size(footerBytes->data()) != size)
                return 0;
        }
    }
    else if (const auto ape = left >= apeHeaderBytes ? copyOf<apeHeaderBytes>(file, at) : std::nullopt;
             ape && is(ape->data(), "APETAGEX"))
    {
        const std::int64_t size = littleEndian32(ape->data() + 12);
        extent = apeHeaderBytes + size;
        if ((littleEndian32(ape->data() + 20) & apeIsHeader) == 0 || size < apeHeaderBytes || extent > left)
            return 0;
        const auto footer = copyOf<apeHeaderBytes>(file, at + extent - apeHeaderBytes);
        if (!footer || !is(footer->data(), "APETAGEX") || (littleEndian32(footer->data() + 20) & apeIsHeader) != 0 ||
            littleEndian32(footer->data() + 12) != size ||
            littleEndian32(footer->data() + 16) != littleEndian32(ape->data() + 16))
            return 0;
    }
    else if (const std::uint8_t* tag = left >= id3v1Bytes ? file.bytes(at, 3) : nullptr;
             tag != nullptr && is(tag, "TAG"))
        extent = id3v1Bytes;
    else
        return 0;
    return holdsChainedFrame(file, stream, at, at + extent) ? 0 : extent;
}

std::int64_t tagBefore(FileBytes& file, const Stream& stream, std::int64_t end)
{
    std::int64_t extent = 0;
    const std::uint8_t* id3v1 = end >= id3v1Bytes ? file.bytes(end - id3v1Bytes, 3) : nullptr;
    const auto ape = end >= apeHeaderBytes ? copyOf<apeHeaderBytes>(file, end - apeHeaderBytes) : std::nullopt;
    if (id3v1 != nullptr && is(id3v1, "TAG"))
        extent = id3v1Bytes;
    else if (ape && is(ape->data(), "APETAGEX"))
        extent = apeTagBefore(file, end, *ape);
    else if (const std::uint8_t* marker =
                 end >= lyricsEndBytes ? file.bytes(end - lyricsEndBytes, lyricsEndBytes) : nullptr;
             marker != nullptr && (is(marker, "LYRICS200") || is(marker, "LYRICSEND")))
        extent = lyricsBefore(file, end, is(marker, "LYRICS200"));
    else if (const auto id3 =
                 end >= id3v2HeaderBytes ? copyOf<id3v2HeaderBytes>(file, end - id3v2HeaderBytes) : std::nullopt;
             id3 && is(id3->data(), "3DI"))
        extent = id3v2Before(file, end, *id3);
    return extent > 0 && !holdsChainedFrame(file, stream, end - extent, end) ? extent : 0;
}

FrameWalk::FrameWalk(std::int64_t fileSize, FileBytes::Read read, Syntax syntax, std::int64_t firstPosition,
                     const Header& first)
    : file(fileSize, std::move(read)), frameStream(Stream::of(syntax, first)), position(firstPosition)
{
    // Tags at the end found by their footers (an APE tag may have no header to find it by from the front).
    audioEnd = fileSize;
    for (int tags = 0; tags < mostTrailingTags && audioEnd > position; ++tags)
    {
        const std::int64_t tag = tagBefore(file, frameStream, audioEnd);
        if (tag <= 0 || tag > audioEnd - position)
            break;
        audioEnd -= tag;
    }
    file.clearFailure();
}

std::optional<Header> FrameWalk::headerAt(std::int64_t at)
{
    const std::uint8_t* bytes = file.bytes(at, headerBytes);
    return bytes != nullptr ? frameStream.headerOf(bytes) : std::nullopt;
}

FrameWalk::Tail FrameWalk::tailFrom(std::int64_t at)
{
    // Tags and a short stretch of padding end the audio; a frame header there, whole or in part, whose frame runs
    // past the end is a cut; anything else, a frame among it too, is damage.
    std::int64_t padding = 0;
    for (int tags = 0; at < audioEnd;)
    {
        if (const std::int64_t tag = tags < mostTrailingTags ? tagFrom(file, frameStream, at, audioEnd) : 0; tag > 0)
        {
            at += tag;
            ++tags;
            continue;
        }
        const std::int64_t left = audioEnd - at;
        if (left < static_cast<std::int64_t>(headerBytes))
        {
            const std::uint8_t* bytes = file.bytes(at, static_cast<std::size_t>(left));
            if (bytes != nullptr &&
                couldBeginHeader(frameStream.syntax, frameStream.streamBits, bytes, static_cast<std::size_t>(left)))
                return Tail::cut;
        }
        else if (const auto header = headerAt(at))
            return at + header->bytes > audioEnd ? Tail::cut : Tail::damage;
        const std::uint8_t* byte = file.bytes(at, 1);
        if (byte == nullptr || !isPadding(*byte) || ++padding > longestPadding)
            return Tail::damage;
        ++at;
    }
    return Tail::ends;
}

bool FrameWalk::chained(std::int64_t at, const Header& header)
{
    // A changed size field would otherwise send the walk into the middle of a frame.
    const std::int64_t next = at + header.bytes;
    return next == audioEnd || headerAt(next).has_value() || tagFrom(file, frameStream, next, audioEnd) > 0;
}

std::optional<FrameWalk::Frame> FrameWalk::next()
{
    const bool adts = frameStream.syntax == Syntax::adts;
    while (endedAs == Ending::walking)
    {
        const std::int64_t at = position;
        auto header = at + static_cast<std::int64_t>(headerBytes) <= audioEnd ? headerAt(at) : std::nullopt;
        if (header && (at + header->bytes > audioEnd ||
                       (adts && !chained(at, *header) && tailFrom(at + header->bytes) == Tail::damage)))
            header.reset();
        if (header)
        {
            if (at != chainEnd || walkedFrames % placeStride == 0)
                walkPlaces.push_back({at, walkedUnits, walkedFrames});
            const Frame frame{at, walkedUnits, *header};
            ++walkedFrames;
            walkedBytes += header->bytes;
            walkedUnits += header->units;
            position = chainEnd = at + header->bytes;
            return frame;
        }
        if (const std::int64_t tag = tagFrom(file, frameStream, at, audioEnd); tag > 0)
        {
            // A tag between frames keeps their chain: a replay passes over it as the walk does.
            position = at + tag;
            if (chainEnd == at)
                chainEnd = position;
            continue;
        }
        if (adts && !file.failed())
        {
            // Damage: the walk resumes at the next chain of headers, and the bytes passed over count as the frames
            // of their average size they held (at least one), so what follows keeps its time.
            std::int64_t resume = at + 1;
            for (; resume + static_cast<std::int64_t>(headerBytes) <= audioEnd && !file.failed(); ++resume)
                if (const auto found = headerAt(resume);
                    found && resume + found->bytes <= audioEnd && chained(resume, *found))
                    break;
            if (resume + static_cast<std::int64_t>(headerBytes) <= audioEnd && !file.failed())
            {
                if (++chainBreaks > mostChainBreaks)
                {
                    endedAs = Ending::tooManyBreaks;
                    break;
                }
                const std::int64_t meanBytes =
                    walkedFrames == 0 ? resume - at : std::max<std::int64_t>(1, walkedBytes / walkedFrames);
                walkedUnits += std::max<std::int64_t>(1, ((resume - at) + meanBytes / 2) / meanBytes);
                position = resume;
                continue;
            }
        }
        // No frame follows: the end of the audio, a cut last frame, or damage.
        const Tail tail = file.failed() ? Tail::damage : tailFrom(at);
        endedAs = tail == Tail::ends ? Ending::end : tail == Tail::cut ? Ending::cut : Ending::damage;
    }
    return std::nullopt;
}

FrameWalk::Cursor FrameWalk::cursorAt(std::int64_t unit) const
{
    const auto after = std::upper_bound(walkPlaces.begin(), walkPlaces.end(), unit,
                                        [](std::int64_t u, const Place& place) { return u < place.unit; });
    Cursor cursor;
    cursor.place = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - walkPlaces.begin() - 1));
    cursor.frame = walkPlaces.empty() ? 0 : walkPlaces[cursor.place].frame;
    return cursor;
}

std::optional<FrameWalk::Frame> FrameWalk::replay(Cursor& cursor)
{
    if (cursor.frame >= walkedFrames)
        return std::nullopt;
    if (cursor.place < walkPlaces.size() && walkPlaces[cursor.place].frame == cursor.frame)
    {
        const Place& place = walkPlaces[cursor.place++];
        cursor.position = place.position;
        cursor.unit = place.unit;
    }
    // The walk checked this header, and passed over the tags before it.
    auto header = headerAt(cursor.position);
    while (!header)
    {
        const std::int64_t tag = tagFrom(file, frameStream, cursor.position, audioEnd);
        if (tag <= 0)
            return std::nullopt;
        cursor.position += tag;
        header = headerAt(cursor.position);
    }
    const Frame frame{cursor.position, cursor.unit, *header};
    cursor.position += header->bytes;
    cursor.unit += header->units;
    ++cursor.frame;
    return frame;
}

const std::uint8_t* FrameWalk::bytesOf(const Frame& frame)
{
    return file.bytes(frame.position, static_cast<std::size_t>(frame.header.bytes));
}
} // namespace kelm::files::frames
