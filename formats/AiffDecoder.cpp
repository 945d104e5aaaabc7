/*
 * Opens an AIFF or AIFF-C stream by indexing its chunks, decoding the common chunk and then
 * locating the sound data. The header step sets the sample format, frame size and a provisional
 * length, which the parse then cuts to the bytes really there. Texts follow, and with an anchor
 * target the markers and the application chunk, in that order, because region lengths refer to
 * markers by id through a shared map. Chunk lookups leave the stream at the payload, so each read
 * must directly follow its lookup.
 */
#include "formats/AiffDecoder.h"

#include "core/TranslationHook.h"
#include "formats/AiffFormat.h"
#include "formats/AudioFileProperty.h"
#include "formats/ByteOrder.h"
#include "formats/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace kelm::files
{
namespace
{
// The chunks begin after the "FORM" id, the 4-byte size and the 4-byte form type.
constexpr std::int64_t formEnd = 12;

std::uint16_t readBE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

/** A text of the file: up to its first zero byte, made valid UTF-8. */
std::string chunkText(const std::uint8_t* data, std::size_t size)
{
    // Without a zero byte the search ends at data + size, and the whole block is the text.
    const auto end = std::find(data, data + size, std::uint8_t{0});
    return sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(end - data)));
}

struct SampleFormat
{
    audio::NumberFormat numberFormat;
    bool bigEndian;
};

/** The sample format of a COMM sample size and compression type; nothing for combinations not read. The
    sample size must match the compression type's, or frames would be read out of step. */
std::optional<SampleFormat> sampleFormatFor(int sampleSize, const char* compression)
{
    const auto integer = [sampleSize](bool bigEndian) -> std::optional<SampleFormat>
    {
        switch (sampleSize)
        {
        // Plain 8-bit samples are signed here, unlike those of "raw ", and a single byte has no
        // byte order.
        case 8:
            return SampleFormat{audio::NumberFormat::pcm8Signed, false};
        case 16:
            return SampleFormat{audio::NumberFormat::pcm16, bigEndian};
        case 24:
            return SampleFormat{audio::NumberFormat::pcm24, bigEndian};
        case 32:
            return SampleFormat{audio::NumberFormat::pcm32, bigEndian};
        default:
            return std::nullopt;
        }
    };
    // For types that fix their own width: "fl32" with a declared size of 16 gives nothing, since
    // the frame size is later computed from the declared size.
    const auto sized = [sampleSize](int bits, audio::NumberFormat format) -> std::optional<SampleFormat>
    {
        if (sampleSize != bits)
            return std::nullopt;
        return SampleFormat{format, true};
    };
    // The type is four bytes with no terminator, so the length is given explicitly; the space in
    // "raw " is part of it.
    const std::string_view type(compression, 4);
    if (type == "NONE" || type == "twos")
        return integer(true);
    if (type == "sowt")
        return integer(false);
    if (type == "raw ")
        return sized(8, audio::NumberFormat::pcm8);
    if (type == "in24" || type == "IN24")
        return sized(24, audio::NumberFormat::pcm24);
    if (type == "in32" || type == "IN32")
        return sized(32, audio::NumberFormat::pcm32);
    if (type == "fl32" || type == "FL32")
        return sized(32, audio::NumberFormat::float32);
    if (type == "fl64" || type == "FL64")
        return sized(64, audio::NumberFormat::float64);
    return std::nullopt;
}
} // namespace

AiffDecoder::~AiffDecoder() = default;

std::uint32_t AiffDecoder::findChunk(const char* id)
{
    return findNextChunk(id, ChunkSizeOrder::bigEndian);
}

