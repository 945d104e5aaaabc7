/*
 * Holds the arrangement of tracks, clips, clip groups and buses, and lets several threads edit and
 * read it under one re-entrant lock. An edit runs between beginChange, which keeps the lock, and
 * endChange, which lets it go; getState and setState exchange whole copies of the timeline for the
 * steps. stateChanged only marks the state file as due: the outermost unlock then copies the
 * state, frees the mutex, and serialises and stores the copy. Background tasks and the state file
 * have mutexes of their own, so neither needs the timeline lock.
 */
#include "editing/Timeline.h"

#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "core/Paths.h"
#include "core/StringHelpers.h"
#include "core/ThreadPool.h"
#include "core/TranslationHook.h"
#include "core/Ubf.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AggregateAudioWriter.h"
#include "editing/ClipMediaSource.h"
#include "editing/EnvelopeEncoder.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/TimelineAudioReader.h"
#include "editing/TimelinePlaybackReader.h"
#include "editing/TimelineStateFile.h"
#include "formats/WaveEncoder.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace kelm::editing
{
namespace
{
// Lies in the state file's own folder, so the rename stays within one volume. The destructor uses
// the same name to remove a leftover.
std::string partialStatePath(const std::string& statePath)
{
    return statePath + ".new";
}

/** Writes bytes into a new file beside the state file and renames it over the old one; the reason of a failure,
    empty on success (the old file then stays). The rename alone keeps a complete file in place whatever happens to
    the process; no flush to the disk, since every undo and redo rewrites the file and waiting for the disk each
    time would slow a run of undos several times over. */
std::string replaceFile(const std::string& path, const std::vector<char>& bytes)
{
    const std::string partial = partialStatePath(path);
    // The open below insists on a new file, so a leftover of an interrupted write would make it
    // fail.
    files::deleteFile(partial);
    files::FileStream stream;
    if (!stream.open(partial, files::FileStream::accessWrite, files::FileStream::createNew))
        return "cannot create " + partial;
    // Kept instead of returned at once, so that the steps below still close the stream and delete
    // the partial file.
    std::string failure;
    if (!files::writeExactly(stream, bytes.data(), static_cast<std::int64_t>(bytes.size())))
        failure = "the file did not take the whole state";
    // Closed before the rename or the delete, either of which a system may refuse on an open file.
    stream.close();
    // A failed write skips the rename, so a short file never replaces a complete one.
    if (failure.empty() && std::rename(partial.c_str(), path.c_str()) != 0)
        failure = "cannot rename " + partial;
    if (!failure.empty())
        files::deleteFile(partial);
    return failure;
}
} // namespace

void Timeline::Listener::timelineChanged(Timeline&) {}

void Timeline::Lock::lock()
{
    mutex.lock();
    acquired();
}

bool Timeline::Lock::try_lock()
{
    if (!mutex.try_lock())
        return false;
    acquired();
    return true;
}

// Runs with the mutex held. A nested lock takes depth from 1 to 2 and leaves owner alone; only the
// step from 0 to 1 names the thread, which isHeldByCurrentThread relies on in endChange.
void Timeline::Lock::acquired()
{
    if (depth++ == 0)
        owner.store(std::this_thread::get_id());
}

// The outermost release also writes the state file when stateChanged has asked for it. Inner
// releases, such as the one in endChange when addRecordingClip calls it, take depth from 2 to 1
// and leave the request to the outer one, so a run of changes under one hold costs one write.
void Timeline::Lock::unlock()
{
    if (depth == 1 && timeline.stateFileDue)
    {
        // Cleared first: copying takes this lock again, and that inner release must not copy once more.
        timeline.stateFileDue = false;
        std::shared_ptr<const StateCopy> copy;
        // Lock guards call this from their destructors, where an escaping exception would end the
        // program. A failed copy is therefore logged, and this round writes no file.
        try
        {
            copy = timeline.copyState();
        }
        catch (const std::exception& error)
        {
            outputDebugString(std::string("Timeline state not copied: ") + error.what() + "\n");
        }
        // Numbered while the mutex is still held, so the numbers follow the order of the copies
        // even if the threads reach the disk in another order.
        const std::uint64_t sequence = ++timeline.stateSequence;
        // Reset before the mutex is freed, since the next thread to lock it reads and changes
        // depth at once.
        depth = 0;
        owner.store(std::thread::id());
        mutex.unlock();
        // The serialisation, every chain's saved state included, runs with the mutex free for the mixdown.
        if (!copy)
            return;
        std::shared_ptr<std::vector<char>> bytes;
        try
        {
            bytes = serialiseState(*copy);
        }
        catch (const std::exception& error)
        {
            outputDebugString(std::string("Timeline state not gathered: ") + error.what() + "\n");
        }
        // Empty when the serialisation threw or returned null; the file then keeps its earlier
        // state.
        if (bytes)
            timeline.storeStateFile(*bytes, sequence);
        // The mutex was freed above, so falling through to the code below would unlock it twice.
        return;
    }
    if (--depth == 0)
        owner.store(std::thread::id());
    mutex.unlock();
}

Timeline::Timeline()
{
    // The order fixes the indexes: getBus(0) is the master bus and getBus(1) the auxiliary one.
    buses.push_back(std::make_shared<AudioBus>(translateText("Master")));
    buses.push_back(std::make_shared<AudioBus>(translateText("Auxillary")));
    if (!hasProperty(textProperty))
        setString(textProperty, {});
    if (!hasProperty(mediaFolderProperty))
        setString(mediaFolderProperty, {});
    if (!hasProperty(tempoProperty))
        setFloat(tempoProperty, 120.0f);
    if (!hasProperty(3))
        setInt(3, 4);
    if (!hasProperty(4))
        setInt(4, 4);
    if (!hasProperty(showClipNamesProperty))
        setBool(showClipNamesProperty, false);
    // A single worker, so tasks run one after another.
    workerPool = std::make_shared<ThreadPool>(1);
    // Only the name is chosen here; the file first appears in storeStateFile. Copies of a timeline
    // keep this path empty, which stops them from writing or deleting a state file.
    stateFilePath = files::makeTempFileName(getTemporaryFolder(), "session");
}

// Makes a snapshot, not a second live timeline: it has frozen track copies, property values,
// format and clip groups, but no worker pool, state file, listeners or change history. Its buses
// are new ones with none of the other's settings, which is why copyState gathers those separately.
Timeline::Timeline(const Timeline& other)
    : ChangeManager(), BaseMediaSource(), PropertyContainer(), BaseTask::Listener(), AnchorSupport()
{
    buses.push_back(std::make_shared<AudioBus>(translateText("Master")));
    buses.push_back(std::make_shared<AudioBus>(translateText("Auxillary")));
    // Held until the copy is complete, so no edit falls between two tracks. getState and copyState
    // already hold this lock when they come here, which works because it is re-entrant.
    std::lock_guard guard(other.lock);
    std::vector<std::shared_ptr<TimelineTrack>> frozenTracks;
    frozenTracks.reserve(other.tracks.size());
    for (const auto& track : other.tracks)
        frozenTracks.push_back(track->getSnapshotCopy());
    assignState(other, std::move(frozenTracks));
}

// Also runs for snapshots, which have neither pool nor state file. The pool goes first, because a
// running task may still call back into this object.
Timeline::~Timeline()
{
    // The running task finishes with every member in place; queued ones are dropped without a word.
    if (workerPool)
        workerPool->shutdown();
    // Copied out so that removeListener runs without taskMutex, which a finishing task's callback
    // takes as well.
    std::vector<std::shared_ptr<BaseTask>> remaining;
    {
        std::lock_guard guard(taskMutex);
        remaining.assign(runningTasks.begin(), runningTasks.end());
    }
    for (const auto& task : remaining)
        task->removeListener(this);
    {
        // Locks the inner mutex directly: releasing through Lock could start a state copy and a
        // file write in the middle of the destruction.
        std::lock_guard guard(lock.mutex);
        tracks.clear();
    }
    if (!stateFilePath.empty())
    {
        std::lock_guard guard(stateFileMutex);
        files::deleteFile(stateFilePath);
        files::deleteFile(partialStatePath(stateFilePath));
    }
}

int Timeline::getNumTracks() const
{
    std::lock_guard guard(lock);
    return static_cast<int>(tracks.size());
}

// Takes no lock. The answer holds only as long as the caller keeps the lock, so test and use
// belong under one hold.
bool Timeline::hasTrack(int index) const
{
    return index >= 0 && index < static_cast<int>(tracks.size());
}

std::shared_ptr<TimelineTrack> Timeline::getTrack(int index) const
{
    std::lock_guard guard(lock);
    return hasTrack(index) ? tracks[static_cast<std::size_t>(index)] : nullptr;
}

int Timeline::indexOfTrack(const std::shared_ptr<TimelineTrack>& track) const
{
    std::lock_guard guard(lock);
    const auto found = std::find(tracks.begin(), tracks.end(), track);
    return found == tracks.end() || !track ? -1 : static_cast<int>(found - tracks.begin());
}

// Each clip stores the index of its track, and addClip, removeClip and moveClips find the track by
// it, so it must follow every shift. Inserting at 1 among three tracks turns the old tracks 1 and
// 2 into 2 and 3; track 0 keeps its number and is not visited.
void Timeline::renumberClips(std::size_t firstTrack)
{
    for (std::size_t index = firstTrack; index < tracks.size(); ++index)
        for (const auto& clip : tracks[index]->getClips())
            clip->setTrackIndex(static_cast<int>(index));
}

bool Timeline::insertTrack(int index, std::shared_ptr<TimelineTrack> track)
{
    std::lock_guard guard(lock);
    // An index equal to the number of tracks appends. A track already present is refused, since
    // its clips can carry only one index.
    if (!track || index < 0 || index > static_cast<int>(tracks.size()) ||
        std::find(tracks.begin(), tracks.end(), track) != tracks.end())
        return false;
    tracks.insert(tracks.begin() + index, std::move(track));
    renumberClips(static_cast<std::size_t>(index));
    return true;
}

bool Timeline::removeTrack(int index)
{
    std::lock_guard guard(lock);
    if (!hasTrack(index))
        return false;
    tracks.erase(tracks.begin() + index);
    renumberClips(static_cast<std::size_t>(index));
    return true;
}

void Timeline::removeAllTracks()
{
    std::lock_guard guard(lock);
    tracks.clear();
}

int Timeline::getNumBuses() const
{
    std::lock_guard guard(lock);
    return static_cast<int>(buses.size());
}

std::shared_ptr<AudioBus> Timeline::getBus(int index) const
{
    std::lock_guard guard(lock);
    return index >= 0 && index < static_cast<int>(buses.size()) ? buses[static_cast<std::size_t>(index)] : nullptr;
}

// Mix format and bus formats change under one hold, so code that reads them under the lock never
// finds them mixed.
void Timeline::setFormat(const audio::AudioFormat& mixFormat)
{
    std::lock_guard guard(lock);
    format = mixFormat;
    for (const auto& bus : buses)
        bus->setFormat(mixFormat);
}

bool Timeline::addClip(const std::shared_ptr<TimelineClip>& clip)
{
    std::lock_guard guard(lock);
    if (!clip || !hasTrack(clip->getTrackIndex()))
        return false;
    tracks[static_cast<std::size_t>(clip->getTrackIndex())]->addClip(clip);
    return true;
}

bool Timeline::removeClip(const std::shared_ptr<TimelineClip>& clip)
{
    std::lock_guard guard(lock);
    if (!clip || !hasTrack(clip->getTrackIndex()))
        return false;
    tracks[static_cast<std::size_t>(clip->getTrackIndex())]->removeClip(clip);
    return true;
}

bool Timeline::setClipTimelineRange(const std::shared_ptr<TimelineClip>& clip, const TimelineClip::Range& range)
{
    std::lock_guard guard(lock);
    if (!clip || !hasTrack(clip->getTrackIndex()))
        return false;
    auto& track = *tracks[static_cast<std::size_t>(clip->getTrackIndex())];
    // The clip is taken out while it still has its old range and put back with the new one, so the
    // track never holds a clip whose range changes under it.
    track.removeClip(clip);
    clip->setTimelineRange(range);
    track.addClip(clip);
    return true;
}

// Shrinks both deltas until every clip fits, so the clips keep their distances. Clips starting at
// 100 and 300 with a timeDelta of -200 give -100, and they land on 0 and 200. With three tracks,
// clips on tracks 0 and 2 and a trackDelta of 1 give 3 - 1 - 2 = 0. Each correction moves a delta
// towards zero, so clips checked earlier still fit.
void Timeline::constrainClipMove(const TimelineClipList& clips, std::int64_t& timeDelta, int& trackDelta) const
{
    std::lock_guard guard(lock);
    const int trackCount = static_cast<int>(tracks.size());
    for (const auto& clip : clips)
    {
        if (!clip)
            continue;
        const std::int64_t start = clip->getTimelineRange().start;
        const int track = clip->getTrackIndex();
        if (start + timeDelta < 0)
            timeDelta = -start;
        if (track + trackDelta < 0)
            trackDelta = -track;
        if (track + trackDelta >= trackCount)
            trackDelta = trackCount - 1 - track;
    }
}

bool Timeline::moveClips(const TimelineClipList& list, std::int64_t timeDelta, int trackDelta)
{
    std::lock_guard guard(lock);
    // A copy: the caller may hand over a track's own clip list, which the moves below rewrite.
    const TimelineClipList clips = list;
    // Every clip is checked before the first one moves, so false means that nothing has changed.
    for (const auto& clip : clips)
        if (!clip || !hasTrack(clip->getTrackIndex()))
            return false;
    constrainClipMove(clips, timeDelta, trackDelta);
    for (const auto& clip : clips)
    {
        // Must come before setTrackIndex, because the stored index is what finds the track the
        // clip is leaving.
        tracks[static_cast<std::size_t>(clip->getTrackIndex())]->removeClip(clip);
        const auto range = clip->getTimelineRange();
        clip->setTimelineRange({range.start + timeDelta, range.end + timeDelta});
        clip->setTrackIndex(clip->getTrackIndex() + trackDelta);
        tracks[static_cast<std::size_t>(clip->getTrackIndex())]->addClip(clip);
    }
    return true;
}

std::shared_ptr<TimelineClip> Timeline::findClip(const Guid& id) const
{
    std::lock_guard guard(lock);
    for (const auto& track : tracks)
        for (const auto& clip : track->getClips())
            if (clip->getId() == id)
                return clip;
    return nullptr;
}

// The first group that names the clip wins, as addClipGroup does not look for overlaps; a clip in
// no group comes back alone. An id whose clip is on no track gives a null entry, which
// constrainClipMove skips but which makes moveClips refuse the whole list.
TimelineClipList Timeline::getClipGroup(const std::shared_ptr<TimelineClip>& clip) const
{
    std::lock_guard guard(lock);
    if (clip)
        for (const auto& group : clipGroups)
            if (std::find(group.begin(), group.end(), clip->getId()) != group.end())
            {
                TimelineClipList members;
                for (const auto& id : group)
                    members.push_back(findClip(id));
                return members;
            }
    return {clip};
}

bool Timeline::addClipGroup(const std::vector<Guid>& ids)
{
    if (ids.size() > 32767)
        return false;
    std::lock_guard guard(lock);
    clipGroups.push_back(ids);
    return true;
}

std::list<std::vector<Guid>> Timeline::getClipGroups() const
{
    std::lock_guard guard(lock);
    return clipGroups;
}

bool Timeline::hasPendingClips() const
{
    std::lock_guard guard(lock);
    for (const auto& track : tracks)
        for (const auto& clip : track->getClips())
            if (clip->isPending())
                return true;
    return false;
}

bool Timeline::isAnyTrackSoloed() const
{
    std::lock_guard guard(lock);
    for (const auto& track : tracks)
        if (track->getBool(TimelineTrack::soloProperty, false))
            return true;
    return false;
}

bool Timeline::setTrackProperty(int trackIndex, int id, const Variant& value)
{
    std::lock_guard guard(lock);
    if (!hasTrack(trackIndex))
        return false;
    tracks[static_cast<std::size_t>(trackIndex)]->setProperty(id, value);
    return true;
}

bool Timeline::setBusProperty(int busIndex, int id, const Variant& value)
{
    std::lock_guard guard(lock);
    // getBus takes the lock again, which is allowed, and returns null for an index out of range.
    const auto bus = getBus(busIndex);
    if (!bus)
        return false;
    bus->setProperty(id, value);
    return true;
}

// Does not check that the clip is on a track. The lock keeps the write from running beside code
// that reads clips under it.
void Timeline::setClipProperty(TimelineClip& clip, int id, const Variant& value)
{
    std::lock_guard guard(lock);
    clip.setProperty(id, value);
}

void Timeline::setTimelineProperty(int id, const Variant& value)
{
    std::lock_guard guard(lock);
    setProperty(id, value);
}

std::string Timeline::getAudioFilesFolder() const
{
    std::lock_guard guard(lock);
    return getString(mediaFolderProperty) + "/Audio Files/";
}

std::string Timeline::getPeakFilesFolder() const
{
    std::lock_guard guard(lock);
    return getString(mediaFolderProperty) + "/Peak Files/";
}

// The task is listed and listened to before it is queued: a short task could otherwise end before
// taskCompleted could hear of it or find it in runningTasks. On a snapshot, which has no pool,
// this does nothing.
void Timeline::startTask(std::shared_ptr<BaseTask> task)
{
    if (!task || !workerPool)
        return;
    {
        std::lock_guard guard(taskMutex);
        runningTasks.push_back(task);
    }
    // The task's own lock is taken with none of the timeline's held.
    task->addListener(this);
    workerPool->enqueue(std::move(task));
}

std::vector<std::shared_ptr<BaseTask>> Timeline::getRunningTasks() const
{
    std::lock_guard guard(taskMutex);
    return {runningTasks.begin(), runningTasks.end()};
}

// Runs the completion callback first and unlists the task afterwards, so during the callback
// getRunningTasks still reports it and the list still keeps it alive.
void Timeline::taskCompleted(BaseTask* task)
{
    // No lock held while the callback runs: it may start the next task.
    if (const auto callback = task->getCompletionCallback())
        callback();
    // Declared before the guard, hence destroyed after it: if this is the last reference, the
    // task's destructor runs with taskMutex free.
    std::shared_ptr<BaseTask> finished;
    std::lock_guard guard(taskMutex);
    const auto found = std::find_if(runningTasks.begin(), runningTasks.end(),
                                    [task](const auto& running) { return running.get() == task; });
    if (found != runningTasks.end())
    {
        finished = *found;
        runningTasks.erase(found);
    }
}

// Unlists the task as taskCompleted does, but does not run its completion callback. The reference
// again outlives the guard.
void Timeline::taskAborted(BaseTask* task, const std::string&)
{
    std::shared_ptr<BaseTask> finished;
    std::lock_guard guard(taskMutex);
    const auto found = std::find_if(runningTasks.begin(), runningTasks.end(),
                                    [task](const auto& running) { return running.get() == task; });
    if (found != runningTasks.end())
    {
        finished = *found;
        runningTasks.erase(found);
    }
}

void Timeline::addListener(Listener* listener)
{
    std::lock_guard guard(lock);
    timelineListeners.push_back(listener);
}

// Drops every entry of this pointer, so a listener added twice is gone after one call. The list
// holds plain pointers and owns nothing; a listener must be removed before it is destroyed.
void Timeline::removeListener(Listener* listener)
{
    std::lock_guard guard(lock);
    std::erase(timelineListeners, listener);
}

// On true the lock stays held by this thread until the matching endChange, and other threads wait
// that long. Nested changes each add one hold and need one endChange each. On false or an
// exception the hold is given back, so endChange must not follow.
bool Timeline::beginChange(bool record, const std::string& name, const PropertyContainer& changeProperties)
{
    lock.lock();
    try
    {
        if (ChangeManager::beginChange(record, name, changeProperties))
            return true;
    }
    catch (...)
    {
        lock.unlock();
        throw;
    }
    lock.unlock();
    return false;
}

// Opens a change that starts from a state taken earlier. It is left in stepState, where the first
// getState during beginChange picks it up instead of making a new snapshot. On success depth goes
// to 1 for the guard and 2 for beginChange, then back to 1 until endChange.
bool Timeline::beginChangeFrom(const Variant& earlierState, const std::string& name)
{
    // The change keeps the hold that beginChange takes; this one only covers handing the state over.
    std::lock_guard guard(lock);
    stepState = earlierState;
    try
    {
        const bool opened = beginChange(true, name, PropertyContainer());
        // Emptied even if no getState call took it; a later step would otherwise begin from this
        // old state.
        stepState = Variant();
        return opened;
    }
    catch (...)
    {
        stepState = Variant();
        throw;
    }
}

bool Timeline::endChange()
{
    // Only the thread that opened the change holds the lock it keeps.
    if (!lock.isHeldByCurrentThread() || getNesting() < 1)
        return false;
    // Takes over the hold that beginChange left, without locking again, and gives it back on
    // return or exception. When it is the last hold, that release also writes the state file.
    std::unique_lock hold(lock, std::adopt_lock);
    return ChangeManager::endChange();
}

bool Timeline::undo(int count)
{
    // Held around all the steps, so an undo of several steps writes the state file at most once,
    // at the release.
    std::lock_guard guard(lock);
    return ChangeManager::undo(count);
}

bool Timeline::redo(int count)
{
    std::lock_guard guard(lock);
    return ChangeManager::redo(count);
}

Variant Timeline::getState()
{
    std::lock_guard guard(lock);
    // Handed out once: the exchange empties stepState, so the next call makes a real snapshot.
    if (!stepState.isEmpty())
        return std::exchange(stepState, Variant());
    std::shared_ptr<Variant::BaseVariantImpl> snapshot = std::make_shared<Variant::VariantImpl<Timeline>>(*this);
    return Variant(std::move(snapshot));
}

void Timeline::setState(const Variant& state, const PropertyContainer&)
{
    std::lock_guard guard(lock);
    const Timeline& snapshot = state.get<Timeline>();
    // Everything is built before anything is replaced, so a failure leaves this timeline as it was.
    std::vector<std::shared_ptr<TimelineTrack>> restoredTracks;
    restoredTracks.reserve(snapshot.tracks.size());
    // The live timeline gets the tracks that restoreSnapshotCopy returns, never the snapshot's own
    // pointers, so editing on does not swap tracks in a state that may be restored again.
    for (const auto& track : snapshot.tracks)
        restoredTracks.push_back(TimelineTrack::restoreSnapshotCopy(track));
    assignState(snapshot, std::move(restoredTracks));
}

// Shared by the copy constructor and setState. It replaces properties, format, clip groups and
// tracks, and leaves the buses as they are.
void Timeline::assignState(const Timeline& other, std::vector<std::shared_ptr<TimelineTrack>> newTracks)
{
    // Copied before anything is replaced, so running out of memory here changes nothing; moving it
    // in at the end cannot fail that way.
    auto newGroups = other.clipGroups;

    // Only the values go back to the snapshot's: the listeners and the value limits belong to the live timeline
    // (a blank container assigned over this one would take both with it). Limits are kept for every id either
    // side holds: text can only ever set a property that exists.
    const auto keptListeners = PropertyContainer::listeners;
    std::vector<std::pair<int, PropertyContainer::ValueLimits>> keptLimits;
    const auto keepLimits = [this, &keptLimits](const std::map<int, Variant>& held)
    {
        for (const auto& entry : held)
            if (const auto* found = findValueLimits(entry.first))
                keptLimits.emplace_back(entry.first, *found);
    };
    // Must run before the blank container is assigned, which wipes the limits being read. An id
    // held on both sides is kept twice with the same limits, and setting them twice does no harm.
    keepLimits(getProperties());
    keepLimits(other.getProperties());
    // Blanked first, because copying values alone would leave behind properties that the snapshot
    // does not have.
    static_cast<PropertyContainer&>(*this) = PropertyContainer();
    PropertyContainer::listeners = keptListeners;
    // The limits return before the values, so each setProperty below runs with them in place.
    for (auto& [id, kept] : keptLimits)
        setValueLimits(id, std::move(kept));
    for (const auto& [id, value] : other.getProperties())
        setProperty(id, value);
    format = other.format;
    clipGroups = std::move(newGroups);
    tracks = std::move(newTracks);
}

void Timeline::stateChanged()
{
    std::lock_guard guard(lock);
    // A copy, so a listener may call addListener or removeListener from its callback without
    // upsetting this loop.
    const auto toTell = timelineListeners;
    for (auto* listener : toTell)
        listener->timelineChanged(*this);
    // Only a mark: writing here would hold up every reader for the length of a disk write.
    if (!stateFilePath.empty())
        stateFileDue = true;
}

std::shared_ptr<audio::BaseAudioReader> Timeline::createAudioReader()
{
    return std::make_shared<TimelineAudioReader>(*this);
}

std::shared_ptr<audio::BaseAudioReader> Timeline::createPlaybackReader()
{
    return std::make_shared<TimelinePlaybackReader>(*this);
}

std::shared_ptr<audio::BaseAudioWriter> Timeline::createRecordingWriter(const std::string& name,
                                                                        const audio::AudioFormat& recordFormat,
                                                                        std::string& audioPath, std::string& peakPath)
{
    // Both paths stay empty unless both files were opened, so the caller never gets the path of a
    // file that was removed again.
    audioPath.clear();
    peakPath.clear();
    const std::string audioFolder = getAudioFilesFolder();
    const std::string peakFolder = getPeakFilesFolder();
    std::error_code error;
    // The error is not tested here: if the folder is missing, opening the file below fails and is
    // reported there.
    std::filesystem::create_directories(audioFolder, error);
    std::filesystem::create_directories(peakFolder, error);

    // The two names are made unique separately and may end up different, so both returned paths
    // must be kept; one cannot be worked out from the other.
    const std::string wavePath = files::makeUniquePath(files::joinPath(audioFolder, name + ".wav"));
    const std::string peaksPath = files::makeUniquePath(files::joinPath(peakFolder, name + ".peaks"));
    auto waveEncoder = std::make_shared<files::WaveEncoder>();
    if (!waveEncoder->openFile(wavePath, recordFormat))
    {
        outputDebugString("Recording file not created: " + wavePath + "\n");
        return nullptr;
    }
    auto peakStream = std::make_shared<files::FileStream>();
    if (!peakStream->open(peaksPath, files::FileStream::accessWrite, files::FileStream::createNew))
    {
        outputDebugString("Peak file not created: " + peaksPath + "\n");
        // Finished and released before the delete, so that no wave file without peaks stays behind
        // and none is removed while open.
        waveEncoder->finish();
        waveEncoder.reset();
        files::deleteFile(wavePath);
        return nullptr;
    }
    auto envelopeEncoder = std::make_shared<audio::EnvelopeEncoder>(std::move(peakStream), recordFormat);
    audioPath = wavePath;
    peakPath = peaksPath;
    return std::make_shared<audio::AggregateAudioWriter>(
        std::vector<std::shared_ptr<audio::BaseAudioWriter>>{std::move(waveEncoder), std::move(envelopeEncoder)});
}

bool Timeline::addRecordingClip(const std::shared_ptr<TimelineClip>& clip)
{
    std::lock_guard guard(lock);
    if (!clip || !hasTrack(clip->getTrackIndex()))
        return false;
    // Closed again at once: a change left open for the whole take would keep the lock from every
    // other thread.
    beginChange(true, translateText("Record audio clip"), PropertyContainer());
    tracks[static_cast<std::size_t>(clip->getTrackIndex())]->addClip(clip);
    endChange();
    recordingClip = clip;
    return true;
}

// frames is the length of the whole take so far, not an addition. For a clip starting at 1000,
// frames of 500 and then 800 give timeline ranges 1000 to 1500 and 1000 to 1800, and source ranges
// 0 to 500 and 0 to 800. No change is opened here, so the growth adds no undo steps.
void Timeline::updateRecordingClip(std::int64_t frames, bool finished)
{
    std::lock_guard guard(lock);
    if (!recordingClip)
        return;
    if (const auto source = std::dynamic_pointer_cast<ClipMediaSource>(recordingClip->getMediaSource()))
        source->setLength(frames);
    const auto start = recordingClip->getTimelineRange().start;
    recordingClip->setTimelineRange({start, start + frames});
    recordingClip->setSourceRange({0, frames});
    // Later calls find no recording clip and do nothing.
    if (finished)
        recordingClip.reset();
}

std::shared_ptr<TimelineClip> Timeline::getRecordingClip() const
{
    std::lock_guard guard(lock);
    return recordingClip;
}

std::string makeTakeName(const std::tm& localTime)
{
    char text[64] = {};
    // Dots part hours, minutes and seconds, as some systems forbid colons in file names. The
    // result, such as 09.05.07 for the time, fits well within the 64 characters.
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d at %H.%M.%S", &localTime);
    std::string name = translateText("Take #TIME#");
    // Looked up in the translated text, so a translation may put the time anywhere; without the
    // token the name carries no time. The 6 below is the token's length.
    const auto token = name.find("#TIME#");
    if (token != std::string::npos)
        name.replace(token, 6, std::string(text, length));
    return name;
}

audio::AudioFormat Timeline::getFormat() const
{
    std::lock_guard guard(lock);
    return format;
}

std::int64_t Timeline::getLength() const
{
    std::lock_guard guard(lock);
    // Starting from zero makes a timeline without tracks or clips have length 0.
    std::int64_t length = 0;
    for (const auto& track : tracks)
        length = std::max(length, track->getEndPosition());
    return length;
}

// Gathers under the lock all that serialiseState needs, so that the slow part can run without it.
// Null when the anchors could not be written; Lock::unlock then stores nothing.
std::shared_ptr<const Timeline::StateCopy> Timeline::copyState() const
{
    std::lock_guard guard(lock);
    auto copy = std::make_shared<StateCopy>();
    copy->frozen = std::make_shared<const Timeline>(*this);
    copy->buses.reserve(buses.size());
    // The copied timeline has fresh buses, so the real settings and processors come from the live
    // ones.
    for (const auto& bus : buses)
        copy->buses.emplace_back(static_cast<const PropertyContainer&>(*bus), bus->getProcessor());
    const auto anchorBytes = std::make_shared<files::MemoryStream>();
    // Written from the live timeline, since the copy constructor starts with a blank
    // AnchorSupport.
    if (!writeAnchors(anchorBytes))
        return nullptr;
    copy->anchors.assign(anchorBytes->getData(), anchorBytes->getData() + anchorBytes->getSize());
    return copy;
}

std::shared_ptr<std::vector<char>> Timeline::serialiseState(const StateCopy& copy)
{
    // In memory first: the file then takes a few large writes.
    auto buffer = std::make_shared<files::MemoryStream>();
    if (!writeStateCopy(copy, buffer))
        return nullptr;
    return std::make_shared<std::vector<char>>(buffer->getData(), buffer->getData() + buffer->getSize());
}

// Stores a state unless a newer one is already in place. If copies 7 and 8 are serialised side by
// side and 8 arrives first, 7 is dropped. stateFileMutex keeps two writers off the same partial
// file.
void Timeline::storeStateFile(const std::vector<char>& bytes, std::uint64_t sequence)
{
    std::lock_guard guard(stateFileMutex);
    // A thread that gathered later may have written first; its newer state stays.
    if (sequence <= writtenSequence)
        return;
    // Set before the write, so even if writing 8 fails, the older 7 cannot follow and take its
    // place.
    writtenSequence = sequence;
    const std::string failure = replaceFile(stateFilePath, bytes);
    if (!failure.empty())
        outputDebugString("Timeline state not written: " + failure + "\n");
}
} // namespace kelm::editing
