/*
 * Compares the FFT-partitioned FirFilter with a plain convolution computed in double. Each
 * response can be applied in two forms: process sums the input channels into one output channel
 * per response, while processToOutputs keeps them apart in one signal per response. The filter
 * holds input history between calls, so the tests cut one stream into blocks of many lengths, swap
 * responses halfway and hand a stream from one filter to another, expecting the result to stay
 * continuous. Others pin the partition plan, and count allocations once the buffers have been
 * sized.
 */
#include "dsp/filters/FirFilter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace kelm::audio::firfiltertest
{
namespace
{
/** y[t] = sum_k h[k] x[t - k] in double, for frames [from, to). */
void directConvolution(const float* h, int taps, const float* x, std::vector<double>& y, int from, int to)
{
    // Only output frames are limited to the range; the input is read back before from. Splitting a
    // stream into two calls therefore models a response change that keeps the input history.
    for (int t = from; t < to; ++t)
    {
        double acc = 0.0;
        // Input before frame 0 counts as silence, so early frames sum fewer taps.
        for (int k = 0; k < taps && k <= t; ++k)
            acc += static_cast<double>(h[k]) * x[t - k];
        // Adds to y instead of overwriting it, so that a caller can sum several input channels
        // into one row. The vector must start at zero.
        y[static_cast<std::size_t>(t)] += acc;
    }
}

struct PlanCase
{
    int length;
    std::vector<int> sizes;
};

// GoogleTest finds this by argument lookup and uses it to describe a failing case by its response
// length.
void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << "L" << c.length;
}

class FirPartitionPlanTest : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P(FirPartitionPlanTest, SizesDoubleAndTheLastShrinks)
{
    EXPECT_EQ(planFirPartitions(GetParam().length), GetParam().sizes);
}

// The first 128 taps need no partition, so lengths up to 128 give an empty plan. After them sizes
// double from 128, and the last is cut to a power of two that holds the rest. For 600 taps, 128 +
// 128 + 256 = 512 leaves 88, which takes 128; for 5000, 4096 taps are covered and the remaining
// 904 take 1024. A single tap left over, as for 129, takes a partition of 2.
INSTANTIATE_TEST_SUITE_P(Table, FirPartitionPlanTest,
                         ::testing::Values(PlanCase{1000, {128, 256, 512}}, PlanCase{600, {128, 256, 128}},
                                           PlanCase{128, {}}, PlanCase{1, {}}, PlanCase{129, {2}},
                                           PlanCase{4096, {128, 256, 512, 1024, 2048}},
                                           PlanCase{5000, {128, 256, 512, 1024, 2048, 1024}}));

TEST(FirFilterTest, PlanUsesBlockPartitionForPowerOfTwoBlocks)
{
    FirFilter filter(test::makeUniformNoise(1, 600, 1));
    EXPECT_EQ(filter.getPartitionSizes(), (std::vector<int>{128, 256, 128}));
    // 128 taps ahead of the partitions plus 128 + 256 + 128 gives 640, which may exceed the 600
    // taps of the response.
    EXPECT_EQ(filter.getCoveredLength(), 640);
    filter.process(test::makeUniformNoise(1, 512, 2));
    // The block partition follows the length of the latest block: 512 is a power of two and gets
    // one, while 100 is not, and -1 reports that none is in use.
    EXPECT_EQ(filter.getBlockPartitionSize(), 512);
    filter.process(test::makeUniformNoise(1, 100, 3));
    EXPECT_EQ(filter.getBlockPartitionSize(), -1);
}

// Chooses the call under test, and with it the output layout: summed reads channel i of one signal
// as response i, separate reads channel c of outputs[0] as input channel c.
enum class Form
{
    summed,
    separate
};

void PrintTo(Form form, std::ostream* os)
{
    *os << (form == Form::summed ? "summed" : "separate");
}

struct ImpulseCase
{
    int length;
    int blockFrames;
    Form form;
};

void PrintTo(const ImpulseCase& c, std::ostream* os)
{
    *os << "L" << c.length << "_block" << c.blockFrames << (c.form == Form::summed ? "_summed" : "_separate");
}

class FirImpulseTest : public ::testing::TestWithParam<ImpulseCase>
{
};

TEST_P(FirImpulseTest, ImpulseReturnsResponseFromFirstFrame)
{
    const auto [length, blockFrames, form] = GetParam();
    const Signal32 h = test::makeUniformNoise(2, length, 7);
    FirFilter filter(h);
    // Runs 1100 frames past the end of the response, so the output is also checked to fall back to
    // zero after the last tap.
    const int total = length + 1100;
    const Signal32 impulse = test::makeImpulse(2, total, 0);

    double worst = 0.0;
    for (int start = 0; start < total; start += blockFrames)
    {
        // The final block may be shorter: 2100 frames in blocks of 512 leave 52, so a block that
        // is not a power of two follows four that are.
        const int count = std::min(blockFrames, total - start);
        const Signal32 block = impulse.getRegion(start, count);
        if (form == Form::summed)
        {
            const Signal32 y = filter.process(block);
            ASSERT_EQ(y.getNumChannels(), 1);
            for (int t = 0; t < count; ++t)
            {
                const int n = start + t;
                // Both input channels carry the impulse at frame 0, so the summed output at frame
                // n is tap n of both channels added together.
                const double expected = n < length ? double(h.getReadPointer(0)[n]) + h.getReadPointer(1)[n] : 0.0;
                worst = std::max(worst, std::abs(y.getReadPointer(0)[t] - expected));
            }
        }
        else
        {
            const auto& outputs = filter.processToOutputs(block);
            ASSERT_EQ(outputs.size(), 1u);
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < count; ++t)
                {
                    const int n = start + t;
                    const double expected = n < length ? h.getReadPointer(c)[n] : 0.0;
                    worst = std::max(worst, std::abs(outputs[0].getReadPointer(c)[t] - expected));
                }
        }
    }
    EXPECT_LT(worst, 1e-5);
}

