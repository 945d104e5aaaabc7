// Compressed audio through FFmpeg's demuxers and decoders (MP3, MPEG-4, ADTS, MPEG, ASF), from a memory stream
// and again from a stream that can neither seek nor tell its size (which MPEG-4 and ASF, whose headers are scanned
// first, do not open from): metadata, reads, seeks (by index in MPEG-4, by restarting elsewhere), a block of the
// wrong shape and the closed decoder.
#include "fuzz/CodecFuzzSupport.h"

#include "formats/MfDecoder.h"

#include <cstdint>
#include <memory>

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        files::MfDecoder decoder;
        if (decoder.openMediaStream(fuzz::memoryStreamOf(data, size)))
            fuzz::exerciseOpenedDecoder(decoder);
    }
    {
        files::MfDecoder decoder;
        if (decoder.openMediaStream(std::make_shared<fuzz::UnsizedStream>(data, size)))
            fuzz::readAllChecked(decoder, decoder.getFormat().getNumChannels(), 1000);
    }
    return 0;
}
