#include "dsp/restoration/Dereverberation.h"

#include "core/ValueMapping.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/PhaseReconstruction.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/restoration/NoiseEstimator.h"
#include "dsp/signals/CopyOutsideLock.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr int dereverbOverlapFactor = 2;
constexpr float lowestRawGain = -0.2f;
constexpr float largestErRatio = 5.0f;
constexpr float erMagnitudeLimit = 6.309573f; // 10^0.8, +-16 dB
constexpr float tonalPhaseTolerance = 0.3f;

} // namespace

Dereverberation::Dereverberation() : emphasisBands(EmphasisParameters::Style::spaced)
{
    reverbTime.configure("Reverb time", "s", {0.1f, 12.0f}, 1.0f, 2);
    inputReverbLevel.configure("Input reverb level", "dB", {-48.0f, 0.0f}, -12.0f, 1);
    outputDryLevel.configure("Output dry level", "dB", {-48.0f, 12.0f}, 0.0f, 1);
    outputReverbLevel.configure("Output reverb level", "dB", {-48.0f, 12.0f}, 0.0f, 1);
    enableEmphasisFilter.configure("Enable emphasis filter", "", false);
    spectralSmoothing.configure("Spectral smoothing", "%", {0.0f, 100.0f}, 0.0f, 0);
    enableDrySignal.configure("Enable dry signal", "", true);
    enableReverbSignal.configure("Enable reverb signal", "", false);
    residualMode.configure("Residual mode", "", false);
    erMode.configure("ER mode", "", {ERCMode::off, ERCMode::correcting}, ERCMode::off);
    enableErCurve.configure("Enable ER curve", "", false);
    erFilterGain.configure("ER filter gain", "dB", {-8.0f, 0.0f}, 0.0f, 1);
    erLowCutFrequency.configure("ER low cut frequency", "", {0.0f, 1600.0f}, 100.0f, 1);
    erHighCutFrequency.configure("ER high cut frequency", "", {2000.0f, 24000.0f}, 20000.0f, 1);
    parameterTable = {&reverbTime, &inputReverbLevel, &outputDryLevel, &outputReverbLevel, &enableEmphasisFilter};
    for (int i = 0; i < EmphasisParameters::count; ++i)
        parameterTable.push_back(emphasisBands.get(i));
    for (ProcessorParameter* parameter : std::initializer_list<ProcessorParameter*>{
             &spectralSmoothing, &enableDrySignal, &enableReverbSignal, &residualMode, &erMode, &enableErCurve,
             &erFilterGain, &erLowCutFrequency, &erHighCutFrequency})
        parameterTable.push_back(parameter);
    for (int i = 0; i < parameterCount; ++i)
        addParameter(i, parameterTable[static_cast<std::size_t>(i)]);

    // The fixed band kernel of the learning's envelope: a 48-point Hann window of unit sum.
    const Signal32 window = makeHannWindow(1, melKernelTaps);
    const float sum = getSum(window);
    melSmoother.resize(melKernelTaps);
    for (int i = 0; i < melKernelTaps; ++i)
        melSmoother[static_cast<std::size_t>(i)] = window.getReadPointer(0)[i] / sum;
}

Dereverberation::~Dereverberation() = default;

int Dereverberation::frameSizeFor(double sampleRate)
{
    if (!isUsableRate(sampleRate) || sampleRate < minimumSupportedSampleRate || sampleRate > maximumSupportedSampleRate)
        return 0;
    return nearestPowerOfTwo(static_cast<int>(sampleRate / 50.0));
}

std::string Dereverberation::getName() const
{
    return "DeRoomcast";
}

