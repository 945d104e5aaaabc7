/*
 * Turns a range of audio frames into a white waveform picture in one of two ways. render and
 * renderTimelineClip clear the bitmap, open the drawing pass and compare the frame count with the
 * bitmap's width. Fewer frames than pixels go to drawSamples, which resamples them into a line;
 * other ranges go to drawEnvelope, which fills the area between the extremes that
 * computePixelExtrema gathers through ColumnExtrema. Both take one snapshot of the view from
 * takeLanes and draw lane by lane, with beginLane before each lane and endLanes at the end.
 * Successive drawings share the member resampler, so they must not overlap.
 */
#include "editing/visualizers/WaveformVisualizer.h"

#include "core/graphics/Direct2DGraphics.h"
#include "core/graphics/GraphicsStatus.h"
#include "editing/BaseMediaSource.h"
#include "editing/ClipAudioReader.h"
#include "editing/TimelineClip.h"
#include "editing/visualizers/ClipEnvelopeReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kelm::audio
{
namespace
{
// Lower bound for the height of the view in amplitude units. Lanes::toY divides by that height, so
// a collapsed view such as (0.5, 0.5) still maps to finite rows.
constexpr float minimumRange = 0.001f;
// Upper bound on the values per channel that ColumnExtrema::run asks for at once: 200000 values
// arrive as three full chunks and one of 3392.
constexpr int chunkFrames = 65536;
constexpr int strokePieceSegments = 32;
constexpr graphics::Colour white{1.0f, 1.0f, 1.0f, 1.0f};
// Black at alpha 0.3 (alpha comes first).
constexpr graphics::Colour repetitionShade{0.3f, 0.0f, 0.0f, 0.0f};

/** Per-column extremes over a stream of values that arrive in order: column t takes values
    [t M / W, (t + 1) M / W), at least one. */
class ColumnExtrema
{
public:
    // The shape of the result is taken from minimaOut, so maximaOut must have the same one. Both
    // are kept as references and must outlive the object. valueCount must be at least 1, or the
    // slices come out empty.
    ColumnExtrema(Signal32& minimaOut, Signal32& maximaOut, std::int64_t valueCount, float halfPixel)
        : minima(minimaOut), maxima(maximaOut), channels(minimaOut.getNumChannels()), columns(minimaOut.getNumFrames()),
          count(valueCount), margin(halfPixel), columnMin(static_cast<std::size_t>(channels)),
          columnMax(static_cast<std::size_t>(channels)), previousMin(static_cast<std::size_t>(channels)),
          previousMax(static_cast<std::size_t>(channels))
    {
    }

    /** The first and last value index of column t. */
    std::pair<std::int64_t, std::int64_t> slice(int t) const
    {
        // Multiplying before dividing, in 64 bits, spreads the remainder over the columns and
        // leaves no gaps: 10 values over 4 columns give [0, 2), [2, 5), [5, 7) and [7, 10).
        const std::int64_t first = static_cast<std::int64_t>(t) * count / columns;
        std::int64_t end = static_cast<std::int64_t>(t + 1) * count / columns;
        // With fewer values than columns the two quotients can coincide, so the slice is stretched
        // to one value: 3 values over 5 columns give the indices 0, 0, 1, 1, 2. The outer minimum
        // keeps the end within the stream.
        end = std::min(std::max(end, first + 1), count);
        return {first, end};
    }

    /** Runs every column; fetch(first, n, mins, maxs) delivers values [first, first + n) in order (first only
        ever grows, except that the value just delivered may be asked for again); false stops with false. */
    template <typename Fetch>
    bool run(Fetch&& fetch)
    {
        // The chunk outlives a single column, because a column may start in the middle of one or
        // span several. Value i sits at i - chunkStart in the current chunk.
        Signal32 chunkMin;
        Signal32 chunkMax;
        std::int64_t chunkStart = 0;
        std::int64_t chunkEnd = 0;
        for (int t = 0; t < columns; ++t)
        {
            const auto [first, end] = slice(t);
            // Infinities are the neutral start for the minimum and maximum; the first value of the
            // slice replaces them.
            std::fill(columnMin.begin(), columnMin.end(), std::numeric_limits<float>::infinity());
            std::fill(columnMax.begin(), columnMax.end(), -std::numeric_limits<float>::infinity());
            for (std::int64_t i = first; i < end; ++i)
            {
                // The new chunk starts exactly at i, the first value not yet held. The requests
                // therefore follow one another without gap or overlap, and a fetch can simply read
                // on from where the last one stopped.
                if (i >= chunkEnd)
                {
                    const int n = static_cast<int>(std::min<std::int64_t>(chunkFrames, count - i));
                    if (!fetch(i, n, chunkMin, chunkMax))
                        return false;
                    chunkStart = i;
                    chunkEnd = i + n;
                    // No column precedes the first, so its own first value stands in for the
                    // previous edge. It lies inside the column's span, so the join below changes
                    // nothing there.
                    if (t == 0 && i == 0)
                        for (int c = 0; c < channels; ++c)
                        {
                            previousMin[static_cast<std::size_t>(c)] = chunkMin.getReadPointer(c)[0];
                            previousMax[static_cast<std::size_t>(c)] = chunkMax.getReadPointer(c)[0];
                        }
                }
                const auto at = static_cast<int>(i - chunkStart);
                for (int c = 0; c < channels; ++c)
                {
                    auto& low = columnMin[static_cast<std::size_t>(c)];
                    auto& high = columnMax[static_cast<std::size_t>(c)];
                    // The margin goes on both sides, so a column of constant value still has a
                    // height: 0 with a margin of 0.005 becomes -0.005 to 0.005.
                    low = std::min(low, chunkMin.getReadPointer(c)[at] - margin);
                    high = std::max(high, chunkMax.getReadPointer(c)[at] + margin);
                }
            }
            for (int c = 0; c < channels; ++c)
            {
                const auto k = static_cast<std::size_t>(c);
                // Reaching to the previous column's edge keeps a steep change drawn as one connected shape.
                minima.getWritePointer(c)[t] = std::min(columnMin[k], previousMax[k]);
                // If the previous column spans 0.1 to 0.2 and this one 0.6 to 0.8, the minimum
                // drops to 0.2 and the maximum stays at 0.8. A fall is joined the same way through
                // the maximum.
                maxima.getWritePointer(c)[t] = std::max(columnMax[k], previousMin[k]);
                // The column's own extremes are carried on, not the joined ones just written, so
                // that a join depends on two neighbouring columns alone and not on how far earlier
                // joins reached.
                previousMin[k] = columnMin[k];
                previousMax[k] = columnMax[k];
            }
        }
        return true;
    }

private:
    Signal32& minima;
    Signal32& maxima;
    int channels;
    int columns;
    std::int64_t count;
    float margin;
    std::vector<float> columnMin;
    std::vector<float> columnMax;
    std::vector<float> previousMin;
    std::vector<float> previousMax;
};

/** Reads n frames from the reader's position on; frames it does not deliver read as silence. */
void readFrames(BaseAudioReader& reader, Signal32& block, int channels, int n)
{
    block.makeWritable(channels, n);
    // The reader's result is used as an index into the block, hence the clamp. A negative result
    // counts as no frames, and the whole block becomes silence.
    const int got = std::clamp(reader.read(block), 0, n);
    if (got < n)
        block.fill(0.0f, got, n);
}
} // namespace

// The view starts at the range that getDefaultVerticalRange returns, so a change to one calls for
// the same change to the other. settingKeys ties the text keys to the property indices that are
// given their defaults just before.
WaveformVisualizer::WaveformVisualizer()
{
    settingsName = "WAVEFORM-VIEW-SETTINGS";
    verticalRange = {-1.0f, 1.0f};
    resampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 1.0f, nullptr, false);
    setInt(selectionGridProperty, 0);
    setBool(showZeroLineProperty, true);
    setBool(showIllegalRangeProperty, true);
    settingKeys = {{"SELECTION-GRID", selectionGridProperty},
                   {"SHOW-ZEROLINE", showZeroLineProperty},
                   {"SHOW-ILLEGAL-RANGE", showIllegalRangeProperty}};
}

