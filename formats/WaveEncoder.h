#pragma once

#include "dsp/io/SampleFormatConverter.h"
#include "formats/BaseAudioEncoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** Writes RIFF/WAVE files: the head ("RIFF", "WAVE", "fmt ", the start of "data") when opened, the audio as
    it is written, and when finished (finish, or the destructor for an encoder released unfinished) the closing
    chunks in this order, as present: "cue " and "LIST"/"adtl"
    (labels and regions of the anchor source), "smpl" (its sampler loops, unity note, pitch fraction),
    "LIST"/"INFO" (text tags), "ID3 " (an ID3v2.3 tag with the texts and pictures, only when there are
    pictures), "acid"; then every size is patched.

    The sample format comes from property NumberFormat (16-bit PCM when absent): 8-bit unsigned, 16, 24 and
    32-bit integer (tag 1), 32 and 64-bit float (tag 3). One or two channels get the 18-byte "fmt ", more
    the 40-byte form with channel mask and sub-format.

    Sizes in the format are 32-bit: a block that would take the data or the file past 4 GiB is refused
    (write returns 0, which the export reports as an encoding error) and closing chunks that would not fit
    are left out, so no header is ever wrong; both are reported on the debug output. Metadata of the wrong
    type (a non-text title, a non-text anchor name) is skipped or written empty. Finishing never throws; every
    write and seek of it is checked, and finish reports a file the stream did not take whole.

    One thread at a time; no lock. Steady writing of equal blocks allocates nothing. */
class WaveEncoder : public BaseAudioEncoder
{
public:
    WaveEncoder() = default;
    /** Finishes the file when it was opened and not finished; errors only reach the debug output. */
    ~WaveEncoder() override;

    /** Writes the closing chunks, patches every size and releases the stream. True when every one of these
        writes and seeks succeeded; false when one failed (a full disk: the file is incomplete), or when the
        encoder is not open or already finished. Closing chunks left out for the 4 GiB limit are no failure. */
    bool finish() override;

    /** Appends the block's frames; returns the frames the stream accepted (0 when not open, when the
        channel count differs from the opened format, or when the 4 GiB limit would be passed). */
    int write(const audio::Signal32& block) override;

    /** Keeps the stream and writes the head. False, writing nothing, for a sample format outside the
        table above, no channels or more than 65535, a rate that rounds below 1 Hz or above 2^32 - 1, a frame
        or byte rate the header cannot hold, or a head the stream did not accept. */
    bool openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format) override;

    /** Writes the chunk id and a zero size and remembers where the payload starts. */
    void beginChunk(const char* id);
    /** Pads the innermost open chunk to even length, patches its size (the pad not counted) and closes it. */
    void endChunk();
    /** A chunk holding the text and one zero byte. */
    void writeTextChunk(const char* id, const std::string& text);
    void writeMarkers();
    void writeInfoList();
    void writeAcidChunk();

private:
    /** The closing chunks and size patches; false when the stream refused a write or a seek. */
    bool writeClosingChunks();
    void setStreamPosition(std::int64_t position);
    void writeBytes(const void* data, std::size_t count);
    void writeLE16(std::uint16_t value);
    void writeLE32(std::uint32_t value);

    std::shared_ptr<BinaryOutputStream> stream;
    audio::AudioFormat format;
    std::uint16_t channels = 0;
    std::uint16_t blockAlign = 0;
    std::vector<std::uint8_t> writeBuffer;
    audio::SampleFormatConverter converter;
    /** Payload start of every chunk begun and not yet ended; the innermost last. */
    std::vector<std::int64_t> openChunks;
    bool sizeLimitReported = false;
    /** Set by any write or seek the stream refused while writing the head or the closing chunks. */
    bool streamFailed = false;
};
} // namespace kelm::files
