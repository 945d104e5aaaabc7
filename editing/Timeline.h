#pragma once

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AudioBus.h"
#include "editing/BaseMediaSource.h"
#include "editing/TimelineClip.h"
#include "editing/TimelineTrack.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelm
{
class ThreadPool;
}

namespace kelm::audio
{
class BaseAudioWriter;
}

namespace kelm::files
{
class BinaryOutputStream;
class UbfWriter;
} // namespace kelm::files

namespace kelm::editing
{
/** The document of a multitrack session: tracks of clips on one time axis, the master and auxiliary buses,
    timeline-wide properties, clip groups and anchors. Undoable through snapshots of its tracks and clips, each
    step sharing the frozen copies of those that did not change with the step before; a one-thread worker runs its
    tasks in order; a media source whose reader is the mixdown.

    Properties: 0 free text, 1 media folder (recorded audio under "Audio Files/", peaks under "Peak Files/"),
    2 tempo in beats per minute (float, 120), 3 and 4 (int, 4), 5 show clip names (bool, false).

    Threads and locks:
    - One recursive mutex (getLock) guards tracks, clips, buses, their properties, the format, the clip groups,
      the listeners and the snapshots. Every edit made here takes it; a caller that edits a track, clip or bus
      object directly, or needs several calls to see one state, holds getLock around them. A change holds it
      from beginChange to endChange, and undo and redo hold it, so a worker's change and a message-thread edit
      never interleave. The mixdown reads under it.
    - Listeners hear timelineChanged on the thread that ended the change, with the mutex held: they only post.
    - When the outermost hold of a thread that completed a change ends, what the state file shows is copied under
      the mutex (frozen copies that share what did not change, the buses' properties and chains, the anchors'
      bytes), and serialised outside it, the chains' saved states included, so that the mixdown never waits on
      the serialisation; the bytes go into a temporary file renamed over the old one; writers are serialised and
      an older state never replaces a newer one.
    - The task list has a plain mutex of its own; a task's completion callback runs on the worker with no lock
      held, so it may start another task. */
class Timeline : public ChangeManager,
                 public BaseMediaSource,
                 public PropertyContainer,
                 public BaseTask::Listener,
                 public AnchorSupport
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void timelineChanged(Timeline& timeline);
    };

    /** The timeline's recursive mutex, usable with std::lock_guard and std::unique_lock. Releasing the
        outermost hold after a completed change writes the state file (outside the mutex). */
    class Lock
    {
    public:
        void lock();
        bool try_lock();
        void unlock();
        /** True when the calling thread holds it. */
        bool isHeldByCurrentThread() const { return owner.load() == std::this_thread::get_id(); }

    private:
        friend class Timeline;
        explicit Lock(Timeline& owningTimeline) : timeline(owningTimeline) {}
        void acquired();

        Timeline& timeline;
        std::recursive_mutex mutex;
        int depth = 0;
        std::atomic<std::thread::id> owner{};
    };

    static constexpr int textProperty = 0;
    static constexpr int mediaFolderProperty = 1;
    static constexpr int tempoProperty = 2;
    static constexpr int showClipNamesProperty = 5;
    static constexpr int masterBus = 0;
    static constexpr int auxiliaryBus = 1;

    /** No tracks, two buses ("Master", "Auxillary", translated), the default properties, an empty format, a
        one-thread worker and a state-file name in the temporary folder (no file until the first change).
        Throws std::system_error when the thread cannot start. */
    Timeline();
    /** A snapshot: the other's properties, format, clip groups and the frozen copies of its tracks and clips
        (TimelineTrack::getSnapshotCopy: ids kept, media sources and chains shared, and a track or clip that did
        not change since the last snapshot shared with it, so no one may edit a snapshot's tracks or clips); new
        default buses; no worker, state file, anchors or listeners. Takes the other's lock. */
    Timeline(const Timeline& other);
    Timeline& operator=(const Timeline&) = delete;
    /** Stops the worker (the running task finishes, queued ones are dropped), empties the tracks and deletes the
        state file. Listeners are not told. */
    ~Timeline() override;

    Lock& getLock() const { return lock; }

    int getNumTracks() const;
    /** Empty outside 0 .. getNumTracks() - 1. */
    std::shared_ptr<TimelineTrack> getTrack(int index) const;
    /** -1 when no entry holds that object. */
    int indexOfTrack(const std::shared_ptr<TimelineTrack>& track) const;
    /** Inserts at index (0 .. getNumTracks()) and renumbers the clips of this track and of those behind it.
        False, nothing changed, for another index or a null track. Bracket it with a change to make it undoable. */
    bool insertTrack(int index, std::shared_ptr<TimelineTrack> track);
    /** Removes the track at index and renumbers the clips of those behind it; false for another index. */
    bool removeTrack(int index);
    void removeAllTracks();

    int getNumBuses() const;
    /** Empty for an index other than 0 and 1. */
    std::shared_ptr<AudioBus> getBus(int index) const;

    /** The mix format; every bus takes it with all of its channels enabled. */
    void setFormat(const audio::AudioFormat& format);

    /** The clip edits, each under the mutex. False, nothing changed, when the clip is null or its track index
        names no track (for moveClips: any clip of the list). */
    bool addClip(const std::shared_ptr<TimelineClip>& clip);
    bool removeClip(const std::shared_ptr<TimelineClip>& clip);
    /** Sets the timeline range, taking the clip out of its track and back in so the track stays sorted. */
    bool setClipTimelineRange(const std::shared_ptr<TimelineClip>& clip, const TimelineClip::Range& range);
    /** Narrows the deltas so that the whole list moves together inside frame 0 and the existing tracks. */
    void constrainClipMove(const TimelineClipList& clips, std::int64_t& timeDelta, int& trackDelta) const;
    bool moveClips(const TimelineClipList& clips, std::int64_t timeDelta, int trackDelta);
    /** Null when no track holds a clip of that id. */
    std::shared_ptr<TimelineClip> findClip(const Guid& id) const;
    /** The members of the clip's group in group order (an empty entry for a member that no longer exists);
        just the clip when it is in no group. */
    TimelineClipList getClipGroup(const std::shared_ptr<TimelineClip>& clip) const;
    /** Groups of clip ids; each group moves together. False, nothing added, for more than 32,767 ids (the
        state file counts them in 16 bits). */
    bool addClipGroup(const std::vector<Guid>& ids);
    std::list<std::vector<Guid>> getClipGroups() const;
    bool hasPendingClips() const;
    /** Throws "Variant::get: Invalid type exception." when a track's property 10 is not a bool. */
    bool isAnyTrackSoloed() const;

    /** Property writes under the mutex (the notification runs with it held). False when there is no such
        track or bus. */
    bool setTrackProperty(int trackIndex, int id, const Variant& value);
    bool setBusProperty(int busIndex, int id, const Variant& value);
    void setClipProperty(TimelineClip& clip, int id, const Variant& value);
    void setTimelineProperty(int id, const Variant& value);

    /** Property 1 + "/Audio Files/" and + "/Peak Files/". */
    std::string getAudioFilesFolder() const;
    std::string getPeakFilesFolder() const;

    /** Registers the timeline as the task's listener and queues the task on the worker (after every task queued
        before it). A snapshot has no worker: the task is dropped. */
    void startTask(std::shared_ptr<BaseTask> task);
    /** Tasks started and not yet ended. */
    std::vector<std::shared_ptr<BaseTask>> getRunningTasks() const;
    void taskCompleted(BaseTask* task) override;
    void taskAborted(BaseTask* task, const std::string& message) override;

    /** Appended and removed under the mutex; a listener added twice hears twice. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** A change holds the mutex from here to the matching endChange (on the same thread). */
    using ChangeManager::beginChange;
    bool beginChange(bool record, const std::string& name, const PropertyContainer& changeProperties) override;
    /** Opens a change as beginChange does, except that the step it records (when none is open) holds the given
        state, taken earlier with getState, instead of the current one. A gesture that edits through several mouse
        events takes the state at its press and records the step at its release, so that no lock is held
        between the events. Closed by endChange. */
    bool beginChangeFrom(const Variant& earlierState, const std::string& name);
    /** False, nothing changed, on a thread that has no change open. */
    bool endChange() override;
    bool undo(int count = 1) override;
    bool redo(int count = 1) override;

    /** A snapshot (a Timeline made by the copy constructor); starts no thread and owns no file. Inside
        beginChangeFrom, the state handed to it. */
    Variant getState() override;
    /** Restores a snapshot's properties, format, clip groups and tracks as new live objects (the snapshot's
        frozen copies stay untouched); buses, anchors, listeners and tasks stay. For anything else throws
        "Variant::get: Invalid type exception.", nothing changed. */
    void setState(const Variant& state, const PropertyContainer& properties) override;
    /** Tells the listeners and marks the state file for writing when the mutex's outermost hold ends. */
    void stateChanged() override;

    /** A new TimelineAudioReader over this timeline at frame 0 (it starts threads of its own; the timeline must
        outlive it). Allocates. */
    std::shared_ptr<audio::BaseAudioReader> createAudioReader() override;
    /** A new TimelinePlaybackReader at frame 0, for the audio device: the mixdown runs ahead of it on threads of
        its own, so that the device's thread never opens a clip's file nor waits for this timeline's mutex.
        Allocates. */
    std::shared_ptr<audio::BaseAudioReader> createPlaybackReader();
    audio::AudioFormat getFormat() const override;
    /** The largest track end; 0 without clips. */
    std::int64_t getLength() const override;

    /** Makes the files of a recording and the writer that feeds both: name + ".wav" under getAudioFilesFolder
        and name + ".peaks" under getPeakFilesFolder, each made unique (files::makeUniquePath), the folders
        created when missing. The writer hands each block to a WAV encoder opened with the format and then to a
        peak-envelope encoder; each completes its file when the last holder releases the writer. The chosen paths
        come back through audioPath and peakPath. When a folder or file cannot be created: an empty pointer,
        both paths empty and no file left behind. Caller's thread; allocates. */
    std::shared_ptr<audio::BaseAudioWriter> createRecordingWriter(const std::string& name,
                                                                  const audio::AudioFormat& format,
                                                                  std::string& audioPath, std::string& peakPath);
    /** One undoable change "Record audio clip" adding the clip to the track its index names (listeners told,
        state file written), after which the clip is the recording clip that updateRecordingClip stretches.
        False, nothing changed, for a null clip or an index that names no track. Under the mutex. */
    bool addRecordingClip(const std::shared_ptr<TimelineClip>& clip);
    /** With a recording clip: its media source's length (when a ClipMediaSource) becomes frames, its timeline
        range (start, start + frames) and its source range (0, frames); finished forgets the recording clip.
        Nothing without one. No undoable change; takes the mutex so that a mixdown never sees a half-set clip.
        Message thread. */
    void updateRecordingClip(std::int64_t frames, bool finished);
    /** The clip being recorded; empty when none. */
    std::shared_ptr<TimelineClip> getRecordingClip() const;

    /** The path the state file is written to; empty for a snapshot. */
    const std::string& getStateFilePath() const noexcept { return stateFilePath; }

    /** The timeline as one UBF container (layout in TimelineStateFile.h): the state copied under its mutex, written
        after it is released. False when the container or its outer list could not be begun or a later write
        failed. */
    static bool writeStateFile(const Timeline& timeline, const std::shared_ptr<files::BinaryOutputStream>& stream);
    /** One format list: rate (float64), channel count (int16) and the channel types (int32). */
    static bool writeAudioFormat(const audio::AudioFormat& format, files::UbfWriter& writer);