bool Dereverberation::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard<std::mutex> design(designLock);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (input == inputFormat && outFormat == outputFormat)
        return true;
    // Checked before anything is stored, so a refused format leaves the processor as it was.
    const int channelCount = input.getNumChannels();
    if (channelCount != outFormat.getNumChannels() || input.sampleRate != outFormat.sampleRate || channelCount == 0)
        return false;
    const int n = frameSizeFor(input.sampleRate);
    if (n == 0)
        return false;
    BaseSpectralProcessor::setFormats(input, outFormat);
    const double rate = input.sampleRate;
    bins = n / 2 + 1;
    for (Signal32* s : {&gainState, &decayEnvelope, &reverbMagnitude, &inputMagnitude, &outputMagnitude,
                        &previousMagnitude, &floorMagnitude, &gains})
        s->reserve(channelCount, bins);
    for (Signal32* s : {&inputMagnitude, &outputMagnitude, &reverbMagnitude})
        s->setSize(0, 0);
    smoothedRow = Signal32(1, bins);
    setFrameSize(n, n / dereverbOverlapFactor);

    binFrequencies.resize(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        binFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * rate / n);
    emphasisCurve = makeEmphasisResponse(binFrequencies, emphasisBands.read());
    pendingEmphasisCurve = Signal32();
    emphasisCurvePending = false;
    prepareEarlyReflections();
    updateSmoothingKernel();
    ones = Signal32(channelCount, bins, 1.0f);
    floorRise = static_cast<float>(1.0 - std::pow(0.5, (n / dereverbOverlapFactor) / (0.05 * rate)));
    estimator.prepare(input, bins, n / dereverbOverlapFactor);
    correctionFilter = buildCorrectionFilter();
    pendingCorrectionFilter.reset();
    correctionFilterPending = false;
    reset();
    return true;
}

void Dereverberation::prepareEarlyReflections()
{
    const int n = getFrameSize();
    const double rate = inputFormat.sampleRate;
    longFftSize = 8 * n;
    erHop = n;
    const int longBins = longFftSize / 2 + 1;
    erWindow = makeHannWindow(1, longFftSize);
    erFft.setSize(longFftSize);
    longBinFrequencies.resize(static_cast<std::size_t>(longBins));
    for (int k = 0; k < longBins; ++k)
        longBinFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * rate / longFftSize);

    const HertzToMelValueMapping mel;
    const double nyquist = rate / 2.0;
    const double melTop = mel.map(nyquist);
    toMelScale.setup(longBins, melBandCount, [&](double p) { return mel.unmap(p * melTop) / nyquist; });
    fromMelScale.setup(melBandCount, longBins, [&](double p) { return mel.map(p * nyquist) / melTop; });

    const int blockCapacity = std::max(getBlockSize(), 4096);
    erQueue.prepare(1, longFftSize + blockCapacity);
    erMono.reserve(1, blockCapacity);
    erFrame = Signal32(1, longFftSize);
    erSpectrum = ComplexSignal32(1, longBins);
    for (Signal32* s : {&erMagnitude, &erChange, &erEnvelope, &erRatio, &erPhase, &erMeasurement})
        *s = Signal32(1, longBins);
    erOnes = Signal32(1, longBins, 1.0f);
    previousErMagnitude.reserve(1, longBins);
    melBands = Signal32(1, melBandCount);
    melSmoothed = Signal32(1, melBandCount);
    fitEarlyReflectionMagnitudes();
    earlyReflectionMagnitudes.reserve(1, longBins);
}

void Dereverberation::fitEarlyReflectionMagnitudes()
{
    const int longBins = longFftSize / 2 + 1;
    const int count = earlyReflectionMagnitudes.getNumFrames();
    if (earlyReflectionMagnitudes.isEmpty() || longFftSize == 0 || count == longBins)
        return;
    // Both grids run from 0 Hz to the Nyquist frequency: resample by relative position, linearly.
    Signal32 fitted(1, longBins);
    const float* in = earlyReflectionMagnitudes.getReadPointer(0);
    float* out = fitted.getWritePointer(0);
    for (int k = 0; k < longBins; ++k)
    {
        const double position = count > 1 ? static_cast<double>(k) * (count - 1) / (longBins - 1) : 0.0;
        const int i = std::min(static_cast<int>(position), count - 1);
        const int j = std::min(i + 1, count - 1);
        const double f = position - i;
        out[k] = static_cast<float>(in[i] * (1.0 - f) + in[j] * f);
    }
    earlyReflectionMagnitudes = fitted;
}