// Blocks of 512 are a power of two while 1, 100 and 1000 are not, so both kinds of block run
// against the same response length. Responses of 100 taps fit within the first 128 and use no
// partitions.
INSTANTIATE_TEST_SUITE_P(BlockLengths, FirImpulseTest,
                         ::testing::Values(ImpulseCase{1000, 1, Form::summed}, ImpulseCase{1000, 100, Form::summed},
                                           ImpulseCase{1000, 512, Form::summed}, ImpulseCase{1000, 1000, Form::summed},
                                           ImpulseCase{1000, 1, Form::separate}, ImpulseCase{1000, 100, Form::separate},
                                           ImpulseCase{1000, 512, Form::separate},
                                           ImpulseCase{1000, 1000, Form::separate}, ImpulseCase{100, 7, Form::separate},
                                           ImpulseCase{100, 256, Form::summed}));

class FirStreamingTest : public ::testing::TestWithParam<Form>
{
};

TEST_P(FirStreamingTest, RandomBlocksWithResponseChangeMatchDirectConvolution)
{
    const Form form = GetParam();
    const int taps = 5000, frames = 16000, channels = 2;
    // Summed form: two responses mixing both input channels; separate form: one stereo response.
    const int responses = form == Form::summed ? 2 : 1;
    std::vector<Signal32> first, second;
    for (int i = 0; i < responses; ++i)
    {
        // Different seeds keep the responses distinct, so a mix-up of response, channel or old and
        // new set shows up as an error.
        first.push_back(test::makeUniformNoise(channels, taps, 10 + i));
        second.push_back(test::makeUniformNoise(channels, taps, 20 + i));
    }
    const Signal32 x = test::makeUniformNoise(channels, frames, 3);

    FirFilter filter;
    filter.setImpulseResponses(first);
    // A fixed seed makes the block sequence repeatable with a given standard library.
    std::mt19937 random(99);
    const std::vector<int> lengths{1, 5, 64, 100, 127, 128, 256, 441, 512, 1000, 1024, 2048, 333};
    std::uniform_int_distribution<std::size_t> pick(0, lengths.size() - 1);
    std::vector<Signal32> output(static_cast<std::size_t>(responses), Signal32(channels, frames, 0.0f));
    // -1 marks that the response has not been changed yet.
    int changeFrame = -1;
    for (int start = 0; start < frames;)
    {
        const int count = std::min(lengths[pick(random)], frames - start);
        // Responses can be swapped only between blocks, so the change falls on the first block
        // start at or after frame 8000. The exact frame is kept because the reference must switch
        // there too.
        if (changeFrame < 0 && start >= frames / 2)
        {
            filter.setImpulseResponses(second);
            changeFrame = start;
        }
        const Signal32 block = x.getRegion(start, count);
        if (form == Form::summed)
        {
            const Signal32 y = filter.process(block);
            for (int i = 0; i < responses; ++i)
                std::copy_n(y.getReadPointer(i), count, output[static_cast<std::size_t>(i)].getWritePointer(0) + start);
        }
        else
        {
            const auto& y = filter.processToOutputs(block);
            for (int c = 0; c < channels; ++c)
                std::copy_n(y[0].getReadPointer(c), count, output[0].getWritePointer(c) + start);
        }
        start += count;
    }
    // Guards the test itself: without a change in mid-stream the comparison below would not cover
    // the swap.
    ASSERT_GT(changeFrame, 0);

    double errorEnergy = 0.0, referenceEnergy = 0.0;
    for (int i = 0; i < responses; ++i)
        for (int row = 0; row < (form == Form::summed ? 1 : channels); ++row)
        {
            std::vector<double> expected(static_cast<std::size_t>(frames), 0.0);
            const auto ui = static_cast<std::size_t>(i);
            for (int j = 0; j < channels; ++j)
            {
                // In the separate form a row hears just its own input channel. In the summed form
                // every j adds into the same expected row.
                if (form == Form::separate && j != row)
                    continue;
                directConvolution(first[ui].getReadPointer(j), taps, x.getReadPointer(j), expected, 0, changeFrame);
                // The new response is convolved with input from before the change as well. A
                // filter that dropped its history on the swap would differ for up to 4999 frames
                // afterwards.
                directConvolution(second[ui].getReadPointer(j), taps, x.getReadPointer(j), expected, changeFrame,
                                  frames);
            }
            for (int t = 0; t < frames; ++t)
            {
                const double e = expected[static_cast<std::size_t>(t)];
                const double d = output[ui].getReadPointer(row)[t] - e;
                errorEnergy += d * d;
                referenceEnergy += e * e;
            }
        }
    // Energy relative to the reference: -100 dB is a ratio of 1e-10, or an error of about 1e-5 in
    // amplitude.
    EXPECT_LT(10.0 * std::log10(errorEnergy / referenceEnergy), -100.0);
}

