/*
 * Adds a modulated wet signal to a cleaned copy of each input block. process collects the
 * parameters' change flags, lets processFlanger or processPhaser fill wet from clean, then mixes
 * both into result with the level gains. sizeBuffers allocates the working buffers and empties the
 * delay lines, so ordinary blocks avoid it and a long block is sliced instead. The format has to
 * be set before audio runs, because delays and notch frequencies are computed from its sample
 * rate.
 */
#include "dsp/effects/Modulation.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/BlockSlicing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr int modulationDefaultCapacityFrames = 4096;
constexpr float maxDelayTimeMs = 100.0f;
// Also the divisor of the swing that sizeBuffers reserves: 2 x 0.005 / 0.1 = 0.1 s on top of the
// 0.1 s longest delay, so lowering this limit lengthens the flanger line.
constexpr float minModulationFrequencyHz = 0.1f;
/** The flanger's depth in seconds of pitch deviation at 100 %. */
constexpr float flangerDepthScale = 0.005f;
} // namespace

Modulation::Modulation()
{
    dryLevel.configure("DryLevel", "dB", {-60.0f, 6.0f}, 0.0f, 2);
    effectLevel.configure("EffectLevel", "dB", {-60.0f, 6.0f}, 0.0f, 2);
    effectMode.configure("EffectMode", "", {flanger, phaser}, flanger, 0);
    modulationShape.configure("ModulationShape", "", {sinusoidalModulation, triangularModulation}, sinusoidalModulation,
                              0);
    modulationDepth.configure("ModulationDepth", "%", {0.0f, 100.0f}, 20.0f, 1);
    modulationFrequency.configure("ModulationFrequency", "Hz", {minModulationFrequencyHz, 10.0f}, 1.0f, 2);
    delayTime.configure("DelayTime", "ms", {0.0f, maxDelayTimeMs}, 0.0f, 1);
    addParameter(dryLevelIndex, &dryLevel);
    addParameter(effectLevelIndex, &effectLevel);
    addParameter(effectModeIndex, &effectMode);
    addParameter(modulationShapeIndex, &modulationShape);
    addParameter(modulationDepthIndex, &modulationDepth);
    addParameter(modulationFrequencyIndex, &modulationFrequency);
    addParameter(delayTimeIndex, &delayTime);
    // Equal numerator and denominator cancel to a gain of one, a neutral filling that gives each
    // stage one channel's set; processPhaser overwrites it before filtering.
    for (auto& sets : stageSets)
        sets.assign(1, FilterCoefficients{{1.0, 0.0, 1.0}, {1.0, 0.0, 1.0}});
    configureFlanger();
    configurePhaser();
}

Modulation::~Modulation() = default;

std::string Modulation::getName() const
{
    return "Modulate";
}

double Modulation::notchFrequency(int stage, float m, double sampleRate)
{
    // With m = 1 the stages sit at 1, 2, 4, 8 and 16 kHz. At 22,050 Hz the last would lie above
    // half the rate, so the clamp holds it at about 10,915 Hz.
    const double f = 500.0 * std::exp2(static_cast<double>(stage) + static_cast<double>(m));
    return std::clamp(f, 1.0, 0.495 * sampleRate);
}

int Modulation::phaserDelayFrames() const
{
    // Rounds to the nearest whole frame: 10 ms at 48 kHz gives 480.
    return static_cast<int>(std::nearbyint(static_cast<double>(delayTime.get()) * inputFormat.sampleRate / 1000.0));
}

void Modulation::configureFlanger()
{
    // Percent to seconds: the default 20 % gives 20 x 0.005 / 100 = 0.001 s.
    const float depth = modulationDepth.get() * flangerDepthScale / 100.0f;
    flangerLine.setParameters(delayTime.get() / 1000.0f, modulationShape.get(), depth, modulationFrequency.get(), 0.0f,
                              0.0f);
}

void Modulation::configurePhaser()
{
    // The generator's own phase is handed back to it, so moving a parameter continues the sweep
    // from where it stands instead of restarting it.
    generator.setParameters(modulationShape.get(), 1.0f, modulationFrequency.get(), modulationDepth.get() / 100.0f,
                            generator.getPhase(), 0.0f);
}