void Dereverberation::updateSmoothingKernel()
{
    const int n = getFrameSize();
    int length = static_cast<int>(static_cast<float>(n) * spectralSmoothing.get()) / 4000;
    if (length % 2 == 0)
        ++length;
    std::vector<float> kernel(static_cast<std::size_t>(length));
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += kernel[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 1) / (length + 1)));
    for (float& w : kernel)
        w = static_cast<float>(w / sum);
    std::lock_guard<std::mutex> smoother(smootherLock);
    bandSmoother = std::move(kernel);
}

int Dereverberation::getSmoothingKernelLength() const
{
    std::lock_guard<std::mutex> smoother(smootherLock);
    return static_cast<int>(bandSmoother.size());
}

void Dereverberation::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseSpectralProcessor::reset();
    gainState.setSize(0, 0);
    previousMagnitude.setSize(0, 0);
    floorMagnitude.setSize(0, 0);
    previousErMagnitude.setSize(0, 0);
    decayEnvelope.setSize(inputFormat.getNumChannels(), bins);
    decayEnvelope.fill(0.0f);
    previousLevel = 0.0f;
    attackState = 0.0f;
    releaseState = 0.0f;
    estimator.reset();
}

void Dereverberation::setAutoReverbTime(bool enabled)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    autoReverbTime = enabled;
    if (enabled)
        estimator.reset();
}

bool Dereverberation::getAutoReverbTime() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return autoReverbTime;
}

Signal32 Dereverberation::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (getFrameSize() == 0)
        return input;
    // Longer than the buffers were sized for: slices of that size, so that neither the early-reflection analysis nor
    // the correction filter grows its buffers (freeing the old ones) on the audio thread.
    if (input.getNumFrames() > getLongBlockSliceFrames())
        return processInSlicesKeepingAll(
            input, getLongBlockSliceFrames(), input.getNumFrames() + getFrameSize(), longBlockSlice, longBlockOutput,
            [this, bypass](const Signal32& slice) { return Dereverberation::process(slice, bypass); });
    const ERCMode mode = erMode.get();
    const bool modeChanged = erMode.testAndClearChanged();
    if (modeChanged && mode == ERCMode::learning)
        earlyReflectionMagnitudes.setSize(0, 0);
    for (ProcessorParameter* parameter : parameterTable)
        parameter->testAndClearChanged();
    // The filter a writer built for the ER parameters; the one it replaces waits in the slot for that writer.
    if (correctionFilterPending)
    {
        std::swap(correctionFilter, pendingCorrectionFilter);
        correctionFilterPending = false;
    }

    if (mode == ERCMode::learning)
        analyzeEarlyReflections(input);

    // Outside mode 2 a filter still held (its writer not done yet) is not used.
    if (mode == ERCMode::correcting && correctionFilter && !bypass &&
        input.getNumChannels() >= correctionFilter->getNumChannels())
        return BaseSpectralProcessor::process(correctionFilter->processToOutputs(input).front(), bypass);
    return BaseSpectralProcessor::process(input, bypass);
}

