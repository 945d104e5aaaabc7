#include "dsp/restoration/Denoiser.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/VectorMaths.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/CopyOutsideLock.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <numbers>
#include <utility>

namespace kelm::audio
{
namespace
{
constexpr int overlapFactor = 4;
// The first frame after a reset has no previous level: treat it as a large jump so the gains open at once.
constexpr float firstFrameLevelRatio = 1000.0f;
constexpr float displayFallDbPerSecond = 96.0f;
constexpr double lowestSampleRate = 100.0;
constexpr double highestSampleRate = 1.0e7;

/** Half-life in seconds to the per-frame smoothing coefficient; 0 s follows at once. */
float timeCoefficient(double halfLifeSeconds, int hop, double sampleRate)
{
    const double span = halfLifeSeconds * sampleRate;
    if (span <= 0.0)
        return 1.0f;
    return static_cast<float>(1.0 - std::pow(0.5, hop / span));
}

/** The attack or release state: a new jump takes over at once, smaller values blend in. */
float followJump(float jump, float state, float configured)
{
    jump = std::clamp(jump, 0.0f, 1.0f);
    if (!(jump > state))
        jump = 0.3f * jump + 0.7f * state;
    return std::max(jump, configured);
}
} // namespace

Signal32 resizeByNearest(const Signal32& source, int channels, int length)
{
    Signal32 result;
    resizeByNearestInto(source, channels, length, result);
    return result;
}

void resizeByNearestInto(const Signal32& source, int channels, int length, Signal32& dest)
{
    channels = std::max(channels, 0);
    length = std::max(length, 0);
    dest.setSize(channels, length);
    const int sourceChannels = source.getNumChannels();
    const int sourceLength = source.getNumFrames();
    for (int c = 0; c < channels; ++c)
    {
        float* out = dest.getWritePointer(c);
        if (sourceChannels == 0 || sourceLength == 0)
        {
            zeroSamples(out, length);
            continue;
        }
        const float* in = source.getReadPointer(c % sourceChannels);
        for (int k = 0; k < length; ++k)
            out[k] = in[static_cast<std::int64_t>(k) * sourceLength / length];
    }
}

Denoiser::Denoiser() : emphasisBands(EmphasisParameters::Style::compact)
{
    reduction.configure("Reduction", "dB", {-24.0f, 12.0f}, 0.0f, 1);
    maximumAttenuation.configure("MaximumAttenuation", "dB", {-48.0f, 0.0f}, -48.0f, 1);
    attackTime.configure("AttackTime", "ms", {0.0f, 500.0f}, 50.0f, 0);
    releaseTime.configure("ReleaseTime", "ms", {0.0f, 500.0f}, 50.0f, 0);
    noiseProfileMode.configure("NoiseProfileMode", "", {NoiseProfileMode::adaptive, NoiseProfileMode::learn},
                               NoiseProfileMode::adaptive);
    adaptationTime.configure("AdaptationTime", "s", {0.01f, 5.0f}, 1.0f, 2);
    enableEmphasisFilter.configure("EnableEmphasisFilter", "", false);
    residualMode.configure("ResidualMode", "", false);
    softKnee.configure("SoftKnee", "%", {1.0f, 100.0f}, 50.0f, 1);
    estimationMode.configure("EstimationMode", "", {EstimationMode::broadband, EstimationMode::combined},
                             EstimationMode::broadband);

    parameterTable = {&reduction,        &maximumAttenuation, &attackTime,          &releaseTime,
                      &noiseProfileMode, &adaptationTime,     &enableEmphasisFilter};
    for (int i = 0; i < EmphasisParameters::count; ++i)
        parameterTable.push_back(emphasisBands.get(i));
    for (ProcessorParameter* parameter :
         std::initializer_list<ProcessorParameter*>{&residualMode, &softKnee, &estimationMode})
        parameterTable.push_back(parameter);
    for (int i = 0; i < parameterCount; ++i)
        addParameter(i, parameterTable[static_cast<std::size_t>(i)]);
}

Denoiser::~Denoiser() = default;

int Denoiser::frameSizeFor(double sampleRate)
{
    if (!std::isfinite(sampleRate) || sampleRate < lowestSampleRate || sampleRate > highestSampleRate)
        return 0;
    return nearestPowerOfTwo(static_cast<int>(sampleRate / 25.0));
}

std::string Denoiser::getName() const
{
    return "Calmira";
}

bool Denoiser::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Checked before anything is stored, so a refused format leaves the processor as it was.
    const int channelCount = input.getNumChannels();
    if (channelCount <= 0 || channelCount != outFormat.getNumChannels() || input.sampleRate != outFormat.sampleRate)
        return false;
    const int n = frameSizeFor(input.sampleRate);
    if (n == 0)
        return false;
    if (!BaseSpectralProcessor::setFormats(input, outFormat))
        return false;

