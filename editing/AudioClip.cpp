#include "editing/AudioClip.h"

#include "core/ExceptionText.h"
#include "core/FileStream.h"
#include "core/Paths.h"
#include "core/StringHelpers.h"
#include "dsp/DecibelHelpers.h"
#include "editing/ClipStateFile.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/SpliceRepair.h"
#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

namespace kelm::audio
{
namespace
{
std::string makeStateFileName()
{
    return files::makeTempFileName(editing::getTemporaryFolder(), "clip");
}

std::string partialStatePath(const std::string& statePath)
{
    return statePath + ".new";
}
} // namespace

void AudioClip::Listener::clipChanged(AudioClip&) {}
void AudioClip::Listener::stateRestored(AudioClip&, const Selection&) {}
void AudioClip::Listener::taskStarted(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string&) {}
void AudioClip::Listener::taskCompleted(AudioClip&, const std::shared_ptr<BaseTask>&) {}
void AudioClip::Listener::taskAborted(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string&) {}
void AudioClip::Listener::taskProgress(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string&, float) {}

/** Stands between a clip and the tasks started through it. Tasks keep a plain listener pointer, and the pool may
    run a task after its clip is gone (copies share the pool), so events go through this relay, which the clip
    cuts on destruction. It also remembers which tasks reported an end, so the job can supply the one end a task
    failed to report. */
class AudioClip::TaskRelay final : public BaseTask::Listener
{
public:
    explicit TaskRelay(AudioClip& owner) : clip(&owner) {}

    void detach()
    {
        std::lock_guard guard(mutex);
        clip = nullptr;
    }

    void taskStarted(BaseTask* task, const std::string& description) override
    {
        std::lock_guard guard(mutex);
        if (clip != nullptr)
            clip->taskStarted(task, description);
    }
    void taskCompleted(BaseTask* task) override
    {
        std::lock_guard guard(mutex);
        ended.insert(task);
        if (clip != nullptr)
            clip->taskCompleted(task);
    }
    void taskAborted(BaseTask* task, const std::string& message) override
    {
        std::lock_guard guard(mutex);
        ended.insert(task);
        if (clip != nullptr)
            clip->taskAborted(task, message);
    }
    void taskProgress(BaseTask* task, const std::string& statusText, float percent) override
    {
        std::lock_guard guard(mutex);
        if (clip != nullptr)
            clip->taskProgress(task, statusText, percent);
    }

    /** The job queued by startTask: the one place where an exception leaving a task ends up. */
    static void runTask(const std::shared_ptr<TaskRelay>& relay, const std::shared_ptr<BaseTask>& task)
    {
        bool threw = false;
        std::string failure;
        try
        {
            task->run();
        }
        catch (const std::exception& error)
        {
            threw = true;
            failure = describeTaskFailure(error);
            // Only a text of our own stands in for the exception's; that one is for the translator.
            if (failure != error.what())
                failure = translateText(failure);
        }
        catch (...)
        {
            threw = true;
        }
        if (relay->takeEnded(task.get()))
            return;

        if (!threw)
            failure = translateText("The task ended without reporting its result.");
        else if (failure.empty())
            // An empty text would read as a cancellation.
            failure = translateText("The task failed with an unknown error.");
        try
        {
            task->notifyFailed(failure);
        }
        catch (...)
        {
        }
        relay->takeEnded(task.get());
        // A listener ahead of the clip that threw keeps the abort from the clip: deliver it here, once.
        std::lock_guard guard(relay->mutex);
        if (relay->clip != nullptr && relay->clip->isTaskPending(task.get()))
            relay->clip->taskAborted(task.get(), failure);
    }

private:
    bool takeEnded(const BaseTask* task)
    {
        std::lock_guard guard(mutex);
        return ended.erase(task) > 0;
    }

