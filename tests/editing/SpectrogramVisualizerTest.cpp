/*
 * Renders short test signals through a SpectrogramVisualizer into small bitmaps and compares the
 * pixels with the palette. A SignalSource supplies the samples with a sample rate, logs the read
 * positions, and can delay reads or make them fail. Helpers fill a bitmap with a known value
 * before a render and turn pixels back into palette entries after it, so levels are compared by
 * entry number. Other cases read back the frequency range, its limits and the number of window
 * builds without looking at a pixel.
 */
#include "VisualizerTestSupport.h"

#include "core/ValueMapping.h"
#include "core/graphics/BitmapImage.h"
#include "core/graphics/Palette.h"
#include "dsp/maths/WindowFunctions.h"
#include "editing/visualizers/FrequencyScale.h"
#include "editing/visualizers/SpectrogramVisualizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::test::spectrogramvisualizertest
{
namespace
{
using audio::Signal32;
using audio::SpectrogramVisualizer;
using graphics::BitmapImage;
using graphics::pixelFormatPremultipliedBgra32;

// Value the pixels are given before a render; a pixel that still holds it afterwards was not
// drawn.
constexpr std::uint32_t sentinel = 0x5a5a5a5au;

// Works only for formats of four bytes per pixel, since x advances by 4 bytes. Rows are found
// through the stride, which may be larger than width x 4, and memcpy stores the 32-bit value
// without relying on the alignment of the byte pointer.
void fillBitmap(BitmapImage& image, std::uint32_t value)
{
    std::uint8_t* pixels = image.lock();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * image.getStrideBytes() + x * 4, &value, 4);
    image.unlock();
}

/** The palette entry a pixel shows (the highest of equal colours), -1 for a colour the palette lacks. */
int paletteIndexAt(BitmapImage& image, int x, int y, graphics::StockPalette palette = graphics::StockPalette::standard)
{
    const auto table = graphics::makePaletteTable(palette);
    const std::uint32_t colour = pixelAt(image, x, y);
    // Scanning down from the last entry lets the highest of several equal colours win, which gives
    // each colour one fixed rank for brightestRow to compare.
    for (int i = static_cast<int>(table.size()) - 1; i >= 0; --i)
        if (table[static_cast<std::size_t>(i)] == colour)
            return i;
    return -1;
}

/** True when the pixel shows one of the palette's entries [lowest, highest] (neighbouring entries may share a
    colour). */
bool showsEntry(BitmapImage& image, int x, int y, int lowest, int highest)
{
    const auto table = graphics::makePaletteTable(graphics::StockPalette::standard);
    const std::uint32_t colour = pixelAt(image, x, y);
    for (int i = lowest; i <= highest; ++i)
        if (table[static_cast<std::size_t>(i)] == colour)
            return true;
    return false;
}

/** The row of the highest palette index in a column between rows [top, bottom), the lowest such row on ties. */
int brightestRow(BitmapImage& image, int x, int top, int bottom)
{
    // Needs top < bottom, as the search starts from row bottom - 1 whatever top is. The strict
    // comparison keeps the lower row when two rows show the same entry, and a colour outside the
    // palette counts as -1 and loses to a real entry.
    int best = bottom - 1;
    for (int y = bottom - 1; y >= top; --y)
        if (paletteIndexAt(image, x, y) > paletteIndexAt(image, x, best))
            best = y;
    return best;
}

TEST(SpectrogramVisualizerTest, ConstructionSetsTheSpectralSettings)
{
    SpectrogramVisualizer visualizer;
    EXPECT_EQ(visualizer.getSettingsName(), "SPECTRAL-VIEW-SETTINGS");
    // The numbers are the indices that setEnum, setInt and setFloat take in the later tests:
    // setInt(1, ...) changes the block size, setFloat(4, ...) the minimum level.
    const SpectrogramVisualizer::SettingKeys keys{{"FREQUENCY-SCALE", 0}, {"BLOCKSIZE", 1},
                                                  {"PALETTE", 2},         {"MAXIMUMLEVE", 3},
                                                  {"MINIMUMLEVEL", 4},    {"WINDOWATTENUATION", 5}};
    EXPECT_EQ(visualizer.getSettingKeys(), keys);
    EXPECT_EQ(visualizer.getEnum<FrequencyScale>(0), FrequencyScale::mel);
    EXPECT_EQ(visualizer.getInt(1), 2048);
    EXPECT_EQ(visualizer.getEnum<graphics::StockPalette>(2), graphics::StockPalette::standard);
    EXPECT_EQ(visualizer.getFloat(3), -20.0f);
    EXPECT_EQ(visualizer.getFloat(4), -120.0f);
    EXPECT_EQ(visualizer.getFloat(5), 120.0f);
    // Vertical ranges are held in units of the scale, not in hertz, so the expected bounds go
    // through a mapping as well.
    const auto mel = makeValueMapping(0);
    const auto melRange = [&](double lower, double upper)
    { return std::make_pair(static_cast<float>(mel->map(lower)), static_cast<float>(mel->map(upper))); };
    EXPECT_EQ(visualizer.getVerticalRange(), melRange(0.0, 20000.0));
    // The limits stay at (0, 0) until a source is set, while the visible range already covers 0 to
    // 20000 Hz.
    EXPECT_EQ(visualizer.getVerticalLimits(), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(visualizer.getDefaultVerticalRange(), melRange(0.0, 20000.0));

    auto first = std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), 44100.0);
    visualizer.setSource(first);
    // A source moves the upper bound to half its sample rate: 44100 / 2 = 22050 Hz.
    EXPECT_EQ(visualizer.getVerticalRange(), melRange(0.0, 22050.0));
    EXPECT_EQ(visualizer.getVerticalLimits(), melRange(0.0, 22050.0));
    visualizer.setVerticalRange({100.0f, 200.0f});
    // Setting the same source again must keep a range chosen in the meantime. The 8000 Hz source
    // below replaces it with its own full range, 0 to 4000 Hz.
    visualizer.setSource(first);
    EXPECT_EQ(visualizer.getVerticalRange(), std::make_pair(100.0f, 200.0f));
    visualizer.setSource(std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), 8000.0));
    EXPECT_EQ(visualizer.getVerticalRange(), melRange(0.0, 4000.0));
    EXPECT_NEAR(visualizer.getVisibleFrequencyRange().second, 4000.0f, 0.01f);
}