    const int hop = n / overlapFactor;
    setFrameSize(n, hop);
    estimator.prepare(input, hop);
    bins = n / 2 + 1;
    estimator.reserve(bins);

    const double sampleRate = input.sampleRate;
    binFrequencies.resize(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        binFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * sampleRate / n);
    sizeBuffers();
    refreshEmphasisCurve();

    const Signal32 window = makeHannWindow(1, bandSmoothingTaps);
    float sum = 0.0f;
    for (int i = 0; i < bandSmoothingTaps; ++i)
        sum += window.getReadPointer(0)[i];
    bandSmoother.resize(bandSmoothingTaps);
    for (int i = 0; i < bandSmoothingTaps; ++i)
        bandSmoother[static_cast<std::size_t>(i)] = window.getReadPointer(0)[i] / sum;
    // Near the ends of the band axis part of the kernel falls outside; weighting by what remains keeps a flat
    // gain curve flat there instead of pulling the lowest and highest bands down.
    bandSmootherNormalisation.resize(melBandCount);
    const int half = (bandSmoothingTaps - 1) / 2;
    for (int b = 0; b < melBandCount; ++b)
    {
        float inside = 0.0f;
        for (int i = 0; i < bandSmoothingTaps; ++i)
            if (b + i - half >= 0 && b + i - half < melBandCount)
                inside += bandSmoother[static_cast<std::size_t>(i)];
        bandSmootherNormalisation[static_cast<std::size_t>(b)] = 1.0f / inside;
    }

    const HertzToMelValueMapping mel;
    const double nyquist = sampleRate / 2.0;
    const double melMax = mel.map(nyquist);
    toMelScale.setup(bins, melBandCount, [&](double x) { return mel.unmap(x * melMax) / nyquist; });
    fromMelScale.setup(melBandCount, bins, [&](double x) { return mel.map(x * nyquist) / melMax; });

    reset();
    return true;
}

void Denoiser::sizeBuffers()
{
    const int channelCount = inputFormat.getNumChannels();
    for (Signal32* s : {&noiseProfile, &profileScratch, &thresholdProfile, &narrowbandMask, &broadbandMask,
                        &smoothedGains, &previousGains, &inputSpectrum})
        s->reserve(channelCount, bins);
    // The emphasis curve is re-evaluated in process when a band moves: into storage sized here.
    emphasisCurve.reserve(1, bins);
    emphasisFactor.reserve(1, bins);
    magnitude.setSize(channelCount, bins);
    phase.setSize(channelCount, bins);
    gains.setSize(channelCount, bins);
    bandGains.setSize(channelCount, bins);
    melGains.setSize(channelCount, melBandCount);
    melSmoothed.setSize(channelCount, melBandCount);
}

void Denoiser::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseSpectralProcessor::reset();
    // Emptied views keep their storage, so the next frame refills them without allocating.
    smoothedGains.setSize(0, 0);
    previousGains.setSize(0, 0);
    inputSpectrum.setSize(0, 0);
    estimator.reset();
    previousLevel = 0.0f;
    attackState = 0.0f;
    releaseState = 0.0f;
    updateThresholdFromCurve();
}

