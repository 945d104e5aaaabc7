// Compressed audio through FFmpeg's demuxers and decoders (MP3, MPEG-4, ADTS, MPEG, ASF), from a memory stream
// and again from a stream that can neither seek nor tell its size (which MPEG-4 and ASF, whose headers are scanned
// first, do not open from): metadata, reads, seeks (by index in MPEG-4, by restarting elsewhere), a block of the
// wrong shape and the closed decoder.
#include "fuzz/CodecFuzzSupport.h"

#include "formats/MediaOpenCheck.h"
#include "formats/MfDecoder.h"

#include <cstdint>
#include <memory>

using namespace kelm;

// Our own code is fuzzed in this process, with the library it drives: the worker that reads such files first in the
// application is left out (a process start per input would leave a few inputs a second), and scripts/fuzz runs this
// target in libFuzzer's fork mode instead, where an input on which the library passes the memory or time limit (what
// the worker refuses in the application) ends a child and is counted, not reported, while a crash still fails.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    files::openCheck::setEnabled(false);
    return 0;
}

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
