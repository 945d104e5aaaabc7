/*
 * Measures programme loudness from frequency-weighted, channel-weighted mean squares. prepare has
 * to run first: it fixes the segment layout, filters and channel weights that the rest relies on.
 * process filters each incoming block and cuts it into 100 ms segments, of which only the energy
 * sums go into a ring. At every segment start those sums yield one 400 ms and one 3 s mean square,
 * appended to two growing lists. The getters read these lists and convert to loudness at the end,
 * adding the gain correction that the stored values leave out.
 */
#include "dsp/maths/ItuLoudness.h"

#include "dsp/filters/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

int framesFor(double sampleRate, double milliseconds)
{
    return static_cast<int>(std::nearbyint(sampleRate * milliseconds / 1000.0));
}

double sumOfSquares(const float* x, int count) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

/** Sum of squares over the part of [start, end) that lies in [from, to). */
double sumOverlap(const float* x, int start, int end, int from, int to) noexcept
{
    // x points at frame start, so offsets are taken relative to it: start 1000, end 1102, from
    // 1100, to 1102 adds x[100] and x[101].
    const int a = std::max(start, from);
    const int b = std::min(end, to);
    return b > a ? sumOfSquares(x + (a - start), b - a) : 0.0;
}
} // namespace

void ItuLoudness::prepare(const AudioFormat& newFormat)
{
    const double fs = newFormat.sampleRate;
    // Three seconds of frames must fit an int, and the hop must not round to zero frames because
    // it is a divisor below.
    if (!std::isfinite(fs) || fs * 3.0 > 2147483647.0 || framesFor(fs, 100.0) < 1)
        throw std::invalid_argument("Loudness measurement needs a sample rate of at least 5 Hz");
    format = newFormat;
    momentaryLength = framesFor(fs, 400.0);
    shortTermLength = framesFor(fs, 3000.0);
    hopLength = framesFor(fs, 100.0);
    // A window need not be a whole number of hops, so it is split into full segments and a tail.
    // At 48 kHz, 19200 frames are 4 segments of 4800 with tail 0; at 11025 Hz the hop rounds to
    // 1102 and 4410 frames are 4 segments with tail 2.
    momentaryShape = {momentaryLength, momentaryLength / hopLength, momentaryLength % hopLength};
    shortTermShape = {shortTermLength, shortTermLength / hopLength, shortTermLength % hopLength};
    // A block reads up to segments + 1 completed segments back, the oldest for its tail, so the
    // ring must hold at least that many.
    segmentSlots = std::max(momentaryShape.segments, shortTermShape.segments) + 2;
    segmentRing.assign(static_cast<std::size_t>(segmentSlots), SegmentSums{});

    const int channels = format.getNumChannels();
    const FilterCoefficients highPassCoefficients = designHighPassFilter(37.5, fs, 0.5);
    const FilterCoefficients highShelfCoefficients = designHighShelfFilter(1500.0, std::pow(10.0, 0.2), fs);
    highPass.setCoefficients(std::vector<FilterCoefficients>(static_cast<std::size_t>(channels), highPassCoefficients));
    highShelf.setCoefficients(
        std::vector<FilterCoefficients>(static_cast<std::size_t>(channels), highShelfCoefficients));

    // Measures the gain of both filters together at 1 kHz; its negative in dB cancels that gain in
    // every reading. A 1 kHz sine of amplitude 1 in one channel of weight 1 therefore reads about
    // -3.01.
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * 1000.0 / fs);
    const double magnitude = std::abs(evaluateTransferFunction(highPassCoefficients, z) *
                                      evaluateTransferFunction(highShelfCoefficients, z));
    gainCorrection = static_cast<float>(-20.0 * std::log10(magnitude));

    channelWeights.assign(static_cast<std::size_t>(channels), 1.0f);
    for (int c = 0; c < channels; ++c)
    {
        const ChannelDescription description = makeChannelDescription(format.channelTypes[static_cast<std::size_t>(c)]);
        float weight = description.y <= 0.0f ? 1.41f : 1.0f;
        // Tested last so that a band limit overrides the weight chosen from y; accumulate skips
        // channels of weight 0.
        if (description.bandLimit > 0.0f)
            weight = 0.0f;
        channelWeights[static_cast<std::size_t>(c)] = weight;
    }
    weighted = Signal32(channels, 4096);
    reset();
}

// Starts a new measurement with the same format: lists, ring, filter states and maxima are
// cleared, while coefficients, weights and segment layout stay.
void ItuLoudness::reset()
{
    momentaryBlocks.clear();
    shortTermBlocks.clear();
    std::fill(segmentRing.begin(), segmentRing.end(), SegmentSums{});
    completedSegments = 0;
    segmentPosition = 0;
    current = {};
    highPass.reset();
    highShelf.reset();
    maxMomentary = minusInfinity;
    maxShortTerm = minusInfinity;
}

