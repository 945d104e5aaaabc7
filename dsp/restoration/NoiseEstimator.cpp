#include "dsp/restoration/NoiseEstimator.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/VectorMaths.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/SimdDispatch.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace kelm::audio
{
namespace
{
constexpr float pi = 3.1415927f;
constexpr float noiseTonalPhaseTolerance = 0.2f;
constexpr float initialVariance = 22.09f; // 4.7 dB squared
constexpr float minimumDeviationDb = 4.7f;
constexpr float maximumSquaredDeviation = 56.0f;
// 10^0.94 undoes the 4 x 4.7 dB taken off at the floor deviation, so steady noise keeps its mean level.
const float deviationOffset = std::pow(10.0f, 0.94f);
const float decibelToExponent = static_cast<float>(std::numbers::ln10 / 20.0);

/** wrapPhase in a form that vectorises: the quotient by 2 pi as a product with 1 / (2 pi), rounded to the nearest
    integer (ties to even) by adding and removing 1.5 x 2^52 (exact below 2^51). It differs from wrapPhase only for
    x within about 10^-15 of an odd multiple of pi, where the result is -pi instead of pi or the other way round,
    which no tonal decision (|d1| + |d2| < 0.2) can tell apart. */
inline float wrapPhaseVectorised(float x)
{
    constexpr double roundedTwoPi = static_cast<double>(6.28318530717958647692f);
    constexpr double roundingShift = 6755399441055744.0;
    constexpr double inverseTwoPi = 1.0 / roundedTwoPi;
    const double q = static_cast<double>(x) * inverseTwoPi;
    const double k = (q + roundingShift) - roundingShift;
    return static_cast<float>(static_cast<double>(x) - k * roundedTwoPi);
}

bool coversShape(const Signal32& candidate, const Signal32& shape)
{
    return candidate.getNumChannels() >= shape.getNumChannels() && candidate.getNumFrames() >= shape.getNumFrames();
}
#ifdef KELM_SIMD_X86
/** The interior of convolveCentred from output b on, sixteen outputs at a time; returns where it stopped. Each sum
    runs over the taps in order from 0 with separate products and sums, as the plain loop does: the same bits. */
KELM_TARGET_AVX2 int convolveInteriorAvx2(const float* in, float* out, int b, int interiorEnd, const float* kernel,
                                          int taps, int half) noexcept
{
    for (; b + 16 <= interiorEnd; b += 16)
    {
        __m256 low = _mm256_setzero_ps();
        __m256 high = _mm256_setzero_ps();
        for (int i = 0; i < taps; ++i)
        {
            const __m256 weight = _mm256_set1_ps(kernel[i]);
            const float* source = in + b + i - half;
            low = _mm256_add_ps(low, _mm256_mul_ps(weight, _mm256_loadu_ps(source)));
            high = _mm256_add_ps(high, _mm256_mul_ps(weight, _mm256_loadu_ps(source + 8)));
        }
        _mm256_storeu_ps(out + b, low);
        _mm256_storeu_ps(out + b + 8, high);
    }
    return b;
}
#endif
} // namespace

void convolveCentred(const float* in, float* out, int count, const float* kernel, int taps) noexcept
{
    const int half = (taps - 1) / 2;
    const auto convolveAt = [&](int b)
    {
        // Only the taps whose input index lies inside [0, count) contribute.
        const int first = std::max(0, half - b);
        const int last = std::min(taps, count + half - b);
        float sum = 0.0f;
        for (int i = first; i < last; ++i)
            sum += kernel[i] * in[b + i - half];
        out[b] = sum;
    };
    // Where every tap falls inside, eight outputs at a time (vectorised); each sum still runs over the taps in
    // order from 0, so the result is the same to the bit.
    constexpr int chunk = 8;
    const int interiorEnd = std::max(half, count + half - taps + 1);
    int b = 0;
    for (; b < std::min(half, count); ++b)
        convolveAt(b);
#ifdef KELM_SIMD_X86
    if (getSimdLevel() == SimdLevel::avx2)
        b = convolveInteriorAvx2(in, out, b, interiorEnd, kernel, taps, half);
#endif
    for (; b + chunk <= interiorEnd; b += chunk)
    {
        float sums[chunk] = {};
        for (int i = 0; i < taps; ++i)
            for (int k = 0; k < chunk; ++k)
                sums[k] += kernel[i] * in[b + k + i - half];
        for (int k = 0; k < chunk; ++k)
            out[b + k] = sums[k];
    }
    for (; b < count; ++b)
        convolveAt(b);
}

NoiseEstimator::NoiseEstimator()
{
    const Signal32 window = makeHannWindow(1, smoothingTaps);
    const float* w = window.getReadPointer(0);
    float sum = 0.0f;
    for (int i = 0; i < smoothingTaps; ++i)
        sum += w[i];
    smoothingKernel.resize(smoothingTaps);
    for (int i = 0; i < smoothingTaps; ++i)
        smoothingKernel[static_cast<std::size_t>(i)] = w[i] / sum;
    historyHeap.reserve(historyLength + 1);
}

void NoiseEstimator::prepare(const AudioFormat& newFormat, int newHop)
{
    format = newFormat;
    hop = newHop;
}

void NoiseEstimator::reserve(int bins)
{
    const int channels = format.getNumChannels();
    for (Signal32* s : {&estimate, &meanLevel, &levelVariance, &deviations, &adjustedPhase, &tonalBins,
                        &maskedMagnitude, &tonalFree, &frameLevels})
        s->reserve(channels, bins);
}

void NoiseEstimator::setMode(int newMode, float timeConstantSeconds)
{
    hasTonalFree = false;
    hasFrameLevels = false;
    mode = newMode;
    timeConstant = timeConstantSeconds;
}

void NoiseEstimator::reset()
{
    frameCount = 0;
    elapsed = 0.0f;
    hasTonalFree = false;
    hasFrameLevels = false;
    estimatePending = false;
    // Emptied views keep their storage for the next run.
    estimate.setSize(0, 0);
    meanLevel.setSize(0, 0);
    levelVariance.setSize(0, 0);
}

void NoiseEstimator::update(const Signal32& magnitude, const Signal32& phase, FrameRepeat repeat)
{
    switch (mode)
    {
    case learnMode:
        learn(magnitude);
        break;
    case adaptiveBroadbandMode:
    case adaptiveCombinedMode:
        adapt(magnitude, phase, repeat);
        break;
    case historyMode:
        addToHistory(magnitude, phase);
        break;
    default:
        break;
    }
}

void NoiseEstimator::restartOnShapeChange(const Signal32& frame)
{
    if (!estimate.isEmpty() && !estimate.hasSameShape(frame))
        reset();
}

void NoiseEstimator::learn(const Signal32& magnitude)
{
    restartOnShapeChange(magnitude);
    // A switch from an adaptive mode without a reset goes on from the adaptive estimate.
    resolvePendingEstimate();
    if (frameCount == 0)
        estimate.assignCopyOf(magnitude);
    else
    {
        const float keep = static_cast<float>(frameCount) / static_cast<float>(frameCount + 1);
        const float add = 1.0f / static_cast<float>(frameCount + 1);
        const int bins = magnitude.getNumFrames();
        for (int c = 0; c < magnitude.getNumChannels(); ++c)
        {
            float* e = estimate.getWritePointer(c);
            const float* m = magnitude.getReadPointer(c);
            for (int k = 0; k < bins; ++k)
                e[k] = e[k] * keep + m[k] * add;
        }
    }
    ++frameCount;
}

void NoiseEstimator::adapt(const Signal32& magnitude, const Signal32& phase, FrameRepeat repeat)
{
    restartOnShapeChange(magnitude);
    const bool sameFrame = repeat == FrameRepeat::sameFrame;
    if (!sameFrame)
    {
        hasTonalFree = false;
        hasFrameLevels = false;
    }
    const Signal32* x = &magnitude;
    if (mode == adaptiveBroadbandMode)
    {
        if (!hasTonalFree || !tonalFree.hasSameShape(magnitude))
            removeTonalComponentsInto(magnitude, phase, tonalFree);
        hasTonalFree = true;
        x = &tonalFree;
    }

    const double sampleRate = format.sampleRate;
    if (estimate.isEmpty())
        estimate.assignCopyOf(*x);
    else
    {
        // The half-life never exceeds the audio seen, so the first seconds adapt quickly.
        const double halfLife = std::min(timeConstant, elapsed);
        const double span = halfLife * sampleRate;
        const float c = span > 0.0 && hop > 0 ? static_cast<float>(1.0 - std::pow(0.5, hop / span)) : 1.0f;
        const bool tracking = !meanLevel.isEmpty() && meanLevel.hasSameShape(*x);
        if (!tracking)
        {
            meanLevel.setSize(x->getNumChannels(), x->getNumFrames());
            levelVariance.setSize(x->getNumChannels(), x->getNumFrames());
        }
        const int bins = x->getNumFrames();
        const bool levelsKnown = hasFrameLevels && frameLevels.hasSameShape(*x);
        if (!levelsKnown)
        {
            frameLevels.setSize(x->getNumChannels(), bins);
            for (int ch = 0; ch < x->getNumChannels(); ++ch)
            {
                const float* in = x->getReadPointer(ch);
                float* levels = frameLevels.getWritePointer(ch);
                for (int k = 0; k < bins; ++k)
                    levels[k] = approximateGainToDecibels(maximumOf(in[k], minimumLevel));
            }
            hasFrameLevels = true;
        }
        for (int ch = 0; ch < x->getNumChannels(); ++ch)
        {
            const float* levels = frameLevels.getReadPointer(ch);
            float* mean = meanLevel.getWritePointer(ch);
            float* variance = levelVariance.getWritePointer(ch);
            if (tracking)
                for (int k = 0; k < bins; ++k)
                {
                    const float level = levels[k];
                    mean[k] = (1.0f - c) * mean[k] + c * level;
                    const float deviation = level - mean[k];
                    variance[k] =
                        (1.0f - c) * variance[k] + c * minimumOf(deviation * deviation, maximumSquaredDeviation);
                }
            else
                for (int k = 0; k < bins; ++k)
                {
                    mean[k] = levels[k];
                    variance[k] = initialVariance;
                }
        }
        // The estimate follows from the levels when it is read: the noise reducer feeds each frame twice and reads
        // the estimate after the first update only.
        estimatePending = true;
    }
    if (sampleRate > 0.0)
        elapsed += static_cast<float>(static_cast<double>(hop) / sampleRate);
}

void NoiseEstimator::addToHistory(const Signal32& magnitude, const Signal32& phase)
{
    if (!historyHeap.empty() && !historyHeap.front().frame.hasSameShape(magnitude))
    {
        for (HistoryEntry& entry : historyHeap)
            spareFrames.push_back(std::move(entry.frame));
        historyHeap.clear();
    }

    HistoryEntry entry;
    if (!spareFrames.empty())
    {
        entry.frame = std::move(spareFrames.back());
        spareFrames.pop_back();
    }
    removeTonalComponentsInto(magnitude, phase, entry.frame);
    double sum = 0.0;
    for (int c = 0; c < entry.frame.getNumChannels(); ++c)
    {
        const float* row = entry.frame.getReadPointer(c);
        for (int k = 0; k < entry.frame.getNumFrames(); ++k)
            sum += row[k];
    }
    entry.key = static_cast<float>(sum);

    const auto byKey = [](const HistoryEntry& a, const HistoryEntry& b) { return a.key < b.key; };
    historyHeap.push_back(std::move(entry));
    std::push_heap(historyHeap.begin(), historyHeap.end(), byKey);
    while (historyHeap.size() > static_cast<std::size_t>(historyLength))
    {
        std::pop_heap(historyHeap.begin(), historyHeap.end(), byKey);
        spareFrames.push_back(std::move(historyHeap.back().frame));
        historyHeap.pop_back();
    }
}

void NoiseEstimator::resolvePendingEstimate()
{
    if (!estimatePending)
        return;
    estimatePending = false;
    const int bins = meanLevel.getNumFrames();
    deviations.setSize(1, bins);
    // Two passes per channel so that each vectorises: the square roots of the variances, then the estimate.
    float* sigma = deviations.getWritePointer(0);
    for (int ch = 0; ch < meanLevel.getNumChannels(); ++ch)
    {
        const float* mean = meanLevel.getReadPointer(ch);
        float* e = estimate.getWritePointer(ch);
        squareRoots(levelVariance.getReadPointer(ch), sigma, bins);
        for (int k = 0; k < bins; ++k)
        {
            const float deviation = maximumOf(sigma[k], minimumDeviationDb);
            e[k] = approximateExp(decibelToExponent * (mean[k] - 4.0f * deviation)) * deviationOffset;
        }
    }
}

Signal32 NoiseEstimator::getEstimate()
{
    resolvePendingEstimate();
    if (mode == historyMode && !historyHeap.empty())
    {
        estimate.assignCopyOf(historyHeap.front().frame);
        const int bins = estimate.getNumFrames();
        for (std::size_t i = 1; i < historyHeap.size(); ++i)
            for (int c = 0; c < estimate.getNumChannels(); ++c)
            {
                float* e = estimate.getWritePointer(c);
                const float* f = historyHeap[i].frame.getReadPointer(c);
                for (int k = 0; k < bins; ++k)
                    e[k] += f[k];
            }
        const float count = static_cast<float>(historyHeap.size());
        for (int c = 0; c < estimate.getNumChannels(); ++c)
        {
            float* e = estimate.getWritePointer(c);
            for (int k = 0; k < bins; ++k)
                e[k] /= count;
        }
        for (HistoryEntry& entry : historyHeap)
            spareFrames.push_back(std::move(entry.frame));
        historyHeap.clear();
    }
    return estimate;
}

Signal32 NoiseEstimator::removeTonalComponents(const Signal32& magnitude, const Signal32& phase)
{
    Signal32 out;
    removeTonalComponentsInto(magnitude, phase, out);
    return out;
}

void NoiseEstimator::removeTonalComponentsInto(const Signal32& magnitude, const Signal32& phase, Signal32& out)
{
    const int channels = magnitude.getNumChannels();
    const int bins = magnitude.getNumFrames();
    out.setSize(channels, bins);
    maskedMagnitude.setSize(1, bins);
    const bool tonalTest = coversShape(phase, magnitude);
    if (tonalTest)
    {
        adjustedPhase.setSize(1, bins);
        tonalBins.setSize(1, bins);
    }

    for (int c = 0; c < channels; ++c)
    {
        float* masked = maskedMagnitude.getWritePointer(0);
        copySamples(magnitude.getReadPointer(c), masked, bins);
        if (tonalTest)
        {
            // The analysis window sits in the middle of the frame, which turns the phase of every odd bin by pi.
            const float* ph = phase.getReadPointer(c);
            float* adjusted = adjustedPhase.getWritePointer(0);
            for (int k = 0; k < bins; ++k)
            {
                const float turned = wrapPhaseVectorised(ph[k] - pi);
                adjusted[k] = selectFloat((k & 1) != 0, turned, ph[k]);
            }
            // The test for every bin first (vectorised), then the zeroing; decisions read the phases only, so
            // zeroing does not change later ones.
            float* tonal = tonalBins.getWritePointer(0);
            for (int k = 1; k + 1 < bins; ++k)
            {
                const float d1 = wrapPhaseVectorised(adjusted[k] - adjusted[k - 1]);
                const float d2 = wrapPhaseVectorised(adjusted[k] - adjusted[k + 1]);
                tonal[k] = static_cast<float>(std::abs(d1) + std::abs(d2) < noiseTonalPhaseTolerance);
            }
            for (int k = 1; k + 1 < bins; ++k)
                if (tonal[k] != 0.0f)
                    masked[k - 1] = masked[k] = masked[k + 1] = 0.0f;
        }
        convolveCentred(masked, out.getWritePointer(c), bins, smoothingKernel.data(), smoothingTaps);
    }
}
} // namespace kelm::audio
