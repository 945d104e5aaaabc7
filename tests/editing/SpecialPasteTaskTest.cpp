/*
 * Pastes audio into clips and checks what comes out: channel lengths, samples, anchors, undo steps
 * and the events or abort message on the way. The paste runs either on the clip's worker or
 * directly on the test thread. In the first case runOnWorker listens from before the start until
 * the end event, and the clip is read only after that. The failure tests call execute themselves,
 * because the file size limit and the cancelling recorder have to be in place exactly while the
 * task runs.
 */
#include "editing/SpecialPasteTask.h"

#include "editing/AudioClip.h"
#include "editing/Clipboard.h"
#include "editing/TemporarySegmentManager.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace specialpastetasktest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;
using editing::SpecialPasteTask;
using Mode = SpecialPasteTask::PasteMode;
using test::RecordingClipListener;
using test::TaskRecorder;

// The full disk row compares the whole abort message with this text, so a change of wording in the
// task has to be made here too.
const std::string temporaryFileMessage =
    "Unable to write to temporary file. Please check your temporary file folder setting in the Preferences (Edit "
    "menu)";

// Keeps the order in which the clip holds its anchors, so comparing two results also notices a
// lost or reordered anchor. A label added at 6000 with length 0 reads {6000, 6000}.
std::vector<std::pair<std::int64_t, std::int64_t>> anchorRanges(const AudioClip& clip)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& anchor : clip.anchors)
        ranges.push_back(anchor->getRange());
    return ranges;
}

/** Index of the largest magnitude of the channel. */
int peakFrame(const Signal32& signal, int channel)
{
    // Starting at frame 0 with a strict comparison gives the earliest frame on a tie, and 0 for a
    // silent or empty channel.
    int best = 0;
    for (int f = 0; f < signal.getNumFrames(); ++f)
        if (std::abs(signal.getReadPointer(channel)[f]) > std::abs(signal.getReadPointer(channel)[best]))
            best = f;
    return best;
}

class SpecialPasteTaskTest : public ::testing::Test
{
protected:
    /** Starts the clip's own paste or mix paste and waits for its task. */
    template <typename Operation>
    std::vector<test::ClipEvent> runOnWorker(AudioClip& clip, Operation&& operation)
    {
        // The listener has to be added before the operation starts the worker, or the first events
        // could be missed. It is a local object, so it must also be removed before this function
        // returns.
        RecordingClipListener events;
        clip.addListener(&events);
        EXPECT_TRUE(operation());
        EXPECT_TRUE(events.waitForEnds(1));
        clip.removeListener(&events);
        return events.getEvents();
    }

    // As a member of the fixture it exists before the test body runs and outlives the clips that
    // the body creates.
    test::ScopedTemporaryFolder folder{test::makeTestFolder("special-paste")};
};

// The rendered length used to be the pasted frame count: 8 % too short from 44.1 to 48 kHz, 8 % of silence too
// long the other way.
TEST_F(SpecialPasteTaskTest, InsertAtAnotherRateLastsAsLongAndKeepsItsTiming)
{
    auto clip = test::makeClipOf(Signal32(1, 10000, 0.0f), 44100.0);
    clip->setRepairSplices(false);
    // One second at 48 kHz with its impulse halfway. At the clip's 44.1 kHz this takes 44100
    // frames, and the impulse falls 24000 * 44100 / 48000 = 22050 frames after the insert
    // position.
    const auto clipboard = test::makeClipboardOf(test::makeImpulse(1, 48000, 24000), 48000.0);
    const auto events = runOnWorker(*clip, [&] { return clip->paste(Selection(), 1000, *clipboard, true); });
    ASSERT_EQ(events.back().kind, "completed");
    EXPECT_EQ(events.front().text, "Paste");
    ASSERT_EQ(clip->getLength(), 10000 + 44100);
    // The clip itself is silent, so the impulse is the peak. One frame of tolerance allows for the
    // rate conversion.
    EXPECT_NEAR(peakFrame(test::readWholeClip(*clip), 0), 1000 + 22050, 1);
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps()[0].name, "Paste");
}