// Expects a mean square, hence the factor 10 rather than 20. Zero gives minus infinity, which is
// how silence reads.
float ItuLoudness::toLoudness(double value) const
{
    return static_cast<float>(10.0 * std::log10(value)) + gainCorrection;
}

// Returns the mean square of the window ending at the last completed segment. The divisor is the
// full window length even at the start of a stream, so at 48 kHz a single segment of mean square P
// gives P / 4 for the momentary window, about 6 dB below its own level.
double ItuLoudness::blockValue(const BlockShape& shape, bool shortTerm) const
{
    // The block ends where the segment `completedSegments` starts; segments before the stream are silence.
    double sum = 0.0;
    for (int i = 1; i <= shape.segments; ++i)
    {
        const std::int64_t s = completedSegments - i;
        if (s >= 0)
            sum += segmentRing[static_cast<std::size_t>(s % segmentSlots)].full;
    }
    const std::int64_t tailSegment = completedSegments - shape.segments - 1;
    if (shape.tail > 0 && tailSegment >= 0)
    {
        const SegmentSums& t = segmentRing[static_cast<std::size_t>(tailSegment % segmentSlots)];
        sum += shortTerm ? t.shortTermTail : t.momentaryTail;
    }
    return sum / shape.length;
}

// Appends to both lists together, so they stay equally long with one entry per hop. The very first
// call finds no completed segment and stores zeros.
void ItuLoudness::formBlocks()
{
    const auto m = static_cast<float>(blockValue(momentaryShape, false));
    maxMomentary = std::max(maxMomentary, toLoudness(m));
    momentaryBlocks.push_back(m);
    const auto s = static_cast<float>(blockValue(shortTermShape, true));
    maxShortTerm = std::max(maxShortTerm, toLoudness(s));
    shortTermBlocks.push_back(s);
}

// Adds weighted frames from offset start to the open segment. The run must not cross the segment
// end, which process ensures by its choice of run length.
void ItuLoudness::accumulate(int frames, int start)
{
    const int end = segmentPosition + frames;
    // The tail is the end of a segment, since a window reaches back only into the last frames of
    // its oldest one: with hop 1102 and tail 2 it starts at frame 1100.
    const int momentaryTailStart = hopLength - momentaryShape.tail;
    const int shortTermTailStart = hopLength - shortTermShape.tail;
    for (int c = 0; c < weighted.getNumChannels(); ++c)
    {
        const float weight = channelWeights[static_cast<std::size_t>(c)];
        if (weight == 0.0f)
            continue;
        const float* x = weighted.getReadPointer(c) + start;
        current.full += weight * sumOfSquares(x, frames);
        if (momentaryShape.tail > 0)
            current.momentaryTail += weight * sumOverlap(x, segmentPosition, end, momentaryTailStart, hopLength);
        if (shortTermShape.tail > 0)
            current.shortTermTail += weight * sumOverlap(x, segmentPosition, end, shortTermTailStart, hopLength);
    }
    segmentPosition = end;
}

void ItuLoudness::process(const Signal32& block)
{
    const int channels = format.getNumChannels();
    if (hopLength < 1 || channels == 0 || block.isEmpty())
        return;
    const int frames = block.getNumFrames();
    weighted.setSize(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        // Channels absent from the block are measured as silence, and channels beyond the prepared
        // format are ignored.
        float* row = weighted.getWritePointer(c);
        if (c < block.getNumChannels())
            copySamples(block.getReadPointer(c), row, frames);
        else
            zeroSamples(row, frames);
    }
    // Filtering the whole block before cutting it lets the filter state run on across segment
    // borders.
    highPass.process(weighted, weighted);
    highShelf.process(weighted, weighted);

    int done = 0;
    while (done < frames)
    {
        // A block is complete once the first frame after it arrives.
        if (segmentPosition == 0)
            formBlocks();
        // At 48 kHz, 10000 frames starting on a segment border split into runs of 4800, 4800 and
        // 400, forming three blocks. The last 400 frames wait in current for the next call.
        const int run = std::min(frames - done, hopLength - segmentPosition);
        accumulate(run, done);
        done += run;
        if (segmentPosition == hopLength)
        {
            segmentRing[static_cast<std::size_t>(completedSegments % segmentSlots)] = current;
            ++completedSegments;
            current = {};
            segmentPosition = 0;
        }
    }
}

float ItuLoudness::getMomentaryLoudness() const
{
    return momentaryBlocks.empty() ? minusInfinity : toLoudness(momentaryBlocks.back());
}

float ItuLoudness::getShortTermLoudness() const
{
    return shortTermBlocks.empty() ? minusInfinity : toLoudness(shortTermBlocks.back());
}

