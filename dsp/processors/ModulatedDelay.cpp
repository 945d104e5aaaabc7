/*
 * Delays audio by an amount that a low-frequency oscillator varies, which bends its pitch. For
 * each block, process upsamples by two, appends the result to a history of lead frames and reads
 * every channel at a fractional position whose step the oscillator sets. The lead and the starting
 * positions depend on the sample rate, so prepare has to run before setParameters. Read positions
 * count from the start of the history, so both must shift by the same amount between blocks. For
 * its periodic shapes the oscillator stores only channel 0's phase and derives the other channels
 * from it.
 */
#include "dsp/processors/ModulatedDelay.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

/** Into [0, 2 pi), not the [-pi, pi] of wrapPhase: the generator's shapes are laid out over one whole cycle. */
float wrapPhaseToCycle(float value) noexcept
{
    float wrapped = std::fmod(value, twoPi);
    if (wrapped < 0.0f)
        wrapped += twoPi;
    return wrapped;
}

// Zero, negative, infinite and NaN frequencies all become the minimum, so the divisions by
// frequency in both classes cannot divide by zero.
float usableFrequency(float frequencyHz) noexcept
{
    return std::isfinite(frequencyHz) && frequencyHz > ModulationGenerator::minimumFrequencyHz
               ? frequencyHz
               : ModulationGenerator::minimumFrequencyHz;
}
} // namespace

void ModulationGenerator::setFormat(int newChannels, double newSampleRate)
{
    channels = std::max(newChannels, 0);
    sampleRate = newSampleRate;
}

void ModulationGenerator::reserve(int maxFrames)
{
    noiseBlock.reserve(channels, maxFrames);
    // The noise is written through the block's row table, which is built on first use.
    static_cast<void>(noiseBlock.getWritePointers());
    smoothingBlock.reserve(channels, maxFrames);
}

void ModulationGenerator::setParameters(int newType, float newOffset, float frequencyHz, float newDepth, float newPhase,
                                        float newCorrelation)
{
    type = newType;
    offset = newOffset;
    frequency = usableFrequency(frequencyHz);
    depth = newDepth;
    phase = std::isfinite(newPhase) ? newPhase : 0.0f;
    correlation = newCorrelation;

    // The seed is the phase as a 32.32 fixed-point number, low word only.
    const double scaled = static_cast<double>(phase) * 4294967296.0;
    // The bound lies under 2^63, about 9.22e18, so the conversion stays in range; a larger phase
    // seeds with 0. The low word holds the fraction of the phase: 0.25 and 1.25 both give
    // 1073741824.
    const auto fixedPoint = std::fabs(scaled) < 9.0e18 ? static_cast<std::int64_t>(scaled) : std::int64_t{0};
    const auto seed = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(fixedPoint)));
    if (!isUsableRate(sampleRate))
    {
        noise.initialize(channels, gaussianDistribution, 0.0f, correlation, seed);
        return;
    }
    // The noise level makes up for the low-pass bandwidth, so the smoothed result deviates by about 0.2.
    const auto level = static_cast<float>(0.2 * std::sqrt(sampleRate / (2.0 * frequency)));
    // White noise spreads its power evenly up to half the sample rate, and the low-pass keeps
    // about 2 x frequency / sampleRate of it. At 48000 Hz and 1 Hz the level is 0.2 x sqrt(24000),
    // about 31, which the filter brings back to about 0.2.
    noise.initialize(channels, gaussianDistribution, level, correlation, seed);
    const double cutOffHz = std::min(static_cast<double>(frequency), 0.49 * sampleRate);
    designLowPassFilter(cutOffHz, sampleRate, 0.7071067811865, smoothingCoefficients);
    smoothing.setCoefficients(channels, smoothingCoefficients);
}

void ModulationGenerator::copyStateFrom(const ModulationGenerator& other)
{
    if (this == &other)
        return;
    type = other.type;
    smoothing.copyStateFrom(other.smoothing);
    noise = other.noise;
    channels = other.channels;
    sampleRate = other.sampleRate;
    offset = other.offset;
    depth = other.depth;
    frequency = other.frequency;
    correlation = other.correlation;
    phase = other.phase;
}

Signal32 ModulationGenerator::generate(int n)
{
    Signal32 out(channels, std::max(n, 0));
    generateInto(out);
    return out;
}