ComplexSignal32 Dereverberation::processSpectrum(ComplexSignal32& spectrumIn, const Signal32&, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int channelCount = spectrumIn.getNumChannels();
    if (spectrumIn.getNumBins() != bins || channelCount != inputFormat.getNumChannels() || bins == 0)
        return spectrumIn;
    const int n = getFrameSize();
    const double rate = inputFormat.sampleRate;

    inputMagnitude.setSize(channelCount, bins);
    double level = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        float* m = inputMagnitude.getWritePointer(c);
        getMagnitudes(spectrumIn.getReadPointer(c), m, bins);
        for (int k = 0; k < bins; ++k)
            level += m[k];
    }
    if (!previousMagnitude.hasSameShape(inputMagnitude))
        previousMagnitude.assignCopyOf(inputMagnitude);

    if (autoReverbTime)
    {
        const float estimate = estimator.estimate(inputMagnitude);
        reverbTime.setValue(std::clamp(estimate, reverbTime.getMinimum(), reverbTime.getMaximum()));
    }

    const float energy = static_cast<float>(level);
    const float u = previousLevel > 0.0f ? energy / previousLevel : 1.0f;
    previousLevel = energy;
    const float attack = std::min(std::max(u - 1.0f, 0.0f), 1.0f);
    attackState = attack > attackState ? attack : 0.1f * attack + 0.9f * attackState;
    const float release = 0.3f * std::min(std::max(1.0f - u, 0.0f), 1.0f);
    releaseState = release > releaseState ? release : (1.0f - 0.9f) * release + 0.9f * releaseState;
    const float slowestRelease =
        static_cast<float>(1.0 - std::pow(0.5, n / ((releaseTime / 1000.0) * dereverbOverlapFactor * rate)));
    releaseState = std::max(releaseState, slowestRelease);

    // The late-reverb estimate uses the envelope the previous frame left.
    const bool emphasis = enableEmphasisFilter.get();
    if (emphasisCurvePending)
    {
        std::swap(emphasisCurve, pendingEmphasisCurve);
        emphasisCurvePending = false;
    }
    const float reverbScale = decibelsToGain(inputReverbLevel.get());
    reverbMagnitude.setSize(channelCount, bins);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* envelope = decayEnvelope.getReadPointer(c);
        float* r = reverbMagnitude.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            r[k] = envelope[k] * reverbScale;
        if (emphasis)
            multiplyRows(r, emphasisCurve.getReadPointer(0), r, bins);
    }

    const bool firstGain = !gainState.hasSameShape(inputMagnitude);
    if (firstGain)
        gainState.setSize(channelCount, bins);
    const bool firstFloor = !floorMagnitude.hasSameShape(inputMagnitude);
    if (firstFloor)
        floorMagnitude.setSize(channelCount, bins);
    gains.setSize(channelCount, bins);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* x = inputMagnitude.getReadPointer(c);
        const float* r = reverbMagnitude.getReadPointer(c);
        const float* previous = previousMagnitude.getReadPointer(c);
        float* state = gainState.getWritePointer(c);
        float* floor = floorMagnitude.getWritePointer(c);
        float* g = gains.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            // In digital silence the bin has no level to subtract from: the lowest raw gain keeps the state finite.
            const float raw = x[k] > 0.0f ? std::clamp((x[k] - r[k]) / x[k], lowestRawGain, 1.0f) : lowestRawGain;
            if (firstGain)
                state[k] = raw;
            else
            {
                const float d = raw - state[k];
                state[k] += std::max(d, 0.0f) * attackState + std::min(d, 0.0f) * releaseState;
            }
            const float gain = std::clamp(state[k], 0.0f, 1.0f);
            if (firstFloor)
                floor[k] = x[k];
            else
            {
                const float d = (x[k] + previous[k]) * 0.5f - floor[k];
                floor[k] += std::min(d, 0.0f) + std::max(d, 0.0f) * floorRise;
            }
            const float weight = floor[k] <= 0.0f ? 1.0f : std::clamp(2.5f * r[k] / floor[k], 0.0f, 1.0f);
            g[k] = (1.0f - weight) + gain * weight;
        }
    }

    if (spectralSmoothing.get() >= 1.0f)
    {
        std::lock_guard<std::mutex> smoother(smootherLock);
        float* smoothed = smoothedRow.getWritePointer(0);
        for (int c = 0; c < channelCount; ++c)
        {
            float* g = gains.getWritePointer(c);
            convolveCentred(g, smoothed, bins, bandSmoother.data(), static_cast<int>(bandSmoother.size()));
            copySamples(smoothed, g, bins);
        }
    }

    const float dry = enableDrySignal.get() ? decibelsToGain(outputDryLevel.get()) : 0.0f;
    const float wet = enableReverbSignal.get() ? decibelsToGain(outputReverbLevel.get()) : 0.0f;
    const bool residual = residualMode.get();
    outputMagnitude.setSize(channelCount, bins);
    const float keep = static_cast<float>(std::pow(0.001, n / (dereverbOverlapFactor * reverbTime.get() * rate)));
    for (int c = 0; c < channelCount; ++c)
    {
        float* g = gains.getWritePointer(c);
        const float* x = inputMagnitude.getReadPointer(c);
        float* out = outputMagnitude.getWritePointer(c);
        float* envelope = decayEnvelope.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            float t = g[k] * dry + (1.0f - g[k]) * wet;
            if (residual)
                t = 1.0f - t;
            g[k] = t;
            out[k] = t * x[k];
            const float d = x[k] - envelope[k];
            envelope[k] += std::max(d, 0.0f) + std::min(d, 0.0f) * (1.0f - keep);
        }
        if (!bypass)
            scaleComplex(g, spectrumIn.getReadPointer(c), spectrumIn.getWritePointer(c), bins);
    }
    previousMagnitude.assignCopyOf(inputMagnitude);
    return spectrumIn;
}

