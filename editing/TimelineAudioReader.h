#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "dsp/signals/SignalFifo.h"

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelm
{
class ThreadPool;
}

namespace kelm::audio
{
class CompositeAudioProcessor;
}

namespace kelm::editing
{
class Timeline;
class TimelineTrack;
class TrackAudioReader;

/** The mixdown of a timeline, what Timeline::createAudioReader hands out. Each block reads every track through
    its own processor chain in parallel on a private pool (one job per track), sends the track blocks to the
    buses by their send factors (an automated auxiliary send wins over the factor), adds the auxiliary bus,
    passed through its chain and channel gains, to the master's sum scaled by the master's channel gains, and
    runs the master chain over the result. A muted master delivers silence of the full length.

    The track readers are rebuilt at the current position whenever the timeline's track objects differ from
    those they were built for (a track added or removed, or an undo that replaced the tracks).

    Threads: read and setPosition come from one thread at a time (a worker, such as an export's or the mixing
    thread of a TimelinePlaybackReader, which is what the audio device plays; never the device's thread); setIdle
    from any. Each block is mixed under the timeline's mutex, held while the jobs run; a track's block listeners
    are called from a pool thread under the track's mutex and must never take the timeline's. read never throws:
    a failing job, chain, clip reader or listener silences that block, the position still advances, and
    getLastError keeps the text. Per block it allocates only the pool's job records (and whatever the chains
    allocate); rebuilding the track readers allocates. The timeline must outlive the reader. */
class TimelineAudioReader : public audio::BaseAudioReader
{
public:
    /** Starts one pool thread per hardware thread (at least one), copies the timeline's format, gives the buses'
        chains that format when theirs has no channels, and builds the track readers at frame 0. Allocates;
        throws std::system_error when a thread cannot start. */
    explicit TimelineAudioReader(Timeline& timeline);
    /** Stops the pool. */
    ~TimelineAudioReader() override;

    audio::AudioFormat getFormat() const override { return format; }
    bool isSeekable() const override { return true; }
    /** Positions every track reader in track order; false at the first refusal, leaving the position and the
        queued output as they were (readers before it have moved). Otherwise moves, empties the output and
        resets the bus chains, so that nothing of the old position plays after the new one. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override { return position; }
    /** The timeline's length. */
    std::int64_t getLength() const override;
    /** Fills the block (its channel count is the mix's) and returns its frame count. Never throws. */
    int read(audio::Signal32& block) override;
    /** Stores the flag and passes it to every track reader. Any thread. */
    void setIdle(bool isIdle) override;

    /** The text of the last error that silenced a block; empty when none did. Any thread. */
    std::string getLastError() const;

private:
    /** Whether the timeline's track objects are still those the readers were built for. Timeline mutex held. */
    bool tracksUnchanged() const;
    /** New track readers for the timeline's tracks, positioned at the current position. Timeline mutex held. */
    void buildTrackReaders();
    /** Mixes the next n frames of c channels into mixBuffer, before the master chain; false when the master is
        muted (mixBuffer then holds silence). */
    bool mix(int channels, int frames);
    void renderTrackJobs(int channels, int frames);
    void sendTrackToBuses(std::size_t trackIndex, int frames);
    void addBus(int busIndex, int frames);
    void recordError(const std::string& text);

    std::vector<audio::Signal32> busBuffers;
    /** The buses' chains: the timeline keeps its two buses for its whole life. */
    std::vector<std::shared_ptr<audio::CompositeAudioProcessor>> busChains;
    std::vector<char> busActive;
    std::int64_t position = 0;
    Timeline& timeline;
    audio::AudioFormat format;
    audio::SignalFifo output;
    std::unique_ptr<ThreadPool> pool;
    std::vector<std::future<void>> trackJobs;
    /** Replaced by the reading thread under readersMutex, which setIdle takes to walk it from another. */
    std::vector<std::shared_ptr<audio::BaseAudioReader>> trackReaders;
    std::mutex readersMutex;
    std::vector<std::shared_ptr<TrackAudioReader>> trackSources;
    std::vector<std::shared_ptr<TimelineTrack>> builtTracks;
    std::vector<audio::Signal32> trackBlocks;
    audio::Signal32 mixBuffer;
    audio::Signal32 sendCurve;
    std::vector<float> busGains;

    mutable std::mutex errorMutex;
    std::string lastError;
};
} // namespace kelm::editing