ComplexSignal32 Denoiser::processSpectrum(ComplexSignal32& spectrumIn, const Signal32&, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int channelCount = spectrumIn.getNumChannels();
    const int binCount = spectrumIn.getNumBins();
    // Only frames of the configured shape are processed (the base delivers nothing else); any other passes.
    if (binCount != bins || channelCount != inputFormat.getNumChannels() || bins == 0)
        return spectrumIn;
    magnitude.setSize(channelCount, binCount);
    phase.setSize(channelCount, binCount);
    for (int c = 0; c < channelCount; ++c)
        getMagnitudes(spectrumIn.getReadPointer(c), magnitude.getWritePointer(c), binCount);

    // Every flag is tested and cleared once, so a write during this frame is seen at the next one.
    std::array<bool, parameterCount> changed{};
    for (int i = 0; i < parameterCount; ++i)
        changed[static_cast<std::size_t>(i)] = parameterTable[static_cast<std::size_t>(i)]->testAndClearChanged();
    const auto wasChanged = [&changed](int index) { return changed[static_cast<std::size_t>(index)]; };

    const NoiseProfileMode profileMode = noiseProfileMode.get();
    if (wasChanged(estimationModeIndex) || wasChanged(noiseProfileModeIndex) || wasChanged(adaptationTimeIndex))
    {
        if (profileMode == NoiseProfileMode::adaptive)
            estimator.setMode(estimationMode.get() == EstimationMode::combined ? NoiseEstimator::adaptiveCombinedMode
                                                                               : NoiseEstimator::adaptiveBroadbandMode,
                              adaptationTime.get());
        else if (profileMode == NoiseProfileMode::learn)
            estimator.setMode(NoiseEstimator::learnMode, adaptationTime.get());
        if (wasChanged(estimationModeIndex) || wasChanged(noiseProfileModeIndex))
            estimator.reset();
    }

    // A frozen profile never reads the estimator, and leaving frozen mode restarts it (the mode's changed flag),
    // so nothing it would learn meanwhile survives: it is not fed at all.
    const bool feedEstimator = profileMode != NoiseProfileMode::frozen;
    // Only the tonal test reads phases: an arctangent per bin is spared in the modes without it.
    const int estimatorMode = estimator.getMode();
    if (feedEstimator &&
        (estimatorMode == NoiseEstimator::adaptiveBroadbandMode || estimatorMode == NoiseEstimator::historyMode))
        for (int c = 0; c < channelCount; ++c)
        {
            const std::complex<float>* z = spectrumIn.getReadPointer(c);
            float* p = phase.getWritePointer(c);
            for (int k = 0; k < binCount; ++k)
                p[k] = approximateAtan2(z[k].imag(), z[k].real());
        }

    if (feedEstimator)
    {
        estimator.update(magnitude, phase);
        noiseProfile.assignCopyOf(estimator.getEstimate());
        updateThresholdFromCurve();
    }

    bool emphasisChanged = wasChanged(enableEmphasisFilterIndex);
    for (int i = lowShelfFrequencyIndex; i <= highShelfSlopeIndex; ++i)
        emphasisChanged = emphasisChanged || wasChanged(i);
    if (wasChanged(reductionIndex) || emphasisChanged)
    {
        if (emphasisChanged && enableEmphasisFilter.get() && emphasisBands.read() != emphasisSettings)
            refreshEmphasisCurve();
        updateThresholdFromCurve();
    }

    if (!noiseProfile.hasSameShape(magnitude))
    {
        resizeByNearestInto(noiseProfile, channelCount, binCount, profileScratch);
        std::swap(noiseProfile, profileScratch);
        updateThresholdFromCurve();
    }

    // The estimator so sees each frame twice (and reuses what it derived from the frame the first time).
    if (feedEstimator)
        estimator.update(magnitude, phase, FrameRepeat::sameFrame);

    if (profileMode != NoiseProfileMode::learn && !bypass)
        reduceNoise(spectrumIn);

    if (inputSpectrum.hasSameShape(magnitude))
    {
        const double hop = static_cast<double>(getHopSize());
        const float fall =
            static_cast<float>(std::pow(10.0, -(hop * displayFallDbPerSecond / inputFormat.sampleRate) / 20.0));
        for (int c = 0; c < channelCount; ++c)
        {
            const float* m = magnitude.getReadPointer(c);
            float* shown = inputSpectrum.getWritePointer(c);
            for (int k = 0; k < binCount; ++k)
            {
                const float d = m[k] - shown[k];
                const float next = shown[k] + (maximumOf(d, 0.0f) + (1.0f - fall) * minimumOf(d, 0.0f));
                // After long silence the fall would reach denormal numbers, which are slow to compute with.
                shown[k] = selectFloat(next < 1e-30f, 0.0f, next);
            }
        }
    }
    else
        inputSpectrum.assignCopyOf(magnitude);
    return spectrumIn;
}

