#include "editing/AudioClip.h"

#include "core/ExceptionText.h"
#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "core/Paths.h"
#include "core/StringHelpers.h"
#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "editing/ClipStateFile.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/SpliceRepair.h"
#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <set>

namespace kelm::audio
{
namespace
{
const char* const stateFilePrefix = "clip";
const char* const partialStateSuffix = ".new";

std::string makeStateFileName()
{
    return files::makeTempFileName(editing::getTemporaryFolder(), stateFilePrefix);
}

std::string partialStatePath(const std::string& statePath)
{
    return statePath + partialStateSuffix;
}

} // namespace

void AudioClip::Listener::clipChanged(AudioClip&) {}
void AudioClip::Listener::stateRestored(AudioClip&, const Selection&) {}
void AudioClip::Listener::taskStarted(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string&) {}
void AudioClip::Listener::taskCompleted(AudioClip&, const std::shared_ptr<BaseTask>&) {}
void AudioClip::Listener::taskAborted(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string&) {}
void AudioClip::Listener::taskProgress(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string&, float) {}
void AudioClip::Listener::stateFileStatusChanged(AudioClip&) {}

/** Stands between a clip and the tasks started through it. Tasks keep a plain listener pointer, and the pool may
    run a task after its clip is gone (copies share the pool), so events go through this relay, which the clip
    cuts on destruction. No lock is held while an event goes on to the clip: a count of the calls in flight lets
    the clip's destructor wait until the last one has left. It also remembers which tasks reported an end, so the
    job can supply the one end a task failed to report. */
class AudioClip::TaskRelay final : public BaseTask::Listener
{
public:
    explicit TaskRelay(AudioClip& owner) : clip(&owner) {}

    /** No event reaches the clip after this returns; waits for the ones on their way. */
    void detach()
    {
        std::unique_lock guard(mutex);
        clip = nullptr;
        idle.wait(guard, [this] { return callsInFlight == 0; });
    }

    void taskStarted(BaseTask* task, const std::string& description) override
    {
        withClip([&](AudioClip& target) { target.taskStarted(task, description); });
    }
    void taskCompleted(BaseTask* task) override
    {
        markEnded(task);
        withClip([&](AudioClip& target) { target.taskCompleted(task); });
    }
    void taskAborted(BaseTask* task, const std::string& message) override
    {
        markEnded(task);
        withClip([&](AudioClip& target) { target.taskAborted(task, message); });
    }
    void taskProgress(BaseTask* task, const std::string& statusText, float percent) override
    {
        withClip([&](AudioClip& target) { target.taskProgress(task, statusText, percent); });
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
        relay->withClip(
            [&](AudioClip& target)
            {
                if (target.isTaskPending(task.get()))
                    target.taskAborted(task.get(), failure);
            });
    }

private:
    template <typename Call>
    void withClip(Call&& call)
    {
        AudioClip* target = nullptr;
        {
            std::lock_guard guard(mutex);
            if (clip == nullptr)
                return;
            target = clip;
            ++callsInFlight;
        }
        struct Leave
        {
            TaskRelay& relay;
            ~Leave()
            {
                std::lock_guard guard(relay.mutex);
                if (--relay.callsInFlight == 0)
                    relay.idle.notify_all();
            }
        } leave{*this};
        call(*target);
    }

    void markEnded(const BaseTask* task)
    {
        std::lock_guard guard(mutex);
        ended.insert(task);
    }

    bool takeEnded(const BaseTask* task)
    {
        std::lock_guard guard(mutex);
        return ended.erase(task) > 0;
    }

