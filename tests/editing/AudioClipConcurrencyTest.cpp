#include "editing/AudioClip.h"

#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AudioProcessingReader.h"
#include "editing/ExportAudioTask.h"
#include "editing/ImportAudioTask.h"
#include "formats/AudioFileProperty.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/editing/ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace audioclipconcurrencytest
{

// The clip's threads meeting: its worker's tasks, the audio and editor threads reading, the message thread editing
// and undoing, cancels from anywhere. Run under the thread sanitizer (KELM_TSAN) these must stay report-free.
namespace
{
using namespace kelm;
using namespace kelm::audio;
using namespace std::chrono_literals;
using test::RecordingClipListener;

/** A task whose body is given by the test. */
class FunctionTask : public BaseTask
{
public:
    explicit FunctionTask(std::function<void(FunctionTask&)> taskBody) : body(std::move(taskBody)) {}
    void run() override { body(*this); }

private:
    std::function<void(FunctionTask&)> body;
};

std::shared_ptr<FunctionTask> makeTask(std::function<void(FunctionTask&)> body)
{
    return std::make_shared<FunctionTask>(std::move(body));
}

/** A decoder stand-in: marked samples and the file's metadata. */
class MetadataSource : public test::MarkedReader, public PropertyContainer
{
public:
    MetadataSource(int channels, std::int64_t frames, const std::string& title) : test::MarkedReader(channels, frames)
    {
        setString(files::AudioFileProperty::Title, title);
        setString(files::AudioFileProperty::Artist, "Artist of " + title);
    }
};

/** True when the job returns within the timeout. A job that does not (a deadlock) is left behind on its thread;
    it must hold shares of what it uses. */
bool returnsWithin(std::function<void()> job, std::chrono::seconds timeout)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread(
        [job = std::move(job), done]
        {
            job();
            done->set_value();
        })
        .detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}

/** True when another thread can open and close a change of the clip within a few seconds. */
bool anotherThreadCanChange(const std::shared_ptr<AudioClip>& clip)
{
    return returnsWithin(
        [clip]
        {
            if (clip->beginChange(false, "probe"))
                clip->endChange();
        },
        5s);
}

/** Once, from inside the first clipChanged it hears, checks that another thread can change the clip. */
class ChangeProbe : public AudioClip::Listener
{
public:
    explicit ChangeProbe(std::shared_ptr<AudioClip> clip) : probed(std::move(clip)) {}
    void clipChanged(AudioClip&) override
    {
        if (!asked.exchange(true))
            answer.set_value(anotherThreadCanChange(probed));
    }
    std::future<bool> result() { return answer.get_future(); }

private:
    std::shared_ptr<AudioClip> probed;
    std::atomic<bool> asked{false};
    std::promise<bool> answer;
};

/** Puts `frames` marked frames of every channel into the clip as one undoable step, on the calling thread. */
void fillClip(AudioClip& clip, int channels, int frames)
{
    const auto committed = test::writeRegion(clip.getStore(), test::makeMarkedSignal(channels, frames));
    ASSERT_EQ(static_cast<int>(committed.segments.size()), channels);
    ASSERT_TRUE(clip.beginChange(true, "Fill"));
    clip.setFormat(test::makeFormat(channels));
    for (int c = 0; c < channels; ++c)
        clip.insertSegment(clip.makeChannelSelection(c), 0, committed.segments[static_cast<std::size_t>(c)], c == 0);
    clip.endChange();
}

struct NoticeCase
{
    const char* name;
    /** Makes a change of the clip whose clipChanged the probe hears. */
    std::function<void(const std::shared_ptr<AudioClip>&)> change;
};

void PrintTo(const NoticeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClipNoticeTest : public testing::TestWithParam<NoticeCase>
{
};

// clipChanged and stateRestored were told while the notifying thread still held the clip's change lock, so a
// listener that waited for another thread's edit (a repaint that needs the message thread, which is opening a
// change) hung both. The news now waits until the lock is released.
TEST_P(ClipNoticeTest, ListenersHearOfAChangeAfterTheChangeLockIsReleased)
{
    auto clip = std::make_shared<AudioClip>();
    fillClip(*clip, 2, 5000);
    auto probe = std::make_unique<ChangeProbe>(clip);
    auto answer = probe->result();
    clip->addListener(probe.get());
    GetParam().change(clip);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "no clipChanged heard";
    const bool changed = answer.get();
    test::drainWorker(*clip);
    if (!changed)
    {
        // The probe's own change is still waiting and will tell the probe when it gets through: leave it be.
        static_cast<void>(probe.release());
        FAIL() << "a listener ran while the change lock was held";
    }
    clip->removeListener(probe.get());
}

INSTANTIATE_TEST_SUITE_P(Changes, ClipNoticeTest,
                         testing::Values(NoticeCase{"TaskCommitOnTheWorker",
                                                    [](const std::shared_ptr<AudioClip>& clip)
                                                    {
                                                        clip->startTask(makeTask(
                                                            [clip](FunctionTask& task)
                                                            {
                                                                task.notifyStarted("Cut on the worker");
                                                                clip->beginChange(true, "Cut");
                                                                clip->removeRange(clip->makeAllChannelsSelection(), 0,
                                                                                  10, true);
                                                                clip->endChange();
                                                                task.notifyCompleted();
                                                            }));
                                                    }},
                                         NoticeCase{"UndoOnTheCallersThread", [](const std::shared_ptr<AudioClip>& clip)
                                                    { ASSERT_TRUE(clip->undo()); }},
                                         NoticeCase{"ImportCommit",
                                                    [](const std::shared_ptr<AudioClip>& clip)
                                                    {
                                                        auto source =
                                                            std::make_shared<MetadataSource>(2, 1000, "Side A");
                                                        clip->startTask(std::make_shared<editing::ImportAudioTask>(
                                                            "Import", source, types::Range<long long>(0, 1000), clip,
                                                            clip->getLength(), nullptr));
                                                    }}),
                         [](const testing::TestParamInfo<NoticeCase>& row) { return std::string(row.param.name); });

// The import's metadata reached the clip's property listeners on the worker while it held the clip's change lock
// and the segment lock. They now hear it once the change has ended, in id order, and see the new value.
TEST(ClipPropertyTest, ImportMetadataIsAnnouncedAfterTheChangeLockIsReleased)
{
    struct Probe : PropertyContainer::Listener
    {
        std::shared_ptr<AudioClip> clip;
        std::vector<int> ids;
        bool valuesMatch = true;
        std::promise<bool> answer;
        void propertyChanged(int id, const Variant& value) override
        {
            const Variant stored = clip->getDocumentProperty(id);
            valuesMatch =
                valuesMatch && stored.is<std::string>() && stored.get<std::string>() == value.get<std::string>();
            ids.push_back(id);
            if (ids.size() == 1)
                answer.set_value(anotherThreadCanChange(clip));
        }
    };
    auto clip = std::make_shared<AudioClip>();
    clip->setDocumentProperty(files::AudioFileProperty::Title, Variant(std::string("Old title")));
    auto probe = std::make_unique<Probe>();
    probe->clip = clip;
    auto answer = probe->answer.get_future();
    clip->addListener(probe.get());
    RecordingClipListener events;
    clip->addListener(&events);
    auto source = std::make_shared<MetadataSource>(2, 1000, "New title");
    clip->startTask(std::make_shared<editing::ImportAudioTask>("Import", source, types::Range<long long>(0, 1000), clip,
                                                               0, nullptr));
    ASSERT_TRUE(events.waitForEnds(1, 60s));
    test::drainWorker(*clip);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    if (!answer.get())
    {
        static_cast<void>(probe.release());
        FAIL() << "a property listener ran while the change lock was held";
    }
    clip->removeListener(probe.get());
    clip->removeListener(&events);
    EXPECT_EQ(probe->ids, (std::vector<int>{files::AudioFileProperty::Title, files::AudioFileProperty::Artist}));
    EXPECT_TRUE(probe->valuesMatch);
    EXPECT_EQ(clip->getDocumentProperties().getString(files::AudioFileProperty::Title), "New title");
}

// A clip listener that started the next task, or looked at the task or the clip's pending list, from inside a
// task event never returned: the event came with the clip's hand-off mutex (and the task's) held.
TEST(ClipTaskEventTest, ListenerMayStartTheNextTaskAndLookAtTaskAndClip)
{
    struct Chaining : RecordingClipListener
    {
        std::shared_ptr<AudioClip> clip;
        std::shared_ptr<BaseTask> next;
        std::atomic<bool> sawPending{false};
        std::atomic<bool> sawStatus{false};
        void taskStarted(AudioClip& c, const std::shared_ptr<BaseTask>& task, const std::string& text) override
        {
            RecordingClipListener::taskStarted(c, task, text);
            sawPending = sawPending || c.isTaskPending(task.get());
            if (auto chained = std::exchange(next, nullptr))
                c.startTask(chained);
        }
        void taskCompleted(AudioClip& c, const std::shared_ptr<BaseTask>& task) override
        {
            sawStatus = sawStatus || task->getStatusText() == "first";
            // The clip has run the completion callback before any listener hears of the completion.
            if (task->getStatusText() == "first")
                callbacksSeen = callbacks->load();
            RecordingClipListener::taskCompleted(c, task);
        }
        std::atomic<int>* callbacks = nullptr;
        std::atomic<int> callbacksSeen{-1};
    };
    auto steps = [](const std::string& name)
    {
        return makeTask(
            [name](FunctionTask& task)
            {
                task.notifyStarted(name);
                task.setProgress(100.0f);
                task.notifyCompleted();
            });
    };
    auto shared = std::make_shared<Chaining>();
    shared->clip = std::make_shared<AudioClip>();
    shared->next = steps("second");
    shared->clip->addListener(shared.get());
    auto first = steps("first");
    std::atomic<int> callbacks{0};
    shared->callbacks = &callbacks;
    first->setCompletionCallback([&callbacks] { ++callbacks; });

    shared->clip->startTask(first);
    if (!shared->waitForEnds(2, 20s))
    {
        // Deadlocked: the worker is stuck, so the clip and listener are left to it.
        new std::shared_ptr<Chaining>(shared);
        FAIL() << "a listener calling back into the clip or the task deadlocked";
    }
    test::drainWorker(*shared->clip);
    EXPECT_TRUE(shared->sawPending.load());
    EXPECT_TRUE(shared->sawStatus.load());
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_EQ(shared->callbacksSeen.load(), 1);
    EXPECT_EQ(shared->eventsOfKind("completed").size(), 2u);
    shared->clip->removeListener(shared.get());
    shared->clip.reset();
}

// Events now reach the listeners with no lock held, so the clip's destructor must wait for an event on its way
// instead of relying on a lock: the listener is never called on a destroyed clip.
TEST(ClipTaskEventTest, DestroyingTheClipWaitsForAnEventOnItsWay)
{
    struct Blocking : AudioClip::Listener
    {
        std::promise<void> entered;
        std::shared_future<void> release;
        std::atomic<bool> inside{false};
        std::atomic<int> calls{0};
        void taskProgress(AudioClip& clip, const std::shared_ptr<BaseTask>&, const std::string&, float) override
        {
            if (calls++ > 0)
                return;
            inside = true;
            entered.set_value();
            release.wait();
            // The clip must still be whole here.
            EXPECT_GE(clip.getNumChannels(), 0);
            inside = false;
        }
    };
    std::promise<void> releasing;
    Blocking listener;
    listener.release = releasing.get_future().share();
    auto clip = std::make_unique<AudioClip>();
    AudioClip copy(*clip); // keeps the worker alive past the clip
    clip->addListener(&listener);
    auto task = makeTask(
        [](FunctionTask& t)
        {
            t.notifyStarted("long");
            t.setProgress(10.0f);
            t.setProgress(20.0f);
            t.notifyCancelled();
        });
    clip->startTask(task);
    listener.entered.get_future().wait();

    auto destroyed = std::async(std::launch::async, [&clip] { clip.reset(); });
    EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout) << "destroyed under a listener call";
    EXPECT_TRUE(listener.inside.load());
    releasing.set_value();
    destroyed.get();
    test::drainWorker(copy);
    EXPECT_EQ(listener.calls.load(), 1) << "an event reached the listener of a clip being destroyed";
}

/** Reads the clip the way the user interface does, from any thread: its document properties, and property
    listeners coming and going. */
class PropertyWatcher : public PropertyContainer::Listener
{
public:
    void propertyChanged(int, const Variant& value) override
    {
        if (value.is<std::string>())
            ++told;
    }
    std::atomic<int> told{0};
};

/** Waits for the end of one task it listens to. */
class EndWaiter : public BaseTask::Listener
{
public:
    void taskAborted(BaseTask*, const std::string& message) override { end(message.empty() ? "cancelled" : message); }
    void taskCompleted(BaseTask*) override { end("completed"); }
    std::string waitForEnd(std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, timeout, [&] { return !outcome.empty(); });
        return outcome.empty() ? "timed out" : outcome;
    }

private:
    void end(std::string text)
    {
        std::lock_guard lock(mutex);
        outcome = std::move(text);
        wake.notify_all();
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::string outcome;
};

/** An encoder stand-in that holds its second block until the task is cancelled (at most a minute), so the clip
    goes while the export is under way. */
class HoldingWriter : public BaseAudioWriter
{
public:
    int write(const Signal32& block) override
    {
        if (++blocks == 2)
        {
            holding = true;
            for (int waited = 0; waited < 60000 && !(task.load() != nullptr && task.load()->isCancelled()); ++waited)
                std::this_thread::sleep_for(1ms);
        }
        frames += block.getNumFrames();
        return block.getNumFrames();
    }
    std::atomic<const BaseTask*> task{nullptr};
    std::atomic<int> blocks{0};
    std::atomic<bool> holding{false};
    std::atomic<std::int64_t> frames{0};

    /** Waits until the export is inside its second block: progress alone may come before that block starts. */
    bool waitUntilHolding(std::chrono::seconds timeout) const
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!holding && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return holding;
    }
};