INSTANTIATE_TEST_SUITE_P(Forms, FirStreamingTest, ::testing::Values(Form::summed, Form::separate),
                         [](const auto& testInfo) { return testInfo.param == Form::summed ? "Summed" : "Separate"; });

class FirBlockLengthTest : public ::testing::TestWithParam<Form>
{
};

// A power-of-two block shorter than the longest seen used to come back with the longest block's length, its
// tail stale audio (1000 then 512 frames returned 1000).
TEST_P(FirBlockLengthTest, EveryOutputHasItsBlocksLengthAndTheConvolution)
{
    const Form form = GetParam();
    const int taps = 3000;
    const Signal32 h = test::makeUniformNoise(1, taps, 30);
    // The order matters: powers of two come after longer blocks (512 after 1000, 256 after 2048),
    // and lengths that are not powers of two come between them. The 7604 frames in total outlast
    // the 3000 taps.
    const std::vector<int> lengths{1000, 512, 2048, 256, 1000, 128, 100, 512, 2048};
    int frames = 0;
    for (const int n : lengths)
        frames += n;
    const Signal32 x = test::makeUniformNoise(1, frames, 31);

    FirFilter filter(h);
    Signal32 output(1, frames, 0.0f);
    int start = 0;
    for (const int n : lengths)
    {
        const Signal32 block = x.getRegion(start, n);
        const Signal32 y = form == Form::summed ? filter.process(block) : filter.processToOutputs(block).front();
        // Must stay ahead of the copy, which reads n frames from y and would run past the end of a
        // shorter output.
        ASSERT_EQ(y.getNumFrames(), n) << "block at " << start;
        std::copy_n(y.getReadPointer(0), n, output.getWritePointer(0) + start);
        start += n;
    }

    std::vector<double> expected(static_cast<std::size_t>(frames), 0.0);
    directConvolution(h.getReadPointer(0), taps, x.getReadPointer(0), expected, 0, frames);
    double errorEnergy = 0.0, referenceEnergy = 0.0;
    for (int t = 0; t < frames; ++t)
    {
        const double e = expected[static_cast<std::size_t>(t)];
        const double d = output.getReadPointer(0)[t] - e;
        errorEnergy += d * d;
        referenceEnergy += e * e;
    }
    EXPECT_LT(10.0 * std::log10(errorEnergy / referenceEnergy), -100.0);
}

INSTANTIATE_TEST_SUITE_P(Forms, FirBlockLengthTest, ::testing::Values(Form::summed, Form::separate),
                         [](const auto& row) { return row.param == Form::summed ? "Summed" : "Separate"; });

