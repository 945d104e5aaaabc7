// The impulse-response file list that presets and chains carry for the convolution. A refused list must not have
// allocated for the counts it claims; an accepted one holds paths within the limit and writes back to the bytes it
// was read from (up to the ignored tail).
#include "fuzz/FuzzSupport.h"

#include "dsp/effects/ImpulseResponseFileList.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto parsed = audio::parseImpulseResponseFileList(bytes, size);
    if (!parsed)
        return 0;
    for (const auto& path : *parsed)
        fuzz::check(path.size() <= audio::maximumImpulseResponsePathBytes, "paths stay within the limit");
    std::vector<char> written;
    fuzz::check(audio::writeImpulseResponseFileList(*parsed, written), "an accepted list writes");
    fuzz::check(written.size() <= size && std::memcmp(written.data(), bytes, written.size()) == 0,
                "an accepted list writes back to its own bytes");
    return 0;
}
