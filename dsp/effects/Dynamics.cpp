#include "dsp/effects/Dynamics.h"

#include "core/TranslationHook.h"
#include "dsp/effects/ChannelLevels.h"
#include "dsp/filters/FilterDesign.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
namespace
{
constexpr double butterworthQ = 0.7071067811865;
constexpr float envelopeFloor = 6.30957344e-20f; // 10^-19.2: -192 dB
constexpr float maxHoldTimeMs = 500.0f;

int roundedFrames(double ms, double rate)
{
    return static_cast<int>(std::nearbyint(ms * rate / 1000.0));
}

void removeAll(std::list<BaseAudioWriter*>& writers, BaseAudioWriter* writer)
{
    writers.remove(writer);
}
} // namespace

Dynamics::Dynamics()
{
    thresholdLevel.configure("ThresholdLevel", "dB", {-60.0f, 0.0f}, -12.0f, 2);
    ratio.configure("Ratio", "", {0.01f, 100.0f}, 2.0f, 2);
    knee.configure("Knee", "dB", {0.0f, 24.0f}, 8.0f, 2);
    makeUpLevel.configure("MakeUpLevel", "dB", {0.0f, 32.0f}, 0.0f, 2);
    autoMakeUpLevel.configure("AutoMakeUpLevel", "", true);
    attackTime.configure("AttackTime", "ms", {0.01f, 200.0f}, 1.0f, 2);
    releaseTime.configure("ReleaseTime", "ms", {10.0f, 2000.0f}, 200.0f, 2);
    holdTime.configure("HoldTime", "ms", {0.0f, maxHoldTimeMs}, 0.0f, 2);
    allowedLatency.configure("AllowedLatency", "ms", {0.0f, 15.0f}, 7.5f, 2);
    channelLinking.configure("ChannelLinking", "%", {0.0f, 100.0f}, 100.0f, 1);
    sideChainLowCut.configure("SideChainLowCut", "Hz", {0.0f, 2000.0f}, 0.0f, 1);
    oversampling.configure("Oversampling", "", {1, 8}, 1, 0);

    addParameter(thresholdLevelIndex, &thresholdLevel);
    addParameter(ratioIndex, &ratio);
    addParameter(kneeIndex, &knee);
    addParameter(makeUpLevelIndex, &makeUpLevel);
    addParameter(autoMakeUpLevelIndex, &autoMakeUpLevel);
    addParameter(attackTimeIndex, &attackTime);
    addParameter(releaseTimeIndex, &releaseTime);
    addParameter(holdTimeIndex, &holdTime);
    addParameter(allowedLatencyIndex, &allowedLatency);
    addParameter(channelLinkingIndex, &channelLinking);
    addParameter(sideChainLowCutIndex, &sideChainLowCut);
    addParameter(oversamplingIndex, &oversampling);
}

Dynamics::~Dynamics() = default;

bool Dynamics::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (input.sampleRate != output.sampleRate || input.getNumChannels() != output.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setFormats(input, output);
    prepare();
    return true;
}

void Dynamics::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (newBlockSize > 0)
        maxFrames = newBlockSize;
    if (prepared)
        prepare();
}

void Dynamics::prepare()
{
    channels = inputFormat.getNumChannels();
    oversampling.testAndClearChanged();
    allowedLatency.testAndClearChanged();
    holdTime.testAndClearChanged();
    sideChainLowCut.testAndClearChanged();
    updateOversampling();
    for (auto& out : outputs)
        out = Signal32(channels, maxFrames);
    prepared = true;
    reset();
}

void Dynamics::ensureWorkingCapacity(int frames)
{
    if (frames <= workingCapacity && inputCopy.hasCapacity(channels, frames))
        return;
    workingCapacity = std::max(frames, workingCapacity);
    for (Signal32* buffer : {&inputCopy, &sideChain, &envelope, &linked, &gain, &compressed, &tap})
    {
        *buffer = Signal32(channels, workingCapacity);
        buffer->getWritePointers(); // the row cache, made here rather than on the audio thread
    }
}

