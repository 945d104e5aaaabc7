/*
 * Feeds the sinusoid synthesis consecutive blocks of known cosines or noise and compares what it
 * returns, and the state it reports, with what went in. Each call names a fundamental and a
 * harmonic, whose product is the frequency to follow. Amplitude and predicted phase carry over
 * from block to block, so the tests generate each block from a running start frame to keep the
 * tone continuous, or break that continuity on purpose. Other tests compare paired with single
 * channels, and check unusable requests, refused formats, allocations and page faults.
 */
#include "dsp/restoration/SinusoidalSynthesis.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <sys/resource.h>

namespace kelm::audio::sinusoidalsynthesistest
{
namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 2048;

/** amplitude cos(2 pi f t / rate + phase + 0.5 c) on every channel c, from frame startFrame on. */
Signal32 makeCosine(int channels, int frames, double frequencyHz, double amplitude, double phase = 0.3,
                    long long startFrame = 0)
{
    return test::makeSine(
        channels, frames, frequencyHz, sampleRate,
        {.amplitude = amplitude, .phase = phase, .channelPhase = 0.5, .startFrame = startFrame, .cosine = true});
}

SinusoidalSynthesis makeSynthesis(int channels = 2)
{
    SinusoidalSynthesis s;
    EXPECT_TRUE(s.setFormat(channels, sampleRate));
    // Sizes the buffers for blocks of 2048 frames; a test that uses another length calls prepare
    // again.
    s.prepare(blockFrames);
    return s;
}

TEST(SinusoidalSynthesisTest, FirstBlockIsTheMeasuredSinusoidWhateverTheThreshold)
{
    auto synthesis = makeSynthesis();
    synthesis.setThreshold(0.0f);
    const Signal32 x = makeCosine(2, blockFrames, 100.0, 0.5);
    // The second harmonic of 50 Hz is the 100 Hz present in the input. A threshold of 0 tolerates
    // no phase deviation, but a first block has no prediction to deviate from.
    const Signal32 out = synthesis.synthesize(x, 50.0f, 2);
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumFrames(), blockFrames);
    // The primed band-pass starts in steady state, so the first block already matches at constant amplitude.
    EXPECT_LT(test::errorDb(x, out), -60.0);
    EXPECT_NEAR(synthesis.getBlockAmplitudes()[0], 0.5f, 1e-4f);
    EXPECT_NEAR(synthesis.getTrackedAmplitudes()[1], 0.5f, 1e-4f);
}

TEST(SinusoidalSynthesisTest, SteadySinusoidIsFollowedWithContinuousPhase)
{
    auto synthesis = makeSynthesis();
    // At 151.2 Hz a block holds 7.02 periods, not a whole number, so the phase must be carried
    // forward correctly from one block to the next.
    const double frequency = 3 * 50.4;
    for (int block = 0; block < 8; ++block)
    {
        const Signal32 x =
            makeCosine(2, blockFrames, frequency, 0.25, 1.1, static_cast<long long>(block) * blockFrames);
        const Signal32 out = synthesis.synthesize(x, 50.4f, 3);
        // Only from the second block on is there a prediction to judge the measured phase against.
        if (block > 0)
        {
            EXPECT_TRUE(synthesis.isActive()) << "block " << block;
        }
        // Any phase step at a block boundary would show as error at the block's first frames.
        EXPECT_LT(test::errorDb(x.getRegion(0, 64), out.getRegion(0, 64)), -50.0) << "block " << block;
        EXPECT_LT(test::errorDb(x, out), -50.0) << "block " << block;
    }
}

class SinusoidalSynthesisPairTest : public testing::TestWithParam<int>
{
};

