#pragma once

#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "core/Variant.h"
#include "editing/SegmentedAudio.h"
#include "editing/Selection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelm::files
{
class BinaryOutputStream;
}

namespace kelm::editing
{
class Clipboard;
}

namespace kelm::audio
{
class BaseAudioProcessor;
class TemporaryAudio;
class TemporarySegmentManager;

/** The editable audio document: segmented audio (format, per-channel segment lists, anchors, document
    properties, undo snapshots) plus its own temporary store, a one-thread worker pool on which its background
    tasks run one after another, listeners told of changes and task events, a state file in the temporary
    folder that mirrors the content after every change, and the settings of its editing operations.

    Threads and locks:
    - The segment lists are guarded by the segmented audio's recursive lock (getLock), which the audio thread
      takes to copy lists; nothing here holds it during disk I/O.
    - Every change (beginChange to its endChange, undo, redo) holds the clip's change lock, a recursive lock of
      its own, so the message thread's edits and the worker's task commits never interleave in the undo
      history. Nested changes on the same thread pass; another thread waits until the outermost change ends.
      What a change has to tell (clipChanged, stateRestored, document-property announcements) is held, in
      order, until that thread releases the change lock, and then told with no lock held.
    - The task hand-off (the pending-task list) has a plain mutex, held only to look a task up; task events
      reach the clip's listeners on the worker with no lock of the clip or the task held, so a listener may
      look at the task, look at the clip or start the next task from inside the call.
    - The state file is written after every change from a copy taken under the segment lock, outside it;
      writers are serialised and each write replaces the file through a temporary name, put on the disk
      (fsync) and renamed only when complete. A save that fails leaves the last good file and is reported
      through getStateFileError and the listeners' stateFileStatusChanged.
    - Document properties shared with other threads go through the segmented audio's document-property
      operations (see SegmentedAudio).
    No lock is held while a listener runs. Listeners are called from a copy of the list, so registering
    (message thread) while the worker reports is safe; a listener removed during a notification may still get
    that one call. The settings are message-thread values without a lock. */
class AudioClip : public SegmentedAudio, public BaseTask::Listener
{
public:
    /** Hears a clip's changes and the events of the tasks started through it. Every operation has an empty
        body. clipChanged runs on the thread that ended the change; task events run on the clip's worker. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The content changed: after every change (nested ones too), undo and redo. */
        virtual void clipChanged(AudioClip& clip);
        /** An undo or redo restored a state whose change carried a selection (property 0 of its change
            description); the listener may select it again. Sent before clipChanged. */
        virtual void stateRestored(AudioClip& clip, const Selection& selection);
        virtual void taskStarted(AudioClip& clip, const std::shared_ptr<BaseTask>& task,
                                 const std::string& description);
        virtual void taskCompleted(AudioClip& clip, const std::shared_ptr<BaseTask>& task);
        /** message is empty when the user cancelled. */
        virtual void taskAborted(AudioClip& clip, const std::shared_ptr<BaseTask>& task, const std::string& message);
        virtual void taskProgress(AudioClip& clip, const std::shared_ptr<BaseTask>& task, const std::string& statusText,
                                  float percent);
        /** Saving the state file began to fail, or works again: getStateFileError tells which. Sent once per
            change of that status, after clipChanged, on the thread that ended the change; a view hands it to the
            message thread and shows the error there, since the recovery file is stale while it lasts. */
        virtual void stateFileStatusChanged(AudioClip& clip);
    };

    /** Holds the clip's change lock for a scope, so a caller can look at the content and then open a change
        without another thread's change slipping in between (the import task checks the format this way).
        Recursive per thread; blocks while another thread has a change open. When the outermost hold ends, the
        listeners hear what the changes made under it had to tell; an exception a listener throws there is
        dropped (debug output). */
    class ChangeLock
    {
    public:
        explicit ChangeLock(AudioClip& clip);
        ~ChangeLock();
        ChangeLock(const ChangeLock&) = delete;
        ChangeLock& operator=(const ChangeLock&) = delete;

    private:
        AudioClip& clip;
    };

    /** Frames per block the processing tasks made by the clip's operations use. */
    static constexpr int defaultBlockSize = 2048;

