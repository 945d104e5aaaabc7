/*
 * Finds stretches of samples at or beyond two thresholds and replaces them with an estimate gained
 * by repeatedly subtracting the spectrum of the clipping plateau. process measures the input
 * levels, applies the input gain, hands the block to the base's spectral processing, applies the
 * output gain and measures again. For a frame, processSpectrum lists the runs with
 * findClippedRuns, then alternates spectral subtraction with spliceRuns, which writes into the
 * runs alone so that the kept samples stay as they were. The two level histograms are shared under
 * the processor mutex: getLevelHistograms copies them, and analyzeClipLevels derives thresholds
 * from the input one.
 */
#include "dsp/restoration/Declipper.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/signals/CopyOutsideLock.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
/** Histogram bin of a sample: amplitude -1 ... 1 onto 0 ... 511, rounded. */
int histogramBin(float a)
{
    // std::clamp passes NaN through, and converting NaN to int is undefined, so NaN is counted as
    // silence.
    if (std::isnan(a))
        a = 0.0f;
    a = std::clamp(a, -1.0f, 1.0f);
    // -1 lands in bin 0, silence in bin 256 and 1 in bin 511.
    return static_cast<int>((0.5f * a + 0.5f) * 511.0f + 0.5f);
}

void countLevels(const Signal32& block, std::array<int, Declipper::histogramBins>& counts)
{
    counts.fill(0);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int t = 0; t < block.getNumFrames(); ++t)
            ++counts[static_cast<std::size_t>(histogramBin(row[t]))];
    }
}

float thresholdFromLevel(float level, float inputGainDb)
{
    // The input histogram holds samples before the input gain while the thresholds meet samples
    // after it, so the gain is added: level 0.5 with 3 dB gives about -3 dB. The floor of 10^-2.4,
    // or -48 dB, keeps the logarithm defined for a level of 0 or below.
    const float db = 20.0f * std::log10(std::max(level, std::pow(10.0f, -2.4f))) + inputGainDb;
    return std::clamp(db, -48.0f, 0.0f);
}
} // namespace

void addCosineSegment(const float* source, float* destination, int count, double step, float offset, float amplitude,
                      SegmentShape shape) noexcept
{
    // v(k + 1) = 2 cos(step) v(k) - v(k - 1), started from the two values before k = 1.
    const double twoCos = 2.0 * std::cos(step);
    // These start values make the cosine shape cos((k + 1) step) and the sine shape sin(k step).
    // The loop writes count + 1 values and reads each sample before writing it, so source and
    // destination may be the same row.
    double previous = shape == SegmentShape::cosine ? 1.0 : -std::sin(step);
    double current = shape == SegmentShape::cosine ? std::cos(step) : 0.0;
    for (int k = 0; k <= count; ++k)
    {
        destination[k] = source[k] + offset + amplitude * static_cast<float>(current);
        const double next = twoCos * current - previous;
        previous = current;
        current = next;
    }
}

Declipper::Declipper() : outputHistogram(1, histogramBins, 0.0f), inputHistogram(1, histogramBins, 0.0f)
{
    upperThreshold.configure("UpperThreshold", "dB", {-48.0f, 0.0f}, -6.0f, 1);
    lowerThreshold.configure("LowerThreshold", "dB", {-48.0f, 0.0f}, -6.0f, 1);
    linkThresholds.configure("LinkThresholds", "", true);
    inputGain.configure("InputGain", "dB", {-48.0f, 12.0f}, 0.0f, 1);
    outputGain.configure("OutputGain", "dB", {-48.0f, 12.0f}, 0.0f, 1);
    qualityFactor.configure("QualityFactor", "%", {0.0f, 100.0f}, 50.0f, 1);

    addParameter(upperThresholdIndex, &upperThreshold);
    addParameter(lowerThresholdIndex, &lowerThreshold);
    addParameter(linkThresholdsIndex, &linkThresholds);
    addParameter(inputGainIndex, &inputGain);
    addParameter(outputGainIndex, &outputGain);
    addParameter(qualityFactorIndex, &qualityFactor);
}

Declipper::~Declipper() = default;

std::string Declipper::getName() const
{
    return "Fullcrest";
}

