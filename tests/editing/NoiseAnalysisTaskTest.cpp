/*
 * Checks the noise profile that NoiseAnalysisTask makes of a clip, from how the task cuts a range
 * into frames to how well the result works in a Denoiser. The framing tests run a recording
 * subclass over marked samples, so that a block's first sample tells where in the clip it began.
 * The spectral tests go through runAnalysis, which runs the task to its end on generated audio and
 * hands back the profile, and then compare levels in decibels. Its last argument chooses the
 * learned profile with 0 and that of the quietest frames with 1.
 */
#include "editing/NoiseAnalysisTask.h"

#include "dsp/restoration/Denoiser.h"
#include "tests/editing/AnalysisTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace noiseanalysistasktest
{

using namespace kelm;
using namespace kelm::audio;
using editing::NoiseAnalysisTask;
using test::TaskRecorder;

namespace
{
/** Notes where every full frame starts (marked samples name their frame) before analysing it. */
class RecordingNoiseAnalysis : public NoiseAnalysisTask
{
public:
    using NoiseAnalysisTask::NoiseAnalysisTask;

    // Notes the block, then passes it on, because the profile still has to come from the base
    // class. Reading sample 0 needs a block with at least one channel and one frame. The mark in
    // channel 0 is the frame number plus one, so a first sample of 101 means the block began at
    // frame 100.
    void analyzeBlock(const Signal32& block) override
    {
        lengths.push_back(block.getNumFrames());
        starts.push_back(static_cast<std::int64_t>(block.getReadPointer(0)[0]) - 1);
        NoiseAnalysisTask::analyzeBlock(block);
    }

    // Grows together with starts, so entry i of both describes the same block.
    std::vector<int> lengths;
    std::vector<std::int64_t> starts;
};

Signal32 runAnalysis(const std::shared_ptr<AudioClip>& clip, const Selection& selection, int quietest)
{
    // Declared before the task so that it is destroyed after it, as the task is given its address.
    TaskRecorder recorder;
    NoiseAnalysisTask task(clip, selection, quietest, &recorder);
    task.execute();
    // Failures are only noted and the function goes on, because googletest's ASSERT macros need a
    // function that returns void.
    EXPECT_TRUE(recorder.completed()) << recorder.abortMessage();
    const auto result = task.getResult();
    EXPECT_EQ(result->getKind(), editing::AnalysisResult::Kind::Signal);
    return result->getSignal();
}

/** What a noise reducer measures of the signal: its learned profile after the whole signal went through it. */
Signal32 learnWithDenoiser(const Signal32& audio, double rate)
{
    Denoiser reducer;
    const AudioFormat format = makeChannelLayout(audio.getNumChannels(), rate);
    reducer.setFormats(format, format);
    reducer.setParameterValue(Denoiser::noiseProfileModeIndex, static_cast<float>(Denoiser::NoiseProfileMode::learn),
                              nullptr, false);
    // Only whole blocks go in: 88200 frames give 21 blocks, or 86016 frames, and the last 2184 are
    // left out. The processed audio is dropped, since just the profile matters.
    for (int start = 0; start + 4096 <= audio.getNumFrames(); start += 4096)
        reducer.process(audio.getRegion(start, 4096), false);
    return reducer.getNoiseProfile(false);
}

double profileDb(const Signal32& profile, int channel, int bin)
{
    // Profile values are linear amplitudes, hence the factor 20: 0.5 becomes about -6.02 dB. A bin
    // of exactly 0 would give minus infinity.
    return 20.0 * std::log10(static_cast<double>(profile.getReadPointer(channel)[bin]));
}

// Works on its own copy, since nth_element reorders the values. Needs at least one value; an even
// count gives the upper of the two middle ones, so {1, 2, 3, 4} returns 3.
double medianOf(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}
} // namespace

struct RateRow
{
    double rateHz;
    int frameSize;
};

class NoiseAnalysisFramingTest : public testing::TestWithParam<RateRow>
{
};

TEST_P(NoiseAnalysisFramingTest, FramesHaveTheNoiseReducersLengthAndAQuarterFrameHop)
{
    const int n = GetParam().frameSize;
    ASSERT_EQ(NoiseAnalysisTask::frameSizeForRate(GetParam().rateHz), n);
    // One and a half frames hold three whole ones at a quarter-frame hop: for n = 2048 the clip
    // has 3072 frames, and the frames start at 0, 512 and 1024, the last ending exactly at the
    // clip's end.
    const auto clip = test::importClipOf(test::makeMarkedSignal(2, n + n / 2), GetParam().rateHz);
    TaskRecorder recorder;
    // An empty selection reads the whole clip.
    RecordingNoiseAnalysis task(clip, Selection(), 0, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed()) << recorder.abortMessage();
    // Stops the test before the first three starts are read from a vector that is too short.
    ASSERT_GE(task.lengths.size(), 3u);
    EXPECT_EQ(task.lengths[0], n);
    EXPECT_EQ(std::vector<std::int64_t>(task.starts.begin(), task.starts.begin() + 3),
              (std::vector<std::int64_t>{0, n / 4, n / 2}));
    const Signal32 profile = task.getResult()->getSignal();
    EXPECT_EQ(profile.getNumChannels(), 2);
    EXPECT_EQ(profile.getNumFrames(), n / 2 + 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, NoiseAnalysisFramingTest,
                         testing::Values(RateRow{8000.0, 256}, RateRow{11025.0, 512}, RateRow{16000.0, 512},
                                         RateRow{22050.0, 1024}, RateRow{32000.0, 1024}, RateRow{44100.0, 2048},
                                         RateRow{48000.0, 2048}, RateRow{88200.0, 4096}, RateRow{96000.0, 4096},
                                         RateRow{176400.0, 8192}),
                         [](const auto& testInfo)
                         { return "Rate" + std::to_string(static_cast<int>(testInfo.param.rateHz)); });

struct RangeRow
{
    int rangeFrames;
    // Whole frames of 2048 that fit at a hop of 512, that is (rangeFrames - 2048) / 512 + 1 once
    // one fits: 2559 gives 1 and 2560 gives 2.
    int framesAnalysed;
};

class NoiseAnalysisRangeTest : public testing::TestWithParam<RangeRow>
{
};

TEST_P(NoiseAnalysisRangeTest, OnlyWholeFramesInsideTheRangeAreAnalysed)
{
    const auto clip = test::importClipOf(test::makeMarkedSignal(1, 8000));
    TaskRecorder recorder;
    RecordingNoiseAnalysis task(clip, Selection({100, 100 + GetParam().rangeFrames}), 0, &recorder);
    task.execute();
    ASSERT_TRUE(recorder.completed());
    // Counts by length because shorter blocks reach analyzeBlock too: a range of 2047 frames must
    // count 0 and still have a first start of 100.
    EXPECT_EQ(std::count(task.lengths.begin(), task.lengths.end(), 2048), GetParam().framesAnalysed);
    EXPECT_EQ(task.starts.front(), 100);
    const Signal32 profile = task.getResult()->getSignal();
    // No whole frame: the profile is empty, which the wizard must take as "no profile".
    EXPECT_EQ(profile.getNumChannels(), GetParam().framesAnalysed > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ranges, NoiseAnalysisRangeTest,
                         testing::Values(RangeRow{2047, 0}, RangeRow{2048, 1}, RangeRow{2048 + 512 - 1, 1},
                                         RangeRow{2048 + 512, 2}),
                         [](const auto& testInfo) { return "Frames" + std::to_string(testInfo.param.rangeFrames); });

TEST(NoiseAnalysisTaskTest, IsNamedAnalyzingNoise)
{
    TaskRecorder recorder;
    NoiseAnalysisTask task(test::importClipOf(Signal32(1, 100, 0.0f)), Selection(), 1, &recorder);
    EXPECT_EQ(task.getName(), "Analyzing noise");
    task.execute();
    ASSERT_TRUE(recorder.completed());
    EXPECT_EQ(recorder.events.front().text, "Analyzing noise");
}

TEST(NoiseAnalysisTaskTest, LearnedProfileMatchesTheNoiseReducersAndItsQuietestFramesRemoveTheNoise)
{
    const double rate = 44100.0;
    const Signal32 noise = test::makeGaussianNoise(2, 2 * 44100, 0.05, 21);
    const auto clip = test::importClipOf(noise, rate);

    const Signal32 learned = runAnalysis(clip, Selection(), 0);
    const Signal32 reference = learnWithDenoiser(noise, rate);
    ASSERT_EQ(learned.getNumChannels(), 2);
    ASSERT_TRUE(learned.hasSameShape(reference));
    for (int c = 0; c < 2; ++c)
    {
        std::vector<double> differences;
        // Leaves out the bins at 0 Hz and at half the rate, so 1023 of the 1025 are compared.
        for (int k = 1; k < learned.getNumFrames() - 1; ++k)
            differences.push_back(std::abs(profileDb(learned, c, k) - profileDb(reference, c, k)));
        EXPECT_LT(medianOf(differences), 0.5) << c;
    }

    const Signal32 quietest = runAnalysis(clip, Selection(), 1);
    ASSERT_TRUE(quietest.hasSameShape(learned));
    Denoiser reducer;
    const AudioFormat format = makeChannelLayout(2, rate);
    reducer.setFormats(format, format);
    reducer.setParameterValue(Denoiser::noiseProfileModeIndex, static_cast<float>(Denoiser::NoiseProfileMode::frozen),
                              nullptr, false);
    reducer.setNoiseProfile(quietest);
    // Same level but another seed, so the reduction cannot come from having learned this very
    // signal.
    const Signal32 fresh = test::makeGaussianNoise(2, 2 * 44100, 0.05, 22);
    Signal32 out(2, 0);
    for (int start = 0; start + 4096 <= fresh.getNumFrames(); start += 4096)
    {
        const Signal32 block = reducer.process(fresh.getRegion(start, 4096), false);
        out = out.getNumFrames() == 0 ? block.getRegion(0, block.getNumFrames()) : concatenate(out, block);
    }
    ASSERT_GT(out.getNumFrames(), 44100);
    // Both measurements skip the first half second, 22050 frames, to leave out the reducer's
    // start. The 15 dB asked for mean an output at most about 0.18 times the input's level.
    const double reductionDb =
        20.0 * std::log10(test::rms(fresh, 22050, 44100) / test::rms(out, 22050, out.getNumFrames()));
    EXPECT_GE(reductionDb, 15.0);
}

TEST(NoiseAnalysisTaskTest, QuietestFramesIgnoreTheLoudPartOfTheRange)
{
    // About 25 frames of quiet noise, then loud noise: the 16 quietest frames all come from the quiet part.
    Signal32 audio = test::makeGaussianNoise(1, 60000, 0.3, 5);
    const Signal32 quiet = test::makeGaussianNoise(1, 14000, 0.01, 6);
    // Overwrites frames 0 to 13999, in which 24 whole frames fit: the last starts at 23 * 512 =
    // 11776 and ends before 13824.
    audio.copyFrom(0, quiet);
    const auto clip = test::importClipOf(audio);
    const Signal32 history = runAnalysis(clip, Selection(), 1);
    const Signal32 learned = runAnalysis(clip, Selection(), 0);
    // The quiet part alone gives the same 16 frames; its frames start where the long clip's do.
    const Signal32 quietOnly = runAnalysis(test::importClipOf(quiet), Selection(), 1);
    std::vector<double> fromQuiet;
    std::vector<double> learnedAboveHistory;
    for (int k = 20; k < 1000; ++k)
    {
        fromQuiet.push_back(profileDb(history, 0, k) - profileDb(quietOnly, 0, k));
        learnedAboveHistory.push_back(profileDb(learned, 0, k) - profileDb(history, 0, k));
    }
    EXPECT_NEAR(medianOf(fromQuiet), 0.0, 0.5);
    // The two levels are 0.3 / 0.01 = 30 times apart, about 29.5 dB; the quiet frames pull the
    // learned mean down a little, so 20 dB leaves room.
    EXPECT_GT(medianOf(learnedAboveHistory), 20.0);
}

TEST(NoiseAnalysisTaskTest, SteadyToneIsClearedFromTheQuietestFramesButNotFromTheLearnedMean)
{
    const double rate = 44100.0;
    const int bin = 200;
    // The tone sits exactly on a bin's centre, 200 * 44100 / 2048 = 4306.6 Hz, so its full
    // amplitude can be read from that one bin.
    Signal32 audio = test::makeSine(1, 20000, bin * rate / 2048, rate, {.amplitude = 0.5});
    test::addGaussianNoise(audio, 0.001, 9);
    const auto clip = test::importClipOf(audio, rate);
    const Signal32 history = runAnalysis(clip, Selection(), 1);
    const Signal32 learned = runAnalysis(clip, Selection(), 0);
    // The learned mean holds the tone at full level; the quietest frames lose its main lobe before smoothing
    // (what is left is side lobes spread by the smoothing), while the noise far from it stays.
    EXPECT_NEAR(profileDb(learned, 0, bin), 20.0 * std::log10(0.5), 0.5);
    EXPECT_GT(profileDb(learned, 0, bin) - profileDb(history, 0, bin), 30.0);
    EXPECT_NEAR(profileDb(history, 0, 700), profileDb(learned, 0, 700), 6.0);
}
} // namespace noiseanalysistasktest
