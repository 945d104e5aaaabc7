/*
 * Feeds ramps, constants and impulses through Delay, SlidingMaxFilter and FeedbackDelay and
 * compares the output frame by frame with values worked out by hand. The processors keep their
 * history between process calls, so a helper that cuts the input into blocks can be called again
 * on the same object to continue its stream, for instance after a delay or window change. Cases
 * vary the block size against the delay or window length because results must not depend on how
 * the input is cut.
 */
#include "dsp/filters/Delay.h"
#include "dsp/maths/WindowFunctions.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kelm::audio::delaytest
{
namespace
{
// Frame t of channel c holds start + t + 1000 c, so a value tells which frame and channel it came
// from as long as there are at most 1000 frames. These small whole numbers are exact in float,
// which allows exact comparisons.
Signal32 ramp(int channels, int frames, float start)
{
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] = start + static_cast<float>(t) + 1000.0f * static_cast<float>(c);
    return s;
}

/** Runs the input through process in blocks of blockFrames and returns channel 0 of everything. */
template <typename Processor>
std::vector<float> run(Processor& processor, const Signal32& input, int blockFrames)
{
    std::vector<float> out;
    for (int start = 0; start < input.getNumFrames(); start += blockFrames)
    {
        const int count = std::min(blockFrames, input.getNumFrames() - start);
        const Signal32 block = processor.process(input.getRegion(start, count));
        // Checked for every block: the processor must return as many frames as it was given, with
        // silence standing in for history it does not have yet.
        EXPECT_EQ(block.getNumFrames(), count);
        EXPECT_EQ(block.getNumChannels(), input.getNumChannels());
        for (int i = 0; i < count; ++i)
            out.push_back(block.getReadPointer(0)[i]);
    }
    return out;
}

TEST(DelayTest, ZeroDelayReturnsTheInput)
{
    Delay<float> delay;
    const Signal32 input = ramp(2, 64, 1.0f);
    const Signal32 out = delay.process(input);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 64; ++t)
            EXPECT_EQ(out.getReadPointer(c)[t], input.getReadPointer(c)[t]);
}

TEST(DelayTest, DelaysByWholeFramesAcrossBlocks)
{
    Delay<float> delay;
    // A delay of 100 is longer than the 64-frame block and no multiple of it, so delayed frames
    // have to be carried across block borders. The ramp starts at 1 so that its first frame
    // differs from the leading silence.
    delay.setDelaySamples(100);
    const std::vector<float> out = run(delay, ramp(1, 1000, 1.0f), 64);
    for (int t = 0; t < 100; ++t)
        ASSERT_EQ(out[static_cast<std::size_t>(t)], 0.0f) << t;
    for (int t = 100; t < 1000; ++t)
        ASSERT_EQ(out[static_cast<std::size_t>(t)], static_cast<float>(t - 100 + 1)) << t;
}

TEST(DelayTest, ShorterDelayCrossfadesInsteadOfJumping)
{
    Delay<float> delay;
    delay.setDelaySamples(100);
    const Signal32 input = ramp(1, 600, 1.0f);
    std::vector<float> out = run(delay, input.getRegion(0, 300), 50);
    delay.setDelaySamples(50);
    const std::vector<float> after = run(delay, input.getRegion(300, 300), 50);
    out.insert(out.end(), after.begin(), after.end());
    // A jump would skip 50 ramp steps at once; the crossfade spreads them over 50 frames.
    for (std::size_t t = 101; t < out.size(); ++t)
        EXPECT_LT(std::abs(out[t] - out[t - 1]), 3.0f) << t;
    // From frame 400 on the fade must be over and the output exactly the ramp delayed by 50, for
    // example 351 at frame 400.
    for (std::size_t t = 400; t < out.size(); ++t)
        EXPECT_EQ(out[t], static_cast<float>(t - 50 + 1));
}