    std::mutex mutex;
    AudioClip* clip;
    std::set<const BaseTask*> ended;
};

AudioClip::ChangeLock::ChangeLock(AudioClip& owner) : clip(owner)
{
    clip.acquireChanges();
}

AudioClip::ChangeLock::~ChangeLock()
{
    clip.releaseChanges();
}

AudioClip::AudioClip()
    : statePath(makeStateFileName()), workerPool(std::make_shared<ThreadPool>(1)),
      store(std::make_shared<TemporarySegmentManager>()), relay(std::make_shared<TaskRelay>(*this))
{
}

AudioClip::AudioClip(const SegmentedAudio& audio)
    : SegmentedAudio(audio), BaseTask::Listener(), statePath(makeStateFileName()),
      workerPool(std::make_shared<ThreadPool>(1)), store(std::make_shared<TemporarySegmentManager>()),
      relay(std::make_shared<TaskRelay>(*this))
{
    // The container copy brought the other's property listeners along; they listen to that document.
    PropertyContainer::listeners.clear();
}

AudioClip::AudioClip(const AudioClip& other)
    : SegmentedAudio(other), BaseTask::Listener(), statePath(makeStateFileName()), workerPool(other.workerPool),
      repairSplices(other.repairSplices), blockSize(other.blockSize), store(other.getStore()),
      relay(std::make_shared<TaskRelay>(*this))
{
    // A copy carries the audio, not the document's metadata or its property listeners.
    PropertyContainer::operator=(PropertyContainer());
}

AudioClip::~AudioClip()
{
    relay->detach();
    std::list<std::shared_ptr<BaseTask>> abandoned;
    {
        std::lock_guard guard(mutex);
        abandoned.swap(pendingTasks);
    }
    for (const auto& task : abandoned)
        task->cancel();
    {
        std::lock_guard guard(stateFileMutex);
        files::deleteFile(statePath);
        files::deleteFile(partialStatePath(statePath));
    }
}

void AudioClip::assignContent(const AudioClip& other)
{
    if (&other == this)
        return;
    // The copy brings format, lists and anchors; its emptied properties leave this clip's own untouched.
    SegmentedAudio content(other);
    static_cast<PropertyContainer&>(content) = PropertyContainer();
    const auto otherStore = other.getStore();
    std::lock_guard guard(getLock());
    assign(content);
    store = otherStore;
}

void AudioClip::addListener(Listener* listener)
{
    std::lock_guard guard(listenersMutex);
    clipListeners.push_back(listener);
}

void AudioClip::removeListener(Listener* listener)
{
    std::lock_guard guard(listenersMutex);
    clipListeners.remove(listener);
}

void AudioClip::startTask(std::shared_ptr<BaseTask> task)
{
    if (!task)
        return;
    std::lock_guard guard(mutex);
    task->addListener(relay.get());
    pendingTasks.push_back(task);
    // The future is not kept: the job reports everything through the task's events.
    workerPool->submit([job = relay, task] { TaskRelay::runTask(job, task); });
}

bool AudioClip::isTaskPending(const BaseTask* task) const
{
    std::lock_guard guard(mutex);
    return findPendingTask(task) != nullptr;
}

std::shared_ptr<BaseTask> AudioClip::findPendingTask(const BaseTask* task) const
{
    for (const auto& pending : pendingTasks)
        if (pending.get() == task)
            return pending;
    return nullptr;
}

template <typename Notify>
void AudioClip::forward(BaseTask* task, bool ends, Notify&& notify)
{
    std::lock_guard guard(mutex);
    std::shared_ptr<BaseTask> pending = findPendingTask(task);
    if (!pending)
        return;
    if (ends)
        pendingTasks.remove(pending);
    for (auto* listener : copyListeners())
        notify(*listener, pending);
}

void AudioClip::taskStarted(BaseTask* task, const std::string& description)
{
    forward(task, false,
            [&](Listener& l, const std::shared_ptr<BaseTask>& t) { l.taskStarted(*this, t, description); });
}

void AudioClip::taskCompleted(BaseTask* task)
{
    forward(task, true, [&](Listener& l, const std::shared_ptr<BaseTask>& t) { l.taskCompleted(*this, t); });
}

void AudioClip::taskAborted(BaseTask* task, const std::string& message)
{
    forward(task, true, [&](Listener& l, const std::shared_ptr<BaseTask>& t) { l.taskAborted(*this, t, message); });
}

void AudioClip::taskProgress(BaseTask* task, const std::string& statusText, float percent)
{
    forward(task, false,
            [&](Listener& l, const std::shared_ptr<BaseTask>& t) { l.taskProgress(*this, t, statusText, percent); });
}

std::vector<AudioClip::Listener*> AudioClip::copyListeners() const
{
    std::lock_guard guard(listenersMutex);
    return std::vector<Listener*>(clipListeners.begin(), clipListeners.end());
}

std::shared_ptr<TemporarySegmentManager> AudioClip::getStore() const
{
    std::lock_guard guard(getLock());
    return store;
}

std::shared_ptr<TemporaryAudio> AudioClip::createTemporaryAudio()
{
    const auto current = getStore();
    return current->createTemporaryAudio(current);
}

std::vector<AudioSegment> AudioClip::commitTemporaryAudio(const std::shared_ptr<TemporaryAudio>& region)
{
    if (!region || !region->getManager())
        return {};
    return region->getManager()->commitTemporaryAudio(region);
}

void AudioClip::acquireChanges()
{
    changeMutex.lock();
    if (changeDepth++ == 0)
        changeOwner.store(std::this_thread::get_id());
}

void AudioClip::releaseChanges()
{
    if (--changeDepth == 0)
        changeOwner.store(std::thread::id());
    changeMutex.unlock();
}

bool AudioClip::holdsChanges() const
{
    return changeOwner.load() == std::this_thread::get_id();
}

bool AudioClip::beginChange(bool record, const std::string& name)
{
    return beginChange(record, name, PropertyContainer());
}

bool AudioClip::beginChange(bool record, const std::string& name, const PropertyContainer& properties)
{
    acquireChanges();
    try
    {
        if (ChangeManager::beginChange(record, name, properties))
            return true;
    }
    catch (...)
    {
        releaseChanges();
        throw;
    }
    releaseChanges();
    return false;
}

bool AudioClip::endChange()
{
    // Only the thread that opened the change may close it: it is the one holding the change lock.
    if (!holdsChanges() || getNesting() < 1)
        return false;
    struct Release
    {
        AudioClip& clip;
        ~Release() { clip.releaseChanges(); }
    } release{*this};
    return ChangeManager::endChange();
}

bool AudioClip::undo(int count)
{
    ChangeLock lock(*this);
    return ChangeManager::undo(count);
}

bool AudioClip::redo(int count)
{
    ChangeLock lock(*this);
    return ChangeManager::redo(count);
}

void AudioClip::setState(const Variant& state, const PropertyContainer& properties)
{
    const SegmentedAudio& snapshot = state.get<SegmentedAudio>();
    assign(snapshot);
    if (!properties.hasProperty(0))
        return;
    const Selection selection = properties.getProperty(0).get<Selection>();
    for (auto* listener : copyListeners())
        listener->stateRestored(*this, selection);
}

void AudioClip::stateChanged()
{
    for (auto* listener : copyListeners())
        listener->clipChanged(*this);
    saveStateFile();
}

bool AudioClip::writeStateFile(const std::shared_ptr<files::BinaryOutputStream>& stream)
{
    std::unique_ptr<SegmentedAudio> snapshot;
    std::shared_ptr<TemporarySegmentManager> snapshotStore;
    {
        std::lock_guard guard(getLock());
        snapshot = std::make_unique<SegmentedAudio>(*this);
        snapshotStore = store;
    }
    return writeClipState(*snapshot, snapshotStore, stream);
}

void AudioClip::saveStateFile()
{
    // Copy and write happen in this order under the writers' lock, so the last change's state is the one left.
    std::lock_guard guard(stateFileMutex);
    const std::string partial = partialStatePath(statePath);
    files::deleteFile(partial);
    auto stream = std::make_shared<files::FileStream>();
    if (!stream->open(partial, files::FileStream::accessWrite, files::FileStream::createNew))
        return;
    bool written = false;
    try
    {
        written = writeStateFile(stream);
    }
    catch (const std::exception& error)
    {
        outputDebugString(std::string("Clip state not written: ") + error.what() + "\n");
    }
    stream->close();
    if (!written || std::rename(partial.c_str(), statePath.c_str()) != 0)
        files::deleteFile(partial);
}

bool AudioClip::repairSplice(std::int64_t position, const ChannelSelection& channels)
{
    ChangeLock lock(*this);
    const AudioFormat format = getFormat();
    const int channelCount = format.getNumChannels();
    if (channelCount == 0 || !(format.sampleRate > 0.0))
        return false;
    const int length = getSpliceRepairLength(format.sampleRate);
    if (length < 2 || position < length || position > getLength() - length)
        return false;

    Signal32 around(channelCount, 2 * length);
    auto reader = createAudioReader();
    reader->setPosition(position - length);
    reader->read(around);
    const Signal32 replacement = makeSpliceRepairFrame(around);

    auto region = createTemporaryAudio();
    if (!region)
        return false;
    region->setFormat(format);
    std::vector<AudioSegment> segments;
    {
        auto writer = region->createAudioWriter();
        if (!writer || writer->write(replacement) != length)
            return false;
        segments = commitTemporaryAudio(region);
    }
    if (static_cast<int>(segments.size()) != channelCount)
        return false;

    const std::int64_t from = position - length / 2;
    // One step for the audio thread: it sees either the old or the repaired lists.
    std::lock_guard guard(getLock());
    for (int channel = 0; channel < channelCount; ++channel)
    {
        if (!channels.isSelected(channel))
            continue;
        const ChannelSelection only = makeChannelSelection(channel);
        SegmentedAudio::removeRange(only, from, from + length, false);
        insertSegment(only, from, segments[static_cast<std::size_t>(channel)], false);
    }
    return true;
}
} // namespace kelm::audio
