// The saved state of a hosted plug-in, read as a chain member's state is: a refused record leaves the stream where
// it was; an accepted one fits the bytes it came from and writes back to exactly those bytes.
#include "fuzz/FuzzSupport.h"

#include "dsp/processors/PluginStateRecord.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const bool sized : {true, false})
    {
        std::shared_ptr<files::BinaryInputStream> stream;
        if (sized)
            stream = fuzz::memoryStreamOf(data, size);
        else
            stream = std::make_shared<fuzz::UnsizedStream>(data, size);
        const auto record = audio::readPluginStateRecord(*stream);
        if (!record)
        {
            if (sized)
                fuzz::check(stream->getPosition() == 0, "a refused record leaves the stream where it was");
            continue;
        }
        fuzz::check(record->identifier.size() <= audio::PluginStateRecord::maxIdentifierBytes,
                    "an accepted identifier is within the limit");
        fuzz::check(record->getSavedSize() <= static_cast<std::int64_t>(size), "an accepted record fits its bytes");
        files::MemoryStream out;
        fuzz::check(audio::writePluginStateRecord(out, *record), "an accepted record can be written");
        const std::vector<char> written = out.toVector();
        fuzz::check(written.size() == static_cast<std::size_t>(record->getSavedSize()) &&
                        std::memcmp(written.data(), data, written.size()) == 0,
                    "an accepted record writes back to the bytes it came from");
    }
    return 0;
}