    /** An empty clip: no channels, a new state-file name in the temporary folder (global editing property 0,
        else the user's temporary folder), a new store, a new pool with one worker, splice repair on. Allocates
        and starts a thread; throws std::system_error when the thread cannot start. */
    AudioClip();
    /** The segmented audio's format, lists, anchors and properties; the rest as a new clip. */
    explicit AudioClip(const SegmentedAudio& audio);
    /** Format, lists and copies of the anchors of the other clip (not its properties); its own state file; the
        other's store and worker pool shared (new audio goes into the same store, tasks onto the same worker);
        settings copied. Listeners, pending tasks and undo history are not copied. */
    AudioClip(const AudioClip& other);
    AudioClip& operator=(const AudioClip&) = delete;
    /** Stops forwarding task events (waiting for an event on its way to the listeners to be delivered), cancels
        the tasks still pending, deletes the state file and releases the store and the pool (a pool held only by
        this clip finishes its running job and drops queued ones). Do not destroy a clip from inside one of its
        own listener calls. */
    ~AudioClip() override;

    /** Lets go of the clip without waiting for a task its worker runs (one stuck in a read, say): the tasks still
        pending are cancelled, and when this was the last holder while a task is pending, the clip is destroyed on
        its own worker once that task returns; otherwise it goes here, as a plain release would. Returns, when a
        task was pending, the files in the temporary folder that the clip's destruction would remove (its state
        file, the one a save writes beside it and its store's files), which a process that ends before the task
        returns leaves behind; none when nothing was pending. Any thread but the clip's worker. */
    static std::vector<std::string> releaseWithoutWaiting(std::shared_ptr<AudioClip> clip);
    /** True when fileName (without its folder) is a name of a file a clip keeps in the temporary folder: a state
        file ("clip<n>.tmp"), the one a save writes beside it ("clip<n>.tmp.new") or a store's file. */
    static bool isTemporaryFileName(const std::string& fileName);

    /** Takes the other's format, lists, store (shared) and copies of its anchors; keeps everything else,
        properties included. Message thread. */
    void assignContent(const AudioClip& other);

    using SegmentedAudio::addListener;
    using SegmentedAudio::removeListener;
    /** Appends (duplicates allowed). Message thread; takes a short lock of the list only. */
    void addListener(Listener* listener);
    /** Removes every entry equal to it. Message thread; takes a short lock of the list only. */
    void removeListener(Listener* listener);

    /** Queues the task on the clip's worker and returns at once. The task stays pending (held alive) until its
        completion or abort event; its events reach the clip's listeners in order, and tasks started here never
        overlap. An exception escaping the task's run, or a run that returns without reporting an end, is
        turned into exactly one abort (the exception's text) and the next queued task runs. Any thread, also
        from inside this clip's listener calls. */
    void startTask(std::shared_ptr<BaseTask> task);
    std::shared_ptr<ThreadPool> getWorkerPool() const { return workerPool; }
    /** True while the task is pending here (started and not yet ended). */
    bool isTaskPending(const BaseTask* task) const;

    /** A new region of the clip's store for new audio; empty when the store cannot make its files or another
        region of it is still being written. Worker or message thread. */
    std::shared_ptr<TemporaryAudio> createTemporaryAudio();
    /** The region's segments, one per channel; empty when the region failed (a write error) or is not the
        store's. */
    std::vector<AudioSegment> commitTemporaryAudio(const std::shared_ptr<TemporaryAudio>& region);
    std::shared_ptr<TemporarySegmentManager> getStore() const;

    bool getRepairSplices() const noexcept { return repairSplices; }
    void setRepairSplices(bool repair) noexcept { repairSplices = repair; }
    int getBlockSize() const noexcept { return blockSize; }

    /** The change manager's operations under the clip's change lock (see the class comment). beginChange
        leaves the lock held by the calling thread until the matching endChange; endChange returns false,
        changing nothing, on a thread that has no change of this clip open. The listeners hear of the change
        when the outermost hold of the lock ends, before the call that released it returns. */
    bool beginChange(bool record, const std::string& name) override;
    bool beginChange(bool record, const std::string& name, const PropertyContainer& changeProperties) override;
    bool endChange() override;
    bool undo(int count = 1) override;
    bool redo(int count = 1) override;

    /** Restores an undo snapshot (a SegmentedAudio; otherwise "Variant::get: Invalid type exception." and
        nothing changes); when the step's description has property 0 (a Selection), every listener gets
        stateRestored with a copy of it (held until the change lock is released, see the class comment). */
    void setState(const Variant& state, const PropertyContainer& stateProperties) override;
    /** Rewrites the state file, then tells every listener clipChanged (held until the change lock is released,
        see the class comment). When the file cannot be written (a full disk, an unwritable folder) the last
        complete file stays, the change itself stands, the reason goes to the debug output and the failure to
        getStateFileError (listeners hear stateFileStatusChanged, held like clipChanged). */
    void stateChanged() override;

