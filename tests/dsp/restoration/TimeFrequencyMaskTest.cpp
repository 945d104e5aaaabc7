/*
 * Checks how a region drawn in time and frequency becomes one gain per frequency bin, by reading
 * single gain columns of small outlines. A test builds an outline in samples and hertz, hands it
 * to TimeFrequencyMask with a channel layout, a bin count and a hop, and asks getGains for the
 * column starting at a given sample. The expected gain is the fraction of a pixel that the outline
 * covers, a pixel being one hop wide and one bin high. Pixels cut by an edge are compared within
 * edgeTolerance, because their coverage is quantised.
 */
#include "dsp/restoration/TimeFrequencyMask.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kelm::audio::timefrequencymasktest
{
namespace
{
using namespace kelm::test;

constexpr double sampleRate = 44100.0;
constexpr int frameSize = 2048;
// A real spectrum has both end bins, so 2048 samples give 1025 bins and the last index is 1024.
constexpr int numBins = frameSize / 2 + 1;
constexpr int hop = frameSize / 4;
/** One 8-bit coverage step, and the spread of an antialiased edge across the rasteriser's sub-samples. */
constexpr float edgeTolerance = 0.03f;

/** Hertz of a fractional bin position (bin j spans y in [j, j + 1)). */
float binToHz(double bin)
{
    // One bin is 44100 / 2048, about 21.53 Hz, so bin 60 starts near 1292 Hz and position 3.25 is
    // near 70 Hz.
    return static_cast<float>(bin * sampleRate / frameSize);
}

TimeFrequencyMask makeMask(const TimeFrequencyGeometry& geometry, int channels = 2)
{
    return TimeFrequencyMask(geometry, makeChannelLayout(channels, sampleRate), numBins, hop);
}

TEST(TimeFrequencyMaskTest, SelectionFrameSizeAndCentredColumn)
{
    // The frame follows the rate in powers of two. 100 Hz still gets a frame of 4 while 99.9 gets
    // 0, and zero, negative, NaN and absurdly high rates also answer 0 instead of failing.
    const std::pair<double, int> rows[] = {
        {44100.0, 2048}, {48000.0, 2048}, {96000.0, 4096},
        {22050.0, 1024}, {100.0, 4},      {99.9, 0},
        {0.0, 0},        {-44100.0, 0},   {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e12, 0}};
    for (const auto& [rate, expected] : rows)
        EXPECT_EQ(getSelectionFrameSize(rate), expected) << rate;
    // The frame is centred on its column: 2048 samples at 4 hops per frame make a hop of 512, so
    // the frame starts (2048 - 512) / 2 = 768 samples before the column.
    EXPECT_EQ(getCentredColumnOffset(2048, 4), -768);
    EXPECT_EQ(getCentredColumnOffset(1024, 2), -256);
}

TEST(TimeFrequencyMaskTest, EmptyGeometryGivesZeros)
{
    TimeFrequencyMask mask = makeMask(TimeFrequencyGeometry());
    const Signal32 gains = mask.getGains(0);
    // No outline still means a block of full size, so callers can multiply by it without a special
    // case.
    ASSERT_EQ(gains.getNumChannels(), 2);
    ASSERT_EQ(gains.getNumFrames(), numBins);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < numBins; ++j)
            ASSERT_EQ(gains.getReadPointer(c)[j], 0.0f);
}

// The region's upper edge y = N / 2 is the lower edge of the top bin's row.
TEST(TimeFrequencyMaskTest, FullBandRectangleCoversEveryBinBelowTheTop)
{
    TimeFrequencyMask mask = makeMask(makeRectangle(0, 10 * hop, 0.0f, float(sampleRate / 2)));
    const Signal32 gains = mask.getGains(0);
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < numBins - 1; ++j)
            ASSERT_EQ(gains.getReadPointer(c)[j], 1.0f) << "bin " << j;
        EXPECT_EQ(gains.getReadPointer(c)[numBins - 1], 0.0f);
    }
}

