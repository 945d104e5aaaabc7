/*
 * Checks how the waveform view turns a range of frames into pixels. Column extremes are tested
 * directly through computePixelExtrema; the other drawing tests go through render, with a source
 * attached first. The source's log shows whether samples or envelope peaks were read, and from
 * which position, while the alpha of chosen pixels shows where something was painted. Signals are
 * constants, ramps or steps, so the expected rows and values can be worked out by hand. The last
 * tests cover empty or odd input and a reader that throws.
 */
#include "VisualizerTestSupport.h"

#include "core/graphics/BitmapImage.h"
#include "dsp/processors/SampleRateConversion.h"
#include "editing/visualizers/WaveformVisualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::test::waveformvisualizertest
{
namespace
{
using audio::Signal32;
using audio::WaveformVisualizer;
using graphics::BitmapImage;
using graphics::pixelFormatPremultipliedBgra32;

Signal32 makeRow(const std::vector<float>& values)
{
    Signal32 signal(1, static_cast<int>(values.size()));
    signal.setChannelData(0, values.data());
    return signal;
}

// Copies one channel into a vector so that EXPECT_EQ compares it element by element and prints the
// values on failure. The braces hold a begin and an end pointer, not two elements.
std::vector<float> row(const Signal32& signal, int channel = 0)
{
    return {signal.getReadPointer(channel), signal.getReadPointer(channel) + signal.getNumFrames()};
}

// Looks at a fresh visualizer, before any source or setter. Tests below that set no range rely on
// the default of -1 to 1 checked here: it puts 0.5 at row 10 of 40.
TEST(WaveformVisualizerTest, ConstructionSetsTheWaveformSettings)
{
    WaveformVisualizer visualizer;
    EXPECT_EQ(visualizer.getSettingsName(), "WAVEFORM-VIEW-SETTINGS");
    const WaveformVisualizer::SettingKeys keys{{"SELECTION-GRID", 0}, {"SHOW-ZEROLINE", 1}, {"SHOW-ILLEGAL-RANGE", 2}};
    EXPECT_EQ(visualizer.getSettingKeys(), keys);
    EXPECT_EQ(visualizer.getInt(0, -1), 0);
    EXPECT_TRUE(visualizer.getBool(1));
    EXPECT_TRUE(visualizer.getBool(2));
    EXPECT_EQ(visualizer.getVerticalRange(), std::make_pair(-1.0f, 1.0f));
    EXPECT_EQ(visualizer.getVerticalLimits(), std::make_pair(-2.0f, 2.0f));
    EXPECT_EQ(visualizer.getDefaultVerticalRange(), std::make_pair(-1.0f, 1.0f));
    EXPECT_EQ(visualizer.getShowChannelsSeparately(), 1);
    EXPECT_EQ(visualizer.getSource(), nullptr);
    EXPECT_EQ(visualizer.getResampler().getParameterValue(audio::SampleRateConversion::linearInterpolationIndex), 1.0f);
}

struct ExtremaCase
{
    std::string name;
    std::vector<float> samples;
    int columns;
    // Decides which reader can serve the columns: at 441, the eight or fewer frames of a case fill
    // no whole peak, so samples are read; at 4, eight frames give two peaks, enough for two
    // columns.
    int samplesPerPeak;
    // Half of this is added on each side of a column's extremes: 0.5 turns a constant 0.5 into
    // 0.25 to 0.75. At 0 the extremes stay as they are.
    float pixelAmplitude;
    std::vector<float> minima;
    std::vector<float> maxima;
    bool fromEnvelope;
};

class PixelExtremaTest : public ::testing::TestWithParam<ExtremaCase>
{
};

// A column is stretched until it touches the one before it, so the drawn outline has no gaps. In
// the ramp, column 1 holds 2 and 3, but its minimum becomes 1, the top of column 0. In the
// envelope case the peaks are 0 to 3 and 4 to 7, and the second minimum becomes 3.
TEST_P(PixelExtremaTest, ColumnsHoldTheirExtremesJoinedToTheNeighbour)
{
    const auto& test = GetParam();
    // Declared before the readers, which hold a reference to it, and therefore destroyed after
    // them.
    SignalSource source(makeRow(test.samples), 44100.0, test.samplesPerPeak);
    WaveformVisualizer visualizer;
    auto reader = source.createAudioReader();
    auto envelope = source.createEnvelopeReader();
    Signal32 minima(1, test.columns);
    Signal32 maxima(1, test.columns);
    visualizer.computePixelExtrema(*reader, envelope.get(), {0, static_cast<std::int64_t>(test.samples.size())}, minima,
                                   maxima, test.pixelAmplitude);
    // Exact comparison works because the expected values, such as 0.25, 0.75 and small whole
    // numbers, have exact float representations.
    EXPECT_EQ(row(minima), test.minima);
    EXPECT_EQ(row(maxima), test.maxima);
    // These two checks are opposites: a computation that touched both readers, or neither, fails
    // one of them.
    EXPECT_EQ(source.getLog().envelopeReads > 0, test.fromEnvelope);
    EXPECT_EQ(source.getLog().audioReads > 0, !test.fromEnvelope);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PixelExtremaTest,
    ::testing::Values(
        // A constant is a band of a quarter pixel each side (pixelAmplitude is half a pixel's amplitude).
        ExtremaCase{"Constant", {0.5f, 0.5f, 0.5f, 0.5f}, 2, 441, 0.5f, {0.25f, 0.25f}, {0.75f, 0.75f}, false},
        // Each column of a ramp reaches down to the previous column's top.
        ExtremaCase{"Ramp", {0, 1, 2, 3, 4, 5, 6, 7}, 4, 441, 0.0f, {0, 1, 3, 5}, {1, 3, 5, 7}, false},
        // A step from -1 to 1 between two columns stays connected.
        ExtremaCase{"Step", {-1, -1, -1, -1, 1, 1, 1, 1}, 2, 441, 0.0f, {-1, -1}, {-1, 1}, false},
        ExtremaCase{"Square", {1, 1, -1, -1, 1, 1, -1, -1}, 2, 441, 0.0f, {-1, -1}, {1, 1}, false},
        // Fewer frames than columns: each column takes at least one value.
        ExtremaCase{"Stretched", {-1, 1}, 4, 441, 0.0f, {-1, -1, -1, 1}, {-1, -1, 1, 1}, false},
        // As many peaks as columns: the envelope, never the samples.
        ExtremaCase{"Envelope", {0, 1, 2, 3, 4, 5, 6, 7}, 2, 4, 0.0f, {0, 3}, {3, 7}, true},
        ExtremaCase{"EnvelopeSquare", {1, 1, -1, -1, 1, 1, -1, -1}, 2, 4, 0.0f, {-1, -1}, {1, 1}, true}),
    [](const auto& testInfo) { return testInfo.param.name; });

// One zoom level and the reads it must cause. Fewer frames than columns draws the samples
// themselves; otherwise an outline is drawn, from the envelope if it has at least one peak per
// column. At 2 frames per peak and 800 columns, 1599 frames give 799 whole peaks and fall back to
// samples, while 1600 give 800 and use the envelope.
struct MethodCase
{
    std::string name;
    int width;
    int frames;
    int samplesPerPeak;
    std::int64_t firstReadOffset; // of the first audio read from the range start
    bool readsAudio;
    bool readsEnvelope;
};

class DrawingMethodTest : public ::testing::TestWithParam<MethodCase>
{
};

// 44.1 kHz, FilterLength 1.5 ms: context = round(66.15) / 2 = 33, so sample drawing reads from start - 34.
TEST_P(DrawingMethodTest, ZoomChoosesSamplesOutlineOrEnvelope)
{
    const auto& test = GetParam();
    // Starting inside the signal leaves room for the frames read ahead of the range: with the
    // offset of -34 the first read is at 966, still within the source.
    const std::int64_t start = 1000;
    auto source = std::make_shared<SignalSource>(makeConstantSignal({0.25f}, start + test.frames + 100), 44100.0,
                                                 test.samplesPerPeak);
    WaveformVisualizer visualizer;
    visualizer.setSource(source);
    BitmapImage image(test.width, 20, pixelFormatPremultipliedBgra32);
    visualizer.render(image, {start, start + test.frames});
    EXPECT_EQ(source->getLog().audioReads > 0, test.readsAudio);
    EXPECT_EQ(source->getLog().envelopeReads > 0, test.readsEnvelope);
    if (test.readsAudio)
    {
        // A fatal assertion, because calling front on an empty vector is undefined. When no audio
        // is expected, firstReadOffset is not looked at.
        ASSERT_FALSE(source->getLog().positions.empty());
        EXPECT_EQ(source->getLog().positions.front(), start + test.firstReadOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(Zooms, DrawingMethodTest,
                         ::testing::Values(MethodCase{"FewerSamplesThanColumns", 800, 799, 441, -34, true, false},
                                           MethodCase{"OutlineFromSamples", 800, 800, 441, 0, true, false},
                                           MethodCase{"FewerPeaksThanColumns", 800, 1599, 2, 0, true, false},
                                           MethodCase{"EnoughPeaks", 800, 1600, 2, 0, false, true},
                                           MethodCase{"OnePeakPerColumn", 800, 800, 1, 0, false, true},
                                           MethodCase{"NoEnvelope", 800, 4000, 0, 0, true, false}),
                         [](const auto& testInfo) { return testInfo.param.name; });

struct PixelCase
{
    std::string name;
    std::vector<float> channels; // one constant value per channel
    int frames;
    int width;
    int height;
    std::pair<float, float> range;
    // With 0 the channels share one lane over the full height; with 1 each channel gets its own
    // lane.
    int showChannelsSeparately;
    std::vector<int> paintedRows; // at column width / 2
    std::vector<int> emptyRows;
};

class WaveformPixelTest : public ::testing::TestWithParam<PixelCase>
{
};

// Frames against width selects the drawing here too: 1000 frames over 100 columns give an outline,
// 50 give a line. In the two lane height cases channel 0 holds 9, far above the range, so its line
// falls above the image (y = -8 in a lane 2 rows high) and the rows checked show channel 1 alone.
TEST_P(WaveformPixelTest, RowsArePaintedWhereTheValuesAre)
{
    const auto& test = GetParam();
    auto source = std::make_shared<SignalSource>(makeConstantSignal(test.channels, test.frames), 44100.0);
    WaveformVisualizer visualizer;
    visualizer.setSource(source);
    visualizer.setVerticalRange(test.range);
    visualizer.setShowChannelsSeparately(test.showChannelsSeparately);
    BitmapImage image(test.width, test.height, pixelFormatPremultipliedBgra32);
    visualizer.render(image, {0, test.frames});
    // The signals do not change over time, so one column can stand for the picture; the middle one
    // lies away from both ends of the range.
    const int x = test.width / 2;
    for (const int y : test.paintedRows)
        EXPECT_GT(alphaAt(image, x, y), 0) << "row " << y;
    for (const int y : test.emptyRows)
        EXPECT_EQ(alphaAt(image, x, y), 0) << "row " << y;
}

// Range (-1, 1) over 40 rows: value v sits at y = 20 (1 - v).
INSTANTIATE_TEST_SUITE_P(
    Pictures, WaveformPixelTest,
    ::testing::Values(
        // A constant is a band half a pixel high around y = 10: a quarter of rows 9 and 10 each.
        PixelCase{"ConstantIsHalfAPixelHigh", {0.5f}, 1000, 100, 40, {-1.0f, 1.0f}, 1, {9, 10}, {8, 11}},
        // A collapsed range draws with a span of 0.001 centred on it.
        PixelCase{"CollapsedRange", {0.5f}, 1000, 100, 40, {0.5f, 0.5f}, 1, {19, 20}, {17, 22}},
        // One lane: the outline spans both channels' values, the line their mean.
        PixelCase{"OneLaneOutline", {0.5f, -0.5f}, 1000, 100, 40, {-1.0f, 1.0f}, 0, {10, 15, 20, 25, 29}, {5, 35}},
        PixelCase{"OneLaneLine", {0.5f, -0.5f}, 50, 100, 40, {-1.0f, 1.0f}, 0, {19, 20}, {9, 10, 29, 30}},
        // Two lanes of 40 rows: channel 1's 0 sits at 40 + 20.
        PixelCase{"TwoLanes", {0.0f, 0.0f}, 1000, 100, 80, {-1.0f, 1.0f}, 1, {19, 20, 59, 60}, {39, 40, 79}},
        // Lane height 5 / 2 = 2.5 rounds to 2 (ties to even): channel 1's 0 at y = 2 + 1 = 3.
        PixelCase{"LaneHeightTieRoundsDown", {9.0f, 0.0f}, 1000, 100, 5, {-1.0f, 1.0f}, 1, {2, 3}, {4}},
        // 7 / 2 = 3.5 rounds to 4: channel 1's 0 at y = 4 + 2 = 6.
        PixelCase{"LaneHeightTieRoundsUp", {9.0f, 0.0f}, 1000, 100, 7, {-1.0f, 1.0f}, 1, {5, 6}, {4}}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(WaveformVisualizerTest, SquaresMarkSamplesBeyondSixPixelsEach)
{
    struct Case
    {
        int width;
        bool squares;
    };
    for (const auto& [width, squares] : {Case{601, true}, Case{600, false}})
    {
        auto source = std::make_shared<SignalSource>(makeConstantSignal({0.0f}, 100), 44100.0);
        WaveformVisualizer visualizer;
        visualizer.setSource(source);
        BitmapImage image(width, 40, pixelFormatPremultipliedBgra32);
        visualizer.render(image, {0, 100});
        // Sample 10 sits at x = 60.1 (or 60); its square reaches 2.5 rows below the line at y = 20.
        EXPECT_GT(alphaAt(image, 60, 20), 0) << width;
        EXPECT_EQ(alphaAt(image, 60, 22) > 0, squares) << width;
        EXPECT_EQ(alphaAt(image, 60, 23), 0) << width;
    }
}

// Each case must render without an exception, and blank says whether the bitmap stays untouched.
// Empty and reversed ranges, no channels and no length leave nothing to draw, whereas a range
// wholly outside the source still shows a line, because its reader delivers zeros.
TEST(WaveformVisualizerTest, BadSourcesAndRangesDrawWithoutFailing)
{
    struct Case
    {
        std::string name;
        std::shared_ptr<SignalSource> source;
        std::pair<std::int64_t, std::int64_t> range;
        int width;
        bool blank;
    };
    // A peak size of 0 removes the envelope, so the outline with rate 0 has to come from samples:
    // 2000 frames over 20 columns.
    const auto constant = [](double rate = 44100.0, int peakFrames = 441)
    { return std::make_shared<SignalSource>(makeConstantSignal({0.5f}, 2000), rate, peakFrames); };
    const std::vector<Case> cases{
        // Samples cannot be resampled without a rate; an outline needs none.
        {"RateZeroSamples", constant(0.0), {0, 100}, 200, true},
        {"RateZeroOutline", constant(0.0, 0), {0, 2000}, 20, false},
        {"NoChannels", std::make_shared<SignalSource>(Signal32(), 44100.0), {0, 100}, 200, true},
        {"LengthZero", std::make_shared<SignalSource>(Signal32(1, 0), 44100.0), {0, 0}, 200, true},
        {"EmptyRange", constant(), {500, 500}, 200, true},
        {"ReversedRange", constant(), {500, 100}, 200, true},
        {"OnePixel", constant(), {0, 2000}, 1, false},
        // Frames outside the source read as silence: a line at 0.
        {"BeforeTheStart", constant(), {-5000, -3000}, 200, false},
        {"PastTheEnd", constant(), {10000, 10100}, 200, false},
    };
    for (const auto& test : cases)
    {
        WaveformVisualizer visualizer;
        visualizer.setSource(test.source);
        // The one-column case is also one row high, which makes it a single pixel, the smallest
        // bitmap used here; the check after the loop expects a size of 0 by 0 to throw.
        BitmapImage image(test.width, test.width == 1 ? 1 : 20, pixelFormatPremultipliedBgra32);
        ASSERT_NO_THROW(visualizer.render(image, test.range)) << test.name;
        const auto pixels = allPixels(image);
        // Both sides are booleans: whether all pixels are 0, and whether they should be. A blank
        // case thus fails on a single painted pixel, and the others fail only if nothing was
        // painted.
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u) == static_cast<std::ptrdiff_t>(pixels.size()),
                  test.blank)
            << test.name;
    }
    EXPECT_THROW(BitmapImage(0, 0, pixelFormatPremultipliedBgra32), std::runtime_error);
}

// An exception from the reader must pass through render with its text intact, and the same
// visualizer and source must draw again once the failure is cleared.
TEST(WaveformVisualizerTest, ReaderFailureReachesTheCallerAndTheVisualizerStaysUsable)
{
    // Peak size 0 means no envelope reader, so both zoom levels have to read audio and thus meet
    // the failure.
    auto source = std::make_shared<SignalSource>(makeConstantSignal({0.5f}, 4000), 44100.0, 0);
    WaveformVisualizer visualizer;
    visualizer.setSource(source);
    BitmapImage image(100, 40, pixelFormatPremultipliedBgra32);
    // Over 100 columns, 50 frames take the sample drawing and 2000 the outline, so the failure is
    // met on both paths.
    for (const std::int64_t frames : {50, 2000})
    {
        source->getLog().failure = "disk gone";
        try
        {
            visualizer.render(image, {0, frames});
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "disk gone");
        }
        // An empty text stops the reader from throwing. The second render then has to paint row
        // 10, where 0.5 lies in 40 rows: 20 times (1 - 0.5).
        source->getLog().failure.clear();
        visualizer.render(image, {0, frames});
        EXPECT_GT(alphaAt(image, 50, 10), 0) << frames;
    }
}
} // namespace
} // namespace kelm::test::waveformvisualizertest