TEST(DelayTest, LongerDelaySpreadsTheHeldFramesOverRamps)
{
    Delay<float> delay;
    delay.setDelaySamples(50);
    // This fills the history with ones, so the output after the change shows the fade gains
    // themselves.
    run(delay, Signal32(1, 200, 1.0f), 200);
    delay.setDelaySamples(100);
    const std::vector<float> out = run(delay, Signal32(1, 200, 1.0f), 200);
    const Signal32 fadeOut = makeCosineRamp(1, 100, 1.0f, 0.0f);
    const Signal32 fadeIn = makeCosineRamp(1, 100, 0.0f, 1.0f);
    // Going from 50 to 100 adds 50 frames. Frames 0 to 49 follow the first 50 gains of a 100-frame
    // fade-out, frames 50 to 99 the first 50 gains of a 100-frame fade-in.
    for (int t = 0; t < 50; ++t)
    {
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(t)], fadeOut.getReadPointer(0)[t]);
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(50 + t)], fadeIn.getReadPointer(0)[t]);
    }
    for (int t = 100; t < 200; ++t)
        EXPECT_EQ(out[static_cast<std::size_t>(t)], 1.0f);
}

TEST(DelayTest, NewChannelCountRestartsTheHistory)
{
    Delay<float> delay;
    delay.setDelaySamples(10);
    run(delay, ramp(2, 50, 1.0f), 50);
    const std::vector<float> out = run(delay, ramp(1, 30, 1.0f), 30);
    // Kept history would give 41 to 50 here, the last ten ramp values of the two-channel run.
    for (int t = 0; t < 10; ++t)
        EXPECT_EQ(out[static_cast<std::size_t>(t)], 0.0f);
    EXPECT_EQ(out[10], 1.0f);

    SlidingMaxFilter<float> peak;
    peak.setWindowLength(3);
    run(peak, Signal32(2, 8, 5.0f), 8);
    const std::vector<float> restarted = run(peak, test::makeImpulse(1, 8, 0, 0.5f), 8);
    // An old maximum of 5 would hide the 0.5. With window 3 the impulse at frame 0 is held through
    // frame 3, so frame 5 is back at zero.
    EXPECT_EQ(restarted[0], 0.5f);
    EXPECT_EQ(restarted[5], 0.0f);
}

TEST(DelayTest, SteadyDelayAllocatesNothing)
{
    Delay<float> delay;
    delay.setDelaySamples(100);
    const Signal32 block = ramp(2, 256, 0.0f);
    delay.process(block);
    delay.process(block);
    // The counter starts after two calls, so buffers set up by the first blocks are not counted
    // and only the steady state is measured.
    test::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
        delay.process(block);
    EXPECT_EQ(counter.count(), 0u);
}

class SlidingMaxBlockTest : public ::testing::TestWithParam<int>
{
};

TEST_P(SlidingMaxBlockTest, ImpulseIsHeldForWindowPlusOneFramesThenFollowsTheOldestFrame)
{
    SlidingMaxFilter<float> peak;
    peak.setWindowLength(3);
    Signal32 input(1, 20, 0.0f);
    input.getWritePointer(0)[5] = 1.0f;
    input.getWritePointer(0)[12] = 0.25f;
    const std::vector<float> out = run(peak, input, GetParam());
    // Each output is the maximum of the current frame and the 3 before it, so the impulse at 5 is
    // held for four frames, 5 to 8.
    for (int t = 5; t <= 8; ++t)
        EXPECT_EQ(out[static_cast<std::size_t>(t)], 1.0f) << t;
    EXPECT_EQ(out[9], 0.0f);
    for (int t = 12; t <= 15; ++t)
        EXPECT_EQ(out[static_cast<std::size_t>(t)], 0.25f) << t;
    EXPECT_EQ(out[16], 0.0f);
}

// The sizes cover blocks shorter than the window, equal to it, longer without being a multiple,
// and the whole signal at once.
INSTANTIATE_TEST_SUITE_P(BlockSizes, SlidingMaxBlockTest, ::testing::Values(1, 3, 7, 20));

TEST(DelayTest, SlidingMaximumSeesPeaksAheadOfADelayOfItsWindow)
{
    const int window = 8;
    SlidingMaxFilter<float> peak;
    peak.setWindowLength(window);
    Delay<float> delay;
    delay.setDelaySamples(window);
    const Signal32 input = test::makeImpulse(1, 64, 20, 0.8f);
    const Signal32 envelope = peak.process(input);
    const Signal32 delayed = delay.process(input);
    // The envelope rises window frames before the delayed peak and still holds it when the peak arrives.
    EXPECT_EQ(envelope.getReadPointer(0)[19], 0.0f);
    EXPECT_EQ(envelope.getReadPointer(0)[20], 0.8f);
    EXPECT_EQ(delayed.getReadPointer(0)[20 + window], 0.8f);
    // The delayed peak arrives at frame 28, the last of the nine frames 20 to 28 held by a window
    // of 8. Holding only eight would let the envelope drop just as the peak arrives.
    EXPECT_EQ(envelope.getReadPointer(0)[20 + window], 0.8f);
}