void Dynamics::updateOversampling()
{
    oversamplingStage.configure(inputFormat, oversampling.get(), maxFrames);
    workingCapacity = 0;
    ensureWorkingCapacity(oversamplingStage.maxWorkingFrames());
    updateSideChainFilter();

    const double rate = oversamplingStage.getWorkingRate();
    holdFilter.setWindowLength(roundedFrames(maxHoldTimeMs, rate));
    holdFilter.prepare(channels, workingCapacity);
    holdFilter.setWindowLength(-1);
    updateHoldWindow();

    updateEnvelopeFilter();
    mainDelay.prepare(channels, workingCapacity);
    sideChainDelay.prepare(channels, workingCapacity);
    reportedLatency = oversamplingStage.latencyFrames();
}

void Dynamics::updateEnvelopeFilter()
{
    const double rate = oversamplingStage.getWorkingRate();
    const int length = hilbertLength(allowedLatency.get(), rate);
    halfLength = (length - 1) / 2;
    envelopeTaps = makeHilbertTransformer(channels, length);
    envelopeFilter.setImpulseResponse(envelopeTaps);
    envelopeFilter.prepare(workingCapacity);
    envelopeFilter.reset();
    sideChainDelay.setDelaySamples(halfLength);
    mainDelay.setDelaySamples(halfLength);
    const int factor = oversamplingStage.getFactor();
    reportedOutputDelay = factor == 1 ? halfLength : halfLength / factor;
}

void Dynamics::updateHoldWindow()
{
    const int window = roundedFrames(holdTime.get(), oversamplingStage.getWorkingRate());
    if (window != holdFilter.getWindowLength())
    {
        holdFilter.setWindowLength(window);
        holdFilter.reset();
    }
}

void Dynamics::updateSideChainFilter()
{
    const double rate = oversamplingStage.getWorkingRate();
    // Kept below Nyquist so that the filter stays stable at the lowest rates.
    const double corner = std::min(static_cast<double>(sideChainLowCut.get()), 0.45 * rate);
    const FilterCoefficients design = designHighPassFilter(std::max(corner, 1.0), rate, butterworthQ);
    sideChainLowCutFilter.setCoefficients(std::vector<FilterCoefficients>(static_cast<std::size_t>(channels), design));
}

void Dynamics::resetDetector()
{
    detectorState.assign(static_cast<std::size_t>(channels),
                         std::pow(10.0f, (thresholdLevel.get() - knee.get()) / 20.0f));
}

LatencyInfo Dynamics::getLatencyInfo()
{
    LatencyInfo info;
    info.outputDelay = reportedOutputDelay.load();
    info.latency = reportedLatency.load();
    return info;
}

void Dynamics::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return;
    mainDelay.reset();
    sideChainDelay.reset();
    envelopeFilter.reset();
    holdFilter.reset();
    oversamplingStage.reset();
    resetDetector();
}

float Dynamics::getMakeUpLevel() const noexcept
{
    if (!autoMakeUpLevel.get())
        return makeUpLevel.get();
    const float atFullScale = computeOutputLevel(thresholdLevel.get(), ratio.get(), knee.get(), 0.0f);
    return std::max(0.0f, -atFullScale - 6.0f);
}