bool AiffDecoder::readHeader()
{
    std::uint8_t form[12];
    if (streamSize < 16 || !stream->setPosition(0) || !readExactly(*stream, form, sizeof form) ||
        !bytes::isId(form, "FORM") || !(bytes::isId(form + 8, "AIFF") || bytes::isId(form + 8, "AIFC")))
        return false;
    // Every chunk the open reads, found in one walk through the file.
    indexChunks(formEnd, ChunkSizeOrder::bigEndian, {"COMM", "SSND", "NAME", "AUTH", "(c) ", "ANNO", "MARK", "APPL"});
    const std::uint32_t commSize = findIndexedChunk("COMM");
    if (commSize < aiff::commonSize)
        return false;
    // 22 bytes cover the common fields and the compression type at offset 18; whatever follows is
    // not needed.
    const auto comm = readBounded(std::min<std::uint32_t>(commSize, 22));
    if (comm.size() < aiff::commonSize)
        return false;
    // Channel count and sample size are read as signed, so values from 0x8000 up turn negative and
    // are refused below.
    const auto channels = static_cast<std::int16_t>(readBE16(comm.data()));
    const std::uint32_t frames = bytes::readBE32(comm.data() + 2);
    const auto sampleSize = static_cast<std::int16_t>(readBE16(comm.data() + 6));
    const auto rate = aiff::decodeSampleRate(comm.data() + 8);
    // Frames are addressed in whole bytes, so a sample size such as 12 is refused.
    if (channels <= 0 || sampleSize <= 0 || sampleSize % 8 != 0 || !rate)
        return false;
    format = audio::makeChannelLayout(channels, static_cast<double>(*rate));
    openError = audio::describeUnsupportedFormat(format);
    if (!openError.empty())
        return false;

    // A common chunk too short for a compression type is treated as "NONE", which means big-endian
    // integers.
    const char* compression = comm.size() >= 22 ? reinterpret_cast<const char*>(comm.data() + 18) : "NONE";
    const auto sample = sampleFormatFor(sampleSize, compression);
    if (!sample)
    {
        openError = translateText("The file's sample format is not supported.");
        return false;
    }
    converter.setFormat(sample->numberFormat, sample->bigEndian);
    // Bytes per frame: 24-bit stereo gives 3 x 2 = 6. The checks above keep it over 0, as
    // parseStream divides by it.
    blockAlign = static_cast<std::uint32_t>(sampleSize / 8) * static_cast<std::uint32_t>(channels);
    length = frames;
    return true;
}

bool AiffDecoder::parseStream()
{
    markersById.clear();
    if (!readHeader())
        return false;

    const std::uint32_t soundSize = findIndexedChunk("SSND");
    std::uint8_t offsets[8];
    // The sound payload opens with 8 bytes of its own, of which only the first four, the offset to
    // the first frame, are used.
    if (soundSize < 8 || !readExactly(*stream, offsets, 8))
        return false;
    const std::uint32_t offset = bytes::readBE32(offsets);
    // Counted from just behind those 8 bytes, where the read above left the stream.
    dataStart = stream->getPosition() + offset;
    // The frames are those the SSND payload holds (and the stream backs), whatever COMM says.
    const std::int64_t payloadBytes = std::max<std::int64_t>(0, static_cast<std::int64_t>(soundSize) - 8 - offset);
    const std::int64_t streamBytes = std::max<std::int64_t>(0, streamSize - dataStart);
    // With 1,000 frames declared, a 4,808-byte payload, offset 0 and 6 bytes per frame, (4,808 -
    // 8) / 6 leaves 800. An incomplete last frame is dropped, and an offset past the end gives 0
    // frames because both byte counts stop at 0.
    length = std::min<std::int64_t>(length, std::min(payloadBytes, streamBytes) / blockAlign);

    setNumberFormat(*this, converter.getFormat(), true);
    readTextChunks();
    if (anchorTarget)
    {
        readMarkers();
        readApplicationChunk();
    }
    return true;
}

void AiffDecoder::readTextChunks()
{
    for (const auto& tag : aiff::textChunks)
    {
        const std::uint32_t size = findIndexedChunk(tag.id);
        // Size 0 stands for a missing chunk as well as an empty one; either way the property is
        // not set.
        if (size == 0)
            continue;
        const auto text = readBounded(size);
        setString(tag.property, chunkText(text.data(), text.size()));
    }
}

