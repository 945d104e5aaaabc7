// An ID3 tag (v2.3, v2.4 or v1) as the whole stream, through the reader's entry points.
#include "fuzz/FuzzSupport.h"

#include "formats/AudioFileProperty.h"
#include "formats/ID3TagReader.h"
#include "formats/MetaPicture.h"
#include "formats/TextEncoding.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace kelm;

namespace
{
// Sanitizing valid UTF-8 changes nothing, so a text equal to its sanitized form is valid.
void checkTexts(const files::ID3TagReader& reader)
{
    for (const auto& [id, value] : reader.getProperties())
    {
        if (id >= files::AudioFileProperty::Picture)
        {
            const auto picture = reader.getValue<files::MetaPicture>(id, {});
            // A picture's id is Picture plus its type, so type 3 must be found at Picture + 3.
            fuzz::check(picture.pictureType == id - files::AudioFileProperty::Picture, "picture stored by type");
            fuzz::check(files::sanitizeUtf8(picture.description) == picture.description, "description is UTF-8");
        }
        else
        {
            const std::string text = reader.getString(id);
            fuzz::check(files::sanitizeUtf8(text) == text, "texts are valid UTF-8");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        files::ID3TagReader reader;
        reader.read(fuzz::memoryStreamOf(data, size));
        checkTexts(reader);
    }
    {
        files::ID3TagReader reader;
        reader.readID3v1(fuzz::memoryStreamOf(data, size));
        checkTexts(reader);
    }
    {
        // One reader takes the same bytes as a version 3 frame, a version 4 frame and a bare
        // picture, so the check also covers properties that pile up or replace each other.
        files::ID3TagReader reader;
        for (int version = 3; version <= 4; ++version)
            reader.readFrame(data, size, version);
        reader.readPicture(data, size);
        checkTexts(reader);
    }
    // Without a first byte there is no encoding to pick, and size - 1 would wrap round to a huge
    // length.
    if (size > 0)
    {
        // The first byte picks encoding 0 to 4, so 7 gives 2; ID3v2 defines 0 to 3, which makes 4
        // an unknown one. The remaining bytes are the text.
        const std::string text = files::ID3TagReader::decodeText(data + 1, size - 1, data[0] % 5);
        fuzz::check(files::sanitizeUtf8(text) == text, "decoded text is valid UTF-8");
        // A std::string can hold zeros inside its length, so the search covers all of it.
        fuzz::check(text.find('\0') == std::string::npos, "decoded text ends at its first zero");
    }
    return 0;
}
