#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelm::audio
{
/** The pull interface for blocks of float audio: file decoders, clips, temporary regions, silence,
    processor chains, scrub and timeline mixes all hand out their audio through it.

    The caller shapes the block (channel count and frame count) before `read`; the reader fills frames
    [0, n) of every channel, advances by n and returns n. Decoders return fewer frames than asked for at the
    end of their file. A reader whose audio ends or breaks before the length it announced (a cut or damaged
    file) says so through getReadError, so that no caller takes the silence it leaves for audio. The defaults
    here describe a reader that cannot seek or tell its position.

    A reader instance is used by one thread at a time unless an implementation says otherwise; `setIdle`
    may come from another thread (the transport), so the flag is atomic. Readers own stateful buffers and
    are not copyable; they are handed out as std::shared_ptr. */
class BaseAudioReader
{
public:
    BaseAudioReader() = default;
    BaseAudioReader(const BaseAudioReader&) = delete;
    BaseAudioReader& operator=(const BaseAudioReader&) = delete;
    virtual ~BaseAudioReader() = default;

    /** A copy of the channel layout and rate; empty (no channels, rate 0) when the reader has none. */
    virtual AudioFormat getFormat() const;

    /** Whether setPosition and getPosition work. Base: false. */
    virtual bool isSeekable() const;

    /** Moves to a frame of the reader's own timeline; true when it moved there. Base: does nothing, false. */
    virtual bool setPosition(std::int64_t frame);

    /** The current frame. Base: throws std::runtime_error "Call to tell in source that's not seekable". */
    virtual std::int64_t getPosition() const;

    /** Length in frames. Base: the length field (0 unless an implementation sets it). */
    virtual std::int64_t getLength() const;

    /** Fills the caller-shaped block; returns the frames written. */
    virtual int read(Signal32& block) = 0;

    /** Stores the idle flag: while set, playback readers deliver silence without moving. Any thread. */
    virtual void setIdle(bool isIdle);

    bool isIdle() const noexcept { return idle.load(std::memory_order_relaxed); }

    /** Why the audio ended or broke before the length this reader announced, as a sentence for the user that
        names what and where ("The file take.flac ends after 0:01.86 of 0:20.00."); empty while
        every read delivered the audio it stands for. Where a reader could go on past damage, the frames it lost
        were delivered as silence at their own place. The first problem stays until the reader is opened again.
        Callers ask after a short read, or after every block where a short read may be hidden (a wrapping
        reader pads). Readers that wrap another forward its report. Any thread; allocates. */
    virtual std::string getReadError() const;

protected:
    /** Keeps the first problem the reads met (later ones are dropped, so the text never changes once
        published). The reading thread; allocates, once. */
    void reportReadError(std::string text);
    /** Forgets the problem; only while no other thread asks (opening a reader again). */
    void clearReadError();

    std::atomic<bool> idle{false};
    AudioFormat format;
    std::int64_t length = 0;

private:
    std::string readError;
    std::atomic<bool> readFailed{false};
};

/** A position for messages: "m:ss.cc" (hundredths truncated), "h:mm:ss.cc" from an hour on; "0:00.00" for a
    rate of 0. */
std::string formatMessageTime(std::int64_t frame, double sampleRate);
} // namespace kelm::audio