WaveformVisualizer::~WaveformVisualizer() = default;

BaseAudioVisualizer::VerticalRange WaveformVisualizer::getVerticalLimits()
{
    return {-2.0f, 2.0f};
}

BaseAudioVisualizer::VerticalRange WaveformVisualizer::getDefaultVerticalRange()
{
    return {-1.0f, 1.0f};
}

// Copies the view under stateMutex and computes from the copy, so that a change made while drawing
// cannot mix two views in one picture. Two separate channels in a bitmap 101 pixels high give two
// lanes of nearbyint(50.5) = 50 pixels; drawn together they share one lane of 101.
WaveformVisualizer::Lanes WaveformVisualizer::takeLanes(int channels, float bitmapHeight) const
{
    VerticalRange visible;
    int separately = 1;
    {
        std::lock_guard guard(stateMutex);
        visible = verticalRange;
        separately = showChannelsSeparately;
    }
    Lanes lanes;
    lanes.range = std::max(visible.second - visible.first, minimumRange);
    // The top is derived from the centre rather than from visible.second, so a view raised to the
    // minimum range grows evenly both ways. For (-1, 1) the range is 2 and the top 1; at a height
    // of 100, toY then maps 1 to 0, 0 to 50 and -1 to 100.
    lanes.top = (visible.first + visible.second) / 2.0f + lanes.range / 2.0f;
    lanes.separate = separately != 0;
    // At least one lane even without channels, because the height is divided by the count.
    lanes.count = lanes.separate ? std::max(channels, 1) : 1;
    // Ties to even, the default rounding mode.
    lanes.height = std::nearbyint(bitmapHeight / static_cast<float>(lanes.count));
    return lanes;
}

