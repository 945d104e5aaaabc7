#pragma once

#include "formats/PcmFileDecoder.h"

#include <cstdint>

namespace kelm::files
{
/** The decoder of RIFF/WAVE files ("wav", "bwf"): integer PCM of 8 (unsigned), 16, 24 and 32 bits and IEEE
    float of 32 and 64 bits, plain or in the extensible "fmt " form. Chunks may come in any order.

    Opening fills the format (the default channel layout for the channel count), the length in frames, the
    metadata (NumberFormat; INFO texts, which win over the texts of an "ID3 " chunk; ID3 pictures; "acid"
    values) and, with an anchor target, the labels, regions ("cue " with "LIST"/"adtl") and sampler loops
    ("smpl", with the unity note and pitch fraction properties).

    Every size read from the file is checked against what the stream holds: a malformed file fails the open
    (no RIFF/WAVE, no or empty "fmt " or "data", a "fmt " too short for its format, block align 0 or not
    channels × bytes per sample, zero channels or rate, an unknown sample format) or is clamped (a "data"
    chunk running past the end gives the frames present; counts and text sizes are cut to their chunk and to
    the stream), and no allocation is made from a size the stream cannot back. Damaged metadata never fails
    an open. A format the system does not work with (describeUnsupportedFormat: channel count, sample rate)
    or an unknown sample format fails the open with its reason in getOpenError.

    Opening walks the top-level chunks once, reading their headers through a window of the file, so a file
    of many small chunks costs a read per window, not several per chunk. Made per file, opened once, one
    thread at a time; no lock. */
class WaveDecoder : public PcmFileDecoder
{
public:
    WaveDecoder() = default;
    ~WaveDecoder() override;

    /** From the stream's position, the payload size of the next chunk with that id (the stream then stands
        at its payload); 0 when none follows, the walk would leave the stream, or the chunk is empty. */
    std::uint32_t findChunk(const char* id);

    void readInfoChunks();
    void readMarkers();
    void readSamplerChunk();

private:
    bool parseStream() override;
    bool readFormatChunk();
    void readAcidChunk();
};
} // namespace kelm::files
