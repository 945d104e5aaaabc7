/*
 * Checks the timeline as an edited document: its defaults, the limits on edits, undo and redo,
 * listeners, and tasks run in the background. Most tests build a timeline in a temporary folder,
 * edit it through its own methods and look at the tracks and clips that result. An edit becomes an
 * undo step when it is made between beginChange and endChange, and a step holds the state from
 * before its change. Undo and redo put new track and clip objects in place, so the tests look
 * clips up again after them. The text from describe serves as the measure of whether a state came
 * back exactly.
 */
#include "editing/Timeline.h"
#include "core/BaseTask.h"
#include "core/Paths.h"
#include "editing/AudioCdLayout.h"
#include "tests/editing/EditingTestSupport.h"
#include "tests/support/ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace timelinetest
{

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

// The clip covers position to position + length, so makeClip(0, 10) spans frames 10 to 110. The
// same two paths are used for every clip, so clips are told apart by id, name or pointer.
std::shared_ptr<TimelineClip> makeClip(int track, std::int64_t position, std::int64_t length = 100)
{
    return std::make_shared<TimelineClip>(track, position, "a.wav", "a.peaks", kelm::test::makeFormat(2), length);
}

/** A timeline with empty tracks, its state file in the test's own folder. */
class TimelineTest : public testing::Test
{
protected:
    // Appends by inserting at the current count, the highest index insertTrack is given here with
    // success. A failed ASSERT leaves only this helper, not the test that called it.
    void addTracks(Timeline& timeline, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(timeline.insertTrack(timeline.getNumTracks(),
                                             std::make_shared<TimelineTrack>(kelm::test::makeFormat(2))));
    }

    // Declared before temporaryFolder, which is built from it.
    std::string folder = kelm::test::makeTestFolder("timeline");
    kelm::test::ScopedTemporaryFolder temporaryFolder{folder};
};

TEST_F(TimelineTest, NewTimelineHasTwoBusesTheDefaultsAndNoStateFileYet)
{
    Timeline timeline;
    EXPECT_EQ(timeline.getNumTracks(), 0);
    EXPECT_EQ(timeline.getLength(), 0);
    ASSERT_EQ(timeline.getNumBuses(), 2);
    EXPECT_EQ(timeline.getBus(0)->getString(AudioBus::nameProperty), "Master");
    EXPECT_EQ(timeline.getBus(1)->getString(AudioBus::nameProperty), "Auxillary");
    // An index outside the list, on either side, gives null and not an error; the same holds for
    // tracks below.
    EXPECT_EQ(timeline.getBus(2), nullptr);
    EXPECT_EQ(timeline.getBus(-1), nullptr);
    EXPECT_EQ(timeline.getFloat(Timeline::tempoProperty), 120.0f);
    EXPECT_EQ(timeline.getInt(3), 4);
    EXPECT_EQ(timeline.getInt(4), 4);
    // The fallback passed in differs from the expected value, here and for the media folder below,
    // so a property that was not stored at all would show.
    EXPECT_FALSE(timeline.getBool(Timeline::showClipNamesProperty, true));
    EXPECT_EQ(timeline.getString(Timeline::mediaFolderProperty, "x"), "");
    EXPECT_EQ(timeline.getFormat(), kelm::audio::AudioFormat{});
    EXPECT_EQ(timeline.getTrack(-1), nullptr);
    EXPECT_EQ(timeline.getTrack(0), nullptr);
    // A timeline without tracks can still be played, but there is no envelope reader for it.
    EXPECT_NE(timeline.createAudioReader(), nullptr);
    EXPECT_EQ(timeline.createEnvelopeReader(), nullptr);
    // rfind limited to position 0 tests whether the path starts with this text; the rest of the
    // name is left open.
    EXPECT_EQ(timeline.getStateFilePath().rfind(folder + "/session", 0), 0u);
    EXPECT_FALSE(kelm::files::fileExists(timeline.getStateFilePath()));
}

TEST_F(TimelineTest, StateFileAppearsWithTheFirstChangeAndGoesWithTheTimeline)
{
    // Kept outside the block, because the timeline is destroyed at its end and the path is needed
    // afterwards.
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
    // The media folder is given without a closing slash; the folders made from it carry one.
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
    // The clips move as a group, and the part of a delta that would take one of them out of bounds
    // is cut for both. By -300 frames the clip at 100 can only go back 100, so the other goes from
    // 500 to 400. The second clip is on the last of three tracks, so +3 becomes 0; the first is on
    // track 1, so -5 becomes -1. The last row fits and is taken as it is.
    for (const Row& row : {Row{-300, 0, -100, 0}, Row{0, 3, 0, 0}, Row{0, -5, 0, -1}, Row{50, -1, 50, -1}})
    {
        Timeline timeline;
        addTracks(timeline, 3);
        const auto first = makeClip(1, 100);
        const auto second = makeClip(2, 500);
        ASSERT_TRUE(timeline.addClip(first));
        ASSERT_TRUE(timeline.addClip(second));
        // Succeeds even when the limits leave nothing to move, as in the second row.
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
    // One clip without a track refuses the whole move: the valid clip stays at 10 to 110 instead
    // of going on by 100.
    EXPECT_FALSE(timeline.moveClips({onTrack, stray}, 100, 0));
    EXPECT_EQ(onTrack->getTimelineRange(), Range(10, 110));
    // With one track, indices 0 and 1 can be inserted at, and 5 would leave a gap.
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
    // Clip a goes from 100 to 300, behind b at 200, and grows from 100 to 400 frames. The track's
    // order becomes b, a, and the timeline's length is the end of its last clip, 700.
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
    // Inserting at 1 pushes the second track to 2, and its clip's index has to follow. Removing
    // track 0 then brings it back to 1.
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
    // The ids are given against the order in time, to show that a group keeps its own order.
    ASSERT_TRUE(timeline.addClipGroup({b->getId(), a->getId()}));
    EXPECT_EQ(timeline.getClipGroup(a), (TimelineClipList{b, a}));
    // A clip in no group comes back as a group of one.
    EXPECT_EQ(timeline.getClipGroup(loner), (TimelineClipList{loner}));
    timeline.removeClip(b);
    // A deleted member leaves null in its place, so callers have to test each entry.
    EXPECT_EQ(timeline.getClipGroup(a), (TimelineClipList{nullptr, a}));
    // One more than a signed 16-bit number holds, which is the width of the member count in the
    // state file.
    EXPECT_FALSE(timeline.addClipGroup(std::vector<kelm::Guid>(32768)));
}

TEST_F(TimelineTest, UndoRestoresNewTrackObjectsAndLeavesBusesAlone)
{
    Timeline timeline;
    addTracks(timeline, 1);
    // Holding the old track keeps its address from being used again, so the comparison after undo
    // is a true one.
    const auto oldTrack = timeline.getTrack(0);
    timeline.beginChange(true, "Add clip");
    const auto clip = makeClip(0, 100);
    timeline.addClip(clip);
    timeline.endChange();
    // Set after the change has ended, so undo would wipe it out if buses were part of what a step
    // restores.
    timeline.setBusProperty(0, AudioBus::gainProperty, Variant(-3.0f));

    ASSERT_TRUE(timeline.undo());
    EXPECT_TRUE(timeline.getTrack(0)->getClips().empty());
    EXPECT_NE(timeline.getTrack(0), oldTrack);
    EXPECT_EQ(timeline.getBus(0)->getFloat(AudioBus::gainProperty), -3.0f);

    ASSERT_TRUE(timeline.redo());
    ASSERT_EQ(timeline.getTrack(0)->getClips().size(), 1u);
    // Redo gives a new clip object with the old id and the same media source. A pointer kept
    // across undo or redo no longer names the clip on the track; the id still does.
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
        // The snapshot is a Variant holding another type, and taking a timeline out of it throws
        // before the current state is touched.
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
    // The number 1 is not converted to a bool. It is put on track 0, ahead of the soloed track 1,
    // so that a search stopping at the first solo still meets it.
    timeline.setTrackProperty(0, TimelineTrack::soloProperty, Variant(1));
    EXPECT_THROW(timeline.isAnyTrackSoloed(), std::runtime_error);
}

TEST_F(TimelineTest, SnapshotsStartNoThreadsAndOwnNoFiles)
{
    Timeline timeline;
    addTracks(timeline, 2);
    timeline.addClip(makeClip(0, 0));
    // Counted by what this thread starts: the process's thread count also moves when an earlier test's thread ends.
    const kelm::test::ThreadStartCounter threads;
    // All thousand snapshots stay alive together, so any thread or file belonging to a snapshot
    // would add up.
    std::vector<Variant> snapshots;
    for (int i = 0; i < 1000; ++i)
        snapshots.push_back(timeline.getState());
    EXPECT_EQ(threads.started(), 0);
    EXPECT_TRUE(snapshots.back().get<Timeline>().getStateFilePath().empty());
    EXPECT_EQ(snapshots.back().get<Timeline>().getTrack(0)->getClips().size(), 1u);

    // Twenty moves by one frame take the clip from 0 to 20; undo and redo then cross all twenty
    // steps in one call. The thread count at the end covers the changes, the undo and the redo
    // too.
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
    EXPECT_EQ(threads.started(), 0);
}

/** What undo has to bring back: every track's settings and every clip's place and properties, in track order. */
std::string describe(const Timeline& timeline)
{
    // Held for the whole walk, so the text shows one state even if another thread edits. Buses are
    // left out because undo does not restore them.
    std::lock_guard guard(timeline.getLock());
    std::ostringstream text;
    for (int index = 0; index < timeline.getNumTracks(); ++index)
    {
        const auto track = timeline.getTrack(index);
        text << "track " << track->getString(TimelineTrack::nameProperty) << " gain "
             << track->getFloat(TimelineTrack::gainProperty) << " sends";
        for (const float send : track->getSends())
            text << ' ' << send;
        if (const auto* curve = track->findAutomationCurve(TimelineTrack::AutomationCurveId::gain))
            for (const auto& point : curve->getPoints())
                text << " point " << point.position << '/' << point.value;
        text << '\n';
        for (const auto& clip : track->getClips())
            text << "  clip " << clip->getString(TimelineClip::nameProperty) << " on " << clip->getTrackIndex()
                 << " at " << clip->getTimelineRange().start << ".." << clip->getTimelineRange().end << " source "
                 << clip->getSourceRange().start << ".." << clip->getSourceRange().end << " offset "
                 << clip->getSourceOffset() << '\n';
    }
    return text.str();
}

/** Two named tracks of two named clips each, a gain curve on the first. */
void addSession(Timeline& timeline)
{
    // The index 2 * index + slot puts a and b on the first track, c and d on the second, at frames
    // 0 and 1000 of each.
    const char* names[] = {"a", "b", "c", "d"};
    for (int index = 0; index < 2; ++index)
    {
        auto track = std::make_shared<TimelineTrack>(kelm::test::makeFormat(2));
        track->setString(TimelineTrack::nameProperty, "track " + std::to_string(index));
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto clip = makeClip(index, 1000 * slot);
            clip->setString(TimelineClip::nameProperty, names[2 * index + slot]);
            // Added to the track before the timeline has it, so the clip's track index must
            // already be the one the track will get.
            track->addClip(clip);
        }
        timeline.insertTrack(index, std::move(track));
    }
    kelm::audio::AutomationCurve curve;
    curve.addPoint({0.0, -3.0f, 0.0f, 0.0f});
    timeline.getTrack(0)->setAutomationCurve(TimelineTrack::AutomationCurveId::gain, curve);
}

// Looks the clip up anew at each call, as undo and redo replace the objects. The slot counts in
// the track's order by time and has to exist, since it is not checked.
std::shared_ptr<TimelineClip> clipAt(const Timeline& timeline, int track, std::size_t slot)
{
    return timeline.getTrack(track)->getClips()[slot];
}

// Steps share the frozen copies of whatever a change left alone, so each kind of edit, including those made in place
// by a caller holding the lock, has to yield a step of its own that undo and redo bring back exactly.
TEST_F(TimelineTest, EveryKindOfEditIsUndoneAndRedoneExactly)
{
    using Edit = std::function<void(Timeline&)>;
    // The edits run one after another on the same timeline, so later ones count on earlier ones:
    // slot 2 on the first track, removed near the end, exists only because the second edit moved a
    // third clip there.
    const std::vector<std::pair<std::string, Edit>> edits = {
        {"move a clip", [](Timeline& t) { t.moveClips({clipAt(t, 0, 0)}, 50, 0); }},
        {"move a clip to another track", [](Timeline& t) { t.moveClips({clipAt(t, 1, 1)}, 0, -1); }},
        {"rename a clip", [](Timeline& t) { t.setClipProperty(*clipAt(t, 0, 1), 2, Variant(std::string("e"))); }},
        {"trim a clip",
         [](Timeline& t) {
             t.setClipTimelineRange(clipAt(t, 1, 0), {20, 80});
         }},
        {"offset and source range in place",
         [](Timeline& t)
         {
             // These calls go straight to the clip and pass by the timeline's edit methods. The
             // change has to find them without being told, and the lock keeps other threads out
             // meanwhile.
             std::lock_guard guard(t.getLock());
             clipAt(t, 0, 0)->setSourceRange({10, 60});
             clipAt(t, 0, 0)->setSourceOffset(7);
         }},
        {"track gain", [](Timeline& t) { t.setTrackProperty(1, TimelineTrack::gainProperty, Variant(-6.0f)); }},
        {"curve point in place",
         [](Timeline& t)
         {
             std::lock_guard guard(t.getLock());
             t.getTrack(0)->findAutomationCurve(TimelineTrack::AutomationCurveId::gain)->addPoint({500.0, -9.0f});
         }},
        {"send in place",
         [](Timeline& t)
         {
             std::lock_guard guard(t.getLock());
             t.getTrack(1)->setAuxSend(0.5f);
         }},
        {"remove a clip", [](Timeline& t) { t.removeClip(clipAt(t, 0, 2)); }},
        {"insert a track before the others",
         [](Timeline& t) { t.insertTrack(0, std::make_shared<TimelineTrack>(kelm::test::makeFormat(2))); }},
    };

    Timeline timeline;
    addSession(timeline);
    // states[i] is the text after i edits, so ten edits give eleven entries.
    std::vector<std::string> states{describe(timeline)};
    for (const auto& [name, edit] : edits)
    {
        timeline.beginChange(true, name);
        edit(timeline);
        timeline.endChange();
        states.push_back(describe(timeline));
        // An edit that the text does not show would make the undo and redo checks below pass
        // without proving anything.
        ASSERT_NE(states.back(), states[states.size() - 2]) << name << " changed nothing";
    }
    // The decrement inside the test lets an unsigned counter run from 9 down to 0 without
    // wrapping. Undoing edit 9 has to give states[9], the text from before it.
    for (std::size_t step = edits.size(); step-- > 0;)
    {
        ASSERT_TRUE(timeline.undo());
        EXPECT_EQ(describe(timeline), states[step]) << "undoing " << edits[step].first;
    }
    for (std::size_t step = 0; step < edits.size(); ++step)
    {
        // Redoing edit 0 gives states[1], the text from after it.
        ASSERT_TRUE(timeline.redo());
        EXPECT_EQ(describe(timeline), states[step + 1]) << "redoing " << edits[step].first;
    }
}

// A restored clip or track is a live copy: editing it in place must not reach the step it came from or the older
// steps that share that step's copies.
TEST_F(TimelineTest, EditsAfterUndoLeaveEveryStepAsItWas)
{
    Timeline timeline;
    addSession(timeline);
    std::vector<std::string> states{describe(timeline)};
    for (int step = 0; step < 4; ++step)
    {
        timeline.beginChange(true, "Move");
        timeline.moveClips({clipAt(timeline, 1, 0)}, 10, 0);
        timeline.endChange();
        states.push_back(describe(timeline));
    }
    // Four moves took the clip from 0 to 40 in steps of 10; undoing two leaves it at 20, which is
    // states[2], with two older steps still to undo.
    ASSERT_TRUE(timeline.undo(2));
    ASSERT_EQ(describe(timeline), states[2]);
    {
        // Edits everything the description covers most directly, in place and with no change open,
        // so no step is made here.
        std::lock_guard guard(timeline.getLock());
        for (int track = 0; track < 2; ++track)
            for (const auto& clip : timeline.getTrack(track)->getClips())
            {
                clip->setTimelineRange({5000, 5100});
                clip->setSourceOffset(3);
                clip->setString(TimelineClip::nameProperty, "edited");
            }
        timeline.getTrack(0)->findAutomationCurve(TimelineTrack::AutomationCurveId::gain)->addPoint({1.0, 0.0f});
        timeline.getTrack(1)->setString(TimelineTrack::nameProperty, "edited");
    }
    const std::string edited = describe(timeline);

    timeline.beginChange(true, "Move after the edits");
    timeline.moveClips({clipAt(timeline, 0, 0)}, 1, 0);
    timeline.endChange();
    // The step holds the state from just before its change, including edits made outside any
    // change. Undo therefore gives the edited text and not states[2].
    ASSERT_TRUE(timeline.undo());
    EXPECT_EQ(describe(timeline), edited);
    // The two older steps follow, states[1] and then states[0]. A clip or track shared with the
    // edited copies would show the name "edited" or frame 5000 here.
    for (std::size_t step = 2; step-- > 0;)
    {
        ASSERT_TRUE(timeline.undo());
        EXPECT_EQ(describe(timeline), states[step]) << "step " << step;
    }
}

TEST_F(TimelineTest, StepsShareTheTracksAndClipsAChangeLeftAlone)
{
    Timeline timeline;
    addSession(timeline);
    for (int step = 0; step < 2; ++step)
    {
        timeline.beginChange(true, "Move");
        timeline.moveClips({clipAt(timeline, 1, 0)}, 10, 0);
        timeline.endChange();
    }
    // Step 0 holds the state before the first move and step 1 the state between the two. The
    // Variants are kept because the references below point into them, and they keep those states
    // alive after the undo.
    const Variant before = timeline.getUndoSteps()[0].state;
    const Variant after = timeline.getUndoSteps()[1].state;
    const Timeline& first = before.get<Timeline>();
    const Timeline& second = after.get<Timeline>();
    // Compares pointers, not contents. The untouched first track is one object in both steps. The
    // second track differs because a clip on it moved, yet its other clip is still shared.
    EXPECT_EQ(first.getTrack(0), second.getTrack(0));
    EXPECT_NE(first.getTrack(1), second.getTrack(1));
    EXPECT_NE(clipAt(first, 1, 0), clipAt(second, 1, 0));
    EXPECT_EQ(clipAt(first, 1, 1), clipAt(second, 1, 1));

    // A restored state hands its own copies to the next step.
    ASSERT_TRUE(timeline.undo());
    // The undo went back to the state between the moves, and an empty change still makes a step.
    // That step has to hold the very track objects of the restored state, not fresh copies of
    // them.
    timeline.beginChange(true, "Nothing");
    timeline.endChange();
    const Timeline& third = timeline.getUndoSteps().back().state.get<Timeline>();
    for (int track = 0; track < 2; ++track)
        EXPECT_EQ(third.getTrack(track), second.getTrack(track));
}

class RecordingListener : public Timeline::Listener
{
public:
    // Counts only; the tests compare the total after a known run of calls.
    void timelineChanged(Timeline&) override { ++changes; }
    int changes = 0;
};

TEST_F(TimelineTest, ListenersHearEveryCompletedChangeUndoAndRedo)
{
    Timeline timeline;
    RecordingListener listener;
    timeline.addListener(&listener);
    // The nested pair brings two notices in all and the undo a third. The redo comes after the
    // listener is removed and is not heard.
    timeline.beginChange(true, "Tempo");
    timeline.beginChange(true, "Inner");
    timeline.setTimelineProperty(Timeline::tempoProperty, Variant(90.0f));
    timeline.endChange();
    timeline.endChange();
    EXPECT_EQ(listener.changes, 2);
    // Every beginChange has been matched by now, so one more endChange is refused and brings no
    // notice.
    EXPECT_FALSE(timeline.endChange()) << "no change open";
    timeline.undo();
    EXPECT_EQ(timeline.getFloat(Timeline::tempoProperty), 120.0f);
    timeline.removeListener(&listener);
    timeline.redo();
    EXPECT_EQ(listener.changes, 3);
}

/** Records every property notice of a container. */
struct PropertyRecorder : kelm::PropertyContainer::Listener
{
    void propertyChanged(int id, const Variant& value) override
    {
        // Values of other types are noted as 0, so only float properties can be matched by value.
        notices.emplace_back(id, value.is<float>() ? value.get<float>() : 0.0f);
    }
    std::vector<std::pair<int, float>> notices;
};

// Undo and redo used to assign a blank property container over the timeline's, which took its listeners and value
// limits with it.
TEST_F(TimelineTest, UndoAndRedoKeepThePropertyListenersAndLimits)
{
    Timeline timeline;
    PropertyRecorder recorder;
    // Named with its base class because the timeline's own addListener, which takes another kind
    // of listener, hides this one.
    timeline.PropertyContainer::addListener(&recorder);
    timeline.setValueLimits(Timeline::tempoProperty, {20.0, 300.0, {}});
    timeline.beginChange(true, "Tempo");
    timeline.setTimelineProperty(Timeline::tempoProperty, Variant(90.0f));
    timeline.endChange();
    for (const bool undo : {true, false})
    {
        // Emptied on each pass, so the notices of the change or of the undo cannot stand in for
        // those of the call under test.
        recorder.notices.clear();
        ASSERT_TRUE(undo ? timeline.undo() : timeline.redo());
        EXPECT_EQ(timeline.getFloat(Timeline::tempoProperty), undo ? 120.0f : 90.0f);
        // Compares the whole list, so a listener that was lost and one that was added twice both
        // fail.
        EXPECT_EQ(timeline.PropertyContainer::listeners, std::vector<kelm::PropertyContainer::Listener*>{&recorder});
        const std::pair<int, float> tempoNotice{Timeline::tempoProperty, undo ? 120.0f : 90.0f};
        // Other properties may bring notices as well, so the tempo's is searched for and not
        // expected alone.
        EXPECT_NE(std::find(recorder.notices.begin(), recorder.notices.end(), tempoNotice), recorder.notices.end())
            << "the listener hears the restored tempo";
        ASSERT_NE(timeline.findValueLimits(Timeline::tempoProperty), nullptr);
        EXPECT_FALSE(timeline.setPropertyFromText(Timeline::tempoProperty, "1000")) << "the limits still hold";
        // The accepted text repeats the current tempo, so the redo on the next pass starts from an
        // unaltered value.
        EXPECT_TRUE(timeline.setPropertyFromText(Timeline::tempoProperty, undo ? "120" : "90"));
    }
    // The recorder is declared after the timeline and is destroyed first; without this the
    // timeline would be left holding a dead pointer.
    timeline.PropertyContainer::removeListener(&recorder);
}

/** A task whose body runs a function. */
class FunctionTask : public BaseTask
{
public:
    explicit FunctionTask(std::function<void(FunctionTask&)> body) : work(std::move(body)) {}
    void run() override
    {
        // Only the start is reported here. The body has to call notifyCompleted or notifyFailed
        // itself.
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
    // Guards order, which tasks and callbacks write while this thread reads it at the end.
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
        // Callbacks record 10 more than their task, so a task and its callback can be told apart
        // in one list.
        tasks.back()->setCompletionCallback([&, i] { record(10 + i); });
    }
    // The last callback starts a task of its own: no lock of the timeline is held while it runs.
    tasks[2]->setCompletionCallback(
        [&]
        {
            record(12);
            // Starting a task from inside a callback would hang if the timeline still held a lock
            // that startTask needs; the wait below then runs out after 30 seconds.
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
    // The promise is set inside the last task's body, when the timeline may still list that task
    // as running, so the list is given about three seconds to empty.
    for (int attempt = 0; attempt < 3000 && !timeline.getRunningTasks().empty(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(timeline.getRunningTasks().empty());
    std::lock_guard guard(orderMutex);
    // Task 0 is followed by its callback 10 before task 1 begins. Task 1 fails, so there is no 11,
    // and the queue goes on with 2 and 12.
    EXPECT_EQ(order, (std::vector<int>{0, 10, 1, 2, 12}));
}

TEST_F(TimelineTest, ClipListTravelsInAVariant)
{
    const TimelineClipList clips{makeClip(0, 0), makeClip(0, 5)};
    const Variant carried(clips);
    // Lists compare by clip pointer, so the Variant has to carry the same clip objects and not
    // copies of them.
    EXPECT_EQ(carried.get<TimelineClipList>(), clips);
}
} // namespace
} // namespace timelinetest
