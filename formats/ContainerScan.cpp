/*
 * Walks the structure of an MPEG-4 or ASF file without decoding audio, adds up what its tables
 * claim, and refuses claims above a bound or beyond the bytes present. scanContainer chooses the
 * walk from the first 16 bytes; either walk reads through one Window and records into one Scan,
 * whose first excess ends it. In the MPEG-4 walk, table boxes fill the open track's totals, and
 * finishTrack turns them into claimed samples when the next track or the end arrives.
 * describeExcess and demuxersFor turn the outcome into a message and a list of demuxer names.
 */
#include "formats/ContainerScan.h"

#include "core/Paths.h"
#include "core/TranslationHook.h"
#include "formats/CodecStreams.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace kelm::files::containers
{
namespace
{
/** Totals saturate here, far above any bound they are compared with. */
constexpr std::int64_t saturation = std::int64_t{1} << 62;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    return std::min(saturation, a + std::min(b, saturation));
}

// Divides the cap instead of multiplying first, so no overflowing product is formed: for a = 2^32
// and b = 2^31, the quotient 2^30 is below b and the cap is returned. Both factors must be
// non-negative.
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b)
{
    return a != 0 && b > saturation / a ? saturation : a * b;
}

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t bigEndian64(const std::uint8_t* p)
{
    return (std::uint64_t{bigEndian32(p)} << 32) | bigEndian32(p + 4);
}

// Starts at the last byte, the most significant one: the bytes 02 01 with a count of 2 give
// 0x0102. The count must not exceed 8.
std::uint64_t littleEndian(const std::uint8_t* p, int count)
{
    std::uint64_t value = 0;
    for (int i = count; i-- > 0;)
        value = (value << 8) | p[i];
    return value;
}

