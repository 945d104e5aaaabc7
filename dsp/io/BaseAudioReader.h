#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <atomic>
#include <cstdint>

namespace kelm::audio
{
/** The pull interface for blocks of float audio: file decoders, clips, temporary regions, silence,
    processor chains, scrub and timeline mixes all hand out their audio through it.

    The caller shapes the block (channel count and frame count) before `read`; the reader fills frames
    [0, n) of every channel, advances by n and returns n. Decoders return fewer frames than asked for at the
    end of their file. The defaults here describe a reader that cannot seek or tell its position.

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

protected:
    std::atomic<bool> idle{false};
    AudioFormat format;
    std::int64_t length = 0;
};
} // namespace kelm::audio
