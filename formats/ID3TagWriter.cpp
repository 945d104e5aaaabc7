/*
 * Builds tags from the properties held by the writer. Each ID3v2 frame is first put together as a
 * byte vector, so its length is known before it is sent; the frames are then collected in memory,
 * because the tag header comes first and must carry their total size. ID3v1 is filled into one
 * fixed block and written at once. Call takeTagsFrom, or set the properties, before writing;
 * writing does not change them, so both kinds can be written from one filling.
 */
#include "formats/ID3TagWriter.h"

#include "core/MemoryStream.h"
#include "formats/AudioFileProperty.h"
#include "formats/ByteOrder.h"
#include "formats/ID3Tag.h"
#include "formats/MetaPicture.h"
#include "formats/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace kelm::files
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const void* data, std::size_t count)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + count);
}

// The size field counts the payload without these ten bytes, as a plain big-endian number, which
// is the version 3 form. The last two bytes are the frame flags and stay zero.
Bytes frameHeader(const char* frameId, std::size_t payloadSize)
{
    Bytes frame(10, 0);
    std::memcpy(frame.data(), frameId, 4);
    bytes::writeBE32(frame.data() + 4, static_cast<std::uint32_t>(payloadSize));
    return frame;
}

void appendUtf16LittleEndian(Bytes& out, const std::u16string& units)
{
    for (const char16_t unit : units)
    {
        // The low byte goes first to match the FF FE mark that callers put before the text: U+20AC
        // becomes AC 20.
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

Bytes makeTextFrame(const char* frameId, const std::string& text)
{
    // Going through c_str() is what cuts the text at its first zero character.
    const std::u16string units = utf8ToUtf16(std::string_view(text.c_str()));
    // The 3 is the encoding byte plus the two-byte mark, and no terminator is written. "Hi" gives
    // a payload of 2 * 2 + 3 = 7 bytes and a frame of 17.
    Bytes frame = frameHeader(frameId, units.size() * 2 + 3);
    frame.push_back(1);
    frame.push_back(0xFF);
    frame.push_back(0xFE);
    appendUtf16LittleEndian(frame, units);
    return frame;
}

Bytes makePictureFrame(const MetaPicture& picture)
{
    // Any type other than png is labelled image/jpeg.
    const std::string_view mime = picture.mimeType != MetaPicture::png ? "image/jpeg" : "image/png";
    const bool ascii = std::all_of(picture.description.begin(), picture.description.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    Bytes description;
    if (ascii)
    {
        // ASCII bytes are the same in UTF-8 and Latin-1, so they can be copied without conversion.
        append(description, picture.description.data(), picture.description.size());
        description.push_back(0);
    }
    else
    {
        description.push_back(0xFF);
        description.push_back(0xFE);
        appendUtf16LittleEndian(description, utf8ToUtf16(picture.description));
        // The terminator is one whole UTF-16 code unit, hence two zero bytes; readers need it to
        // find where the image data begins.
        description.push_back(0);
        description.push_back(0);
    }
    // Must match the pushes below byte for byte, or a reader would lose its place at the next
    // frame. A PNG of 100 bytes with an empty description gives 1 + 9 + 1 + 1 + 1 + 100 = 113.
    const std::size_t payloadSize = 1 + mime.size() + 1 + 1 + description.size() + picture.data.size();
    Bytes frame = frameHeader("APIC", payloadSize);
    frame.reserve(10 + payloadSize);
    frame.push_back(ascii ? 0 : 1);
    append(frame, mime.data(), mime.size());
    frame.push_back(0);
    frame.push_back(picture.pictureType);
    append(frame, description.data(), description.size());
    append(frame, picture.data.data(), picture.data.size());
    return frame;
}

void writeBytes(BinaryOutputStream& stream, const Bytes& data)
{
    writeExactly(stream, data.data(), static_cast<std::int64_t>(data.size()));
}

void putLatin1Field(std::uint8_t* field, std::size_t width, const std::string& utf8)
{
    const std::string latin1 = utf8ToLatin1(utf8);
    // Cutting after the conversion works on one byte per character, so no character is split. A
    // shorter text leaves the zeros of the block behind it; one that fills the width has no
    // terminator.
    std::memcpy(field, latin1.data(), std::min(width, latin1.size()));
}
} // namespace

void ID3TagWriter::takeTagsFrom(const PropertyContainer& source)
{
    for (const auto& [id, value] : source.getProperties())
    {
        const bool textId = id >= AudioFileProperty::Title && id <= AudioFileProperty::Track;
        const bool pictureId = id >= AudioFileProperty::Picture &&
                               id <= AudioFileProperty::Picture + AudioFileProperty::lastWrittenPictureType;
        // The type is tested together with the id, because the write methods fetch these values by
        // type and would throw on another one.
        if ((textId && value.is<std::string>()) || (pictureId && value.is<MetaPicture>()))
            setProperty(id, value, false);
    }
}

bool ID3TagWriter::write(const std::shared_ptr<BinaryOutputStream>& stream, int kind)
{
    if (kind == id3v2)
    {
        writeID3v2(stream);
        // True says that the kind was known, not that the stream took the bytes.
        return true;
    }
    if (kind == id3v1)
    {
        writeID3v1(stream);
        return true;
    }
    return false;
}

void ID3TagWriter::writeID3v2(const std::shared_ptr<BinaryOutputStream>& stream)
{
    auto body = std::make_shared<MemoryStream>();
    writeFrames(body);
    // writeFrames keeps the body within maximumBodySize, so neither this cast nor the 28-bit
    // encoding loses anything.
    const auto size = static_cast<std::uint32_t>(body->getSize());
    // Version 3, revision 0 and no flags; the last four bytes are filled with the size below. The
    // header is written even when there are no frames, so an ID3v2 tag takes at least ten bytes.
    std::uint8_t header[10] = {'I', 'D', '3', 3, 0, 0};
    const auto synchsafe = encodeSynchsafe(size);
    std::memcpy(header + 6, synchsafe.data(), 4);
    writeExactly(*stream, header, sizeof header);
    writeExactly(*stream, body->getData(), body->getSize());
}

void ID3TagWriter::writeFrames(const std::shared_ptr<BinaryOutputStream>& stream)
{
    // The order of the table is the order of the frames in the tag.
    static constexpr struct
    {
        int property;
        char id[5];
    } textFrames[] = {{AudioFileProperty::Title, "TIT2"}, {AudioFileProperty::Artist, "TPE1"},
                      {AudioFileProperty::Album, "TALB"}, {AudioFileProperty::Copyright, "TCOP"},
                      {AudioFileProperty::Isrc, "TSRC"},  {AudioFileProperty::Date, "TYER"},
                      {AudioFileProperty::Genre, "TCON"}, {AudioFileProperty::Track, "TRCK"}};

    std::uint64_t bodySize = 0;
    const auto emit = [&](const Bytes& frame)
    {
        // Only the frame that does not fit is dropped; a smaller one after it may still go in. A
        // body that reaches the limit exactly is accepted.
        if (bodySize + frame.size() > maximumBodySize)
            return;
        bodySize += frame.size();
        writeBytes(*stream, frame);
    };
    for (const auto& frame : textFrames)
        if (hasProperty(frame.property))
            emit(makeTextFrame(frame.id, getString(frame.property)));
    for (int type = 0; type <= AudioFileProperty::lastWrittenPictureType; ++type)
    {
        const int id = AudioFileProperty::Picture + type;
        if (hasProperty(id))
            emit(makePictureFrame(getValueRef<MetaPicture>(id)));
    }
}

void ID3TagWriter::writeTextFrame(const std::shared_ptr<BinaryOutputStream>& stream, const char* frameId,
                                  const std::string& text)
{
    // Goes straight to the stream, outside the body limit that writeFrames keeps.
    writeBytes(*stream, makeTextFrame(frameId, text));
}

void ID3TagWriter::writePictureFrame(const std::shared_ptr<BinaryOutputStream>& stream, const MetaPicture& picture)
{
    writeBytes(*stream, makePictureFrame(picture));
}

void ID3TagWriter::writeID3v1(const std::shared_ptr<BinaryOutputStream>& stream)
{
    std::uint8_t block[128] = {'T', 'A', 'G'};
    // An absent property gives an empty text, which leaves its field all zeros.
    const auto field = [this](int property) { return hasProperty(property) ? getString(property) : std::string(); };
    putLatin1Field(block + 3, 30, field(AudioFileProperty::Title));
    putLatin1Field(block + 33, 30, field(AudioFileProperty::Artist));
    putLatin1Field(block + 63, 30, field(AudioFileProperty::Album));
    putLatin1Field(block + 93, 4, field(AudioFileProperty::Date));
    putLatin1Field(block + 97, 30, field(AudioFileProperty::Description));
    const std::string genre = field(AudioFileProperty::Genre);
    // Stays at the fallback when the genre is absent or matches no name. The comparison is exact,
    // so a difference in case alone is no match.
    int genreIndex = id3v1OtherGenre;
    for (std::size_t i = 0; i < id3v1GenreNames.size(); ++i)
        if (hasProperty(AudioFileProperty::Genre) && id3v1GenreNames[i] == genre)
        {
            genreIndex = static_cast<int>(i);
            break;
        }
    block[127] = static_cast<std::uint8_t>(genreIndex);
    writeExactly(*stream, block, sizeof block);
}

std::array<std::uint8_t, 4> ID3TagWriter::encodeSynchsafe(std::uint32_t value) noexcept
{
    // For example, 300 becomes 00 00 02 2C, since 2 * 128 + 44 = 300. The clear top bits keep a
    // size from looking like the start of an MPEG audio frame.
    return {static_cast<std::uint8_t>((value >> 21) & 0x7F), static_cast<std::uint8_t>((value >> 14) & 0x7F),
            static_cast<std::uint8_t>((value >> 7) & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}
} // namespace kelm::files