int Declipper::getIterationCount(float quality)
{
    // Quality 0, 50 and 100 give 3, 35 and 67, made even as 4, 36 and 68. An even count makes the
    // last pass in processSpectrum one that keeps the current phase.
    const int v = static_cast<int>(quality * -64.0f / 100.0f);
    const int count = 3 - v;
    return count % 2 != 0 ? count + 1 : count;
}

bool Declipper::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard lock(mutex);
    if (!setRepairFormats(input, outFormat, 12.5))
        return false;
    const int c = channelCount;
    runs.clear();
    // A run holds at least one sample and runs do not overlap, so this capacity suffices and
    // findClippedRuns does not allocate on the audio thread.
    runs.reserve(static_cast<std::size_t>(c) * static_cast<std::size_t>(frameLength));
    clipLevel = Signal32(c, frameLength);
    keepMask = Signal32(c, frameLength);
    clipSpectrum = ComplexSignal32(c, binCount);
    clipPower = Signal32(c, binCount);
    spectrumMagnitude = Signal32(1, binCount);
    unitPhase = ComplexSignal32(c, binCount);
    estimateSpectrum = ComplexSignal32(c, binCount);
    estimate = Signal32(c, frameLength);
    spliced = Signal32(c, frameLength);

    const int blockFrames = std::max(blockSize, 4096);
    gainedInput = Signal32(c, blockFrames);
    outputBlocks.clear();
    outputBlocks.reserve(c, 2 * blockFrames + frameLength);

    startFrames();
    return true;
}

void Declipper::reset()
{
    std::lock_guard lock(mutex);
    BaseSpectralProcessor::reset();
    // Clearing the flags is enough: the next block overwrites the old histogram instead of
    // blending into it.
    hasInputHistogram = false;
    hasOutputHistogram = false;
}

Signal32 Declipper::computeLevelHistogram(const Signal32& block)
{
    std::array<int, histogramBins> counts{};
    countLevels(block, counts);
    Signal32 h(1, histogramBins);
    // Shares are per frame, not per sample, so a stereo histogram adds up to 2. An empty block
    // gives zeros.
    const float frames = static_cast<float>(std::max(block.getNumFrames(), 1));
    for (int k = 0; k < histogramBins; ++k)
        h.getWritePointer(0)[k] = static_cast<float>(counts[static_cast<std::size_t>(k)]) / frames;
    return h;
}

void Declipper::accumulateHistogram(const Signal32& block, Signal32& histogram, bool& hasHistogram) const
{
    const int frames = block.getNumFrames();
    if (frames <= 0 || block.getNumChannels() <= 0)
        return;
    std::array<int, histogramBins> counts{};
    countLevels(block, counts);
    float* h = histogram.getWritePointer(0);
    const float inverseFrames = 1.0f / static_cast<float>(frames);
    if (!hasHistogram)
    {
        for (int k = 0; k < histogramBins; ++k)
            h[k] = static_cast<float>(counts[static_cast<std::size_t>(k)]) * inverseFrames;
        hasHistogram = true;
        return;
    }
    // The weight of the past halves every 2 seconds of audio.
    const double keep = std::pow(0.5, frames / (2.0 * sampleRate));
    const float a = static_cast<float>(1.0 - keep);
    for (int k = 0; k < histogramBins; ++k)
        h[k] = h[k] * (1.0f - a) + static_cast<float>(counts[static_cast<std::size_t>(k)]) * inverseFrames * a;
}

void Declipper::getLevelHistograms(Signal32& inputCopy, Signal32& outputCopy) const
{
    // Private copies (sharing the rows would make the next block copy them on the audio thread), in the caller's
    // storage where it fits.
    std::array<Signal32, 2> copies{std::move(inputCopy), std::move(outputCopy)};
    copyOutsideLock(mutex, copies,
                    [this]
                    {
                        const auto histogram = [](bool has, const Signal32& h) {
                            return has ? SignalPart{&h, h.getNumChannels(), histogramBins} : SignalPart{};
                        };
                        return std::array<SignalPart, 2>{histogram(hasInputHistogram, inputHistogram),
                                                         histogram(hasOutputHistogram, outputHistogram)};
                    });
    inputCopy = std::move(copies[0]);
    outputCopy = std::move(copies[1]);
}

