/*
 * Finds clicks and crackle as peaks in a whitened copy of each frame's spectrum and rebuilds the
 * marked samples, with an optional limit on how fast low-frequency magnitudes may rise.
 * processSpectrum drives the stages in a fixed order: tonal peaks, detection signal, defect mask,
 * thump limit, then reconstruction channel by channel. The stages hand their results on through
 * member buffers that setFormats sizes, and some scratch rows serve several stages in turn. The
 * previous magnitudes and a decaying detection peak carry over between frames; the counters are
 * shared with getDetectionRates under a mutex of their own.
 */
#include "dsp/restoration/Declicker.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelm::audio
{
namespace
{
constexpr int iterationCount = 8;

/** Element count / 2 of the row sorted in descending order (the lower middle value for an even count). */
float median(const float* values, int count, std::vector<float>& scratch)
{
    scratch.assign(values, values + count);
    return selectDescending(scratch.data(), count, count / 2);
}

/** 0.5^(1 / (halfLifeMs / 1000 x rate)): a peak halves every half-life; 0 for a half-life of 0. */
float halvingCoefficient(float halfLifeMs, double sampleRate)
{
    // A skew of 100 or -100 makes one of the two half-lives 0. The coefficient 0 then stops the
    // envelope from spreading in that direction, and the division below never sees a 0.
    if (!(halfLifeMs > 0.0f))
        return 0.0f;
    return static_cast<float>(std::pow(0.5, 1.0 / (static_cast<double>(halfLifeMs) / 1000.0 * sampleRate)));
}
} // namespace

Declicker::Declicker()
{
    enableDecrackle.configure("EnableDecrackle", "", true);
    crackleSensitivity.configure("CrackleSensitivity", "%", {0.0f, 100.0f}, 50.0f, 1);
    enableDeclick.configure("EnableDeclick", "", true);
    clickSensitivity.configure("ClickSensitivity", "%", {0.0f, 100.0f}, 50.0f, 1);
    clickExpand.configure("ClickExpand", "ms", {0.1f, 5.0f}, 1.0f, 1);
    clickTimeSkew.configure("ClickTimeSkew", "ms", {-100.0f, 100.0f}, 1.0f, 1);
    enableDethump.configure("EnableDethump", "", false);
    thumpSensitivity.configure("ThumpSensitivity", "%", {0.0f, 100.0f}, 50.0f, 1);
    thumpCutOff.configure("ThumpCutOff", "Hz", {20.0f, 350.0f}, 200.0f, 1);
    residualMode.configure("ResidualMode", "", false);

    addParameter(enableDecrackleIndex, &enableDecrackle);
    addParameter(crackleSensitivityIndex, &crackleSensitivity);
    addParameter(enableDeclickIndex, &enableDeclick);
    addParameter(clickSensitivityIndex, &clickSensitivity);
    addParameter(clickExpandIndex, &clickExpand);
    addParameter(clickTimeSkewIndex, &clickTimeSkew);
    addParameter(enableDethumpIndex, &enableDethump);
    addParameter(thumpSensitivityIndex, &thumpSensitivity);
    addParameter(thumpCutOffIndex, &thumpCutOff);
    addParameter(residualModeIndex, &residualMode);

    // Starts the first rate interval here; left at 0, the first query would divide its counts by
    // the whole time since the clock's epoch.
    lastRateQuery = nowTicks();
}

Declicker::~Declicker() = default;

std::string Declicker::getName() const
{
    return "Pristel";
}

std::int64_t Declicker::nowTicks()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Declicker::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard lock(mutex);
    if (!setRepairFormats(input, outFormat, 25.0))
        return false;

    // A Hann kernel of about 0.16 ms (odd, so it is centred) softens the edges of the reconstructed regions.
    int kernelLength = static_cast<int>(std::nearbyint(0.00016 * sampleRate));
    if (kernelLength % 2 == 0)
        ++kernelLength;
    const Signal32 kernel = makeHannWindow(1, kernelLength);
    double kernelSum = 0.0;
    for (int i = 0; i < kernelLength; ++i)
        kernelSum += kernel.getReadPointer(0)[i];
    smoothingKernel.resize(static_cast<std::size_t>(kernelLength));
    for (int i = 0; i < kernelLength; ++i)
        smoothingKernel[static_cast<std::size_t>(i)] = static_cast<float>(kernel.getReadPointer(0)[i] / kernelSum);

    prepareBuffers();
    startFrames();
    return true;
}