// Moves the origin to the lane's top edge, so that lane 1 of height 50 starts at row 50 and
// Lanes::toY serves every lane unchanged. The clip keeps values beyond the view out of the
// neighbouring lanes. The colour is set here as well, because renderTimelineClip has drawn with
// its shade colour before.
void WaveformVisualizer::beginLane(graphics::IBaseGraphics& graphics, const Lanes& lanes, int lane, float width)
{
    graphics.setTransform({1.0f, 0.0f, 0.0f, 1.0f, 0.0f, static_cast<float>(lane) * lanes.height});
    graphics.setClipRectangle({0.0f, 0.0f, width, lanes.height});
    graphics.setColour(white);
}

// Runs once after the last lane, not between lanes, since beginLane sets its state afresh. The
// catch blocks of render and renderTimelineClip also call it, because an exception can leave a
// lane half drawn.
void WaveformVisualizer::endLanes(graphics::IBaseGraphics& graphics)
{
    graphics.setClipGeometry(nullptr);
    graphics.setTransform(graphics::identityTransform);
}

void WaveformVisualizer::render(graphics::BitmapImage& image, SampleRange range)
{
    // Fetched once, so that the null check and both readers refer to the same source.
    const auto renderSource = getSource();
    graphics::Graphics graphics(image);
    graphics.beginDraw();
    graphics.clear({0.0f, 0.0f, 0.0f, 0.0f});
    try
    {
        if (renderSource != nullptr && range.second > range.first)
        {
            const graphics::Size size{static_cast<float>(image.getWidth()), static_cast<float>(image.getHeight())};
            if (auto reader = renderSource->createAudioReader(); reader != nullptr)
            {
                // In a bitmap 800 pixels wide, 799 frames are drawn as samples and 800 as an
                // outline. The envelope reader is a temporary that lives until drawEnvelope
                // returns, so nothing may keep the raw pointer taken from it.
                if (range.second - range.first < image.getWidth())
                    drawSamples(*reader, graphics, size, range);
                else
                    drawEnvelope(*reader, renderSource->createEnvelopeReader().get(), graphics, size, range);
            }
        }
    }
    catch (...)
    {
        // endDraw has to match beginDraw even when drawing throws. Its status is dropped here so
        // that the first error is the one that reaches the caller.
        endLanes(graphics);
        graphics.endDraw();
        throw;
    }
    graphics::checkGraphicsStatus(graphics.endDraw());
}