// Puts the first letter in the top byte, matching what bigEndian32 reads from a box's type field;
// being constexpr, the result can serve as a case label.
constexpr std::uint32_t fourCc(const char (&text)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

/** The file's bytes through a window that moves forward with the walk, so boxes near each other are read once. */
class Window
{
public:
    // Keeps references to reader and counted, so both must outlive the window.
    Window(std::int64_t size, const Read& reader, Work& counted) : fileSize(size), read(reader), work(counted) {}

    /** The bytes [at, at + count); null when they lie outside the file or cannot be read. Holds until the next call. */
    const std::uint8_t* bytes(std::int64_t at, std::size_t count)
    {
        const auto wanted = static_cast<std::int64_t>(count);
        // Compares with the bytes left after at instead of adding at and wanted, so a huge offset
        // or count cannot overflow the test.
        if (at < 0 || at > fileSize || wanted > fileSize - at)
            return nullptr;
        if (at >= start && at + wanted <= start + static_cast<std::int64_t>(held.size()))
            return held.data() + (at - start);
        // Reads 64 KiB ahead where the file has that much. In a file of 100000 bytes, asking for 8
        // bytes at 0 reads 65536; asking for 8 at 65532 crosses the window's end and reads the
        // remaining 34468. Large payloads that the walk jumps over are not read in full.
        const auto length = static_cast<std::size_t>(std::min(std::max(wanted, chunkBytes), fileSize - at));
        held.resize(length);
        work.bytesRead += static_cast<std::int64_t>(length);
        if (!read(at, held.data(), length))
        {
            // The old contents are already overwritten while start still names their offset;
            // emptying the buffer keeps later calls from matching stale bytes.
            held.clear();
            return nullptr;
        }
        start = at;
        return held.data();
    }

    std::int64_t size() const { return fileSize; }

private:
    static constexpr std::int64_t chunkBytes = 1 << 16;
    std::int64_t fileSize;
    const Read& read;
    Work& work;
    std::vector<std::uint8_t> held;
    std::int64_t start = 0;
};

/** What one track's tables claim; the demuxer applies each table to the track opened last. */
struct TrackTables
{
    // Sample counts from the size tables and from the time tables. Both add up over repeated
    // boxes, whereas the chunk count and the chunk runs are replaced by the last box.
    std::int64_t sized = 0;
    std::int64_t timed = 0;
    std::int64_t chunks = 0;
    /** The last `stsc` box's entries, read again when the track ends and its chunk count is known. */
    std::int64_t chunkRunsAt = -1;
    std::int64_t chunkRuns = 0;
};

// Recursive walk of the box tree. While no track is open, the tables are still checked against
// their box but add to no track; the runs of `trun` boxes are claimed directly, with or without a
// track.
class Mpeg4Walk
{
public:
    Mpeg4Walk(Window& bytes, Scan& result) : window(bytes), scan(result) {}

    void run()
    {
        // Treats the whole file as one container at depth 0. The last track has no following
        // `trak` to close it, so finishTrack must run once more afterwards.
        walk(0, window.size(), 0, Parent::other);
        finishTrack();
    }

private:
    enum class Parent
    {
        other,
        /** `udta` and `ilst`: a child that is no box of their structure is a metadata item. */
        metadata,
    };

    /** The demuxer gives up deeper than this. */
    static constexpr int deepest = 12;

    bool stopped() const { return scan.excess != Excess::none; }

    void refuse(Excess excess)
    {
        // Keeps the first excess, so the message names the one that ended the walk.
        if (scan.excess == Excess::none)
            scan.excess = excess;
    }

    void walk(std::int64_t begin, std::int64_t end, int depth, Parent parent)
    {
        // Only the contents of a box this deep are skipped; the walk goes on with the boxes after
        // it.
        if (depth > deepest)
            return;
        for (std::int64_t at = begin; end - at >= 8 && !stopped();)
        {
            const std::uint8_t* header = window.bytes(at, 8);
            if (header == nullptr)
                return;
            std::uint64_t boxBytes = bigEndian32(header);
            const std::uint32_t type = bigEndian32(header + 4);
            std::int64_t headerBytes = 8;
            // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
            // long; a size of 0 lets the box run to the end of its parent.
            if (boxBytes == 1 && end - at >= 16)
            {
                const std::uint8_t* large = window.bytes(at + 8, 8);
                if (large == nullptr)
                    return;
                boxBytes = bigEndian64(large);
                headerBytes = 16;
            }
            else if (boxBytes == 0)
                boxBytes = static_cast<std::uint64_t>(end - at);
            // Sizes below the header's own length end this level, so every round moves at least 8
            // bytes forward and the loop terminates. A size of 1 without room for the 64-bit field
            // stops here too.
            if (boxBytes < static_cast<std::uint64_t>(headerBytes))
                return;
            // Cuts a box to its parent: at 100 with the parent ending at 500, a stated size of
            // 1000 gives an end of 500. The minimum is taken unsigned, before the conversion, so a
            // size with its top bit set cannot turn negative.
            const std::int64_t boxEnd =
                at + static_cast<std::int64_t>(std::min(boxBytes, static_cast<std::uint64_t>(end - at)));
            ++scan.work.boxes;
            visit(type, at + headerBytes, boxEnd, depth, parent);
            at = boxEnd;
        }
    }

    /** A `free` or `hoov` box that starts with a movie header, which the demuxer reads as the movie. */
    bool holdsAMovie(std::int64_t payload, std::int64_t end)
    {
        const std::uint8_t* first = end - payload >= 8 ? window.bytes(payload, 8) : nullptr;
        return first != nullptr &&
               (bigEndian32(first + 4) == fourCc("mvhd") || bigEndian32(first + 4) == fourCc("cmov"));
    }

    // Dispatches one box: containers recurse one level deeper, and tables are checked against the
    // box's end. Every handled type returns, so only the others reach the metadata count at the
    // bottom.
    void visit(std::uint32_t type, std::int64_t payload, std::int64_t end, int depth, Parent parent)
    {
        switch (type)
        {
        case fourCc("moov"):
            scan.kind = Kind::mpeg4;
            walk(payload, end, depth + 1, Parent::other);
            return;
        case fourCc("trak"):
            // The new track stays open after its own box ends, until the next `trak` or the end of
            // the walk.
            finishTrack();
            track.emplace();
            // The track numbered mostTracks is still accepted. After a refusal the walk below
            // visits nothing, because its loop tests stopped first.
            if (++scan.tracks > mostTracks)
                refuse(Excess::tracks);
            walk(payload, end, depth + 1, Parent::other);
            return;
        // Containers with nothing of their own to count; `moof` and `traf` lead to the sample runs
        // of fragmented files.
        case fourCc("mdia"):
        case fourCc("minf"):
        case fourCc("stbl"):
        case fourCc("edts"):
        case fourCc("dinf"):
        case fourCc("mvex"):
        case fourCc("moof"):
        case fourCc("traf"):
            walk(payload, end, depth + 1, Parent::other);
            return;
        case fourCc("udta"):
        case fourCc("ilst"):
            walk(payload, end, depth + 1, Parent::metadata);
            return;
        case fourCc("meta"):
            walkMeta(payload, end, depth);
            return;
        case fourCc("cmov"):
            // Tables inside compressed data cannot be counted by this walk, so the file is refused
            // instead of being passed with its claims unknown.
            refuse(Excess::compressedHeader);
            return;
        case fourCc("stsz"):
            sampleSizes(payload, end);
            return;
        case fourCc("stz2"):
            compactSampleSizes(payload, end);
            return;
        case fourCc("stts"):
            sampleTimes(payload, end);
            return;
        case fourCc("stsc"):
            chunkRuns(payload, end);
            return;
        case fourCc("stco"):
            chunkOffsets(payload, end, 4);
            return;
        case fourCc("co64"):
            chunkOffsets(payload, end, 8);
            return;
        case fourCc("ctts"):
        case fourCc("keys"):
            // Only the fit is checked: 8 is the least that one entry of either table takes.
            table(payload, end, 0, 8);
            return;
        case fourCc("stss"):
        case fourCc("stps"):
            table(payload, end, 0, 4);
            return;
        case fourCc("sbgp"):
            sampleGroups(payload, end);
            return;
        case fourCc("trun"):
            trackRun(payload, end);
            return;
        case fourCc("free"):
        case fourCc("hoov"):
            if (holdsAMovie(payload, end))
            {
                // Visits the same bytes again as a movie, at the same depth, so the kind is set
                // and the children are walked as in a plain `moov`.
                visit(fourCc("moov"), payload, end, depth, parent);
                return;
            }
            break;
        default:
            break;
        }
        // The test order matters: the counter moves only for children of a metadata box.
        if (parent == Parent::metadata && ++scan.metadataItems > mostMetadataItems)
            refuse(Excess::metadataItems);
    }

    /** A `meta` box's children start at its handler box, found as the demuxer finds it: word by word. */
    void walkMeta(std::int64_t payload, std::int64_t end, int depth)
    {
        // The word found is the type, so the handler box starts 4 bytes earlier. With version and
        // flags present, `hdlr` stands at payload + 8 and the walk starts at payload + 4; without
        // them it stands at payload + 4 and the walk starts at payload. If no handler is found, no
        // child is walked.
        for (std::int64_t at = payload; end - at > 8; at += 4)
        {
            const std::uint8_t* word = window.bytes(at, 4);
            if (word == nullptr)
                return;
            ++scan.work.entries;
            if (bigEndian32(word) == fourCc("hdlr"))
            {
                walk(at - 4, end, depth + 1, Parent::other);
                return;
            }
        }
    }

    /** The entry count of a full box's table (after its version and flags, and skip more bytes), or nothing when
        the box is too short to state one or its entries of that size do not fit after it (which is refused). */
    std::optional<std::int64_t> entryCount(std::int64_t payload, std::int64_t end, std::int64_t skip,
                                           std::int64_t entryBytes)
    {
        const std::int64_t countAt = payload + 4 + skip;
        const std::uint8_t* count = end - countAt >= 4 ? window.bytes(countAt, 4) : nullptr;
        if (count == nullptr)
            return std::nullopt;
        const std::int64_t entries = bigEndian32(count);
        // Example: with payload 100, end 120, no skip and 4-byte entries, the count is at 104 and
        // 12 bytes follow it, so 3 entries fit and 4 are refused. An entry size of 0 turns the
        // check off for callers that bound the table themselves.
        if (saturatingProduct(entries, entryBytes) > end - (countAt + 4))
        {
            refuse(Excess::tableEntries);
            return std::nullopt;
        }
        return entries;
    }

    void table(std::int64_t payload, std::int64_t end, std::int64_t skip, std::int64_t entryBytes)
    {
        entryCount(payload, end, skip, entryBytes);
    }

    void sampleSizes(std::int64_t payload, std::int64_t end)
    {
        const std::uint8_t* fields = end - payload >= 8 ? window.bytes(payload + 4, 4) : nullptr;
        if (fields == nullptr)
            return;
        // A non-zero field is one size shared by all samples, with no list after the count. Such a
        // count needs no bytes in the box, so its limit comes later, from claim.
        const bool listed = bigEndian32(fields) == 0;
        if (const auto entries = entryCount(payload, end, 4, listed ? 4 : 0); entries && track)
            track->sized = saturatingAdd(track->sized, *entries);
    }

    void compactSampleSizes(std::int64_t payload, std::int64_t end)
    {
        const std::uint8_t* fields = end - payload >= 8 ? window.bytes(payload + 4, 4) : nullptr;
        if (fields == nullptr)
            return;
        // Field sizes of 4, 8 or 16 bits: the table holds at least half a byte an entry.
        const std::int64_t bits = std::max<std::int64_t>(4, fields[3]);
        // Entries can be smaller than a byte, so the fit is tested in bits below: 1000 entries of
        // 4 bits need 500 bytes after the count.
        const auto entries = entryCount(payload, end, 4, 0);
        if (!entries)
            return;
        if (saturatingProduct(*entries, bits) / 8 > end - (payload + 12))
            refuse(Excess::tableEntries);
        else if (track)
            track->sized = saturatingAdd(track->sized, *entries);
    }

    void sampleTimes(std::int64_t payload, std::int64_t end)
    {
        const auto entries = entryCount(payload, end, 0, 8);
        if (!entries)
            return;
        // Each 8-byte entry begins with the number of samples that share one duration, so entries
        // of 1000 and 24 stand for 1024 samples. entryCount has already shown that the entries
        // fit, which bounds the loop by the box's size.
        std::int64_t samples = 0;
        for (std::int64_t i = 0; i < *entries; ++i)
        {
            const std::uint8_t* entry = window.bytes(payload + 8 + 8 * i, 8);
            if (entry == nullptr)
                return;
            samples = saturatingAdd(samples, bigEndian32(entry));
        }
        scan.work.entries += *entries;
        if (track)
            track->timed = saturatingAdd(track->timed, samples);
    }

    void chunkRuns(std::int64_t payload, std::int64_t end)
    {
        if (const auto entries = entryCount(payload, end, 0, 12); entries && track)
        {
            track->chunkRunsAt = payload + 8;
            track->chunkRuns = *entries;
        }
    }

    void chunkOffsets(std::int64_t payload, std::int64_t end, std::int64_t entryBytes)
    {
        if (const auto entries = entryCount(payload, end, 0, entryBytes); entries && track)
            track->chunks = *entries;
    }

    void sampleGroups(std::int64_t payload, std::int64_t end)
    {
        const std::uint8_t* version = end - payload >= 4 ? window.bytes(payload, 1) : nullptr;
        // In version 1 a further 4-byte field stands before the count, so 8 bytes are skipped
        // instead of 4.
        if (version != nullptr)
            table(payload, end, version[0] == 1 ? 8 : 4, 8);
    }

    void trackRun(std::int64_t payload, std::int64_t end)
    {
        const std::uint8_t* fields = end - payload >= 4 ? window.bytes(payload, 4) : nullptr;
        if (fields == nullptr)
            return;
        // Masks off the version in the top byte and keeps the 24 flag bits.
        const std::uint32_t flags = bigEndian32(fields) & 0xFFFFFF;
        // Per sample: duration, size, flags and composition offset, each where its flag is set.
        std::int64_t sampleBytes = 0;
        for (const std::uint32_t field : {0x100u, 0x200u, 0x400u, 0x800u})
            sampleBytes += (flags & field) != 0 ? 4 : 0;
        // Up to two 4-byte fields stand between the count and the samples. With flags 0x301 one is
        // present and each sample takes 8 bytes, so 10 samples need 80 bytes from payload + 12.
        const std::int64_t optional = ((flags & 0x1) != 0 ? 4 : 0) + ((flags & 0x4) != 0 ? 4 : 0);
        // The entry size depends on the flags, so the fit is tested below. When no per-sample flag
        // is set, the samples take no bytes and claim is what limits their number.
        const auto entries = entryCount(payload, end, 0, 0);
        if (!entries)
            return;
        if (saturatingProduct(*entries, sampleBytes) > end - (payload + 8 + optional))
            refuse(Excess::tableEntries);
        else
            claim(*entries);
    }

    // Adds to a total shared by all tracks and runs, so tracks that are each within the bound can
    // exceed it together. The bound grows with the file's size, which also limits counts that have
    // no table bytes behind them.
    void claim(std::int64_t samples)
    {
        scan.claimedSamples = saturatingAdd(scan.claimedSamples, samples);
        if (scan.claimedSamples > saturatingProduct(samplesPerByte, window.size()))
            refuse(Excess::samples);
    }

    /** The samples the track's chunks hold: each run of the chunk table covers the chunks up to the next run's
        first (the last run up to the chunk count). */
    std::int64_t samplesInChunks(const TrackTables& tables)
    {
        std::int64_t samples = 0;
        std::int64_t runFirst = 0;
        std::int64_t runSamples = 0;
        // Each round closes the run opened by the one before, and the extra last round closes the
        // final run. With 10 chunks and runs starting at chunk 1 with 5 samples and at chunk 4
        // with 2, the rounds add 3 * 5 and 7 * 2, which makes 29.
        for (std::int64_t i = 0; i <= tables.chunkRuns; ++i)
        {
            std::int64_t nextFirst = tables.chunks + 1;
            std::int64_t nextSamples = 0;
            if (i < tables.chunkRuns)
            {
                const std::uint8_t* entry = window.bytes(tables.chunkRunsAt + 12 * i, 12);
                if (entry == nullptr)
                    break;
                // Cut to one past the last chunk, so runs that start beyond the chunk count add
                // nothing.
                nextFirst = std::min<std::int64_t>(bigEndian32(entry), tables.chunks + 1);
                nextSamples = bigEndian32(entry + 4);
            }
            // The first round has no earlier run to close. A run whose successor starts before it
            // counts as 0 chunks, not as a negative number.
            if (i > 0)
                samples = saturatingAdd(samples,
                                        saturatingProduct(runSamples, std::max<std::int64_t>(0, nextFirst - runFirst)));
            runFirst = nextFirst;
            runSamples = nextSamples;
        }
        scan.work.entries += tables.chunkRuns;
        return samples;
    }

    void finishTrack()
    {
        if (!track)
            return;
        // Copied before the reset, which destroys the stored tables and leaves no track open, so a
        // second call does nothing.
        const TrackTables tables = *track;
        track.reset();
        // The three figures describe the same samples in different ways, so the largest is claimed
        // and not their sum. After an excess the chunk runs are not read at all.
        if (!stopped())
            claim(std::max({tables.sized, tables.timed, samplesInChunks(tables)}));
    }

    Window& window;
    Scan& scan;
    std::optional<TrackTables> track;
};

using Guid = std::array<std::uint8_t, 16>;

constexpr Guid asfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid asfData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid asfHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid asfStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid asfExtendedContent = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                     0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid asfMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                              0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid asfMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                     0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// Compares in stored byte order, without swapping fields; the caller must hold at least 16 bytes.
bool isGuid(const std::uint8_t* bytes, const Guid& guid)
{
    return std::equal(guid.begin(), guid.end(), bytes);
}

/** The demuxer walks the objects from the header's first to the data object in one flat run (the header
    extension's objects among them), whatever the header's own size says. */
void walkAsf(Window& window, Scan& scan)
{
    const auto refuse = [&scan](Excess excess)
    {
        if (scan.excess == Excess::none)
            scan.excess = excess;
    };
    // The first object follows the header's 30 fixed bytes, and every object needs 24 bytes for
    // its GUID and its 64-bit size.
    for (std::int64_t at = 30; window.size() - at >= 24 && scan.excess == Excess::none;)
    {
        const std::uint8_t* object = window.bytes(at, 24);
        if (object == nullptr || isGuid(object, asfData))
            return;
        ++scan.work.boxes;
        if (isGuid(object, asfHeaderExtension))
        {
            // Steps over the extension's fixed fields only, so the objects nested in it come next
            // in the same run; moving on by its stated size would miss them.
            at += 46;
            continue;
        }
        const std::uint64_t objectBytes = littleEndian(object + 16, 8);
        // The size includes the object's own 24 bytes, so a smaller one could stall the loop.
        // Unlike a box in the MPEG-4 walk, an object reaching past the file's end is not cut but
        // ends the walk.
        if (objectBytes < 24 || objectBytes > static_cast<std::uint64_t>(window.size() - at))
            return;
        const std::int64_t end = at + static_cast<std::int64_t>(objectBytes);
        // Streams share the track counter and its bound, but are refused under their own name.
        if (isGuid(object, asfStreamProperties) && ++scan.tracks > mostTracks)
            refuse(Excess::streams);
        // Descriptors hold at least their three 16-bit lengths, metadata records their 12 bytes of fields.
        const bool descriptors = isGuid(object, asfExtendedContent);
        if (descriptors || isGuid(object, asfMetadata) || isGuid(object, asfMetadataLibrary))
        {
            // All three object types state a 16-bit item count right after their 24-byte head.
            const std::uint8_t* count = end - at >= 26 ? window.bytes(at + 24, 2) : nullptr;
            const auto items = count != nullptr ? static_cast<std::int64_t>(littleEndian(count, 2)) : 0;
            // Ten descriptors need at least 60 bytes after the count, ten metadata records 120. An
            // object too short to hold the count has 0 items but negative room, so it is refused
            // here as well.
            if (items * (descriptors ? 6 : 12) > end - (at + 26))
                refuse(Excess::tableEntries);
            else if ((scan.metadataItems += items) > mostMetadataItems)
                refuse(Excess::metadataItems);
        }
        at = end;
    }
}
} // namespace