void AiffDecoder::readMarkers()
{
    const auto mark = readBounded(findIndexedChunk("MARK"));
    if (mark.size() < 2)
        return;
    const std::uint16_t count = readBE16(mark.data());
    std::size_t offset = 2;
    // An entry has 7 fixed bytes: id, position and text length. The loop stops when the next
    // entry's fixed part no longer fits, however many markers the count promises.
    for (std::uint16_t i = 0; i < count && offset + 7 <= mark.size(); ++i)
    {
        const std::uint8_t* entry = mark.data() + offset;
        const std::uint16_t id = readBE16(entry);
        const std::uint32_t markerPosition = bytes::readBE32(entry + 2);
        // A pstring: the count byte and the text, padded to an even total.
        const std::size_t textSize = entry[6];
        const std::size_t room = mark.size() - offset - 7;
        auto anchor = std::make_shared<Anchor>(AnchorType::Label, static_cast<std::int64_t>(markerPosition), 0);
        // A text length that runs past the chunk is cut to the bytes left.
        anchor->setName(chunkText(entry + 7, std::min(textSize, room)));
        anchorTarget->addAnchor(anchor);
        // The map shares the anchor given to the target, so readApplicationChunk can still turn it
        // into a region. When an id repeats, the later marker takes its place in the map.
        markersById[id] = std::move(anchor);
        // Length byte and text together take an even number of bytes: 3 characters make 4 and need
        // no padding, 4 make 5 and get one byte more. The step uses the declared length, so a cut
        // text moves the offset past the end and ends the loop.
        offset += 7 + textSize + (textSize % 2 == 0 ? 1 : 0);
    }
}

void AiffDecoder::readApplicationChunk()
{
    const auto appl = readBounded(findIndexedChunk("APPL"));
    if (appl.size() < 4 || !bytes::isId(appl.data(), "KELM"))
        return;
    const std::size_t end = appl.size();
    // Every round consumes at least the 4 bytes of a tag, so the walk ends on any content.
    for (std::size_t at = 4; at + 4 <= end;)
    {
        const std::uint8_t* tag = appl.data() + at;
        at += 4;
        const auto textTag = std::find_if(aiff::applicationTags.begin(), aiff::applicationTags.end(),
                                          [tag](const aiff::TextTag& t) { return bytes::isId(tag, t.id); });
        if (textTag != aiff::applicationTags.end())
        {
            if (at + 4 > end)
                return;
            // The check above guarantees 4 bytes for the size field, so the unsigned subtraction
            // cannot wrap. The text is cut to what remains, and no padding follows it.
            const std::size_t size = std::min<std::size_t>(bytes::readBE32(appl.data() + at), end - at - 4);
            setString(textTag->property, chunkText(appl.data() + at + 4, size));
            at += 4 + size;
        }
        else if (bytes::isId(tag, "REGN"))
        {
            if (at + 8 > end)
                return;
            // The count is the second 4-byte value after the tag; the first is passed over.
            const std::uint32_t count = bytes::readBE32(appl.data() + at + 4);
            at += 8;
            // An entry is 6 bytes, a 2-byte marker id and a 4-byte length. One whose id has no
            // marker is skipped, and the loop header still moves on to the next.
            for (std::uint32_t i = 0; i < count && at + 6 <= end; ++i, at += 6)
            {
                const auto marker = markersById.find(readBE16(appl.data() + at));
                if (marker == markersById.end())
                    continue;
                marker->second->makeRegionMarker();
                marker->second->setLength(static_cast<std::int64_t>(bytes::readBE32(appl.data() + at + 2)));
            }
        }
        // An unknown tag is not skipped: the next 4 bytes are read as the next tag.
    }
}
} // namespace kelm::files