// convolve returns as many frames as it is given and takes out the delay of the middle tap. With
// five taps the middle is index 2, so an impulse at frame 10 spreads over frames 8 to 12 and its
// peak of 3 stays at frame 10.
TEST(FirFilterTest, ConvolveCentresSymmetricResponse)
{
    Signal32 h(1, 5);
    const float taps[] = {1, 2, 3, 2, 1};
    h.setChannelData(0, taps);
    const Signal32 x = test::makeImpulse(1, 32, 10);
    FirFilter filter(h);
    const Signal32 y = filter.convolve(x);
    ASSERT_EQ(y.getNumFrames(), 32);
    for (int t = 0; t < 32; ++t)
    {
        const float expected = t >= 8 && t <= 12 ? taps[t - 8] : 0.0f;
        EXPECT_NEAR(y.getReadPointer(0)[t], expected, 1e-6f) << "frame " << t;
    }
}

TEST(FirFilterTest, ConvolveMatchesDirectConvolutionAcrossItsInternalBlocks)
{
    const int taps = 301, frames = 20000;
    const Signal32 h = test::makeUniformNoise(1, taps, 4);
    const Signal32 x = test::makeUniformNoise(1, frames, 5);
    FirFilter filter(h);
    const Signal32 y = filter.convolve(x);
    std::vector<double> full(static_cast<std::size_t>(frames + taps), 0.0);
    // The extra silent frames let the reference run on past the input, since the last comparison,
    // for frame 19999, needs full[20149].
    Signal32 padded(1, frames + taps, 0.0f);
    padded.copyFrom(0, x);
    directConvolution(h.getReadPointer(0), taps, padded.getReadPointer(0), full, 0, frames + taps);
    double worst = 0.0;
    // 150 is the middle tap of 301, (301 - 1) / 2, the delay that convolve removes.
    for (int t = 0; t < frames; ++t)
        worst = std::max(worst, std::abs(y.getReadPointer(0)[t] - full[static_cast<std::size_t>(t + 150)]));
    EXPECT_LT(worst, 1e-4);
}

TEST(FirFilterTest, ResetWithHistoryContinuesAsIfStreamed)
{
    const Signal32 h = test::makeUniformNoise(2, 700, 8);
    // The history is longer than the 700 taps, so it determines the coming block's output
    // completely.
    const Signal32 history = test::makeUniformNoise(2, 3000, 9);
    const Signal32 block = test::makeUniformNoise(2, 300, 10);
    FirFilter streamed(h), primed(h);
    streamed.processToOutputs(history);
    const Signal32 expected = streamed.processToOutputs(block)[0];
    // Supplies the past input without producing output; the next block must then match the filter
    // that really streamed it.
    primed.resetWithHistory(history);
    const Signal32 got = primed.processToOutputs(block)[0];
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 300; ++t)
            ASSERT_NEAR(got.getReadPointer(c)[t], expected.getReadPointer(c)[t], 1e-5f);
}

// A filter designed and prepared on another thread replaces a running one: the stream goes on as if the running
// one had taken the new response (the block partition and the direct-form head alike), and the hand-over
// allocates nothing.
TEST(FirFilterTest, ContinueFromTakesOverARunningStream)
{
    const Signal32 first = test::makeUniformNoise(2, 2048, 30);
    const Signal32 second = test::makeUniformNoise(2, 2048, 31);
    // 1024 is a power of two and can use the block partition; 441 is not and takes the other path.
    for (const int blockFrames : {1024, 441})
    {
        FirFilter running(first), reference(first);
        running.prepare(blockFrames);
        reference.prepare(blockFrames);
        // Seven blocks exceed the 2048 taps in both cases. With 441 the hand-over comes at frame
        // 3087, 15 frames past a multiple of 128, so partly filled partitions must be carried over
        // as well.
        for (int b = 0; b < 7; ++b)
        {
            const Signal32 block = test::makeUniformNoise(2, blockFrames, 40 + b);
            running.processToOutputs(block);
            reference.processToOutputs(block);
        }
        // The reference takes the new response itself, which defines the result that the
        // replacement filter has to reproduce.
        reference.setImpulseResponse(second);
        FirFilter fresh(second);
        fresh.prepare(blockFrames);
        {
            // Counting starts after the new filter has been built and prepared, so the hand-over
            // alone is measured.
            kelm::test::AllocationCounter counter;
            fresh.continueFrom(running);
            EXPECT_EQ(counter.count(), 0u) << "blocks of " << blockFrames;
        }
        for (int b = 0; b < 4; ++b)
        {
            const Signal32 block = test::makeUniformNoise(2, blockFrames, 50 + b);
            const Signal32 expected = reference.processToOutputs(block)[0];
            const Signal32 got = fresh.processToOutputs(block)[0];
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < blockFrames; ++t)
                    ASSERT_NEAR(got.getReadPointer(c)[t], expected.getReadPointer(c)[t], 1e-5f)
                        << "blocks of " << blockFrames << ", block " << b << ", frame " << t;
        }
    }
}

