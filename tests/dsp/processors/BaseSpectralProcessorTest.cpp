/*
 * Drives a spectral processor through a small test subclass and checks what a caller sees: how
 * many frames each push releases, the latency reported, and that an untouched spectrum gives the
 * input back. The processor collects pushed audio into overlapping frames, so a call may return no
 * frames at all; tests either count the released frames or let a helper gather the whole output.
 * Since audio is held between calls, signals are compared on a new processor or after a reset.
 */
#include "dsp/processors/BaseSpectralProcessor.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace kelm::audio::basespectralprocessortest
{
namespace
{
using test::IdentitySpectralProcessor;

// One engine supplies the noise for all channels in turn, and channel c has its sine at c + 1
// times the base rate, so swapped or repeated channels show up as an error.
Signal32 testSignal(int channels, int frames, unsigned seed)
{
    std::mt19937 engine(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* row = s.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            row[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1))) + noise(engine);
    }
    return s;
}

int pushFrames(BaseSpectralProcessor& processor, int frames)
{
    return processor.process(Signal32(1, frames, 0.25f), false).getNumFrames();
}

TEST(BaseSpectralProcessorTest, WithoutFrameSizePassesBlocksThrough)
{
    IdentitySpectralProcessor processor;
    const Signal32 block = testSignal(2, 100, 1u);
    const Signal32 out = processor.process(block, false);
    EXPECT_EQ(out.getStorage(), block.getStorage());
    EXPECT_EQ(out.getNumFrames(), 100);
    EXPECT_EQ(processor.getLatencyInfo().latency, 0);
}

// With N = 1024 and hop 256, 1280 frames release nothing and frame 1281 releases one hop. The next
// hop needs 256 more: 255 give nothing, the last one completes it.
TEST(BaseSpectralProcessorTest, PrimingReleasesTheFirstHopAfterFrameAndHop)
{
    IdentitySpectralProcessor processor(1, 1024, 256);
    EXPECT_EQ(pushFrames(processor, 1280), 0);
    EXPECT_EQ(pushFrames(processor, 1), 256);
    EXPECT_EQ(pushFrames(processor, 255), 0);
    EXPECT_EQ(pushFrames(processor, 1), 256);
}

TEST(BaseSpectralProcessorTest, OutputCountFollowsTheFrameFormulaForAnyBlocks)
{
    IdentitySpectralProcessor processor(2, 512, 64);
    std::mt19937 engine(4u);
    std::uniform_int_distribution<int> sizes(0, 700);
    long long pushed = 0;
    long long received = 0;
    for (int i = 0; i < 200; ++i)
    {
        const int frames = sizes(engine);
        received += processor.process(testSignal(2, frames, 2u), false).getNumFrames();
        pushed += frames;
        // Released hops are (pushed - N - 1) / hop, rounded down. At 576 frames that is 63 / 64 =
        // 0, at 577 it is 64 / 64 = 1. The branch keeps short totals from giving a negative count.
        const long long expected = pushed > 512 ? 64 * ((pushed - 512 - 1) / 64) : 0;
        ASSERT_EQ(received, expected) << "after " << pushed << " frames";
    }
}

struct FrameCase
{
    int frameSize;
    int overlap;
};

class SpectralIdentityTest : public testing::TestWithParam<FrameCase>
{
};

// Blocks of 500 line up with neither hop in the table (512 or 2048), so hops complete at varying
// places inside a block. The first sample is also checked alone, as that is where missing overlap
// would show.
TEST_P(SpectralIdentityTest, ReproducesTheInputFromTheFirstSample)
{
    const auto [frameSize, overlap] = GetParam();
    IdentitySpectralProcessor processor(2, frameSize, frameSize / overlap);
    const Signal32 input = testSignal(2, 3 * frameSize + 777, 9u);
    const Signal32 output = test::processWhole(processor, input, {.blockSize = 500});
    ASSERT_EQ(output.getNumFrames(), input.getNumFrames());
    EXPECT_LE(test::errorDb(input, output), -100.0);
    EXPECT_NEAR(output.getReadPointer(1)[0], input.getReadPointer(1)[0], 1e-5f);
}

// The start-up delay is not emitted as silence: the impulse keeps index 0 in the output, and the
// latency shows only as the lag between pushing and receiving.
TEST_P(SpectralIdentityTest, ImpulseComesOutAtItsOwnFrameAfterTheReportedLatency)
{
    const auto [frameSize, overlap] = GetParam();
    IdentitySpectralProcessor processor(1, frameSize, frameSize / overlap);
    const test::ImpulseProbeResult probe = test::probeImpulse(processor);
    EXPECT_EQ(probe.peakIndex, 0);
    EXPECT_NEAR(probe.peakValue, 1.0f, 1e-5f);
    EXPECT_EQ(probe.lag, processor.getLatencyInfo().latency);
}

