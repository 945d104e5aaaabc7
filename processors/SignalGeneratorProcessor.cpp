/*
 * Replaces the input with a generated test signal, taking from the input the block length and, for
 * tones, the channel count. setFormats prepares the noise source, filters and buffers; process
 * then picks a tone or noise generator and applies the level last. Sweep position, phase and noise
 * filter memories carry over between blocks, so the signal runs on without a seam. The lock guards
 * this state and must be recursive, as setFormats calls reset while holding it.
 */
#include "processors/SignalGeneratorProcessor.h"

#include "dsp/filters/FilterDesign.h"
#include "processors/ProcessorEditorRegistry.h"

#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
// Used on brown noise alone, to take out the slow drift its running sum builds up. The Q is
// 1/sqrt(2), the Butterworth value for a second-order filter.
constexpr double highPassHz = 20.0;
constexpr double highPassQ = 0.7071067811865;

// Spreads four random draws over the engine's whole state, so that separate generators produce
// different noise.
std::mt19937 makeSeedSource()
{
    std::random_device device;
    std::seed_seq seeds{device(), device(), device(), device()};
    return std::mt19937(seeds);
}
} // namespace

Guid SignalGeneratorProcessor::classId()
{
    return Guid::fromString("{673B9F98-C796-4425-86B7-969CC11D0821}");
}

// The two scales are fixed gains that bring the filtered noises down in level: about 0.043 for
// brown and 0.328 for pink.
SignalGeneratorProcessor::SignalGeneratorProcessor()
    : brownScale(std::pow(10.0f, -1.37f)), pinkScale(std::pow(10.0f, -0.4845f)), seedSource(makeSeedSource())
{
    signalDuration.configure("SignalDuration", "seconds", {0.01f, 3600.0f}, 10.0f, 2);
    signalType.configure("SignalType", "", {0, 5}, 0, 0);
    signalLevel.configure("SignalLevel", "", {-96.0f, 12.0f}, -12.0f, 2);
    // The lower limit above zero matters: the exponential sweep divides by the start frequency.
    startFrequency.configure("StartFrequency", "Hz", {0.1f, 24000.0f}, 1000.0f, 2);
    endFrequency.configure("EndFrequency", "Hz", {0.1f, 24000.0f}, 1000.0f, 2);
    addParameter(signalDurationIndex, &signalDuration);
    addParameter(signalTypeIndex, &signalType);
    addParameter(signalLevelIndex, &signalLevel);
    addParameter(startFrequencyIndex, &startFrequency);
    addParameter(endFrequencyIndex, &endFrequency);
    // Comes last because the manager keeps the settings it finds as the other A/B side, so the
    // parameters must already be added.
    initialise(*this);
}

SignalGeneratorProcessor::~SignalGeneratorProcessor() = default;

bool SignalGeneratorProcessor::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard guard(lock);
    // The rate is checked before the base class is called, so an unusable one is refused with the
    // old format and state intact.
    if (!isUsableRate(input.sampleRate) || !BaseAudioProcessor::setFormats(input, output))
        return false;
    const int channels = input.getNumChannels();
    // A private source of seeds: the C library's rand is shared by the whole process and not thread-safe.
    const auto seed = static_cast<int>(seedSource() & 0x7FFFFFFFu);
    // The seed is masked to 31 bits so that it fits a non-negative int, and a new one is drawn at
    // each format change.
    noise.initialize(channels, gaussianDistribution, 1.0f, 0.0f, seed);
    // Seven filter memories per channel, cleared here: pink noise uses all of them, brown noise
    // the first.
    noiseState.assign(static_cast<std::size_t>(channels), std::array<float, 7>{});
    highPass.setCoefficients(std::vector<FilterCoefficients>(
        static_cast<std::size_t>(channels), designHighPassFilter(highPassHz, input.sampleRate, highPassQ)));
    outputs.prepare(channels, blockSize);
    reset();
    return true;
}

void SignalGeneratorProcessor::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    // Follows the base call because it sizes the buffers from the blockSize member.
    outputs.prepare(inputFormat.getNumChannels(), blockSize);
}

LatencyInfo SignalGeneratorProcessor::getLatencyInfo()
{
    std::lock_guard guard(lock);
    LatencyInfo info;
    info.mode = LatencyInfo::fixedLengthMode;
    info.rateRatio = 1.0;
    // The duration in frames, rounded: 10 s at 48000 Hz gives 480000.
    info.outputLength = std::llround(static_cast<double>(signalDuration.get()) * inputFormat.sampleRate);
    return info;
}

// The step is the share of the sweep covered by one frame, so 0.01 s at 48000 Hz is 480 frames and
// a step of 1/480. Without a positive frame count the sweep stands still. Callers hold the lock.
void SignalGeneratorProcessor::updateSweepStep()
{
    const double frames = static_cast<double>(signalDuration.get()) * inputFormat.sampleRate;
    sweepStep = frames > 0.0 ? 1.0 / frames : 0.0;
}