TEST(SpectrogramVisualizerTest, LogarithmicScaleStartsAtTenHertzAtLeast)
{
    SpectrogramVisualizer visualizer;
    visualizer.setSource(std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), 44100.0));
    ASSERT_EQ(visualizer.getVisibleFrequencyRange().first, 0.0f);
    // Zero hertz has no finite logarithm, so the lower end moves from 0 to 10 Hz. In scale units
    // that is log10(10) = 1, the limit checked below; the default range starts at 2, which is 100
    // Hz.
    visualizer.setEnum(0, FrequencyScale::logarithmic);
    EXPECT_NEAR(visualizer.getVisibleFrequencyRange().first, 10.0f, 1e-3f);
    EXPECT_NEAR(visualizer.getVisibleFrequencyRange().second, 22050.0f, 0.1f);
    EXPECT_EQ(visualizer.getVerticalLimits().first, 1.0f);
    EXPECT_EQ(visualizer.getDefaultVerticalRange().first, 2.0f);
    // A change of scale keeps the visible range in hertz and recomputes the scale units. One unit
    // of the linear scale is one hertz, so the vertical range must start at 500 again.
    visualizer.setVisibleFrequencyRange(500.0f, 5000.0f);
    visualizer.setEnum(0, FrequencyScale::linear);
    EXPECT_NEAR(visualizer.getVerticalRange().first, 500.0f, 0.01f);
    EXPECT_NEAR(visualizer.unmapFrequency(visualizer.mapFrequency(1234.0f)), 1234.0f, 1e-3f);
}

class SineFrequencyTest : public ::testing::TestWithParam<FrequencyScale>
{
};

