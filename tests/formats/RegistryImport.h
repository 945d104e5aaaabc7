#pragma once

#include "formats/MediaFormatRegistry.h"

#include "CodecTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::test
{
/** What the import made of a file. */
struct Imported
{
    bool opened = false;
    std::int64_t length = 0;
    audio::Signal32 audio;
    std::string error;
};

/** The file as the import reads it: the registry's decoder for its name, read through to its end. */
inline Imported import(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = codecTempPath(name);
    writeWholeFile(path, bytes);
    files::MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    std::string error;
    const auto decoder = registry.createDecoderForFile(path, error);
    Imported imported;
    if (decoder == nullptr)
        return imported;
    imported.opened = true;
    imported.length = decoder->getLength();
    imported.audio = decodeAll(*decoder);
    imported.error = decoder->getReadError();
    return imported;
}
} // namespace kelm::test
