#pragma once

#include "formats/PcmFileEncoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** Writes AIFF files: the head ("FORM", "COMM", the start of "SSND") when opened, the audio as it is written,
    and when finished (finish, or the destructor for an encoder released unfinished) "MARK" (labels, regions
    and sampler loops of the anchor source, by position; names as standard padded pstrings), the text chunks
    "NAME", "AUTH", "(c) " and "ANNO", and our application chunk (signature "KELM": genre, album, date, ISRC,
    track and the region lengths); then every size and the COMM frame count.

    Property NumberFormat (16-bit PCM when absent) chooses big-endian signed 8 (for 0 and 1), 16, 24 or 32-bit
    integers in FORM "AIFF", or 32 (5) and 64-bit (6) float as FORM "AIFC" with "FVER" and the compression type
    "fl32" or "fl64" with its name, the form other programs read as float.

    Sizes are 32-bit: a block that would take the file past 4 GiB is refused (write returns 0) and closing
    chunks that would not fit are left out, so no header is ever wrong. Metadata of the wrong type is skipped or
    written empty. Finishing never throws; every write and seek of it is checked, and finish reports a file the
    stream did not take whole. One thread at a time; no lock. Steady writing of equal blocks allocates nothing. */
class AiffEncoder : public PcmFileEncoder
{
public:
    AiffEncoder() : PcmFileEncoder("AiffEncoder") {}
    /** Finishes the file when it was opened and not finished; errors only reach the debug output. */
    ~AiffEncoder() override;

    /** Keeps the stream and writes the head. False, writing nothing, for a sample format outside the list
        above, a channel count or rate that audio::describeUnsupportedFormat refuses (the decoder would not read
        the file back), or a head the stream did not accept. */
    bool openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format) override;

    /** Writes the id and a zero size and remembers where the payload starts. */
    void beginChunk(const char* id);
    /** Patches the innermost open chunk's size and closes it; a top-level chunk (FORM and its children) with an
        odd payload gets a zero pad byte that the size does not count. */
    void endChunk();
    void writeMarkers();
    void writeTextChunks();
    void writeApplicationChunk();

private:
    /** Labels, regions and sampler loops of the anchor source that the file can place, in list order. */
    AnchorList markersToWrite() const;
    /** A chunk holding the text of the property and one zero byte. */
    void writeTextChunk(const char* id, int property);
    /** The SSND end, the closing chunks built aside (left out when they would pass 4 GiB), FORM's size and the
        COMM frame count. */
    void writeClosingChunks() override;
    /** False when the sound, the file or the frame count would pass what 32 bits hold. */
    bool canAppend(std::size_t byteCount) override;

    audio::AudioFormat format;
    std::int64_t frameCountPosition = 0;
    bool sizeLimitReported = false;
};
} // namespace kelm::files
