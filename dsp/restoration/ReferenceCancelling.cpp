/*
 * Removes from one channel of a two-channel signal the part that can be predicted from the other,
 * the reference. process aligns the channels with a pair of delay lines and passes them to the
 * base class; processSpectrum subtracts, bin by bin, the reference magnitude times a gain curve
 * and writes the result to both channels. The curve comes from setFilterResponse or, in analysis
 * mode, from a histogram per bin of magnitude ratios. setFormats must succeed before any
 * processing takes place. mutex guards the processing state and is taken before adaptationLock,
 * which guards the histogram, its peaks and transferFunction.
 */
#include "dsp/restoration/ReferenceCancelling.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/signals/CopyOutsideLock.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
namespace
{
constexpr int referenceOverlapFactor = 2;
constexpr int neutralCell = ReferenceCancelling::histogramCells / 2;
// Reference magnitudes are limited below by 10^(-2 x 64 / 20), so the ratio never divides by zero.
constexpr float referenceFloor = 3.9810717e-7f; // 10^-6.4
/** The largest |TimeAlign|, ms, and the crossfade of a change, ms. */
constexpr double longestAlignmentMs = 50.0;
constexpr double alignmentFadeMs = 10.0;

/** The upper edge of a histogram cell as a linear gain. */
float cellGain(int cell)
{
    const double db = ((static_cast<double>(cell + 1) / ReferenceCancelling::histogramCells) * 2.0 - 1.0) *
                      static_cast<double>(ReferenceCancelling::histogramRange);
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

} // namespace

Signal32 resizeNearest(const Signal32& source, int n)
{
    if (n < 1)
        return Signal32(1, 0);
    if (source.isEmpty() || source.getNumChannels() == 0)
        return Signal32(1, n, 1.0f);
    return resizeByNearest(source, 1, n);
}

void AlignmentDelay::prepare(int maxDelayFrames, int crossfadeFrames)
{
    maxDelay = std::max(maxDelayFrames, 0);
    // One slot more than the longest delay, because process writes the new sample before it reads:
    // with maxDelay 2400 the ring has 2401 slots, delay 0 reads the slot just written and delay
    // 2400 the oldest one.
    ring.assign(static_cast<std::size_t>(maxDelay) + 1, 0.0f);
    fadeLength = std::max(crossfadeFrames, 1);
    target = std::min(target, maxDelay);
    restart();
}

void AlignmentDelay::restart() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    current = target;
    fadeLeft = 0;
    empty = true;
}

void AlignmentDelay::setDelaySamples(int frames) noexcept
{
    frames = std::clamp(frames, 0, maxDelay);
    if (frames == target)
        return;
    // A change during a crossfade starts the next one from the tap that was being faded in.
    current = fadeLeft > 0 ? target : current;
    target = frames;
    // Before the first sample after a restart the ring holds only zeros, so the new delay is
    // adopted without a crossfade.
    fadeLeft = ring.empty() || empty ? 0 : fadeLength;
    if (fadeLeft == 0)
        current = target;
}

void AlignmentDelay::process(const float* in, float* out, int frames) noexcept
{
    if (ring.empty())
    {
        std::copy(in, in + frames, out);
        return;
    }
    empty = empty && frames <= 0;
    const int size = static_cast<int>(ring.size());
    const auto tap = [&](int delay)
    {
        // A negative position wraps once, which is enough because delays stay below the ring size:
        // writeIndex 3 with delay 10 in a ring of 2401 gives -7, read at 2394.
        const int at = writeIndex - delay;
        return ring[static_cast<std::size_t>(at < 0 ? at + size : at)];
    };
    for (int t = 0; t < frames; ++t)
    {
        ring[static_cast<std::size_t>(writeIndex)] = in[t];
        float value = tap(target);
        if (fadeLeft > 0)
        {
            // The weight falls linearly from 1: with fadeLength 480 the first sample is wholly the
            // old tap and the last still has 1/480 of it, after which current becomes target.
            const float oldWeight = static_cast<float>(fadeLeft) / static_cast<float>(fadeLength);
            value = tap(current) * oldWeight + value * (1.0f - oldWeight);
            if (--fadeLeft == 0)
                current = target;
        }
        out[t] = value;
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
    }
}

