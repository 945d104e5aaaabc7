/*
 * Opens RIFF WAVE files and gathers their format, audio extent, text tags, tempo data, markers and
 * sampler loops. parseStream indexes the top-level chunks once, and the reading methods then fetch
 * theirs with findIndexedChunk, while findChunk searches on from where the stream stands. Either
 * way the payload is read from the stream's position, so a find and its reads belong together. The
 * format has to be read before the audio length, which is divided by blockAlign. The metadata
 * methods return nothing, so missing or short metadata chunks do not fail the open.
 */
#include "formats/WaveDecoder.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "formats/AudioFileProperty.h"
#include "formats/ByteOrder.h"
#include "formats/ID3TagReader.h"
#include "formats/TextEncoding.h"
#include "formats/WaveFormat.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace kelm::files
{
namespace
{
constexpr std::int64_t waveFormEnd = 12;
constexpr std::size_t cuePointSize = 24;
constexpr std::size_t samplerHeaderSize = 36;
constexpr std::size_t loopRecordSize = 24;
constexpr std::size_t acidSize = 24;

/** A chunk text: up to its first zero byte, made valid UTF-8. */
std::string chunkText(const std::vector<std::uint8_t>& bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return sanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())));
}

// RIFF chunks start on even offsets, so a size of 5 takes 6 bytes. The sum is made in 64 bits
// because 0xFFFFFFFF plus its pad byte would wrap to 0 in 32.
std::uint64_t paddedSize(std::uint32_t size)
{
    return static_cast<std::uint64_t>(size) + (size & 1u);
}
} // namespace

WaveDecoder::~WaveDecoder() = default;

// Starts at the stream's current position, so what it finds depends on the last read or seek.
std::uint32_t WaveDecoder::findChunk(const char* id)
{
    return findNextChunk(id, ChunkSizeOrder::littleEndian);
}

bool WaveDecoder::parseStream()
{
    if (streamSize < 16)
        return false;
    std::uint8_t riff[12];
    if (!stream->setPosition(0) || !readExactly(*stream, riff, sizeof riff) || !bytes::isId(riff, "RIFF") ||
        !bytes::isId(riff + 8, "WAVE"))
        return false;

    // The top-level chunks the open looks for, noted in one walk.
    indexChunks(waveFormEnd, ChunkSizeOrder::littleEndian, {"fmt ", "data", "LIST", "ID3 ", "acid", "cue ", "smpl"});
    if (!readFormatChunk())
        return false;

    const std::uint32_t dataSize = findIndexedChunk("data");
    if (dataSize == 0)
        return false;
    dataStart = stream->getPosition();
    // A data chunk that claims more than the file holds (a cut or still-growing file) gives the frames present.
    const std::int64_t dataBytes = std::min<std::int64_t>(dataSize, std::max<std::int64_t>(0, streamSize - dataStart));
    // With 4000 bytes claimed, 302 present and a block align of 4, the length is 75 frames; the 2
    // bytes left over are dropped.
    length = dataBytes / blockAlign;

    setNumberFormat(*this, converter.getFormat(), true);
    readInfoChunks();
    readAcidChunk();
    // Without an anchor target the sampler chunk is not read at all, so its unity note and pitch
    // fraction are not set either.
    if (anchorTarget)
    {
        readMarkers();
        readSamplerChunk();
    }
    return true;
}

bool WaveDecoder::readFormatChunk()
{
    const std::uint32_t size = findIndexedChunk("fmt ");
    // Unlike the data chunk, the format chunk must be present whole; a cut one fails the open.
    if (size < wave::basicFormatSize || size > static_cast<std::uint64_t>(bytesLeft()))
        return false;
    return readWaveFormat(size);
}