TEST(DelayTest, SlidingMaximumWindowChangeKeepsTheStreamRunning)
{
    SlidingMaxFilter<float> peak;
    peak.setWindowLength(2);
    run(peak, ramp(1, 10, 0.0f), 10);
    peak.setWindowLength(6);
    const std::vector<float> grown = run(peak, Signal32(1, 10, 0.0f), 10);
    EXPECT_EQ(grown.size(), 10u);
    peak.setWindowLength(1);
    const std::vector<float> shrunk = run(peak, test::makeImpulse(1, 10, 4), 10);
    // The earlier ramp peaked at 9, so a reading of 1 also shows that no old maximum survived the
    // two window changes. Window 1 holds the impulse for frames 4 and 5.
    EXPECT_EQ(shrunk[4], 1.0f);
    EXPECT_EQ(shrunk[5], 1.0f);
    EXPECT_EQ(shrunk[7], 0.0f);
}

struct FeedbackCase
{
    int delayFrames;
    int blockFrames;
};

class FeedbackDelayTest : public ::testing::TestWithParam<FeedbackCase>
{
};

TEST_P(FeedbackDelayTest, ImpulseRecirculatesWithTheFeedbackGain)
{
    const FeedbackCase row = GetParam();
    FeedbackDelay<float> comb;
    comb.setDelaySamples(row.delayFrames);
    comb.setFeedbackGain(0.5f);
    const std::vector<float> out = run(comb, test::makeImpulse(1, 40, 0), row.blockFrames);
    // A delay below 1 makes no progress, so it acts as 1.
    const int d = std::max(row.delayFrames, 1);
    for (int t = 0; t < 40; ++t)
    {
        // The output holds only the delayed path, so frame 0 is silent and the first echo has full
        // level. With a delay of 3 the echoes are 1 at frame 3, 0.5 at 6 and 0.25 at 9.
        const float expected = t >= d && t % d == 0 ? std::pow(0.5f, static_cast<float>(t / d - 1)) : 0.0f;
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(t)], expected) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, FeedbackDelayTest,
                         ::testing::Values(FeedbackCase{1, 1}, FeedbackCase{1, 16}, FeedbackCase{3, 7},
                                           FeedbackCase{5, 40}, FeedbackCase{0, 8}, FeedbackCase{-4, 8}),
                         [](const auto& testInfo)
                         {
                             // GoogleTest parameter names may not contain a minus sign, so a delay
                             // of -4 with blocks of 8 becomes DelayMinus4Blocks8.
                             const int d = testInfo.param.delayFrames;
                             return "Delay" + (d < 0 ? "Minus" + std::to_string(-d) : std::to_string(d)) + "Blocks" +
                                    std::to_string(testInfo.param.blockFrames);
                         });

TEST(DelayTest, FeedbackLoopProcessorShapesEveryPass)
{
    FeedbackDelay<float> comb;
    comb.setDelaySamples(4);
    comb.setFeedbackGain(1.0f);
    int calls = 0;
    comb.setLoopProcessor(
        [&calls](Signal32& chunk)
        {
            ++calls;
            // A chunk may not exceed the delay, because later frames need the output of earlier
            // ones fed back first.
            EXPECT_LE(chunk.getNumFrames(), 4);
            chunk.multiplyByConstantInPlace(0.5f);
        });
    const std::vector<float> out = run(comb, test::makeImpulse(1, 20, 0), 10);
    // The feedback gain is 1, so the halving comes from the loop processor alone, and it already
    // applies to the first echo.
    EXPECT_EQ(out[4], 0.5f);
    EXPECT_EQ(out[8], 0.25f);
    EXPECT_EQ(out[12], 0.125f);
    EXPECT_EQ(out[5], 0.0f);
    // Each of the two blocks of 10 is split into chunks of 4, 4 and 2, which makes six calls.
    EXPECT_EQ(calls, 6);
}
} // namespace
} // namespace kelm::audio::delaytest
