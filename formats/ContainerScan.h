#pragma once

#include "core/BinaryStream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

/** One pass over the headers of an MPEG-4 or ASF file before FFmpeg's demuxer reads them. The demuxer puts every
    metadata item in a dictionary it searches whole for each new one, builds an index entry for every sample a
    track's tables claim, allocates a table's entries as its count states and makes a stream for every track:
    so the counts a header states are held to bounds far above real files and to the bytes the file holds.

    MPEG-4 boxes are walked as the demuxer walks them (a known box is read wherever it lies, at most ten levels
    deep; a `meta` box's children start at its `hdlr`), ASF objects as its flat walk from the header to the data
    object (stepping into the header extension). Each box or object is visited once; the entries of a table are
    read only where its totals count (`stts`, `stsc`, once more at the end of its track), so the work grows with
    the file's size whatever its counts claim. Pure over a file's bytes, read through a function; one thread at a
    time. */
namespace kelm::files::containers
{
/** What the data is, as far as the demuxer would be offered it. */
enum class Kind
{
    /** Neither: only the MPEG program stream demuxer may open it. */
    other,
    /** Boxes with a `moov` among those the walk reaches. */
    mpeg4,
    /** ASF's header object GUID at the start. */
    asf,
};

/** What a file holds too much of. */
enum class Excess
{
    none,
    /** More than mostMetadataItems: MPEG-4 `ilst` items and `udta` entries, ASF extended content descriptors and
        metadata records. */
    metadataItems,
    /** More than mostTracks `trak` boxes. */
    tracks,
    /** More than mostTracks ASF stream properties objects. */
    streams,
    /** Tracks whose tables claim more samples than the file has bytes for. */
    samples,
    /** A table (`stsz`, `stco`, `trun`, ASF descriptors ...) whose count states more entries than its box holds. */
    tableEntries,
    /** A compressed `cmov` header, which the demuxer would inflate unchecked. */
    compressedHeader,
};

inline constexpr std::int64_t mostMetadataItems = 1024;
inline constexpr std::int64_t mostTracks = 64;
/** Samples claimed per byte of the file. QuickTime's older sound tracks count a compressed track's samples in
    decoded frames, up to six to a byte (MACE 6:1); every other track holds at least a byte a sample. */
inline constexpr std::int64_t samplesPerByte = 8;

/** The work a scan did, for tests that bound it by the file's size. */
struct Work
{
    /** Boxes or objects visited, and table entries read. */
    std::int64_t boxes = 0;
    std::int64_t entries = 0;
    /** Bytes read from the file. */
    std::int64_t bytesRead = 0;
};

struct Scan
{
    Kind kind = Kind::other;
    Excess excess = Excess::none;
    std::int64_t metadataItems = 0;
    std::int64_t tracks = 0;
    /** Samples the tables claim: per track the most its sample sizes, times or chunks claim, and the fragments'. */
    std::int64_t claimedSamples = 0;
    Work work;
};

/** Reads count bytes at the place into the buffer; false when it cannot. */
using Read = std::function<bool(std::int64_t at, std::uint8_t* into, std::size_t count)>;

/** The scan of a file of that size. Counts stop growing past their bound (the verdict is then known). */
Scan scanContainer(std::int64_t size, const Read& read);

/** The scan of a stream from its start; its position is kept. A stream that cannot seek or tell its size is
    Kind::other unscanned: MPEG-4 and ASF are not offered to the demuxer from it. */
Scan scanContainer(BinaryInputStream& stream);

/** The refusal, translated and naming the file (its name from the path; "The audio data" when there is none):
    "The file x.m4a holds more than 1024 metadata items.", "... holds more than 64 tracks.", "... holds more than
    64 streams.", "... lists more samples than it has bytes for.", "... has a table that lists more entries than it
    holds.", "... has a compressed header, which is not read."; empty for Excess::none. */
std::string describeExcess(Excess excess, const std::string& path);

/** FFmpeg's format whitelist for data of the kind: the MPEG-4 demuxer for MPEG-4, ASF's for ASF, and only the MPEG
    program stream demuxer for the rest (raw MPEG audio and ADTS are read without a demuxer, RawFrameDecoder.h). */
const char* demuxersFor(Kind kind);
} // namespace kelm::files::containers
