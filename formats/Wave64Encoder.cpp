/*
 * Writes Wave64 files whose chunk sizes are known only once their payloads end. beginChunk pushes
 * each payload's start onto openChunks and endChunk patches and pops the last one, so chunks nest
 * as a stack. openStream returns with two chunks open, the file chunk and the data chunk inside
 * it. writeClosingChunks relies on that: it ends the data first, adds the markers and the list
 * inside the file chunk, and closes that one last.
 */
#include "formats/Wave64Encoder.h"

#include "formats/AudioFileProperty.h"
#include "formats/TextEncoding.h"
#include "formats/WaveFormat.h"

#include <algorithm>

namespace kelm::files
{
Wave64Encoder::~Wave64Encoder()
{
    // This has to start here, since a virtual call made from a base class destructor no longer
    // reaches this class's writeClosingChunks.
    finishOnRelease();
}

void Wave64Encoder::writeClosingChunks()
{
    endChunk();
    writeMarkers();
    writeInfoList();
    while (!openChunks.empty())
        endChunk();
}

void Wave64Encoder::beginChunk(const w64::Guid& id)
{
    out.writeBytes(id.data(), id.size());
    out.writeLE64(0);
    openChunks.push_back(out.position());
}

void Wave64Encoder::endChunk()
{
    const std::int64_t end = out.position();
    // Needs an open chunk, as back() on an empty vector is undefined.
    const std::int64_t start = openChunks.back();
    const std::int64_t padded = (end + 7) & ~std::int64_t{7};
    out.writeZeros(static_cast<std::size_t>(padded - end));
    // The size field is the 8 bytes before the payload. With a start of 64 and an end of 82, 6
    // zeros pad to 88, the size 42 is written at 56, and writing goes on at 88.
    out.seek(start - 8);
    out.writeLE64(static_cast<std::uint64_t>(end - start + w64::chunkHeaderSize));
    out.seek(padded);
    openChunks.pop_back();
}

bool Wave64Encoder::openStream(std::shared_ptr<BinaryOutputStream> output, const audio::AudioFormat& audioFormat)
{
    out.setStream(std::move(output));
    format = audioFormat;
    openChunks.clear();
    framesWritten = 0;
    const auto fail = [this]
    {
        out.releaseStream();
        openChunks.clear();
        return false;
    };
    if (!out.getStream())
        return fail();
    const audio::NumberFormat numberFormat = getNumberFormat(*this, audio::NumberFormat::pcm16);
    // Settled before the first byte goes out, so an unsupported format leaves the stream
    // unwritten.
    const auto fields = wave::makeFormatFields(numberFormat, format);
    if (!fields)
        return fail();
    converter.setFormat(numberFormat, false);
    channels = fields->channels;
    blockAlign = fields->blockAlign;
    const auto fmt = wave::makeFormatPayload(*fields, format);

    beginChunk(w64::riff);
    out.writeBytes(w64::wave.data(), w64::wave.size());
    beginChunk(w64::fmt);
    out.writeBytes(fmt.data(), fmt.size());
    endChunk();
    // Stays open on return, so the audio that follows becomes its payload.
    beginChunk(w64::data);
    if (out.hasFailed())
        return fail();
    return true;
}

void Wave64Encoder::writeMarkers()
{
    if (!anchorSource)
        return;
    const AnchorList marks = anchorSource->getAnchorsOfTypes(
        {static_cast<int>(AnchorType::Label), static_cast<int>(AnchorType::RegionMarker)});
    if (marks.empty())
        return;
    beginChunk(w64::marker);
    // Wave64Decoder reads this count as a signed 32-bit number, hence the cap; the id check in the
    // loop stops at the same value, so count and entries agree.
    out.writeLE32(static_cast<std::uint32_t>(std::min<std::size_t>(marks.size(), 0x7FFFFFFF)));
    std::uint64_t id = 1;
    for (const auto& anchor : marks)
    {
        if (id > 0x7FFFFFFF)
            break;
        const std::string name = anchor->isString(Anchor::nameProperty) ? anchor->getName() : std::string();
        const std::u16string units = utf8ToUtf16(name);
        out.writeLE64(id++);
        out.writeLE64(static_cast<std::uint64_t>(anchor->getPosition()));
        out.writeLE64(anchor->getType() == AnchorType::Label
                          ? 0
                          : static_cast<std::uint64_t>(std::max<std::int64_t>(anchor->getLength(), 0)));
        // The size is in bytes and includes the closing zero unit: "Abc" has 3 units and gives 8.
        // The zero-filled buffer already holds that last unit.
        out.writeLE64(2 * units.size() + 2);
        std::vector<std::uint8_t> raw(2 * units.size() + 2, 0);
        for (std::size_t i = 0; i < units.size(); ++i)
        {
            raw[2 * i] = static_cast<std::uint8_t>(units[i]);
            raw[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
        }
        out.writeBytes(raw.data(), raw.size());
    }
    endChunk();
}

void Wave64Encoder::writeInfoText(const char* id, const std::string& text)
{
    out.writeBytes(id, 4);
    out.writeLE32(static_cast<std::uint32_t>(text.size() + 1));
    out.writeBytes(text.c_str(), text.size() + 1);
}

void Wave64Encoder::writeInfoList()
{
    if (std::none_of(wave::infoTags.begin(), wave::infoTags.end(),
                     [this](const wave::InfoTag& tag) { return isString(tag.property); }))
        return;
    beginChunk(w64::list);
    out.writeBytes("INFO", 4);
    for (const auto& tag : wave::infoTags)
        if (isString(tag.property))
            writeInfoText(tag.id, getString(tag.property));
    endChunk();
}
} // namespace kelm::files