// Channel pairs run in vector registers where the processor allows, a lone channel in plain code: both must give
// the same bits, whole blocks or not, an even or an odd number of frames.
TEST_P(SinusoidalSynthesisPairTest, ChannelPairGivesTheBitsOfEachChannelAlone)
{
    const int frames = GetParam();
    auto pair = makeSynthesis(2);
    auto single = makeSynthesis(1);
    // Lengths of up to 4096 exceed the 2048 that makeSynthesis prepares for.
    pair.prepare(frames);
    single.prepare(frames);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (int block = 0; block < 4; ++block)
    {
        // Noise on top of the tone makes amplitude and phase vary between blocks, so differences
        // in the carried state would also surface.
        Signal32 mono = makeCosine(1, frames, 2 * 50.3, 0.2, 0.4, static_cast<long long>(block) * frames);
        for (int t = 0; t < frames; ++t)
            mono.getWritePointer(0)[t] += noise(random);
        // Both channels get the same samples, so one mono run serves as the expected result for
        // each of them.
        Signal32 stereo(2, frames);
        for (int c = 0; c < 2; ++c)
            std::copy_n(mono.getReadPointer(0), frames, stereo.getWritePointer(c));
        const Signal32 alone = single.synthesize(mono, 50.3f, 2);
        const Signal32 paired = pair.synthesize(stereo, 50.3f, 2);
        // Compared without any tolerance: a different order of operations in the two code paths
        // would already show in the last digits.
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < frames; ++t)
                ASSERT_EQ(paired.getReadPointer(c)[t], alone.getReadPointer(0)[t]) << block << " " << c << " " << t;
    }
}

// Two odd lengths leave a frame over after pairwise processing. Even the shortest, 1001, is longer
// than the 50.3 Hz period of about 877 samples, so each block can be measured.
INSTANTIATE_TEST_SUITE_P(BlockLengths, SinusoidalSynthesisPairTest, testing::Values(2048, 2047, 1001, 4096));

TEST(SinusoidalSynthesisTest, AmplitudeRisesAtMostOneAndAHalfTimesPerBlock)
{
    auto synthesis = makeSynthesis(1);
    // A wrapped phase difference is at most pi, so this threshold accepts every block and leaves
    // the limit on the rise as the only thing under test.
    synthesis.setThreshold(std::numbers::pi_v<float>);
    long long frame = 0;
    // The frame counter runs on into the loud blocks, so the level jumps from 0.01 to 0.5 without
    // a phase jump.
    for (int block = 0; block < 3; ++block, frame += blockFrames)
        synthesis.synthesize(makeCosine(1, blockFrames, 60.0, 0.01, 0.0, frame), 60.0f, 1);
    float previous = synthesis.getTrackedAmplitudes()[0];
    EXPECT_NEAR(previous, 0.01f, 1e-3f);
    // Growing by 1.5 per block, 0.01 needs ten blocks to pass 0.5 (1.5 to the tenth is 57.7);
    // twelve leave room to settle.
    for (int block = 0; block < 12; ++block, frame += blockFrames)
    {
        synthesis.synthesize(makeCosine(1, blockFrames, 60.0, 0.5, 0.0, frame), 60.0f, 1);
        const float tracked = synthesis.getTrackedAmplitudes()[0];
        // The small allowance covers float rounding only.
        EXPECT_LE(tracked, 1.5f * previous + 1e-6f) << "block " << block;
        EXPECT_LE(synthesis.getBlockAmplitudes()[0], tracked + 1e-6f);
        previous = tracked;
    }
    EXPECT_NEAR(previous, 0.5f, 0.01f);
}

