/*
 * Retouches synthetic recordings and measures what is left of them: a whistle inside the selected
 * band must drop, while the tone below the band and the audio beyond the splice repairs stay. Most
 * tests go through the fixture, which starts the clip's own retouch and blocks until its end
 * event, so the clip can be read as soon as the call returns. The refused write runs the task
 * directly on the test's thread instead, because the file size limit has to cover just that run.
 * Expected positions follow from the repair frame, which is centred on each splice.
 */
#include "editing/RetouchTask.h"

#include "dsp/restoration/RetouchProcessor.h"
#include "editing/AudioClip.h"
#include "editing/CommandDescription.h"
#include "editing/TemporarySegmentManager.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace retouchtasktest
{

namespace
{
using namespace kelm;
using namespace kelm::audio;
using test::RecordingClipListener;

constexpr double rate = 44100.0;
// A repair covers 512 frames on either side of its splice, so leaving out a whole repair frame
// keeps a comparison well clear of it.
constexpr int repairFrames = 1024;
// Two seconds at this rate; the region below runs from 0.5 s to 1.5 s, leaving half a second
// untouched at each end.
constexpr int length = 88200;
constexpr std::int64_t start = 22050;
constexpr std::int64_t end = 66150;

/** A 300 Hz tone on both channels, with a 2 kHz whistle inside [34000, 54000) when asked for. */
Signal32 makeRecording(bool withWhistle)
{
    Signal32 audio = test::makeSine(2, length, 300.0, rate, {.amplitude = 0.3, .channelPhase = 0.5});
    if (!withWhistle)
        return audio;
    const Signal32 whistle = test::makeSine(2, length, 2000.0, rate, {.amplitude = 0.2});
    // The smallest of the three values wins, giving a ramp up, a flat part and a ramp down: the
    // factor is 0.5 at frame 34,500, 1 from 35,000 to 53,000 and 0.1 at 53,900.
    for (int c = 0; c < 2; ++c)
        for (int f = 34000; f < 54000; ++f)
        {
            // Faded in and out over 1,000 frames, so the whistle starts and ends inside the region.
            const float fade =
                std::min({1.0f, static_cast<float>(f - 34000) / 1000.0f, static_cast<float>(54000 - f) / 1000.0f});
            audio.getWritePointer(c)[f] += fade * whistle.getReadPointer(c)[f];
        }
    return audio;
}

// The band surrounds the 2 kHz whistle and leaves out the 300 Hz tone. Passing the same value for
// from and to gives an empty range.
Selection makeBand(std::int64_t from, std::int64_t to)
{
    Selection selection({from, to});
    selection.setFrequencyRange({1500.0f, 2500.0f});
    return selection;
}

class RetouchTaskTest : public ::testing::Test
{
protected:
    /** The clip's retouch, waited for: horizontal with the reference centred on frame 11025, or vertical with the
        reference at 3 kHz. */
    std::string retouch(AudioClip& clip, const Selection& selection, bool vertical = false)
    {
        // Attached before the retouch starts, so the first event is recorded too, and removed
        // again before this local goes out of scope.
        RecordingClipListener events;
        clip.addListener(&events);
        // Both references are free of the whistle: frame 11,025 lies before the region, and 3 kHz
        // lies above the band.
        clip.retouch(11025, 3000.0f, vertical, selection, 100.0f, 0);
        EXPECT_TRUE(events.waitForEnds(1));
        clip.removeListener(&events);
        const auto all = events.getEvents();
        EXPECT_EQ(all.front().text, "Retouch");
        // Any other ending comes back as its kind and text, so a failed ASSERT_EQ against
        // "completed" prints the reason.
        return all.back().kind == "completed" ? std::string("completed") : all.back().kind + ": " + all.back().text;
    }

    // A member of the fixture, so it outlives the clip that a test body holds.
    test::ScopedTemporaryFolder folder{test::makeTestFolder("retouch")};
};

class RetouchDirectionTest : public RetouchTaskTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(RetouchDirectionTest, WhistleInTheRegionDropsAndEverythingBeyondTheSplicesStays)
{
    const Signal32 original = makeRecording(true);
    auto clip = test::makeClipOf(original);
    ASSERT_EQ(retouch(*clip, makeBand(start, end), GetParam()), "completed");
    const Signal32 result = test::readWholeClip(*clip);
    ASSERT_EQ(result.getNumFrames(), length);

    for (int c = 0; c < 2; ++c)
    {
        // The 12,000 frames from 38,000 on lie where the whistle has its full level, so its fades
        // don't blur the measurement. A drop of 30 dB leaves about 3% of the amplitude: 0.2 has to
        // fall below roughly 0.0063.
        const double before = test::dftAmplitude(original.getReadPointer(c), 38000, 12000, 2000.0, rate);
        const double after = test::dftAmplitude(result.getReadPointer(c), 38000, 12000, 2000.0, rate);
        EXPECT_LT(20.0 * std::log10(after / before), -30.0) << "channel " << c;
        // The tone outside the band keeps its level.
        EXPECT_NEAR(test::dftAmplitude(result.getReadPointer(c), 38000, 12000, 300.0, rate), 0.3, 0.003);
    }
    // Beyond one repair frame from either splice nothing changed.
    const Signal32 background = makeRecording(false);
    // Compares frames [0, 21026) and [67174, 88200). The whistle never reaches them, so the
    // recording without it serves as the reference.
    for (const auto& [from, count] :
         {std::pair{0, static_cast<int>(start) - repairFrames},
          std::pair{static_cast<int>(end) + repairFrames, length - static_cast<int>(end) - repairFrames}})
        EXPECT_LT(test::errorDb(background.getRegion(from, count), result.getRegion(from, count)), -90.0);
    // Inside the range, where the band holds nothing to pull down, the audio passes nearly untouched.
    const int quietFrom = static_cast<int>(start) + repairFrames;
    // 34,000 - 3,072 - 23,074 = 7,854 frames, ending at 30,928: three repair frames short of the
    // whistle, so analysis blocks that reach into it don't disturb the comparison.
    const int quietCount = 34000 - 3 * repairFrames - quietFrom;
    EXPECT_LT(test::errorDb(background.getRegion(quietFrom, quietCount), result.getRegion(quietFrom, quietCount)),
              -70.0);

    ASSERT_EQ(clip->getUndoSteps().size(), 1u);
    const auto& step = clip->getUndoSteps()[0];
    EXPECT_EQ(step.name, "Retouch");
    // The undo step also carries the command and its selection as properties, and the selection
    // must be the range that was asked for.
    EXPECT_EQ(step.properties.getProperty(commandIdProperty).get<AudioClipCommandId>(), AudioClipCommandId::Retouch);
    EXPECT_EQ(step.properties.getProperty(commandSelectionProperty).get<Selection>().getTimeRange(),
              (std::pair<std::int64_t, std::int64_t>(start, end)));
    ASSERT_TRUE(clip->undo());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(original));
}

INSTANTIATE_TEST_SUITE_P(Directions, RetouchDirectionTest, ::testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "Vertical" : "Horizontal"; });