Signal32 Dereverberation::computeEmphasisCurve(const std::vector<float>& frequencies) const
{
    return makeEmphasisResponse(frequencies, emphasisBands.read());
}

void Dereverberation::analyzeEarlyReflections(const Signal32& block)
{
    if (longFftSize <= 0 || erHop <= 0 || block.isEmpty())
        return;
    sumChannelsInto(block, erMono);
    erQueue.push(erMono);

    const int longBins = longFftSize / 2 + 1;
    while (erQueue.size() >= longFftSize)
    {
        erQueue.peekInto(erFrame);
        erQueue.skip(erHop);

        float* frame = erFrame.getWritePointer(0);
        multiplyRows(frame, erWindow.getReadPointer(0), frame, longFftSize);
        std::complex<float>* y = erSpectrum.getWritePointer(0);
        erFft.forward(frame, y);
        float* magnitude = erMagnitude.getWritePointer(0);
        getMagnitudes(y, magnitude, longBins);
        float* change = erChange.getWritePointer(0);
        const bool hasPrevious = previousErMagnitude.hasSameShape(erMagnitude);
        const float* previous = hasPrevious ? previousErMagnitude.getReadPointer(0) : nullptr;
        double sumOfSquares = 0.0;
        for (int k = 0; k < longBins; ++k)
        {
            change[k] = hasPrevious ? std::abs(magnitude[k] - previous[k]) : magnitude[k];
            sumOfSquares += static_cast<double>(change[k]) * change[k];
        }
        previousErMagnitude.assignCopyOf(erMagnitude);
        const double q = std::sqrt(sumOfSquares / longBins);
        if (!(q > 0.0))
            continue;

        // The change divided by its smooth envelope over mel bands.
        toMelScale.map(erChange, melBands);
        convolveCentred(melBands.getReadPointer(0), melSmoothed.getWritePointer(0), melBandCount, melSmoother.data(),
                        melKernelTaps);
        fromMelScale.map(melSmoothed, erEnvelope);
        const float* envelope = erEnvelope.getReadPointer(0);
        float* ratio = erRatio.getWritePointer(0);
        for (int k = 0; k < longBins; ++k)
        {
            // Where nothing changed at all the envelope is 0: such a bin measures nothing, so it reads neutral.
            const float r = envelope[k] > 0.0f ? change[k] / envelope[k] : 1.0f;
            ratio[k] = std::isfinite(r) ? std::min(r, largestErRatio) : 1.0f;
        }
        float* phase = erPhase.getWritePointer(0);
        for (int k = 0; k < longBins; ++k)
            phase[k] = std::arg(y[k]);

        const float weight = static_cast<float>(q);
        if (earlyReflectionMagnitudes.isEmpty())
        {
            earlyReflectionMagnitudes.setSize(1, longBins);
            rejectTonalBins(ratio, erOnes.getReadPointer(0), phase, earlyReflectionMagnitudes.getWritePointer(0),
                            longBins);
            erWeight = q;
            continue;
        }
        if (earlyReflectionMagnitudes.getNumFrames() != longBins)
            fitEarlyReflectionMagnitudes();
        float* learnt = earlyReflectionMagnitudes.getWritePointer(0);
        float* measured = erMeasurement.getWritePointer(0);
        rejectTonalBins(ratio, learnt, phase, measured, longBins);
        const float total = static_cast<float>(q + erWeight);
        const float oldWeight = static_cast<float>(erWeight);
        for (int k = 0; k < longBins; ++k)
            learnt[k] = (measured[k] * weight + learnt[k] * oldWeight) / total;
        erWeight += q;
    }
}

