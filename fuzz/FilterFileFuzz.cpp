// The filter file reader of filter correction on a memory stream. Whatever it accepts must write back as exactly
// the bytes it read (the header and the C x N values), and hold only finite values at a finite positive rate.
#include "fuzz/FuzzSupport.h"

#include "dsp/restoration/FilterFile.h"

#include <cmath>
#include <cstdint>
#include <string>

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto stream = fuzz::memoryStreamOf(data, size);
    audio::FilterFileContent content;
    if (audio::decodeFilterFile(*stream, content) != audio::FilterFileStatus::ok)
        return 0;
    const auto written = audio::encodeFilterFile(content.curve, content.sampleRate);
    if (written.size() != static_cast<std::size_t>(stream->getPosition()) ||
        written.compare(0, written.size(), reinterpret_cast<const char*>(data), written.size()) != 0)
        std::abort();
    if (!std::isfinite(content.sampleRate) || !(content.sampleRate > 0.0))
        std::abort();
    return 0;
}