ReferenceCancelling::ReferenceCancelling() : emphasisBands(EmphasisParameters::Style::compact)
{
    cellGains.resize(histogramCells);
    for (int cell = 0; cell < histogramCells; ++cell)
        cellGains[static_cast<std::size_t>(cell)] = cellGain(cell);
    reductionLevel.configure("ReductionLevel", "%", {0.0f, 100.0f}, 100.0f, 1);
    ambienceLevel.configure("AmbienceLevel", "%", {0.0f, 100.0f}, 100.0f, 1);
    reverbTime.configure("ReverbTime", "s", {0.0f, 12.0f}, 0.0f, 1);
    timeAlign.configure("TimeAlign", "ms", {-50.0f, 50.0f}, 0.0f, 1);
    referenceChannel.configure("ReferenceChannel", "", {0, 1}, 1, 0);
    enableEmphasisFilter.configure("EnableEmphasisFilter", "", false);
    analysisMode.configure("AnalysisMode", "", false);
    residualMode.configure("ResidualMode", "", false);
    parameterTable = {&reductionLevel, &ambienceLevel,    &reverbTime,
                      &timeAlign,      &referenceChannel, &enableEmphasisFilter};
    for (int i = 0; i < EmphasisParameters::count; ++i)
        parameterTable.push_back(emphasisBands.get(i));
    parameterTable.push_back(&analysisMode);
    parameterTable.push_back(&residualMode);
    // A parameter's index is its place in the table, so reordering the entries above would
    // renumber them. The table must hold at least parameterCount entries.
    for (int i = 0; i < parameterCount; ++i)
        addParameter(i, parameterTable[static_cast<std::size_t>(i)]);
}

ReferenceCancelling::~ReferenceCancelling() = default;

int ReferenceCancelling::frameSizeFor(double sampleRate)
{
    if (!isUsableRate(sampleRate) || sampleRate < minimumSupportedSampleRate || sampleRate > maximumSupportedSampleRate)
        return 0;
    // Aims at bins about 12.5 Hz wide: at 48000 Hz the quotient is 3840, which becomes 4096 and
    // gives 11.7 Hz.
    return nearestPowerOfTwo(static_cast<int>(sampleRate / 12.5));
}

std::string ReferenceCancelling::getName() const
{
    return "Reference Canceller";
}

bool ReferenceCancelling::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Checked before anything is stored, so a refused format leaves the processor as it was.
    if (input.sampleRate != outFormat.sampleRate || input.channelTypes != outFormat.channelTypes ||
        input.getNumChannels() != 2)
        return false;
    const int n = frameSizeFor(input.sampleRate);
    if (n == 0)
        return false;
    BaseSpectralProcessor::setFormats(input, outFormat);
    bins = n / 2 + 1;
    binFrequencies.resize(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        binFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * input.sampleRate / n);

    for (Signal32* s : {&appliedResponse, &ambienceEnvelope, &inputMagnitude, &combinedMagnitude, &referenceMagnitude,
                        &emphasisCurve, &emphasisFactor})
        s->reserve(1, bins);
    combinedMagnitude.setSize(1, bins);
    referenceMagnitude.setSize(1, bins);
    ambienceEnvelope.setSize(0, 0);
    inputMagnitude.setSize(0, 0);
    // The curve was computed for the former bin frequencies, which can change even when the bin
    // count does not.
    emphasisValid = false;

    const std::size_t cells = static_cast<std::size_t>(bins) * histogramCells;
    {
        std::lock_guard<std::mutex> adaptation(adaptationLock);
        // Counts and response are replaced only when the bin count changes, so setting the same
        // format again keeps what was learned. A response given before the first format waits in
        // pendingResponse and is used up here; without one the curve is zero, which subtracts
        // nothing.
        if (histogram.size() != cells)
        {
            histogram.assign(cells, 0);
            peakCells.assign(static_cast<std::size_t>(bins), neutralCell);
            if (!pendingResponse.isEmpty())
                transferFunction = resizeNearest(pendingResponse, bins);
            else
                transferFunction = Signal32(1, bins, 0.0f);
            pendingResponse = Signal32();
        }
    }
    updateFilterResponse();

    const int blockCapacity = std::max(getBlockSize(), 4096);
    joinedBlock.reserve(2, blockCapacity);
    // Sized for the longest alignment now, so that a change while processing never resizes them.
    const int longestDelay = static_cast<int>(std::ceil(longestAlignmentMs * 0.001 * input.sampleRate));
    const int fadeFrames = static_cast<int>(std::lround(alignmentFadeMs * 0.001 * input.sampleRate));
    for (AlignmentDelay* line : {&referenceDelay, &combinedDelay})
        line->prepare(longestDelay, fadeFrames);
    // setFrameSize resets, which restarts the delay lines with the alignment in force.
    updateAlignment();
    setFrameSize(n, n / referenceOverlapFactor);
    return true;
}

