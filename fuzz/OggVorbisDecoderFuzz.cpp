// A whole Ogg Vorbis stream, from a memory stream (the library maps its links) and again from a stream that can
// neither seek nor tell its size (the library streams it): metadata, reads, seeks, a block of the wrong shape
// and the closed decoder.
#include "fuzz/CodecFuzzSupport.h"

#include "formats/MediaOpenCheck.h"
#include "formats/OggVorbisDecoder.h"

#include <cstdint>
#include <memory>

using namespace kelm;

// libvorbisfile 1.3.7 keeps each link's headers in a local of its recursion over a chain until the links after it
// are mapped: when it fails a damaged chain after some links (a link without audio pages, say), the headers of every
// link before are lost whatever the caller does. The decoder refuses the chains it can tell the library would fail
// (the format tests count those opens' allocations); the rest lose memory inside the two libraries, whose frames
// end the leak reports.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis.so\n"
           "leak:libvorbisfile.so\n";
}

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