void WaveDecoder::readInfoChunks()
{
    // The first list is the first top-level one; a list of another type is walked into.
    for (std::uint32_t listSize = findIndexedChunk("LIST");; listSize = findChunk("LIST"))
    {
        std::uint8_t listType[4];
        if (listSize == 0 || !readExactly(*stream, listType, 4))
            break;
        // The stream stands just past the list type here, so the next findChunk looks at this
        // list's own contents first.
        if (!bytes::isId(listType, "INFO"))
            continue;
        // The list size counts the 4-byte type, so offsets are taken from the payload's start and
        // the first sub-chunk is at 4.
        const std::int64_t listStart = stream->getPosition() - 4;
        // The cast to a signed type matters for tiny lists: a size of 2 gives a limit of -1 and no
        // round, where unsigned arithmetic would wrap to a huge limit.
        for (std::int64_t offset = 4; offset < static_cast<std::int64_t>(listSize) - 3;)
        {
            const std::int64_t header = listStart + offset;
            std::uint8_t sub[8];
            if (header + 8 > streamSize || !readChunkHeader(header, sub))
                break;
            const std::uint32_t size = bytes::readLE32(sub + 4);
            // The text is cut to the list while the offset moves by the full size. In a list of 30
            // bytes, a sub-chunk at offset 4 that claims 100 gets at most 18; the offset becomes
            // 112 and the loop ends.
            const std::int64_t roomInList = std::max<std::int64_t>(0, listSize - offset - 8);
            for (const auto& tag : wave::infoTags)
                if (bytes::isId(sub, tag.id) && stream->setPosition(header + 8))
                    setString(
                        tag.property,
                        chunkText(readBounded(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(roomInList)))));
            offset += 8 + static_cast<std::int64_t>(paddedSize(size));
        }
        break;
    }

    // The tag reader starts at the payload this call left the stream on. It moves the shared
    // stream, which does no harm because each later method finds its own chunk again.
    if (findIndexedChunk("ID3 ") != 0)
    {
        ID3TagReader tags;
        tags.readID3v2(stream);
        copyPropertiesFrom(tags, true);
    }
}

void WaveDecoder::readAcidChunk()
{
    const std::uint32_t size = findIndexedChunk("acid");
    if (size < acidSize)
        return;
    const auto acid = readBounded(acidSize);
    // The chunk's size is only a claim, so the bytes really read are measured before the fixed
    // offsets are used.
    if (acid.size() < acidSize)
        return;
    setInt(AudioFileProperty::AcidFlags, static_cast<int>(bytes::readLE32(acid.data())));
    setInt(AudioFileProperty::NumberOfBeats, static_cast<int>(bytes::readLE32(acid.data() + 12)));
    // The two meter fields are signed 16-bit values, so 0xFFFF is stored as -1 and not as 65535.
    setInt(AudioFileProperty::MeterDenominator, static_cast<std::int16_t>(bytes::readLE16(acid.data() + 16)));
    setInt(AudioFileProperty::MeterNumerator, static_cast<std::int16_t>(bytes::readLE16(acid.data() + 18)));
    setFloat(AudioFileProperty::Tempo, bytes::readLEFloat(acid.data() + 20));
}

