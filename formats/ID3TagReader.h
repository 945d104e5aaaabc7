#pragma once

#include "core/BinaryStream.h"
#include "core/PropertyContainer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelm::files
{
/** Collects the texts and attached pictures of an ID3v2.3/2.4 or ID3v1 tag into its own properties under the
    AudioFileProperty ids (texts as UTF-8 std::string, pictures as MetaPicture under Picture + type); the
    caller copies them into a decoder's metadata.

    Texts are converted to UTF-8 from the tag's encoding: Latin-1 is converted, UTF-16 honours its byte-order
    mark, texts end at their first zero, ID3v1 fields lose their zero and space padding, and a bad character
    becomes U+FFFD. Nothing is read outside the stream's bytes or the tag body; a corrupt size never makes an
    allocation larger than the stream holds. Nothing throws for bad input; readers report a missing tag with
    false. A short-lived object for one read; one thread. */
class ID3TagReader : public PropertyContainer
{
public:
    /** From position 0: an ID3v2 tag, or else (when the stream holds at least 128 bytes) an ID3v1 block at
        its last 128 bytes. True when either was found. */
    bool read(const std::shared_ptr<BinaryInputStream>& stream);

    /** An ID3v2 tag of version 3 or 4 starting at the stream's position; true when its header was found,
        whatever its frames held (a truncated body keeps the frames read so far). */
    bool readID3v2(const std::shared_ptr<BinaryInputStream>& stream);

    /** A 128-byte ID3v1 block at the stream's position; true when it begins with "TAG". Empty fields are not
        stored. */
    bool readID3v1(const std::shared_ptr<BinaryInputStream>& stream);

    /** Handles the frame at frame (available bytes from there to the end of the body); returns the bytes it
        occupies (header included), or 0 when it does not fit in available. */
    int readFrame(const std::uint8_t* frame, std::size_t available, int majorVersion);

    /** Stores the picture of an APIC payload (size bytes, starting with the encoding byte); false when its
        MIME type is not exactly "image/png" or "image/jpeg" or its terminators are missing. */
    bool readPicture(const std::uint8_t* payload, std::size_t size);

    /** The text of length bytes in ID3 encoding 0 (Latin-1), 1 (UTF-16 with optional byte-order mark,
        little-endian without one), 2 (UTF-16 big-endian) or 3 (UTF-8), as UTF-8 up to its first zero;
        empty for any other encoding. */
    static std::string decodeText(const std::uint8_t* bytes, std::size_t length, int encoding);

    /** Four 7-bit groups, most significant first, as a 28-bit value. */
    static std::uint32_t decodeSynchsafe(const std::uint8_t* bytes) noexcept;
};
} // namespace kelm::files