void Dereverberation::rejectTonalBins(const float* measurement, const float* previous, float* phase, float* out,
                                      int count) noexcept
{
    constexpr float pi = std::numbers::pi_v<float>;
    for (int k = 1; k < count; k += 2)
        phase[k] = wrapPhase(phase[k] - pi);
    copySamples(measurement, out, count);
    for (int k = 1; k + 1 < count; ++k)
    {
        const float d1 = std::abs(wrapPhase(phase[k] - phase[k - 1]));
        const float d2 = std::abs(wrapPhase(phase[k] - phase[k + 1]));
        if (d1 + d2 < tonalPhaseTolerance)
        {
            out[k - 1] = previous[k - 1];
            out[k] = previous[k];
            out[k + 1] = previous[k + 1];
        }
    }
}

Signal32 Dereverberation::computeEarlyReflectionsBandCurve(const std::vector<float>& frequencies) const
{
    Signal32 curve = makeHighPassResponse(frequencies, erLowCutFrequency.get(), 12.0f, 0.0f);
    curve.multiplyByConstantInPlace(decibelsToGain(erFilterGain.get()));
    curve.multiplyInPlace(makeLowPassResponse(frequencies, erHighCutFrequency.get(), 12.0f, 0.0f));
    return curve;
}

Signal32 Dereverberation::getEarlyReflectionsCurve(bool inverse) const
{
    // The design runs outside the processing lock: the audio thread never waits for it.
    std::lock_guard<std::mutex> design(designLock);
    return makeEarlyReflectionsCurve(copyEarlyReflectionMagnitudes(), inverse);
}

Signal32 Dereverberation::makeEarlyReflectionsCurve(const Signal32& magnitudes, bool inverse) const
{
    const int longBins = longFftSize / 2 + 1;
    if (magnitudes.isEmpty() || longFftSize / 2 <= 0 || magnitudes.getNumFrames() != longBins)
        return {};
    Signal32 curve = clampToRange(magnitudes, 1.0f / erMagnitudeLimit, erMagnitudeLimit);
    if (inverse)
    {
        const Signal32 band = computeEarlyReflectionsBandCurve(longBinFrequencies);
        float* c = curve.getWritePointer(0);
        const float* b = band.getReadPointer(0);
        for (int k = 0; k < longBins; ++k)
            c[k] = (1.0f / c[k]) * b[k] + (1.0f - b[k]);
    }
    PhaseReconstruction reconstruction;
    return reconstruction.makeMinimumPhaseImpulseResponse(curve, longFftSize / 2);
}

int Dereverberation::getEarlyReflectionsLength() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return longFftSize / 2;
}

void Dereverberation::updateEarlyReflectionsFilter()
{
    std::lock_guard<std::mutex> design(designLock);
    std::unique_ptr<FirFilter> built = buildCorrectionFilter();
    // Only the hand-over under the lock; what it takes back is freed here once the lock is let go.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::swap(pendingCorrectionFilter, built);
    correctionFilterPending = true;
}