void Declicker::prepareBuffers()
{
    const int c = channelCount;
    magnitude = Signal32(c, binCount);
    unitPhase = ComplexSignal32(c, binCount);
    tonalMask = Signal32(c, binCount);
    detection = Signal32(c, frameLength);
    envelope = Signal32(c, frameLength);
    keepMask = Signal32(c, frameLength);
    limitedMagnitude = Signal32(c, binCount);
    previousMagnitude = Signal32(c, binCount);
    limitedFrame = Signal32(c, frameLength);
    tonalPart = Signal32(1, frameLength);
    defectSpectrum = Signal32(1, binCount);
    estimate = ComplexSignal32(c, binCount);
    scratchSpectrum = ComplexSignal32(1, binCount);
    scratchFrame = Signal32(1, frameLength);
    medianScratch.reserve(static_cast<std::size_t>(frameLength));
    marked.assign(static_cast<std::size_t>(c), 0);
}

void Declicker::reset()
{
    std::lock_guard lock(mutex);
    BaseSpectralProcessor::reset();
    // Without this the first frame after a reset could be limited against magnitudes from before
    // it.
    hasPreviousMagnitude = false;
    detectionPeak = 0.0f;
    // The detection mutex is taken inside the processor mutex, the same order as in detectDefects;
    // getDetectionRates holds only the detection mutex, so the two cannot deadlock.
    std::lock_guard detectionLock(detectionMutex);
    clickCount = 0;
    crackleCount = 0;
}

void Declicker::getDetectionRates(float& clicksPerSecond, float& cracklesPerSecond)
{
    std::lock_guard lock(detectionMutex);
    const std::int64_t now = nowTicks();
    const double elapsed = static_cast<double>(now - lastRateQuery) / 10'000'000.0;
    const int numChannels = channelCount.load();
    clicksPerSecond = 0.0f;
    cracklesPerSecond = 0.0f;
    if (elapsed > 0.0 && numChannels > 0)
    {
        // Every sample is examined in four frames, and each channel counts on its own.
        const double examinations = static_cast<double>(numChannels) * 4.0 * elapsed;
        // For example, 80 clicks in 0.5 s of stereo give 80 / (2 x 4 x 0.5) = 20 per second.
        clicksPerSecond = static_cast<float>(clickCount / examinations);
        cracklesPerSecond = static_cast<float>(crackleCount / examinations);
    }
    lastRateQuery = now;
    clickCount = 0;
    crackleCount = 0;
}

int Declicker::getClickCount() const
{
    std::lock_guard lock(detectionMutex);
    return clickCount;
}

int Declicker::getCrackleCount() const
{
    std::lock_guard lock(detectionMutex);
    return crackleCount;
}