Scan scanContainer(std::int64_t size, const Read& read)
{
    // Declared before the window, which keeps a reference to its work counters.
    Scan scan;
    Window window(size, read, scan.work);
    const std::uint8_t* start = window.bytes(0, std::min<std::int64_t>(size, 16));
    // The size test comes before isGuid because a smaller file may have supplied fewer than 16
    // bytes. Whatever does not start as ASF gets the MPEG-4 walk, which sets the kind only when it
    // meets a movie box.
    if (start != nullptr && size >= 30 && isGuid(start, asfHeader))
    {
        scan.kind = Kind::asf;
        walkAsf(window, scan);
    }
    else
        Mpeg4Walk(window, scan).run();
    return scan;
}

Scan scanContainer(BinaryInputStream& stream)
{
    const std::int64_t saved = tellWithin(stream);
    const std::int64_t size = sizeOf(stream);
    // A stream that cannot tell its position or size, or cannot seek, gives a default Scan and is
    // not moved.
    if (saved < 0 || size < 0 || !stream.isSeekable())
        return {};
    // A short read counts as a failure, so the window never hands out a partly filled buffer.
    const Scan scan = scanContainer(size, [&stream](std::int64_t at, std::uint8_t* into, std::size_t count)
                                    { return seekWithin(stream, at) && readWithin(stream, into, count) == count; });
    // Puts the caller's position back, since the scan leaves the stream wherever its last read
    // ended.
    seekWithin(stream, saved);
    return scan;
}

