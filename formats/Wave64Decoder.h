#pragma once

#include "formats/PcmFileDecoder.h"
#include "formats/Wave64Format.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::files
{
/** The decoder of Wave64 files ("w64"): the sample formats of WAV (its "fmt " payload, plain or extensible),
    64-bit sizes and positions, so files past 4 GiB read exactly. Chunks may come in any order; every search
    starts after the form type.

    Opening fills the format (the default layout for the channel count), the length (the data payload / block
    align; a data chunk claiming more than the stream holds gives the frames present), NumberFormat, the texts
    of the first "INFO" list (lists of other types are passed over) and, with an anchor target, the marker
    chunk's labels (length 0 or less) and regions (length above 0), names read from UTF-16.

    Every size read from the file is checked against what its chunk and the stream hold: a chunk size below its
    24-byte header ends the search (it would walk backwards), counts and name sizes are cut to the chunk, and no
    allocation is made from a size the stream cannot back. Damaged metadata never fails an open; a format the
    system does not work with fails it with the reason in getOpenError. Made per file, opened once, one thread
    at a time; no lock. */
class Wave64Decoder : public PcmFileDecoder
{
public:
    Wave64Decoder() = default;
    ~Wave64Decoder() override;

    /** From the stream's position, the payload size of the next chunk with that GUID (the stream then stands at
        its payload); 0 when none follows, the walk would leave the stream or go backwards, or the payload is
        empty. */
    std::uint64_t findChunk(const w64::Guid& id);

    void readInfoList();
    void readMarkers();

private:
    bool parseStream() override;
    bool readHeader();
    /** findChunk from the first chunk after the form type. */
    std::uint64_t findFromStart(const w64::Guid& id);
};
} // namespace kelm::files
