#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "editing/TimelineClip.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kelm::editing
{
class ClipAudioReader;
class Timeline;
class TimelineTrack;

/** Renders one track of a timeline: its clips at their timeline positions with silence between them, a
    sinusoidal cross-fade where a clip overlaps the next, mute and solo, and the gain stage (gain, horizontal and
    vertical pan, output channel mask), each from the track's property or, when present, its automation curve.

    The track is fixed at construction (a later undo that replaces the timeline's track objects leaves this
    reader on the old one; the timeline reader rebuilds its track readers then). The clip list is a snapshot
    taken by the first read after setPosition: clips added or removed later are heard after the next
    setPosition.

    Threads: read and setPosition hold the reader's mutex; neither takes the timeline's. read touches the track's
    clips, curves and properties, which the caller guards with the timeline's mutex (the timeline reader's mix
    holds it while the jobs run), so setPosition may run under other locks without ordering them against the
    timeline's. No allocation in read once a clip's reader exists and the buffers have seen the block length,
    apart from a new clip reader when playback enters a clip and a longer clip list after repositioning. */
class TrackAudioReader : public audio::BaseAudioReader
{
public:
    /** Keeps the timeline and its track at that index (an empty track when there is none: the reader then
        delivers silence) and takes the timeline's format. The owner calls setPosition before the first read. */
    TrackAudioReader(Timeline& timeline, int trackIndex);
    ~TrackAudioReader() override;

    bool isSeekable() const override { return true; }

    /** Moves to the frame, drops both clip readers and has the next read take a new snapshot of the track's
        clips. Always true. */
    bool setPosition(std::int64_t frame) override;
    std::int64_t getPosition() const override;
    /** The track's end position. */
    std::int64_t getLength() const override;

    /** Renders the block's frames from the current position and returns their count; the position always
        advances by them. Errors of the clip readers and of malformed properties pass through. */
    int read(audio::Signal32& block) override;

    /** Whether any track of the timeline is soloed, told by the timeline reader before each block so that its
        jobs need not take the timeline's mutex (which its mixing thread holds). Until told, read asks the
        timeline. Any thread. */
    void setAnyTrackSoloed(bool soloed);

    const std::shared_ptr<TimelineTrack>& getTrack() const noexcept { return track; }

private:
    bool isSilenced() const;
    void takeClipSnapshot();
    void renderClips(audio::Signal32& block, std::int64_t blockStart, std::int64_t blockEnd);
    void applyGainStage(audio::Signal32& block, std::int64_t blockStart);

    std::mutex lock;
    audio::Signal32 clipBuffer;
    audio::Signal32 incomingBuffer;
    TimelineClipList clips;
    TimelineClipList::const_iterator currentClip;
    std::shared_ptr<ClipAudioReader> currentReader;
    std::shared_ptr<ClipAudioReader> incomingReader;
    TimelineClip::Range nextClipRange;
    TimelineClip::Range crossfadeRange;
    Timeline* timeline;
    std::shared_ptr<TimelineTrack> track;
    std::int64_t position = 0;
    bool snapshotDue = true;

    // Gain-stage scratch, sized on the first block.
    audio::Signal32 gainCurve;
    audio::Signal32 horizontalPan;
    audio::Signal32 verticalPan;
    std::vector<float> speakerX;
    std::vector<float> speakerY;
    /** -1 until the timeline reader tells, then 0 or 1. */
    std::atomic<int> anyTrackSoloed{-1};
};
} // namespace kelm::editing
