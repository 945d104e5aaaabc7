#pragma once

#include "dsp/signals/SignalFifo.h"
#include "formats/BaseAudioDecoder.h"

#include <cstdint>
#include <memory>

namespace kelm::files
{
/** The decoder of FLAC files, on libFLAC's stream decoder driven through callbacks over our own byte stream
    (the library never sees a file).

    Opening reads every metadata block: STREAMINFO gives the format (the default layout for the channel count),
    the length and, for 8, 16 and 24 bits, NumberFormat 0, 2 or 3 (other depths set none); Vorbis comments give
    the nine text properties (names compared without regard to case, values made valid UTF-8). A stream that
    states 0 total samples, as piped encoders write it, is decoded once at open to count its frames. MD5
    checking is on.

    Decoded frames wait in a FIFO, so any block length can be read. A stream that ends early (a cut file) ends
    the reads and is reported (getReadError). Damaged frames are skipped by the library and decoding goes on
    after them: the frames they held are delivered as silence, at their place by the frame numbers of the
    frames that follow, and the first damage is reported with its position. Made per file, opened once, one
    thread at a time; no lock. */
class FlacDecoder : public BaseAudioDecoder
{
public:
    FlacDecoder();
    ~FlacDecoder() override;

    bool isSeekable() const override { return true; }

    /** Empties the FIFO and asks the library for that exact frame; the next read starts there. False when the
        library cannot seek there (beyond the end, an unseekable stream, damage); the decoder is then flushed
        and reads go on from wherever the library finds the next frame. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position; }

    /** Fills the caller-shaped block from the position and returns the frames delivered: the block's length,
        or fewer when the stream ends or the stated length is reached (the rest of the block is then 0). A
        block whose channel count differs from the format's is cleared and gives 0. */
    int read(audio::Signal32& block) override;

    /** Initialises the library over the stream and reads all metadata; false when the stream is not a FLAC
        stream the library can parse or states no STREAMINFO. */
    bool openStream(std::shared_ptr<BinaryInputStream> stream) override;

    /** Finishes the library decoder and releases the stream; reads then give 0. openStream may follow. */
    void close() override;

    struct Callbacks;

private:
    friend struct Callbacks;
    struct Library;

    std::unique_ptr<Library> library;
    std::shared_ptr<BinaryInputStream> stream;
    float sampleScale = 1.0f;
    audio::Signal32 frameBlock;
    audio::SignalFifo pending;
    std::int64_t position = 0;
    /** While counting the frames of a stream that states none, decoded frames are counted, not queued. */
    bool counting = false;
    std::int64_t countedFrames = 0;
    bool sawStreamInfo = false;
    /** The frame the library's next decoded frame should start at; unknown after a failed seek. */
    std::int64_t nextSample = 0;
    bool nextSampleKnown = true;
    /** Where the library last met damage, until a frame after it shows the stream goes on; -1 for none. */
    std::int64_t damageAt = -1;

    /** Reports the loss and queues silence from nextSample up to the frame (lost frames); false when the gap
        cannot be real (beyond the length or far too long), which ends the decoding. Never throws. */
    bool fillGapTo(std::int64_t frame);
};
} // namespace kelm::files