void ModulationGenerator::generatePeriodic(Signal32& out, int frames)
{
    // The step is rounded to single precision, but the running angle is kept in double: a float angle falls short
    // of 2 pi after a whole number of steps and would let the shape slip by a frame each cycle.
    const double delta = static_cast<float>(frequency * 2.0 * std::numbers::pi / sampleRate);
    const double twoPiDouble = 2.0 * std::numbers::pi;
    const double piDouble = std::numbers::pi;
    const double d = std::max(depth, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* row = out.getWritePointer(c);
        // With two channels and correlation 0, channel 1 starts pi ahead of channel 0; with
        // correlation 1 both start at phase.
        double g = wrapPhaseToCycle(
            static_cast<float>(c) * twoPi * (1.0f - correlation) / static_cast<float>(channels) + phase);
        for (int k = 0; k < frames; ++k)
        {
            if (type == rectangularModulation)
                row[k] = static_cast<float>(g < piDouble ? d : -d);
            else
            {
                // o runs from 0 to 4 over a cycle: the triangle starts at -d, crosses zero at o =
                // 1 and reaches d at o = 2, where 3 - o takes over and leads back down.
                const double o = g / (piDouble / 2.0);
                row[k] = static_cast<float>(g < piDouble ? (o - 1.0) * d : (3.0 - o) * d);
            }
            g = std::fmod(g + delta, twoPiDouble);
        }
    }
    // Every channel's start came from the old phase, so it moves on only here, once for the block.
    // It is not taken from g, which includes a channel's own lead.
    phase = static_cast<float>(std::fmod(static_cast<double>(frames) * delta + phase, twoPiDouble));
}

void ModulationGenerator::generateInto(Signal32& out)
{
    const int frames = out.isEmpty() ? 0 : out.getNumFrames();
    const int rows = std::min(channels, out.getNumChannels());
    if (frames == 0 || rows == 0)
        return;
    for (int c = 0; c < rows; ++c)
        zeroSamples(out.getWritePointer(c), frames);

    const bool hasRate = isUsableRate(sampleRate);
    const bool running = depth > 0.0f && hasRate;
    if (running && type == sinusoidalModulation)
    {
        const auto relative = static_cast<float>(frequency / sampleRate);
        // Faster than half the sample rate there is no tone to make; the modulation stays zero.
        if (relative < 0.5f)
        {
            float channelZeroPhase = phase;
            for (int c = 0; c < rows; ++c)
            {
                float start = wrapPhaseToCycle(
                    static_cast<float>(c) * twoPi * (1.0f - correlation) / static_cast<float>(channels) + phase);
                generateTone(depth, relative, &start, out.getWritePointer(c), frames);
                if (c == 0)
                    channelZeroPhase = start;
            }
            // start is passed by address and read back, so channel 0's value after the call
            // becomes the next block's phase. Storing it inside the loop would shift the starts of
            // the later channels.
            phase = channelZeroPhase;
        }
    }
    else if (running && type == randomModulation)
    {
        noiseBlock.setSize(channels, frames);
        noise.generateInto(noiseBlock);
        smoothingBlock.setSize(channels, frames);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = noiseBlock.getReadPointer(c);
            double* x = smoothingBlock.getWritePointer(c);
            for (int k = 0; k < frames; ++k)
                x[k] = static_cast<double>(in[k] * depth);
        }
        smoothing.process(smoothingBlock, smoothingBlock);
        for (int c = 0; c < rows; ++c)
        {
            const double* x = smoothingBlock.getReadPointer(c);
            float* row = out.getWritePointer(c);
            for (int k = 0; k < frames; ++k)
                row[k] = static_cast<float>(x[k]);
        }
    }
    else if (hasRate && (type == rectangularModulation || type == triangularModulation))
    {
        // generatePeriodic writes a row for each of the generator's channels, so out must have
        // them all; otherwise only the offset comes out and the phase stays put. Unlike the other
        // shapes these also run at depth 0, so their phase keeps moving.
        if (rows == channels)
            generatePeriodic(out, frames);
    }

    // Smoothed Gaussian noise has no bound of its own, so its rare peaks are cut here, before the
    // offset is added: depth 0.5 and offset 1 give values from 0.5 to 1.5.
    const float limit = std::max(depth, 0.0f);
    for (int c = 0; c < rows; ++c)
    {
        float* row = out.getWritePointer(c);
        for (int k = 0; k < frames; ++k)
            row[k] = std::clamp(row[k], -limit, limit) + offset;
    }
}

// At 48000 Hz, depth 0.01 and 1 Hz this is about 960 oversampled frames. With a delay of 0.1 s the
// lead is 11520, so the first read lies 10560 frames, or 0.11 s, behind the block's first frame.
double ModulatedDelay::initialReadPosition() const
{
    if (!(depth > 0.0f))
        return 0.0;
    return static_cast<double>(depth) * oversampling * sampleRate / usableFrequency(frequency);
}

