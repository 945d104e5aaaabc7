#include "editing/Timeline.h"
#include "core/BaseTask.h"
#include "core/Paths.h"
#include "editing/AudioCdLayout.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using kelm::BaseTask;
using kelm::Variant;
using kelm::editing::AudioBus;
using kelm::editing::Timeline;
using kelm::editing::TimelineClip;
using kelm::editing::TimelineClipList;
using kelm::editing::TimelineTrack;
using Range = TimelineClip::Range;

std::shared_ptr<TimelineClip> makeClip(int track, std::int64_t position, std::int64_t length = 100)
{
    return std::make_shared<TimelineClip>(track, position, "a.wav", "a.peaks", kelm::test::makeFormat(2), length);
}

/** A timeline with empty tracks, its state file in the test's own folder. */
class TimelineTest : public testing::Test
{
protected:
    void addTracks(Timeline& timeline, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(timeline.insertTrack(timeline.getNumTracks(),
                                             std::make_shared<TimelineTrack>(kelm::test::makeFormat(2))));
    }

    std::string folder = kelm::test::makeTestFolder("timeline");
    kelm::test::ScopedTemporaryFolder temporaryFolder{folder};
};

int countThreads()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST_F(TimelineTest, NewTimelineHasTwoBusesTheDefaultsAndNoStateFileYet)
{
    Timeline timeline;
    EXPECT_EQ(timeline.getNumTracks(), 0);
    EXPECT_EQ(timeline.getLength(), 0);
    ASSERT_EQ(timeline.getNumBuses(), 2);
    EXPECT_EQ(timeline.getBus(0)->getString(AudioBus::nameProperty), "Master");
    EXPECT_EQ(timeline.getBus(1)->getString(AudioBus::nameProperty), "Auxillary");
    EXPECT_EQ(timeline.getBus(2), nullptr);
    EXPECT_EQ(timeline.getBus(-1), nullptr);
    EXPECT_EQ(timeline.getFloat(Timeline::tempoProperty), 120.0f);
    EXPECT_EQ(timeline.getInt(3), 4);
    EXPECT_EQ(timeline.getInt(4), 4);
    EXPECT_FALSE(timeline.getBool(Timeline::showClipNamesProperty, true));
    EXPECT_EQ(timeline.getString(Timeline::mediaFolderProperty, "x"), "");
    EXPECT_EQ(timeline.getFormat(), kelm::audio::AudioFormat{});
    EXPECT_EQ(timeline.getTrack(-1), nullptr);
    EXPECT_EQ(timeline.getTrack(0), nullptr);
    EXPECT_NE(timeline.createAudioReader(), nullptr);
    EXPECT_EQ(timeline.createEnvelopeReader(), nullptr);
    EXPECT_EQ(timeline.getStateFilePath().rfind(folder + "/session", 0), 0u);
    EXPECT_FALSE(kelm::files::fileExists(timeline.getStateFilePath()));
}

TEST_F(TimelineTest, StateFileAppearsWithTheFirstChangeAndGoesWithTheTimeline)
{
    std::string path;
    {
        Timeline timeline;
        path = timeline.getStateFilePath();
        timeline.beginChange(true, "Edit");
        timeline.setTimelineProperty(0, Variant(std::string("notes")));
        EXPECT_FALSE(kelm::files::fileExists(path)) << "written when the change ends";
        timeline.endChange();
        EXPECT_TRUE(kelm::files::fileExists(path));
    }
    EXPECT_FALSE(kelm::files::fileExists(path));
}

TEST_F(TimelineTest, FoldersLieUnderTheMediaFolder)
{
    Timeline timeline;
    timeline.setTimelineProperty(Timeline::mediaFolderProperty, Variant(std::string("/media/session")));
    EXPECT_EQ(timeline.getAudioFilesFolder(), "/media/session/Audio Files/");
    EXPECT_EQ(timeline.getPeakFilesFolder(), "/media/session/Peak Files/");
}

