/*
 * Turns a drawn time-frequency selection into gains by rasterising it one frame at a time. The
 * constructor checks its inputs, creates the one-pixel-wide bitmap and scales the polygons into an
 * outline measured in hops and bins. Each getGains call then shifts that outline, fills it, reads
 * the coverage into row and spreads it over the channels, so calls share the bitmap, row and
 * gains. The free functions supply the frame size and column offset.
 */
#include "dsp/restoration/TimeFrequencyMask.h"

#include "core/graphics/BitmapImage.h"
#include "core/graphics/Direct2DGraphics.h"
#include "dsp/maths/DecibelHelpers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
/** The largest frame the selection processors use (about 40 ms at 26 MHz). */
constexpr double largestFrameBase = 1 << 20;
} // namespace

int getSelectionFrameSize(double sampleRate)
{
    // The negated comparisons also reject NaN, and the upper bound keeps the cast to int in range.
    if (!(sampleRate >= 100.0) || !(sampleRate / 25.0 <= largestFrameBase))
        return 0;
    return nearestPowerOfTwo(static_cast<int>(std::floor(sampleRate / 25.0)));
}

int getSelectionFrameSize(const AudioFormat& input, const AudioFormat& output)
{
    if (input.getNumChannels() != output.getNumChannels() || input.sampleRate != output.sampleRate)
        return 0;
    return getSelectionFrameSize(input.sampleRate);
}

std::int64_t getCentredColumnOffset(int frameSize, int overlap)
{
    if (frameSize <= 0 || overlap <= 0)
        return 0;
    const std::int64_t hop = frameSize / overlap;
    // With 2048 samples at overlap 4 the hop is 512, giving 1024 - 256 - 1536 = -768.
    return frameSize / 2 - hop / 2 - (overlap - 1) * hop;
}

TimeFrequencyMask::TimeFrequencyMask(const TimeFrequencyGeometry& newGeometry, const AudioFormat& newFormat,
                                     int newNumBins, int newHopSize)
    : format(newFormat), geometry(newGeometry), numBins(newNumBins), hopSize(newHopSize)
{
    // A single bin would make the frame size 2 x 1 - 2 = 0 and flatten every frequency onto y = 0.
    if (numBins < 2)
        throw std::invalid_argument("TimeFrequencyMask: at least two bins are needed");
    if (hopSize < 1)
        throw std::invalid_argument("TimeFrequencyMask: the hop must be at least one sample");
    if (!isUsableRate(format.sampleRate))
        throw std::invalid_argument("TimeFrequencyMask: the sample rate must be above 0");
    if (format.getNumChannels() < 1)
        throw std::invalid_argument("TimeFrequencyMask: the format has no channels");
    // An empty selection keeps origin 0, because its box starts at the largest time value.
    if (!geometry.isEmpty())
        originTime = geometry.getTimeRange().first;

    bitmap = std::make_unique<graphics::BitmapImage>(1, numBins, graphics::pixelFormatAlpha8);
    graphics = std::make_unique<graphics::Graphics>(*bitmap);
    row.assign(static_cast<std::size_t>(numBins), 0);
    gains = Signal32(format.getNumChannels(), numBins, 0.0f);
    // Must come last: it needs the graphics object and originTime.
    buildOutline();
}

// Defined here because the header only forward-declares the graphics types its unique_ptrs delete.
TimeFrequencyMask::~TimeFrequencyMask() = default;

void TimeFrequencyMask::buildOutline()
{
    outline = graphics->createGeometry();
    // For 1025 bins at 44,100 Hz this is 2048 / 44100, so 1000 Hz lands at y = 46.4.
    const double binsPerHertz = static_cast<double>(2 * numBins - 2) / format.sampleRate;
    bool figureOpen = false;
    for (const TimeFrequencyGeometry::PathCommand& command : geometry.makePath())
    {
        // Subtracting the origin as integers, before narrowing to float, preserves precision late
        // in a clip.
        const graphics::Point point{static_cast<float>(static_cast<double>(command.time - originTime) / hopSize),
                                    static_cast<float>(command.frequency * binsPerHertz)};
        switch (command.type)
        {
        case TimeFrequencyGeometry::PathCommand::moveTo:
            if (figureOpen)
                outline->endFigure(true);
            outline->beginFigure(point, false, true);
            figureOpen = true;
            break;
        case TimeFrequencyGeometry::PathCommand::lineTo:
            if (figureOpen)
                outline->lineTo(point);
            break;
        default:
            if (figureOpen)
                outline->endFigure(true);
            figureOpen = false;
            break;
        }
    }
    // A polygon still being drawn ends open in the path: fill it as if closed.
    if (figureOpen)
        outline->endFigure(true);
}

void TimeFrequencyMask::fillGainsFromRow()
{
    float* first = gains.getWritePointer(0);
    for (int j = 0; j < numBins; ++j)
        first[j] = static_cast<float>(row[static_cast<std::size_t>(j)]) / 255.0f;
    for (int c = 1; c < gains.getNumChannels(); ++c)
        copySamples(first, gains.getWritePointer(c), numBins);
}

Signal32 TimeFrequencyMask::getGains(std::int64_t time)
{
    // Comparing as doubles avoids integer overflow in time + hopSize. For a selection from 1000 to
    // 2000 and a hop of 512, column 488 ends at 1000 and is skipped, while 489 is drawn.
    const auto [minTime, maxTime] = geometry.getTimeRange();
    // The box covers every vertex, so a column that misses it is empty: no drawing, and no coordinates far outside
    // the rasteriser's fixed-point range.
    if (geometry.isEmpty() || static_cast<double>(time) >= static_cast<double>(maxTime) ||
        static_cast<double>(time) + hopSize <= static_cast<double>(minTime))
    {
        std::fill(row.begin(), row.end(), std::uint8_t{0});
        fillGainsFromRow();
        return gains;
    }

    graphics->beginDraw();
    // The bitmap still holds the previous frame's column.
    graphics->clear({0.0f, 0.0f, 0.0f, 0.0f});
    // A column 1024 samples after the origin at hop 512 gives dx = -2, moving outline x from 2 to
    // 3 onto the only pixel column.
    const float dx = -static_cast<float>(static_cast<double>(time - originTime) / hopSize);
    graphics->setTransform({1.0f, 0.0f, 0.0f, 1.0f, dx, 0.0f});
    graphics->setColour({1.0f, 1.0f, 1.0f, 1.0f});
    graphics->fillGeometry(outline);
    graphics->endDraw();
    bitmap->copyPixels(row, 1);
    fillGainsFromRow();
    return gains;
}
} // namespace kelm::audio