void WaveformVisualizer::renderTimelineClip(editing::TimelineClip& clip, graphics::BitmapImage& image,
                                            SampleRange range)
{
    setSource(clip.getMediaSource());
    graphics::Graphics graphics(image);
    graphics.beginDraw();
    graphics.clear({0.0f, 0.0f, 0.0f, 0.0f});
    try
    {
        const auto mediaSource = clip.getMediaSource();
        const auto sourceRange = clip.getSourceRange();
        const std::int64_t sourceLength = sourceRange.end - sourceRange.start;
        const std::int64_t length = range.second - range.first;
        const float width = static_cast<float>(image.getWidth());
        ClipEnvelopeReader envelope(clip);
        // A range shorter than one peak has no envelope to repeat; it stays blank rather than dividing by zero.
        const bool underOnePeak =
            envelope.getSamplesPerPeak() > 0 && envelope.getRangeEnd() <= envelope.getRangeStart();
        if (mediaSource != nullptr && sourceLength > 0 && length > 0 && !underOnePeak)
        {
            editing::ClipAudioReader reader(clip, mediaSource->getFormat());
            const double pixelsPerFrame = static_cast<double>(width) / static_cast<double>(length);
            // The shades are filled before the waveform, so that the white shape lies on top of
            // them.
            graphics.setColour(repetitionShade);
            const std::int64_t clipLength = clip.getTimelineRange().end - clip.getTimelineRange().start;
            // The end of the clip's first repetition, in frames from the picture's left edge. With
            // a source range of 100 frames and an offset of 20, only 80 frames remain at the
            // clip's start, so in a picture starting at frame 0 the shades cover 80 to 180, 280 to
            // 380 and so on.
            std::int64_t boundary = sourceLength - range.first - clip.getSourceOffset();
            // Whole pairs of repetitions left of the picture draw nothing: skipped, so the loop stays as short as
            // the picture is wide.
            if (boundary + sourceLength < 0)
                boundary += (-(boundary + sourceLength) / (2 * sourceLength)) * 2 * sourceLength;
            // With repetitions of 100 frames, no offset and a picture starting at frame 1000,
            // boundary starts at -900 and the skip above raises it to -100. That shade ends at the
            // left edge, and the first visible one starts at 100.
            for (; boundary < clipLength && static_cast<double>(boundary) * pixelsPerFrame <= width;
                 boundary += 2 * sourceLength)
            {
                const auto left = static_cast<float>(static_cast<double>(boundary) * pixelsPerFrame);
                const auto right = static_cast<float>(static_cast<double>(boundary + sourceLength) * pixelsPerFrame);
                auto shade = graphics.createGeometry();
                shade->beginFigure({left, 0.0f}, false, true);
                shade->lineTo({right, 0.0f});
                shade->lineTo({right, static_cast<float>(image.getHeight())});
                shade->lineTo({left, static_cast<float>(image.getHeight())});
                shade->endFigure(true);
                graphics.fillGeometry(shade);
            }
            const graphics::Size size{width, static_cast<float>(image.getHeight())};
            // The same split as in render. A clip envelope without peaks is passed as null, which
            // makes computePixelExtrema turn to the samples.
            if (length < image.getWidth())
                drawSamples(reader, graphics, size, range);
            else
                drawEnvelope(reader, envelope.getSamplesPerPeak() > 0 ? &envelope : nullptr, graphics, size, range);
        }
    }
    catch (...)
    {
        endLanes(graphics);
        graphics.endDraw();
        throw;
    }
    graphics::checkGraphicsStatus(graphics.endDraw());
}

