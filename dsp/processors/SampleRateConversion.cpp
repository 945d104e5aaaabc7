/*
 * Resamples a stream by keeping unread input in a history buffer and filtering it with a
 * precomputed table of windowed sincs, one row per fractional position. Setting the formats
 * designs the table and primes the history with silence; until then tapCount is 0 and process
 * returns an empty signal. A process call redesigns the table if a parameter changed, appends the
 * block, makes the output frames the history covers, then drops the frames passed and carries the
 * fraction in readPosition. Private helpers rely on their caller holding the lock.
 */
#include "dsp/processors/SampleRateConversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr int defaultHistoryFrames = 4096;

/** Eight partial sums so the compiler can keep the taps in vector lanes without reassociating one sum. */
inline float dotProduct(const float* x, const float* h, int count) noexcept
{
    float partial[8] = {};
    int j = 0;
    for (; j + 8 <= count; j += 8)
        for (int lane = 0; lane < 8; ++lane)
            partial[lane] += x[j + lane] * h[j + lane];
    float sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                ((partial[4] + partial[5]) + (partial[6] + partial[7]));
    for (; j < count; ++j)
        sum += x[j] * h[j];
    return sum;
}
} // namespace

void designResamplingTable(int tapCount, int phaseCount, float cutOff, Signal32& table)
{
    const int taps = std::max(tapCount, 1);
    const int phases = std::max(phaseCount, 1);
    table.setSize(phases, taps);
    const float pi = std::numbers::pi_v<float>;
    const float halfLength = 0.5f * static_cast<float>(taps);
    // The window's edge lies 5 sigma from its centre, where the Gaussian is exp(-12.5), about
    // 4e-6, so cutting the sinc off there leaves almost no step.
    const float sigma = 0.1f * static_cast<float>(taps);
    for (int p = 0; p < phases; ++p)
    {
        float* row = table.getWritePointer(p);
        const float delay = static_cast<float>(p) / static_cast<float>(phases);
        for (int j = 0; j < taps; ++j)
        {
            // Distance from the delayed centre. With 4 taps and 2 phases, row 1 gives -2.5, -1.5,
            // -0.5 and 0.5, so its peak falls halfway between taps 2 and 3.
            const float v = static_cast<float>(j) - halfLength - delay;
            const float w = v * (cutOff * pi);
            // Uses the limit of sin(w) / w at the centre tap, where row 0 of an even-length filter
            // would otherwise divide 0 by 0.
            const float s = w == 0.0f ? 1.0f : std::sin(w) / w;
            const float ratio = v / sigma;
            const float g = std::exp(-0.5f * ratio * ratio);
            row[j] = g * cutOff * s;
        }
    }
}

SampleRateConversion::SampleRateConversion()
{
    pitchScale.configure("PitchScale", "%", {0.0f, 1000.0f}, 100.0f, 2);
    filterLength.configure("FilterLength", "ms", {0.1f, 100.0f}, 1.5f, 2);
    cutOffScaling.configure("CutOffScaling", "%", {50.0f, 100.0f}, 100.0f, 2);
    upSamplingFactor.configure("UpSamplingFactor", "", {1, 4096}, 64, 0);
    linearInterpolation.configure("LinearInterpolation", "", false);
    addParameter(pitchScaleIndex, &pitchScale);
    addParameter(filterLengthIndex, &filterLength);
    addParameter(cutOffScalingIndex, &cutOffScaling);
    addParameter(upSamplingFactorIndex, &upSamplingFactor);
    addParameter(linearInterpolationIndex, &linearInterpolation);
}

SampleRateConversion::~SampleRateConversion() = default;

bool SampleRateConversion::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard guard(lock);
    if (input.getNumChannels() != outFormat.getNumChannels() || !isUsableRate(input.sampleRate) ||
        !isUsableRate(outFormat.sampleRate))
        return false;
    BaseAudioProcessor::setFormats(input, outFormat);
    channels = input.getNumChannels();
    // Clear the flags before the table is designed from the current values: a setValue that lands
    // later raises its flag again and process picks it up.
    pitchScale.testAndClearChanged();
    filterLength.testAndClearChanged();
    cutOffScaling.testAndClearChanged();
    upSamplingFactor.testAndClearChanged();
    linearInterpolation.testAndClearChanged();
    // Zero tells designTable there is no earlier filter, so it skips re-centring the history.
    tapCount = 0;
    history = Signal32();
    historyFrames = 0;
    designTable();
    // Takes the lock a second time on this thread, which needs the mutex to be recursive.
    reset();
    return true;
}

void SampleRateConversion::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    // Between blocks the history keeps at most L + 2 frames plus one step.
    if (tapCount > 0 && newBlockSize > 0)
        ensureHistoryCapacity(tapCount + 2 + static_cast<int>(std::ceil(currentStep())) + newBlockSize);
}

void SampleRateConversion::reserveOutput(int frames)
{
    std::lock_guard guard(lock);
    output.reserve(std::max(channels, 1), std::max(frames, 1));
    // process writes through the block's row table, which is built on first use.
    static_cast<void>(output.getWritePointers());
}