std::string describeExcess(Excess excess, const std::string& path)
{
    struct Words
    {
        const char* withName;
        const char* withoutName;
    };
    Words words{};
    switch (excess)
    {
    case Excess::none:
        return {};
    case Excess::metadataItems:
        words = {"The file #FILE# holds more than #COUNT# metadata items.",
                 "The audio data holds more than #COUNT# metadata items."};
        break;
    case Excess::tracks:
        words = {"The file #FILE# holds more than #COUNT# tracks.", "The audio data holds more than #COUNT# tracks."};
        break;
    case Excess::streams:
        words = {"The file #FILE# holds more than #COUNT# streams.", "The audio data holds more than #COUNT# streams."};
        break;
    case Excess::samples:
        words = {"The file #FILE# lists more samples than it has bytes for.",
                 "The audio data lists more samples than it has bytes for."};
        break;
    case Excess::tableEntries:
        words = {"The file #FILE# has a table that lists more entries than it holds.",
                 "The audio data has a table that lists more entries than it holds."};
        break;
    case Excess::compressedHeader:
        words = {"The file #FILE# has a compressed header, which is not read.",
                 "The audio data has a compressed header, which is not read."};
        break;
    }
    // Translates the template before filling it in, so the placeholders must survive translation.
    // The named text shows the file name without its folders.
    std::string text = path.empty() ? translateText(words.withoutName)
                                    : replacePlaceholder(translateText(words.withName), "#FILE#", getFileName(path));
    // Only the texts for items, tracks and streams carry #COUNT#, and the last two share one
    // bound.
    const std::int64_t bound = excess == Excess::metadataItems ? mostMetadataItems : mostTracks;
    return replacePlaceholder(std::move(text), "#COUNT#", std::to_string(bound));
}

const char* demuxersFor(Kind kind)
{
    switch (kind)
    {
    case Kind::mpeg4:
        return "mov,mp4,m4a";
    case Kind::asf:
        return "asf";
    case Kind::other:
        break;
    }
    // Reached for Kind::other, so data recognised as neither container is given this single name.
    return "mpeg";
}
} // namespace kelm::files::containers