ComplexSignal32 Declicker::processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass)
{
    if (bypass)
        return spectrumIn;
    const int numChannels = channelCount.load();
    const int n = frameLength;
    const int bins = binCount;

    // The absolute maximum: a quiet frame lying wholly below zero (a negative DC offset) still has clicks to repair.
    float largest = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            largest = std::max(largest, std::abs(x[i]));
    }
    if (!(largest >= 1e-10f))
        return spectrumIn;

    for (int c = 0; c < numChannels; ++c)
        getMagnitudesAndDirections(spectrumIn.getReadPointer(c), magnitude.getWritePointer(c),
                                   unitPhase.getWritePointer(c), bins);

    findTonalPeaks();
    computeDetectionSignal();
    detectDefects();

    float detectionMaximum = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* d = detection.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            detectionMaximum = std::max(detectionMaximum, d[i]);
    }
    // The peak loses a tenth per frame, so it stays above half its value for six more frames
    // (0.9^6 = 0.53) and thump limiting can outlast the impulse that triggered it. The channels
    // share one peak.
    detectionPeak = std::max(0.9f * detectionPeak, detectionMaximum);

    const bool limited = limitThumps();
    // The limited magnitudes are stored, not the raw ones, so the allowed rise builds on what was
    // let through: 1, 1.2, 1.44. The copy has to follow limitThumps, which would otherwise compare
    // the frame with itself.
    for (int c = 0; c < numChannels; ++c)
        copySamples(limitedMagnitude.getReadPointer(c), previousMagnitude.getWritePointer(c), bins);
    hasPreviousMagnitude = true;

    for (int c = 0; c < numChannels; ++c)
    {
        // After thump limiting the kept samples must come from the limited frame, or putting them
        // back would restore the thump.
        const float* y = limited ? limitedFrame.getReadPointer(c) : frame.getReadPointer(c);
        const std::complex<float>* x = spectrumIn.getReadPointer(c);
        const float* p = tonalMask.getReadPointer(c);
        const float* m = keepMask.getReadPointer(c);
        const float* limitedRow = limitedMagnitude.getReadPointer(c);
        const std::complex<float>* u = unitPhase.getReadPointer(c);
        std::complex<float>* g = estimate.getWritePointer(c);
        scaleComplex(limitedRow, u, g, bins);
        // Without a marked region the kept samples fill every sample the synthesis window passes, so the
        // iterations would return this spectrum unchanged.
        if (!marked[static_cast<std::size_t>(c)])
            continue;

        // Tonal part u = inverse (X x P) / N, and the defect spectrum F = 0.25 |forward (g (y - u))| x W.
        std::complex<float>* s = scratchSpectrum.getWritePointer(0);
        for (int k = 0; k < bins; ++k)
            s[k] = x[k] * p[k];
        float* tonal = tonalPart.getWritePointer(0);
        transform.inverse(s, tonal);
        float* t = scratchFrame.getWritePointer(0);
        const float inverseSize = 1.0f / static_cast<float>(n);
        // 1 - m picks the marked samples and fades at their edges, as the mask is smoothed; the
        // inverse transform is unscaled, hence the factor 1 / N.
        for (int i = 0; i < n; ++i)
            t[i] = (1.0f - m[i]) * (y[i] - tonal[i] * inverseSize);
        transform.forward(t, s);
        float* f = defectSpectrum.getWritePointer(0);
        getMagnitudes(s, f, bins);
        // Tonal bins get 0 here, so the repeated subtraction does not wear down steady tones.
        for (int k = 0; k < bins; ++k)
            f[k] = 0.25f * f[k] * (1.0f - p[k]);

        for (int iteration = 0; iteration < iterationCount; ++iteration)
        {
            // The defect spectrum is subtracted from the magnitudes under the input phase ...
            subtractMagnitudes(g, f, u, g, bins);
            transform.inverse(g, t);
            // ... and the kept samples are put back.
            crossfadeRows(t, inverseSize, y, m, t, n);
            transform.forward(t, g);
        }
    }

    // The residual is the input minus the estimate, so it also holds what thump limiting took
    // away.
    if (residualMode.get())
    {
        for (int c = 0; c < numChannels; ++c)
        {
            std::complex<float>* x = spectrumIn.getWritePointer(c);
            const std::complex<float>* g = estimate.getReadPointer(c);
            for (int k = 0; k < bins; ++k)
                x[k] -= g[k];
        }
        return spectrumIn;
    }
    return estimate;
}

void Declicker::findTonalPeaks()
{
    const int numChannels = channelCount.load();
    const int bins = binCount;
    float largest = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            largest = std::max(largest, m[k]);
    }
    // 10^-0.6 is 0.251, so a peak must lie within 12 dB of the largest magnitude of all channels;
    // a channel quieter than that throughout gets no tonal mask.
    const float level = std::pow(10.0f, -0.6f) * largest;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* m = magnitude.getReadPointer(c);
        float* p = tonalMask.getWritePointer(c);
        zeroSamples(p, bins);
        // The range keeps k - 2 and k + 2 inside the row. A narrow peak such as 0.4, 0.8, 1, 0.8,
        // 0.4 passes because 1 exceeds 2 x 0.4; a broad hump of 0.6, 0.9, 1, 0.9, 0.6 fails
        // against 1.2. Two equal top bins fail too.
        for (int k = 2; k <= bins - 3; ++k)
            if (m[k] > level && m[k] > std::max(m[k - 1], m[k + 1]) && m[k] > 2.0f * std::max(m[k - 2], m[k + 2]))
                p[k - 1] = p[k] = p[k + 1] = 1.0f;
    }
}