Signal32 Dynamics::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return input;
    if (oversampling.testAndClearChanged())
    {
        // The whole chain moves to the new rate: every pending redesign is part of it.
        allowedLatency.testAndClearChanged();
        holdTime.testAndClearChanged();
        sideChainLowCut.testAndClearChanged();
        updateOversampling();
        reset();
    }
    if (allowedLatency.testAndClearChanged())
        updateEnvelopeFilter();
    if (holdTime.testAndClearChanged())
        updateHoldWindow();
    if (sideChainLowCut.testAndClearChanged())
        updateSideChainFilter();
    if (bypass)
        return input;

    const int factor = oversamplingStage.getFactor();
    const double rate = oversamplingStage.getWorkingRate();
    const float threshold = thresholdLevel.get();
    const float r = ratio.get();
    const float w = knee.get();
    const auto computer = DynamicsGainComputer::make(threshold, r, w, attackTime.get(), releaseTime.get(), rate);
    const float makeUpGain = std::pow(10.0f, getMakeUpLevel() / 20.0f);

    if (input.getNumFrames() * factor + 2 * factor + 16 > workingCapacity)
        ensureWorkingCapacity(input.getNumFrames() * factor + 2 * factor + 16);
    copyFiniteInput(input, channels, inputCopy);
    const Signal32 x = oversamplingStage.upSample(inputCopy);
    const int frames = x.getNumFrames();
    Signal32& out = outputs[nextOutput];
    nextOutput ^= 1;
    if (frames == 0)
    {
        out.makeWritable(channels, 0);
        return out;
    }
    ensureWorkingCapacity(frames);

    const Signal32 main = mainDelay.process(x);
    const bool lowCut = sideChainLowCut.get() > 1.0f;
    if (lowCut)
    {
        sideChain.makeWritable(channels, frames);
        sideChainLowCutFilter.process(x, sideChain);
    }
    const Signal32& side = lowCut ? sideChain : x;
    const Signal32 real = sideChainDelay.process(side);
    const Signal32& imaginary = envelopeFilter.processToOutputs(side)[0];

    envelope.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* re = real.getReadPointer(c);
        const float* im = imaginary.getReadPointer(c);
        float* e = envelope.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            e[t] = std::sqrt(std::max(re[t] * re[t] + im[t] * im[t], envelopeFloor));
    }
    const Signal32 held = holdFilter.getWindowLength() > 0 ? holdFilter.process(envelope) : envelope;
    linkChannelLevels(held, channelLinking.get(), linked);

    gain.makeWritable(channels, frames);
    compressed.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* g = gain.getWritePointer(c);
        computer.run(linked.getReadPointer(c), g, frames, detectorState[static_cast<std::size_t>(c)]);
        const float* m = main.getReadPointer(c);
        float* y = compressed.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = g[t] * m[t];
    }

    for (BaseAudioWriter* writer : outputWriters)
    {
        if (factor == 1)
            writer->write(compressed);
        else
        {
            compressed.sampleDownChannelsInto(factor, tap);
            writer->write(tap);
        }
    }
    for (BaseAudioWriter* writer : gainWriters)
    {
        if (factor == 1)
            writer->write(gain);
        else
        {
            gain.sampleDownChannelsInto(factor, tap);
            writer->write(tap);
        }
    }

    if (factor == 1)
    {
        out.makeWritable(channels, frames);
        for (int c = 0; c < channels; ++c)
        {
            const float* y = compressed.getReadPointer(c);
            float* o = out.getWritePointer(c);
            for (int t = 0; t < frames; ++t)
                o[t] = y[t] * makeUpGain;
        }
        return out;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* y = compressed.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] *= makeUpGain;
    }
    oversamplingStage.downSample(compressed, out);
    return out;
}

std::string Dynamics::getName() const
{
    return translateText("Dynamics");
}

float Dynamics::computeOutputLevel(float threshold, float ratioValue, float kneeWidth, float inputLevel) noexcept
{
    return computeDynamicsOutputLevel(threshold, ratioValue, kneeWidth, inputLevel);
}

void Dynamics::getTransferCurve(float fromLevel, float toLevel, Signal32& curve) const
{
    const int n = curve.getNumFrames();
    if (curve.getNumChannels() < 1 || n < 2)
        return;
    const float threshold = thresholdLevel.get();
    const float r = ratio.get();
    const float w = knee.get();
    float* y = curve.getWritePointer(0);
    const float step = (toLevel - fromLevel) / static_cast<float>(n - 1);
    for (int i = 0; i < n; ++i)
        y[i] = computeOutputLevel(threshold, r, w, fromLevel + static_cast<float>(i) * step);
}

void Dynamics::addOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    outputWriters.push_back(writer);
}

void Dynamics::removeOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    removeAll(outputWriters, writer);
}

void Dynamics::addGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    gainWriters.push_back(writer);
}

void Dynamics::removeGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    removeAll(gainWriters, writer);
}

int Dynamics::getEnvelopeLength() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return 2 * halfLength + 1;
}

Signal32 Dynamics::getEnvelopeTaps() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return envelopeTaps;
}
} // namespace kelm::audio
