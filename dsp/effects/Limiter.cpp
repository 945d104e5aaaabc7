#include "dsp/effects/Limiter.h"

#include "dsp/effects/ChannelLevels.h"
#include "dsp/effects/DynamicsGainComputer.h"
#include "dsp/filters/FilterDesign.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
namespace
{
constexpr double butterworthQ = 0.7071067811865;
constexpr double peakWindowLimitMs = 0.25;

int roundedFrames(double ms, double rate)
{
    return static_cast<int>(std::nearbyint(ms * rate / 1000.0));
}

void setLowPass(IirFilter& filter, int channels, double cornerHz, double rate)
{
    // The corner stays below Nyquist so that the filter is stable at low working rates.
    const double corner = std::min(cornerHz, 0.45 * rate);
    filter.setCoefficients(std::vector<FilterCoefficients>(static_cast<std::size_t>(channels),
                                                           designLowPassFilter(corner, rate, butterworthQ)));
}
} // namespace

Limiter::Limiter()
{
    inputLevel.configure("InputLevel", "dB", {0.0f, 32.0f}, 0.0f, 2);
    outputLevel.configure("OutputLevel", "dB", {-32.0f, 0.0f}, 0.0f, 2);
    attackTime.configure("AttackTime", "ms", {0.01f, 500.0f}, 20.0f, 2);
    releaseTime.configure("ReleaseTime", "ms", {1.0f, 5000.0f}, 40.0f, 2);
    lookAheadTime.configure("LookAheadTime", "ms", {0.0f, 15.0f}, 7.5f, 2);
    peakChannelLinking.configure("PeakChannelLinking", "%", {0.0f, 100.0f}, 50.0f, 1);
    compressorChannelLinking.configure("CompressorChannelLinking", "%", {0.0f, 100.0f}, 100.0f, 1);
    oversampling.configure("Oversampling", "", {1, 8}, 1, 0);

    addParameter(inputLevelIndex, &inputLevel);
    addParameter(outputLevelIndex, &outputLevel);
    addParameter(attackTimeIndex, &attackTime);
    addParameter(releaseTimeIndex, &releaseTime);
    addParameter(lookAheadTimeIndex, &lookAheadTime);
    addParameter(peakChannelLinkingIndex, &peakChannelLinking);
    addParameter(compressorChannelLinkingIndex, &compressorChannelLinking);
    addParameter(oversamplingIndex, &oversampling);
}

Limiter::~Limiter() = default;

bool Limiter::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (input.sampleRate != output.sampleRate || input.getNumChannels() != output.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setFormats(input, output);
    prepare();
    return true;
}

void Limiter::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (newBlockSize > 0)
        maxFrames = newBlockSize;
    if (prepared)
        prepare();
}

void Limiter::prepare()
{
    channels = inputFormat.getNumChannels();
    oversampling.testAndClearChanged();
    lookAheadTime.testAndClearChanged();
    updateOversampling();
    for (auto& out : outputs)
        out = Signal32(channels, maxFrames);
    prepared = true;
    reset();
}

void Limiter::ensureWorkingCapacity(int frames)
{
    if (frames <= workingCapacity && inputCopy.hasCapacity(channels, frames))
        return;
    workingCapacity = std::max(frames, workingCapacity);
    for (Signal32* buffer : {&inputCopy, &envelope, &compressorLevel, &peakLevel, &linked, &gain, &limited, &tap})
    {
        *buffer = Signal32(channels, workingCapacity);
        buffer->getWritePointers(); // the row cache, made here rather than on the audio thread
    }
}

void Limiter::updateOversampling()
{
    oversamplingStage.configure(inputFormat, oversampling.get(), maxFrames);
    workingCapacity = 0;
    ensureWorkingCapacity(oversamplingStage.maxWorkingFrames());
    const double rate = oversamplingStage.getWorkingRate();

    design.compressorHold = roundedFrames(2.0, rate);
    compressorHold.setWindowLength(design.compressorHold);
    compressorHold.prepare(channels, workingCapacity);
    setLowPass(compressorLowPass, channels, 250.0, rate);

    // Sized for the longest peak window, so that a look-ahead change does not allocate the hold's storage.
    peakHold.setWindowLength(std::max(1, roundedFrames(peakWindowLimitMs, rate)));
    peakHold.prepare(channels, workingCapacity);
    peakHold.setWindowLength(-1);
    updateLookAhead();
    envelopeDelay.prepare(channels, workingCapacity);
    mainDelay.prepare(channels, workingCapacity);
    reportedLatency = oversamplingStage.latencyFrames();
}

void Limiter::updateLookAhead()
{
    const double rate = oversamplingStage.getWorkingRate();
    const double lookAhead = lookAheadTime.get();
    const int lt = roundedFrames(lookAhead - peakWindowLimitMs, rate);
    int length = std::max(lt, 3);
    if (length % 2 == 0)
        ++length;
    design.envelopeLength = length;
    design.envelopeHalfLength = (length - 1) / 2;
    envelopeFilter.setImpulseResponse(makeHilbertTransformer(channels, length));
    envelopeFilter.prepare(workingCapacity);
    envelopeFilter.reset();
    envelopeDelay.setDelaySamples(design.envelopeHalfLength);

    const double t = std::min(lookAhead, peakWindowLimitMs);
    const int window = std::max(1, roundedFrames(t, rate));
    if (window != design.peakWindow || window != peakHold.getWindowLength())
    {
        design.peakWindow = window;
        peakHold.setWindowLength(window);
        peakHold.reset();
    }
    design.peakCornerHz = std::min(1000.0 / std::max(2.0 * t, 0.1), 0.45 * rate);
    setLowPass(peakLowPass, channels, design.peakCornerHz, rate);
    mainDelay.setDelaySamples(design.envelopeHalfLength + design.peakWindow);

    const int delay = design.envelopeHalfLength + design.peakWindow;
    const int factor = oversamplingStage.getFactor();
    reportedOutputDelay = factor == 1 ? delay : delay / factor;
}

