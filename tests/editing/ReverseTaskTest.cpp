/*
 * Reverses ranges of a clip made of two ramps, whose values tell which frame each sample came
 * from. In a reversed range [a, b), frame f must hold the old frame a + b - 1 - f, and everything
 * outside it must stay. The fixture's reverse waits for the task to end and keeps its events, from
 * which progress() then reads the latest run. Anchors, undo, cancelling and a full disk are
 * checked on the same setup.
 */
#include "editing/ReverseTask.h"

#include "core/Anchor.h"
#include "editing/AudioClip.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace reversetasktest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;
using test::RecordingClipListener;

// Longer than one 65,536-frame block, and it leaves 20,000 frames behind the reversed range to
// show that they stay.
constexpr int length = 120000;

/** Channel 0 a ramp up, channel 1 a ramp down: every frame tells where it came from. */
Signal32 makeRamps()
{
    Signal32 audio(2, length);
    for (int f = 0; f < length; ++f)
    {
        // Neighbouring frames differ by 1/120,000, which a float still resolves here, so an error
        // of a single frame is caught. The opposite sign on channel 1 also exposes swapped
        // channels.
        audio.getWritePointer(0)[f] = static_cast<float>(f) / length;
        audio.getWritePointer(1)[f] = -static_cast<float>(f) / length;
    }
    return audio;
}

class ReverseTaskTest : public ::testing::Test
{
protected:
    /** The clip's reverse, waited for: "completed" or the end event and its text. */
    std::string reverse(AudioClip& clip, const Selection& selection, int cancelAfterProgress = -1)
    {
        RecordingClipListener events;
        clip.addListener(&events);
        // Cancels the task from inside its own progress callback. Reports are counted from 1, so a
        // value of 1 stops at the first one, and the default of -1 never matches.
        struct Canceller : AudioClip::Listener
        {
            int after = -1;
            int seen = 0;
            void taskProgress(AudioClip&, const std::shared_ptr<BaseTask>& task, const std::string&, float) override
            {
                if (++seen == after)
                    task->cancel();
            }
        } canceller;
        canceller.after = cancelAfterProgress;
        clip.addListener(&canceller);
        clip.reverse(selection);
        EXPECT_TRUE(events.waitForEnds(1));
        // The worker may still be telling the listeners after the last one recorded the end.
        test::drainWorker(clip);
        // Both listeners are locals of this method, so the clip must let go of them before it
        // returns.
        clip.removeListener(&canceller);
        clip.removeListener(&events);
        all = events.getEvents();
        EXPECT_EQ(all.front().kind, "started");
        EXPECT_EQ(all.front().text, "Reverse");
        return all.back().kind == "completed" ? std::string("completed") : all.back().kind + ": " + all.back().text;
    }

    // The percentages of the last reverse() call in the order they came; each call replaces the
    // stored events.
    std::vector<float> progress() const
    {
        std::vector<float> values;
        for (const auto& event : all)
            if (event.kind == "progress")
                values.push_back(event.percent);
        return values;
    }

    std::vector<test::ClipEvent> all;
    test::ScopedTemporaryFolder folder{test::makeTestFolder("reverse")};
};