// Bins outside the tonal mask enter with equal weight whatever their level. The scale does not
// affect click and crackle detection, whose thresholds are relative to the median, but limitThumps
// compares the peak with an absolute threshold that depends on it.
void Declicker::computeDetectionSignal()
{
    const int numChannels = channelCount.load();
    const int n = frameLength;
    const int bins = binCount;
    // The phase-only spectrum whitens tones and coloured noise, so impulses stand out as sharp peaks.
    const float scale = 1.0f / (static_cast<float>(n) * static_cast<float>(n));
    std::complex<float>* s = scratchSpectrum.getWritePointer(0);
    // The defect spectrum's row is free until the reconstruction: it holds the weights meanwhile.
    float* weight = defectSpectrum.getWritePointer(0);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* p = tonalMask.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
            weight[k] = (1.0f - p[k]) * scale;
        scaleComplex(weight, unitPhase.getReadPointer(c), s, bins);
        float* d = detection.getWritePointer(c);
        transform.inverse(s, d);
        for (int i = 0; i < n; ++i)
            d[i] = std::fabs(d[i]);
    }
}

void Declicker::spreadEnvelope(const float* d, float* e, float forwardCoefficient, float backwardCoefficient) const
{
    const int n = frameLength;
    // With d = 0, 0, 8, 0, 0 and both coefficients 0.5 the forward pass gives 0, 0, 8, 4, 2, and
    // the backward pass raises it to 2, 4, 8, 4, 2.
    e[0] = d[0];
    for (int i = 1; i < n; ++i)
        e[i] = std::max(forwardCoefficient * e[i - 1], d[i]);
    float backward = d[n - 1];
    e[n - 1] = std::max(e[n - 1], backward);
    for (int i = n - 2; i >= 0; --i)
    {
        backward = std::max(backwardCoefficient * backward, d[i]);
        e[i] = std::max(e[i], backward);
    }
}

void Declicker::detectDefects()
{
    const int numChannels = channelCount.load();
    const int n = frameLength;
    keepMask.fill(1.0f);
    std::fill(marked.begin(), marked.end(), 0);
    const bool declick = enableDeclick.get();
    const bool decrackle = enableDecrackle.get();
    if (!declick && !decrackle)
        return;

    const float expand = clickExpand.get();
    const float skew = clickTimeSkew.get();
    // The two half-lives add up to the expand time. A skew of 50 with 1 ms gives 0.75 ms after a
    // peak and 0.25 ms before it.
    const float forwardHalfLife = (skew + 100.0f) * expand / 200.0f;
    const float backwardHalfLife = (100.0f - skew) * expand / 200.0f;
    const float forwardCoefficient = halvingCoefficient(forwardHalfLife, sampleRate);
    const float backwardCoefficient = halvingCoefficient(backwardHalfLife, sampleRate);
    const int spotLength = std::max(1, static_cast<int>(sampleRate * 0.2 / 1000.0 + 0.5));
    const int half = spotLength / 2;
    // Sensitivity lowers the thresholds in dB over the median: clicks run from 20 dB (factor 10)
    // at 0 % to 0 dB (factor 1) at 100 %, crackle from 30 dB to 10 dB. At 50 % the factors are
    // 3.16 and 10.
    const float clickFactor = std::pow(10.0f, (20.0f - 0.2f * clickSensitivity.get()) / 20.0f);
    const float crackleFactor = std::pow(10.0f, (30.0f - 0.2f * crackleSensitivity.get()) / 20.0f);

    std::lock_guard lock(detectionMutex);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* d = detection.getReadPointer(c);
        float* e = envelope.getWritePointer(c);
        spreadEnvelope(d, e, forwardCoefficient, backwardCoefficient);
        const float clickThreshold = clickFactor * median(e, n, medianScratch);
        const float crackleThreshold = crackleFactor * median(d, n, medianScratch);

        float* m = keepMask.getWritePointer(c);
        bool any = false;
        int run = 0;
        for (int i = 0; i < n; ++i)
        {
            // run counts the samples of the open click region, which spans i - run to i - 1. If
            // samples 10 to 12 lie above the threshold, run is 3 at i = 13 and zeroing starts at
            // 10. A value equal to the threshold neither opens nor closes a region.
            if (run > 0)
            {
                if (e[i] < clickThreshold)
                {
                    zeroSamples(m + i - run, run);
                    ++clickCount;
                    any = true;
                    run = 0;
                }
                else
                    ++run;
            }
            else if (declick && e[i] > clickThreshold)
                run = 1;
            else if (decrackle && d[i] > crackleThreshold)
            {
                const int first = std::max(0, i - half);
                const int end = std::min(n, i + half + 1);
                zeroSamples(m + first, end - first);
                ++crackleCount;
                any = true;
            }
        }
        if (run > 0)
        {
            zeroSamples(m + n - run, run);
            ++clickCount;
            any = true;
        }
        // The flag comes from the detectors and not from the mask, because smoothing pulls the
        // first and last samples of the frame below 1 even when nothing was marked.
        marked[static_cast<std::size_t>(c)] = any ? 1 : 0;
        smoothMask(c);
    }
}