void WaveformVisualizer::installTimelineClipRenderer()
{
    // A visualizer for each call keeps the source and the resampler's state private to one
    // picture, so drawings that run at the same time do not disturb each other through them.
    editing::TimelineClip::setWaveformRenderer(
        [](const editing::TimelineClip& clip, const editing::TimelineClip::Range& range, graphics::BitmapImage& picture)
        {
            WaveformVisualizer visualizer;
            // The drawing only reads the clip; the readers take it without const because they also serve mixing.
            visualizer.renderTimelineClip(const_cast<editing::TimelineClip&>(clip), picture, {range.start, range.end});
        });
}

void WaveformVisualizer::computePixelExtrema(BaseAudioReader& reader, BaseEnvelopeReader* envelopeReader,
                                             SampleRange range, Signal32& minima, Signal32& maxima,
                                             float pixelAmplitude)
{
    const int channels = minima.getNumChannels();
    if (minima.getNumFrames() < 1 || channels < 1)
        return;
    const std::int64_t length = range.second - range.first;
    // ColumnExtrema needs at least one value, so an empty or reversed range is answered before it
    // is built.
    if (length <= 0)
    {
        minima.fill(0.0f);
        maxima.fill(0.0f);
        return;
    }
    const int columns = minima.getNumFrames();
    const float margin = pixelAmplitude / 2.0f;

    // No reader or no peak size gives 0 peaks, which is below any column count, so the envelope
    // branch is entered only with a valid pointer. With 256 samples per peak, 441000 frames hold
    // 1722 peaks: enough for 800 columns, but 2000 columns are read from the samples.
    const int samplesPerPeak = envelopeReader != nullptr ? envelopeReader->getSamplesPerPeak() : 0;
    const std::int64_t peaks = samplesPerPeak > 0 ? length / samplesPerPeak : 0;
    if (peaks >= columns)
    {
        // The start and the peak count are both rounded down to whole peaks. As a peak is no
        // longer than a column here, the shift stays within about one column.
        envelopeReader->setPosition(range.first / samplesPerPeak);
        ColumnExtrema fromEnvelope(minima, maxima, peaks, margin);
        const bool complete = fromEnvelope.run(
            [&](std::int64_t, int n, Signal32& mins, Signal32& maxs)
            {
                // The requested position is ignored: run asks for consecutive chunks, and this
                // relies on the reader going on from the position set above.
                mins.makeWritable(channels, n);
                maxs.makeWritable(channels, n);
                return envelopeReader->read(mins, maxs);
            });
        // A source without an envelope (or one that fails) is still drawn, from its samples.
        if (complete)
            return;
    }
    // A failed envelope may have filled some columns already. This run starts again at column 0
    // and overwrites them all.
    reader.setPosition(range.first);
    ColumnExtrema fromSamples(minima, maxima, length, margin);
    fromSamples.run(
        [&](std::int64_t, int n, Signal32& mins, Signal32& maxs)
        {
            readFrames(reader, mins, channels, n);
            // A single sample is both its own minimum and maximum. This fetch cannot return false,
            // since readFrames fills missing frames with silence, so the result of run is not
            // looked at.
            maxs = mins;
            return true;
        });
}

