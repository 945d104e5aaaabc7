#pragma once

#include "dsp/io/SampleFormatConverter.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/ChunkWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** The writing half that the chunked encoders of uncompressed files (Wave64, AIFF) share: interleaved frames of
    blockAlign bytes in the converter's sample format appended to the open sound chunk, and finishing that writes
    the format's closing chunks once, checked, without throwing. A concrete encoder's openStream sets out, the
    converter, channels and blockAlign and begins its chunks (openChunks); its destructor calls finishOnRelease.
    One thread at a time; no lock. Steady writing of equal blocks allocates nothing. */
class PcmFileEncoder : public BaseAudioEncoder
{
public:
    /** Writes the closing chunks (writeClosingChunks) and releases the stream. True when every write and seek of
        the file succeeded; false when one failed, or when the encoder is not open or already finished. */
    bool finish() final;

    /** Appends the block's frames; returns the frames the stream accepted (0 when not open, when the channel
        count differs from the opened format, or when the format cannot hold more: canAppend). */
    int write(const audio::Signal32& block) final;

protected:
    /** name: the class name that the debug output's messages begin with. */
    explicit PcmFileEncoder(const char* name) : encoderName(name) {}

    /** For the destructors: finishes the file when it was opened and not finished; a failure only reaches the
        debug output. */
    void finishOnRelease();

    /** The format's closing chunks and size patches, with the sound chunk still open. May throw; failed writes
        are seen through out. */
    virtual void writeClosingChunks() = 0;

    /** Whether the format's sizes can hold byteCount more bytes of sound. Base: true. */
    virtual bool canAppend(std::size_t byteCount);

    bool isOpen() const { return !openChunks.empty() && out.getStream() != nullptr; }

    ChunkWriter out;
    audio::SampleFormatConverter converter;
    int channels = 0;
    std::uint32_t blockAlign = 0;
    std::int64_t framesWritten = 0;
    /** Payload start of every chunk begun and not yet ended; the innermost last. */
    std::vector<std::int64_t> openChunks;

private:
    const char* encoderName;
    std::vector<std::uint8_t> writeBuffer;
};
} // namespace kelm::files