// The amplitude of 0.01 is -40 dB, between the default levels of -120 and -20 dB. The peak is
// therefore not clamped to the top entry, where several rows could tie for the brightest.
TEST_P(SineFrequencyTest, SineShowsInTheBandOfItsFrequency)
{
    auto source = std::make_shared<SignalSource>(makeSine(1000.0, 0.01, 44100), 44100.0);
    SpectrogramVisualizer visualizer;
    visualizer.setEnum(0, GetParam());
    visualizer.setSource(source);
    const int height = 100;
    BitmapImage image(4, height, pixelFormatPremultipliedBgra32);
    // The blocks reach 1024 frames to either side of a column, so they cover frames 8976 to 31024
    // and stay inside the 44100 frames of the sine.
    visualizer.render(image, {10000, 30000});
    const auto [lower, upper] = visualizer.getVerticalRange();
    // Lower edge of a band in hertz, with band 0 at the bottom. Bands are equal steps in scale
    // units, so the interpolation has to come before the conversion to hertz.
    const auto edge = [&](int band)
    { return visualizer.unmapFrequency(lower + (upper - lower) * static_cast<float>(band) / height); };
    for (int x = 0; x < 4; ++x)
    {
        // Rows count down from the top and bands up from the bottom. A band spans edge(band) to
        // edge(band + 1), so the two checks accept an error of one band to either side.
        const int band = height - 1 - brightestRow(image, x, 0, height);
        EXPECT_LE(edge(band - 1), 1000.0f) << x;
        EXPECT_GE(edge(band + 2), 1000.0f) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, SineFrequencyTest,
                         ::testing::Values(FrequencyScale::mel, FrequencyScale::logarithmic, FrequencyScale::linear));

TEST(SpectrogramVisualizerTest, ChannelsStackFromTheBottomUp)
{
    struct Case
    {
        int height;
        int sentinelRows;
        int sineRow; // 1 kHz on a linear 0 ... 22050 Hz axis of 50 bands: band 2
    };
    // Each channel gets height / 2 rows by integer division, and an odd row is left over at the
    // top: 101 rows give 50 per channel with row 0 untouched. One band is 22050 / 50 = 441 Hz wide
    // and 1000 / 441 = 2.27, so the sine lies in band 2, which is row 99 - 2 = 97 or 100 - 2 = 98.
    for (const auto& [height, sentinelRows, sineRow] : {Case{100, 0, 97}, Case{101, 1, 98}})
    {
        Signal32 signal(2, 44100, 0.0f);
        // Only channel 1 carries the sine, so the brightest row also proves that the second
        // channel takes the lower half.
        signal.setChannelData(1, makeSine(1000.0, 0.01, 44100).getReadPointer(0));
        auto source = std::make_shared<SignalSource>(signal, 44100.0);
        SpectrogramVisualizer visualizer;
        visualizer.setEnum(0, FrequencyScale::linear);
        visualizer.setSource(source);
        BitmapImage image(3, height, pixelFormatPremultipliedBgra32);
        fillBitmap(image, sentinel);
        visualizer.render(image, {10000, 30000});
        for (int x = 0; x < 3; ++x)
        {
            for (int y = 0; y < sentinelRows; ++y)
                EXPECT_EQ(pixelAt(image, x, y), sentinel) << height;
            // Channel 0 (silent) on top.
            for (int y = sentinelRows; y < sentinelRows + 50; ++y)
                ASSERT_TRUE(showsEntry(image, x, y, 0, 0)) << height << " row " << y;
            EXPECT_EQ(brightestRow(image, x, sentinelRows + 50, height), sineRow) << height;
        }
    }
}

TEST(SpectrogramVisualizerTest, LevelsMapOntoThePalette)
{
    // An impulse in the middle of the block has a flat spectrum: |X| = a x w[B / 2] in every bin.
    const int blockSize = 2048;
    // An amplitude ratio of 10^6 is 120 dB, the default window attenuation, so this window serves
    // as the reference for the one the visualizer uses.
    const Signal32 window = audio::makeChebyshevWindow(1, blockSize, std::pow(10.0, 6.0));
    double sum = 0.0;
    for (int i = 0; i < blockSize; ++i)
        sum += window.getReadPointer(0)[i];
    const float amplitude = 0.5f;
    // Doubling and dividing by the window's sum is the scaling under which a sine of amplitude 1
    // peaks at 0 dB. The impulse meets the window at index 1024, so only that one window value
    // counts.
    const auto level = static_cast<float>(20.0 * std::log10(amplitude * 2.0 * window.getReadPointer(0)[1024] / sum));

    struct Case
    {
        std::string name;
        float impulse;
        float minimum;
        float maximum;
        int lowest;
        int highest;
    };
    // The entry follows (level - minimum) / (maximum - minimum) over 0 to 1023, clamped at both
    // ends. Midway is 50 / 100, about entry 512, hence 511 to 513. With a span of only 0.001 dB
    // the rounding of a float level already shifts the result by several entries, so that case
    // accepts a wider band.
    const std::vector<Case> cases{
        {"AtMaximum", amplitude, level - 100.0f, level, 1023, 1023},
        {"AboveMaximum", amplitude, level - 100.0f, level - 50.0f, 1023, 1023},
        {"BelowMinimum", amplitude, level + 1.0f, level + 101.0f, 0, 0},
        {"Midway", amplitude, level - 50.0f, level + 50.0f, 511, 513},
        // A maximum below the minimum leaves a span of 0.001 dB: 0.0005 dB above the minimum is halfway.
        {"MaximumBelowMinimum", amplitude, level - 0.0005f, level - 50.0f, 490, 534},
        {"Silence", 0.0f, -120.0f, -20.0f, 0, 0},
    };
    for (const auto& test : cases)
    {
        Signal32 signal(1, 2 * blockSize, 0.0f);
        // The first column is centred on frame 2048 and its block starts at 1024, which puts the
        // impulse at index 1024 of the block.
        signal.getWritePointer(0)[blockSize] = test.impulse;
        SpectrogramVisualizer visualizer;
        visualizer.setEnum(0, FrequencyScale::linear);
        visualizer.setSource(std::make_shared<SignalSource>(signal, 44100.0));
        visualizer.setFloat(4, test.minimum);
        visualizer.setFloat(3, test.maximum);
        BitmapImage image(2, 20, pixelFormatPremultipliedBgra32);
        visualizer.render(image, {blockSize, blockSize + 1});
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 20; ++y)
            {
                ASSERT_TRUE(showsEntry(image, x, y, test.lowest, test.highest))
                    << test.name << " row " << y << " shows entry " << paletteIndexAt(image, x, y);
            }
    }
}