TEST(FirFilterTest, ProcessAllocatesNothingOnceSized)
{
    for (int blockFrames : {441, 512})
    {
        FirFilter filter(test::makeUniformNoise(2, 4096, 11));
        const Signal32 block = test::makeUniformNoise(2, blockFrames, 12);
        Signal32 out;
        // One call of each form sizes the buffers before counting starts, because the two forms
        // return differently shaped outputs.
        filter.process(block, out);
        filter.processToOutputs(block);
        kelm::test::AllocationCounter counter;
        for (int i = 0; i < 20; ++i)
        {
            filter.process(block, out);
            const auto& outputs = filter.processToOutputs(block);
            EXPECT_EQ(outputs[0].getNumFrames(), blockFrames);
        }
        EXPECT_EQ(counter.count(), 0u) << "blocks of " << blockFrames;
    }
}

// The first block of each new length used to plan an FFT partition and allocate on the audio thread, under
// the process-wide planner lock, even after prepare.
TEST(FirFilterTest, BlockLengthChangesAllocateNothingAfterPrepare)
{
    FirFilter filter(test::makeUniformNoise(2, 4096, 23));
    // 1024 is the longest block that follows, so each later length fits what is prepared here.
    filter.prepare(1024);
    // The blocks are made ahead of the counter because creating them allocates.
    std::vector<Signal32> blocks;
    for (const int n : {1024, 512, 100, 256, 1000, 128, 1, 1024, 333, 512})
        blocks.push_back(test::makeUniformNoise(2, n, 24));
    Signal32 out(1, 1024);
    out.getWritePointers(); // the caller's own output, made ready by the caller
    kelm::test::AllocationCounter counter;
    for (const Signal32& block : blocks)
    {
        filter.process(block, out);
        EXPECT_EQ(out.getNumFrames(), block.getNumFrames());
        EXPECT_EQ(filter.processToOutputs(block)[0].getNumFrames(), block.getNumFrames());
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FirFilterTest, SameShapeResponseChangeAllocatesNothing)
{
    FirFilter filter(test::makeUniformNoise(2, 3000, 18));
    const Signal32 other = test::makeUniformNoise(2, 3000, 19);
    const Signal32 block = test::makeUniformNoise(2, 256, 20);
    filter.processToOutputs(block);
    kelm::test::AllocationCounter counter;
    // Same channel count and same 3000 taps as before, so the storage in place can be reused; the
    // replacement was created before counting.
    filter.setImpulseResponse(other);
    filter.processToOutputs(block);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FirFilterTest, ProcessInPlaceReadsTheBlockBeforeWritingIt)
{
    const Signal32 h = test::makeUniformNoise(1, 500, 21);
    // Two responses turn one input channel into two outputs, and the factor of -0.5 makes them
    // easy to tell apart.
    std::vector<Signal32> responses{h, h.multiplyByConstant(-0.5f)};
    FirFilter inPlace, reference;
    inPlace.setImpulseResponses(responses);
    reference.setImpulseResponses(responses);
    Signal32 x = test::makeUniformNoise(1, 300, 22);
    // The reference has to run first, as the in-place call overwrites x.
    const Signal32 expected = reference.process(x.getRegion(0, 300));
    inPlace.process(x, x); // one channel in, two out: x is reallocated for the output
    ASSERT_EQ(x.getNumChannels(), 2);
    // Exact equality is asked for because both filters do the same arithmetic on the same input.
    for (int i = 0; i < 2; ++i)
        for (int t = 0; t < 300; ++t)
            ASSERT_EQ(x.getReadPointer(i)[t], expected.getReadPointer(i)[t]);
}

TEST(FirFilterTest, RefusesMismatchedChannels)
{
    FirFilter filter(test::makeUniformNoise(2, 300, 13));
    EXPECT_THROW(filter.process(test::makeUniformNoise(1, 64, 14)), std::invalid_argument);
    // The second response has one channel where the first has two. The refusal must leave the
    // earlier response in force, as the two checks below confirm.
    EXPECT_THROW(filter.setImpulseResponses({test::makeUniformNoise(2, 300, 15), test::makeUniformNoise(1, 300, 16)}),
                 std::invalid_argument);
    EXPECT_EQ(filter.getNumChannels(), 2);
    EXPECT_EQ(filter.getResponseCount(), 1);
    // A filter without a response does not throw; it returns a signal with no channels.
    FirFilter empty;
    EXPECT_EQ(empty.process(test::makeUniformNoise(1, 64, 17)).getNumChannels(), 0);
}
} // namespace
} // namespace kelm::audio::firfiltertest