void Declipper::analyzeClipLevels()
{
    std::lock_guard lock(mutex);
    if (!hasInputHistogram)
    {
        upperThreshold.setValue(0.0f);
        lowerThreshold.setValue(0.0f);
        return;
    }
    const float* h = inputHistogram.getReadPointer(0);
    const float gainDb = inputGain.get();

    float sum = 0.0f;
    int i = 0;
    // Adds up shares from the most negative level until they reach 0.001 per frame; i ends one
    // past that bin, just inside the plateau. A plateau at -0.5 sits in bin 128, so i is 129 and
    // the level 0.495, about -6.1 dB, which the plateau exceeds. The search gives up at silence,
    // bin 256.
    while (sum < 0.001f && i < 256)
        sum += h[i++];
    const float lower = thresholdFromLevel(1.0f - 2.0f * static_cast<float>(i) / 511.0f, gainDb);
    lowerThreshold.setValue(lower);

    sum = 0.0f;
    int j = 511;
    while (sum < 0.001f && j > 256)
        sum += h[j--];
    const float upper = thresholdFromLevel(2.0f * static_cast<float>(j) / 511.0f - 1.0f, gainDb);
    upperThreshold.setValue(upper);

    if (linkThresholds.get())
    {
        // The lower of the two makes the linked value catch the clipping on both sides.
        const float both = std::min(upper, lower);
        upperThreshold.setValue(both);
        lowerThreshold.setValue(both);
    }
}

Signal32 Declipper::process(const Signal32& input, bool bypass)
{
    // The slices below call process again while this lock is held, so the mutex has to be
    // recursive.
    std::lock_guard lock(mutex);
    // Longer than the buffers were sized for: slices of that size, so that neither the gained input nor the output
    // blocks grow (and free their old memory) on the audio thread.
    if (input.getNumFrames() > getLongBlockSliceFrames() && getFrameSize() > 0)
        return processInSlicesKeepingAll(
            input, getLongBlockSliceFrames(), input.getNumFrames() + getFrameSize(), longBlockSlice, longBlockOutput,
            [this, bypass](const Signal32& slice) { return Declipper::process(slice, bypass); });
    accumulateHistogram(input, inputHistogram, hasInputHistogram);

    const int frames = input.getNumFrames();
    const int numChannels = input.getNumChannels();
    const float inGain = decibelsToGain(inputGain.get());
    Signal32 spectralInput = input;
    if (inGain != 1.0f && frames > 0 && numChannels > 0)
    {
        gainedInput.setSize(numChannels, frames);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = input.getReadPointer(c);
            float* out = gainedInput.getWritePointer(c);
            for (int t = 0; t < frames; ++t)
                out[t] = in[t] * inGain;
        }
        spectralInput = gainedInput;
    }

    Signal32 repaired = BaseSpectralProcessor::process(spectralInput, bypass);
    spectralInput = Signal32();

    // The result goes out in one of two buffers of our own, so that the base's buffer is free again at the next
    // call even while the caller keeps this block.
    const float outGain = decibelsToGain(outputGain.get());
    const int outFrames = repaired.getNumFrames();
    const int outChannels = repaired.getNumChannels();
    outputBlocks.reserve(channelCount, outFrames);
    Signal32& out = outputBlocks.next(outChannels, outFrames);
    for (int c = 0; c < outChannels; ++c)
    {
        const float* in = repaired.getReadPointer(c);
        float* o = out.getWritePointer(c);
        for (int t = 0; t < outFrames; ++t)
            o[t] = in[t] * outGain;
    }
    repaired = Signal32();
    // Measured after the output gain, so this histogram shows the levels the caller receives.
    accumulateHistogram(out, outputHistogram, hasOutputHistogram);
    return out;
}

