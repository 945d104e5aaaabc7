/*
 * Checks that the splitting task finds pauses in a clip and marks the track starts as anchors,
 * either as split points or as regions. Fixtures are joined from tones and silences of known
 * length, so each expected start follows from adding up the pieces. The task runs to its end
 * inside execute and reports to a recorder; marksOf then copies the anchors out of the clip for
 * comparison. Settings must be in place before execute is called.
 */
#include "editing/TrackSplitAnalysisTask.h"

#include "tests/editing/AnalysisTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tracksplitanalysistasktest
{

using namespace kelm;
using namespace kelm::audio;
using editing::TrackSplitAnalysisTask;
using test::TaskRecorder;

namespace
{
constexpr double rate = 44100.0;

// Rounds instead of truncating, so a product such as 1.3 * 44100 gives 57330 even if it comes out
// slightly below that in floating point.
int seconds(double s)
{
    return static_cast<int>(std::lround(s * rate));
}

/** A 1 kHz tone of the given length, starting at its peak so its first sample is already loud. */
Signal32 tone(double lengthSeconds, int channels = 1)
{
    return test::makeSine(channels, seconds(lengthSeconds), 1000.0, rate, {.amplitude = 0.5, .cosine = true});
}

/** A tone of whole periods that starts and ends at zero, so it brings no click of other frequencies. */
Signal32 cleanTone(double frequencyHz, double amplitude)
{
    return test::makeSine(1, seconds(1.0), frequencyHz, rate, {.amplitude = amplitude});
}

Signal32 silence(double lengthSeconds, int channels = 1)
{
    return Signal32(channels, seconds(lengthSeconds), 0.0f);
}

// The first piece replaces the empty start signal instead of being appended to it, so the result
// takes its channel count from that piece.
Signal32 joined(std::initializer_list<Signal32> pieces)
{
    Signal32 all;
    for (const Signal32& piece : pieces)
        all = all.getNumFrames() == 0 ? piece : concatenate(all, piece);
    return all;
}

// Plain copy of an anchor's values, which stays usable after the clip's lock is released.
struct Mark
{
    AnchorType type;
    std::int64_t position;
    std::int64_t length;
    std::string name;
};

// Holds the clip's lock for the whole copy and keeps the clip's own anchor order, which the tests
// rely on when they index the result.
std::vector<Mark> marksOf(AudioClip& clip)
{
    std::lock_guard guard(clip.getLock());
    std::vector<Mark> marks;
    for (const auto& anchor : clip.anchors)
        marks.push_back({anchor->getType(), anchor->getPosition(), anchor->getLength(), anchor->getName()});
    return marks;
}

/** Runs a split with shortened minimums (pause 0.2 s, track 0.5 s), so fixtures stay a few seconds long. */
std::vector<Mark> split(const std::shared_ptr<AudioClip>& clip, int markRegions = 0)
{
    TaskRecorder recorder;
    TrackSplitAnalysisTask task(markRegions, clip, &recorder);
    task.setFloat(TrackSplitAnalysisTask::minimumPauseSeconds, 0.2f);
    task.setFloat(TrackSplitAnalysisTask::minimumTrackSeconds, 0.5f);
    task.execute();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    // After a failure the anchors found so far are still returned.
    EXPECT_TRUE(recorder.completed()) << recorder.abortMessage();
    return marksOf(*clip);
}

/** The first loud sample after a pause lies a few samples into the tone: the band-pass needs them to rise. */
void expectTrackStart(const Mark& mark, std::int64_t toneStart, const std::string& name)
{
    EXPECT_EQ(mark.type, AnchorType::TrackSplit);
    EXPECT_GE(mark.position, toneStart);
    EXPECT_LE(mark.position, toneStart + 8);
    EXPECT_EQ(mark.length, 0);
    EXPECT_EQ(mark.name, name);
}
} // namespace

TEST(TrackSplitAnalysisTaskTest, DefaultsGiveTwoSecondPausesTwentySecondTracksAndMinus30Db)
{
    TrackSplitAnalysisTask task(0, test::importClipOf(silence(0.1)));
    EXPECT_EQ(task.getName(), "Automatic track splitting");
    EXPECT_EQ(task.getFloat(TrackSplitAnalysisTask::minimumPauseSeconds), 2.0f);
    EXPECT_EQ(task.getFloat(TrackSplitAnalysisTask::minimumTrackSeconds), 20.0f);
    EXPECT_EQ(task.getFloat(TrackSplitAnalysisTask::thresholdDb), -30.0f);
    // The frame counts and the linear threshold are read after prepare, which supplies the sample
    // rate: 2 s becomes 88200 frames, 20 s becomes 882000, and -30 dB becomes 10^(-30/20), about
    // 0.0316.
    task.prepare(makeChannelLayout(2, rate));
    EXPECT_EQ(task.getMinimumPause(), 88200);
    EXPECT_EQ(task.getMinimumTrack(), 882000);
    EXPECT_NEAR(task.getThreshold(), std::pow(10.0, -1.5), 1e-7);
}

// Runs with the default settings: the 3 s pause exceeds the 2 s minimum and each 60 s tone the 20
// s minimum. The step count is taken before the run, so steps left by creating the clip don't
// matter, and both anchors must share one new step.
TEST(TrackSplitAnalysisTaskTest, TwoMinutesWithAThreeSecondPauseGiveTwoTracksInOneUndoStep)
{
    const auto clip = test::importClipOf(joined({tone(60.0), silence(3.0), tone(60.0)}));
    // Whatever is selected, the whole clip is read.
    const auto undoSteps = clip->getUndoSteps().size();
    TaskRecorder recorder;
    TrackSplitAnalysisTask task(0, clip, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    const auto marks = marksOf(*clip);
    ASSERT_EQ(marks.size(), 2u);
    expectTrackStart(marks[0], 0, "Track1");
    expectTrackStart(marks[1], seconds(63.0), "Track2");
    ASSERT_EQ(clip->getUndoSteps().size(), undoSteps + 1);
    EXPECT_EQ(clip->getUndoSteps().back().name, "Automatic track splitting");
}

struct SplitRow
{
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A function rather than a finished signal, so the audio is built only when its case runs.
    std::function<Signal32()> audio;
    // An empty list means that no anchor is expected, not even one at the start of the clip.
    std::vector<double> trackStartsSeconds;
};

class TrackSplitCaseTest : public testing::TestWithParam<SplitRow>
{
};

TEST_P(TrackSplitCaseTest, TracksStartAtTheFirstLoudSampleAfterALongEnoughPause)
{
    const auto marks = split(test::importClipOf(GetParam().audio()));
    const auto& starts = GetParam().trackStartsSeconds;
    ASSERT_EQ(marks.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        expectTrackStart(marks[i], seconds(starts[i]), "Track" + std::to_string(i + 1));
}

// The limits from split apply, 0.2 s of pause and 0.5 s of track. In ShortFirstTrack the 0.3 s
// tone is too short to end at the first pause, so track 1 runs on to 1.6 s and track 2 starts
// after the next pause, at 0.3 + 0.3 + 1.0 + 0.3 = 1.9 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackSplitCaseTest,
    testing::Values(SplitRow{"LongPause",
                             [] {
                                 return joined({tone(1.0), silence(0.3), tone(1.0)});
                             },
                             {0.0, 1.3}},
                    SplitRow{"ShortPause",
                             [] {
                                 return joined({tone(1.0), silence(0.15), tone(1.0)});
                             },
                             {0.0}},
                    // A pause after too short a track joins the next track.
                    SplitRow{"ShortFirstTrack",
                             [] {
                                 return joined({tone(0.3), silence(0.3), tone(1.0), silence(0.3), tone(1.0)});
                             },
                             {0.0, 1.9}},
                    SplitRow{"OppositePolarityStereo",
                             []
                             {
                                 Signal32 s = joined({tone(1.0, 2), silence(0.3, 2), tone(1.0, 2)});
                                 float* right = s.getWritePointer(1);
                                 // Each channel alone is loud, but their sum is zero at each
                                 // frame, so a mix of the two is silence and gives no track.
                                 for (int i = 0; i < s.getNumFrames(); ++i)
                                     right[i] = -s.getReadPointer(0)[i];
                                 return s;
                             },
                             {}},
                    SplitRow{"OnlyBelow150Hz",
                             [] {
                                 // An amplitude of 0.25 is about -12 dB, well above the -30 dB
                                 // threshold, so the missing anchors come from the frequency and
                                 // not from the level.
                                 return joined({cleanTone(40.0, 0.25), silence(0.3), cleanTone(40.0, 0.25)});
                             },
                             {}},
                    SplitRow{"OnlyAbove3kHz",
                             [] {
                                 return joined({cleanTone(15000.0, 0.25), silence(0.3), cleanTone(15000.0, 0.25)});
                             },
                             {}},
                    SplitRow{"ShorterThanATrack", [] { return tone(0.45); }, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The regions run from 0 to 1.3 s, 1.3 to 2.6 s and 2.6 to 3.5 s; the last takes in the closing
// 0.1 s of silence.
TEST(TrackSplitAnalysisTaskTest, RegionsCoverEachTrackWithItsPauseUpToTheClipsEnd)
{
    const Signal32 audio = joined({tone(1.0), silence(0.3), tone(1.0), silence(0.3), tone(0.8), silence(0.1)});
    const auto clip = test::importClipOf(audio);
    {
        // The inner scope releases the lock before split runs, since marksOf takes the same lock
        // again.
        std::lock_guard guard(clip->getLock());
        clip->AnchorSupport::addAnchor(std::make_shared<Anchor>(AnchorType::Label, 5, 0));
    }
    const auto marks = split(clip, 1);
    ASSERT_EQ(marks.size(), 4u);
    // The label that was there before survives and stays first, although it sits at frame 5 and
    // the first region starts at frame 0.
    EXPECT_EQ(marks[0].type, AnchorType::Label);
    std::int64_t expectedStart = 0;
    for (std::size_t i = 1; i < marks.size(); ++i)
    {
        EXPECT_EQ(marks[i].type, AnchorType::RegionMarker);
        EXPECT_EQ(marks[i].position, expectedStart) << i;
        EXPECT_EQ(marks[i].name, "Track" + std::to_string(i));
        // Each region must begin exactly where the one before it ended, so a gap or an overlap
        // fails the next pass, and the final value is the end of the last region.
        expectedStart = marks[i].position + marks[i].length;
    }
    EXPECT_NEAR(static_cast<double>(marks[2].position), seconds(1.3), 8);
    EXPECT_EQ(expectedStart, audio.getNumFrames());
}

// The audio and limits match the LongPause case, which yields two anchors when it runs through.
// The task is set up here by hand because split expects a completed run.
TEST(TrackSplitAnalysisTaskTest, CancelledRunAddsNoAnchorAndNoStep)
{
    const auto clip = test::importClipOf(joined({tone(1.0), silence(0.3), tone(1.0)}));
    const auto undoSteps = clip->getUndoSteps().size();
    TaskRecorder recorder;
    recorder.cancelAfterProgress = 1;
    TrackSplitAnalysisTask task(0, clip, &recorder);
    task.setFloat(TrackSplitAnalysisTask::minimumPauseSeconds, 0.2f);
    task.setFloat(TrackSplitAnalysisTask::minimumTrackSeconds, 0.5f);
    task.execute();
    // Cancelling is not reported as an error, so the abort message stays empty.
    EXPECT_EQ(recorder.abortMessage(), "");
    EXPECT_TRUE(marksOf(*clip).empty());
    EXPECT_EQ(clip->getUndoSteps().size(), undoSteps);
}
} // namespace tracksplitanalysistasktest
