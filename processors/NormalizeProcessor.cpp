/*
 * Measures the level of a range block by block in a first pass, then scales the audio by one
 * constant factor in a second. analyze feeds the accumulator that the method parameter selects,
 * computeGain turns it and the target into the factor on the last block, and process multiplies by
 * that. setFormats must succeed first, as it sets the flag that analyze and process check. A new
 * measurement needs a reset, since analyze only adds to what is there.
 */
#include "processors/NormalizeProcessor.h"

#include "processors/ProcessorEditorRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
// The true peak is read at this multiple of the input's rate, for example 192000 Hz for 48000 Hz,
// to catch peaks between the input's samples.
constexpr double oversamplingFactor = 4.0;

// An empty block gives 0. A NaN sample is passed over, because std::max keeps its first argument
// when the comparison is false.
float largestMagnitude(const Signal32& block)
{
    float peak = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* x = block.getReadPointer(c);
        for (int t = 0; t < block.getNumFrames(); ++t)
            peak = std::max(peak, std::abs(x[t]));
    }
    return peak;
}
} // namespace

Guid NormalizeProcessor::classId()
{
    return Guid::fromString("{1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}");
}

NormalizeProcessor::NormalizeProcessor()
{
    targetLevel.configure("TargetLevel", "dB", {-48.0f, 6.0f}, -23.0f, 2);
    measurementMethod.configure("MeasurementMethod", "", {0, 4}, 0, 0);
    enableAbsoluteGate.configure("EnableAbsoluteGate", "", true);
    absoluteGateThreshold.configure("AbsoluteGateThreshold", "dB", {-112.0f, -48.0f}, -70.0f, 1);
    enableRelativeGate.configure("EnableRelativeGate", "", true);
    relativeGateThreshold.configure("RelativeGateThreshold", "dB", {-48.0f, 0.0f}, -10.0f, 1);
    addParameter(targetLevelIndex, &targetLevel);
    addParameter(measurementMethodIndex, &measurementMethod);
    addParameter(enableAbsoluteGateIndex, &enableAbsoluteGate);
    addParameter(absoluteGateThresholdIndex, &absoluteGateThreshold);
    addParameter(enableRelativeGateIndex, &enableRelativeGate);
    addParameter(relativeGateThresholdIndex, &relativeGateThreshold);
    initialise(*this);
}

NormalizeProcessor::~NormalizeProcessor() = default;

bool NormalizeProcessor::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard guard(lock);
    // Cleared first, so every early return below leaves process passing audio through and analyze
    // measuring nothing.
    prepared = false;
    if (!BaseAudioProcessor::setFormats(input, output))
        return false;
    AudioFormat oversampled = input;
    oversampled.sampleRate = input.sampleRate * oversamplingFactor;
    if (input.getNumChannels() == 0 || !oversampler.setFormats(input, oversampled))
        return false;
    oversampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr, true);
    try
    {
        loudness.prepare(input);
    }
    catch (const std::invalid_argument&)
    {
        return false;
    }
    outputs.prepare(input.getNumChannels(), blockSize);
    prepared = true;
    // The flag has to be set before this call, because reset skips the meter and the oversampler
    // while it is false. The lock is already held here, hence the recursive mutex.
    reset();
    return true;
}

void NormalizeProcessor::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    oversampler.setIntSetting(newBlockSize);
    outputs.prepare(inputFormat.getNumChannels(), blockSize);
}

LatencyInfo NormalizeProcessor::getLatencyInfo()
{
    LatencyInfo info;
    info.mode = LatencyInfo::analysisPassMode;
    info.latency = 0;
    info.outputDelay = 0;
    info.rateRatio = 1.0;
    info.outputLength = -1;
    return info;
}

void NormalizeProcessor::reset()
{
    std::lock_guard guard(lock);
    if (prepared)
    {
        loudness.reset();
        oversampler.reset();
    }
    // The gain is not among these, because a reset between analysis and playback must not lose the
    // factor just found.
    truePeak = 0.0f;
    samplePeak = 0.0f;
    meanSquare = 0.0;
    blockCount = 0;
}