private:
    /** What the state file shows, copied under the mutex; writing it takes no lock. */
    struct StateCopy
    {
        std::shared_ptr<const Timeline> frozen;
        std::vector<std::pair<PropertyContainer, std::shared_ptr<audio::CompositeAudioProcessor>>> buses;
        std::vector<char> anchors;
    };
    /** Takes the mutex for the copy only; empty when the anchors cannot be written. */
    std::shared_ptr<const StateCopy> copyState() const;
    static bool writeStateCopy(const StateCopy& copy, const std::shared_ptr<files::BinaryOutputStream>& stream);

    /** Takes the other's properties, format and clip groups, and the tracks given. Mutex held. */
    void assignState(const Timeline& other, std::vector<std::shared_ptr<TimelineTrack>> newTracks);
    bool hasTrack(int index) const;
    void renumberClips(std::size_t firstTrack);
    /** The state bytes of a copy taken under the mutex; called by the lock after releasing it. */
    static std::shared_ptr<std::vector<char>> serialiseState(const StateCopy& copy);
    void storeStateFile(const std::vector<char>& bytes, std::uint64_t sequence);

    mutable Lock lock{*this};
    std::shared_ptr<ThreadPool> workerPool;
    std::list<std::shared_ptr<BaseTask>> runningTasks;
    mutable std::mutex taskMutex;
    std::string stateFilePath;
    std::list<std::vector<Guid>> clipGroups;
    std::vector<std::shared_ptr<AudioBus>> buses;
    audio::AudioFormat format;
    std::shared_ptr<TimelineClip> recordingClip;
    std::vector<std::shared_ptr<TimelineTrack>> tracks;
    std::vector<Listener*> timelineListeners;
    /** The state beginChangeFrom hands to the step it records; empty otherwise. Under the mutex. */
    Variant stepState;

    // Guarded by the mutex: a completed change waits for the outermost hold's release to be written.
    bool stateFileDue = false;
    std::uint64_t stateSequence = 0;
    std::mutex stateFileMutex;
    std::uint64_t writtenSequence = 0;
};

/** The name of a take recorded at that local time: translateText("Take #TIME#") with "#TIME#" replaced by the time
    as "%Y-%m-%d at %H.%M.%S" ("Take 2024-03-05 at 14.07.09"). Any thread. */
std::string makeTakeName(const std::tm& localTime);
} // namespace kelm::editing
