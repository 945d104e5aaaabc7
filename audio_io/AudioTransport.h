#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/Signal.h"

#include <atomic>
#include <cstdint>

/** The transport of the playback source: its state (playing, paused, stopped), the play range and looping, the start
    position a stop returns to, the play position, and the reading of the source in pieces that end at the range's
    end (or wrap to its beginning when looping).

    Locks: the transport locks nothing itself, so that the audio thread keeps timing its own waits. prepare runs under
    the engine's transport lock; every other call but getState under its position lock, and start, changeState,
    markStopped and read under both (the audio thread holds both while it reads). The state is atomic, so that
    getState needs no lock. The source is the engine's; each call that needs it is handed it. */
class AudioTransport
{
public:
    enum State : int
    {
        Playing = 0,
        Stopped = 1,
        Paused = 2
    };

    /** A frame range [begin, end); end at or below begin means no range. */
    struct PlayRange
    {
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    AudioTransport() = default;
    AudioTransport(const AudioTransport&) = delete;
    AudioTransport& operator=(const AudioTransport&) = delete;

    /** Sizes the buffer a range read fills its pieces through. With no device running (allocates). */
    void prepare(int channels, int frames);

    /** Seeks the source to position and plays it, from there, over range, looping or not. */
    void start(kelm::audio::BaseAudioReader& source, std::int64_t position, PlayRange range, bool loop);
    /** As start, for a source the caller has sought to position and woken itself. */
    void startFrom(std::int64_t position, PlayRange range, bool loop);
    /** Sets the source idle and the new state (a stop returns to the start position). False, with nothing changed,
        when the transport is in that state already. */
    bool changeState(kelm::audio::BaseAudioReader& source, State newState);
    /** As changeState, leaving the source to the caller to set idle. */
    bool setState(State newState);
    /** Stopped without touching the source or the positions: the source is gone, or a stop failed. */
    void markStopped() noexcept { state.store(Stopped); }
    State getState() const noexcept { return static_cast<State>(state.load()); }

    /** Moves the play and start positions (into the range's beginning when looping outside it) and seeks the source
        there when there is one. */
    void setPosition(kelm::audio::BaseAudioReader* source, std::int64_t position);
    /** Where setPosition moves a position: into the range's beginning when looping outside it. */
    std::int64_t placeInRange(std::int64_t position) const noexcept;
    /** Moves the play and start positions to a placed position the caller has sought the source to. */
    void moveTo(std::int64_t position) noexcept;
    /** A play position outside the new range (any position, for an empty one) moves to its beginning. The source
        is not sought: while playing over a range, the play position follows the source. */
    void setRange(PlayRange range);
    std::int64_t getPosition() const noexcept { return playPosition; }
    PlayRange getRange() const noexcept { return playRange; }

    /** Fills the block from the source, advancing the play position while playing. With a range, the block stops at
        its end: looping continues from its beginning, otherwise the rest is silence and the result is true, so that
        the caller stops the transport while it still holds both locks. A reader's short read is padded with
        silence. Audio thread: no allocation once prepared for blocks this long. A source that throws leaves the
        block partly filled; the caller gives silence. */
    bool read(kelm::audio::BaseAudioReader& source, kelm::audio::Signal32& block);

private:
    static void readFromSource(kelm::audio::BaseAudioReader& source, kelm::audio::Signal32& block);

    std::atomic<int> state{Stopped};
    bool looping = false;
    PlayRange playRange;
    std::int64_t startPosition = 0;
    std::int64_t playPosition = 0;
    /** Pieces of a range read. */
    kelm::audio::Signal32 scratchBlock;
};