INSTANTIATE_TEST_SUITE_P(
    FrameSizes, SpectralIdentityTest,
    testing::Values(FrameCase{1024, 2}, FrameCase{2048, 4}, FrameCase{4096, 2}, FrameCase{4096, 8}),
    [](const testing::TestParamInfo<FrameCase>& testInfo)
    { return "N" + std::to_string(testInfo.param.frameSize) + "Overlap" + std::to_string(testInfo.param.overlap); });

struct LatencyCase
{
    int frameSize;
    int hop;
    int latency;
};

class SpectralLatencyTest : public testing::TestWithParam<LatencyCase>
{
};

TEST_P(SpectralLatencyTest, ReportsFramePlusHop)
{
    const LatencyCase row = GetParam();
    IdentitySpectralProcessor processor(1, row.frameSize, row.hop);
    const LatencyInfo info = processor.getLatencyInfo();
    EXPECT_EQ(info.mode, 0);
    EXPECT_EQ(info.latency, row.latency);
    EXPECT_EQ(info.outputDelay, 0);
    EXPECT_EQ(info.rateRatio, 1.0);
}

// Frame plus hop: 2048 + 512 = 2560, 4096 + 512 = 4608, 1024 + 512 = 1536.
INSTANTIATE_TEST_SUITE_P(Sizes, SpectralLatencyTest,
                         testing::Values(LatencyCase{2048, 512, 2560}, LatencyCase{4096, 512, 4608},
                                         LatencyCase{1024, 512, 1536}));

// A tone with exactly 100 cycles in 2048 samples sits on bin 100, so the magnitude there should
// equal the amplitude 0.5, whatever the phase offset of 0.3.
TEST(BaseSpectralProcessorTest, SineOnABinReadsItsAmplitude)
{
    const int n = 2048;
    IdentitySpectralProcessor processor(1, n, n / 4);
    processor.watchedBin = 100;
    Signal32 sine(1, 4 * n);
    for (int i = 0; i < sine.getNumFrames(); ++i)
        sine.getWritePointer(0)[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 100.0 * i / n + 0.3));
    processor.process(sine, false);
    // At least nine recorded frames leave six after the three primers, so the loop below cannot
    // pass by checking nothing.
    ASSERT_GT(processor.watchedMagnitudes.size(), 8u);
    // The primers hold part of the tone only; every full frame reads the amplitude.
    for (std::size_t f = 3; f < processor.watchedMagnitudes.size(); ++f)
        EXPECT_NEAR(processor.watchedMagnitudes[f], 0.5f, 1e-4f) << "frame " << f;
}

TEST(BaseSpectralProcessorTest, SpectrumScaledInPlaceScalesTheOutput)
{
    IdentitySpectralProcessor processor(2, 1024, 256);
    processor.gain = 0.5f;
    const Signal32 input = testSignal(2, 5000, 3u);
    const Signal32 output = test::processWhole(processor, input);
    EXPECT_LE(test::errorDb(input.multiplyByConstant(0.5f), output), -100.0);
}

// A constant input of 1 makes the output the fade curve itself. The fourth argument gives up the
// exact first sample that the default start delivers; the match is required again after one frame
// of 1024.
TEST(BaseSpectralProcessorTest, SilentPrimersFadeTheStartIn)
{
    IdentitySpectralProcessor processor(1, 1024, 256, true);
    const Signal32 input(1, 6000, 1.0f);
    const Signal32 output = test::processWhole(processor, input);
    EXPECT_LT(std::abs(output.getReadPointer(0)[0]), 0.01f);
    EXPECT_LT(output.getReadPointer(0)[256], 0.9f);
    EXPECT_LE(test::errorDb(input, output, 1024), -100.0);
}

// The 3000 frames leave pending input and overlap behind. If reset() kept either, the old signal
// would mix into the fresh one or shift it.
TEST(BaseSpectralProcessorTest, ResetRestartsTheOutputWithTheNextInput)
{
    IdentitySpectralProcessor processor(2, 1024, 256);
    processor.process(testSignal(2, 3000, 5u), false);
    processor.reset();
    const Signal32 fresh = testSignal(2, 4000, 6u);
    const Signal32 output = test::processWhole(processor, fresh);
    EXPECT_LE(test::errorDb(fresh, output), -100.0);
}

// With overlap 4, pushing 1025 frames gives four spectrum calls: three primers and the first full
// frame, all with the block's flag. The next 256 frames add one call, which must not inherit the
// earlier bypass.
TEST(BaseSpectralProcessorTest, BypassReachesEveryFramePrimersIncluded)
{
    IdentitySpectralProcessor processor(1, 1024, 256);
    processor.process(Signal32(1, 1025, 0.1f), true);
    EXPECT_EQ(processor.calls, 4);
    EXPECT_EQ(processor.bypassedCalls, 4);
    processor.process(Signal32(1, 256, 0.1f), false);
    EXPECT_EQ(processor.calls, 5);
    EXPECT_EQ(processor.bypassedCalls, 4);
}

