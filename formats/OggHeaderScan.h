#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelm::files
{
/** A walk over an Ogg file's pages in order, framed as libogg frames them (capture pattern and check sum), that
    finds what would make the Vorbis libraries work or allocate far beyond what the file holds before they see it:
    too many streams grouped at the start of a link, too many chained links, codebooks in a Vorbis setup header
    that declare more entries than any real encoder writes (libvorbis sizes its tables, and one stack array, by
    the declared entries) or lookup tables of more entries times dimensions (libvorbis computes a value for each
    when decoding starts), and capture patterns of broken pages that would cost the framing far more than the
    file's size. It also finds the links libvorbisfile would fail a chain at (which loses memory there): once its
    codebooks are counted, the headers of each link's first Vorbis stream are read by libvorbis itself.

    Fed the file's bytes in order, each once; of the pages only the first three packets of each Vorbis stream are
    gathered, the setup header's codebooks read up to their last entry count. Made per file; one thread at a
    time. */
class OggHeaderScan
{
public:
    /** What the file holds too much of. */
    enum class Excess
    {
        none,
        groupedStreams,
        links,
        codebookEntries,
        setupEntries,
        fileEntries,
        codebookValues,
        setupValues,
        brokenPages,
        /** No excess: a link (the one counted by limit) without a Vorbis stream whose headers libvorbis reads, or
            a last page of a stream that did not begin the last link. */
        unreadableLink,
    };

    /** Streams that begin together at the start of one link: a Vorbis stream beside a video, a skeleton and a few
        subtitle or audio tracks. libvorbisfile compares each serial number of a group with every other. */
    static constexpr int groupedStreamLimit = 32;
    /** Links of a chained file: libvorbisfile finds each by bisection and keeps every link's headers, so each
        costs reads and memory at open. A day's radio capture, a link per piece, holds a few hundred. */
    static constexpr int linkLimit = 1024;
    /** Entries of one codebook: FFmpeg's own Vorbis decoder refuses a codebook of more (so no such file plays
        there), and libvorbis's encoder writes at most 6,561 (eight dimensions of three values), FFmpeg's the same;
        libvorbis puts a pointer per entry on the stack when it prepares a codebook for decoding. */
    static constexpr std::int64_t codebookEntryLimit = 65536;
    /** Entries of all codebooks of one setup header: libvorbis's encoder writes at most 19,413 (six channels at
        quality 10), FFmpeg's 10,423; libvorbis holds a few words per entry for every codebook of a link. */
    static constexpr std::int64_t setupEntryLimit = 262144;
    /** Entries of all links' setup headers for each byte of the file: real setup headers declare at most about
        3 per byte of their own, so the libraries' tables stay near the file's size. */
    static constexpr std::int64_t entriesPerFileByte = 16;

    /** Entries times dimensions of one codebook with a lookup table: libvorbis computes a float for each when
        decoding of a link starts, whatever the few bytes the table takes in the file (a lattice of one value
        declares up to 2^24). libvorbis's encoder writes at most 52,488 (6,561 entries of eight dimensions),
        FFmpeg's the same. */
    static constexpr std::int64_t codebookValueLimit = std::int64_t{1} << 19;
    /** Entries times dimensions of all lookup tables of one setup header: libvorbis's encoder writes at most
        85,928 (six channels at quality 9), FFmpeg's 60,710. Only the link being decoded holds its tables, so the
        bound is per link. */
    static constexpr std::int64_t setupValueLimit = std::int64_t{1} << 20;

    /** Bytes of broken pages (a capture pattern whose page fails its check sum) beyond the file's own size: libogg
        sums a whole page's check at each capture pattern, so a file of capture patterns a few bytes apart, each
        claiming a page of 64 KiB, costs thousands of times its size to frame, here and again in the library. Real
        damage breaks a page or a few, each checked once. */
    static constexpr std::int64_t brokenPageAllowance = std::int64_t{1} << 24;

    /** The scan's work, counted for tests of its cost. */
    struct Work
    {
        /** Bytes fed. */
        std::int64_t bytes = 0;
        /** Bytes whose check sum libogg computed, over pages and broken pages. */
        std::int64_t checkedBytes = 0;
        /** Pages framed. */
        std::int64_t pages = 0;
        /** Bytes of the header packets gathered. */
        std::int64_t packetBytes = 0;
        /** Codebooks read, and the length groups and lookup tables passed over within them. */
        std::int64_t codebookSteps = 0;
    };

    OggHeaderScan();
    ~OggHeaderScan();
    OggHeaderScan(const OggHeaderScan&) = delete;
    OggHeaderScan& operator=(const OggHeaderScan&) = delete;

    /** Takes the next bytes of the file; false once the file holds too much (the rest is then ignored). */
    bool feed(const std::uint8_t* bytes, std::size_t count);

    /** After the last byte of the whole file: false when it holds too much, the links' entries counted against
        its size, or when a link holds no Vorbis stream whose headers libvorbis reads (the library would fail the
        file there). */
    bool finish();

    /** True once the first link's streams have begun and its first Vorbis stream's setup header has been read (or
        cannot be): all that a reader of a stream that cannot seek parses at open. */
    bool firstVorbisSetupRead() const;

    /** Whether a Vorbis stream of this serial number began on a page the scan framed. */
    bool sawVorbisStream(std::uint32_t serial) const;

    Excess excess() const;
    /** The limit the file goes past (for fileEntries, computed from the bytes fed; 0 for brokenPages). */
    std::int64_t limit() const;
    const Work& work() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace kelm::files
