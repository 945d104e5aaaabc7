#include "core/BaseTask.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/Timeline.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace timelineconcurrencytest
{

namespace
{
using kelm::BaseTask;
using kelm::Variant;
using kelm::editing::AudioBus;
using kelm::editing::Timeline;
using kelm::editing::TimelineClip;
using kelm::editing::TimelineTrack;

/** A task that commits a run of changes on the timeline's worker. */
class CommitTask : public BaseTask
{
public:
    CommitTask(Timeline& owner, int changeCount) : timeline(owner), changes(changeCount) {}
    void run() override
    {
        notifyStarted("Committing");
        for (int i = 0; i < changes; ++i)
        {
            timeline.beginChange(true, "Worker change");
            timeline.setTrackProperty(i % 2, TimelineTrack::gainProperty, Variant(static_cast<float>(-i)));
            const auto clip =
                std::make_shared<TimelineClip>(1, 10 * i, "w.wav", "w.peaks", kelm::test::makeFormat(2), 5);
            timeline.addClip(clip);
            timeline.removeClip(clip);
            timeline.endChange();
        }
        notifyCompleted();
    }

private:
    Timeline& timeline;
    const int changes;
};

/** Saves a state that takes as long as the mixdown needs for a few blocks, as a large plug-in's may, and counts
    the saves made while the saving thread holds the timeline's lock and the saves the mixdown could not get
    through. Measured in the mixdown's blocks, not in time: on a loaded machine both threads slow down together. */
class SlowStateProcessor : public kelm::audio::BaseAudioProcessor
{
public:
    /** Blocks the mixdown goes through while one save runs. */
    static constexpr int blocksPerSave = 3;
    /** Past this a save gives up waiting for the mixdown: it is shut out, not slow. */
    static constexpr auto stallLimit = std::chrono::seconds(20);

    SlowStateProcessor(const Timeline& owner, const std::atomic<int>& mixdownBlocks)
        : timeline(owner), blocks(mixdownBlocks)
    {
    }
    kelm::audio::Signal32 process(const kelm::audio::Signal32& input, bool) override { return input; }
    bool saveState(std::shared_ptr<kelm::files::BinaryOutputStream> stream) override
    {
        if (timeline.getLock().isHeldByCurrentThread())
            ++savesUnderLock;
        ++saves;
        const int target = blocks.load() + blocksPerSave;
        const auto giveUp = std::chrono::steady_clock::now() + stallLimit;
        // One stalled save shows the fault; the others need not wait as long again.
        while (savesThatStalledTheMixdown.load() == 0 && blocks.load() < target)
        {
            if (std::chrono::steady_clock::now() > giveUp)
                ++savesThatStalledTheMixdown;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return BaseAudioProcessor::saveState(std::move(stream));
    }
    std::string getName() const override { return "Slow state"; }

    std::atomic<int> saves{0};
    std::atomic<int> savesUnderLock{0};
    std::atomic<int> savesThatStalledTheMixdown{0};

private:
    const Timeline& timeline;
    const std::atomic<int>& blocks;
};

/** Hears every change with the mutex held and only counts, as a listener that posts would. */
class CountingListener : public Timeline::Listener
{
public:
    void timelineChanged(Timeline&) override { ++changes; }
    std::atomic<int> changes{0};
};

TEST(TimelineConcurrencyTest, EditsWorkerChangesAndLockedReadersNeverInterleave)
{
    kelm::test::ScopedTemporaryFolder temporaryFolder(kelm::test::makeTestFolder("timeline-threads"));
    Timeline timeline;
    timeline.setFormat(kelm::test::makeFormat(2));
    for (int i = 0; i < 2; ++i)
        timeline.insertTrack(i, std::make_shared<TimelineTrack>(kelm::test::makeFormat(2)));
    const auto moving = std::make_shared<TimelineClip>(0, 1000, "m.wav", "m.peaks", kelm::test::makeFormat(2), 100);
    timeline.addClip(moving);
    CountingListener listener;
    timeline.addListener(&listener);

    constexpr int workerChanges = 40;
    std::promise<void> finished;
    auto task = std::make_shared<CommitTask>(timeline, workerChanges);
    task->setCompletionCallback([&finished] { finished.set_value(); });
    std::atomic<bool> stop{false};

    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                std::lock_guard guard(timeline.getLock());
                std::int64_t end = 0;
                for (int t = 0; t < timeline.getNumTracks(); ++t)
                {
                    const auto track = timeline.getTrack(t);
                    for (const auto& clip : track->getClips())
                        end = std::max<std::int64_t>(end, clip->getTimelineRange().end);
                    static_cast<void>(track->getFloat(TimelineTrack::gainProperty, 0.0f));
                }
                EXPECT_EQ(end, timeline.getLength());
                static_cast<void>(timeline.getBus(0)->getChannelGains());
            }
        });

    auto done = finished.get_future();
    timeline.startTask(task);
    int edits = 0;
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    {
        timeline.moveClips({moving}, edits % 2 == 0 ? 10 : -10, edits % 2 == 0 ? 1 : -1);
        timeline.setBusProperty(0, AudioBus::gainProperty, Variant(static_cast<float>(-(edits % 12))));
        if (edits % 8 == 0)
        {
            timeline.beginChange(true, "Message-thread change");
            timeline.setClipProperty(*moving, TimelineClip::nameProperty, Variant(std::string("moved")));
            timeline.endChange();
        }
        ++edits;
    }
    stop.store(true);
    reader.join();

    EXPECT_GE(listener.changes.load(), workerChanges);
    EXPECT_EQ(static_cast<int>(timeline.getUndoSteps().size()), listener.changes.load());
    EXPECT_TRUE(timeline.undo(static_cast<int>(timeline.getUndoSteps().size())));
    for (int attempt = 0; attempt < 3000 && !timeline.getRunningTasks().empty(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(timeline.getRunningTasks().empty());
    timeline.removeListener(&listener);
}

TEST(TimelineConcurrencyTest, MixdownNeverWaitsWhileTheStateFileIsSerialised)
{
    kelm::test::ScopedTemporaryFolder temporaryFolder(kelm::test::makeTestFolder("timeline-state-wait"));
    const auto format = kelm::test::makeFormat(2, 48000.0);
    Timeline timeline;
    timeline.setFormat(format);
    constexpr int trackCount = 100;
    constexpr int clipsPerTrack = 100;
    for (int t = 0; t < trackCount; ++t)
    {
        timeline.insertTrack(t, std::make_shared<TimelineTrack>(format));
        for (int c = 0; c < clipsPerTrack; ++c)
            timeline.addClip(std::make_shared<TimelineClip>(t, 1000 * c, "c.wav", "c.peaks", format, 1000));
    }
    std::atomic<int> mixedBlocks{0};
    const auto slow = std::make_shared<SlowStateProcessor>(timeline, mixedBlocks);
    timeline.getBus(Timeline::masterBus)->getProcessor()->insertProcessor(0, slow);
    const auto edited = timeline.getTrack(0)->getClips().front();

    // Takes the lock once per block as the mixdown does, and edits a live clip and a bus meanwhile (which the
    // state file, written outside the lock, must not read).
    std::atomic<bool> stop{false};
    std::thread mixer(
        [&]
        {
            for (int block = 0; !stop.load(); ++block)
            {
                {
                    std::lock_guard guard(timeline.getLock());
                    static_cast<void>(timeline.getLength());
                    timeline.setClipProperty(*edited, TimelineClip::nameProperty, Variant(std::to_string(block)));
                    timeline.setBusProperty(Timeline::masterBus, AudioBus::gainProperty,
                                            Variant(static_cast<float>(-(block % 12))));
                }
                ++mixedBlocks;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

    // Each change gathers the state file when its hold of the lock ends.
    constexpr int gatherings = 4;
    for (int i = 0; i < gatherings; ++i)
    {
        timeline.beginChange(true, "Gain");
        timeline.setTrackProperty(i, TimelineTrack::gainProperty, Variant(static_cast<float>(-i)));
        timeline.endChange();
    }
    stop.store(true);
    mixer.join();

    EXPECT_EQ(slow->saves.load(), gatherings);
    EXPECT_EQ(slow->savesUnderLock.load(), 0);
    // Held across a save, the lock would keep the mixdown from the blocks that save waits for.
    EXPECT_EQ(slow->savesThatStalledTheMixdown.load(), 0);
}

TEST(TimelineConcurrencyTest, PendingClipFollowsItsTaskOnTheWorker)
{
    kelm::test::ScopedTemporaryFolder temporaryFolder(kelm::test::makeTestFolder("timeline-pending"));
    Timeline timeline;
    timeline.insertTrack(0, std::make_shared<TimelineTrack>(kelm::test::makeFormat(2)));
    std::promise<void> release;
    auto gate = release.get_future().share();

    class GatedTask : public BaseTask
    {
    public:
        explicit GatedTask(std::shared_future<void> gateToWait) : gate(std::move(gateToWait)) {}
        void run() override
        {
            notifyStarted("Preparing");
            for (int step = 1; step <= 10; ++step)
                setProgress(static_cast<float>(step * 5));
            gate.wait();
            notifyCompleted();
        }

    private:
        std::shared_future<void> gate;
    };
    auto task = std::make_shared<GatedTask>(gate);
    std::promise<void> completed;
    task->setCompletionCallback([&completed] { completed.set_value(); });
    auto clip = std::make_shared<TimelineClip>(0, 0, "p.wav", "p.peaks", kelm::test::makeFormat(2), 10, task);
    timeline.addClip(clip);
    timeline.startTask(task);
    EXPECT_TRUE(timeline.hasPendingClips());
    std::string status;
    float progress = 0.0f;
    // Reads race the worker's writes on purpose: the pair comes out consistent.
    for (int i = 0; i < 200; ++i)
    {
        if (!clip->getTaskState(status, progress))
        {
            EXPECT_TRUE(status.empty() || status == "Preparing");
        }
    }
    release.set_value();
    ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (int attempt = 0; attempt < 3000 && timeline.hasPendingClips(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(timeline.hasPendingClips());
    EXPECT_TRUE(clip->getTaskState(status, progress));
    EXPECT_EQ(progress, 100.0f);
}
} // namespace
} // namespace timelineconcurrencytest