    std::mutex mutex;
    std::condition_variable idle;
    AudioClip* clip;
    int callsInFlight = 0;
    std::set<const BaseTask*> ended;
};

AudioClip::ChangeLock::ChangeLock(AudioClip& owner) : clip(owner)
{
    clip.acquireChanges();
}

AudioClip::ChangeLock::~ChangeLock()
{
    clip.tellQuietly(clip.releaseChanges());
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
    // A pool held by this clip alone stops here, so the job it finishes (an export reading this clip through a
    // plain pointer) still finds every member in place; a pool that copies share goes on.
    workerPool.reset();
    {
        std::lock_guard guard(stateFileMutex);
        files::deleteFile(statePath);
        files::deleteFile(partialStatePath(statePath));
    }
}

std::vector<std::string> AudioClip::releaseWithoutWaiting(std::shared_ptr<AudioClip> clip)
{
    if (!clip)
        return {};
    std::list<std::shared_ptr<BaseTask>> pending;
    {
        std::lock_guard guard(clip->mutex);
        pending = clip->pendingTasks;
    }
    if (pending.empty())
        return {};
    for (const auto& task : pending)
        task->cancel();
    // Named before the hand-off: from then on the worker may destroy the clip at any moment.
    std::vector<std::string> files{clip->statePath, partialStatePath(clip->statePath)};
    for (auto& path : clip->getStore()->getFilePaths())
        files.push_back(std::move(path));
    // The destructor joins the worker, whose running task reads this clip through a plain pointer: queued behind
    // that task, the last reference goes on the worker itself, which the pool then detaches.
    const auto pool = clip->workerPool;
    pool->submit([held = std::move(clip)]() mutable { held.reset(); });
    return files;
}

bool AudioClip::isTemporaryFileName(const std::string& fileName)
{
    const std::string suffix = partialStateSuffix;
    const bool partial = fileName.size() > suffix.size() &&
                         fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
    return files::isTempFileName(partial ? fileName.substr(0, fileName.size() - suffix.size()) : fileName,
                                 stateFilePrefix) ||
           TemporarySegmentManager::isStoreFileName(fileName);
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
    // One lock at a time: the task's own lock is taken with none of the clip's held, so the worker's events (task
    // lock released, then the clip's) can never meet it in the opposite order.
    task->addListener(relay.get());
    {
        std::lock_guard guard(mutex);
        pendingTasks.push_back(task);
    }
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
void AudioClip::forward(BaseTask* task, TaskEvent event, Notify&& notify)
{
    std::shared_ptr<BaseTask> pending;
    {
        std::lock_guard guard(mutex);
        pending = findPendingTask(task);
        if (!pending)
            return;
        if (event != TaskEvent::report)
            pendingTasks.remove(pending);
    }
    if (event == TaskEvent::completion)
        runCompletionCallback(*pending);
    // Listeners run with no lock of the clip held: they may start the next task or look at the clip.
    for (auto* listener : copyListeners())
        notify(*listener, pending);
}

void AudioClip::runCompletionCallback(const BaseTask& task)
{
    // The task stores it and never calls it: run here, after the task's commit and before any listener hears of
    // the completion, so a listener already finds what it produced (the clipboard of a spectral copy).
    const auto callback = task.getCompletionCallback();
    if (!callback)
        return;
    try
    {
        callback();
    }
    catch (const std::exception& error)
    {
        outputDebugString(std::string("A task's completion callback failed: ") + error.what() + "\n");
    }
    catch (...)
    {
        outputDebugString("A task's completion callback failed.\n");
    }
}

void AudioClip::taskStarted(BaseTask* task, const std::string& description)
{
    forward(task, TaskEvent::report,
            [&](Listener& l, const std::shared_ptr<BaseTask>& t) { l.taskStarted(*this, t, description); });
}

void AudioClip::taskCompleted(BaseTask* task)
{
    forward(task, TaskEvent::completion,
            [&](Listener& l, const std::shared_ptr<BaseTask>& t) { l.taskCompleted(*this, t); });
}

void AudioClip::taskAborted(BaseTask* task, const std::string& message)
{
    forward(task, TaskEvent::abort,
            [&](Listener& l, const std::shared_ptr<BaseTask>& t) { l.taskAborted(*this, t, message); });
}

void AudioClip::taskProgress(BaseTask* task, const std::string& statusText, float percent)
{
    forward(task, TaskEvent::report,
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

AudioClip::News AudioClip::releaseChanges()
{
    News news;
    if (--changeDepth == 0)
    {
        changeOwner.store(std::thread::id());
        news.swap(heldNews);
    }
    changeMutex.unlock();
    return news;
}

void AudioClip::tellListeners(std::function<void()> news)
{
    // Inside a change the news waits until the change lock is released, so no listener runs while another
    // thread's change waits for this one.
    if (holdsChanges())
        heldNews.push_back(std::move(news));
    else
        news();
}

void AudioClip::tell(const News& news)
{
    for (const auto& item : news)
        item();
}

void AudioClip::tellQuietly(const News& news) noexcept
{
    try
    {
        tell(news);
    }
    catch (const std::exception& error)
    {
        outputDebugString(std::string("A clip listener failed: ") + error.what() + "\n");
    }
    catch (...)
    {
        outputDebugString("A clip listener failed.\n");
    }
}

bool AudioClip::holdsChanges() const
{
    return changeOwner.load() == std::this_thread::get_id();
}

bool AudioClip::beginChange(bool record, const std::string& name)
{
    return beginChange(record, name, PropertyContainer());
}

bool AudioClip::beginChange(bool record, const std::string& name, const PropertyContainer& changeProperties)
{
    acquireChanges();
    try
    {
        if (ChangeManager::beginChange(record, name, changeProperties))
            return true;
    }
    catch (...)
    {
        tellQuietly(releaseChanges());
        throw;
    }
    tell(releaseChanges());
    return false;
}

bool AudioClip::endChange()
{
    // Only the thread that opened the change may close it: it is the one holding the change lock.
    if (!holdsChanges() || getNesting() < 1)
        return false;
    return underHeldChange([this] { return ChangeManager::endChange(); });
}

bool AudioClip::undo(int count)
{
    acquireChanges();
    return underHeldChange([this, count] { return ChangeManager::undo(count); });
}

bool AudioClip::redo(int count)
{
    acquireChanges();
    return underHeldChange([this, count] { return ChangeManager::redo(count); });
}

template <typename Body>
bool AudioClip::underHeldChange(Body&& body)
{
    bool result = false;
    try
    {
        result = body();
    }
    catch (...)
    {
        // The exception already under way is the one the caller hears.
        tellQuietly(releaseChanges());
        throw;
    }
    tell(releaseChanges());
    return result;
}

void AudioClip::setState(const Variant& state, const PropertyContainer& stateProperties)
{
    const SegmentedAudio& snapshot = state.get<SegmentedAudio>();
    assign(snapshot);
    if (!stateProperties.hasProperty(0))
        return;
    const Selection selection = stateProperties.getProperty(0).get<Selection>();
    tellListeners(
        [this, selection]
        {
            for (auto* listener : copyListeners())
                listener->stateRestored(*this, selection);
        });
}

void AudioClip::stateChanged()
{
    saveStateFile();
    tellListeners(
        [this]
        {
            for (auto* listener : copyListeners())
                listener->clipChanged(*this);
        });
}

void AudioClip::announceDocumentProperties(const std::vector<std::pair<int, Variant>>& changed, bool notify)
{
    tellListeners([this, changed, notify] { SegmentedAudio::announceDocumentProperties(changed, notify); });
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
    bool statusChanged = false;
    {
        // Copy and write happen in this order under the writers' lock, so the last change's state is the one left.
        std::lock_guard guard(stateFileMutex);
        const std::string failure = replaceStateFile();
        if (!failure.empty())
            outputDebugString("Clip state not written: " + failure + "\n");
        const std::string error = failure.empty() ? std::string() : translateText(editing::temporaryFileFailure);
        std::lock_guard statusGuard(stateStatusMutex);
        statusChanged = error != stateFileError;
        stateFileError = error;
    }
    // Listeners may ask for the status (or anything else of the clip): no lock of the state file is held, and
    // inside a change the news waits for the change lock's release like clipChanged.
    if (statusChanged)
        tellListeners(
            [this]
            {
                for (auto* listener : copyListeners())
                    listener->stateFileStatusChanged(*this);
            });
}

std::string AudioClip::replaceStateFile()
{
    // The state is written field by field: gathered in memory first, it reaches the file in a few large writes
    // instead of thousands of small ones, which every edit on the message thread would wait for.
    auto buffer = std::make_shared<files::MemoryStream>();
    try
    {
        if (!writeStateFile(buffer))
            return "the state could not be gathered";
    }
    catch (const std::exception& error)
    {
        return error.what();
    }

    const std::string partial = partialStatePath(statePath);
    files::deleteFile(partial);
    auto stream = std::make_shared<files::FileStream>();
    if (!stream->open(partial, files::FileStream::accessWrite, files::FileStream::createNew))
        return "cannot create " + partial;
    std::string failure;
    const char* data = buffer->getData();
    for (std::int64_t written = 0, size = buffer->getSize(); written < size && failure.empty();)
    {
        const int count = static_cast<int>(std::min<std::int64_t>(size - written, 1 << 24));
        if (stream->write(data + written, count) != count)
            failure = "the file did not take the whole state";
        written += count;
    }
    // It is the recovery file: it must be on the disk whole before it replaces the last good one.
    if (failure.empty() && !stream->sync())
        failure = "the state could not be put on the disk";
    stream->close();
    if (failure.empty() && std::rename(partial.c_str(), statePath.c_str()) != 0)
        failure = "cannot rename " + partial;
    if (!failure.empty())
        files::deleteFile(partial);
    return failure;
}

std::string AudioClip::getStateFileError() const
{
    std::lock_guard guard(stateStatusMutex);
    return stateFileError;
}

bool AudioClip::repairSplice(std::int64_t position, const ChannelSelection& channels)
{
    ChangeLock changeLock(*this);
    const AudioFormat clipFormat = getFormat();
    const int channelCount = clipFormat.getNumChannels();
    if (channelCount == 0 || !(clipFormat.sampleRate > 0.0))
        return false;
    const int length = getSpliceRepairLength(clipFormat.sampleRate);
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
    region->setFormat(clipFormat);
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