// 44100 Hz to 48000 Hz at 100 % gives 0.91875 input frames per output frame. The result is 0
// without usable rates, so process returns on a zero tapCount before dividing by it.
double SampleRateConversion::currentStep() const
{
    const double inRate = inputFormat.sampleRate;
    const double outRate = outputFormat.sampleRate;
    if (!isUsableRate(inRate) || !isUsableRate(outRate))
        return 0.0;
    const double percent = std::max(pitchScale.get(), minimumPitchScalePercent);
    return percent * inRate / (outRate * 100.0);
}

double SampleRateConversion::getStep() const
{
    std::lock_guard guard(lock);
    return currentStep();
}

int SampleRateConversion::getTapCount() const
{
    std::lock_guard guard(lock);
    return tapCount;
}

int SampleRateConversion::getPhaseCount() const
{
    std::lock_guard guard(lock);
    return tapCount > 0 ? phaseMask + 1 : 0;
}

LatencyInfo SampleRateConversion::getLatencyInfo()
{
    std::lock_guard guard(lock);
    LatencyInfo info;
    if (tapCount == 0)
        return info;
    // An output frame is made once the history holds its L taps plus one more step, f input frames: the look-ahead
    // past the filter centre is 0.5 L + f (L / 2 + 1 at equal rates with an even L).
    const double step = currentStep();
    info.latency = static_cast<int>(std::ceil(0.5 * tapCount + step));
    const double percent = std::max(pitchScale.get(), minimumPitchScalePercent);
    info.rateRatio = outputFormat.sampleRate * 100.0 / (percent * inputFormat.sampleRate);
    return info;
}

void SampleRateConversion::designTable()
{
    const double inRate = inputFormat.sampleRate;
    const double outRate = outputFormat.sampleRate;
    const int previousTapCount = tapCount;

    const double lengthFrames = std::nearbyint(static_cast<double>(filterLength.get()) * inRate / 1000.0);
    // 1.5 ms at 44100 Hz is 66.15 frames, so 66 taps. The lower bound keeps a short filter at a
    // low rate from rounding to 0 taps, which would read as not set up.
    const int taps = static_cast<int>(std::clamp(lengthFrames, 1.0, static_cast<double>(maxTableCoefficients)));

    // Whole-sample position and phase come from one shifted index, which only works for a power of two.
    int shift = std::bit_width(static_cast<unsigned>(std::max(upSamplingFactor.get(), 1))) - 1;
    // 19200 taps with 64 phases would need 1228800 coefficients, above the limit of 1048576, so
    // the shift drops from 6 to 5 and 32 phases remain.
    while (shift > 0 && (static_cast<std::int64_t>(taps) << shift) > maxTableCoefficients)
        --shift;

    const double percent = std::max(pitchScale.get(), minimumPitchScalePercent);
    const double ratio = outRate * 100.0 / (percent * inRate);
    // When the step exceeds 1 the cut-off falls with it to keep aliases out: 48000 Hz to 44100 Hz
    // gives 0.91875. Otherwise the cap of 1 keeps the whole input band, before CutOffScaling is
    // applied.
    const float cutOff = (cutOffScaling.get() / 100.0f) * static_cast<float>(std::min(ratio, 1.0));

    designResamplingTable(taps, 1 << shift, cutOff, filterTable);
    tapCount = taps;
    phaseShift = shift;
    phaseMask = (1 << shift) - 1;

    // Keep the filter centred on the same input frame when its length changes mid-stream.
    if (previousTapCount > 0)
    {
        // Going from 66 to 72 taps moves the centre from 33 to 36, so three zero frames go in
        // front and readPosition can stay as it is.
        const int offset = tapCount / 2 - previousTapCount / 2;
        if (offset < 0)
            dropHistoryFront(std::min(-offset, historyFrames));
        else if (offset > 0)
        {
            ensureHistoryCapacity(historyFrames + offset);
            for (int c = 0; c < channels; ++c)
            {
                float* row = history.getWritePointer(c);
                // Source and destination overlap when offset is below historyFrames, so the copy
                // has to act as a move, and the zeros may only be written after it.
                copySamples(row, row + offset, historyFrames);
                zeroSamples(row, offset);
            }
            historyFrames += offset;
        }
    }
}

void SampleRateConversion::ensureHistoryCapacity(int frames)
{
    const int capacity = history.getNumFrames();
    if (frames <= capacity && history.getNumChannels() == channels)
        return;
    const int wanted = std::max({frames, 2 * capacity, defaultHistoryFrames + tapCount + 2});
    Signal32 grown(channels, wanted);
    for (int c = 0; c < channels; ++c)
    {
        if (c < history.getNumChannels())
            copySamples(history.getReadPointer(c), grown.getWritePointer(c), historyFrames);
        else
            zeroSamples(grown.getWritePointer(c), historyFrames);
    }
    history = std::move(grown);
}