void Declipper::findClippedRuns(const Signal32& frame, float upperLevel, float lowerLevel)
{
    const int n = frameLength;
    runs.clear();
    clipLevel.clear();
    keepMask.clear();
    for (int c = 0; c < channelCount; ++c)
    {
        const float* x = frame.getReadPointer(c);
        const float* w = analysisWindow.getReadPointer(c);
        float* t = clipLevel.getWritePointer(c);
        float* m = keepMask.getWritePointer(c);
        int run = 0;
        // Comparing windowed samples with windowed thresholds compares the gained samples with the thresholds.
        for (int i = 1; i <= n - 2; ++i)
        {
            const float upper = w[i] * upperLevel;
            const float lower = w[i] * lowerLevel;
            // The signed clip level is written at kept samples as well, so this row is a windowed
            // two-level wave that follows the signs of the frame.
            t[i] = x[i] >= 0.0f ? upper : lower;
            // A sample exactly on a threshold counts as clipped. Runs lie within indices 1 to n -
            // 3, so spliceRuns can read a neighbour on both sides.
            if (!(x[i] >= upper || x[i] <= lower))
            {
                m[i] = 1.0f;
                if (run > 0)
                {
                    runs.push_back({c, i - run, i - 1});
                    run = 0;
                }
                continue;
            }
            // Adjacent clips of opposite sign become two runs, because spliceRuns takes one sign
            // and one level per run.
            if (run > 0 && (x[i - 1] > 0.0f) != (x[i] > 0.0f))
            {
                runs.push_back({c, i - run, i - 1});
                run = 0;
            }
            ++run;
        }
        // A run still open at the end is left for a later frame, which sees it in its middle.
    }
}

void Declipper::spliceRuns(const Signal32& frame, float upperLevel, float lowerLevel, int minLength)
{
    const double pi = std::numbers::pi;
    for (const ClippedRun& r : runs)
    {
        const float* x = frame.getReadPointer(r.channel);
        const float* e = estimate.getReadPointer(r.channel);
        const float* w = analysisWindow.getReadPointer(r.channel);
        float* d = spliced.getWritePointer(r.channel);
        // One less than the number of samples: a run from 15 to 19 has length 4.
        const int length = r.last - r.first;
        if (length > 2)
        {
            // The estimate replaces the run, offset so that it joins the kept samples on both sides without a step.
            const float delta0 = d[r.first - 1] - e[r.first - 1];
            const float delta1 = d[r.last + 1] - e[r.last + 1];
            const float q = (delta1 - delta0) * 0.5f;
            // The added offset glides from delta0 to delta1 along half a cosine whose end points
            // fall on the neighbouring samples. With delta0 = 0.1 and delta1 = 0.3, q is 0.1 and
            // the offset is 0.2 - 0.1 cos, rising from near 0.1 to near 0.3.
            addCosineSegment(e + r.first, d + r.first, length, pi / (length + 2), q + delta0, -q, SegmentShape::cosine);
        }
        else
        {
            // Runs of up to three samples take the mean of the estimate and the frame's own
            // samples.
            for (int j = r.first; j <= r.last; ++j)
                d[j] = (e[j] + d[j]) * 0.5f;
        }
        if (length >= minLength)
        {
            // Where the estimate stays inside the clip level, a half-sine bump lifts it beyond.
            const bool positive = x[r.first] > 0.0f;
            const float sigma = positive ? 1.0f : -1.0f;
            const float level = positive ? upperLevel : lowerLevel;
            float inside = 0.0f;
            // Finds the largest shortfall of the estimate below the windowed clip level, counted
            // positive for either sign; it stays 0 if the estimate is beyond the level at the
            // samples compared.
            for (int j = r.first; j < r.last; ++j)
                inside = std::max(inside, sigma * (w[j] * level - e[j]));
            // The half sine is 0 at both ends of the run and so leaves the joins alone; a
            // shortfall of 0.1 lifts the middle by 0.03.
            if (inside > 0.0f)
                addCosineSegment(d + r.first, d + r.first, length, pi / length, 0.0f, 0.3f * sigma * inside,
                                 SegmentShape::sine);
        }
    }
}