void ModulatedDelay::prepare(int newChannels, double newSampleRate)
{
    channels = std::max(newChannels, 0);
    sampleRate = isUsableRate(newSampleRate) ? newSampleRate : 0.0;
    modulator.setFormat(channels, sampleRate);
    // A count of 0 makes process clear the whole lead, so old samples left in history are not
    // heard. The lead itself is not recomputed here, which is why setParameters has to follow.
    historyFrames = 0;
    readPositions.assign(static_cast<std::size_t>(channels), initialReadPosition());

    // Half-band interpolator: a sinc at the original Nyquist frequency under a Hann window of N + 1 points
    // without its zero ends.
    Signal32 taps(std::max(channels, 1), filterLength);
    for (int i = 0; i < filterLength; ++i)
    {
        const float d =
            static_cast<float>(filterLength / 2 - i) * std::numbers::pi_v<float> / static_cast<float>(oversampling);
        const float w =
            0.5f - 0.5f * std::cos(twoPi * static_cast<float>(i + 1) / static_cast<float>(filterLength + 1));
        // The centre tap, i = 7, is set to 1 because sin(d) / d would be 0 / 0. Taps an even
        // distance from it are practically zero, so input samples pass unchanged and the odd ones
        // fill the gaps.
        const float value = d == 0.0f ? 1.0f : w * std::sin(d) / d;
        for (int c = 0; c < taps.getNumChannels(); ++c)
            taps.getWritePointer(c)[i] = value;
    }
    interpolator.setImpulseResponse(taps);
    interpolator.reset();
    interpolatorInput = Signal32(std::max(channels, 1), filterLength - 1, 0.0f);
}

float ModulatedDelay::setParameters(float delaySeconds, int newType, float newDepth, float frequencyHz, float phase,
                                    float newCorrelation)
{
    delay = std::isfinite(delaySeconds) && delaySeconds > 0.0f ? delaySeconds : 0.0f;
    type = newType;
    depth = std::isfinite(newDepth) ? newDepth : 0.0f;
    frequency = usableFrequency(frequencyHz);
    correlation = newCorrelation;

    // This leaves the read position room to move by depth / frequency either way from its start.
    // Depth 0.1 at 0.001 Hz would ask for 200 s, which the cap cuts to 60.
    const double swingSeconds = depth > 0.0f ? 2.0 * depth / frequency : 0.0;
    const double leadSeconds = std::min(swingSeconds + delay, maxLeadSeconds);
    lead = std::max(filterLength, static_cast<int>(leadSeconds * oversampling * sampleRate));
    std::fill(readPositions.begin(), readPositions.end(), initialReadPosition());
    modulator.setParameters(type, 0.0f, frequency, depth, phase, correlation);
    return delay;
}

void ModulatedDelay::reserve(double leadSeconds, int maxBlockFrames)
{
    const double seconds = std::isfinite(leadSeconds) ? std::clamp(leadSeconds, 0.0, maxLeadSeconds) : 0.0;
    // A frame over the lead setParameters would count, for settings held in single precision.
    const int leadFrames = std::max(filterLength, static_cast<int>(std::ceil(seconds * oversampling * sampleRate)) + 1);
    const int blockFrames = std::max(maxBlockFrames, 1);
    ensureHistoryCapacity(leadFrames + blockFrames * oversampling);
    interpolator.prepare(blockFrames * oversampling);
    upsampled.reserve(channels, blockFrames * oversampling);
    modulation.reserve(channels, blockFrames);
    output.reserve(channels, blockFrames);
    modulator.reserve(blockFrames);
}

void ModulatedDelay::reset()
{
    historyFrames = 0;
    std::fill(readPositions.begin(), readPositions.end(), initialReadPosition());
    interpolator.reset();
    if (!interpolatorInput.isEmpty())
        interpolatorInput.clear();
}

void ModulatedDelay::copyStateFrom(const ModulatedDelay& other)
{
    if (this == &other)
        return;
    if (channels != other.channels || sampleRate != other.sampleRate || interpolatorInput.isEmpty())
        prepare(other.channels, other.sampleRate);
    readPositions = other.readPositions;
    delay = other.delay;
    lead = other.lead;
    type = other.type;
    depth = other.depth;
    frequency = other.frequency;
    correlation = other.correlation;
    modulator.copyStateFrom(other.modulator);
    ensureHistoryCapacity(std::max(other.history.getNumFrames(), other.historyFrames));
    for (int c = 0; c < channels && c < other.history.getNumChannels(); ++c)
        copySamples(other.history.getReadPointer(c), history.getWritePointer(c), other.historyFrames);
    historyFrames = other.historyFrames;
    if (!other.interpolatorInput.isEmpty())
        interpolatorInput.copySamplesFrom(other.interpolatorInput);
    // The interpolator is an FIR filter with the same taps in every instance, so its last 14 input
    // frames are enough to restore it.
    interpolator.resetWithHistory(interpolatorInput);
}