TEST(SinusoidalSynthesisTest, PhaseJumpFadesTheBlockOutAndReportsInactive)
{
    auto synthesis = makeSynthesis(1);
    synthesis.setThreshold(0.5f);
    synthesis.synthesize(makeCosine(1, blockFrames, 200.0, 0.4, 0.0, 0), 200.0f, 1);
    // The second block continues the first and is accepted, which gives the jump below a valid
    // prediction and an amplitude to fade from.
    synthesis.synthesize(makeCosine(1, blockFrames, 200.0, 0.4, 0.0, blockFrames), 200.0f, 1);
    ASSERT_TRUE(synthesis.isActive());

    // The same tone turned by pi: the measured phase leaves the prediction far behind.
    const Signal32 jumped = makeCosine(1, blockFrames, 200.0, 0.4, std::numbers::pi, 2 * blockFrames);
    const Signal32 out = synthesis.synthesize(jumped, 200.0f, 1);
    EXPECT_FALSE(synthesis.isActive());
    EXPECT_FLOAT_EQ(synthesis.getBlockAmplitudes()[0], 0.0f);
    float tail = 0.0f;
    for (int t = blockFrames - 64; t < blockFrames; ++t)
        tail = std::max(tail, std::abs(out.getReadPointer(0)[t]));
    // A straight line from 0.4 to 0 would still stand at 0.0125 with 64 frames to go, so the fade
    // has to be practically finished before the last 64 frames.
    EXPECT_LT(tail, 0.001f);
    // The block must start near the previous level instead of being muted at once, which would
    // click. At this frame a 200 Hz cosine of 0.4 has a magnitude of about 0.36, whether turned by
    // pi or not.
    EXPECT_GT(std::abs(out.getReadPointer(0)[0]), 0.1f);
}

struct UnmeasurableCase
{
    const char* name;
    int frames;
    float f0;
    int harmonic;
};

class SinusoidalSynthesisUnmeasurableTest : public testing::TestWithParam<UnmeasurableCase>
{
};

TEST_P(SinusoidalSynthesisUnmeasurableTest, GivesZerosAndKeepsTheState)
{
    const auto& p = GetParam();
    // A valid block comes first so that the state to be preserved is not just the initial zeros.
    auto synthesis = makeSynthesis(2);
    synthesis.synthesize(makeCosine(2, blockFrames, 100.0, 0.3), 100.0f, 1);
    const auto tracked = synthesis.getTrackedAmplitudes();
    const auto predicted = synthesis.getPredictedPhases();
    const auto reached = synthesis.getBlockAmplitudes();
    const bool wasActive = synthesis.isActive();

    // The input is a good 100 Hz tone in each case; only the block length, fundamental or harmonic
    // makes the request unusable. The output still has the length of the input.
    const Signal32 out = synthesis.synthesize(makeCosine(2, p.frames, 100.0, 0.3), p.f0, p.harmonic);
    ASSERT_EQ(out.getNumFrames(), p.frames);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < p.frames; ++t)
            ASSERT_EQ(out.getReadPointer(c)[t], 0.0f);
    EXPECT_EQ(synthesis.getTrackedAmplitudes(), tracked);
    EXPECT_EQ(synthesis.getPredictedPhases(), predicted);
    EXPECT_EQ(synthesis.getBlockAmplitudes(), reached);
    EXPECT_EQ(synthesis.isActive(), wasActive);

    // The stream continues as though the unmeasurable block had not been asked for.
    const Signal32 next = makeCosine(2, blockFrames, 100.0, 0.3, 0.3, blockFrames);
    // This block starts at frame 2048, directly after the first one, so its phase fits the
    // prediction only if the refused call did not move the stream on.
    EXPECT_LT(test::errorDb(next, synthesis.synthesize(next, 100.0f, 1)), -50.0);
}