void Denoiser::reduceNoise(ComplexSignal32& spectrumIn)
{
    const int channelCount = magnitude.getNumChannels();
    const int binCount = magnitude.getNumFrames();
    if (!thresholdProfile.hasSameShape(magnitude))
        return;

    double levelSum = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        for (int k = 0; k < binCount; ++k)
            levelSum += m[k];
    }
    const float level = static_cast<float>(levelSum);
    if (level == 0.0f)
    {
        // A silent frame (the first primer after a reset lies wholly outside the window) comes out silent
        // whatever the gains; letting it set them would start every stream with the gate closed and fade the
        // audio in over the attack time.
        previousLevel = 0.0f;
        return;
    }
    const float ratio = previousLevel > 0.0f ? level / previousLevel : firstFrameLevelRatio;
    previousLevel = level;

    const int hop = getHopSize();
    const double sampleRate = inputFormat.sampleRate;
    const float attackCoefficient = timeCoefficient(attackTime.get() / 1000.0, hop, sampleRate);
    const float releaseCoefficient = timeCoefficient(releaseTime.get() / 1000.0, hop, sampleRate);
    attackState = followJump(ratio - 1.0f, attackState, attackCoefficient);
    releaseState = followJump(1.0f - ratio, releaseState, releaseCoefficient);

    // The knee is centred where the magnitude is kneePosition times the threshold (about +9 dB at 50 %).
    const float steepness = 100.0f / softKnee.get();
    const float kneePosition = std::numbers::sqrt2_v<float> * (1.0f + 2.0f / steepness);
    const float floor = decibelsToGain(maximumAttenuation.get());
    gains.setSize(channelCount, binCount);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        const float* t = thresholdProfile.getReadPointer(c);
        float* g = gains.getWritePointer(c);
        for (int k = 0; k < binCount; ++k)
        {
            const float open = approximateHalfTanhStep(steepness * (m[k] / (kneePosition * t[k]) - 1.0f));
            g[k] = open + floor * (1.0f - open);
        }
    }

    // Frequency smoothing on the mel bands, except at the narrow peaks of the profile, which keep their own gains.
    toMelScale.map(gains, melGains);
    for (int c = 0; c < channelCount; ++c)
    {
        float* smoothed = melSmoothed.getWritePointer(c);
        convolveCentred(melGains.getReadPointer(c), smoothed, melBandCount, bandSmoother.data(), bandSmoothingTaps);
        for (int b = 0; b < melBandCount; ++b)
            smoothed[b] *= bandSmootherNormalisation[static_cast<std::size_t>(b)];
    }
    fromMelScale.map(melSmoothed, bandGains);
    for (int c = 0; c < channelCount; ++c)
    {
        float* g = gains.getWritePointer(c);
        const float* band = bandGains.getReadPointer(c);
        const float* narrow = narrowbandMask.getReadPointer(c);
        const float* broad = broadbandMask.getReadPointer(c);
        for (int k = 0; k < binCount; ++k)
            g[k] = narrow[k] * g[k] + broad[k] * band[k];
    }

    if (smoothedGains.hasSameShape(gains) && previousGains.hasSameShape(gains))
    {
        for (int c = 0; c < channelCount; ++c)
        {
            const float* combined = gains.getReadPointer(c);
            const float* previous = previousGains.getReadPointer(c);
            float* s = smoothedGains.getWritePointer(c);
            for (int k = 0; k < binCount; ++k)
            {
                const float d = 0.5f * (combined[k] + previous[k]) - s[k];
                s[k] += attackState * std::max(d, 0.0f) + releaseState * std::min(d, 0.0f);
            }
        }
    }
    else
        smoothedGains.assignCopyOf(gains);
    previousGains.assignCopyOf(gains);

    // Scaling the complex bin by the gain keeps its phase: the same as rebuilding it from the new magnitude.
    const bool residual = residualMode.get();
    for (int c = 0; c < channelCount; ++c)
    {
        const float* s = smoothedGains.getReadPointer(c);
        std::complex<float>* z = spectrumIn.getWritePointer(c);
        for (int k = 0; k < binCount; ++k)
            z[k] *= residual ? 1.0f - s[k] : s[k];
    }
}