std::unique_ptr<FirFilter> Dereverberation::buildCorrectionFilter() const
{
    if (erMode.get() != ERCMode::correcting)
        return nullptr;
    // designLock keeps the format put between the copy and the reads below.
    const Signal32 magnitudes = copyEarlyReflectionMagnitudes();
    int channelCount = 0;
    int frames = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        channelCount = inputFormat.getNumChannels();
        frames = std::max(getBlockSize(), 4096);
    }
    const Signal32 h = makeEarlyReflectionsCurve(magnitudes, true);
    if (h.isEmpty())
        return nullptr;
    auto filter = std::make_unique<FirFilter>(h.replicateFirstChannel(channelCount));
    filter->prepare(frames);
    return filter;
}

void Dereverberation::setParameterValue(int index, float value, const void* source, bool notify)
{
    const float before = getParameterValue(index);
    BaseSpectralProcessor::setParameterValue(index, value, source, notify);
    if (getParameterValue(index) != before)
        rebuildAfterWrite(index);
}

void Dereverberation::resetParameter(int index, bool notify, const void* source)
{
    const float before = getParameterValue(index);
    BaseSpectralProcessor::resetParameter(index, notify, source);
    if (getParameterValue(index) != before)
        rebuildAfterWrite(index);
}

void Dereverberation::rebuildAfterWrite(int index)
{
    if (index == enableEmphasisFilterIndex || (index >= lowShelfFrequencyIndex && index <= highShelfSlopeIndex))
    {
        std::lock_guard<std::mutex> design(designLock);
        if (bins == 0)
            return;
        Signal32 curve = makeEmphasisResponse(binFrequencies, emphasisBands.read());
        std::lock_guard<std::recursive_mutex> lock(mutex);
        std::swap(pendingEmphasisCurve, curve);
        emphasisCurvePending = true;
        return;
    }
    if (index == erModeIndex || index == erFilterGainIndex || index == erLowCutFrequencyIndex ||
        index == erHighCutFrequencyIndex)
        updateEarlyReflectionsFilter();
}

bool Dereverberation::hasEarlyReflectionsFilter() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return correctionFilterPending ? pendingCorrectionFilter != nullptr : correctionFilter != nullptr;
}

void Dereverberation::clearEarlyReflectionMagnitudes()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    earlyReflectionMagnitudes.setSize(0, 0);
}

bool Dereverberation::hasEarlyReflectionMagnitudes() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return !earlyReflectionMagnitudes.isEmpty();
}

Signal32 Dereverberation::getEarlyReflectionMagnitudes() const
{
    return copyEarlyReflectionMagnitudes();
}

Signal32 Dereverberation::copyEarlyReflectionMagnitudes() const
{
    return copyOutsideLock(mutex, [this] { return wholeSignal(earlyReflectionMagnitudes); });
}

void Dereverberation::setEarlyReflectionMagnitudes(const Signal32& magnitudes)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (magnitudes.isEmpty())
            // Emptied, not released: learning fills the same storage again without allocating.
            earlyReflectionMagnitudes.setSize(0, 0);
        else
        {
            earlyReflectionMagnitudes = magnitudes.getChannel(0);
            float* m = earlyReflectionMagnitudes.getWritePointer(0);
            for (int k = 0; k < earlyReflectionMagnitudes.getNumFrames(); ++k)
                if (!std::isfinite(m[k]))
                    m[k] = 1.0f;
            fitEarlyReflectionMagnitudes();
        }
    }
    updateEarlyReflectionsFilter();
}

Signal32 Dereverberation::getInputMagnitude() const
{
    return copyOutsideLock(mutex, [this] { return wholeSignal(inputMagnitude); });
}

Signal32 Dereverberation::getOutputMagnitude() const
{
    return copyOutsideLock(mutex, [this] { return wholeSignal(outputMagnitude); });
}

Signal32 Dereverberation::getReverbMagnitude() const
{
    return copyOutsideLock(mutex, [this] { return wholeSignal(reverbMagnitude); });
}
} // namespace kelm::audio