// The clip holds 0.8 and the pasted audio 0.7. With a target gain of 1 the selection becomes 0.8 +
// 0.7 = 1.5, with a gain of 0 only the pasted 0.7 remains.
struct ReplaceCase
{
    Mode mode;
    float targetGain;
    float expected;
    // Handed to the task, then expected both as the text of the first event and as the name of the
    // undo step.
    const char* startText;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// raw bytes, pointer included.
void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.startText;
}

class SpecialPasteReplaceTest : public SpecialPasteTaskTest, public ::testing::WithParamInterface<ReplaceCase>
{
};

// Mixing and overwriting keep the length: the anchors inside the range used to be dropped all the same.
TEST_P(SpecialPasteReplaceTest, ReplacesOnlyTheSelectionsLengthAndKeepsTheAnchors)
{
    const ReplaceCase c = GetParam();
    auto clip = test::makeClipOf(Signal32(2, 88200, 0.8f));
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 30000, 0));
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::RegionMarker, 22050, 44100));
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 70000, 0));
    // Taken before the paste, as the reference for the comparison at the end.
    const auto anchorsBefore = anchorRanges(*clip);
    // 1.5 s of audio into a 1 s selection: only its first second goes in.
    const auto pasted = test::makeClipOf(Signal32(2, 66150, 0.7f));
    auto task = std::make_shared<SpecialPasteTask>(c.mode, clip.get(), c.targetGain, *pasted, 1.0f,
                                                   Selection({22050, 66150}), 0, true, c.startText);
    const auto events = runOnWorker(*clip,
                                    [&]
                                    {
                                        // The task is already built, so the lambda only starts it
                                        // and returns true to satisfy the check in runOnWorker.
                                        clip->startTask(task);
                                        return true;
                                    });
    ASSERT_EQ(events.back().kind, "completed") << events.back().text;
    EXPECT_EQ(events.front().text, c.startText);

    const Signal32 result = test::readWholeClip(*clip);
    ASSERT_EQ(result.getNumFrames(), 88200);
    // The ranges are half-open: frame 22050 is the first one pasted and 66150 the first one left
    // alone. The values are compared exactly, which also rules out a fade at the edges.
    for (int channel = 0; channel < 2; ++channel)
        for (const auto& [from, to, value] :
             {std::tuple{0, 22050, 0.8f}, std::tuple{22050, 66150, c.expected}, std::tuple{66150, 88200, 0.8f}})
            for (int f = from; f < to; ++f)
                ASSERT_EQ(result.getReadPointer(channel)[f], value) << "frame " << f;
    EXPECT_EQ(anchorRanges(*clip), anchorsBefore);
    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    EXPECT_EQ(clip->getUndoSteps()[0].name, c.startText);
}

// GoogleTest allows no spaces in test names, so the names come from the mode and not from the
// start text.
INSTANTIATE_TEST_SUITE_P(Modes, SpecialPasteReplaceTest,
                         ::testing::Values(ReplaceCase{Mode::Mix, 1.0f, 1.5f, "Mix paste"},
                                           ReplaceCase{Mode::Overwrite, 0.0f, 0.7f, "Overwrite paste"}),
                         [](const auto& testInfo) { return testInfo.param.mode == Mode::Mix ? "Mix" : "Overwrite"; });

TEST_F(SpecialPasteTaskTest, MixPasteThroughTheClipUnclippedAndAnEmptyRangeCompletes)
{
    // 0.8 + 0.7 = 1.5 lies above full scale and has to survive in the clip unclipped.
    auto clip = test::makeClipOf(Signal32(1, 5000, 0.8f));
    clip->setRepairSplices(false);
    const auto clipboard = test::makeClipboardOf(Signal32(1, 5000, 0.7f));
    auto events = runOnWorker(*clip, [&] { return clip->mixPaste(Selection({1000, 2000}), 0, *clipboard); });
    ASSERT_EQ(events.back().kind, "completed");
    EXPECT_EQ(events.front().text, "Mix paste");
    EXPECT_EQ(test::readWholeClip(*clip).getReadPointer(0)[1500], 1.5f);

    const auto before = test::checksum(test::readWholeClip(*clip));
    // An empty range changes no sample, yet the task completes and leaves its own undo step, the
    // second one.
    events = runOnWorker(*clip, [&] { return clip->mixPaste(Selection({3000, 3000}), 0, *clipboard); });
    ASSERT_EQ(events.back().kind, "completed");
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), before);
    EXPECT_EQ(clip->getUndoSteps().size(), 2u);
}