void Denoiser::updateThresholdProfile()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (enableEmphasisFilter.get())
        refreshEmphasisCurve();
    updateThresholdFromCurve();
}

void Denoiser::updateThresholdFromCurve()
{
    const int channelCount = noiseProfile.getNumChannels();
    const int binCount = noiseProfile.getNumFrames();
    if (channelCount == 0)
        return;
    thresholdProfile.setSize(channelCount, binCount);
    // A curve of another length belongs to a frame shape the profile is not fitted to yet; the fit at the next
    // frame recomputes the threshold with it.
    const bool emphasis = enableEmphasisFilter.get() && emphasisCurve.getNumFrames() == binCount;
    const float scale = decibelsToGain(reduction.get());
    for (int c = 0; c < channelCount; ++c)
    {
        const float* p = noiseProfile.getReadPointer(c);
        const float* e = emphasis ? emphasisCurve.getReadPointer(0) : nullptr;
        float* t = thresholdProfile.getWritePointer(c);
        if (emphasis)
            for (int k = 0; k < binCount; ++k)
                t[k] = maximumOf(minimumThreshold, e[k] * p[k] * scale);
        else
            for (int k = 0; k < binCount; ++k)
                t[k] = maximumOf(minimumThreshold, p[k] * scale);
    }

    if (binCount == 0)
        return;
    narrowbandMask.setSize(channelCount, binCount);
    broadbandMask.setSize(channelCount, binCount);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* p = noiseProfile.getReadPointer(c);
        float* narrow = narrowbandMask.getWritePointer(c);
        float* broad = broadbandMask.getWritePointer(c);
        // The peaks first (1.0 or 0.0 in broad, used as scratch), then each bin is narrow where it or a neighbour
        // is a peak: two passes that vectorise, instead of one with scattered stores.
        zeroSamples(broad, binCount);
        for (int j = 1; j + 1 < binCount; ++j)
            broad[j] =
                static_cast<float>((p[j] > maximumOf(p[j - 1], p[j + 1])) & (p[j] > 0.6f * (p[j - 1] + p[j + 1])));
        zeroSamples(narrow, binCount);
        for (int k = 1; k + 1 < binCount; ++k)
            narrow[k] = maximumOf(maximumOf(broad[k - 1], broad[k]), broad[k + 1]);
        if (binCount >= 3)
        {
            narrow[0] = broad[1];
            narrow[binCount - 1] = broad[binCount - 2];
        }
        for (int k = 0; k < binCount; ++k)
            broad[k] = 1.0f - narrow[k];
    }
}

void Denoiser::refreshEmphasisCurve()
{
    emphasisSettings = emphasisBands.read();
    writeEmphasisResponse(binFrequencies, emphasisSettings, emphasisCurve, emphasisFactor);
}

Signal32 Denoiser::computeEmphasisCurve(const std::vector<float>& frequencies) const
{
    return makeEmphasisResponse(frequencies, emphasisBands.read());
}

Signal32 Denoiser::getNoiseProfile(bool threshold) const
{
    return copyOutsideLock(mutex, [&] { return wholeSignal(threshold ? thresholdProfile : noiseProfile); });
}

bool Denoiser::setNoiseProfile(const Signal32& profile)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Storage for both this shape and the frame shape, so neither this profile nor its fit at the next frame
    // makes the audio thread allocate.
    const int channelCount = std::max(profile.getNumChannels(), inputFormat.getNumChannels());
    const int frames = std::max(profile.getNumFrames(), bins);
    for (Signal32* s : {&noiseProfile, &profileScratch, &thresholdProfile, &narrowbandMask, &broadbandMask})
        s->reserve(channelCount, frames);
    noiseProfile.assignCopyOf(profile);
    updateThresholdProfile();
    return true;
}

Signal32 Denoiser::getInputSpectrum() const
{
    return copyOutsideLock(mutex, [this] { return wholeSignal(inputSpectrum); });
}
} // namespace kelm::audio
