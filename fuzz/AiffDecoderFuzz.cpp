// A whole AIFF or AIFF-C file from a memory stream: open with an anchor target, every metadata value, the anchors, and
// reads of the audio in blocks, after seeks, into a block of the wrong shape and after closing.
#include "fuzz/CodecFuzzSupport.h"

#include "formats/AiffDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelm::fuzz::exercisePcmFile<kelm::files::AiffDecoder>(data, size);
    return 0;
}