    /** Empty while the state file mirrors the content after the last change (or before any was saved);
        otherwise the message of the last failed save, "Unable to write to temporary file. Please check your
        temporary file folder setting in the Preferences (Edit menu)" (translated). Any thread; a short lock
        that no disk write holds. */
    std::string getStateFileError() const;

    /** Writes the clip state (see ClipStateFile.h) from a copy of the content taken under the segment lock;
        the stream is written outside it. False when the stream refused bytes; the invalid-type error when a
        metadata property holds another type. */
    bool writeStateFile(const std::shared_ptr<files::BinaryOutputStream>& stream);
    const std::string& getStatePath() const noexcept { return statePath; }

    /** Repairs the splice at frame `position` on the selected channels: frames [position - E/2, position + E/2)
        are replaced by new audio written into the store (E from getSpliceRepairLength). False, nothing
        changed, when the position is closer than E frames to either end, the clip has no channels or rate, or
        the store gives no region. Opens no undoable change: callers call it inside their own (it takes the
        change lock all the same). Thread of the caller. */
    bool repairSplice(std::int64_t position, const ChannelSelection& channels);

    /** The clip's edits, called on the message thread with the user's selection (its time range, its channels:
        property 0, every channel when absent). Edits that only move segments (plain copy, cut and paste, adding
        an anchor) happen at once inside one change; those that compute samples (spectral copy and cut, paste
        with a format or channel-count change, mix paste, processing, retouch) queue a task with startTask and
        return at once: the clip changes when the task commits on the worker, after the tasks queued before it.
        Step names are translated; placeholders are filled in after translation with untranslated names. */

    /** Plain: the clipboard gets a clip of the selected range and channels at once (segments shared, no samples
        copied). Spectral (a frequency range or a time-frequency region): a copy of this clip (sharing its store
        and worker) has everything outside the region silenced by an ApplyProcessorTask "Copy to clipboard"
        started here, and the task's completion callback, run on the worker before this clip's listeners hear
        taskCompleted, puts the range and channels of that copy into the clipboard. True. */
    bool copyToClipboard(const Selection& selection, const std::shared_ptr<editing::Clipboard>& clipboard);

    /** copyToClipboard, then removes the range. Plain: at once, one change "Cut" (recordUndo false: none of its
        own, for a caller that wraps several edits in its change) described by the selection and command Cut;
        the anchors follow only when every channel is cut; the splice is repaired when getRepairSplices. Spectral:
        an ApplyProcessorTask "Cut" silences the region in place, after the copy task. False when the change
        is refused. */
    bool cut(const Selection& selection, const std::shared_ptr<editing::Clipboard>& clipboard, bool recordUndo);

    /** Inserts the clipboard's clip at position into the selected channels. A clip without channels or rate
        takes the pasted format first (inside the change when the paste is made at once, so its undo gives the
        empty clip back). When the selected channel count and the rate match the pasted clip's:
        at once, one change "Paste" (recordUndo as for cut), both splices repaired when getRepairSplices;
        otherwise a SpecialPasteTask "Paste" converts the audio to this clip's format. False, nothing changed,
        when the clipboard holds no clip or the change is refused. */
    bool paste(const Selection& selection, std::int64_t position, const editing::Clipboard& clipboard, bool recordUndo);

    /** Adds the clipboard's clip into the selection's range (at most the range's length of it, no clipping) as
        the task "Mix paste"; the length and the anchors stay. False, nothing changed, when the clipboard holds
        no clip. position is not used: the range starts at the selection's start. */
    bool mixPaste(const Selection& selection, std::int64_t position, const editing::Clipboard& clipboard);

    /** Appends the anchor in one change "Add #ANCHORTYPE#" (the English type name). An anchor without a name is
        named after its type and its number among this clip's anchors of that type ("Track split 2"); numbers
        may repeat after a removal. False when the anchor is null or the change is refused.
        The anchor list's own addAnchor (AnchorSupport) appends without a change; tasks use that one. */
    bool addAnchor(std::shared_ptr<Anchor> anchor);

    /** Gives the processor this clip's format (when it has channels and a rate) and, with notification, its
        properties 3 (the selection's range, Range<long long>), 0 (the tempo, document property 4108, 120 when
        absent), 1 and 2 (meter denominator 4106 and numerator 4107, 4 when absent). */
    void prepareProcessor(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor);

