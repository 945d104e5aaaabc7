// A whole Ogg Vorbis stream, from a memory stream (the library maps its links) and again from a stream that can
// neither seek nor tell its size (the library streams it): metadata, reads, seeks, a block of the wrong shape
// and the closed decoder.
#include "fuzz/CodecFuzzSupport.h"

#include "formats/OggVorbisDecoder.h"

#include <cstdint>
#include <memory>

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        files::OggVorbisDecoder decoder;
        if (decoder.openStream(fuzz::memoryStreamOf(data, size)))
            fuzz::exerciseOpenedDecoder(decoder);
    }
    {
        files::OggVorbisDecoder decoder;
        if (decoder.openStream(std::make_shared<fuzz::UnsizedStream>(data, size)))
            fuzz::readAllChecked(decoder, decoder.getFormat().getNumChannels(), 1000);
    }
    return 0;
}