TEST_F(ReverseTaskTest, RangeComesOutBackwardsInBlocksFromItsEndAndUndoRestoresIt)
{
    const Signal32 original = makeRamps();
    auto clip = test::makeClipOf(original);
    const auto inside = std::make_shared<Anchor>(AnchorType::TrackSplit, 50000, 0);
    const auto behind = std::make_shared<Anchor>(AnchorType::TrackSplit, 110000, 0);
    clip->AnchorSupport::addAnchor(inside);
    clip->AnchorSupport::addAnchor(behind);

    // Progress is the share done before each block starts: 0 for the first, then 65,536 / 100,000
    // = 65.536%. No report of 100% follows; the completed event marks the end.
    ASSERT_EQ(reverse(*clip, Selection({0, 100000})), "completed");
    // 65,536-frame blocks: [34,464, 100,000) first, then [0, 34,464).
    EXPECT_EQ(progress(), (std::vector<float>{0.0f, 65.536f}));
    const Signal32 result = test::readWholeClip(*clip);
    ASSERT_EQ(result.getNumFrames(), length);
    for (int c = 0; c < 2; ++c)
    {
        // The mapping crosses the block border: frame 0, written with the first block, holds old
        // frame 99,999, and frame 99,999 holds old frame 0.
        for (int f = 0; f < 100000; ++f)
            ASSERT_EQ(result.getReadPointer(c)[f], original.getReadPointer(c)[99999 - f]) << c << " " << f;
        for (int f = 100000; f < length; ++f)
            ASSERT_EQ(result.getReadPointer(c)[f], original.getReadPointer(c)[f]) << c << " " << f;
    }
    // The anchor inside the range is dropped when both channels are reversed, while the one behind
    // it keeps its place.
    EXPECT_EQ(clip->getAnchorPositions(), (std::set<std::int64_t>{110000}));

    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps()[0].name, "Reverse");
    ASSERT_TRUE(clip->undo());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(original));
}

TEST_F(ReverseTaskTest, OnlyTheSelectedChannelChangesAndAnchorsStay)
{
    const Signal32 original = makeRamps();
    auto clip = test::makeClipOf(original);
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::TrackSplit, 500, 0));
    // For [100, 1100) the source frame is 100 + 1,100 - 1 - f = 1,199 - f, so frame 100 gets the
    // old frame 1,099.
    Selection leftOnly({100, 1100});
    leftOnly.setChannelSelection(ChannelSelection{true, false});
    ASSERT_EQ(reverse(*clip, leftOnly), "completed");

    const Signal32 result = test::readWholeClip(*clip);
    EXPECT_EQ(test::checksum(result.getChannel(1)), test::checksum(original.getChannel(1)));
    for (int f = 100; f < 1100; ++f)
        ASSERT_EQ(result.getReadPointer(0)[f], original.getReadPointer(0)[1199 - f]) << f;
    // Frames 99 and 1,100 are the nearest ones outside the range, where an off-by-one at either
    // edge would show.
    EXPECT_EQ(result.getReadPointer(0)[99], original.getReadPointer(0)[99]);
    EXPECT_EQ(result.getReadPointer(0)[1100], original.getReadPointer(0)[1100]);
    // The anchor at 500 lies inside the range but survives, because the other channel keeps its
    // audio there.
    EXPECT_EQ(clip->getAnchorPositions(), (std::set<std::int64_t>{500}));
}

TEST_F(ReverseTaskTest, EmptyRangeCommitsEmptySegmentsAndChangesNoSample)
{
    const Signal32 original = makeRamps();
    auto clip = test::makeClipOf(original);
    ASSERT_EQ(reverse(*clip, Selection({5000, 5000})), "completed");
    // An empty range has no block to process, so there is nothing to report, yet the task still
    // ends as completed.
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(original));
}

TEST_F(ReverseTaskTest, CancelOrAFullDiskLeavesTheClipUnchanged)
{
    const Signal32 original = makeRamps();
    auto clip = test::makeClipOf(original);
    // Cancelling ends in an abort with an empty message, hence nothing after the colon. The single
    // report shows that the second block was never begun.
    EXPECT_EQ(reverse(*clip, Selection({0, 100000}), 1), "aborted: ");
    EXPECT_EQ(progress().size(), 1u);
    {
        // The store already holds far more than 4,096 bytes, so the first write that would extend
        // it fails.
        test::ScopedFileSizeLimit diskFull(4096);
        EXPECT_EQ(reverse(*clip, Selection({0, 100000})),
                  "aborted: Unable to write to temporary file. Please check your temporary file folder setting in "
                  "the Preferences (Edit menu)");
    }
    // One check covers both runs: neither the cancelled nor the failed one may leave a trace in
    // the samples or the undo list.
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(original));
    EXPECT_TRUE(clip->getUndoSteps().empty());
}
} // namespace
} // namespace reversetasktest
