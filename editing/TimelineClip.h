#pragma once

#include "core/BaseTask.h"
#include "core/Guid.h"
#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "dsp/effects/FadeFunction.h"
#include "dsp/signals/AudioFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelm::graphics
{
class BitmapImage;
}

namespace kelm::editing
{
class BaseMediaSource;

/** A stretch of one audio file placed on the time axis of one track of a timeline. Its audio and peaks come
    from a media source (a ClipMediaSource over the file and its peak file unless replaced), shared with its
    copies. A clip made with a task is pending until the task completes and shows the task's status and
    progress meanwhile; a clip without a task, and every copy, is ready.

    Properties: 0 audio path (text), 1 peak path (text), 2 name (text, absent at first), 3 length given at
    construction (64-bit int), 4 cross-fade shape with the clip before it (audio::FadeFunction, absent means
    sinusoidal).

    Threads: ranges, offset, track index and properties are the timeline's, guarded by its recursive mutex
    (Timeline::getLock); the task state (ready, progress, status) is written on the task's worker and read
    anywhere under a small lock of its own; the waveform picture belongs to the message thread. */
class TimelineClip : public PropertyContainer, public BaseTask::Listener
{
public:
    using Range = types::Range<long long>;
    /** Draws a clip's waveform into an 8-bit alpha picture of the requested size, the cached range (s, e')
        given. Installed once by the multitrack views; without one pictures stay blank. */
    using WaveformRenderer =
        std::function<void(const TimelineClip& clip, const Range& range, graphics::BitmapImage& picture)>;

    static constexpr int audioPathProperty = 0;
    static constexpr int peakPathProperty = 1;
    static constexpr int nameProperty = 2;
    static constexpr int lengthProperty = 3;
    static constexpr int fadeFunctionProperty = 4;

    /** A clip of length frames of the files at the timeline position on track trackIndex, source range
        (0, length). With a task the clip is pending and registers itself as the task's listener. Allocates. */
    TimelineClip(int trackIndex, std::int64_t position, const std::string& audioPath, const std::string& peakPath,
                 const audio::AudioFormat& format, std::int64_t length, std::shared_ptr<BaseTask> task = nullptr);

    /** A ready copy: properties, ranges, offset, track index and stretch ratio copied, the media source shared;
        no task, status or picture, progress 0. The id is the other's with keepId, otherwise a new one. */
    TimelineClip(const TimelineClip& other, bool keepId);

    /** The frozen copy an undo snapshot holds (id kept, ready): the one handed out last while this clip still has
        the same state (hasSameStateAs), otherwise a new one kept for the next call. Snapshots share these copies
        from step to step, so no one may edit them. Under the timeline's mutex; allocates when the clip changed. */
    std::shared_ptr<TimelineClip> getSnapshotCopy() const;
    /** A new live clip with the frozen copy's state (id kept, ready) whose getSnapshotCopy hands out that frozen
        copy again while nothing changes. Allocates. */
    static std::shared_ptr<TimelineClip> restoreSnapshotCopy(const std::shared_ptr<TimelineClip>& frozen);

    /** Leaves the task's listeners: once it returns no notification reaches this clip (one in flight on the
        worker is waited for; from inside the clip's own notification it only deregisters). */
    ~TimelineClip() override;

    TimelineClip(const TimelineClip&) = delete;
    TimelineClip& operator=(const TimelineClip&) = delete;

    const Guid& getId() const noexcept { return id; }
    const std::shared_ptr<BaseMediaSource>& getMediaSource() const noexcept { return mediaSource; }
    /** Replaces the media source (a view may give a clip another kind of source); the picture is dropped. */
    void setMediaSource(std::shared_ptr<BaseMediaSource> source);

    int getTrackIndex() const noexcept { return trackIndex; }
    void setTrackIndex(int index) noexcept { trackIndex = index; }
    Range getSourceRange() const noexcept { return sourceRange; }
    void setSourceRange(const Range& range) noexcept { sourceRange = range; }
    /** A clip held by a track changes its start through Timeline::setClipTimelineRange, which keeps the track
        sorted. */
    Range getTimelineRange() const noexcept { return timelineRange; }
    void setTimelineRange(const Range& range) noexcept { timelineRange = range; }