TEST(BaseSpectralProcessorTest, SizedProcessingAllocatesNothing)
{
    IdentitySpectralProcessor processor(2, 2048, 512);
    processor.reset();
    const Signal32 block = testSignal(2, 512, 8u);
    // Six blocks are 3072 frames, past frame plus hop (2560), so a first hop has been released
    // before counting begins. From there each 512-frame block returns 512 frames.
    for (int warm = 0; warm < 6; ++warm)
        processor.process(block, false);
    test::AllocationCounter counter;
    int frames = 0;
    for (int i = 0; i < 40; ++i)
        frames += processor.process(block, false).getNumFrames();
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(frames, 40 * 512);
}

TEST(BaseSpectralProcessorTest, CallerHoldingTheLastBlockStillAllocatesNothing)
{
    IdentitySpectralProcessor processor(2, 2048, 512);
    processor.reset();
    const Signal32 block = testSignal(2, 512, 9u);
    Signal32 out;
    // The previous result stays alive in out while the next block is processed, so its storage
    // cannot be reused yet; the processor must already own a spare.
    for (int warm = 0; warm < 6; ++warm)
        out = processor.process(block, false);
    test::AllocationCounter counter;
    for (int i = 0; i < 40; ++i)
        out = processor.process(block, false);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(BaseSpectralProcessorTest, HeldOutputIsNotWrittenOver)
{
    IdentitySpectralProcessor processor(1, 1024, 256);
    const Signal32 input = testSignal(1, 2048, 10u);
    // Releases (2048 - 1024 - 1) / 256 = 3 hops, 768 frames. The vector below is a separate copy,
    // so a second call writing into the storage still held here would be noticed.
    const Signal32 first = processor.process(input, false);
    ASSERT_EQ(first.getNumFrames(), 768);
    const std::vector<float> kept(first.getReadPointer(0), first.getReadPointer(0) + first.getNumFrames());
    processor.process(testSignal(1, 2048, 11u), false);
    for (int i = 0; i < first.getNumFrames(); ++i)
        ASSERT_EQ(first.getReadPointer(0)[i], kept[static_cast<std::size_t>(i)]);
}

TEST(BaseSpectralProcessorTest, BlockWithFewerChannelsReadsSilenceForTheMissingOnes)
{
    IdentitySpectralProcessor processor(2, 1024, 256);
    const Signal32 mono = testSignal(1, 4000, 12u);
    const Signal32 output = test::processWhole(processor, mono);
    EXPECT_LE(test::errorDb(mono, output), -100.0);
    const Signal32 stereo = processor.process(Signal32(1, 1000, 0.5f), false);
    EXPECT_EQ(stereo.getNumChannels(), 2);
}

// Refused in turn: a size that is no power of two, a hop equal to the frame, a hop that does not
// divide it, and a zero hop. Each refusal must leave the earlier size and overlap in force.
TEST(BaseSpectralProcessorTest, ImpossibleFrameSizesAreRefused)
{
    IdentitySpectralProcessor processor(1, 1024, 256);
    EXPECT_THROW(processor.setFrameSize(1000, 250), std::invalid_argument);
    EXPECT_THROW(processor.setFrameSize(1024, 1024), std::invalid_argument);
    EXPECT_THROW(processor.setFrameSize(1024, 300), std::invalid_argument);
    EXPECT_THROW(processor.setFrameSize(1024, 0), std::invalid_argument);
    EXPECT_EQ(processor.getFrameSize(), 1024);
    EXPECT_EQ(processor.getOverlap(), 4);
}

TEST(BaseSpectralProcessorTest, SpectrumOfTheWrongShapeIsAnError)
{
    IdentitySpectralProcessor processor(1, 256, 64);
    processor.wrongShape = true;
    try
    {
        processor.process(Signal32(1, 1000, 0.0f), false);
        FAIL() << "wrong spectrum accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("IPP exception: ", 0), 0u);
    }
}

TEST(BaseSpectralProcessorTest, WindowsMultiplyToTheSquaredWindowOverN)
{
    IdentitySpectralProcessor processor(3, 1024, 256);
    const Signal32 analysis = processor.getAnalysisWindow();
    const Signal32 synthesis = processor.getSynthesisWindow();
    ASSERT_EQ(analysis.getNumChannels(), 3);
    ASSERT_EQ(analysis.getNumFrames(), 1024);
    // Two hops (512 samples) of square-root Hann in the middle, zeros on either side.
    EXPECT_EQ(analysis.getReadPointer(2)[255], 0.0f);
    EXPECT_EQ(analysis.getReadPointer(2)[768], 0.0f);
    for (int i = 0; i < 512; ++i)
    {
        // Hann values half a window apart add up to 1, so windows 256 samples apart overlap to a
        // flat gain. The half-sample offset keeps the 512 points symmetric.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / 512.0);
        const double product =
            static_cast<double>(analysis.getReadPointer(1)[256 + i]) * synthesis.getReadPointer(1)[256 + i];
        ASSERT_NEAR(product, hann / 1024.0, 1e-9) << "sample " << i;
    }
}
} // namespace
} // namespace kelm::audio::basespectralprocessortest