TEST_F(SpecialPasteTaskTest, StereoIntoTheLeftChannelOnlyInsertsTheLeftAndLeavesTheAnchors)
{
    const Signal32 own = test::makeMarkedSignal(2, 10000);
    auto clip = test::makeClipOf(own);
    clip->setRepairSplices(false);
    clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 6000, 0));
    const Signal32 pasted = test::makeMarkedSignal(2, 3000, 500000);
    // Only the channels are chosen here. The insert position comes from the 4000 passed to paste.
    Selection left;
    left.setChannelSelection(ChannelSelection{true, false});
    const auto events =
        runOnWorker(*clip, [&] { return clip->paste(left, 4000, *test::makeClipboardOf(pasted), true); });
    ASSERT_EQ(events.back().kind, "completed");

    // Only the left channel grows, by the 3000 pasted frames, so the two channels of the clip end
    // at different frames.
    EXPECT_EQ(clip->getChannelLength(0), 13000);
    EXPECT_EQ(clip->getChannelLength(1), 10000);
    const Signal32 result = test::readWholeClip(*clip);
    EXPECT_EQ(test::checksum(result.getRegion(4000, 3000).getChannel(0)), test::checksum(pasted.getChannel(0)));
    EXPECT_EQ(test::checksum(result.getRegion(0, 10000).getChannel(1)), test::checksum(own.getChannel(1)));
    // The anchor lies after the insert position and would be at 9000 if it had moved along with
    // the left channel.
    EXPECT_EQ(anchorRanges(*clip), (std::vector<std::pair<std::int64_t, std::int64_t>>{{6000, 6000}}));
}

struct FailureCase
{
    const char* name;
    bool fullDisk;
    // Copied into the recorder. The row that does not cancel passes -1.
    int cancelAfterProgress;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpecialPasteFailureTest : public SpecialPasteTaskTest, public ::testing::WithParamInterface<FailureCase>
{
};

// A write the temporary file refused used to be committed all the same.
TEST_P(SpecialPasteFailureTest, CommitsNothing)
{
    const FailureCase c = GetParam();
    auto clip = test::makeClipOf(test::makeMarkedSignal(2, 10000));
    const auto before = test::checksum(test::readWholeClip(*clip));
    // 200000 frames cannot fit into the 100000 bytes that the limit leaves in the full disk row.
    const auto pasted = test::makeClipOf(test::makeMarkedSignal(1, 200000));
    SpecialPasteTask task(Mode::Insert, clip.get(), 0.0f, *pasted, 1.0f, Selection(), 5000, true, "Paste");
    TaskRecorder recorder;
    recorder.cancelAfterProgress = c.cancelAfterProgress;
    task.addListener(&recorder);
    {
        // The limit exists only in the full disk row and ends with this block, before the clip is
        // read back and asked for new temporary audio.
        std::unique_ptr<test::ScopedFileSizeLimit> limit;
        if (c.fullDisk)
            limit = std::make_unique<test::ScopedFileSizeLimit>(clip->getStore()->getAudioEnd() + 100000);
        task.execute();
    }
    EXPECT_EQ(recorder.abortMessage(), c.message);
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), before);
    // After a failed or cancelled paste the clip must still be able to hand out temporary audio
    // for the next operation.
    EXPECT_NE(clip->createTemporaryAudio(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Failures, SpecialPasteFailureTest,
                         ::testing::Values(FailureCase{"FullDisk", true, -1, temporaryFileMessage},
                                           FailureCase{"Cancelled", false, 1, ""}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
} // namespace
} // namespace specialpastetasktest