LatencyInfo Limiter::getLatencyInfo()
{
    LatencyInfo info;
    info.outputDelay = reportedOutputDelay.load();
    info.latency = reportedLatency.load();
    return info;
}

void Limiter::resetStages()
{
    const float floor = std::pow(10.0f, -inputLevel.get() / 20.0f);
    compressorState.assign(static_cast<std::size_t>(channels), floor);
    // Both low-passes start where a quiet input leaves them, not at zero: from zero the gain 1 / (c p) would
    // start huge and every playback would begin clamped.
    compressorLowPass.resetToConstant(floor);
    peakLowPass.resetToConstant(1.0f);
}

void Limiter::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return;
    mainDelay.reset();
    envelopeDelay.reset();
    envelopeFilter.reset();
    peakHold.reset();
    compressorHold.reset();
    oversamplingStage.reset();
    resetStages();
}

Signal32 Limiter::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return input;
    if (oversampling.testAndClearChanged())
    {
        lookAheadTime.testAndClearChanged();
        updateOversampling();
        reset();
    }
    if (lookAheadTime.testAndClearChanged())
        updateLookAhead();
    if (bypass)
        return input;

    const int factor = oversamplingStage.getFactor();
    const double rate = oversamplingStage.getWorkingRate();
    const float drive = inputLevel.get();
    const float floor = std::pow(10.0f, -drive / 20.0f);
    const float ceiling = std::pow(10.0f, outputLevel.get() / 20.0f);
    const auto attack = static_cast<float>(halfLifeCoefficient(attackTime.get(), rate));
    const auto release = static_cast<float>(halfLifeCoefficient(releaseTime.get(), rate));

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
    const Signal32 real = envelopeDelay.process(x);
    const Signal32& imaginary = envelopeFilter.processToOutputs(x)[0];
    envelope.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* re = real.getReadPointer(c);
        const float* im = imaginary.getReadPointer(c);
        float* e = envelope.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            e[t] = std::sqrt(re[t] * re[t] + im[t] * im[t]);
    }

    // Compressor stage: the slow level, never below the threshold.
    linkChannelLevels(envelope, compressorChannelLinking.get(), linked);
    const Signal32 compressorHeld = compressorHold.process(linked);
    compressorLevel.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* level = compressorHeld.getReadPointer(c);
        float* smoothed = compressorLevel.getWritePointer(c);
        float s = compressorState[static_cast<std::size_t>(c)];
        for (int t = 0; t < frames; ++t)
        {
            const float m = level[t] > floor ? level[t] : floor;
            const float a = m > s ? attack : release;
            s = (1.0f - a) * s + a * m;
            smoothed[t] = s;
        }
        compressorState[static_cast<std::size_t>(c)] = s;
    }
    compressorLowPass.process(compressorLevel, compressorLevel);

    // Peak stage: what the compressor level lets through. The low-passes overshoot a little; the bounds after
    // them keep the gain at or below the drive.
    peakLevel.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* level = compressorLevel.getWritePointer(c);
        const float* e = envelope.getReadPointer(c);
        float* p = peakLevel.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
        {
            level[t] = std::max(level[t], floor);
            p[t] = std::max(1.0f, e[t] / level[t]);
        }
    }
    linkChannelLevels(peakLevel, peakChannelLinking.get(), linked);
    const Signal32 peakHeld = peakHold.process(linked);
    peakLowPass.process(peakHeld, peakLevel);

    gain.makeWritable(channels, frames);
    limited.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* level = compressorLevel.getReadPointer(c);
        const float* p = peakLevel.getReadPointer(c);
        const float* m = main.getReadPointer(c);
        float* g = gain.getWritePointer(c);
        float* y = limited.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
        {
            g[t] = 1.0f / (level[t] * std::max(p[t], 1.0f));
            y[t] = std::clamp(g[t] * m[t], -1.0f, 1.0f) * ceiling;
        }
    }

    for (BaseAudioWriter* writer : outputWriters)
    {
        limited.sampleDownChannelsInto(factor, tap);
        writer->write(tap);
    }
    if (!gainWriters.empty())
    {
        gain.sampleDownChannelsInto(factor, tap);
        for (int c = 0; c < channels; ++c)
        {
            float* g = tap.getWritePointer(c);
            for (int t = 0; t < tap.getNumFrames(); ++t)
                g[t] *= floor;
        }
        for (BaseAudioWriter* writer : gainWriters)
            writer->write(tap);
    }

    oversamplingStage.downSample(limited, out);
    return out;
}

std::string Limiter::getName() const
{
    return "Limit";
}

Limiter::LookAhead Limiter::getLookAhead() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return design;
}

void Limiter::addOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    outputWriters.push_back(writer);
}

void Limiter::removeOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    outputWriters.remove(writer);
}

void Limiter::addGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    gainWriters.push_back(writer);
}

void Limiter::removeGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    gainWriters.remove(writer);
}
} // namespace kelm::audio
