#pragma once

#include "core/BinaryStream.h"
#include "dsp/signals/SignalFifo.h"
#include "formats/AudioFrameHeaders.h"
#include "formats/FrameWalk.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AVChannelLayout;

namespace kelm::files
{
/** Raw MPEG audio and ADTS on one road: the frame walk (FrameWalk.h) frames the whole file from its first frame at
    open, and FFmpeg's decoders (no demuxer, so no FFmpeg reader ever sees the file's tags) are fed those frames.

    An Info, Xing or VBRI frame, wherever it lies, is a header, not audio; the one that opens the file gives the
    encoder delay that is skipped at the start and, where the file holds the frames it counts (and is not much
    longer than the bytes it states, as a file joined after it is), the end padding dropped after them, as FFmpeg's
    demuxer does; where it holds fewer, whatever follows them, the file is cut and the length is the stated one. The
    file is read in parts of one sample rate and channel count (in ADTS whose headers leave the channels to a program
    config element, the element's): each part is decoded by a fresh decoder, as that part alone decodes, and
    converted from the rate its frames' headers state (times the samples a decoded frame gives, which an SBR stream
    doubles) and the layout it decodes to, to the opening ones. The clock is the walk's ticks: each part begins at the
    time of the parts before it, in opening-rate frames rounded once, and gives frames up to where the next begins,
    so no rounding makes a gap or an overlap over any number of changes.

    What the walk proves whole is decoded in place, and a last frame the file cuts short is decoded from what is
    there. Damage between frames is silence in its time, reported where it is; more than 64 KiB that are no audio
    after the last frame, a change to another layer and a stream broken in too many places are reported when the
    reads reach the end of the frames. One thread. */
class RawFrameDecoder
{
public:
    /** Where the frames of a raw stream begin: past the ID3v2 tags at the start, the first of three chained
        frames (frames::firstFrameFrom). */
    struct Start
    {
        frames::Syntax syntax = frames::Syntax::none;
        std::int64_t position = 0;
        frames::Header header;
    };

    /** The start of the stream's frames when it holds raw MPEG audio or ADTS: the first of three chained frames
        within 64 KiB of its leading ID3v2 tags (or of its start), wherever the bytes before it come from (a
        capture that starts inside a frame). Nothing otherwise, and for a file that opens as MPEG-4, ASF or an
        MPEG program stream; the stream's position is kept. */
    static std::optional<Start> find(BinaryInputStream& stream);

    /** Whether the stream starts with an ID3v2 tag (what no other format FFmpeg opens for us does). */
    static bool startsWithTag(BinaryInputStream& stream);

    /** Told what ended the audio otherwise than cleanly, at the output frame where the frames before it end (with
        the bytes after them that are no audio, where that is what ended it), and of damage (an ending of damage)
        where silence stands in for lost frames. */
    using Report = std::function<void(frames::FrameWalk::Ending what, std::int64_t frame, std::int64_t bytes)>;

    explicit RawFrameDecoder(Report report);
    ~RawFrameDecoder();
    RawFrameDecoder(const RawFrameDecoder&) = delete;
    RawFrameDecoder& operator=(const RawFrameDecoder&) = delete;

    /** Walks the stream's frames and decodes the first, which gives the opening part's decoded rate; false when
        none decodes. The stream is read by position. */
    bool open(std::shared_ptr<BinaryInputStream> stream, const Start& start);

    int getRate() const { return openingRate; }
    int getChannels() const { return channels; }
    std::int64_t getLength() const { return lengthFrames; }
    /** The most frames a decoded frame gave: how far the decode may fall short of the length at a cut last frame. */
    std::int64_t getLargestFrame() const { return largestFrame; }

    /** The frames handed to a decoder since open: the work a read or a seek made, for tests that bound it. */
    std::int64_t getFramesDecoded() const { return framesDecoded; }

    /** Pushes the next converted frames (at least one) into the queue; false after the last. */
    bool decodeInto(audio::SignalFifo& into);

    /** The next frames pushed are those from the output frame on (0 to the length); the decode restarts where the
        straight read gives the same samples there, a quarter of a second and the resampler's settling before the
        frame (a part whose decoded rate is not yet known has its first frame decoded to learn it). */
    void seek(std::int64_t frame);
    /** Frames before the output frame are dropped as they decode. */
    void dropBefore(std::int64_t frame);

private:
    struct State;
    struct Part
    {
        /** The walk frame it starts at, and that frame's unit. */
        std::int64_t firstFrame = 0;
        std::int64_t firstUnit = 0;
        /** Its start on the kept clock (ticks), and in output frames. */
        std::int64_t keptStart = 0;
        std::int64_t outputStart = 0;
        int headerRate = 0;
        int headerChannels = 0;
        /** The rate its decoded frames have (0 until one decodes). */
        int decodedRate = 0;
    };
    /** Ticks of the walk that are no audio: header frames, the encoder delay, the end padding. */
    struct Removed
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
        /** Ticks removed by the ranges up to and including this one. */
        std::int64_t removedThrough = 0;
    };

    void walkAll();
    /** The rate the part's first frames decode at (a fresh decoder, up to a few frames), with their layout when
        asked; 0 when none decodes. */
    int decodedRateOf(std::size_t part, AVChannelLayout* layout);
    /** Converts what the resampler still holds, and frees it. */
    void drainResampler(audio::SignalFifo& into);
    std::int64_t keptAt(std::int64_t unit) const;
    std::int64_t unitOfKept(std::int64_t kept) const;
    std::size_t partOfFrame(std::int64_t frame) const;
    bool isHeaderFrame(std::int64_t frame) const;
    void startPart(std::size_t part, std::int64_t fromUnit, std::int64_t firstOutput);
    void finishPart(audio::SignalFifo& into);
    void feedFrame(const frames::FrameWalk::Frame& frame, const std::uint8_t* bytes, int size, audio::SignalFifo& into);
    void feedSilence(std::int64_t ticks, std::int64_t atUnit, audio::SignalFifo& into);
    void convert(const std::uint8_t* const* planes, int count, audio::SignalFifo& into);
    void deliver(int got, audio::SignalFifo& into);
    bool ensureResampler(int rate, int inputFormat, const void* layout);
    std::int64_t outputOfUnit(std::int64_t unit) const;

    Report report;
    std::shared_ptr<BinaryInputStream> input;
    std::unique_ptr<frames::FrameWalk> walk;
    std::unique_ptr<State> state;
    Start start;
    std::vector<Part> parts;
    std::vector<Removed> removed;
    std::vector<std::int64_t> headerFrames;
    frames::FrameWalk::Ending ending = frames::FrameWalk::Ending::end;
    /** A last frame the file cuts short: where it is, its header and the bytes there are of it. */
    std::optional<frames::FrameWalk::Frame> cutFrame;
    int cutBytes = 0;
    std::int64_t endUnit = 0;
    /** Where the frames an opening Info frame counts end, less its end padding, when the file holds fewer. */
    std::int64_t statedUnits = 0;

    int openingRate = 0;
    int channels = 0;
    std::int64_t lengthFrames = 0;
    std::int64_t largestFrame = 0;
    std::int64_t framesDecoded = 0;
};
} // namespace kelm::files
