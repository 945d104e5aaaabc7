#include "VisualizerTestSupport.h"

#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "editing/visualizers/SpectrogramVisualizer.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

namespace kelm::test::similarregiontest
{
namespace
{
using audio::Signal32;
using audio::SpectrogramVisualizer;
using audio::TimeFrequencyGeometry;

constexpr double rate = 44100.0;
constexpr int blockSize = 2048;
constexpr int hop = blockSize / 4;
constexpr double binWidth = rate / blockSize;

Signal32 addNoise(Signal32 signal, float level, unsigned seed = 5)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, level);
    for (int i = 0; i < signal.getNumFrames(); ++i)
        signal.getWritePointer(0)[i] += noise(random);
    return signal;
}

struct Region
{
    TimeFrequencyGeometry geometry;
    std::shared_ptr<SignalSource> source;
};

Region select(const Signal32& signal, std::int64_t time, float frequency, std::pair<std::int64_t, std::int64_t> range,
              float tolerance)
{
    Region region;
    region.source = std::make_shared<SignalSource>(signal, rate);
    SpectrogramVisualizer visualizer;
    visualizer.setSource(region.source);
    visualizer.selectSimilarRegion(0, time, frequency, range, tolerance, region.geometry);
    return region;
}

TEST(SimilarRegionTest, SineInNoiseGivesOneClosedBandAroundIt)
{
    const Signal32 signal = addNoise(makeSine(2000.0, 0.5, 44100), 0.01f);
    const std::int64_t time = 22050;
    // Ten and a half hops either side would reach past the range by half a hop: 10.6 keeps the outline inside.
    const std::int64_t first = time - static_cast<std::int64_t>(10.6 * hop);
    const std::int64_t last = time + static_cast<std::int64_t>(10.6 * hop);
    const auto region = select(signal, time, 2000.0f, {first, last}, std::pow(10.0f, 6.0f / 20.0f));
    ASSERT_EQ(region.geometry.getPolygons().size(), 1u);
    EXPECT_TRUE(region.geometry.isClosed());
    const auto [low, high] = region.geometry.getFrequencyRange();
    EXPECT_LT(low, 2000.0f);
    EXPECT_GT(high, 2000.0f);
    EXPECT_NEAR((low + high) / 2.0f, 2000.0f, binWidth);
    EXPECT_LT(high - low, 12.0 * binWidth);
    const auto [begin, end] = region.geometry.getTimeRange();
    EXPECT_GE(begin, first);
    EXPECT_LE(end, last);
    // The sine lasts the whole range, so the region does too.
    EXPECT_EQ(begin, time - 10 * hop - hop / 2);
    EXPECT_EQ(end, time + 10 * hop + hop / 2);
}

TEST(SimilarRegionTest, ToleranceBelowOneCollapsesOntoTheSeedPeak)
{
    const Signal32 signal = addNoise(makeSine(2000.0, 0.5, 44100), 0.01f);
    const std::int64_t time = 22050;
    const auto region = select(signal, time, 2000.0f, {0, 44100}, 0.5f);
    ASSERT_EQ(region.geometry.getPolygons().size(), 1u);
    const auto [begin, end] = region.geometry.getTimeRange();
    EXPECT_EQ(begin, time - hop / 2);
    EXPECT_EQ(end, time + hop / 2);
    const auto [low, high] = region.geometry.getFrequencyRange();
    EXPECT_NEAR(high - low, 2.0 * binWidth, 1e-2);
    EXPECT_NEAR((low + high) / 2.0f, 2000.0f, 2.0 * binWidth);
    // One column analysed: the seed's.
    EXPECT_EQ(region.source->getLog().audioReads.load(), 1);
}

