#include "formats/FrameWalk.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelm::files::frames
{
namespace
{
/** Tags at the end of a file, at most, before the rest counts as damage. */
constexpr int mostTrailingTags = 8;

constexpr std::int64_t id3v2HeaderBytes = 10;
constexpr std::int64_t apeHeaderBytes = 32;
constexpr std::int64_t id3v1Bytes = 128;
/** The extended block some taggers write before an ID3v1 tag. */
constexpr std::int64_t id3v1ExtendedBytes = 227;
constexpr std::uint32_t apeIsHeader = 1u << 29;
constexpr std::uint32_t apeHasHeader = 1u << 31;
constexpr std::int64_t lyricsEndBytes = 9;
constexpr std::int64_t lyricsSizeDigits = 6;
constexpr std::int64_t lyricsBeginBytes = 11;
/** The most lyrics a Lyrics3 v1 tag holds. */
constexpr std::int64_t longestLyrics1 = 5100;
/** The longest item key an APE tag allows. */
constexpr std::int64_t longestApeKey = 255;

bool is(const std::uint8_t* bytes, const char* text)
{
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

std::uint32_t littleEndian32(const std::uint8_t* b)
{
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

/** What a header states of its channels: one or two in MPEG audio (stereo, joint stereo and two channels alike,
    since an encoder may switch among them from frame to frame), the channel configuration in ADTS. */
unsigned channelsOf(Syntax syntax, const std::uint8_t* header)
{
    constexpr unsigned mono = 3;
    return syntax == Syntax::adts ? ((header[2] & 1u) << 2) | (header[3] >> 6) : (header[3] >> 6) == mono ? 1 : 2;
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
    : fileSize(size), read(std::move(reader)), chunkBytes(std::max(bytesPerChunk, smallestChunk))
{
}

const std::uint8_t* FileBytes::bytes(std::int64_t at, std::size_t count)
{
    ++done.lookups;
    done.bytesLookedAt += static_cast<std::int64_t>(count);
    const auto wanted = static_cast<std::int64_t>(count);
    if (at < 0 || count > chunkBytes || at > fileSize - wanted)
        return nullptr;
    const std::int64_t chunkEnd = chunkStart + static_cast<std::int64_t>(chunk.size());
    if (at >= chunkStart && at + wanted <= chunkEnd)
        return chunk.data() + (at - chunkStart);
    if (asideStart >= 0 && at >= asideStart && at + wanted <= asideStart + static_cast<std::int64_t>(aside.size()))
        return aside.data() + (at - asideStart);
    const auto chunkSize = static_cast<std::int64_t>(chunkBytes);
    const std::int64_t keep = chunkSize / 4;
    // Onward the chunk keeps what it holds near the place (and the floor, where it holds it) and reads only what is
    // new to it; near the floor it moves there; a few bytes elsewhere are read on their own.
    std::int64_t start = -1;
    if (!chunk.empty() && at >= chunkStart && at <= chunkEnd + keep)
    {
        start = std::max(chunkStart, at - keep);
        if (floor >= chunkStart && floor < chunkEnd)
            start = std::min(start, floor);
        if (at + wanted > start + chunkSize)
            start = -1;
    }
    constexpr std::size_t fewBytes = 64;
    if (start < 0 && count <= fewBytes && !(at >= floor && at < floor + keep))
    {
        aside.resize(count);
        asideStart = at;
        done.bytesRead += wanted;
        if (!read(at, aside.data(), count))
        {
            aside.clear();
            asideStart = -1;
            readFailed = true;
            return nullptr;
        }
        return aside.data();
    }
    const bool onward = start >= 0;
    if (!onward)
        start = at >= floor && at < floor + keep ? std::max<std::int64_t>(0, std::min(floor, at)) : at;
    if (at + wanted > start + chunkSize)
        start = at;
    const std::int64_t kept = onward ? std::max<std::int64_t>(0, chunkEnd - start) : 0;
    if (kept > 0)
        std::memmove(chunk.data(), chunk.data() + (start - chunkStart), static_cast<std::size_t>(kept));
    chunk.resize(static_cast<std::size_t>(std::min(chunkSize, fileSize - start)));
    chunkStart = start;
    const auto fresh = static_cast<std::int64_t>(chunk.size()) - kept;
    done.bytesRead += fresh;
    if (!read(start + kept, chunk.data() + kept, static_cast<std::size_t>(fresh)))
    {
        chunk.clear();
        readFailed = true;
        return nullptr;
    }
    return chunk.data() + (at - chunkStart);
}

Stream Stream::of(Syntax syntax, const Header& first)
{
    return {syntax, first.streamBits, first.units, first.kind};
}

std::optional<Header> Stream::headerOf(const std::uint8_t* bytes) const
{
    auto header = parseHeader(syntax, bytes);
    if (header && (header->kind != kind || (syntax == Syntax::adts && header->units != units)))
        header.reset();
    return header;
}

void ChainedFrames::startAt(std::int64_t place)
{
    scannedFrom = reach = place;
    found.clear();
}

void ChainedFrames::forgetBefore(std::int64_t place)
{
    if (scannedFrom < 0 || place < scannedFrom || place > reach)
    {
        startAt(place);
        return;
    }
    while (!found.empty() && found.front() < place)
        found.pop_front();
    scannedFrom = place;
}

bool ChainedFrames::chainedAt(std::int64_t at)
{
    const std::uint8_t* bytes = scanned.bytes(at, headerBytes);
    if (bytes == nullptr || bytes[0] != 0xFF)
        return false;
    const auto header = frameStream.headerOf(bytes);
    if (!header)
        return false;
    // Frames of one stream repeat their version, layer, rate and channels from one to the next, whatever the rate
    // the stream changes to; two headers that do not are what random bytes (a cover picture) hold.
    const unsigned channels = channelsOf(frameStream.syntax, bytes);
    const std::uint8_t* next = scanned.bytes(at + header->bytes, headerBytes);
    if (next == nullptr)
        return false;
    const auto after = frameStream.headerOf(next);
    return after && after->streamBits == header->streamBits && channelsOf(frameStream.syntax, next) == channels;
}

std::int64_t ChainedFrames::firstIn(std::int64_t from, std::int64_t to)
{
    if (scannedFrom < 0 || from < scannedFrom)
        startAt(from);
    const auto known = std::lower_bound(found.begin(), found.end(), from);
    if (known != found.end())
        return std::min(*known, to);
    // On from where the last scan got: the bytes up to the place are scanned too, so that what lies between is
    // known when asked for later.
    while (reach < to)
    {
        const std::int64_t at = reach;
        scanned.setFloor(at);
        const bool chained = chainedAt(at);
        if (scanned.failed())
        {
            scanned.clearFailure();
            return from;
        }
        ++reach;
        if (chained)
        {
            found.push_back(at);
            if (at >= from)
                return at;
        }
    }
    return to;
}

std::optional<FirstFrame> firstFrameFrom(FileBytes& file, std::int64_t from)
{
    constexpr std::int64_t longestFrame = 8191;
    const std::int64_t size = file.size();
    const std::int64_t last = std::min(size, from + firstFrameWithin);
    const std::int64_t reach = std::max<std::int64_t>(
        0, std::min(size, last + 2 * longestFrame + static_cast<std::int64_t>(headerBytes)) - from);
    // Each place's header is parsed once a syntax, so that the places whose frames end at the same one (a length
    // field counting down) look it up instead of parsing it again. Bytes 0: not parsed yet; -1: no header.
    struct Parsed
    {
        std::int32_t bytes = 0;
        std::uint32_t layout = 0;
    };
    constexpr Syntax syntaxes[] = {Syntax::mpegAudio, Syntax::adts};
    std::vector<Parsed> parsed[2];
    const auto parse = [&](int which, std::int64_t at) -> Parsed
    {
        if (at < from || at - from >= reach || at + static_cast<std::int64_t>(headerBytes) > size)
            return {-1, 0};
        auto& known = parsed[which];
        if (known.empty())
            known.resize(static_cast<std::size_t>(reach));
        Parsed& entry = known[static_cast<std::size_t>(at - from)];
        if (entry.bytes == 0)
        {
            entry.bytes = -1;
            const Syntax syntax = syntaxes[which];
            if (const std::uint8_t* bytes = file.bytes(at, headerBytes); bytes != nullptr && bytes[0] == 0xFF)
                if (const auto header = parseHeader(syntax, bytes))
                {
                    entry.bytes = header->bytes;
                    // What the frames of one stream repeat: version, layer and rate, channels, ADTS blocks.
                    entry.layout = syntax == Syntax::adts
                                       ? (header->streamBits << 16) | (channelsOf(syntax, bytes) << 8) |
                                             static_cast<std::uint32_t>(header->units)
                                       : header->streamBits | channelsOf(syntax, bytes);
                }
        }
        return entry;
    };
    for (std::int64_t place = from; place < last; ++place)
        for (int which = 0; which < 2; ++which)
        {
            const Parsed first = parse(which, place);
            if (first.bytes < 0)
                continue;
            const std::int64_t second = place + first.bytes;
            const Parsed next = parse(which, second);
            if (next.bytes < 0 || next.layout != first.layout)
                continue;
            const std::int64_t third = second + next.bytes;
            const Parsed after = third == size ? first : parse(which, third);
            if (after.bytes < 0 || after.layout != first.layout)
                continue;
            const std::uint8_t* bytes = file.bytes(place, headerBytes);
            if (bytes == nullptr)
                return std::nullopt;
            return FirstFrame{syntaxes[which], place, *parseHeader(syntaxes[which], bytes)};
        }
    return std::nullopt;
}

std::int64_t tagClaimedAt(FileBytes& file, std::int64_t at, std::int64_t end)
{
    const std::int64_t left = end - at;
    if (const auto id3 = left >= id3v2HeaderBytes ? copyOf<id3v2HeaderBytes>(file, at) : std::nullopt;
        id3 && is(id3->data(), "ID3"))
    {
        const std::int64_t size = id3v2Size(id3->data());
        const bool footer = (*id3)[3] == 4 && ((*id3)[5] & 0x10) != 0;
        const std::int64_t extent = id3v2HeaderBytes * (footer ? 2 : 1) + size;
        if (size < 0 || extent > left)
            return 0;
        if (footer)
        {
            const auto footerBytes = copyOf<id3v2HeaderBytes>(file, at + id3v2HeaderBytes + size);
            if (!footerBytes || !is(footerBytes->data(), "3DI") || (*footerBytes)[3] != (*id3)[3] ||
                id3v2Size(footerBytes->data()) != size)
                return 0;
        }
        return extent;
    }
    if (const auto ape = left >= apeHeaderBytes ? copyOf<apeHeaderBytes>(file, at) : std::nullopt;
        ape && is(ape->data(), "APETAGEX"))
    {
        const std::int64_t size = littleEndian32(ape->data() + 12);
        const std::int64_t extent = apeHeaderBytes + size;
        if ((littleEndian32(ape->data() + 20) & apeIsHeader) == 0 || size < apeHeaderBytes || extent > left)
            return 0;
        const auto footer = copyOf<apeHeaderBytes>(file, at + extent - apeHeaderBytes);
        if (!footer || !is(footer->data(), "APETAGEX") || (littleEndian32(footer->data() + 20) & apeIsHeader) != 0 ||
            littleEndian32(footer->data() + 12) != size ||
            littleEndian32(footer->data() + 16) != littleEndian32(ape->data() + 16))
            return 0;
        return extent;
    }
    const std::uint8_t* tag = left >= id3v1Bytes ? file.bytes(at, 4) : nullptr;
    if (tag == nullptr || !is(tag, "TAG"))
        return 0;
    if (tag[3] == '+' && left >= id3v1ExtendedBytes + id3v1Bytes)
    {
        const std::uint8_t* id3v1 = file.bytes(at + id3v1ExtendedBytes, 3);
        if (id3v1 != nullptr && is(id3v1, "TAG"))
            return id3v1ExtendedBytes + id3v1Bytes;
    }
    return id3v1Bytes;
}

std::int64_t tagFrom(ChainedFrames& frames, std::int64_t at, std::int64_t end)
{
    const std::int64_t extent = tagClaimedAt(frames.bytes(), at, end);
    return extent > 0 && !frames.within(at, at + extent) ? extent : 0;
}

std::int64_t tagBefore(ChainedFrames& frames, std::int64_t end)
{
    FileBytes& file = frames.bytes();
    std::int64_t extent = 0;
    const std::uint8_t* id3v1 = end >= id3v1Bytes ? file.bytes(end - id3v1Bytes, 3) : nullptr;
    const bool isId3v1 = id3v1 != nullptr && is(id3v1, "TAG");
    const auto ape = end >= apeHeaderBytes ? copyOf<apeHeaderBytes>(file, end - apeHeaderBytes) : std::nullopt;
    if (isId3v1)
    {
        const std::int64_t extended = id3v1ExtendedBytes + id3v1Bytes;
        const std::uint8_t* block = end >= extended ? file.bytes(end - extended, 4) : nullptr;
        extent = block != nullptr && is(block, "TAG+") ? extended : id3v1Bytes;
    }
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
    return extent > 0 && !frames.within(end - extent, end) ? extent : 0;
}

FrameWalk::FrameWalk(std::int64_t fileSize, FileBytes::Read read, Syntax syntax, std::int64_t firstPosition,
                     const Header& first, std::size_t chunkBytes)
    : file(fileSize, std::move(read), chunkBytes), frameStream(Stream::of(syntax, first)), chains(file, frameStream),
      lastFrameTicks(first.ticks), lastStreamBits(first.streamBits), position(firstPosition)
{
    // Nothing before the first frame is read (a large tag before it is no business of the walk's).
    file.setFloor(firstPosition);
    // Tags at the end found by their footers (an APE tag may have no header to find it by from the front).
    audioEnd = fileSize;
    for (int tags = 0; tags < mostTrailingTags && audioEnd > position; ++tags)
    {
        const std::int64_t tag = tagBefore(chains, audioEnd);
        if (tag <= 0 || tag > audioEnd - position)
            break;
        audioEnd -= tag;
    }
    file.clearFailure();
}

std::optional<Header> FrameWalk::headerAt(std::int64_t at)
{
    const std::uint8_t* bytes = file.bytes(at, headerBytes);
    auto header = bytes != nullptr ? frameStream.headerOf(bytes) : std::nullopt;
    if (header && frameStream.syntax == Syntax::adts && header->channels == 0)
    {
        // The decoder's layout comes from the element: a change of it starts a part as a change of rate does.
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>({header->bytes, static_cast<std::int64_t>(programConfigBytes), file.size() - at}));
        if (const std::uint8_t* frameBytes = file.bytes(at, count))
            header->channels = programConfigChannels(frameBytes, count);
    }
    return header;
}

Work FrameWalk::work() const
{
    Work all = file.work();
    all.lookups += chains.work().lookups;
    all.bytesLookedAt += chains.work().bytesLookedAt;
    all.bytesRead += chains.work().bytesRead;
    return all;
}

void FrameWalk::forgetBefore(std::int64_t place)
{
    file.setFloor(place);
    chains.forgetBefore(place);
}

FrameWalk::Tail FrameWalk::tailFrom(std::int64_t at)
{
    // Tags, a frame the file cuts short, and a few other bytes (padding, a broken tag) end the audio.
    for (int tags = 0; at < audioEnd && tags < mostTrailingTags; ++tags)
    {
        const std::int64_t tag = tagFrom(chains, at, audioEnd);
        if (tag <= 0)
            break;
        at += tag;
    }
    bytesNotAudio = audioEnd - at;
    if (at >= audioEnd)
        return Tail::ends;
    if (bytesNotAudio < static_cast<std::int64_t>(headerBytes))
    {
        const std::uint8_t* bytes = file.bytes(at, static_cast<std::size_t>(bytesNotAudio));
        if (bytes != nullptr &&
            couldBeginHeader(frameStream.syntax, lastStreamBits, bytes, static_cast<std::size_t>(bytesNotAudio)))
        {
            bytesNotAudio = 0;
            return Tail::cut;
        }
    }
    else if (const auto header = headerAt(at); header && at + header->bytes > audioEnd)
    {
        bytesNotAudio = 0;
        return Tail::cut;
    }
    return bytesNotAudio > longestTail ? Tail::notAudio : Tail::ends;
}

bool FrameWalk::chained(std::int64_t at, const Header& header)
{
    // A changed size field would otherwise send the walk into the middle of a frame.
    const std::int64_t next = at + header.bytes;
    return next == audioEnd || headerAt(next).has_value() || tagFrom(chains, next, audioEnd) > 0;
}

bool FrameWalk::wholeAt(std::int64_t at, const Header& header)
{
    const std::int64_t end = at + header.bytes;
    if (end == audioEnd)
        return true;
    if (auto next = headerAt(end))
    {
        next->channels = next->channels != 0 ? next->channels : header.channels;
        // A change of rate or channels lasting one frame between frames alike is a damaged header.
        const bool changed = walkedFrames > 0 && layoutOf(header) != lastLayout;
        return !changed || layoutOf(*next) != lastLayout;
    }
    if (tagFrom(chains, end, audioEnd) > 0)
        return true;
    // Other bytes follow: the frame is the last one where no frame chained on follows (they are what ends the
    // file), and nothing proves it whole where one does (a cut, an insertion, a changed size field).
    return !file.failed() && !chains.within(at + 1, audioEnd);
}

FrameWalk::Ending FrameWalk::endingAt(std::int64_t at)
{
    if (file.failed())
        return Ending::damage;
    // Frames of another kind, chained on: no damage, but no frames this stream's decoder reads.
    if (const std::uint8_t* bytes = file.bytes(at, headerBytes))
        if (const auto other = parseHeader(frameStream.syntax, bytes); other && other->kind != frameStream.kind)
            if (const std::uint8_t* next = file.bytes(at + other->bytes, headerBytes))
                if (const auto after = parseHeader(frameStream.syntax, next); after && after->kind == other->kind)
                    return Ending::otherKindOfFrames;
    switch (tailFrom(at))
    {
    case Tail::ends:
        break;
    case Tail::cut:
        return Ending::cut;
    case Tail::notAudio:
        return Ending::notAudioAfterLastFrame;
    }
    return file.failed() ? Ending::damage : Ending::end;
}

std::optional<FrameWalk::Frame> FrameWalk::next()
{
    while (endedAs == Ending::walking)
    {
        const std::int64_t at = position;
        forgetBefore(at);
        auto header = at + static_cast<std::int64_t>(headerBytes) <= audioEnd ? headerAt(at) : std::nullopt;
        if (header)
            header->channels = carried(*header);
        if (header && (at + header->bytes > audioEnd || !wholeAt(at, *header)))
            header.reset();
        if (header)
        {
            if (at != chainEnd || walkedFrames % placeStride == 0)
                walkPlaces.push_back({at, walkedUnits, walkedFrames});
            const Frame frame{at, walkedUnits, *header};
            ++walkedFrames;
            walkedBytes += header->bytes;
            walkedUnits += header->ticks;
            lastFrameTicks = header->ticks;
            lastLayout = layoutOf(*header);
            lastChannels = header->channels;
            lastStreamBits = header->streamBits;
            position = chainEnd = at + header->bytes;
            return frame;
        }
        if (const std::int64_t tag = at == chainEnd ? tagFrom(chains, at, audioEnd) : 0; tag > 0)
        {
            // A tag between frames keeps their chain: a replay passes over it as the walk does.
            position = chainEnd = at + tag;
            continue;
        }
        if (!file.failed())
        {
            // Damage: the walk resumes at the next chain of headers, and the bytes passed over count as the frames
            // of their average size they held (at least one), so what follows keeps its time.
            std::int64_t resume = at + 1;
            for (; resume + static_cast<std::int64_t>(headerBytes) <= audioEnd && !file.failed(); ++resume)
            {
                forgetBefore(resume);
                if (const auto found = headerAt(resume);
                    found && resume + found->bytes <= audioEnd && chained(resume, *found))
                    break;
            }
            if (resume + static_cast<std::int64_t>(headerBytes) <= audioEnd && !file.failed())
            {
                if (++chainBreaks > mostChainBreaks)
                {
                    endedAs = Ending::tooManyBreaks;
                    break;
                }
                const std::int64_t meanBytes =
                    walkedFrames == 0 ? resume - at : std::max<std::int64_t>(1, walkedBytes / walkedFrames);
                walkedUnits += std::max<std::int64_t>(1, ((resume - at) + meanBytes / 2) / meanBytes) * lastFrameTicks;
                position = resume;
                continue;
            }
        }
        // No frame follows: the end of the audio, a cut last frame, or what is no audio after it.
        endedAs = endingAt(at);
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
        const std::int64_t tag = tagClaimedAt(file, cursor.position, audioEnd);
        if (tag <= 0)
            return std::nullopt;
        cursor.position += tag;
        header = headerAt(cursor.position);
    }
    const Frame frame{cursor.position, cursor.unit, *header};
    cursor.position += header->bytes;
    cursor.unit += header->ticks;
    ++cursor.frame;
    return frame;
}

const std::uint8_t* FrameWalk::bytesOf(const Frame& frame)
{
    return file.bytes(frame.position, static_cast<std::size_t>(frame.header.bytes));
}
} // namespace kelm::files::frames