    /** Runs the selection through the processor as the task "Apply <name>" (ApplyProcessorTask with the clip's
        block size). Nothing for a clip without channels or rate, or a null processor. */
    void applyProcessor(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor);

    /** Starts a RetouchTask on the selection with "Direction" 1 (vertical, reference frequency) when vertical is
        true, else 0 (horizontal: the reference is the processor's frame of audio centred on position),
        "Strength" strength and "Method" method. */
    void retouch(std::int64_t position, float frequency, bool vertical, const Selection& selection, float strength,
                 int method);

    /** Queues a ReverseTask on the selection (its time range, its channels: every channel when absent); the clip
        changes when the task commits, as one undo step "Reverse". */
    void reverse(const Selection& selection);

    /** Task hand-off, called by the tasks started through this clip on the thread that runs them: a task that
        is not pending here is ignored; completion and abort first remove it from the pending list; a completed
        task's completion callback (BaseTask::setCompletionCallback) then runs, once, on this thread (an exception
        it throws goes to the debug output); then every listener hears the event with the task's shared pointer,
        in list order, with no lock held. */
    void taskStarted(BaseTask* task, const std::string& description) override;
    void taskCompleted(BaseTask* task) override;
    void taskAborted(BaseTask* task, const std::string& message) override;
    void taskProgress(BaseTask* task, const std::string& statusText, float percent) override;

protected:
    void announceDocumentProperties(const std::vector<std::pair<int, Variant>>& changed, bool notify) override;

private:
    class TaskRelay;
    /** Listener calls held back while a change is open, in the order they arose. */
    using News = std::vector<std::function<void()>>;

    void acquireChanges();
    /** Releases one hold; returns the held news when it was the outermost. */
    News releaseChanges();
    bool holdsChanges() const;
    void tellListeners(std::function<void()> news);
    static void tell(const News& news);
    static void tellQuietly(const News& news) noexcept;
    /** Runs the body with the change lock held once by this thread, releases that hold and tells the news. */
    template <typename Body>
    bool underHeldChange(Body&& body);
    void saveStateFile();
    /** Writes the state into the partial file, puts it on the disk and renames it over the state file; the
        reason of a failure, empty on success. stateFileMutex held. */
    std::string replaceStateFile();
    std::vector<Listener*> copyListeners() const;
    std::shared_ptr<BaseTask> findPendingTask(const BaseTask* task) const;
    /** What a task event does to the pending list: a report leaves the task pending, an end removes it. */
    enum class TaskEvent
    {
        report,
        completion,
        abort,
    };
    template <typename Notify>
    void forward(BaseTask* task, TaskEvent event, Notify&& notify);
    static void runCompletionCallback(const BaseTask& task);
    /** The clipboard content for the range and channels of the selection, taken from the audio. */
    static Variant makeClipboardContent(const SegmentedAudio& audio, const Selection& selection);

    std::string statePath;
    mutable std::mutex mutex;
    std::list<std::shared_ptr<BaseTask>> pendingTasks;
    std::shared_ptr<ThreadPool> workerPool;
    bool repairSplices = true;
    int blockSize = defaultBlockSize;
    std::list<Listener*> clipListeners;
    // Guards only the list, never a call: an editor may register while the worker reports a task.
    mutable std::mutex listenersMutex;
    std::shared_ptr<TemporarySegmentManager> store;

    std::shared_ptr<TaskRelay> relay;
    std::recursive_mutex changeMutex;
    std::atomic<std::thread::id> changeOwner{};
    int changeDepth = 0;
    // Touched only by the thread holding the change lock.
    News heldNews;
    std::mutex stateFileMutex;
    mutable std::mutex stateStatusMutex;
    std::string stateFileError;
};
} // namespace kelm::audio

namespace kelm
{
/** A clip in a Variant (the clipboard) is a new clip given the source's content with assignContent: it shares
    the source's store but has its own state file and worker. */
template <>
class Variant::VariantImpl<audio::AudioClip> final : public Variant::BaseVariantImpl
{
public:
    explicit VariantImpl(const audio::AudioClip& source) { value.assignContent(source); }
    /** A clip made from the audio (format, lists, anchors, properties), with a store of its own. */
    explicit VariantImpl(const audio::SegmentedAudio& audio) : value(audio) {}

    audio::AudioClip value;
};
} // namespace kelm