void Declicker::smoothMask(int channel)
{
    const int n = frameLength;
    const int length = static_cast<int>(smoothingKernel.size());
    const int centre = (length - 1) / 2;
    float* m = keepMask.getWritePointer(channel);
    float* source = scratchFrame.getWritePointer(0);
    copySamples(m, source, n);
    // Centred convolution of the same length; samples outside the frame count as 0.
    const float* kernel = smoothingKernel.data();
    const auto smoothAt = [&](int i)
    {
        // These limits keep i + centre - j between 0 and n - 1. With 9 taps and i = 0, j runs from
        // 0 to 4.
        const int first = std::max(0, i + centre - (n - 1));
        const int last = std::min(length - 1, i + centre);
        float sum = 0.0f;
        for (int j = first; j <= last; ++j)
            sum += kernel[j] * source[i + centre - j];
        m[i] = sum;
    };
    // Where the whole kernel lies inside the frame, eight samples at a time (vectorised), each sum over the
    // kernel in the same order as at the edges.
    constexpr int chunk = 8;
    // For 9 taps and 2048 samples the interior is 4 to 2043. The clamps keep the bounds in order
    // when the kernel is longer than the frame.
    const int interiorBegin = std::min(n, std::max(0, length - 1 - centre));
    const int interiorEnd = std::max(interiorBegin, n - centre);
    int i = 0;
    for (; i < interiorBegin; ++i)
        smoothAt(i);
    for (; i + chunk <= interiorEnd; i += chunk)
    {
        float sums[chunk] = {};
        for (int j = 0; j < length; ++j)
            for (int k = 0; k < chunk; ++k)
                sums[k] += kernel[j] * source[i + k + centre - j];
        for (int k = 0; k < chunk; ++k)
            m[i + k] = sums[k];
    }
    for (; i < n; ++i)
        smoothAt(i);
}

bool Declicker::limitThumps()
{
    const int numChannels = channelCount.load();
    const int n = frameLength;
    const int bins = binCount;
    // Copied before the early return, since processSpectrum builds the estimate and the next
    // frame's reference from this row even when nothing is limited.
    for (int c = 0; c < numChannels; ++c)
        copySamples(magnitude.getReadPointer(c), limitedMagnitude.getWritePointer(c), bins);

    const float threshold = std::pow(10.0f, (-50.0f - 0.5f * thumpSensitivity.get()) / 20.0f);
    if (!enableDethump.get() || !hasPreviousMagnitude || !(detectionPeak > threshold))
        return false;

    const float product = static_cast<float>(n) * thumpCutOff.get();
    // For 2048 samples at 48 kHz, 200 Hz falls on 8.53 and rounds to 9, so bins 0 to 8 are
    // limited.
    const int cutOffBin = std::min(bins, static_cast<int>(std::nearbyint(product / sampleRate)));
    const float inverseSize = 1.0f / static_cast<float>(n);
    std::complex<float>* s = scratchSpectrum.getWritePointer(0);
    for (int c = 0; c < numChannels; ++c)
    {
        float* limitedRow = limitedMagnitude.getWritePointer(c);
        const float* previous = previousMagnitude.getReadPointer(c);
        // A rise is limited, a fall is not. A bin that was 0 before stays 0 until a frame passes
        // without limiting.
        for (int k = 0; k < cutOffBin; ++k)
            limitedRow[k] = std::min(limitedRow[k], 1.2f * previous[k]);
        // The whole spectrum, not just the limited bins, returns to the time domain under the
        // input phase, because the reconstruction takes its kept samples from this frame.
        scaleComplex(limitedRow, unitPhase.getReadPointer(c), s, bins);
        float* y = limitedFrame.getWritePointer(c);
        transform.inverse(s, y);
        for (int i = 0; i < n; ++i)
            y[i] *= inverseSize;
    }
    return true;
}
} // namespace kelm::audio