TEST_F(TimelineTest, ClipMovesStayInsideFrameZeroAndTheTracks)
{
    struct Row
    {
        std::int64_t timeDelta;
        int trackDelta;
        std::int64_t expectedTime;
        int expectedTrack;
    };
    for (const Row& row : {Row{-300, 0, -100, 0}, Row{0, 3, 0, 0}, Row{0, -5, 0, -1}, Row{50, -1, 50, -1}})
    {
        Timeline timeline;
        addTracks(timeline, 3);
        const auto first = makeClip(1, 100);
        const auto second = makeClip(2, 500);
        ASSERT_TRUE(timeline.addClip(first));
        ASSERT_TRUE(timeline.addClip(second));
        ASSERT_TRUE(timeline.moveClips({first, second}, row.timeDelta, row.trackDelta));
        EXPECT_EQ(first->getTimelineRange().start, 100 + row.expectedTime);
        EXPECT_EQ(second->getTimelineRange().start, 500 + row.expectedTime);
        EXPECT_EQ(first->getTrackIndex(), 1 + row.expectedTrack);
        EXPECT_EQ(second->getTrackIndex(), 2 + row.expectedTrack);
        EXPECT_EQ(timeline.getTrack(first->getTrackIndex())->getClips().front(), first);
        EXPECT_EQ(timeline.getTrack(second->getTrackIndex())->getClips().back(), second);
    }
}

TEST_F(TimelineTest, EditsNamingNoTrackChangeNothing)
{
    Timeline timeline;
    addTracks(timeline, 1);
    const auto onTrack = makeClip(0, 10);
    ASSERT_TRUE(timeline.addClip(onTrack));
    const auto stray = makeClip(5, 10);
    EXPECT_FALSE(timeline.addClip(stray));
    EXPECT_FALSE(timeline.addClip(nullptr));
    EXPECT_FALSE(timeline.removeClip(stray));
    EXPECT_FALSE(timeline.setClipTimelineRange(stray, {0, 5}));
    EXPECT_FALSE(timeline.moveClips({onTrack, stray}, 100, 0));
    EXPECT_EQ(onTrack->getTimelineRange(), Range(10, 110));
    EXPECT_FALSE(timeline.insertTrack(5, std::make_shared<TimelineTrack>(kelm::test::makeFormat(2))));
    EXPECT_FALSE(timeline.removeTrack(1));
    EXPECT_FALSE(timeline.setTrackProperty(1, 1, Variant(std::string("x"))));
    EXPECT_FALSE(timeline.setBusProperty(2, 1, Variant(1.0f)));
    EXPECT_EQ(timeline.getNumTracks(), 1);
}

TEST_F(TimelineTest, TimelineRangeChangesKeepTheTrackSortedAndSetTheLength)
{
    Timeline timeline;
    addTracks(timeline, 1);
    const auto a = makeClip(0, 100);
    const auto b = makeClip(0, 200);
    timeline.addClip(a);
    timeline.addClip(b);
    ASSERT_TRUE(timeline.setClipTimelineRange(a, {300, 700}));
    EXPECT_EQ(timeline.getTrack(0)->getClips(), (TimelineClipList{b, a}));
    EXPECT_EQ(timeline.getLength(), 700);
    EXPECT_EQ(timeline.findClip(a->getId()), a);
    EXPECT_EQ(timeline.findClip(kelm::Guid{}), nullptr);
}

TEST_F(TimelineTest, InsertingAndRemovingTracksRenumbersTheClipsBehind)
{
    Timeline timeline;
    addTracks(timeline, 2);
    const auto onFirst = makeClip(0, 0);
    const auto onSecond = makeClip(1, 0);
    timeline.addClip(onFirst);
    timeline.addClip(onSecond);
    const auto inserted = std::make_shared<TimelineTrack>(kelm::test::makeFormat(2));
    ASSERT_TRUE(timeline.insertTrack(1, inserted));
    EXPECT_EQ(timeline.indexOfTrack(inserted), 1);
    EXPECT_EQ(onFirst->getTrackIndex(), 0);
    EXPECT_EQ(onSecond->getTrackIndex(), 2);
    ASSERT_TRUE(timeline.removeTrack(0));
    EXPECT_EQ(onSecond->getTrackIndex(), 1);
    EXPECT_EQ(timeline.indexOfTrack(nullptr), -1);
}