TEST(SpectrogramVisualizerTest, WindowIsBuiltOncePerChange)
{
    auto stereo = std::make_shared<SignalSource>(Signal32(2, 8192, 0.0f), 44100.0);
    auto mono = std::make_shared<SignalSource>(Signal32(1, 8192, 0.0f), 44100.0);
    SpectrogramVisualizer visualizer;
    visualizer.setSource(stereo);
    BitmapImage image(4, 20, pixelFormatPremultipliedBgra32);
    // The second render changes nothing in between, so a count that rises by more than one would
    // mean the window is rebuilt per render.
    const auto renderTwice = [&]
    {
        visualizer.render(image, {0, 8192});
        visualizer.render(image, {0, 8192});
        return visualizer.getWindowBuildCount();
    };
    EXPECT_EQ(renderTwice(), 1);
    // The palette, the source and the block size each cost one new build when changed. The
    // vertical range at the end costs none, so the count stays at 4.
    visualizer.setEnum(2, graphics::StockPalette::fire);
    EXPECT_EQ(renderTwice(), 2);
    visualizer.setSource(mono);
    EXPECT_EQ(renderTwice(), 3);
    visualizer.setInt(1, 1024);
    EXPECT_EQ(renderTwice(), 4);
    visualizer.setVerticalRange({0.0f, 1000.0f});
    EXPECT_EQ(renderTwice(), 4);
}