TEST_F(RetouchTaskTest, OnlyTheSelectedChannelChangesAndBothSplicesAreRepairedWithTheFlagOff)
{
    const Signal32 original = makeRecording(true);
    auto clip = test::makeClipOf(original);
    // The flag is off, yet the repairs checked below must still happen: retouch doesn't depend on
    // this setting.
    clip->setRepairSplices(false);
    Selection rightOnly = makeBand(start, end);
    rightOnly.setChannelSelection(ChannelSelection{false, true});
    ASSERT_EQ(retouch(*clip, rightOnly), "completed");
    const Signal32 result = test::readWholeClip(*clip);

    EXPECT_EQ(test::checksum(result.getChannel(0)), test::checksum(original.getChannel(0)));
    const Signal32 right = result.getChannel(1);
    const Signal32 rightBefore = original.getChannel(1);
    // The repairs replace [splice - 512, splice + 512): the half outside the range changes, and nothing before it.
    for (const std::int64_t splice : {start, end})
    {
        // For the start splice this is [21538, 22050), for the end splice [66150, 66662). Both
        // halves lie outside the selected range, so only a repair can have changed them.
        const int outside = splice == start ? static_cast<int>(splice) - 512 : static_cast<int>(splice);
        EXPECT_GT(test::maxAbsDifference(rightBefore.getRegion(outside, 512), right.getRegion(outside, 512)), 0.0)
            << "splice " << splice;
    }
    // Exact equality up to the outer edge of each repair, so a repair that is wider or off centre
    // fails here.
    EXPECT_EQ(test::maxAbsDifference(rightBefore, right, 0, static_cast<int>(start) - 512), 0.0);
    EXPECT_EQ(test::maxAbsDifference(rightBefore, right, static_cast<int>(end) + 512, length), 0.0);
}