Signal32 ItuLoudness::makeHistory(const std::vector<float>& blocks, float seconds) const
{
    // There are ten entries per second. A NaN or negative duration gives an empty history, and the
    // cap keeps the conversion to int in range.
    const double wanted = std::nearbyint(static_cast<double>(seconds) * 10.0);
    const int count = wanted > 0.0 ? static_cast<int>(std::min(wanted, 1.0e8)) : 0;
    Signal32 history(1, count, minusInfinity);
    const int shown = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count), blocks.size()));
    float* row = history.getWritePointer(0);
    // Aligns the newest entry with the right edge: 3 seconds with 12 blocks fill columns 18 to 29
    // and leave the earlier ones at minus infinity.
    for (int i = 0; i < shown; ++i)
        row[count - shown + i] = toLoudness(blocks[blocks.size() - static_cast<std::size_t>(shown - i)]);
    return history;
}

Signal32 ItuLoudness::getMomentaryHistory(float seconds) const
{
    return makeHistory(momentaryBlocks, seconds);
}

Signal32 ItuLoudness::getShortTermHistory(float seconds) const
{
    return makeHistory(shortTermBlocks, seconds);
}

// Averages in two passes, the first finding the level from which the relative gate is set. Means
// are taken over mean squares, not decibels.
float ItuLoudness::getIntegratedLoudness(float absoluteGateLufs, float relativeGateLu) const
{
    // The stored values lack the gain correction, so it is subtracted from the gate before
    // comparing.
    const double absoluteThreshold = std::pow(10.0, (absoluteGateLufs - gainCorrection) / 10.0);
    double sum = 0.0;
    std::size_t count = 0;
    for (const float value : momentaryBlocks)
        if (value > absoluteThreshold)
        {
            sum += value;
            ++count;
        }
    if (count == 0)
        return minusInfinity;
    const auto meanLoudness = static_cast<float>(10.0 * std::log10(sum / static_cast<double>(count)) + gainCorrection);
    // The correction added to the mean cancels here, leaving the mean times 10^(relativeGateLu /
    // 10); a gate of -10 keeps blocks above a tenth of the mean.
    const double relativeThreshold = std::pow(10.0, (meanLoudness + relativeGateLu - gainCorrection) / 10.0);
    sum = 0.0;
    count = 0;
    for (const float value : momentaryBlocks)
        if (value > relativeThreshold)
        {
            sum += value;
            ++count;
        }
    if (count == 0)
        return minusInfinity;
    return toLoudness(sum / static_cast<double>(count));
}

float ItuLoudness::getLoudnessRange() const
{
    const double absoluteThreshold = std::pow(10.0, (-70.0 - gainCorrection) / 10.0);
    double sum = 0.0;
    std::size_t count = 0;
    for (const float value : shortTermBlocks)
        if (value > absoluteThreshold)
        {
            sum += value;
            ++count;
        }
    if (count == 0)
        return 0.0f;
    const auto meanLoudness = static_cast<float>(10.0 * std::log10(sum / static_cast<double>(count)) + gainCorrection);
    // Twenty units below the mean is a hundredth of the mean square.
    const double relativeThreshold = std::pow(10.0, (meanLoudness - 20.0 - gainCorrection) / 10.0);
    // Loudness grows with the mean square, so the percentiles are picked among the mean squares (a partial
    // selection, not a sort) and only the two chosen are converted: the loudness meter asks once per second of
    // an hour-long programme.
    std::vector<float> passed;
    passed.reserve(shortTermBlocks.size());
    for (const float value : shortTermBlocks)
        if (value > relativeThreshold)
            passed.push_back(value);
    if (passed.size() < 2)
        return 0.0f;
    const auto last = static_cast<float>(passed.size() - 1);
    // Positions are truncated: 31 values give last = 30, high = 28 and low = 3.
    const auto high = static_cast<std::ptrdiff_t>(last * 0.95f);
    const auto low = static_cast<std::ptrdiff_t>(last * 0.10f);
    std::nth_element(passed.begin(), passed.begin() + high, passed.end());
    const float highValue = passed[static_cast<std::size_t>(high)];
    // The first selection left nothing larger before high, so the low percentile can be sought in
    // that part alone.
    std::nth_element(passed.begin(), passed.begin() + low, passed.begin() + high);
    return toLoudness(highValue) - toLoudness(passed[static_cast<std::size_t>(low)]);
}

float ItuLoudness::getNormalizationGain(float targetLufs, float absoluteGateLufs, float relativeGateLu) const
{
    const float integrated = getIntegratedLoudness(absoluteGateLufs, relativeGateLu);
    // Without any block past the gates the level is minus infinity, and unity gain is returned
    // instead of an infinite one. Otherwise -23 measured against a target of -14 gives 10^(9 /
    // 20), about 2.82.
    if (!std::isfinite(integrated))
        return 1.0f;
    return std::pow(10.0f, (targetLufs - integrated) / 20.0f);
}
} // namespace kelm::audio