    std::int64_t getSourceOffset() const noexcept { return sourceOffset; }
    /** Stores the offset reduced into [0, source length), negative values too (-5 with length 3 gives 1); 0 for
        an empty source range. */
    void setSourceOffset(std::int64_t offset);

    double getStretchRatio() const noexcept { return stretchRatio; }
    /** Timeline frames per source frame of the picture; must be positive. */
    void setStretchRatio(double ratio) noexcept { stretchRatio = ratio; }

    /** Copies the status text and progress together and returns ready. Any thread. */
    bool getTaskState(std::string& statusText, float& progress) const;
    /** Not ready. Any thread. */
    bool isPending() const;

    /** The cached waveform picture of the timeline range (s, e) at w x h: empty while the clip is pending; the
        cache when it has that size and covers (s, s + (e - s) / stretch ratio, rounded); otherwise a new 8-bit
        alpha picture drawn by the installed renderer (blank without one, or for a source without channels or
        rate) that becomes the cache. Message thread; allocates. */
    std::shared_ptr<graphics::BitmapImage> getWaveformImage(const Range& range, int width, int height);
    /** getWaveformImage in three steps, so that the drawing, which reads the disk, runs without the timeline's
        mutex: the cached picture or empty (no drawing; under the mutex); a new picture drawn from this clip's
        state, no cache touched (on a clip nobody edits meanwhile: a frozen copy, getSnapshotCopy); the picture
        made the cache for that range (under the mutex). Message thread. */
    std::shared_ptr<graphics::BitmapImage> findWaveformImage(const Range& range, int width, int height) const;
    std::shared_ptr<graphics::BitmapImage> drawWaveformImage(const Range& range, int width, int height) const;
    void storeWaveformImage(std::shared_ptr<graphics::BitmapImage> picture, const Range& range);
    void clearWaveformImage();
    /** The frame range the cached picture shows ((0, 0) without one). */
    Range getWaveformRange() const noexcept { return waveformRange; }

    /** The process-wide renderer (any thread; an empty function removes it). */
    static void setWaveformRenderer(WaveformRenderer renderer);

    void taskStarted(BaseTask* task, const std::string& description) override;
    void taskCompleted(BaseTask* task) override;
    void taskAborted(BaseTask* task, const std::string& message) override;
    void taskProgress(BaseTask* task, const std::string& statusText, float percent) override;

private:
    /** The source frames a picture of the timeline range (s, e) covers: (s, s + (e - s) / stretch ratio). */
    Range getShownWaveformRange(const Range& range) const;
    /** True when id, media source, ranges, offset, track index, stretch ratio and property handles are the
        other's. Payloads count as equal by identity: setting a property stores a new one. */
    bool hasSameStateAs(const TimelineClip& other) const;

    std::shared_ptr<BaseMediaSource> mediaSource;
    Guid id;
    std::int64_t sourceOffset = 0;
    int trackIndex = 0;
    Range sourceRange;
    Range timelineRange;
    std::shared_ptr<graphics::BitmapImage> waveformImage;
    Range waveformRange;
    double stretchRatio = 1.0;
    // The frozen copy last handed to a snapshot; guarded by the timeline's mutex.
    mutable std::shared_ptr<TimelineClip> snapshotCopy;

    // The task state, written by the task's worker.
    mutable std::mutex taskStateMutex;
    std::shared_ptr<BaseTask> task;
    std::string statusText;
    float progress = 0.0f;
    bool ready = true;
    // The task this clip listens to, for leaving it on destruction; a task already gone has no call in flight.
    std::weak_ptr<BaseTask> listenedTask;
};

/** True when both hold the same ids with the same payload objects (the payloads themselves are not compared). */
bool haveSamePropertyHandles(const PropertyContainer& first, const PropertyContainer& second);

/** A set of clips handed around by views (for example as drag data), also inside a Variant. */
using TimelineClipList = std::vector<std::shared_ptr<TimelineClip>>;
} // namespace kelm::editing