void ReferenceCancelling::updateAlignment()
{
    const double t = timeAlign.get();
    const double rate = inputFormat.sampleRate;
    // Only one line delays at a time: -5 ms at 48000 Hz holds the reference back by 240 frames and
    // the combined channel by 0, and a positive value does the opposite.
    referenceDelay.setDelaySamples(static_cast<int>(roundToInt64(std::max(-t, 0.0) * 0.001 * rate)));
    combinedDelay.setDelaySamples(static_cast<int>(roundToInt64(std::max(t, 0.0) * 0.001 * rate)));
}

void ReferenceCancelling::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseSpectralProcessor::reset();
    referenceDelay.restart();
    combinedDelay.restart();
}

Signal32 ReferenceCancelling::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (input.getNumChannels() != 2 || getFrameSize() == 0)
        return input;
    // Longer than the buffers were sized for: slices of that size, so that the joined block does not grow (and
    // free its old memory) on the audio thread.
    if (input.getNumFrames() > getLongBlockSliceFrames())
        return processInSlicesKeepingAll(
            input, getLongBlockSliceFrames(), input.getNumFrames() + getFrameSize(), longBlockSlice, longBlockOutput,
            [this, bypass](const Signal32& slice) { return ReferenceCancelling::process(slice, bypass); });
    // This flag and the next are read before the loop below, which clears the flags of the whole
    // table and would swallow the changes.
    if (timeAlign.testAndClearChanged())
        updateAlignment();
    if (referenceChannel.testAndClearChanged())
        clearAdaptation();
    for (ProcessorParameter* parameter : parameterTable)
        parameter->testAndClearChanged();

    const int r = referenceChannel.get();
    const int frames = input.getNumFrames();
    joinedBlock.makeWritable(2, frames);
    combinedDelay.process(input.getReadPointer(1 - r), joinedBlock.getWritePointer(1 - r), frames);
    referenceDelay.process(input.getReadPointer(r), joinedBlock.getWritePointer(r), frames);
    return BaseSpectralProcessor::process(joinedBlock, bypass);
}

