/*
 * Supplies the defaults for formats that override little: subtype 0, every audio format accepted,
 * no option page, and null pointers for decoder and encoder, which callers must test before use.
 */
#include "formats/BaseMediaFileFormat.h"

namespace kelm::files
{
BaseMediaFileFormat::~BaseMediaFileFormat() = default;

bool BaseMediaFileFormat::supportsSubtype(int subtype) const
{
    return subtype == 0;
}

bool BaseMediaFileFormat::isFormatSupported(const audio::AudioFormat&, std::string&) const
{
    return true;
}

std::vector<std::shared_ptr<BasePropertyRepresentation>>
BaseMediaFileFormat::getSettingsRepresentations(const audio::AudioFormat&) const
{
    return {};
}

std::shared_ptr<BaseAudioDecoder> BaseMediaFileFormat::createDecoder() const
{
    return {};
}

std::shared_ptr<BaseAudioEncoder> BaseMediaFileFormat::createEncoder() const
{
    return {};
}
} // namespace kelm::files