TEST(SpectrogramVisualizerTest, ColumnsAreReadInOrderOneAtATime)
{
    auto source = std::make_shared<SignalSource>(makeSine(500.0, 0.5, 10000), 44100.0);
    // The delay stretches each read, so that reads running in parallel would overlap and raise
    // mostInFlight above 1.
    source->getLog().readDelayMicroseconds = 300;
    SpectrogramVisualizer visualizer;
    visualizer.setSource(source);
    const int width = 8;
    BitmapImage image(width, 40, pixelFormatPremultipliedBgra32);
    const std::int64_t start = 100;
    const std::int64_t end = 12000;
    visualizer.render(image, {start, end});
    // A column is centred at start + (end - start) x c / (width - 1) and its block begins half of
    // 2048 frames earlier. Column 0 reads from 100 - 1024 = -924, column 1 from 1800 - 1024 = 776,
    // and column 7 from 10976, past the 10000 frames of the source.
    std::vector<std::int64_t> expected;
    // From before frame 0 to past the end, as the reader gets them.
    for (int c = 0; c < width; ++c)
        expected.push_back(start + (end - start) * c / (width - 1) - 1024);
    EXPECT_EQ(source->getLog().positions, expected);
    EXPECT_EQ(source->getLog().mostInFlight.load(), 1);
}

TEST(SpectrogramVisualizerTest, BadInputDrawsNothingOrFailsClearly)
{
    struct Case
    {
        std::string name;
        std::shared_ptr<SignalSource> source;
        int width;
    };
    // In each of these cases render must return without an exception and without touching a pixel.
    // A single column has no spacing, as width - 1 is 0, and a rate of 0 leaves no frequency axis.
    const std::vector<Case> untouched{
        {"NoSource", nullptr, 8},
        {"OneColumn", std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), 44100.0), 1},
        {"RateZero", std::make_shared<SignalSource>(Signal32(1, 100, 0.0f), 0.0), 8},
        {"NoChannels", std::make_shared<SignalSource>(Signal32(), 44100.0), 8},
    };
    for (const auto& test : untouched)
    {
        SpectrogramVisualizer visualizer;
        visualizer.setSource(test.source);
        BitmapImage image(test.width, 10, pixelFormatPremultipliedBgra32);
        fillBitmap(image, sentinel);
        ASSERT_NO_THROW(visualizer.render(image, {0, 100})) << test.name;
        for (const auto pixel : allPixels(image))
            ASSERT_EQ(pixel, sentinel) << test.name;
    }

    // One channel without frames is not the same as no channels: it is still drawn, as the lowest
    // palette entry.
    auto source = std::make_shared<SignalSource>(Signal32(1, 0), 44100.0);
    SpectrogramVisualizer visualizer;
    visualizer.setSource(source);
    BitmapImage image(4, 10, pixelFormatPremultipliedBgra32);
    visualizer.render(image, {0, 0});
    EXPECT_TRUE(showsEntry(image, 0, 0, 0, 0)) << "an empty source is silence";

    BitmapImage mask(4, 10, graphics::pixelFormatAlpha8);
    EXPECT_THROW(visualizer.render(mask, {0, 100}), std::invalid_argument);

    // The setter accepts a block size that is not a power of two; the failure shows only when the
    // next render runs the transform.
    visualizer.setInt(1, 1000);
    try
    {
        visualizer.render(image, {0, 100});
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix and leaves the rest of the message open.
        EXPECT_EQ(std::string(error.what()).rfind("IPP exception: ", 0), 0u) << error.what();
    }
    visualizer.setInt(1, 2048);

    // An exception from the source has to reach the caller of render with its message unchanged.
    source->getLog().failure = "disk gone";
    try
    {
        visualizer.render(image, {0, 100});
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "disk gone");
    }
    source->getLog().failure.clear();
    // The same visualizer and bitmap must work again after the failed renders. Refilling first
    // makes sure that the pixel checked in the last column and bottom row comes from this render.
    fillBitmap(image, sentinel);
    visualizer.render(image, {0, 100});
    EXPECT_TRUE(showsEntry(image, 3, 9, 0, 0));
}
} // namespace
} // namespace kelm::test::spectrogramvisualizertest