void SignalGeneratorProcessor::reset()
{
    std::lock_guard guard(lock);
    sweepPosition = 0.0;
    phase = 0.0;
    updateSweepStep();
}

// Phase is a running sum of frequencies, so one cycle equals the sample rate: 1000 Hz at 48000 Hz
// completes it in 48 frames. Summing keeps the waveform continuous when the frequency changes.
// Needs at least one channel; the others get copies of the first.
void SignalGeneratorProcessor::generateTone(Signal32& output, int frames, int type)
{
    const double rate = inputFormat.sampleRate;
    const double radiansPerCycle = 2.0 * std::numbers::pi / rate;
    float* first = output.getWritePointer(0);
    for (int t = 0; t < frames; ++t)
    {
        first[t] = static_cast<float>(std::sin(radiansPerCycle * phase));
        // Read for each frame, so a frequency change takes effect within the block.
        const double f0 = startFrequency.get();
        const double f1 = endFrequency.get();
        double frequency = f0;
        // Halfway from 100 to 10000 Hz, the exponential sweep is at 1000 Hz and the linear one at
        // 5050 Hz.
        if (type == exponentialSweepSignal)
            frequency = f0 * std::pow(f1 / f0, sweepPosition);
        else if (type == linearSweepSignal)
            frequency = f0 + (f1 - f0) * sweepPosition;
        phase += frequency;
        sweepPosition += sweepStep;
        // Wraps the position into 0 to 1, so the sweep starts over while the phase runs on.
        sweepPosition -= std::floor(sweepPosition);
    }
    // Keeps the phase small so that long runs lose no precision; whole cycles of the rate change nothing.
    phase = std::fmod(phase, rate);
    for (int c = 1; c < output.getNumChannels(); ++c)
        output.setChannelData(c, first);
}

// Starts from white noise in all channels and shapes it in place; white itself leaves unchanged.
void SignalGeneratorProcessor::generateNoise(Signal32& output, int frames, int type)
{
    noise.generateInto(output);
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        float* x = output.getWritePointer(c);
        auto& b = noiseState[static_cast<std::size_t>(c)];
        if (type == pinkNoiseSignal)
        {
            for (int t = 0; t < frames; ++t)
            {
                const float white = x[t];
                // Summing one-pole filters with staggered decay rates approximates pink noise's
                // fall of 3 dB per octave.
                b[0] = 0.99886f * b[0] + 0.0555179f * white;
                b[1] = 0.99332f * b[1] + 0.0750759f * white;
                b[2] = 0.969f * b[2] + 0.153852f * white;
                b[3] = 0.8665f * b[3] + 0.3104856f * white;
                b[4] = 0.55f * b[4] + 0.5329522f * white;
                b[5] = -0.7616f * b[5] - 0.016898f * white;
                // Uses b[6] from the previous frame, so it must be read before the next line
                // replaces it.
                const float y = 0.5362f * white + b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6];
                b[6] = 0.115926f * white;
                x[t] = y * pinkScale;
            }
        }
        else if (type == brownNoiseSignal)
        {
            for (int t = 0; t < frames; ++t)
            {
                // A running sum turns white noise into brown, falling 6 dB per octave.
                b[0] += x[t];
                x[t] = b[0] * brownScale;
            }
        }
    }
    if (type == brownNoiseSignal)
        highPass.process(output, output);
}

Signal32 SignalGeneratorProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    if (bypass || !isUsableRate(inputFormat.sampleRate))
        return input;
    // A new duration changes the sweep's speed from its present position, without restarting it.
    if (signalDuration.testAndClearChanged())
        updateSweepStep();
    signalType.testAndClearChanged();
    signalLevel.testAndClearChanged();
    startFrequency.testAndClearChanged();
    endFrequency.testAndClearChanged();

    const int frames = input.getNumFrames();
    const int type = signalType.get();
    // Relies on the tone types being numbered up to linearSweepSignal and the noises after it.
    const bool isTone = type <= linearSweepSignal;
    // Noise keeps to the format's channel count, for which its memories and filters were sized;
    // tones need no per-channel state.
    const int channels = isTone ? input.getNumChannels() : inputFormat.getNumChannels();
    Signal32& output = outputs.next(channels, frames);
    if (channels == 0 || frames == 0)
        return output;
    if (isTone)
        generateTone(output, frames, type);
    else
        generateNoise(output, frames, type);

    // Converts decibels to a gain: -12 dB gives about 0.25.
    const float level = std::pow(10.0f, signalLevel.get() / 20.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* x = output.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            x[t] *= level;
    }
    return output;
}

std::string SignalGeneratorProcessor::getName() const
{
    return "Signal Generator";
}

Guid SignalGeneratorProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* SignalGeneratorProcessor::createEditor()
{
    return createRegisteredEditor(*this);
}
} // namespace kelm::audio
