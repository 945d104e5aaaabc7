#pragma once

#include "formats/PcmFileEncoder.h"
#include "formats/Wave64Format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** Writes Wave64 files: the head (riff, wave, fmt, the start of data) when opened, the audio as it is written,
    and when finished (finish, or the destructor for an encoder released unfinished) the marker chunk (labels
    and regions of the anchor source) and the "INFO" list (text tags), then every 64-bit size. Sampler loops,
    loop data and pictures have no place in the format and are not written.

    The sample formats and the "fmt " payload are those of WaveEncoder (property NumberFormat, 16-bit PCM when
    absent). Sizes are 64-bit, so the audio may pass 4 GiB. Marker names are written as UTF-16 with a zero unit,
    invalid UTF-8 as U+FFFD; metadata of the wrong type is skipped or written empty. Finishing never throws;
    every write and seek of it is checked, and finish reports a file the stream did not take whole.

    One thread at a time; no lock. Steady writing of equal blocks allocates nothing. */
class Wave64Encoder : public PcmFileEncoder
{
public:
    Wave64Encoder() : PcmFileEncoder("Wave64Encoder") {}
    /** Finishes the file when it was opened and not finished; errors only reach the debug output. */
    ~Wave64Encoder() override;

    /** Keeps the stream and writes the head. False, writing nothing, for a sample format or audio format the
        "fmt " payload cannot describe (as WaveEncoder), or a head the stream did not accept. */
    bool openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format) override;

    /** Writes the GUID and a zero size and remembers where the payload starts. */
    void beginChunk(const w64::Guid& id);
    /** Pads the innermost open chunk with zeros to a multiple of 8 bytes, patches its size (header and payload,
        the padding not counted) and closes it. */
    void endChunk();
    void writeMarkers();
    void writeInfoList();
    /** One INFO sub-chunk: id, 32-bit size, the text and a zero byte, no padding. */
    void writeInfoText(const char* id, const std::string& text);

private:
    /** The data chunk's end, the marker chunk, the INFO list and the file chunk's size. */
    void writeClosingChunks() override;

    audio::AudioFormat format;
};
} // namespace kelm::files
