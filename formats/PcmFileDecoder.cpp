/*
 * Locates the sound data of uncompressed files by walking chunk headers, then converts its
 * interleaved frames into float blocks. openStream resets the per-open state and runs parseStream,
 * which can find chunks through indexChunks, findIndexedChunk and findNextChunk and take their
 * contents with readBounded or readWaveFormat. These helpers share the stream's own position,
 * which header reads disturb, so a successful find seeks back to the payload. Once open, read
 * derives its byte offset from the frame counter, so setPosition only changes that counter.
 */
#include "formats/PcmFileDecoder.h"

#include "formats/ByteOrder.h"
#include "formats/WaveFormat.h"

#include <algorithm>
#include <cstring>

namespace kelm::files
{
namespace
{
// Chunk headers are read through a window of this size: one read serves thousands of small chunks.
constexpr std::int64_t headerWindowBytes = 64 * 1024;

// The id must have four readable bytes. They are read exactly as indexChunks reads a header's id,
// whatever order the sizes use, so keys compare as integers: "fmt " gives 0x20746D66.
std::uint32_t chunkKey(const char* id)
{
    return bytes::readLE32(reinterpret_cast<const std::uint8_t*>(id));
}

std::uint32_t chunkSize(const std::uint8_t* header, bool bigEndian)
{
    return bigEndian ? bytes::readBE32(header + 4) : bytes::readLE32(header + 4);
}

/** Where the chunk after the one at here starts: its header, its payload and the pad byte of an odd size. */
std::int64_t nextChunk(std::int64_t here, std::uint32_t size)
{
    // The size is widened first, as one near 4 GiB would wrap in 32 bits. A chunk at 12 with size
    // 5 is followed at 12 + 8 + 5 + 1 = 26.
    return here + 8 + static_cast<std::int64_t>(size) + (size & 1u);
}
} // namespace

PcmFileDecoder::~PcmFileDecoder() = default;

bool PcmFileDecoder::readChunkHeader(std::int64_t offset, std::uint8_t* header)
{
    const std::int64_t windowEnd = headerWindowStart + static_cast<std::int64_t>(headerWindow.size());
    // Refilled unless all 8 bytes lie inside the window; a header straddling its end starts a new
    // window at its own offset.
    if (offset < headerWindowStart || offset + 8 > windowEnd)
    {
        const std::int64_t wanted = std::min(headerWindowBytes, streamSize - offset);
        if (offset < 0 || wanted < 8 || !stream->setPosition(offset))
            return false;
        headerWindow.resize(static_cast<std::size_t>(wanted));
        std::size_t done = 0;
        while (done < headerWindow.size())
        {
            const int got = stream->read(headerWindow.data() + done, static_cast<int>(headerWindow.size() - done));
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        // Trimmed to the bytes that arrived, so that later range checks don't take the unread tail
        // for file content.
        headerWindow.resize(done);
        headerWindowStart = offset;
        if (done < 8)
            return false;
    }
    std::memcpy(header, headerWindow.data() + (offset - headerWindowStart), 8);
    return true;
}

std::uint32_t PcmFileDecoder::findNextChunk(const char* id, ChunkSizeOrder order)
{
    // The walk keeps its own offset because filling the window moves the stream. Each step
    // advances by at least 8 bytes, so even zero-sized chunks cannot stall it.
    for (std::int64_t here = stream->getPosition();;)
    {
        std::uint8_t header[8];
        if (!readChunkHeader(here, header))
            return 0;
        const std::uint32_t size = chunkSize(header, order == ChunkSizeOrder::bigEndian);
        if (bytes::isId(header, id))
            return stream->setPosition(here + 8) ? size : 0;
        here = nextChunk(here, size);
        // Nothing can follow past the end.
        if (here > streamSize)
            return 0;
    }
}

void PcmFileDecoder::indexChunks(std::int64_t firstChunk, ChunkSizeOrder order, std::initializer_list<const char*> ids)
{
    // Kept so that findIndexedChunk can repeat the walk for an id that was not asked for here.
    indexStart = firstChunk;
    indexOrder = order;
    indexedChunks.clear();
    for (const char* id : ids)
        indexedChunks.emplace_back(chunkKey(id), ChunkPlace{});
    std::size_t missing = indexedChunks.size();
    for (std::int64_t here = firstChunk; missing > 0;)
    {
        std::uint8_t header[8];
        if (!readChunkHeader(here, header))
            break;
        const std::uint32_t key = bytes::readLE32(header);
        const std::uint32_t size = chunkSize(header, order == ChunkSizeOrder::bigEndian);
        // Only an unfilled place is taken, so a repeated chunk leaves the first one's place and
        // missing counts each entry once.
        for (auto& [id, place] : indexedChunks)
            if (id == key && place.payload < 0)
            {
                place = {here + 8, size};
                --missing;
            }
        here = nextChunk(here, size);
        if (here > streamSize)
            break;
    }
}

std::uint32_t PcmFileDecoder::findIndexedChunk(const char* id)
{
    const std::uint32_t key = chunkKey(id);
    // An indexed id is settled here even when its chunk is absent: the walk already reached its
    // end looking for it, and a second one would find nothing more.
    for (const auto& [indexed, place] : indexedChunks)
        if (indexed == key)
            return place.payload >= 0 && stream->setPosition(place.payload) ? place.size : 0;
    if (!stream->setPosition(indexStart))
        return 0;
    return findNextChunk(id, indexOrder);
}

std::int64_t PcmFileDecoder::bytesLeft()
{
    return std::max<std::int64_t>(0, streamSize - stream->getPosition());
}

std::vector<std::uint8_t> PcmFileDecoder::readBounded(std::uint64_t count)
{
    // Capped in 64 bits before anything is allocated: a stated count of 4,000,000,000 with 100
    // bytes left allocates 100.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(bytesLeft())));
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size)
    {
        const int got =
            stream->read(bytes.data() + done, static_cast<int>(std::min<std::size_t>(size - done, 1 << 20)));
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

bool PcmFileDecoder::readWaveFormat(std::uint64_t payloadSize)
{
    // Only the first 40 bytes carry fields; a longer payload is extension data nothing reads.
    const auto fmt = readBounded(std::min<std::uint64_t>(payloadSize, wave::extensibleFormatSize));
    const auto parsed = wave::parseFormatPayload(fmt.data(), fmt.size(), openError);
    if (!parsed)
        return false;
    blockAlign = parsed->blockAlign;
    converter.setFormat(parsed->numberFormat, false);
    format = parsed->format;
    return true;
}

bool PcmFileDecoder::openStream(std::shared_ptr<BinaryInputStream> input)
{
    stream = std::move(input);
    position = 0;
    openError.clear();
    clearReadError();
    if (stream)
    {
        streamSize = stream->getSize();
        // An empty window covers no offset, so the first header lookup reads this stream and not
        // bytes kept from an earlier one.
        headerWindow.clear();
        headerWindowStart = 0;
        indexedChunks.clear();
        const bool parsed = parseStream();
        // The window and the index serve the open only.
        headerWindow = {};
        indexedChunks = {};
        if (parsed)
        {
            // Reads seek to their frame themselves; this only leaves the stream where a reader expects it.
            stream->setPosition(dataStart);
            return true;
        }
    }
    // Reached for a null stream and for a failed parse, which may already have filled some of
    // these fields.
    stream.reset();
    format = {};
    length = 0;
    blockAlign = 0;
    return false;
}

bool PcmFileDecoder::setPosition(std::int64_t frame)
{
    if (frame < 0)
    {
        position = 0;
        return false;
    }
    // The end itself is a valid place to stand (reads then give nothing); beyond it the position stays put.
    if (frame > length)
        return false;
    position = frame;
    return true;
}

int PcmFileDecoder::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (frames <= 0)
        return 0;
    if (!stream || blockAlign == 0 || block.getNumChannels() != format.getNumChannels())
    {
        block.clear();
        return 0;
    }
    const std::size_t blockBytes = static_cast<std::size_t>(frames) * blockAlign;
    if (readBuffer.size() < blockBytes)
        readBuffer.resize(blockBytes);

    // Frames the data still owes this block: at 900 of 1000 a block of 256 wants 100. Measuring
    // failure against this, not the block's size, keeps the normal end from being reported.
    const std::int64_t wanted = std::clamp<std::int64_t>(length - position, 0, frames);
    std::size_t bytesRead = 0;
    if (wanted > 0 && stream->setPosition(dataStart + position * blockAlign))
    {
        const std::size_t wantedBytes = static_cast<std::size_t>(wanted) * blockAlign;
        while (bytesRead < wantedBytes)
        {
            const int got = stream->read(readBuffer.data() + bytesRead,
                                         static_cast<int>(std::min<std::size_t>(wantedBytes - bytesRead, 1 << 30)));
            if (got <= 0)
                break;
            bytesRead += static_cast<std::size_t>(got);
        }
    }
    // Rounds down to whole frames: 20 bytes at a blockAlign of 6 give 3. The 2 left over are read
    // again next time, since position advances by 3 only.
    const int framesRead = static_cast<int>(bytesRead / blockAlign);
    // The whole block is converted, including stale buffer bytes past what was read, so the
    // silence must be filled in afterwards.
    converter.convertToFloat(readBuffer.data(), blockBytes, block);
    if (framesRead < frames)
        block.fill(0.0f, framesRead, frames);
    position += framesRead;
    // The length was measured against the stream at open: a read that fails now (an I/O error, a file that
    // shrank) loses audio the file stated.
    if (framesRead < wanted)
        reportEndBefore(position);
    return framesRead;
}

void PcmFileDecoder::close()
{
    // Format and length stay, so setPosition still works on them; read is stopped by the null
    // stream.
    if (stream)
    {
        stream->close();
        stream.reset();
    }
}
} // namespace kelm::files