void WaveformVisualizer::drawEnvelope(BaseAudioReader& reader, BaseEnvelopeReader* envelopeReader,
                                      graphics::IBaseGraphics& graphics, graphics::Size size, SampleRange range)
{
    const int channels = reader.getFormat().getNumChannels();
    const int columns = static_cast<int>(std::nearbyint(size.width));
    if (channels < 1 || columns < 1 || size.height < 1.0f)
        return;
    const Lanes lanes = takeLanes(channels, size.height);
    // For a view range of 2 and one lane 100 pixels high this gives 0.01. Silence then spans
    // -0.005 to 0.005 and remains visible as a thin line.
    const float pixelAmplitude = lanes.range * static_cast<float>(lanes.count) / (2.0f * size.height);

    Signal32 minima(channels, columns);
    Signal32 maxima(channels, columns);
    computePixelExtrema(reader, envelopeReader, range, minima, maxima, pixelAmplitude);
    if (!lanes.separate)
    {
        // Merges the channels into channel 0, the one that the single lane reads below. Taking
        // extremes instead of a mean keeps channels of opposite sign from cancelling out.
        float* low = minima.getWritePointer(0);
        float* high = maxima.getWritePointer(0);
        for (int c = 1; c < channels; ++c)
            for (int t = 0; t < columns; ++t)
            {
                low[t] = std::min(low[t], minima.getReadPointer(c)[t]);
                high[t] = std::max(high[t], maxima.getReadPointer(c)[t]);
            }
    }

    for (int lane = 0; lane < lanes.count; ++lane)
    {
        const float* low = minima.getReadPointer(lane);
        const float* high = maxima.getReadPointer(lane);
        beginLane(graphics, lanes, lane, size.width);
        auto outline = graphics.createGeometry();
        // The outline runs left to right along the maxima and back along the minima, with a flat
        // piece half a pixel wide at each column. The upper edge of three columns passes x = 0,
        // 0.75, 1.25, 1.75 and 2.25.
        outline->beginFigure({0.0f, lanes.toY(high[0])}, false, true);
        for (int t = 1; t < columns; ++t)
        {
            const auto x = static_cast<float>(t);
            outline->lineTo({x - 0.25f, lanes.toY(high[t])});
            outline->lineTo({x + 0.25f, lanes.toY(high[t])});
        }
        // Walking back from the last column keeps the outline a single closed figure; going left
        // to right again would make its edges cross.
        for (int t = columns - 1; t >= 0; --t)
        {
            const auto x = static_cast<float>(t);
            outline->lineTo({x + 0.25f, lanes.toY(low[t])});
            outline->lineTo({x - 0.25f, lanes.toY(low[t])});
        }
        outline->endFigure(true);
        graphics.fillGeometry(outline);
    }
    endLanes(graphics);
}

