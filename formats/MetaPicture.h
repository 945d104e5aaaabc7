#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::files
{
/** An attached picture of a file's metadata, stored under AudioFileProperty::Picture + pictureType. Its
    Variant payload has no text or byte form, so pictures never reach settings or container files. */
struct MetaPicture
{
    enum MimeType : std::int32_t
    {
        png = 0, ///< "image/png"
        jpeg = 1 ///< "image/jpeg"
    };

    /** UTF-8. */
    std::string description;
    /** ID3v2 picture type (3 is the front cover). */
    std::uint8_t pictureType = 0;
    std::int32_t mimeType = png;
    /** The encoded image as stored in the file. */
    std::vector<std::uint8_t> data;

    bool operator==(const MetaPicture&) const = default;
};
} // namespace kelm::files