TEST_F(TimelineTest, ClipGroupGivesItsMembersWithGapsForDeletedOnes)
{
    Timeline timeline;
    addTracks(timeline, 1);
    const auto a = makeClip(0, 0);
    const auto b = makeClip(0, 200);
    const auto loner = makeClip(0, 400);
    for (const auto& clip : {a, b, loner})
        timeline.addClip(clip);
    ASSERT_TRUE(timeline.addClipGroup({b->getId(), a->getId()}));
    EXPECT_EQ(timeline.getClipGroup(a), (TimelineClipList{b, a}));
    EXPECT_EQ(timeline.getClipGroup(loner), (TimelineClipList{loner}));
    timeline.removeClip(b);
    EXPECT_EQ(timeline.getClipGroup(a), (TimelineClipList{nullptr, a}));
    EXPECT_FALSE(timeline.addClipGroup(std::vector<kelm::Guid>(32768)));
}

TEST_F(TimelineTest, UndoRestoresNewTrackObjectsAndLeavesBusesAlone)
{
    Timeline timeline;
    addTracks(timeline, 1);
    const auto oldTrack = timeline.getTrack(0);
    timeline.beginChange(true, "Add clip");
    const auto clip = makeClip(0, 100);
    timeline.addClip(clip);
    timeline.endChange();
    timeline.setBusProperty(0, AudioBus::gainProperty, Variant(-3.0f));

    ASSERT_TRUE(timeline.undo());
    EXPECT_TRUE(timeline.getTrack(0)->getClips().empty());
    EXPECT_NE(timeline.getTrack(0), oldTrack);
    EXPECT_EQ(timeline.getBus(0)->getFloat(AudioBus::gainProperty), -3.0f);

    ASSERT_TRUE(timeline.redo());
    ASSERT_EQ(timeline.getTrack(0)->getClips().size(), 1u);
    const auto restored = timeline.getTrack(0)->getClips()[0];
    EXPECT_NE(restored, clip);
    EXPECT_EQ(restored->getId(), clip->getId());
    EXPECT_EQ(restored->getMediaSource(), clip->getMediaSource());
    EXPECT_EQ(restored->getTimelineRange(), Range(100, 200));
}

TEST_F(TimelineTest, ForeignSnapshotIsRefusedAndChangesNothing)
{
    Timeline timeline;
    addTracks(timeline, 1);
    timeline.addClip(makeClip(0, 10));
    kelm::editing::AudioCdLayout layout;
    try
    {
        timeline.setState(layout.getState(), {});
        FAIL() << "a CD layout is no timeline";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Variant::get: Invalid type exception.");
    }
    EXPECT_EQ(timeline.getTrack(0)->getClips().size(), 1u);
}

TEST_F(TimelineTest, SoloOfAnotherTypeThrows)
{
    Timeline timeline;
    addTracks(timeline, 2);
    EXPECT_FALSE(timeline.isAnyTrackSoloed());
    timeline.setTrackProperty(1, TimelineTrack::soloProperty, Variant(true));
    EXPECT_TRUE(timeline.isAnyTrackSoloed());
    timeline.setTrackProperty(0, TimelineTrack::soloProperty, Variant(1));
    EXPECT_THROW(timeline.isAnyTrackSoloed(), std::runtime_error);
}

