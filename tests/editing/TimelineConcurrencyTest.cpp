#include "core/BaseTask.h"
#include "editing/Timeline.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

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