Signal32 NormalizeProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    if (bypass || !prepared)
        return input;
    const int channels = input.getNumChannels();
    const int frames = input.getNumFrames();
    Signal32& output = outputs.next(channels, frames);
    const float factor = gain;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = x[t] * factor;
    }
    return output;
}

// The caller holds the lock. The oversampler carries input over from one call to the next, so
// blocks must arrive in playing order.
void NormalizeProcessor::measureTruePeak(const Signal32& block)
{
    truePeak = std::max(truePeak, largestMagnitude(oversampler.process(block, false)));
}

bool NormalizeProcessor::analyze(const Signal32& block, bool lastBlock)
{
    std::lock_guard guard(lock);
    if (!prepared)
        return true;
    switch (measurementMethod.get())
    {
    case loudnessMethod:
        loudness.process(block);
        break;
    case truePeakMethod:
        measureTruePeak(block);
        if (lastBlock)
        {
            // The resampler holds its newest input until later input arrives: push silence through so the final
            // frames' peaks count as well.
            const int held = oversampler.getLatencyInfo().latency + 1;
            measureTruePeak(Signal32(inputFormat.getNumChannels(), held, 0.0f));
        }
        break;
    case samplePeakMethod:
        samplePeak = std::max(samplePeak, largestMagnitude(block));
        break;
    default:
    {
        // Widened before the multiplication, so that the product can't overflow int. An empty
        // block stays out of the mean, yet as the last block it still fixes the gain below.
        const std::int64_t values = static_cast<std::int64_t>(block.getNumChannels()) * block.getNumFrames();
        if (values == 0)
            break;
        double sum = 0.0;
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* x = block.getReadPointer(c);
            for (int t = 0; t < block.getNumFrames(); ++t)
                sum += static_cast<double>(x[t]) * x[t];
        }
        ++blockCount;
        const double n = static_cast<double>(blockCount);
        // Running mean over the blocks, each with the same weight whatever its length: mean
        // squares of 0.04 and then 0.02 give (1 * 0.04 + 0.02) / 2 = 0.03. Both RMS methods share
        // it and differ only in computeGain.
        meanSquare = ((n - 1.0) * meanSquare + sum / static_cast<double>(values)) / n;
        break;
    }
    }
    if (lastBlock)
        gain = computeGain();
    return true;
}

float NormalizeProcessor::computeGain() const
{
    const double target = targetLevel.get();
    double measured = 0.0;
    switch (measurementMethod.get())
    {
    case loudnessMethod:
    {
        const float infinity = std::numeric_limits<float>::infinity();
        // A gate that is switched off becomes a threshold of minus infinity, which no finite
        // loudness falls below.
        const float absoluteGate = enableAbsoluteGate.get() ? absoluteGateThreshold.get() : -infinity;
        const float relativeGate = enableRelativeGate.get() ? relativeGateThreshold.get() : -infinity;
        const float integrated = loudness.getIntegratedLoudness(absoluteGate, relativeGate);
        if (!std::isfinite(integrated))
            return 1.0f;
        // Both values are logarithmic, so their difference is the gain: a target of -23 and a
        // measured -33 give 10 dB, a factor of about 3.16.
        return static_cast<float>(std::pow(10.0, (target - integrated) / 20.0));
    }
    case truePeakMethod:
        measured = truePeak;
        break;
    case samplePeakMethod:
        measured = samplePeak;
        break;
    case aesRmsMethod:
        // A full-scale sine has a mean square of 0.5, so doubling it gives a level of 1, which is
        // 0 dB.
        measured = std::sqrt(2.0 * meanSquare);
        break;
    default:
        measured = std::sqrt(meanSquare);
        break;
    }
    // Silence has no level to bring to the target: an infinite factor would only turn noise into overload.
    if (!(measured > 0.0) || !std::isfinite(measured))
        return 1.0f;
    // Peak and RMS are linear, so the target is converted first: -20 dB is 0.1, and a measured 0.5
    // then gives a factor of 0.2.
    const double factor = std::pow(10.0, target / 20.0) / measured;
    return std::isfinite(factor) ? static_cast<float>(factor) : 1.0f;
}

std::string NormalizeProcessor::getName() const
{
    return "Normalize";
}

Guid NormalizeProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* NormalizeProcessor::createEditor()
{
    return createRegisteredEditor(*this);
}
} // namespace kelm::audio