TEST_F(TimelineTest, SnapshotsStartNoThreadsAndOwnNoFiles)
{
    Timeline timeline;
    addTracks(timeline, 2);
    timeline.addClip(makeClip(0, 0));
    const int before = countThreads();
    std::vector<Variant> snapshots;
    for (int i = 0; i < 1000; ++i)
        snapshots.push_back(timeline.getState());
    EXPECT_EQ(countThreads(), before);
    EXPECT_TRUE(snapshots.back().get<Timeline>().getStateFilePath().empty());
    EXPECT_EQ(snapshots.back().get<Timeline>().getTrack(0)->getClips().size(), 1u);

    for (int i = 0; i < 20; ++i)
    {
        timeline.beginChange(true, "Move");
        timeline.moveClips(timeline.getTrack(0)->getClips(), 1, 0);
        timeline.endChange();
    }
    ASSERT_TRUE(timeline.undo(20));
    EXPECT_EQ(timeline.getTrack(0)->getClips()[0]->getTimelineRange().start, 0);
    ASSERT_TRUE(timeline.redo(20));
    EXPECT_EQ(timeline.getTrack(0)->getClips()[0]->getTimelineRange().start, 20);
    EXPECT_EQ(countThreads(), before);
}

class RecordingListener : public Timeline::Listener
{
public:
    void timelineChanged(Timeline&) override { ++changes; }
    int changes = 0;
};

TEST_F(TimelineTest, ListenersHearEveryCompletedChangeUndoAndRedo)
{
    Timeline timeline;
    RecordingListener listener;
    timeline.addListener(&listener);
    timeline.beginChange(true, "Tempo");
    timeline.beginChange(true, "Inner");
    timeline.setTimelineProperty(Timeline::tempoProperty, Variant(90.0f));
    timeline.endChange();
    timeline.endChange();
    EXPECT_EQ(listener.changes, 2);
    EXPECT_FALSE(timeline.endChange()) << "no change open";
    timeline.undo();
    EXPECT_EQ(timeline.getFloat(Timeline::tempoProperty), 120.0f);
    timeline.removeListener(&listener);
    timeline.redo();
    EXPECT_EQ(listener.changes, 3);
}

/** A task whose body runs a function. */
class FunctionTask : public BaseTask
{
public:
    explicit FunctionTask(std::function<void(FunctionTask&)> body) : work(std::move(body)) {}
    void run() override
    {
        notifyStarted("Working");
        work(*this);
    }

private:
    std::function<void(FunctionTask&)> work;
};

TEST_F(TimelineTest, TasksRunInOrderAndOnlyCompletedOnesCallBack)
{
    Timeline timeline;
    std::vector<int> order;
    std::mutex orderMutex;
    std::promise<void> allDone;
    auto record = [&](int value)
    {
        std::lock_guard guard(orderMutex);
        order.push_back(value);
    };
    std::vector<std::shared_ptr<FunctionTask>> tasks;
    for (int i = 0; i < 3; ++i)
    {
        tasks.push_back(std::make_shared<FunctionTask>(
            [&, i](FunctionTask& task)
            {
                record(i);
                if (i == 1)
                    task.notifyFailed("broken");
                else
                    task.notifyCompleted();
            }));
        tasks.back()->setCompletionCallback([&, i] { record(10 + i); });
    }
    // The last callback starts a task of its own: no lock of the timeline is held while it runs.
    tasks[2]->setCompletionCallback(
        [&]
        {
            record(12);
            timeline.startTask(std::make_shared<FunctionTask>(
                [&](FunctionTask& task)
                {
                    task.notifyCompleted();
                    allDone.set_value();
                }));
        });
    for (const auto& task : tasks)
        timeline.startTask(task);
    ASSERT_EQ(allDone.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (int attempt = 0; attempt < 3000 && !timeline.getRunningTasks().empty(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(timeline.getRunningTasks().empty());
    std::lock_guard guard(orderMutex);
    EXPECT_EQ(order, (std::vector<int>{0, 10, 1, 2, 12}));
}

TEST_F(TimelineTest, ClipListTravelsInAVariant)
{
    const TimelineClipList clips{makeClip(0, 0), makeClip(0, 5)};
    const Variant carried(clips);
    EXPECT_EQ(carried.get<TimelineClipList>(), clips);
}
} // namespace