bool Modulation::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard guard(lock);
    if (input.sampleRate != output.sampleRate || !isUsableRate(input.sampleRate) || input.getNumChannels() < 1 ||
        output.getNumChannels() < 1)
        return false;
    // phaserDelayFrames and sizeBuffers read inputFormat, so the new format must be stored before
    // anything below computes a delay.
    BaseAudioProcessor::setFormats(input, output);
    const int channels = input.getNumChannels();
    flangerLine.prepare(channels, input.sampleRate);
    generator.setFormat(channels, input.sampleRate);
    // Configured here whatever the flags say, so the line has a defined start and the Random shape's noise covers
    // every channel of this format.
    configureFlanger();
    configurePhaser();
    for (auto& sets : stageSets)
        sets.assign(static_cast<std::size_t>(channels), FilterCoefficients{{1.0, 0.0, 1.0}, {1.0, 0.0, 1.0}});
    for (int k = 0; k < stageCount; ++k)
        stages[static_cast<std::size_t>(k)].setCoefficients(stageSets[static_cast<std::size_t>(k)]);
    // Comes last because it runs a silent block through the flanger line, which needs its format
    // and parameters by then.
    sizeBuffers(channels, std::max(blockSize, modulationDefaultCapacityFrames));
    return true;
}

void Modulation::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (newBlockSize > 0)
        // Never below the default, so a block somewhat longer than announced runs whole, without a longer output.
        sizeBuffers(inputFormat.getNumChannels(), std::max(newBlockSize, modulationDefaultCapacityFrames));
}

void Modulation::sizeBuffers(int channels, int frames)
{
    // A block size may be set before any format has given a channel count; one row then stands in
    // until setFormats sizes the buffers again.
    channels = std::max(channels, 1);
    clean = Signal32(channels, frames, 0.0f);
    modulation = Signal32(channels, frames, 0.0f);
    wet = Signal32(channels, frames, 0.0f);
    result = Signal32(channels, frames, 0.0f);
    subBlock = Signal32(channels, coefficientInterval, 0.0f);
    sliceInput = Signal32(channels, frames, 0.0f);
    capacityFrames = frames;
    // Storage for the longest delay, so moving DelayTime within its range needs no new ring.
    phaserDelay.setDelaySamples(
        static_cast<int>(std::ceil(static_cast<double>(maxDelayTimeMs) * inputFormat.sampleRate / 1000.0)));
    phaserDelay.prepare(channels, frames);
    // The ring was prepared at the longest delay, 4,800 frames at 48 kHz; now the delay in use is
    // set within that storage.
    phaserDelay.setDelaySamples(phaserDelayFrames());
    phaserDelay.reset();
    // Room for the longest delay and the widest swing the parameters allow, so that moving them while audio runs
    // never grows the line; then one block of the largest length, so the line's interpolator has planned for it.
    flangerLine.reserve(maxDelayTimeMs / 1000.0 + 2.0 * flangerDepthScale / minModulationFrequencyHz, frames);
    generator.reserve(frames);
    flangerLine.process(Signal32(channels, frames, 0.0f));
    flangerLine.reset();
}

void Modulation::reset()
{
    std::lock_guard guard(lock);
    phaserDelay.reset();
    flangerLine.reset();
    for (IirFilter& stage : stages)
        stage.reset();
}

Signal32 Modulation::process(const Signal32& input, bool bypass)
{
    // The lock is recursive because a sliced block calls process again for each slice while this
    // call still holds it.
    std::lock_guard guard(lock);
    // Returns before the change flags are read, so a parameter moved during bypass is still picked
    // up by the next processed block.
    if (bypass)
        return input;
    const int channels = input.getNumChannels();
    const int frames = input.isEmpty() ? 0 : input.getNumFrames();
    if (channels == 0 || frames == 0)
        return Signal32(channels, frames, 0.0f);
    // Tests the rows alone, hence the length of 1; block length is handled by the slicing below.
    // Growing here empties the delay lines, so it is kept for blocks with more channels than the
    // buffers hold.
    if (!clean.hasCapacity(channels, 1) || !wet.hasCapacity(channels, 1) || !modulation.hasCapacity(channels, 1) ||
        !subBlock.hasCapacity(channels, coefficientInterval))
        sizeBuffers(std::max(channels, inputFormat.getNumChannels()), std::max(frames, capacityFrames));
    // A longer block goes through in slices of the buffers' length: resizing would empty the delay lines.
    if (frames > capacityFrames)
        return processInSlices(input, capacityFrames, sliceInput, longResult,
                               [this](const Signal32& slice) { return process(slice, false); });

    clean.setSize(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* d = clean.getWritePointer(c);
        // A NaN or infinity let into the recursive notch filters would stay in their state and
        // spoil the samples after it.
        for (int t = 0; t < frames; ++t)
            d[t] = std::isfinite(x[t]) ? x[t] : 0.0f;
    }

    // The order must match ParameterIndex, since changed is read with those indices.
    ProcessorParameter* const table[parameterCount] = {
        &dryLevel, &effectLevel, &effectMode, &modulationShape, &modulationDepth, &modulationFrequency, &delayTime};
    // Flags are cleared for both modes, whichever one runs. A change made during the other mode is
    // therefore lost as a flag, and each mode reconfigures fully when effectModeIndex is set to
    // make up for it.
    for (int i = 0; i < parameterCount; ++i)
        changed[static_cast<std::size_t>(i)] = table[i]->testAndClearChanged();

    wet.setSize(channels, frames);
    if (effectMode.get() == flanger)
        processFlanger(channels, frames);
    else
        processPhaser(channels, frames);

    // The previous block's result was returned to the caller, so the buffer is made writable
    // before it is filled again.
    result.makeWritable(channels, frames);
    const float dryGain = decibelsToGain(dryLevel.get());
    const float wetGain = decibelsToGain(effectLevel.get());
    for (int c = 0; c < channels; ++c)
    {
        const float* d = clean.getReadPointer(c);
        const float* w = wet.getReadPointer(c);
        float* y = result.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = d[t] * dryGain + w[t] * wetGain;
    }
    return result;
}