// Handles one frame: measures both magnitudes, learns from them if analysis is on, refreshes the
// response, then scales the combined channel by real gains. Learning comes first so that the frame
// already uses the curve it has updated. A spectrum of another shape is returned as it came.
ComplexSignal32 ReferenceCancelling::processSpectrum(ComplexSignal32& spectrumIn, const Signal32&, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (spectrumIn.getNumChannels() != 2 || spectrumIn.getNumBins() != bins || bins == 0)
        return spectrumIn;
    const int r = referenceChannel.get();
    std::complex<float>* c = spectrumIn.getWritePointer(1 - r);
    const std::complex<float>* f = spectrumIn.getReadPointer(r);
    float* magC = combinedMagnitude.getWritePointer(0);
    float* magF = referenceMagnitude.getWritePointer(0);
    getMagnitudes(c, magC, bins);
    getMagnitudes(f, magF, bins);
    inputMagnitude.assignCopyOf(combinedMagnitude);

    if (analysisMode.get())
        updateHistogram(combinedMagnitude, referenceMagnitude);
    updateFilterResponse();

    if (ambienceEnvelope.getNumFrames() != bins)
    {
        ambienceEnvelope.setSize(1, bins);
        ambienceEnvelope.fill(0.0f);
    }
    const float reduction = reductionLevel.get() / 100.0f;
    const float ambience = ambienceLevel.get() / 100.0f;
    const float* response = appliedResponse.getReadPointer(0);
    float* envelope = ambienceEnvelope.getWritePointer(0);
    const float seconds = reverbTime.get();
    const bool decays = seconds > 0.1f;
    // The share of the envelope left after one hop, chosen to reach 0.001 (-60 dB) after
    // reverbTime seconds: with a frame of 4096, 48000 Hz and 2 s, 0.001^(2048 / 96000) is about
    // 0.863. Times up to 0.1 s count as no decay.
    const float keep =
        decays ? static_cast<float>(std::pow(0.001, static_cast<double>(getFrameSize()) /
                                                        (referenceOverlapFactor * seconds * inputFormat.sampleRate)))
               : 0.0f;
    const bool residual = residualMode.get();
    for (int k = 0; k < bins; ++k)
    {
        float interference = response[k] * (magF[k] * reduction + envelope[k] * ambience);
        // Equals min(interference, magC): 0.5 against a magnitude of 0.3 becomes 0.3, so no more
        // than the whole bin is taken out.
        interference -= std::max(interference - magC[k], 0.0f);
        // The ambience term of a frame uses the envelope the previous frame left.
        if (decays)
        {
            // Rises follow the reference at once, while falls close only the part 1 - keep of the
            // gap: from 1.0 towards 0.2 with keep 0.863 the envelope becomes 0.8904.
            const float d = magF[k] - envelope[k];
            envelope[k] += std::min(d, 0.0f) * (1.0f - keep) + std::max(d, 0.0f);
        }
        else
            envelope[k] = magF[k];
        // Bypass leaves the combined spectrum as it is, but the envelope has already advanced, so
        // switching back resumes from current values.
        if (bypass)
            continue;
        // Z = interference under C's phase; C - Z keeps the rest of C's magnitude under the same phase.
        const float removed = magC[k] > 0.0f ? interference / magC[k] : 0.0f;
        c[k] *= residual ? removed : 1.0f - removed;
    }
    // The reference channel's spectrum is replaced as well, so both channels carry the combined
    // channel's result, also under bypass.
    copyComplexSamples(c, spectrumIn.getWritePointer(r), bins);
    return spectrumIn;
}

void ReferenceCancelling::updateHistogram(const Signal32& combined, const Signal32& reference)
{
    const float* magC = combined.getReadPointer(0);
    const float* magF = reference.getReadPointer(0);
    std::lock_guard<std::mutex> adaptation(adaptationLock);
    if (histogram.size() != static_cast<std::size_t>(bins) * histogramCells)
        return;
    float* transfer = transferFunction.getWritePointer(0);
    // A frame adds at most one count per bin, and the gain of the fullest cell becomes that bin's
    // response. The gain is written before the tests below, so bins they skip still get a value,
    // and a curve set through setFilterResponse is overwritten while analysis runs.
    for (int i = 0; i < bins; ++i)
    {
        // Bins without a count keep the neutral cell's gain, as a full scan of their empty cells would give.
        transfer[i] = cellGains[static_cast<std::size_t>(peakCells[static_cast<std::size_t>(i)])];
        const float q = magC[i] / std::max(magF[i], referenceFloor);
        // Written as a negation so that NaN is skipped together with zero, whose logarithm is not
        // finite.
        if (!(q > 0.0f))
            continue;
        const float level = 20.0f * std::log10(q);
        // Maps -histogramRange ... +histogramRange dB to 0 ... histogramCells: a ratio of 1 (0 dB)
        // lands halfway, and 0.5 (-6.02 dB) at 0.453 of the scale when the range is 64.
        const float position = histogramCells * (histogramRange + level) / (2.0f * histogramRange);
        // Truncation toward zero counts ratios down to about -64.2 dB in cell 0; +64 dB and more are left out
        // (and so are infinite ratios, which no cell holds).
        if (!(position > -1.0f && position < static_cast<float>(histogramCells)))
            continue;
        const int cell = static_cast<int>(position);
        std::int32_t* counts = histogram.data() + static_cast<std::size_t>(i) * histogramCells;
        ++counts[cell];
        std::int32_t& peak = peakCells[static_cast<std::size_t>(i)];
        // Only the cell just raised can overtake the peak, so one comparison replaces a scan. A
        // tie goes to the lower cell: if cell 12 leads with 5 and cell 9 reaches 5, the peak moves
        // to 9.
        if (counts[cell] > counts[peak] || (counts[cell] == counts[peak] && cell < peak))
            peak = cell;
        transfer[i] = cellGains[static_cast<std::size_t>(peak)];
    }
}