void WaveformVisualizer::drawSamples(BaseAudioReader& reader, graphics::IBaseGraphics& graphics, graphics::Size size,
                                     SampleRange range)
{
    const AudioFormat format = reader.getFormat();
    const int channels = format.getNumChannels();
    const double rate = format.sampleRate;
    const std::int64_t length = range.second - range.first;
    if (channels < 1 || !isUsableRate(rate) || length <= 0 || size.width < 1.0f || size.height < 1.0f)
        return;
    const double filterLengthMs = resampler.getParameterValue(SampleRateConversion::filterLengthIndex);
    // Half the filter's length in frames, read on both sides of the range so that the filter has
    // real neighbours at the picture's edges. A length of 480 frames gives a context of 240; 100
    // visible samples then need 584 frames, read from 241 before the range.
    const int context = static_cast<int>(std::llround(filterLengthMs * rate / 1000.0)) / 2;
    const std::int64_t readCount = length + 2 * static_cast<std::int64_t>(context) + 4;
    // Compared in 64 bits, before the count is narrowed to int for the read below.
    if (readCount > std::numeric_limits<int>::max() / 4)
        throw std::invalid_argument("WaveformVisualizer::drawSamples: the range is too long to draw sample by sample");
    const double pixelsPerSample = static_cast<double>(size.width) / static_cast<double>(length);

    // Input and output share one format, so the stretching comes from the pitch scale alone. The
    // scale is a percentage: 8 pixels per sample give 12.5, and each sample becomes 8 output
    // values.
    resampler.setFormats(format, format);
    resampler.setParameterValue(SampleRateConversion::pitchScaleIndex, static_cast<float>(100.0 / pixelsPerSample),
                                nullptr, false);
    resampler.reset();

    Signal32 frames;
    reader.setPosition(range.first - context - 1);
    readFrames(reader, frames, channels, static_cast<int>(readCount));
    const Signal32 resampled = resampler.process(frames, false);

    const Lanes lanes = takeLanes(channels, size.height);
    // One value more than the width, so that the line reaches the right edge: 801 values cover x =
    // 0 to 800.
    const int valueCount = static_cast<int>(std::lround(size.width + 1.0f));
    // Skips the output that belongs to the frames read ahead of the range. With a context of 240
    // and 8 pixels per sample, column 0 is output value 241 * 8 = 1928.
    const auto firstOutput = static_cast<int>((context + 1) * pixelsPerSample);
    const int available = resampled.isEmpty() ? 0 : resampled.getNumFrames();
    // values[c][j]: column j of channel c; past the resampler's output the last value holds.
    std::vector<std::vector<float>> values(static_cast<std::size_t>(channels),
                                           std::vector<float>(static_cast<std::size_t>(valueCount), 0.0f));
    for (int c = 0; c < channels; ++c)
    {
        float last = 0.0f;
        for (int j = 0; j < valueCount; ++j)
        {
            if (firstOutput + j < available)
                last = resampled.getReadPointer(c)[firstOutput + j];
            values[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)] = last;
        }
    }
    // Sample values for the squares, so that they sit on the line they mark.
    Signal32 samples = frames;
    // A shared lane shows the mean of the channels, for example 0.2 for 0.5 and -0.1. The line and
    // the squares are averaged separately but by the same rule, so the squares still sit on the
    // line.
    if (!lanes.separate)
    {
        const float scale = 1.0f / static_cast<float>(channels);
        for (int j = 0; j < valueCount; ++j)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += values[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)];
            values[0][static_cast<std::size_t>(j)] = sum * scale;
        }
        float* mean = samples.getWritePointer(0);
        for (int i = 0; i < samples.getNumFrames(); ++i)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += frames.getReadPointer(c)[i];
            mean[i] = sum * scale;
        }
    }

    for (int lane = 0; lane < lanes.count; ++lane)
    {
        const auto& y = values[static_cast<std::size_t>(lane)];
        beginLane(graphics, lanes, lane, size.width);
        // Stroked in pieces that share their end points: the engine composites each stroke over the rows of its
        // whole extent, so one full-width zigzag costs some 20 % more than its pieces (the joint between two pieces
        // lacks its mitre, a difference below a pixel's coverage step).
        const int points = std::min(valueCount, static_cast<int>(std::ceil(size.width + 1.0f)));
        // Each piece starts on the last point of the one before, so the line has no gaps. 801
        // points give 25 pieces, from 0 to 32 up to 768 to 800; the condition stops before a piece
        // of a single point.
        for (int from = 0; from + 1 < points; from += strokePieceSegments)
        {
            auto line = graphics.createGeometry();
            line->beginFigure({static_cast<float>(from), lanes.toY(y[static_cast<std::size_t>(from)])}, false, false);
            for (int j = from + 1; j <= std::min(from + strokePieceSegments, points - 1); ++j)
                line->lineTo({static_cast<float>(j), lanes.toY(y[static_cast<std::size_t>(j)])});
            line->endFigure(false);
            graphics.strokeGeometry(line, 1.0f);
        }

        // Squares are 5 pixels wide, so beyond 6 pixels per sample neighbours keep more than a
        // pixel between them.
        if (pixelsPerSample > 6.0)
        {
            auto squares = graphics.createGeometry();
            // The block starts context + 1 frames before the range, so this offset makes sample[0]
            // the frame at range.first.
            const float* sample = samples.getReadPointer(lane) + context + 1;
            for (std::int64_t j = 0; j < length; ++j)
            {
                const auto x = static_cast<float>(static_cast<double>(j) * pixelsPerSample);
                const float centre = lanes.toY(sample[j]);
                squares->beginFigure({x - 2.5f, centre - 2.5f}, false, true);
                squares->lineTo({x + 2.5f, centre - 2.5f});
                squares->lineTo({x + 2.5f, centre + 2.5f});
                squares->lineTo({x - 2.5f, centre + 2.5f});
                squares->endFigure(true);
            }
            graphics.fillGeometry(squares);
        }
    }
    endLanes(graphics);
}
} // namespace kelm::audio
