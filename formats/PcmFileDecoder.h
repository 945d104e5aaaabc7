#pragma once

#include "dsp/io/SampleFormatConverter.h"
#include "formats/BaseAudioDecoder.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kelm::files
{
/** The reading half that the decoders of uncompressed files (WAV, Wave64, AIFF) share: the sound data starts at
    a byte offset of the stream and holds length frames of blockAlign interleaved bytes in the converter's sample
    format. A concrete decoder's parseStream fills converter, blockAlign, dataStart, format, length and the
    metadata. One thread at a time; no lock. */
class PcmFileDecoder : public BaseAudioDecoder
{
public:
    ~PcmFileDecoder() override;

    bool isSeekable() const override { return true; }

    /** Moves to the frame, 0 to length inclusive (at length reads give nothing) and returns true. A negative
        frame sets 0 and gives false; a frame past the length gives false and leaves the position where it was. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position; }

    /** Reads up to the block's frames from the position into the caller-shaped block and returns the frames
        read (fewer at the end of the data, or when the file is cut short); frames past those are set to 0.0. A
        read that fails before the length (the stream gives no more bytes) is reported (getReadError). A
        block whose channel count differs from the file's is cleared and gives 0. Once the read buffer has grown
        to the block size, allocates nothing. */
    int read(audio::Signal32& block) override;

    /** Keeps the stream and parses it (parseStream); on success stands at the first frame, on failure releases
        the stream and leaves no format, length or sample layout behind. A null stream is refused. */
    bool openStream(std::shared_ptr<BinaryInputStream> stream) final;

    /** Closes and releases the stream; reads then give 0. */
    void close() override;

protected:
    /** The format's own parsing, with stream and streamSize set, position 0 and openError empty; true when the
        audio can be read. Sets openError for refusals it can explain. */
    virtual bool parseStream() = 0;

    /** Up to count bytes from the stream's position, never more than the stream holds (streamSize); a short
        read shortens the result. */
    std::vector<std::uint8_t> readBounded(std::uint64_t count);
    /** The stream's bytes after its position (0 when past the end). */
    std::int64_t bytesLeft();
    /** Reads the WAV "fmt " payload of that size from the position (WAV and Wave64 share it) and takes its format,
        block align and sample format; false, with openError set where the reason can be told, when it is
        malformed or not read (wave::parseFormatPayload). */
    bool readWaveFormat(std::uint64_t payloadSize);

    /** The byte order of a chunk format's size fields. */
    enum class ChunkSizeOrder
    {
        littleEndian,
        bigEndian
    };

    /** For the RIFF-style chunk formats (a 4-byte id, a 32-bit size, the payload padded to an even length): one
        walk of the chunks from firstChunk to the end of the stream, noting the first chunk of each id, so that
        an open finds every chunk it needs in one forward pass. The walk stops early once every id is found. */
    void indexChunks(std::int64_t firstChunk, ChunkSizeOrder order, std::initializer_list<const char*> ids);
    /** The payload size of the first chunk with that id after the index's first chunk (the stream then stands at
        its payload); 0 when there is none or it is empty. An id the index does not hold is searched for. */
    std::uint32_t findIndexedChunk(const char* id);
    /** From the stream's position, the payload size of the next chunk with that id (the stream then stands at its
        payload); 0 when none follows, the walk would leave the stream, or the payload is empty. */
    std::uint32_t findNextChunk(const char* id, ChunkSizeOrder order);
    /** The 8 bytes of a chunk header at the offset, read through a 64 KiB window of the file, so that a walk over
        many small chunks costs a read per window, not one per chunk; false when the stream holds fewer. Leaves
        the stream's position undefined. The window serves the open only. */
    bool readChunkHeader(std::int64_t offset, std::uint8_t* header);

    std::shared_ptr<BinaryInputStream> stream;
    std::int64_t streamSize = 0;
    audio::SampleFormatConverter converter;
    std::uint32_t blockAlign = 0;
    std::int64_t dataStart = 0;
    std::int64_t position = 0;

private:
    /** Where a chunk's payload starts, and its size; payload -1 when the file has none. */
    struct ChunkPlace
    {
        std::int64_t payload = -1;
        std::uint32_t size = 0;
    };

    std::vector<std::uint8_t> readBuffer;
    std::vector<std::uint8_t> headerWindow;
    std::int64_t headerWindowStart = 0;
    std::vector<std::pair<std::uint32_t, ChunkPlace>> indexedChunks;
    std::int64_t indexStart = 0;
    ChunkSizeOrder indexOrder = ChunkSizeOrder::littleEndian;
};
} // namespace kelm::files