// The 217th harmonic of 100 Hz is 21700 Hz, refused although it is still below half the sample
// rate. A 100 Hz period takes 441 samples, more than the 100 in the short block.
INSTANTIATE_TEST_SUITE_P(
    Cases, SinusoidalSynthesisUnmeasurableTest,
    testing::Values(UnmeasurableCase{"AboveLimit", blockFrames, 100.0f, 217},
                    // Regression: a fundamental period longer than the block made the priming loop endless.
                    UnmeasurableCase{"PeriodLongerThanBlock", 100, 100.0f, 1},
                    UnmeasurableCase{"ZeroFundamental", blockFrames, 0.0f, 1},
                    UnmeasurableCase{"NegativeHarmonic", blockFrames, 100.0f, -1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SinusoidalSynthesisTest, ThresholdDecidesWhichBlocksAreAccepted)
{
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    Signal32 noise(1, 6 * blockFrames);
    for (int t = 0; t < noise.getNumFrames(); ++t)
        noise.getWritePointer(0)[t] = gauss(random);

    // The same noise runs through a fresh synthesis at both extremes: pi accepts any phase,
    // whereas 0 would need the noise to match the prediction exactly.
    for (const float threshold : {std::numbers::pi_v<float>, 0.0f})
    {
        auto synthesis = makeSynthesis(1);
        synthesis.setThreshold(threshold);
        for (int block = 0; block < 6; ++block)
        {
            synthesis.synthesize(noise.getRegion(block * blockFrames, blockFrames), 75.0f, 1);
            if (block > 0)
            {
                EXPECT_EQ(synthesis.isActive(), threshold > 0.0f) << "threshold " << threshold << " block " << block;
            }
        }
    }
}

TEST(SinusoidalSynthesisTest, ResetStartsAFirstBlockAgain)
{
    auto synthesis = makeSynthesis(1);
    synthesis.synthesize(makeCosine(1, blockFrames, 100.0, 0.3), 100.0f, 1);
    // No prepare follows, so reset has to keep the format and the buffers while it clears the
    // tracking state.
    synthesis.reset();
    EXPECT_FALSE(synthesis.isActive());
    EXPECT_EQ(synthesis.getTrackedAmplitudes()[0], 0.0f);
    // A different phase is no rejection after a reset: the first block starts on the measurement.
    synthesis.setThreshold(0.0f);
    const Signal32 x = makeCosine(1, blockFrames, 100.0, 0.3, 2.5);
    EXPECT_LT(test::errorDb(x, synthesis.synthesize(x, 100.0f, 1)), -60.0);
}

TEST(SinusoidalSynthesisTest, RefusesImpossibleFormats)
{
    SinusoidalSynthesis synthesis;
    EXPECT_FALSE(synthesis.setFormat(-1, sampleRate));
    EXPECT_FALSE(synthesis.setFormat(2, 0.0));
    // NaN fails every comparison, so a check for rate <= 0 alone would let it through.
    EXPECT_FALSE(synthesis.setFormat(2, std::nan("")));
    EXPECT_EQ(synthesis.getNumChannels(), 0);
}

TEST(SinusoidalSynthesisTest, SynthesizeIntoAllocatesNothingOncePrepared)
{
    auto synthesis = makeSynthesis(2);
    const Signal32 x = makeCosine(2, blockFrames, 100.0, 0.3);
    Signal32 out(2, blockFrames);
    // One call before counting starts covers the first block; the counted calls then also change
    // the harmonic, from 100 up to 400 Hz, which must not allocate either.
    synthesis.synthesizeInto(x, 100.0f, 1, out);
    test::AllocationCounter counter;
    for (int i = 0; i < 4; ++i)
        synthesis.synthesizeInto(x, 100.0f, 1 + i, out);
    EXPECT_EQ(counter.count(), 0u);
}

long minorPageFaults()
{
    rusage usage{};
    // Counts for the calling thread only, so faults taken by other threads of the test program do
    // not disturb the difference.
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Regression: prepare reserved the ramp without writing it, so the audio thread's first block mapped its pages, a
// page fault each (56 in a catalogue case of Silvane), any of which may sleep on the memory map's lock. The first
// block of the prepared length maps almost none.
TEST(SinusoidalSynthesisTest, TheFirstPreparedBlockTakesAlmostNoPageFault)
{
    // 262144 floats fill 1 MiB, or 256 pages of 4096 bytes. A ramp left unmapped by prepare would
    // therefore far exceed the limit of 16 faults.
    constexpr int frames = 1 << 18;
    SinusoidalSynthesis synthesis;
    ASSERT_TRUE(synthesis.setFormat(2, sampleRate));
    synthesis.prepare(frames);
    const Signal32 x = makeCosine(2, frames, 100.0, 0.3);
    Signal32 out(2, frames);
    const long before = minorPageFaults();
    synthesis.synthesizeInto(x, 100.0f, 1, out);
    const long faults = minorPageFaults() - before;
    EXPECT_LT(faults, 16) << "the ramp spans " << frames * sizeof(float) / 4096 << " pages";
}
} // namespace
} // namespace kelm::audio::sinusoidalsynthesistest