void WaveDecoder::readMarkers()
{
    const std::uint32_t cueSize = findIndexedChunk("cue ");
    std::uint8_t countBytes[4];
    if (cueSize < 4 || !readExactly(*stream, countBytes, 4))
        return;
    // The count is cut to what the chunk can hold: a cue chunk of 52 bytes has room for (52 - 4) /
    // 24 = 2 points, whatever the file claims. The check for a size of at least 4 above keeps the
    // subtraction from wrapping.
    const std::uint64_t count =
        std::min<std::uint64_t>(bytes::readLE32(countBytes), (static_cast<std::uint64_t>(cueSize) - 4) / cuePointSize);
    const auto cueBytes = readBounded(count * cuePointSize);

    // Cue points by id; equal ids keep their file order.
    std::multimap<std::uint32_t, std::uint32_t> offsetsById;
    // Counted again from the bytes read, as the stream may end before the chunk does.
    const std::size_t cueCount = cueBytes.size() / cuePointSize;
    for (std::size_t i = 0; i < cueCount; ++i)
    {
        const std::uint8_t* cue = cueBytes.data() + i * cuePointSize;
        // The value at byte 20 of a cue point becomes the position of its anchors.
        offsetsById.emplace(bytes::readLE32(cue), bytes::readLE32(cue + 20));
    }

    // Goes on from the end of the cue points just read. A list of another type is entered after
    // its 4-byte type, so lists nested in it are found as well.
    for (;;)
    {
        const std::uint32_t listSize = findChunk("LIST");
        std::uint8_t listType[4];
        if (listSize == 0 || !readExactly(*stream, listType, 4))
            return;
        if (bytes::isId(listType, "adtl"))
            break;
    }

    // A well-formed file gives each cue point at most a label and a region; the cap keeps a hostile file
    // that repeats one id from multiplying anchors. The points one text names share it, so a long text named
    // by many points is held once (a name is replaced, never changed in place, as clones of anchors rely on).
    std::size_t anchorBudget = 2 * cueCount;
    // A text whose id matches no cue point adds nothing. Three points with the same id give a
    // budget of 6, so two labels for that id use it up and a third adds no anchor.
    const auto addAnchors = [&](std::uint32_t cueId, AnchorType type, std::int64_t anchorLength, const Variant& name)
    {
        const auto [first, last] = offsetsById.equal_range(cueId);
        for (auto it = first; it != last && anchorBudget > 0; ++it, --anchorBudget)
        {
            auto anchor = std::make_shared<Anchor>(type, static_cast<std::int64_t>(it->second), anchorLength);
            anchor->setProperty(Anchor::nameProperty, name);
            anchorTarget->addAnchor(std::move(anchor));
        }
    };

    // The walk ends with the stream or the budget, not with the list's size; chunks with other ids
    // are stepped over.
    std::int64_t next = stream->getPosition();
    while (next + 8 < streamSize && anchorBudget > 0)
    {
        std::uint8_t sub[8];
        if (!readChunkHeader(next, sub))
            return;
        const std::uint32_t size = bytes::readLE32(sub + 4);
        const std::int64_t payload = next + 8;
        const bool named = bytes::isId(sub, "labl") || bytes::isId(sub, "ltxt");
        // The texts are read from the stream's position, so it is set to the payload first.
        if (named && !stream->setPosition(payload))
            return;
        if (bytes::isId(sub, "labl") && size >= 4)
        {
            // The first 4 bytes are the cue point's id and the rest is the text; with fewer than 4
            // left in the stream the label is dropped.
            const auto fixed = readBounded(4);
            if (fixed.size() == 4)
                addAnchors(bytes::readLE32(fixed.data()), AnchorType::Label, 0,
                           Variant(chunkText(readBounded(size - 4))));
        }
        else if (bytes::isId(sub, "ltxt") && size >= 20)
        {
            // Of the 20 fixed bytes, the id at 0 and the region's length at 4 are used; the text
            // follows them.
            const auto fixed = readBounded(20);
            if (fixed.size() == 20)
                addAnchors(bytes::readLE32(fixed.data()), AnchorType::RegionMarker,
                           static_cast<std::int64_t>(bytes::readLE32(fixed.data() + 4)),
                           Variant(chunkText(readBounded(size - 20))));
        }
        // Computed from the header and not from the stream's position, so a skipped or short
        // payload does not shift the walk. It grows by at least 8 each round, even for an empty
        // chunk.
        next = payload + static_cast<std::int64_t>(paddedSize(size));
    }
}

void WaveDecoder::readSamplerChunk()
{
    const std::uint32_t size = findIndexedChunk("smpl");
    if (size < samplerHeaderSize)
        return;
    const auto header = readBounded(samplerHeaderSize);
    if (header.size() < samplerHeaderSize)
        return;
    setInt(AudioFileProperty::MidiUnityNote, static_cast<int>(bytes::readLE32(header.data() + 12)));
    const double fraction = bytes::readLE32(header.data() + 16);
    // Scales the full 32-bit range to hundredths: 0x80000000 gives 50.
    setFloat(AudioFileProperty::MidiPitchFraction, static_cast<float>(fraction * 100.0 / 4294967296.0));

    // The size is at least 36 by the check above, so the subtraction cannot wrap; 84 bytes leave
    // room for 2 loops.
    const std::uint64_t loopCount =
        std::min<std::uint64_t>(bytes::readLE32(header.data() + 28), (size - samplerHeaderSize) / loopRecordSize);
    const auto loops = readBounded(loopCount * loopRecordSize);
    const std::string prefix = translateText("Sampler loop ");
    for (std::size_t i = 0; i < loops.size() / loopRecordSize; ++i)
    {
        const std::uint8_t* loop = loops.data() + i * loopRecordSize;
        const std::uint32_t start = bytes::readLE32(loop + 8);
        const std::uint32_t end = bytes::readLE32(loop + 12);
        auto anchor = std::make_shared<Anchor>(AnchorType::SamplerLoop, static_cast<std::int64_t>(start),
                                               static_cast<std::int64_t>(static_cast<std::uint32_t>(end - start)));
        // The number in the name is the loop's own id from the file, not its place in the list.
        anchor->setName(prefix + std::to_string(bytes::readLE32(loop)));
        anchor->setInt(Anchor::playCountProperty, static_cast<int>(bytes::readLE32(loop + 20)));
        anchorTarget->addAnchor(std::move(anchor));
    }
}
} // namespace kelm::files
