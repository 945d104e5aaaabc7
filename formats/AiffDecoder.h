#pragma once

#include "formats/PcmFileDecoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** The decoder of AIFF and AIFF-C files ("aiff", "aif", "aifc"): integer PCM of 8 (signed), 16, 24 and 32 bits
    big-endian ("NONE", "twos") or little-endian ("sowt"), unsigned 8-bit ("raw "), "in24", "in32", and big-endian
    float of 32 and 64 bits ("fl32", "fl64"). Chunks may come in any order; the first of each kind counts. The
    open finds them all in one walk from the form type, reading chunk headers through a window of the file, so a
    file of many small chunks costs a read per window, not several per chunk.

    Opening fills the format (the default layout for the channel count), the length (the COMM frame count,
    bounded by the frames the "SSND" payload and the stream hold, so a larger count never reads later chunks),
    NumberFormat and the texts of "NAME", "AUTH", "(c) " and "ANNO". With an anchor target it also reads "MARK"
    (labels; the names are standard padded pstrings) and our application chunk (signature "KELM": genre, album,
    date, ISRC and track, and the lengths that turn labels into regions).

    Every count and size read from the file is cut to its chunk and the stream. Damaged metadata never fails an
    open; a format the system does not work with, or a compression type outside the list above, fails it with
    the reason in getOpenError. Made per file, opened once, one thread at a time; no lock. */
class AiffDecoder : public PcmFileDecoder
{
public:
    AiffDecoder() = default;
    ~AiffDecoder() override;

    /** From the stream's position, the payload size of the next chunk with that id (the stream then stands at
        its payload); 0 when none follows, the walk would leave the stream, or the payload is empty. */
    std::uint32_t findChunk(const char* id);

    void readTextChunks();
    void readMarkers();
    void readApplicationChunk();

private:
    bool parseStream() override;
    bool readHeader();

    /** The labels made from "MARK", by marker id, for the application chunk's region lengths. */
    std::map<std::uint16_t, std::shared_ptr<Anchor>> markersById;
};
} // namespace kelm::files