ComplexSignal32 Declipper::processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass)
{
    if (bypass)
        return spectrumIn;
    const int numChannels = channelCount;
    const int n = frameLength;
    const int bins = binCount;
    const float upperLevel = decibelsToGain(upperThreshold.get());
    const float lowerLevel = -decibelsToGain(lowerThreshold.get());

    findClippedRuns(frame, upperLevel, lowerLevel);
    if (runs.empty())
        return spectrumIn;

    // The power of the clip plateau's spectrum, scaled to the frame's magnitude sum.
    double spectrumSum = 0.0;
    double clipSum = 0.0;
    float* spectrumRow = spectrumMagnitude.getWritePointer(0);
    for (int c = 0; c < numChannels; ++c)
    {
        transform.forward(clipLevel.getReadPointer(c), clipSpectrum.getWritePointer(c));
        float* p = clipPower.getWritePointer(c);
        getMagnitudesAndDirections(spectrumIn.getReadPointer(c), spectrumRow, unitPhase.getWritePointer(c), bins);
        getMagnitudes(clipSpectrum.getReadPointer(c), p, bins);
        for (int k = 0; k < bins; ++k)
        {
            spectrumSum += spectrumRow[k];
            clipSum += p[k];
        }
    }
    if (!(clipSum > 0.0))
        return spectrumIn;
    const float clipScale = static_cast<float>(spectrumSum / clipSum);

    for (int c = 0; c < numChannels; ++c)
    {
        float* p = clipPower.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            // clipPower holds magnitudes up to here and powers from here on, as the iterations
            // need them: magnitude 2 at scale 0.5 becomes 0.707.
            const float scaled = p[k] * clipScale;
            p[k] = scaled * scaled * 0.70710677f;
        }
        // The iterations work on a copy, so the early exits below can still return the input
        // spectrum untouched.
        copyComplexSamples(spectrumIn.getReadPointer(c), estimateSpectrum.getWritePointer(c), bins);
    }

    // A frame whose kept samples are silent has no level to scale the estimate to: it is left as it is.
    double keptSum = 0.0;
    // keepMask is 0 on clipped samples, so this measures the kept samples alone. Dividing by the
    // full sample count does not matter, because keptEstimate does the same and the ratio cancels
    // it.
    for (int c = 0; c < numChannels; ++c)
        keptSum += sumOfSquaredProducts(keepMask.getReadPointer(c), frame.getReadPointer(c), n);
    const double keptLevel = std::sqrt(keptSum / (static_cast<double>(numChannels) * n));
    if (!(keptLevel > 0.0) || !std::isfinite(keptLevel))
        return spectrumIn;

    enableFlushToZero();
    const int iterations = getIterationCount(qualityFactor.get());
    // At 48 kHz 9.6 rounds to 10. The floor of 3 restricts the bump in spliceRuns to runs that the
    // estimate has replaced rather than averaged.
    const int minLength = std::max(3, static_cast<int>(std::nearbyint(sampleRate * 0.2 / 1000.0)));
    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        // Odd iterations keep the current phase, even ones return to the input phase.
        const bool currentPhase = iteration % 2 != 0;
        for (int c = 0; c < numChannels; ++c)
        {
            std::complex<float>* y = estimateSpectrum.getWritePointer(c);
            subtractPowers(y, clipPower.getReadPointer(c), currentPhase ? nullptr : unitPhase.getReadPointer(c), bins);
            transform.inverse(y, estimate.getWritePointer(c));
        }

        double keptEstimate = 0.0;
        for (int c = 0; c < numChannels; ++c)
            keptEstimate += sumOfSquaredProducts(estimate.getReadPointer(c), keepMask.getReadPointer(c), n);
        keptEstimate = std::sqrt(keptEstimate / (static_cast<double>(numChannels) * n));
        // An estimate silent at every kept sample has no finite scale: the frame keeps its input.
        if (!(keptEstimate > 0.0) || !std::isfinite(keptEstimate))
            return spectrumIn;
        // Subtraction changes the level and the inverse transform is unscaled; matching the level
        // of the kept samples corrects both in one step, with the same factor for every channel.
        estimate.multiplyByConstantInPlace(static_cast<float>(keptLevel / keptEstimate));

        // Only the runs are ever rewritten, so after the first copy only they return to the frame's samples.
        if (iteration == 0)
            spliced.copySamplesFrom(frame);
        else
            for (const ClippedRun& r : runs)
                copySamples(frame.getReadPointer(r.channel) + r.first, spliced.getWritePointer(r.channel) + r.first,
                            r.last - r.first + 1);
        // The runs must hold the frame's samples again by now: short runs are averaged with them,
        // and without the copy those averages would drift towards the estimate pass by pass.
        spliceRuns(frame, upperLevel, lowerLevel, minLength);
        // The spectrum of the spliced frame starts the next pass, where an odd pass also keeps its
        // phase, and after the last pass it is the result.
        for (int c = 0; c < numChannels; ++c)
            transform.forward(spliced.getReadPointer(c), estimateSpectrum.getWritePointer(c));
    }
    return estimateSpectrum;
}
} // namespace kelm::audio