/** A test name from a description: letters and digits kept, everything else an underscore. */
std::string toTestName(const char* text)
{
    std::string name;
    // GoogleTest refuses spaces and punctuation in parameter names, so "row 3" becomes "row_3".
    // The cast is needed because std::isalnum is undefined for negative char values.
    for (const char* p = text; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// One rectangle edge placed inside a pixel, with the gain that the probed bin should then have in
// the column at time 0.
struct EdgeCase
{
    const char* what;
    std::int64_t regionStart; // samples, relative to the column at time 0
    double lowerBin;          // region's lower edge in bins
    int probedBin;
    float expected;
};

class TimeFrequencyMaskEdgeTest : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(TimeFrequencyMaskEdgeTest, PartlyCoveredPixelsGetTheirCoveredFraction)
{
    const EdgeCase& row = GetParam();
    // The far edges stay clear of the probed pixels: the region ends after ten hops, and 8000 Hz
    // lies near bin 371. Only the start and the lower edge can cut a pixel.
    TimeFrequencyMask mask = makeMask(makeRectangle(row.regionStart, 10 * hop, binToHz(row.lowerBin), 8000.0f));
    const Signal32 gains = mask.getGains(0);
    EXPECT_NEAR(gains.getReadPointer(0)[row.probedBin], row.expected, edgeTolerance) << row.what;
    EXPECT_EQ(gains.getReadPointer(0)[row.probedBin], gains.getReadPointer(1)[row.probedBin]) << row.what;
}

// A start at hop / 2 leaves half of the column covered, and a lower edge at 3.25 leaves 0.75 of
// row 3. With both, the fractions multiply: 0.5 * 0.75 = 0.375. The descriptions also become test
// names, so they must stay distinct.
INSTANTIATE_TEST_SUITE_P(Edges, TimeFrequencyMaskEdgeTest,
                         ::testing::Values(EdgeCase{"starting half a hop into the column", hop / 2, 20.0, 100, 0.5f},
                                           EdgeCase{"starting a quarter hop in", hop / 4, 20.0, 100, 0.75f},
                                           EdgeCase{"lower edge at 3.25 bins, row 3", 0, 3.25, 3, 0.75f},
                                           EdgeCase{"lower edge at 3.25 bins, row 4", 0, 3.25, 4, 1.0f},
                                           EdgeCase{"lower edge at 3.25 bins, row 2", 0, 3.25, 2, 0.0f},
                                           EdgeCase{"both edges: half a hop and 3.25 bins", hop / 2, 3.25, 3, 0.375f}),
                         [](const auto& testInfo) { return toTestName(testInfo.param.what); });

TEST(TimeFrequencyMaskTest, ColumnsFollowTheFrameTime)
{
    TimeFrequencyMask mask = makeMask(makeRectangle(5 * hop, 9 * hop, 1000.0f, 2000.0f), 1);
    const int inside = 60; // 1292 Hz
    // The column at 4.5 hops spans 4.5 to 5.5 and the region starts at 5, hence 0.5. The end is
    // exclusive, so the column at 9 hops is empty. Negative and huge times must give silence too,
    // not wrap back into the region.
    const std::pair<std::int64_t, float> rows[] = {
        {0, 0.0f},       {4 * hop, 0.0f}, {4 * hop + hop / 2, 0.5f}, {5 * hop, 1.0f},
        {8 * hop, 1.0f}, {9 * hop, 0.0f}, {-100 * hop, 0.0f},        {std::int64_t(1) << 50, 0.0f}};
    for (const auto& [time, expected] : rows)
        EXPECT_NEAR(mask.getGains(time).getReadPointer(0)[inside], expected, edgeTolerance) << time;
}

// An edge a few samples into a column of a selection ten hours into a clip is still resolved to the sample.
TEST(TimeFrequencyMaskTest, LateSelectionsKeepSampleResolution)
{
    // This is 1,728,000,000 samples, where neighbouring float values are 128 apart. An edge 100
    // samples into the column would be lost if absolute times were held as float.
    const std::int64_t late = std::int64_t(10) * 3600 * 48000;
    const std::int64_t column = late / hop * hop;
    TimeFrequencyMask mask = makeMask(makeRectangle(column + 100, column + 10 * hop, 1000.0f, 2000.0f), 1);
    EXPECT_NEAR(mask.getGains(column).getReadPointer(0)[60], 1.0f - 100.0f / hop, edgeTolerance);
}

// Polygons drawn over each other fill as one region (non-zero winding), and a hole left by a union stays empty.
TEST(TimeFrequencyMaskTest, OverlapsFillOnceAndHolesStayEmpty)
{
    TimeFrequencyGeometry overlapping;
    addRectangle(overlapping, 0, 10 * hop, binToHz(10), binToHz(30));
    // Bin 25 lies in both rectangles and bin 35 in the second one alone; an even-odd fill would
    // leave bin 25 empty.
    addRectangle(overlapping, 0, 10 * hop, binToHz(20), binToHz(40));
    const Signal32 both = makeMask(overlapping, 1).getGains(0);
    EXPECT_EQ(both.getReadPointer(0)[25], 1.0f);
    EXPECT_EQ(both.getReadPointer(0)[35], 1.0f);

    // A frame of four rectangles around bins 20 ... 30.
    TimeFrequencyGeometry frame = makeRectangle(-hop, 10 * hop, binToHz(10), binToHz(20));
    frame.unite(makeRectangle(-hop, 10 * hop, binToHz(30), binToHz(40)));
    frame.unite(makeRectangle(-hop, 0, binToHz(10), binToHz(40)));
    // The four pieces leave a hole from time 0 to one hop between bins 20 and 30, which is exactly
    // the column at time 0. The next column, at hop, is covered again by this last piece.
    frame.unite(makeRectangle(hop, 10 * hop, binToHz(10), binToHz(40)));
    TimeFrequencyMask mask = makeMask(frame, 1);
    const Signal32 gains = mask.getGains(0);
    EXPECT_EQ(gains.getReadPointer(0)[15], 1.0f);
    EXPECT_EQ(gains.getReadPointer(0)[25], 0.0f) << "inside the hole";
    EXPECT_EQ(gains.getReadPointer(0)[35], 1.0f);
    EXPECT_EQ(mask.getGains(hop).getReadPointer(0)[25], 1.0f);
}

TEST(TimeFrequencyMaskTest, EarlierResultsNeverChange)
{
    TimeFrequencyMask mask = makeMask(makeRectangle(0, 2 * hop, 0.0f, 5000.0f));
    const Signal32 first = mask.getGains(0);
    // The second column lies past the region and is all zeros, so a buffer shared by both results
    // would wipe the first one.
    const Signal32 second = mask.getGains(4 * hop);
    EXPECT_EQ(first.getReadPointer(1)[50], 1.0f);
    EXPECT_EQ(second.getReadPointer(1)[50], 0.0f);
}

// Filling treats an outline still being drawn as closed.
TEST(TimeFrequencyMaskTest, OpenOutlineFillsAsClosed)
{
    TimeFrequencyGeometry g;
    g.beginPolygon(0, 1000.0f);
    g.addVertex(10 * hop, 1000.0f);
    g.addVertex(10 * hop, 2000.0f);
    // The edge back to the first vertex is left out on purpose; bin 60 lies between the 1000 and
    // 2000 Hz sides.
    g.addVertex(0, 2000.0f);
    EXPECT_EQ(makeMask(g, 1).getGains(0).getReadPointer(0)[60], 1.0f);
}

TEST(TimeFrequencyMaskTest, RefusesImpossibleShapes)
{
    const TimeFrequencyGeometry g = makeRectangle(0, hop, 0.0f, 1000.0f);
    const AudioFormat format = makeChannelLayout(1, sampleRate);
    // Each call spoils one argument and keeps the others valid, so a throw can be traced to a
    // single bin, a zero hop, a zero sample rate or a default format.
    EXPECT_THROW(TimeFrequencyMask(g, format, 1, hop), std::invalid_argument);
    EXPECT_THROW(TimeFrequencyMask(g, format, numBins, 0), std::invalid_argument);
    EXPECT_THROW(TimeFrequencyMask(g, makeChannelLayout(1, 0.0), numBins, hop), std::invalid_argument);
    EXPECT_THROW(TimeFrequencyMask(g, AudioFormat(), numBins, hop), std::invalid_argument);
}
} // namespace
} // namespace kelm::audio::timefrequencymasktest