void ModulatedDelay::rememberInterpolatorInput(const Signal32& upsampledBlock, int frames)
{
    const int kept = filterLength - 1;
    // With 4 oversampled frames, 10 of the 14 kept ones move down and the new ones follow at index
    // 10; from 14 frames on the block alone fills the row. Source and target can overlap, so
    // copySamples must allow that.
    const int fresh = std::min(frames, kept);
    for (int c = 0; c < channels && c < interpolatorInput.getNumChannels(); ++c)
    {
        float* tail = interpolatorInput.getWritePointer(c);
        copySamples(tail + fresh, tail, kept - fresh);
        copySamples(upsampledBlock.getReadPointer(c) + frames - fresh, tail + kept - fresh, fresh);
    }
}

void ModulatedDelay::ensureHistoryCapacity(int frames)
{
    if (history.getNumChannels() == channels && history.getNumFrames() >= frames)
        return;
    Signal32 grown(channels, std::max(frames, 2 * history.getNumFrames()));
    for (int c = 0; c < channels && c < history.getNumChannels(); ++c)
        copySamples(history.getReadPointer(c), grown.getWritePointer(c), historyFrames);
    history = std::move(grown);
}

Signal32 ModulatedDelay::process(const Signal32& block)
{
    const int frames = block.isEmpty() ? 0 : block.getNumFrames();
    if (channels == 0 || frames == 0)
        return Signal32(channels, frames, 0.0f);
    const int oversampledFrames = frames * oversampling;

    ensureHistoryCapacity(lead + oversampledFrames);
    if (historyFrames > lead)
    {
        // After a block historyFrames is lead plus that block's length, so this keeps the newest
        // lead frames and moves them to the start. The read positions were already moved back by
        // the same amount.
        const int drop = historyFrames - lead;
        for (int c = 0; c < channels; ++c)
        {
            float* row = history.getWritePointer(c);
            copySamples(row + drop, row, lead);
        }
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            zeroSamples(history.getWritePointer(c) + historyFrames, lead - historyFrames);
    }
    historyFrames = lead;

    // Zero-stuffed input, then the half-band interpolator fills the gaps.
    upsampled.setSize(channels, oversampledFrames);
    for (int c = 0; c < channels; ++c)
    {
        float* up = upsampled.getWritePointer(c);
        zeroSamples(up, oversampledFrames);
        if (c < block.getNumChannels())
        {
            const float* in = block.getReadPointer(c);
            for (int k = 0; k < frames; ++k)
                up[k * oversampling] = in[k];
        }
    }
    const Signal32& interpolated = interpolator.processToOutputs(upsampled).front();
    rememberInterpolatorInput(upsampled, oversampledFrames);
    for (int c = 0; c < channels; ++c)
        copySamples(interpolated.getReadPointer(c), history.getWritePointer(c) + lead, oversampledFrames);
    historyFrames = lead + oversampledFrames;

    modulation.setSize(channels, frames);
    modulator.generateInto(modulation);

    output.makeWritable(channels, frames);
    const int last = historyFrames - 1;
    for (int c = 0; c < channels; ++c)
    {
        const float* window = history.getReadPointer(c);
        const float* m = modulation.getReadPointer(c);
        float* y = output.getWritePointer(c);
        double position = readPositions[static_cast<std::size_t>(c)];
        for (int k = 0; k < frames; ++k)
        {
            // Only the value used for reading is clamped; position itself may run past the ends
            // and return as the modulation turns.
            const auto p = static_cast<float>(std::clamp(position, 0.0, static_cast<double>(last)));
            const auto j = static_cast<int>(p);
            const float d = p - static_cast<float>(j);
            y[k] = j < last ? (1.0f - d) * window[j] + d * window[j + 1] : window[j];
            // At m = 0.01 the step is 2.02: after 960 the next read is at 962.02, which mixes 0.98
            // of frame 962 with 0.02 of frame 963.
            position += (1.0 + static_cast<double>(m[k])) * oversampling;
        }
        // The next call drops this many frames from the front. Without modulation, 100 frames take
        // the position from 960 to 1160 and back to 960, so the delay stays constant.
        readPositions[static_cast<std::size_t>(c)] = position - oversampledFrames;
    }
    return output;
}
} // namespace kelm::audio