// The stress program, small: imports on the worker while two threads read audio and envelopes, the
// message thread edits and undoes and reads the metadata, and a third thread cancels every other import; then the
// clip is destroyed while an export reads it.
TEST(AudioClipStressTest, ImportReadEditUndoCancelAndDestroyDuringExport)
{
    constexpr int channels = 2;
    constexpr int imports = 6;
    constexpr std::int64_t importFrames = 70000; // two blocks each
    auto clip = std::make_shared<AudioClip>();
    RecordingClipListener events;
    clip->addListener(&events);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Playback and the editor's envelope: each reader belongs to one thread.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back(
            [&, r]
            {
                Signal32 block(channels, 1024);
                Signal32 minima(channels, 32);
                Signal32 maxima(channels, 32);
                std::int64_t position = r * 777;
                while (!stop)
                {
                    auto audio = clip->createAudioReader();
                    audio->setPosition(position);
                    audio->read(block);
                    position = (position + 4096) % (clip->getLength() + 1);
                    auto envelope = clip->createEnvelopeReader();
                    envelope->setPosition(position / envelope->getSamplesPerPeak());
                    envelope->read(minima, maxima);
                    std::this_thread::yield();
                }
            });
    // The user interface reading the title and watching the properties.
    PropertyWatcher watcher;
    std::atomic<int> titlesSeen{0};
    threads.emplace_back(
        [&]
        {
            while (!stop)
            {
                const Variant title = clip->getDocumentProperty(files::AudioFileProperty::Title);
                if (title.is<std::string>() && !title.get<std::string>().empty())
                    ++titlesSeen;
                clip->addListener(&watcher);
                const PropertyContainer all = clip->getDocumentProperties();
                clip->removeListener(&watcher);
                std::this_thread::yield();
            }
        });
    // Cancels from another thread.
    std::mutex cancelMutex;
    std::vector<std::shared_ptr<BaseTask>> toCancel;
    threads.emplace_back(
        [&]
        {
            while (!stop)
            {
                std::shared_ptr<BaseTask> task;
                {
                    std::lock_guard lock(cancelMutex);
                    if (!toCancel.empty())
                    {
                        task = toCancel.back();
                        toCancel.pop_back();
                    }
                }
                if (task)
                    task->cancel();
                std::this_thread::sleep_for(1ms);
            }
        });

    std::vector<std::shared_ptr<BaseTask>> started;
    int edits = 0;
    for (int i = 0; i < imports; ++i)
    {
        auto source = std::make_shared<MetadataSource>(channels, importFrames, "Track " + std::to_string(i));
        // As the wizard does: a track split named after the file where its audio begins.
        auto split = std::make_shared<AnchorSupport>();
        split->addAnchor(std::make_shared<Anchor>(AnchorType::TrackSplit, 0, 0));
        auto task = std::make_shared<editing::ImportAudioTask>(
            "Import", source, types::Range<long long>(0, importFrames), clip, clip->getLength(), split);
        clip->startTask(task);
        started.push_back(task);
        if (i % 2 == 1)
        {
            std::lock_guard lock(cancelMutex);
            toCancel.push_back(task);
        }
        // Message-thread edits, copies and undo while the import runs.
        if (clip->getLength() > 1000)
        {
            const SegmentedAudio copied = clip->copyRange(0, 1000);
            EXPECT_EQ(copied.getLength(), 1000);
            clip->beginChange(true, "Cut");
            clip->removeRange(clip->makeAllChannelsSelection(), 100, 200, true);
            clip->endChange();
            clip->undo();
            clip->redo();
            ++edits;
        }
        std::this_thread::sleep_for(2ms);
    }
    const bool allEnded = events.waitForEnds(imports, 120s);
    test::drainWorker(*clip);
    stop = true;
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(allEnded);

    for (const auto& task : started)
    {
        int ends = 0;
        for (const auto& event : events.getEvents())
            ends += event.task == task.get() && (event.kind == "completed" || event.kind == "aborted");
        EXPECT_EQ(ends, 1) << "every task ends exactly once";
        EXPECT_FALSE(clip->isTaskPending(task.get()));
    }
    const auto completed = events.eventsOfKind("completed");
    ASSERT_FALSE(completed.empty()) << "the even-numbered imports are never cancelled";
    EXPECT_EQ(clip->getChannelLength(0), clip->getChannelLength(1));
    const std::string title = clip->getDocumentProperty(files::AudioFileProperty::Title).get<std::string>();
    EXPECT_EQ(title.rfind("Track ", 0), 0u);
    RecordProperty("edits", edits);
    RecordProperty("titlesSeen", titlesSeen.load());

    // The clip goes while an export on its worker reads it; the export is cancelled, from the clip and from
    // another thread at once, and ends once.
    ASSERT_GT(clip->getLength(), 3 * 65536);
    EndWaiter exportEnd;
    auto writer = std::make_shared<HoldingWriter>();
    auto reader =
        std::make_shared<AudioProcessingReader>(clip->createAudioReader(), std::make_shared<CompositeAudioProcessor>());
    auto exportTask =
        std::make_shared<editing::ExportAudioTask>("Export", writer, reader, 0, clip->getLength(), &exportEnd);
    writer->task = exportTask.get();
    clip->startTask(exportTask);
    ASSERT_TRUE(writer->waitUntilHolding(60s));
    std::thread canceller([exportTask] { exportTask->cancel(); });
    clip->removeListener(&events);
    clip.reset();
    canceller.join();
    EXPECT_EQ(exportEnd.waitForEnd(60s), "cancelled");
    EXPECT_EQ(writer->blocks.load(), 2) << "the export stops at the block during which the clip went";
}
} // namespace
} // namespace audioclipconcurrencytest