TEST(SimilarRegionTest, BinZeroOnlyWhenItIsTheSeed)
{
    // In silence every cell equals the seed peak (the first bin searched on the tie): the region fills the band
    // but stays off bin 0 unless clicked there (bin 0's lower outline sits at -2 bins, bin 1's at -1 bin).
    const Signal32 signal(1, 16384, 0.0f);
    struct Case
    {
        float frequency;
        double lowest;
    };
    for (const auto& [frequency, lowest] : {Case{1000.0f, -binWidth}, Case{0.0f, -2.0 * binWidth}})
    {
        const auto region = select(signal, 8192, frequency, {8192 - hop, 8192 + hop}, 1e9f);
        EXPECT_NEAR(region.geometry.getFrequencyRange().first, lowest, 1e-2) << frequency;
        EXPECT_NEAR(region.geometry.getFrequencyRange().second, (blockSize / 2 + 2) * binWidth, 1e-1) << frequency;
    }
}

TEST(SimilarRegionTest, RegionStopsGrowingAtTheColumnLimit)
{
    // A steady tone over a range longer than the limit (block size 1024, hop 256): the region follows it column by
    // column until the limit.
    const int smallHop = 256;
    const int columns = SpectrogramVisualizer::maximumSimilarColumns + 200;
    auto source = std::make_shared<SignalSource>(makeSine(1000.0, 0.5, columns * smallHop), rate);
    SpectrogramVisualizer visualizer;
    visualizer.setInt(1, 1024);
    visualizer.setSource(source);
    TimeFrequencyGeometry geometry;
    AllocationCounter counter;
    visualizer.selectSimilarRegion(0, 0, 1000.0f, {0, source->getLength()}, 2.0f, geometry);
    // A spectrum and the cell states of each touched column, 8,192 of them, and the queued cells: tens of MB, not a
    // record per column of the range.
    if (AllocationCounter::seesEveryHeapBlock())
    {
        EXPECT_LT(counter.peakBytes(), 100ll << 20);
    }
    ASSERT_EQ(geometry.getPolygons().size(), 1u);
    EXPECT_TRUE(geometry.isClosed());
    EXPECT_EQ(source->getLog().audioReads.load(), SpectrogramVisualizer::maximumSimilarColumns);
    const auto [begin, end] = geometry.getTimeRange();
    EXPECT_EQ(end - begin, static_cast<std::int64_t>(SpectrogramVisualizer::maximumSimilarColumns) * smallHop);
}

TEST(SimilarRegionTest, BadInputIsRefusedClearly)
{
    SpectrogramVisualizer visualizer;
    TimeFrequencyGeometry geometry;
    visualizer.selectSimilarRegion(0, 0, 1000.0f, {0, 100}, 2.0f, geometry);
    EXPECT_TRUE(geometry.isEmpty()) << "no source, nothing selected";
    visualizer.setSource(std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), rate));
    EXPECT_THROW(visualizer.selectSimilarRegion(1, 0, 1000.0f, {0, 100}, 2.0f, geometry), std::invalid_argument);
    visualizer.setSource(std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), 0.0));
    EXPECT_THROW(visualizer.selectSimilarRegion(0, 0, 1000.0f, {0, 100}, 2.0f, geometry), std::invalid_argument);
    auto failing = std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), rate);
    failing->getLog().failure = "disk gone";
    visualizer.setSource(failing);
    EXPECT_THROW(visualizer.selectSimilarRegion(0, 0, 1000.0f, {0, 100}, 2.0f, geometry), std::runtime_error);
    EXPECT_TRUE(geometry.isEmpty());
}

TEST(SimilarRegionTest, MissingBlockSizeFollowsTheRate)
{
    struct Case
    {
        double rate;
        int blockSize;
    };
    // Nearest power of two to rate / 12.5; the smaller on a tie (9600 / 12.5 = 768 lies between 512 and 1024).
    for (const auto& [rateHz, expected] :
         {Case{44100.0, 4096}, Case{48000.0, 4096}, Case{8000.0, 512}, Case{9600.0, 512}, Case{96000.0, 8192}})
        EXPECT_EQ(audio::defaultSimilarityBlockSize(rateHz), expected) << rateHz;
}
} // namespace
} // namespace kelm::test::similarregiontest