void ReferenceCancelling::updateFilterResponse()
{
    const bool emphasis = enableEmphasisFilter.get();
    if (emphasis)
    {
        const EmphasisBands bands = emphasisBands.read();
        // The curve is computed again only after a change of bands or of format, and before
        // adaptationLock is taken, which keeps the hold short.
        if (!emphasisValid || bands != emphasisSettings || emphasisCurve.getNumFrames() != bins)
        {
            emphasisSettings = bands;
            writeEmphasisResponse(binFrequencies, bands, emphasisCurve, emphasisFactor);
            emphasisValid = true;
        }
    }
    std::lock_guard<std::mutex> adaptation(adaptationLock);
    appliedResponse.assignCopyOf(transferFunction);
    if (emphasis && appliedResponse.getNumFrames() == emphasisCurve.getNumFrames())
        appliedResponse.multiplyInPlace(emphasisCurve);
}

void ReferenceCancelling::clearHistogram()
{
    std::fill(histogram.begin(), histogram.end(), 0);
    // The peaks have to be reset with the counts, since updateHistogram compares against
    // counts[peak]. The caller holds adaptationLock, as clearAdaptation does.
    std::fill(peakCells.begin(), peakCells.end(), neutralCell);
}

void ReferenceCancelling::clearAdaptation()
{
    std::lock_guard<std::mutex> adaptation(adaptationLock);
    clearHistogram();
    // While analysis is on, the next updateHistogram rewrites the curve from the cleared peaks, so
    // unity is set only when it is off.
    if (!analysisMode.get() && !transferFunction.isEmpty())
        transferFunction.fill(1.0f);
}

void ReferenceCancelling::resetAdaptation()
{
    // Empty counts are made before adaptationLock is taken and swapped in under it: clearing megabytes of counts
    // under the lock kept the audio thread waiting for as long. The old counts are freed after it.
    std::size_t cells = 0;
    {
        std::lock_guard<std::mutex> adaptation(adaptationLock);
        cells = histogram.size();
    }
    std::vector<std::int32_t> counts(cells, 0);
    {
        std::lock_guard<std::mutex> adaptation(adaptationLock);
        // setFormats can change the size between the two locked sections; the prepared counts then
        // no longer fit and the current ones are cleared in place.
        if (counts.size() == histogram.size())
            histogram.swap(counts);
        else
            std::fill(histogram.begin(), histogram.end(), 0);
        std::fill(peakCells.begin(), peakCells.end(), neutralCell);
        if (!analysisMode.get() && !transferFunction.isEmpty())
            transferFunction.fill(1.0f);
    }
}

Signal32 ReferenceCancelling::getInputMagnitude() const
{
    return copyOutsideLock(mutex, [this] { return wholeSignal(inputMagnitude); });
}

Signal32 ReferenceCancelling::getFilterResponse(bool withEmphasis) const
{
    return copyOutsideLock(mutex,
                           [&]
                           {
                               // resetAdaptation changes transferFunction under adaptationLock
                               // alone, so holding mutex is not enough here.
                               std::lock_guard<std::mutex> adaptation(adaptationLock);
                               return wholeSignal(withEmphasis ? appliedResponse : transferFunction);
                           });
}

void ReferenceCancelling::setFilterResponse(const Signal32& response)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::lock_guard<std::mutex> adaptation(adaptationLock);
    // Without a format there is no bin count to resize to, so the response is parked until
    // setFormats.
    if (bins == 0)
    {
        pendingResponse = response.getRegion(0, response.getNumFrames());
        return;
    }
    transferFunction = resizeNearest(response, bins);
}

Signal32 ReferenceCancelling::computeEmphasisCurve(const std::vector<float>& frequencies) const
{
    // Uses the current band settings whether or not the emphasis filter is enabled, at frequencies
    // the caller chooses.
    return makeEmphasisResponse(frequencies, emphasisBands.read());
}
} // namespace kelm::audio