// frames must not exceed historyFrames, or the copy length turns negative. readPosition is not
// adjusted here; process takes the same count off it, while designTable leaves it alone.
void SampleRateConversion::dropHistoryFront(int frames)
{
    if (frames <= 0)
        return;
    for (int c = 0; c < channels; ++c)
    {
        float* row = history.getWritePointer(c);
        copySamples(row + frames, row, historyFrames - frames);
    }
    historyFrames -= frames;
}

void SampleRateConversion::primeHistory()
{
    // Half a filter of silence puts the first real input frame under the filter's centre at
    // position 0.
    const int primed = tapCount / 2;
    ensureHistoryCapacity(std::max(primed, blockSize) + tapCount + 2);
    for (int c = 0; c < channels; ++c)
        zeroSamples(history.getWritePointer(c), primed);
    historyFrames = primed;
    readPosition = 0.0;
}

void SampleRateConversion::reset()
{
    std::lock_guard guard(lock);
    if (tapCount == 0)
        return;
    primeHistory();
}

void SampleRateConversion::flush() {}

Signal32 SampleRateConversion::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    if (tapCount == 0)
        return {};

    // Test every flag so that each is cleared, whichever changed.
    bool redesign = pitchScale.testAndClearChanged();
    redesign = filterLength.testAndClearChanged() || redesign;
    redesign = cutOffScaling.testAndClearChanged() || redesign;
    redesign = upSamplingFactor.testAndClearChanged() || redesign;
    // Cleared but not counted: interpolation only selects the read path below and needs no new
    // table.
    linearInterpolation.testAndClearChanged();
    if (redesign)
        designTable();

    const int inputFrames = input.isEmpty() ? 0 : input.getNumFrames();
    if (inputFrames > 0)
    {
        ensureHistoryCapacity(historyFrames + inputFrames);
        for (int c = 0; c < channels; ++c)
        {
            float* dest = history.getWritePointer(c) + historyFrames;
            if (c < input.getNumChannels())
                copySamples(input.getReadPointer(c), dest, inputFrames);
            else
                zeroSamples(dest, inputFrames);
        }
        historyFrames += inputFrames;
    }

    const double step = currentStep();
    const int taps = tapCount;
    // One frame beyond the taps is held back for interpolation, whose second filter may start a
    // frame later. For a first block of 512 from 44100 Hz to 48000 Hz the history holds 33 + 512 =
    // 545 frames, and (545 - 66 - 1) / 0.91875 = 520.27 gives 520 output frames.
    const double available = static_cast<double>(historyFrames - taps - 1) / step;
    // The negated test also returns on NaN. Input already appended stays in the history and counts
    // towards the next call.
    if (!(available >= 1.0) || channels == 0)
        return {};
    const int frames = static_cast<int>(std::min(available, 2147483647.0));

    output.makeWritable(channels, frames);
    float* const* rows = output.getWritePointers();
    double position = readPosition;

    if (bypass || step == 1.0)
    {
        // The frame nearest the filtered path's centre, so bypass can be switched without a time shift.
        const int centre = taps / 2;
        for (int i = 0; i < frames; ++i)
        {
            const auto index = centre + static_cast<std::int64_t>(std::floor(position + 0.5));
            for (int c = 0; c < channels; ++c)
                rows[c][i] = history.getReadPointer(c)[index];
            position += step;
        }
    }
    else
    {
        const double phases = static_cast<double>(phaseMask + 1);
        const bool interpolate = linearInterpolation.get();
        for (int i = 0; i < frames; ++i)
        {
            // With 64 phases, position 1.8375 scales to 117.6: index 117 splits into whole frame 1
            // and row 53, and the fraction 0.6 weights the next row when interpolating.
            const double scaled = phases * position;
            const auto index = static_cast<std::int64_t>(scaled);
            const auto whole = static_cast<int>(index >> phaseShift);
            const float* taps0 = filterTable.getReadPointer(static_cast<int>(index & phaseMask));
            if (!interpolate)
            {
                for (int c = 0; c < channels; ++c)
                    rows[c][i] = dotProduct(history.getReadPointer(c) + whole, taps0, taps);
            }
            else
            {
                // Adding 1 before the split carries past the last row: after index 63 comes frame
                // 1, row 0.
                const std::int64_t next = index + 1;
                const auto nextWhole = static_cast<int>(next >> phaseShift);
                const float* taps1 = filterTable.getReadPointer(static_cast<int>(next & phaseMask));
                const auto fraction = static_cast<float>(scaled - static_cast<double>(index));
                for (int c = 0; c < channels; ++c)
                {
                    const float* x = history.getReadPointer(c);
                    const float a = dotProduct(x + whole, taps0, taps);
                    const float b = dotProduct(x + nextWhole, taps1, taps);
                    rows[c][i] = a + (b - a) * fraction;
                }
            }
            position += step;
        }
    }

    // After 520 frames at step 0.91875 from 0 the position is 477.75, so 477 frames go, 0.75 is
    // carried and 68 of 545 stay. The frame count above keeps the position below historyFrames -
    // taps, so the drop cannot exceed the history.
    const double consumed = std::floor(position);
    dropHistoryFront(static_cast<int>(consumed));
    readPosition = position - consumed;
    return output;
}
} // namespace kelm::audio
