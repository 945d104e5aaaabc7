#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/restoration/Dereverberation.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LongBlockRestarts.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::spectrallongblocktest
{
namespace
{
using audio::BaseSpectralProcessor;
using audio::Signal32;

constexpr double rate = 44100.0;
constexpr int blockFrames = 512;
/** Longer than the 4,096 frames the spectral processors hold without an announced size, beside a queued frame of
    up to 8,192. */
constexpr int longFrames = 40 * blockFrames + 77;

struct SpectralRow
{
    const char* name;
    std::function<std::unique_ptr<BaseSpectralProcessor>()> make;
};

void prepare(BaseSpectralProcessor& processor)
{
    ASSERT_TRUE(processor.setFormats(layout(2, rate), layout(2, rate)));
    processor.setIntSetting(blockFrames);
    processor.reset();
}

/** Noise with a clipped tone in it: something for each processor to work on. */
Signal32 testSignal(int frames)
{
    Signal32 signal = makeGaussianNoise(2, frames, 0.05, 11u);
    const Signal32 tone = makeSine(2, frames, 440.0, rate);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
            signal.getWritePointer(c)[t] += std::clamp(1.2f * tone.getReadPointer(c)[t], -0.9f, 0.9f);
    return signal;
}

/** Runs input through processor in blocks of the given lengths and lays the outputs end to end (a spectral
    processor's output lags its input and comes in whole hops). */
Signal32 run(BaseSpectralProcessor& processor, const Signal32& input, const std::vector<int>& lengths)
{
    std::vector<Signal32> pieces;
    int start = 0;
    int total = 0;
    for (const int length : lengths)
    {
        const Signal32 y = processor.process(input.getRegion(start, length), false);
        start += length;
        if (y.getNumFrames() == 0)
            continue;
        // A copy of its own: the processor writes its next block where this one is.
        pieces.push_back(y.getRegion(0, y.getNumFrames()));
        total += y.getNumFrames();
    }
    Signal32 output(2, total, 0.0f);
    int at = 0;
    for (const Signal32& piece : pieces)
    {
        output.copyRangeFrom(at, piece, 0, piece.getNumFrames());
        at += piece.getNumFrames();
    }
    return output;
}

class SpectralLongBlockTest : public testing::TestWithParam<SpectralRow>
{
};

// A block longer than the announced size runs in slices of the buffers' size: the output is the same audio as
// that of announced blocks, none lost or repeated where the slices meet.
TEST_P(SpectralLongBlockTest, ALongBlockSoundsAsTheSameFramesInAnnouncedBlocks)
{
    // Long enough for the output to pass the processors' latency (up to a few frames of 4,096) well after the long
    // block.
    const std::vector<int> announced(80, blockFrames);
    std::vector<int> withLong{blockFrames, blockFrames, longFrames};
    withLong.insert(withLong.end(), 36, blockFrames);
    const Signal32 input = testSignal(80 * blockFrames + 77);
    auto reference = GetParam().make();
    prepare(*reference);
    const Signal32 expected = run(*reference, input, announced);
    auto processor = GetParam().make();
    prepare(*processor);
    const Signal32 output = run(*processor, input, withLong);

    const int common = std::min(expected.getNumFrames(), output.getNumFrames());
    ASSERT_GT(common, 30 * blockFrames);
    double error = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < common; ++t)
            error = std::max(
                error, static_cast<double>(std::abs(output.getReadPointer(c)[t] - expected.getReadPointer(c)[t])));
    EXPECT_LT(error, 1.0e-4) << "the long block lost or repeated audio";
}

// Regression: a long block grew the queued input and the output of the spectral processors on the audio thread,
// freeing the old buffers (the noise reduction, the declipper and the reference canceller on the device thread:
// 2 frees at the first long block, more where a restart sized the buffers again); the declipper's gained input and
// the reference canceller's joined block grew with them. Only the returned block may grow, once, freeing nothing;
// after restarts long blocks allocate and free nothing.
TEST_P(SpectralLongBlockTest, ALongBlockAfterARestartAllocatesAndFreesNothing)
{
    const Signal32 input = testSignal(longFrames);
    auto processor = GetParam().make();
    prepare(*processor);
    (void)processor->process(input.getRegion(0, blockFrames), false);
    {
        AllocationCounter counter;
        (void)processor->process(input, false);
        EXPECT_EQ(counter.frees(), 0u) << "the first long block";
    }
    const auto runs = runLongBlocksAfterRestarts(*processor, input, blockFrames);
    ASSERT_EQ(runs.size(), 3u) << "a restart refused the formats";
    for (std::size_t restart = 0; restart < runs.size(); ++restart)
    {
        EXPECT_EQ(runs[restart].allocations, 0u) << "restart " << restart;
        EXPECT_EQ(runs[restart].frees, 0u) << "restart " << restart;
    }
}

// Regression: a reset (the editor's Reset, a restart) made the processor's output buffers private again by copying
// any the caller still held, so the caller's handle became the block's last: the device thread, letting go of the
// block it had just played, freed it (Harmonize: 4 frees on the device thread in the catalogue). The buffers stay
// shared until the processor writes; the block it returns next is the one nobody holds.
TEST_P(SpectralLongBlockTest, AResetLeavesNothingForTheHolderOfTheLastBlockToFree)
{
    const Signal32 input = testSignal(8 * blockFrames);
    auto processor = GetParam().make();
    prepare(*processor);
    for (int block = 0; block < 6; ++block)
        (void)processor->process(input.getRegion(block * blockFrames, blockFrames), false);
    Signal32 held = processor->process(input.getRegion(6 * blockFrames, blockFrames), false);
    processor->reset();
    const Signal32 next = input.getRegion(7 * blockFrames, blockFrames);
    std::size_t frees = 0;
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        held = Signal32();
        (void)processor->process(next, false);
        frees = counter.frees();
        allocations = counter.allocations();
    }
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Restoration, SpectralLongBlockTest,
    testing::Values(SpectralRow{"NoiseReduction", [] { return std::make_unique<audio::Denoiser>(); }},
                    SpectralRow{"Declipper", [] { return std::make_unique<audio::Declipper>(); }},
                    SpectralRow{"ReferenceCanceller", [] { return std::make_unique<audio::ReferenceCancelling>(); }},
                    // Regression: its early-reflection analysis ran the whole long block before the slices.
                    SpectralRow{"DereverberationLearning",
                                []
                                {
                                    auto processor = std::make_unique<audio::Dereverberation>();
                                    processor->setParameterValue(
                                        audio::Dereverberation::erModeIndex,
                                        static_cast<float>(audio::Dereverberation::ERCMode::learning), nullptr, true);
                                    return processor;
                                }}),
    [](const testing::TestParamInfo<SpectralRow>& row) { return std::string(row.param.name); });
} // namespace
} // namespace kelm::test::spectrallongblocktest
