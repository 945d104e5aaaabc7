#pragma once

#include "core/BinaryStream.h"
#include "core/PropertyContainer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kelm::files
{
struct MetaPicture;

/** Writes the metadata in its own properties (AudioFileProperty ids, filled by the caller) as an ID3v2.3 tag
    or a 128-byte ID3v1 block at the stream's position.

    ID3v2: text frames TIT2, TPE1, TALB, TCOP, TSRC, TYER, TCON, TRCK in UTF-16 with the little-endian
    byte-order mark they declare, then one APIC frame per picture 4113 to 4133 in id order; no padding or
    footer. ID3v1: Latin-1 fields cut to their widths ("?" for other characters) and the genre byte of the
    exactly matching genre name, else 12. A text property of another type than std::string (or a picture
    property that is not a MetaPicture) throws "Variant::get: Invalid type exception."; stream write results
    are not checked. One thread. */
class ID3TagWriter : public PropertyContainer
{
public:
    enum Kind : int
    {
        id3v1 = 1,
        id3v2 = 2,
    };

    /** Takes over the texts (ids Title to Track holding std::string) and pictures (ids Picture to Picture + 20
        holding a MetaPicture) of the container, replacing any there; values of another type are skipped, so
        that writing cannot throw on them. */
    void takeTagsFrom(const PropertyContainer& source);

    /** Kind 2 writes an ID3v2 tag, kind 1 an ID3v1 block (both true); any other kind writes nothing and
        returns false. */
    bool write(const std::shared_ptr<BinaryOutputStream>& stream, int kind);

    void writeID3v2(const std::shared_ptr<BinaryOutputStream>& stream);
    /** The frames of the tag body. Frames that would take the body past the 28-bit size an ID3v2 header can
        hold are left out. */
    void writeFrames(const std::shared_ptr<BinaryOutputStream>& stream);
    /** One text frame; the text ends at its first zero character. */
    void writeTextFrame(const std::shared_ptr<BinaryOutputStream>& stream, const char* frameId,
                        const std::string& text);
    /** One APIC frame. An ASCII description is written as Latin-1 (encoding 0), any other as UTF-16 with
        its byte-order mark (encoding 1), so that it reads back unchanged. */
    void writePictureFrame(const std::shared_ptr<BinaryOutputStream>& stream, const MetaPicture& picture);
    void writeID3v1(const std::shared_ptr<BinaryOutputStream>& stream);

    /** A value below 2^28 as four bytes of 7 bits, most significant first; larger values keep their low 28
        bits. */
    static std::array<std::uint8_t, 4> encodeSynchsafe(std::uint32_t value) noexcept;

    /** The largest tag body an ID3v2 header can describe. */
    static constexpr std::uint32_t maximumBodySize = (1u << 28) - 1;
};
} // namespace kelm::files
