// A whole FLAC stream, from a memory stream and again from a stream that can neither seek nor tell its size:
// metadata, reads in blocks of several lengths, seeks, a block of the wrong shape and the closed decoder.
#include "fuzz/CodecFuzzSupport.h"

#include "formats/FlacDecoder.h"

#include <cstdint>
#include <memory>

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        files::FlacDecoder decoder;
        if (decoder.openStream(fuzz::memoryStreamOf(data, size)))
            fuzz::exerciseOpenedDecoder(decoder);
    }
    {
        files::FlacDecoder decoder;
        if (decoder.openStream(std::make_shared<fuzz::UnsizedStream>(data, size)))
            fuzz::readAllChecked(decoder, decoder.getFormat().getNumChannels(), 1000);
    }
    return 0;
}
