#pragma once

#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/SignalFifo.h"
#include "formats/BaseAudioDecoder.h"

#include <cstdint>
#include <memory>

namespace kelm::files
{
/** The decoder of the compressed formats the system does not decode itself (MP3, AAC and other MPEG-4 audio,
    Windows Media Audio), on FFmpeg's demuxers and decoders. FFmpeg reads only through our byte stream: it never
    sees a path, only the MP3, MPEG, MPEG-4, ADTS and ASF demuxers may open the data, and every nested open (a
    playlist, a concat script, a reference to another file) is refused.

    The first audio stream is decoded and converted to the layout and rate it opens with (later changes are
    converted back to them), as 16-bit PCM for lossy codecs (NumberFormat 2) and as 24 or 32-bit for lossless
    and PCM streams that state more than 16 bits (NumberFormat 3 or 4). The format is the default layout for
    the channel count at that rate. The length is the stated duration less a positive start time (an MP3's
    skipped encoder delay), counted in 100-ns units (the duration rounded up, the start down) and truncated
    to frames. Files with the extension "mp3"
    also give the texts and pictures of their ID3 tag.

    Made per file, opened once, one thread at a time; no lock. */
class MfDecoder : public BaseAudioDecoder
{
public:
    MfDecoder();
    ~MfDecoder() override;

    bool isSeekable() const override { return true; }

    /** Moves to the frame, exactly: decoding goes on from a point before it and the frames before it are
        discarded. In MPEG-4 files, whose index gives every packet's exact time, the demuxer seeks to half a
        second before the frame; in the others (MP3, ADTS, MPEG, ASF, whose seeks land on estimated or
        rounded times) decoding restarts from the beginning for a frame behind the position and runs on for
        one ahead of it, so a far seek there costs decoding up to the frame. False for a negative frame, when
        not open, or when the stream can no longer be read from its start. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position; }

    /** Fills the caller-shaped block from the position and returns the frames delivered: the block's length,
        or at the end of the stream what remained (the rest of the block is 0). Damaged packets are skipped;
        a failing demuxer ends the stream. A block whose channel count differs from the format's is cleared
        and gives 0. */
    int read(audio::Signal32& block) override;

    /** Reads the ID3 tag of an "mp3" file (extension compared without regard to case), opens the file and
        decodes it through openMediaStream. False when the file cannot be opened or decoded. */
    bool openFile(const std::string& path) override;

    /** The decoding part of openFile, on any stream (no ID3 step): false when no allowed demuxer recognises
        the data, there is no audio stream, its codec is unknown or it states no channels or rate. */
    bool openMediaStream(std::shared_ptr<BinaryInputStream> stream);

    /** Releases FFmpeg's state and the stream; reads then give 0. */
    void close() override;

private:
    struct Library;

    /** FFmpeg's state over the stream from its start, or nothing when the data cannot be decoded. */
    std::unique_ptr<Library> openLibrary(const std::shared_ptr<BinaryInputStream>& stream);
    /** Decodes until at least one converted frame is queued; false at the end of the stream. */
    bool decodeMore();
    void queueDecodedFrame();
    /** Drops the frames from the position up to the frame (queued ones now, later ones as they decode). */
    void skipForwardTo(std::int64_t frame);
    bool seekByTimestamp(std::int64_t frame);

    std::shared_ptr<BinaryInputStream> input;
    std::unique_ptr<Library> library;
    std::uint32_t bytesPerFrame = 0;
    std::int64_t position = 0;
    audio::Signal32 sampleBlock;
    audio::SignalFifo pending;
    audio::SampleFormatConverter converter;
};
} // namespace kelm::files
