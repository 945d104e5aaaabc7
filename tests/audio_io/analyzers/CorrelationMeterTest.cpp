/*
 * Checks the stereo correlation reading, the phase scope picture and the layout of the meter that
 * shows them. Windows of audio go straight into processQueuedBlock, or through enqueueBlock and
 * timerCallback where resting and waking are tested. Each window moves the reading a tenth of the
 * way to its own correlation and redraws the dots. The tests then read the dot image and painted
 * pixels back, so they depend on the meter having been prepared and given a size first.
 */
#include "audio_io/analyzers/CorrelationMeter.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kelm::test::correlationmetertest
{
namespace
{
using audio::Signal32;

constexpr double rate = 48000.0;
// The window for 48000 Hz: 48000 / 50 = 960 frames.
constexpr int windowFrames = 960;

/** Opaque pixels of the dot image. */
std::vector<juce::Point<int>> dotsOf(const juce::Image& dots)
{
    std::vector<juce::Point<int>> found;
    // The dot image has a single channel, so alpha is its whole content; pixels below full alpha
    // are left out.
    for (int y = 0; y < dots.getHeight(); ++y)
        for (int x = 0; x < dots.getWidth(); ++x)
            if (dots.getPixelAt(x, y).getAlpha() == 0xff)
                found.emplace_back(x, y);
    return found;
}

// One channel pair with the reading and the scope shape expected of it. The range from low to high
// also decides which painted bar the test looks for.
struct CorrelationRow
{
    const char* name;
    int channels;
    /** The second channel's gain against the first (ignored for one channel). */
    float rightGain;
    // Swaps the channels after the gain was applied, so with a gain of 0 the tone ends up on the
    // right and the silence on the left.
    bool leftSilent;
    double low, high;
    /** Where the dots lie, given the image size. */
    std::function<bool(juce::Point<int>, int, int)> onLine;
};

class CorrelationWindowTest : public ::testing::TestWithParam<CorrelationRow>
{
};

// 22 windows from 0: 1 - 0.9^22 of the way, a little over 90 %.
TEST_P(CorrelationWindowTest, TwentyTwoWindowsApproachTheCorrelation)
{
    const auto& row = GetParam();
    CorrelationMeter meter;
    // With the timer stopped, just the direct calls below move the reading, so the window count is
    // exact.
    meter.stopTimer();
    meter.prepare(row.channels == 1 ? monoFormat(rate) : stereoFormat(rate));
    meter.setSize(200, 150);
    for (int i = 0; i < 22; ++i)
    {
        // Each window starts where the one before ended (0, 960, 1920 and so on), so the tone runs
        // on without a jump.
        Signal32 block = makeSine(row.channels, windowFrames, 997.0, rate, {.startFrame = i * windowFrames});
        if (row.channels == 2)
        {
            float* right = block.getWritePointer(1);
            for (int t = 0; t < windowFrames; ++t)
                right[t] *= row.rightGain;
            if (row.leftSilent)
                std::swap_ranges(right, right + windowFrames, block.getWritePointer(0));
        }
        EXPECT_TRUE(meter.processQueuedBlock(block, 0));
    }
    // Each window leaves 0.9 of the remaining distance. 0.9^22 is about 0.098, so identical
    // channels read about 0.902, just past the 0.90 bound, and inverted ones about -0.902.
    EXPECT_GE(meter.getCorrelation(), row.low);
    EXPECT_LE(meter.getCorrelation(), row.high);

    const auto dots = dotsOf(meter.getDotImage());
    ASSERT_GT(dots.size(), 20u);
    const int w = meter.getDotImage().getWidth();
    const int h = meter.getDotImage().getHeight();
    for (const auto dot : dots)
        ASSERT_TRUE(row.onLine(dot, w, h)) << dot.x << ", " << dot.y;
    // The loudest sample reaches an edge.
    const bool reachesEdge = std::any_of(dots.begin(), dots.end(),
                                         [w, h](juce::Point<int> dot)
                                         { return dot.x <= 0 || dot.y <= 0 || dot.x >= w - 1 || dot.y >= h - 1; });
    EXPECT_TRUE(reachesEdge);

    juce::Image image(juce::Image::ARGB, 200, 150, true);
    {
        juce::Graphics g(image);
        meter.paint(g);
    }
    // The bar grows from the centre of its track: right in the positive colour, left in the negative one.
    const auto bar = meter.getBarRect().toNearestInt();
    const int centre = bar.getCentreX();
    const juce::Colour grid = meter.findColour(ui::BaseTheme::meterBackgroundColourId).brighter(0.2f);
    const juce::Colour negative = meter.findColour(ui::BaseTheme::meterOverColourId);
    const juce::Colour positive = meter.findColour(ui::BaseTheme::meterNormalColourId);
    const int y = bar.getCentreY();
    // A quarter of the bar's width is half the way from the centre to its end. A reading of 0.9
    // covers that point on its own side and leaves the matching point on the other side as bare
    // track.
    if (row.low > 0.5)
    {
        EXPECT_EQ(image.getPixelAt(centre + bar.getWidth() / 4, y), positive);
        EXPECT_EQ(image.getPixelAt(centre - bar.getWidth() / 4, y), grid);
    }
    else if (row.high < -0.5)
    {
        EXPECT_EQ(negative, juce::Colour(0xffcd5c5c));
        EXPECT_EQ(image.getPixelAt(centre - bar.getWidth() / 4, y), negative);
        EXPECT_EQ(image.getPixelAt(centre + bar.getWidth() / 4, y), grid);
    }
    else
    {
        // A reading within 0.01 fills less than one pixel of the 85 on either side, so three
        // pixels from the centre the track must show.
        EXPECT_EQ(image.getPixelAt(centre + 3, y), grid);
        EXPECT_EQ(image.getPixelAt(centre - 3, y), grid);
    }
}

// Equal channels have no difference between them, so the dots do not leave the middle column: x =
// 170 / 2 = 85 at the size used here.
bool centreColumn(juce::Point<int> dot, int w, int)
{
    return dot.x == w / 2;
}

// Inverted channels cancel in their sum, which leaves the height fixed at the middle row.
bool centreRow(juce::Point<int> dot, int, int h)
{
    return dot.y == h / 2;
}

/** Up and to the left for a positive left sample: the diagonal from (0, 0) to (w, h). */
bool fallingDiagonal(juce::Point<int> dot, int w, int h)
{
    // Both coordinates are compared as fractions of the image, since it is wider than high. The
    // 0.02 allows for rounding to whole pixels: it is 2 of the 100 rows.
    return std::abs(static_cast<double>(dot.x) / w - static_cast<double>(dot.y) / h) < 0.02;
}

/** The right channel alone: the diagonal from (0, h) to (w, 0). */
bool risingDiagonal(juce::Point<int> dot, int w, int h)
{
    return std::abs(static_cast<double>(dot.x) / w - (1.0 - static_cast<double>(dot.y) / h)) < 0.02;
}

// A silent channel gives a correlation of 0 whichever side it is on; the direction of the diagonal
// tells the two cases apart. One channel is treated as an identical pair.
INSTANTIATE_TEST_SUITE_P(Pairs, CorrelationWindowTest,
                         ::testing::Values(CorrelationRow{"identical", 2, 1.0f, false, 0.90, 1.0, centreColumn},
                                           CorrelationRow{"mono", 1, 1.0f, false, 0.90, 1.0, centreColumn},
                                           CorrelationRow{"leftOnly", 2, 0.0f, false, -0.01, 0.01, fallingDiagonal},
                                           CorrelationRow{"rightOnly", 2, 0.0f, true, -0.01, 0.01, risingDiagonal},
                                           CorrelationRow{"inverted", 2, -1.0f, false, -1.0, -0.90, centreRow}),
                         [](const ::testing::TestParamInfo<CorrelationRow>& testInfo)
                         { return std::string(testInfo.param.name); });

TEST(CorrelationMeterTest, LaysOutScopeBarAndAxis)
{
    CorrelationMeter meter;
    EXPECT_EQ(meter.dockName, "Correlation Meter");
    EXPECT_EQ(meter.getName(), "Correlation Meter");
    EXPECT_FALSE(meter.isIdle()) << "active from the start";
    EXPECT_FALSE(meter.hasSettings());
    EXPECT_TRUE(meter.getPropertyKeys().empty());
    EXPECT_DOUBLE_EQ(meter.getAxis().getMinimum(), -1.0);
    EXPECT_DOUBLE_EQ(meter.getAxis().getMaximum(), 1.0);
    EXPECT_EQ(meter.getAxis().getOrientation(), ui::Axis::Below);
    EXPECT_EQ(meter.getAxis().getInset(), 15);

    meter.setSize(200, 150);
    using R = juce::Rectangle<float>;
    // The width is 200 - 2 x 15 = 170. The height is 150 - 50 = 100, which leaves room below for
    // the bar at 122 and the axis in the last 20 rows.
    EXPECT_EQ(meter.getScopeRect(), R(15, 15, 170, 100));
    EXPECT_EQ(meter.getBarRect(), R(15, 122, 170, 7));
    EXPECT_EQ(meter.getAxis().getBounds(), juce::Rectangle<int>(0, 130, 200, 20));
    ASSERT_TRUE(meter.getScopeImage().isValid());
    EXPECT_EQ(meter.getScopeImage().getBounds(), juce::Rectangle<int>(0, 0, 170, 100));
    EXPECT_EQ(meter.getScopeImage().getFormat(), juce::Image::RGB);
    EXPECT_EQ(meter.getDotImage().getFormat(), juce::Image::SingleChannel);

    // Too low for a picture; the bar still follows the audio.
    meter.setSize(200, 49);
    // 49 - 50 leaves no height for the scope, so there is no image, but the bar keeps its distance
    // of 28 from the bottom: 49 - 28 = 21.
    EXPECT_FALSE(meter.getScopeImage().isValid());
    EXPECT_EQ(meter.getBarRect(), R(15, 21, 170, 7));
    meter.prepare(stereoFormat(rate));
    meter.processQueuedBlock(makeSine(2, windowFrames, 997.0, rate), 0);
    // One window takes the reading a tenth of the way from 0 to 1.
    EXPECT_NEAR(meter.getCorrelation(), 0.1, 1e-6);
    juce::Image image(juce::Image::ARGB, 200, 49, true);
    {
        juce::Graphics g(image);
        meter.paint(g);
    }
    const auto bar = meter.getBarRect().toNearestInt();
    // At 0.1 the bar covers about 8 of the 85 pixels right of the centre, so the fourth one is
    // filled.
    EXPECT_EQ(image.getPixelAt(bar.getCentreX() + 4, bar.getCentreY()),
              meter.findColour(ui::BaseTheme::meterNormalColourId));

    // No settings: a click opens nothing and the cursor stays the default one.
    ScriptedModals modals;
    meter.mouseUp(mouseUpOver(meter));
    EXPECT_EQ(modals.pending(), 0u);
    EXPECT_TRUE(meter.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::NormalCursor));

    meter.setSize(0, 0);
    // Negative widths and heights are cut to 0, and a window must still be accepted when there is
    // nothing to draw on.
    EXPECT_EQ(meter.getScopeRect(), R(15, -5, 0, 0));
    EXPECT_NO_THROW(meter.processQueuedBlock(makeSine(2, windowFrames, 997.0, rate), 0));
}

TEST(CorrelationMeterTest, ResetErasesTheTraceAndTheCorrelation)
{
    CorrelationMeter meter;
    meter.prepare(stereoFormat(rate));
    meter.setSize(200, 150);
    const juce::Colour background = meter.findColour(ui::BaseTheme::meterBackgroundColourId);
    const juce::Colour dot = meter.findColour(ui::BaseTheme::meterWarningColourId);
    meter.processQueuedBlock(makeSine(2, windowFrames, 997.0, rate, {.amplitude = 1.0}), 0);
    // The top of the centre column: the loudest mid sample.
    EXPECT_EQ(meter.getScopeImage().getPixelAt(85, 0), dot);
    // Both the number and the picture must be cleared, or old dots would stay visible next to a
    // reading of 0.
    meter.reset();
    EXPECT_EQ(meter.getCorrelation(), 0.0f);
    EXPECT_NE(meter.getScopeImage().getPixelAt(85, 0), dot);
    EXPECT_EQ(meter.getScopeImage().getPixelAt(40, 10), background);
}

// A broken sample would otherwise make the scale NaN and a dot position an undefined conversion.
TEST(CorrelationMeterTest, NonFiniteSamplesAreAnalysedAsZero)
{
    CorrelationMeter meter;
    meter.prepare(stereoFormat(rate));
    meter.setSize(200, 150);
    Signal32 block = makeSine(2, windowFrames, 997.0, rate);
    // The three bad samples sit in different frames and cover NaN and both infinities, on both
    // channels.
    block.getWritePointer(0)[10] = std::numeric_limits<float>::quiet_NaN();
    block.getWritePointer(1)[20] = std::numeric_limits<float>::infinity();
    block.getWritePointer(0)[30] = -std::numeric_limits<float>::infinity();
    meter.processQueuedBlock(block, 0);
    EXPECT_TRUE(std::isfinite(meter.getCorrelation()));
    // A clean window would read 0.1. Zeroing three of 960 samples lowers that slightly, which the
    // bound of 0.09 allows for.
    EXPECT_GT(meter.getCorrelation(), 0.09f);
    // Identical channels lie in the centre column, but for the three samples whose partner was zeroed.
    const auto dots = dotsOf(meter.getDotImage());
    EXPECT_LE(std::count_if(dots.begin(), dots.end(), [](juce::Point<int> dot) { return dot.x != 85; }), 3);
}

// Silence keeps the meter going for a second, then it rests until sound comes back.
TEST(CorrelationMeterTest, GoesIdleAfterASecondOfSilenceAndWakesOnSound)
{
    CorrelationMeter meter;
    meter.stopTimer();
    meter.prepare(stereoFormat(rate));
    meter.setSize(200, 150);
    int ticks = 0;
    // The limit of 40 ends the loop for a meter that does not go idle, and the check below then
    // fails instead of hanging.
    for (; ticks < 40 && !meter.isIdle(); ++ticks)
    {
        meter.enqueueBlock(Signal32(2, 2 * windowFrames, 0.0f), true, 0);
        meter.timerCallback();
    }
    // 1,920 silent frames a tick: the 25th brings the run to a second.
    EXPECT_TRUE(meter.isIdle());
    EXPECT_EQ(ticks, 25);
    // A window is taken only while more than 960 frames are queued, so one window lags behind: 25
    // ticks analyse 49 of them. 1 - 0.9^49 is about 0.99, well over the bound.
    EXPECT_GT(meter.getCorrelation(), 0.9f) << "silence reads as identical channels";

    meter.enqueueBlock(makeSine(2, 2 * windowFrames, 997.0, rate, {.amplitudeStep = -1.0}), false, 0);
    EXPECT_FALSE(meter.isIdle());
    // Waking happens in enqueueBlock, but the reading moves only when the tick analyses the queue,
    // so the old value can still be taken here.
    const float before = meter.getCorrelation();
    meter.timerCallback();
    EXPECT_LT(meter.getCorrelation(), before);
}
} // namespace
} // namespace kelm::test::correlationmetertest
