#pragma once

#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/SignalFifo.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/FrameWalk.h"

#include <cstdint>
#include <memory>

namespace kelm::files
{
class RawFrameDecoder;

/** The decoder of the compressed formats the system does not decode itself (MP3, AAC and other MPEG-4 audio,
    Windows Media Audio), on FFmpeg's demuxers and decoders. FFmpeg reads only through our byte stream: it never
    sees a path, only the MPEG, MPEG-4 and ASF demuxers may open the data, and every nested open (a playlist, a
    concat script, a reference to another file) is refused. MPEG-4 and ASF data reach their demuxers only from a
    stream that can seek and tell its size, once the counts their headers state fit what the file holds
    (ContainerScan.h: a refusal fails the open with its words in getOpenError and getLimitError), and only the
    audio stream read is decoded while the streams are probed (no attached picture, no further track). Before any
    demuxer sees the data, the worker MediaOpenCheck opens it within bounds of memory and time (MediaOpenCheck.h); its
    refusal fails the open with its words in getOpenError and getLimitError.

    Raw MPEG audio and ADTS (the first of three chained frames within 64 KiB of the ID3v2 tags at the start, or of
    the start, in a file that does not open as MPEG-4, ASF or a program stream) are read on one road of their own,
    RawFrameDecoder.h: the frame walk (FrameWalk.h) frames the whole file, FFmpeg's decoder is fed those frames and
    no demuxer or FFmpeg tag reader sees the file. Each part of another rate or decoded layout is converted from
    the rate its own frames state, and the length is the time of the frames walked (less the encoder delay and end
    padding the Info frame at the start states, where FFmpeg's demuxer takes them off; an Info, Xing or VBRI frame
    anywhere is a header, not audio). What the frames prove whole is read in place, from the first whole frame:
    any other byte between the first frame and the last (a cut, an insertion, a rewritten header, a stray byte) is
    damage, silence in the time it spans, reported as a damaged frame; after the last frame tags, a frame the file
    cuts short (decoded from what is there) and up to 64 KiB of other bytes end the audio, more are reported as
    bytes that are not audio. A change to another layer of MPEG audio, and a stream broken in more than 4096
    places, end the audio there and are reported when the reads reach them. A file that starts with an ID3v2 tag
    and holds no such frames is not opened.

    The first audio stream of other files is decoded and converted to the layout and rate it opens with (later
    changes are converted back to them), as 16-bit PCM for lossy codecs (NumberFormat 2) and as 24 or 32-bit for
    lossless and PCM streams that state more than 16 bits (NumberFormat 3 or 4). The format is the default layout
    for the channel count at that rate. The length is the stated duration less a positive start time, counted in
    100-ns units (the duration rounded up, the start down) and truncated to frames. ASF's is the play time its
    header states less the preroll, in whole WMA blocks (the decoder holds the first back), also in a cut file
    (whose size the demuxer finds off and then estimates). An MPEG program stream's, which FFmpeg measures from its
    timestamps, runs from its first frame to the end of its last, read at open from a second before the end (its
    streams appear only as the demuxer reads, and its probe may open audio decoders alone).
    Files with the extension "mp3" also give the texts and pictures of their ID3 tag.

    Made per file, opened once, one thread at a time; no lock. */
class MfDecoder : public BaseAudioDecoder
{
public:
    MfDecoder();
    ~MfDecoder() override;

    bool isSeekable() const override { return true; }

    /** Moves to the frame, exactly, and returns true; 0 to getLength inclusive (at the length reads give
        nothing). Raw MPEG audio and ADTS restart decoding a quarter of a second before the frame, and a converted
        part restarts its conversion where its grid meets a whole sample before that, so the reads give what a
        straight read gives there. Elsewhere the demuxer seeks to a packet half a second before the frame by its own
        index (MPEG-4, ASF); then decoding runs on to the frame, and a landing found after it retries from further
        back. Frames count from the first frame the decoder gives, by their timestamps (in ASF, whose timestamps are
        whole milliseconds, rounded to the decoder's frame grid). False for a negative frame or one past the length
        (the position stays), when not open, or when the stream can no longer be read from its start. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position; }

    /** Fills the caller-shaped block from the position and returns the frames delivered: the block's length,
        or at the length or the end of the stream what remained (the rest of the block is 0); nothing past the
        length is delivered. Packets the decoder refuses or the demuxer loses (damage), and WMA payloads the
        demuxer could not read whole, are reported and delivered as silence where the timestamps of the packets
        after them show a gap (ASF's rounded to the decoder's frame grid); a demuxer that fails in place ends
        the stream. A stream that ends before the length is reported, except within one packet of it in a file
        not found cut (an AAC's length the container estimated, up to one block of ASF's stated in milliseconds,
        a raw stream's last frame cut short): the length then becomes the frames decoded. At a cut the decoder is
        not drained. Raw MPEG audio and ADTS report damage inside the stream where it is ("has a damaged frame
        at"), and at the end of their frames what ended them otherwise than at the end of the audio ("changes to
        another layer of MPEG audio at", "breaks off after", "the N bytes after it are not audio"; no total). A block
       whose channel count differs from the format's is cleared and gives 0. */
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
    /** Queues what the resampler holds back, at a change of format and at the end of the stream. */
    void queueResamplerTail();
    /** Queues the frames the last conversion gave (as far as the length and the way to a seek target let them
        through) at the next frame index. */
    void queueConverted(int got);
    /** Queues that many frames of silence at the next frame index (as far as the length and the way to a seek
        target let them through). */
    void queueSilence(std::int64_t frames);
    /** read() on the raw road: the wanted frames from the position into the block. */
    int readRaw(audio::Signal32& block, int wanted);
    /** Reports what the header walk found after the last whole frame, at the frame: a cut, damage, bytes between
        frames or after the last one, or padding longer than a file ends with. */
    void reportWhereTheWalkEnded(frames::FrameWalk::Ending ending, std::int64_t frame, std::int64_t bytes);
    /** Drops the frames from the position up to the frame (queued ones now, later ones as they decode). */
    void skipForwardTo(std::int64_t frame);
    bool seekByTimestamp(std::int64_t frame);
    /** The demuxer's next packet of the audio stream into the packet, passing over WMA payloads it could not
        read whole; false at the end of the stream or after reads that keep failing in place. */
    bool readDemuxedPacket();

    std::shared_ptr<BinaryInputStream> input;
    std::unique_ptr<Library> library;
    /** Raw MPEG audio and ADTS, read on their own road instead of the library's demuxer. */
    std::unique_ptr<RawFrameDecoder> raw;
    std::uint32_t bytesPerFrame = 0;
    std::int64_t position = 0;
    audio::Signal32 sampleBlock;
    audio::SignalFifo pending;
    audio::SampleFormatConverter converter;
};
} // namespace kelm::files