void Modulation::processFlanger(int channels, int frames)
{
    // The two level parameters are left out: process reads them afresh for every block when
    // mixing.
    if (changed[effectModeIndex] || changed[delayTimeIndex] || changed[modulationShapeIndex] ||
        changed[modulationDepthIndex] || changed[modulationFrequencyIndex])
        configureFlanger();
    const Signal32 delayed = flangerLine.process(clean);
    // Rows the line was not set up for carry no wet signal.
    for (int c = 0; c < channels; ++c)
    {
        if (c < delayed.getNumChannels())
            copySamples(delayed.getReadPointer(c), wet.getWritePointer(c), frames);
        else
            zeroSamples(wet.getWritePointer(c), frames);
    }
}

void Modulation::processPhaser(int channels, int frames)
{
    // Kept apart from the generator's settings, so a new delay time leaves the sweep alone and a
    // new sweep leaves the delay line alone.
    if (changed[effectModeIndex] || changed[delayTimeIndex])
        phaserDelay.setDelaySamples(phaserDelayFrames());
    if (changed[effectModeIndex] || changed[modulationShapeIndex] || changed[modulationDepthIndex] ||
        changed[modulationFrequencyIndex])
        configurePhaser();

    modulation.setSize(channels, frames);
    // Makes a value for each frame, though the loop below reads just the first of each sub-block.
    generator.generateInto(modulation);

    const double fs = inputFormat.sampleRate;
    // Coefficient sets exist for the channels of the format, so a block with more rows must not
    // index past them.
    const int rows = std::min(channels, static_cast<int>(stageSets[0].size()));
    // The last sub-block may be short: 40 frames run as 16, 16 and 8. Counting restarts with each
    // block, so update positions follow the block boundaries.
    for (int start = 0; start < frames; start += coefficientInterval)
    {
        const int count = std::min(coefficientInterval, frames - start);
        subBlock.setSize(channels, count);
        for (int c = 0; c < channels; ++c)
            copySamples(clean.getReadPointer(c) + start, subBlock.getWritePointer(c), count);
        for (int k = 0; k < stageCount; ++k)
        {
            auto& sets = stageSets[static_cast<std::size_t>(k)];
            for (int c = 0; c < rows; ++c)
            {
                const double w =
                    2.0 * std::numbers::pi * notchFrequency(k, modulation.getReadPointer(c)[start], fs) / fs;
                // Half the sine sets the notch width. The frequency clamp keeps w between 0 and
                // pi, so a stays positive and the poles lie inside the unit circle.
                const double a = std::sin(w) / 2.0;
                const double cosine = std::cos(w);
                FilterCoefficients& set = sets[static_cast<std::size_t>(c)];
                // The zeros sit on the unit circle at w, which silences that frequency, while the
                // gain at 0 Hz and at half the rate is one. At a quarter of the rate, a = 0.5 and
                // the cosine is 0, giving 1, 0, 1 over 1.5, 0, 0.5.
                set.numerator[0] = 1.0;
                set.numerator[1] = -2.0 * cosine;
                set.numerator[2] = 1.0;
                set.denominator[0] = 1.0 + a;
                set.denominator[1] = -2.0 * cosine;
                set.denominator[2] = 1.0 - a;
            }
            IirFilter& stage = stages[static_cast<std::size_t>(k)];
            stage.setCoefficients(sets);
            // Filters in place, so each stage receives the output of the one before and the five
            // notches add up in series.
            stage.process(subBlock, subBlock);
        }
        for (int c = 0; c < channels; ++c)
            copySamples(subBlock.getReadPointer(c), wet.getWritePointer(c) + start, count);
    }
    // Runs once over the whole block, after every sub-block has been written to wet; the result is
    // copied back because process mixes from wet.
    const Signal32 delayed = phaserDelay.process(wet);
    for (int c = 0; c < channels; ++c)
        copySamples(delayed.getReadPointer(c), wet.getWritePointer(c), frames);
}
} // namespace kelm::audio
