#pragma once

#include "dsp/signals/SignalFifo.h"
#include "formats/BaseAudioDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::files
{
class OggHeaderScan;

/** The decoder of Ogg Vorbis files, on libvorbisfile with callbacks over our own byte stream.

    Opening gives the format of the first link (the default layout for its channel count, Vorbis's channel
    order mapped onto it by speaker), the length over all links, the nine text properties from the first
    link's comments (names compared without regard to case, values made valid UTF-8) and always NumberFormat 2.
    A chained file whose links differ in channel count or rate is refused; so, before the library sees it, is a
    file holding more streams, links, codebook entries or broken pages than OggHeaderScan allows (with the reason
    in getLimitError), or a link the library could not open; and before all that, a file the worker MediaOpenCheck
    could not read within its bounds of memory and time (MediaOpenCheck.h, its words in getLimitError). Made per
    file, opened once, one thread at a time; no lock. */
class OggVorbisDecoder : public BaseAudioDecoder
{
public:
    OggVorbisDecoder();
    ~OggVorbisDecoder() override;

    bool isSeekable() const override { return true; }

    /** True at once for the current position; otherwise the library's sample-exact seek. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position; }

    /** Fills the caller-shaped block from the position and returns the frames delivered; at the end of the
        stream, or at damage the library cannot pass, the rest of the block is 0 and a stream that ends before
        the length is reported (getReadError). A hole in the data (lost pages) is reported and delivered as
        silence up to where the next page's granule position places the audio, so what follows keeps its own
        time. A block whose channel count differs from the format's is cleared and gives 0. */
    int read(audio::Signal32& block) override;

    /** False when the library cannot open the stream as Ogg Vorbis or its links differ in format. */
    bool openStream(std::shared_ptr<BinaryInputStream> stream) override;

    /** The frame each link starts at, the first at 0; one link for a stream that cannot seek, none when not open. */
    std::vector<std::int64_t> getLinkStarts();

    /** Clears the library state (which closes the stream); reads then give 0. */
    void close() override;

    struct Callbacks;

private:
    friend struct Callbacks;
    struct Library;

    std::unique_ptr<Library> library;
    /** Scans the stream's pages before the library sees them and refuses (the limit error set) one that holds more
        than the library should be asked to read; a stream that cannot seek keeps the bytes read in scanned, for
        the library to take first. False also when the stream cannot be put back where it was. */
    bool scanBeforeTheLibrary(OggHeaderScan& scan, std::vector<std::uint8_t>& scanned);
    std::shared_ptr<BinaryInputStream> stream;
    /** Decodes one packet (or stands silence in for lost ones) into the FIFO; false at the end of the stream
        or where it cannot be read on. */
    bool decodeMore();
    /** Queues silence from decodedUpTo up to the frame; false when the gap cannot be a lost page. */
    bool fillGapTo(std::int64_t frame);

    std::int64_t position = 0;
    bool isOpen = false;
    audio::Signal32 sampleBlock;
    audio::SignalFifo pending;
    /** The frame after the last one queued. */
    std::int64_t decodedUpTo = 0;
    /** Set at a hole until a granule position places the audio again. */
    bool resynchronising = false;
};
} // namespace kelm::files