struct EmptyRangeCase
{
    std::int64_t position;
    int repairs;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const EmptyRangeCase& c, std::ostream* os)
{
    *os << "at " << c.position;
}

class RetouchEmptyRangeTest : public RetouchTaskTest, public ::testing::WithParamInterface<EmptyRangeCase>
{
};

TEST_P(RetouchEmptyRangeTest, StillRepairsTwiceUnlessWithinARepairFrameOfAnEnd)
{
    auto clip = test::makeClipOf(makeRecording(false));
    const auto store = clip->getStore();
    // The growth of the store counts the repairs: two of them add 2 * 1,024 frames * 2 channels *
    // 4 bytes = 16,384 bytes, and none adds nothing.
    const std::int64_t bytesBefore = store->getAudioEnd();
    ASSERT_EQ(retouch(*clip, makeBand(GetParam().position, GetParam().position)), "completed");
    EXPECT_EQ(clip->getLength(), length);
    // Only the repairs write samples: E frames of both channels each.
    EXPECT_EQ(store->getAudioEnd() - bytesBefore, GetParam().repairs * repairFrames * 2 * 4);
    // Holds for the cases without repairs too: the command still completes and leaves its undo
    // step.
    EXPECT_EQ(clip->getUndoSteps().size(), 1u);
}

// The limits are inclusive. At 1,024 and 87,176 a full repair frame remains to the nearer end and
// both repairs run; one frame closer, at 1,023 or 87,177, neither does.
INSTANTIATE_TEST_SUITE_P(Positions, RetouchEmptyRangeTest,
                         ::testing::Values(EmptyRangeCase{40000, 2}, EmptyRangeCase{repairFrames, 2},
                                           EmptyRangeCase{repairFrames - 1, 0},
                                           EmptyRangeCase{length - repairFrames, 2},
                                           EmptyRangeCase{length - repairFrames + 1, 0}),
                         [](const auto& testInfo) { return "At" + std::to_string(testInfo.param.position); });

TEST_F(RetouchTaskTest, BlockFramesAreThePowerOfTwoAtOrAboveAFortiethOfASecond)
{
    // 44,100 / 40 = 1,102.5 goes up to 2,048, and 22,050 / 40 = 551.25 goes up to 1,024.
    for (const auto& [sampleRate, frames] :
         {std::pair{44100.0, 2048}, std::pair{48000.0, 2048}, std::pair{22050.0, 1024}, std::pair{96000.0, 4096}})
        EXPECT_EQ(RetouchTask::getBlockFrames(sampleRate), frames) << sampleRate;
}

// A write the temporary file refused used to be committed all the same.
TEST_F(RetouchTaskTest, ARefusedWriteCommitsNothing)
{
    const Signal32 original = makeRecording(false);
    auto clip = test::makeClipOf(original);
    RetouchTask task(clip.get(), makeBand(0, length));
    test::TaskRecorder recorder;
    task.addListener(&recorder);
    {
        // The whole clip needs 88,200 * 2 * 4 = 705,600 bytes, so 100,000 more bytes run out
        // partway through the task. The limit ends with the scope, before the clip is read back.
        test::ScopedFileSizeLimit diskFull(clip->getStore()->getAudioEnd() + 100000);
        task.execute();
    }
    EXPECT_EQ(recorder.abortMessage(), "Unable to write to temporary file. Please check your temporary file folder "
                                       "setting in the Preferences (Edit menu)");
    EXPECT_TRUE(clip->getUndoSteps().empty());
    EXPECT_EQ(test::checksum(test::readWholeClip(*clip)), test::checksum(original));
}
} // namespace
} // namespace retouchtasktest
