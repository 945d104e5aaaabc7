/*
 * Removes mains hum from a stream by tracking its fundamental and subtracting each harmonic.
 * process cuts its input into slices of at most one hop and sends each first to the analysis,
 * which re-estimates the fundamental from phase differences between overlapping spectra, then to
 * the removal, which uses that estimate. Removal subtracts either synthesised harmonics, one hop
 * at a time with a hop of delay, or the output of narrow band-passes without delay. Both buffers
 * carry unfinished frames from call to call, so setFormats must succeed before audio is processed.
 * The processor's mutex guards this state against the display getters.
 */
#include "dsp/restoration/Dehummer.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/signals/CopyOutsideLock.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr float twoPiF = 6.28318530717958647692f;
constexpr float piF = 3.14159265358979323846f;
constexpr double twoPi = 2.0 * std::numbers::pi;
/** Highest sample rate accepted: beyond it the analysis sizes leave the int range. */
constexpr double maxSampleRate = 10'000'000.0;
/** How long the display spectrum is kept up after the last read. A peak held longer has fallen by 96 dB. */
constexpr double spectrumWatchSeconds = 1.0;

// Hum is subtracted sample by sample from the channel it was found in, so both sides must agree in
// rate and channel count. A rate of exactly maxSampleRate still passes.
bool acceptsFormats(const AudioFormat& input, const AudioFormat& output)
{
    return input.getNumChannels() > 0 && input.getNumChannels() == output.getNumChannels() &&
           input.sampleRate == output.sampleRate && isUsableRate(input.sampleRate) && input.sampleRate <= maxSampleRate;
}

/** dest rows [destStart, destStart + count) := source rows [sourceStart, ...); rows source lacks become zeros. */
void copyFrames(const Signal32& source, int sourceStart, Signal32& dest, int destStart, int count)
{
    for (int c = 0; c < dest.getNumChannels(); ++c)
    {
        float* d = dest.getWritePointer(c) + destStart;
        if (c < source.getNumChannels())
            copySamples(source.getReadPointer(c) + sourceStart, d, count);
        else
            zeroSamples(d, count);
    }
}

/** Moves rows [count, frames) of s to the front. */
void dropFrontFrames(Signal32& s, int count, int frames)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
    {
        float* row = s.getWritePointer(c);
        // Source and destination overlap when more than count rows remain, e.g. 4096 rows moved
        // from offset 2048 to 0, so this relies on copySamples coping with a move towards the
        // front.
        copySamples(row + count, row, frames - count);
    }
}
} // namespace

// One notch filter and one synthesizer exist per possible harmonic. NumberOfHarmonics has the same
// maxHarmonics as its upper limit, which keeps the harmonic index within both.
Dehummer::Dehummer() : notchFilters(maxHarmonics), synthesizers(maxHarmonics)
{
    notchCoefficients.numerator.assign(3, 0.0);
    notchCoefficients.denominator.assign(3, 0.0);

    fundamentalFrequency.configure("FundamentalFrequency", "Hz", {40.0f, 500.0f}, 50.0f, 2);
    sensitivity.configure("Sensitivity", "%", {0.0f, 100.0f}, 30.0f, 1);
    adaptivity.configure("Adaptivity", "Hz/s", {0.0f, 80.0f}, 15.0f, 1);
    numberOfHarmonics.configure("NumberOfHarmonics", "", {0, maxHarmonics}, 1, 0);
    onlyOddHarmonics.configure("OnlyOddHarmonics", "", false);
    aggressiveMode.configure("AggressiveMode", "", false);
    residualMode.configure("ResidualMode", "", false);

    addParameter(fundamentalFrequencyIndex, &fundamentalFrequency);
    addParameter(sensitivityIndex, &sensitivity);
    addParameter(adaptivityIndex, &adaptivity);
    addParameter(numberOfHarmonicsIndex, &numberOfHarmonics);
    addParameter(onlyOddHarmonicsIndex, &onlyOddHarmonics);
    addParameter(aggressiveModeIndex, &aggressiveMode);
    addParameter(residualModeIndex, &residualMode);

    fundamental = fundamentalFrequency.get();
}

Dehummer::~Dehummer() = default;

std::string Dehummer::getName() const
{
    return "Silvane";
}

// A refused format returns before anything is stored, so the previous set-up stays in force. The
// sizes must be set first, since all the buffers, transforms and synthesizers below derive from
// them.
bool Dehummer::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard lock(mutex);
    if (!acceptsFormats(input, output))
        return false;
    BaseAudioProcessor::setFormats(input, output);

    channelCount = input.getNumChannels();
    sampleRate = input.sampleRate;
    // At 48 kHz, 4800 rounds to an analysis of 4096 frames (bins 11.72 Hz apart) and 1920 to a hop
    // of 2048, so successive analyses overlap by half.
    analysisSize = nearestPowerOfTwo(static_cast<int>(sampleRate / 10.0));
    hopSize = nearestPowerOfTwo(static_cast<int>(sampleRate / 25.0));
    // At 48 kHz with a hop of 2048 this is 23.4 rounded up, 24 analyses.
    spectrumWatchAnalyses = static_cast<int>(std::ceil(sampleRate * spectrumWatchSeconds / hopSize));

    for (auto& synthesizer : synthesizers)
    {
        synthesizer.setFormat(channelCount, sampleRate);
        synthesizer.prepare(hopSize);
    }
    // Coefficients of the final order, so that the filters' state exists before the audio thread needs it.
    const double w = twoPi * 50.0 / sampleRate;
    // The zero numerator keeps these placeholder filters silent; only the number of coefficients
    // matters, because removeWithNotches sets real ones before each use.
    notchCoefficients.numerator = {0.0, 0.0, 0.0};
    notchCoefficients.denominator = {1.0, -2.0 * std::cos(w), 1.0};
    for (auto& filter : notchFilters)
        filter.setCoefficients(channelCount, notchCoefficients);

    analysisFft.setSize(analysisSize);
    paddedFft.setSize(4 * analysisSize);
    // The gain folded into the window divides by the channel count and block length, so the
    // channel sum becomes an average without a pass of its own.
    analysisWindow =
        makeHammingWindow(1, analysisSize).multiplyByConstant(4.0f / (static_cast<float>(channelCount) * analysisSize));

    const int bins = analysisSize / 2 + 1;
    const int paddedBins = 2 * analysisSize + 1;
    peakSpectrum = Signal32(1, paddedBins, 0.0f);
    previousSpectrum = ComplexSignal32(1, bins);
    summed = Signal32(1, analysisSize);
    padded = Signal32(1, 4 * analysisSize, 0.0f);
    spectrum = ComplexSignal32(1, bins);
    paddedSpectrum = ComplexSignal32(1, paddedBins);
    magnitude = Signal32(1, bins);
    paddedMagnitude = Signal32(1, paddedBins);

    // Room for a buffer just short of a full analysis plus one more slice of up to a hop.
    analysisBuffer = Signal32(channelCount, analysisSize + hopSize);
    // Normal removal may hold back a whole hop, and the next slice can add another.
    chunkBuffer = Signal32(channelCount, 2 * hopSize);
    work = Signal32(channelCount, hopSize);
    component = Signal32(channelCount, hopSize);
    work64 = Signal64(channelCount, hopSize);
    filtered64 = Signal64(channelCount, hopSize);
    outputBlocks.clear();
    // The two extra hops leave room for frames held back from earlier calls, which come out on top
    // of the current block.
    takeOutputBlock(std::max(blockSize, 4096) + 2 * hopSize);

    reset();
    return true;
}

// Enlarges the output storage ahead of time for the new block size. Before the first accepted
// format there is no channel count or hop to size it by, so that is left to setFormats.
void Dehummer::setIntSetting(int newBlockSize)
{
    std::lock_guard lock(mutex);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (hopSize > 0)
        takeOutputBlock(std::max(newBlockSize, 4096) + 2 * hopSize);
}

// The delay depends on AggressiveMode, so it changes when that parameter does: 2048 frames (about
// 43 ms) at 48 kHz in normal mode, none with the notches.
LatencyInfo Dehummer::getLatencyInfo()
{
    std::lock_guard lock(mutex);
    LatencyInfo info;
    info.latency = aggressiveMode.get() ? 0 : hopSize;
    return info;
}

// setFormats calls this while it already holds the mutex, so the mutex has to be recursive. The
// tracker returns to the parameter's frequency and the held-back frames are discarded.
void Dehummer::reset()
{
    std::lock_guard lock(mutex);
    for (auto& synthesizer : synthesizers)
        synthesizer.reset();
    for (auto& filter : notchFilters)
        filter.reset();
    analysisFrames = 0;
    chunkFrames = 0;
    hasAnalysis = false;
    hasPeakSpectrum = false;
    // Starting at the limit leaves the display spectrum switched off until getSpectrum asks for
    // it.
    analysesSinceSpectrumRead = spectrumWatchAnalyses;
    hasPreviousSpectrum = false;
    fundamental = fundamentalFrequency.get();
}

void Dehummer::flush()
{
    reset();
}

// Maps a slot to its multiple of the fundamental: slots 0, 1, 2 give 1, 3, 5 with OnlyOddHarmonics
// and 1, 2, 3 without. NumberOfHarmonics therefore counts the harmonics treated, not the highest
// one.
int Dehummer::getHarmonicNumber(int i) const
{
    return onlyOddHarmonics.get() ? 2 * i + 1 : i + 1;
}

float Dehummer::getTrackedFundamental() const
{
    std::lock_guard lock(mutex);
    return fundamental;
}

std::vector<Dehummer::HarmonicInfo> Dehummer::getHarmonics()
{
    std::lock_guard lock(mutex);
    // Reading the flag clears it, so process will not see this change again; whichever of the two
    // gets there first must restart the tracker itself.
    if (fundamentalFrequency.testAndClearChanged())
        fundamental = fundamentalFrequency.get();
    const bool aggressive = aggressiveMode.get();
    const int count = numberOfHarmonics.get();
    std::vector<HarmonicInfo> harmonics;
    harmonics.reserve(static_cast<std::size_t>(count));
    // The synthesizers are not run in aggressive mode, so their activity says nothing there and
    // each harmonic is reported as active.
    for (int i = 0; i < count; ++i)
        harmonics.push_back({static_cast<float>(getHarmonicNumber(i)) * fundamental,
                             aggressive || synthesizers[static_cast<std::size_t>(i)].isActive()});
    return harmonics;
}

// Returns an empty signal until the first analysis after a reset. If the display spectrum has
// lapsed, it is rebuilt from the windowed block that analyzeBlock left in summed.
Signal32 Dehummer::getSpectrum()
{
    // A private copy: sharing the processor's row would make the next analysis copy it on the audio thread.
    return copyOutsideLock(mutex,
                           [this]
                           {
                               if (!hasAnalysis)
                                   return SignalPart{};
                               if (!hasPeakSpectrum)
                                   updatePeakSpectrum();
                               // Restarts the watch period, so the following analyses keep the
                               // peaks up to date.
                               analysesSinceSpectrumRead = 0;
                               return firstChannelOf(peakSpectrum);
                           });
}

// Makes the next output block current at full capacity; process trims it once the frame count is
// known. Needs the mutex held and channelCount set.
void Dehummer::takeOutputBlock(int frames)
{
    outputBlocks.reserve(channelCount, frames);
    currentOutput = &outputBlocks.next(channelCount, outputBlocks.getCapacity());
}

// Returns as many frames as are ready, which in normal mode need not match the input. With a hop
// of 2048 and blocks of 512, the first four calls return no frames, the fifth returns 2048, and
// then every fourth call does.
Signal32 Dehummer::process(const Signal32& input, bool bypass)
{
    std::lock_guard lock(mutex);
    if (analysisSize <= 0 || hopSize <= 0)
        return input;

    if (fundamentalFrequency.testAndClearChanged())
        fundamental = fundamentalFrequency.get();
    if (sensitivity.testAndClearChanged())
    {
        // Maps 0 to 100 % onto 0 to pi; the default of 30 % gives about 0.94.
        const float threshold = sensitivity.get() * 3.1415927f / 100.0f;
        for (auto& synthesizer : synthesizers)
            synthesizer.setThreshold(threshold);
    }
    // These values are read afresh wherever they are used, so only their change flags need
    // clearing.
    adaptivity.testAndClearChanged();
    numberOfHarmonics.testAndClearChanged();
    onlyOddHarmonics.testAndClearChanged();
    aggressiveMode.testAndClearChanged();
    residualMode.testAndClearChanged();

    const int frames = input.getNumFrames();
    if (bypass)
    {
        // Tracking goes on under bypass, so the fundamental is current when removal resumes.
        for (int start = 0; start < frames; start += hopSize)
            feedAnalysis(input, start, std::min(hopSize, frames - start));
        return input;
    }

    // Removal can emit no more than the frames held back plus the new ones, so this bounds all
    // writes of the loop below.
    takeOutputBlock(chunkFrames + frames);
    int outputFrames = 0;
    for (int start = 0; start < frames; start += hopSize)
    {
        const int count = std::min(hopSize, frames - start);
        // Analysis goes first so that a hop completed by this slice already steers its removal.
        feedAnalysis(input, start, count);
        feedRemoval(input, start, count, outputFrames);
    }
    currentOutput->setSize(channelCount, outputFrames);
    return *currentOutput;
}

// On entry the buffer holds fewer than analysisSize frames and a slice adds at most hopSize, so
// one analysis per call is enough to restore that state.
void Dehummer::feedAnalysis(const Signal32& input, int start, int count)
{
    copyFrames(input, start, analysisBuffer, analysisFrames, count);
    analysisFrames += count;
    if (analysisFrames < analysisSize)
        return;
    analyzeBlock();
    dropFrontFrames(analysisBuffer, hopSize, analysisFrames);
    analysisFrames -= hopSize;
}

void Dehummer::analyzeBlock()
{
    float* a = summed.getWritePointer(0);
    zeroSamples(a, analysisSize);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* row = analysisBuffer.getReadPointer(c);
        for (int i = 0; i < analysisSize; ++i)
            a[i] += row[i];
    }
    const float* window = analysisWindow.getReadPointer(0);
    for (int i = 0; i < analysisSize; ++i)
        a[i] *= window[i];

    std::complex<float>* z = spectrum.getWritePointer(0);
    analysisFft.forward(a, z);
    const int bins = analysisSize / 2 + 1;

    // Must run before previousSpectrum is overwritten below, as it compares the new phases with
    // those of one hop earlier.
    trackFundamental(spectrum);
    hasAnalysis = true;
    // The display spectrum costs a transform four times as long as the analysis: it is kept up only while
    // getSpectrum is being called, and otherwise started afresh from the last analysis when it is next asked for.
    if (analysesSinceSpectrumRead < spectrumWatchAnalyses)
    {
        ++analysesSinceSpectrumRead;
        updatePeakSpectrum();
    }
    else
        hasPeakSpectrum = false;

    // The tracker reads the phase of one bin only: keeping the spectrum spares an arctangent for every other.
    copyComplexSamples(z, previousSpectrum.getWritePointer(0), bins);
    hasPreviousSpectrum = true;
}

// Refines the fundamental from the phase advance of the strongest bin near it. At 48 kHz with 4096
// and 2048 frames, 50 Hz falls at 4.27, so k is 4 (46.875 Hz). A 50 Hz hum advances 2.133 turns
// per hop and the bin centre 2; the remaining 0.133 turn times 23.44 Hz adds 3.125 Hz, giving 50
// Hz.
void Dehummer::trackFundamental(const ComplexSignal32& spectrumRow)
{
    const float f = fundamental;
    const int n1 = analysisSize;
    const int h = hopSize;
    float* m = magnitude.getWritePointer(0);
    const std::complex<float>* z = spectrumRow.getReadPointer(0);

    float measured = f;
    const float product = static_cast<float>(n1) * f;
    const int k = static_cast<int>(static_cast<double>(product) / sampleRate + 0.5);
    // Keeps k - 1 above the DC bin and k + 1 within the spectrum. Outside this range measured
    // stays equal to f.
    if (1 < k && k < n1 / 2)
    {
        // Only the bins around the expected peak are read.
        getMagnitudes(z + k - 1, m + k - 1, 3);
        int peak = k - 1;
        if (m[k + 1] > std::max(m[k - 1], m[k]))
            peak = k + 1;
        else if (m[k] > m[k - 1])
            peak = k;
        const float advance =
            hasPreviousSpectrum ? std::arg(z[peak]) - std::arg(previousSpectrum.getReadPointer(0)[peak]) : 0.0f;
        // Phase advance beyond that of the bin centre over one hop, wrapped, gives the offset from the bin.
        const float binAdvance = static_cast<float>(peak * twoPi * h);
        float r = advance - binAdvance / static_cast<float>(n1);
        r = std::fmod(r, twoPiF);
        if (r < -piF)
            r += twoPiF;
        measured = static_cast<float>(r * sampleRate / (twoPi * h) + peak * sampleRate / n1);
    }

    // Adaptivity is in Hz per second, so the limit scales with the hop: 15 Hz/s over 2048 frames
    // at 48 kHz allows less than 0.64 Hz per analysis.
    const float largestDrift = static_cast<float>(h * static_cast<double>(adaptivity.get()) / sampleRate);
    // A jump beyond the limit or a non-finite result is not followed; the estimate moves 30 % of
    // the way back to the parameter instead, e.g. from 52 to 51.4 Hz for a setting of 50. With
    // Adaptivity at 0 no measurement passes, so the estimate settles on the parameter.
    if (std::isfinite(measured) && std::abs(f - measured) < largestDrift)
        fundamental = measured;
    else
        fundamental = 0.7f * f + 0.3f * fundamentalFrequency.get();
}

// Zero-padding to four times the length puts the display bins a quarter as far apart, 2.93 Hz
// instead of 11.72 Hz at 48 kHz. Without a running peak, the current magnitudes become the
// starting point.
void Dehummer::updatePeakSpectrum()
{
    float* q = padded.getWritePointer(0);
    copySamples(summed.getReadPointer(0), q, analysisSize);
    zeroSamples(q + analysisSize, 3 * analysisSize);
    std::complex<float>* z = paddedSpectrum.getWritePointer(0);
    paddedFft.forward(q, z);

    const int bins = 2 * analysisSize + 1;
    float* peak = peakSpectrum.getWritePointer(0);
    if (!hasPeakSpectrum)
    {
        getMagnitudes(z, peak, bins);
        hasPeakSpectrum = true;
        return;
    }
    float* m = paddedMagnitude.getWritePointer(0);
    getMagnitudes(z, m, bins);
    // Rises are taken at once; falls are smoothed to 96 dB per second.
    const float r = std::pow(10.0f, static_cast<float>(-hopSize * 96.0 / sampleRate / 20.0));
    for (int k = 0; k < bins; ++k)
    {
        const float e = m[k] - peak[k];
        peak[k] += std::max(e, 0.0f) + (1.0f - r) * std::min(e, 0.0f);
    }
}

void Dehummer::feedRemoval(const Signal32& input, int start, int count, int& outputFrames)
{
    copyFrames(input, start, chunkBuffer, chunkFrames, count);
    chunkFrames += count;
    if (aggressiveMode.get())
        removeAggressive(outputFrames);
    else
        removeNormal(outputFrames);
}

// The strict comparison always holds back between one frame and a full hop once audio has arrived,
// which gives hop-sized blocks a steady delay of one hop.
void Dehummer::removeNormal(int& outputFrames)
{
    while (chunkFrames > hopSize)
    {
        removeWithSynthesis(hopSize);
        emitChunk(hopSize, outputFrames);
        dropChunkFrames(hopSize);
    }
}

// Drains the buffer completely. Just after a switch from normal mode it can hold up to two hops,
// which are then taken in two passes.
void Dehummer::removeAggressive(int& outputFrames)
{
    while (chunkFrames > 0)
    {
        const int count = std::min(chunkFrames, hopSize);
        removeWithNotches(count);
        emitChunk(count, outputFrames);
        dropChunkFrames(count);
    }
}

// count is hopSize here, the length that component was allocated with and the synthesizers were
// prepared for. chunkBuffer stays untouched, because emitChunk needs the original for the
// residual.
void Dehummer::removeWithSynthesis(int count)
{
    work.setSize(channelCount, count);
    copyFrames(chunkBuffer, 0, work, 0, count);
    const int harmonics = numberOfHarmonics.get();
    // Each harmonic is measured in what the lower ones left.
    for (int i = 0; i < harmonics; ++i)
    {
        synthesizers[static_cast<std::size_t>(i)].synthesizeInto(work, fundamental, getHarmonicNumber(i), component);
        for (int c = 0; c < channelCount; ++c)
        {
            float* r = work.getWritePointer(c);
            const float* s = component.getReadPointer(c);
            for (int j = 0; j < count; ++j)
                r[j] -= s[j];
        }
    }
}

// Filters in double precision, as narrow band-passes at low frequencies have poles very close to
// the unit circle. Each harmonic keeps its own filter, whose state carries over from chunk to
// chunk.
void Dehummer::removeWithNotches(int count)
{
    work.setSize(channelCount, count);
    work64.setSize(channelCount, count);
    filtered64.setSize(channelCount, count);
    copyFrames(chunkBuffer, 0, work, 0, count);
    const int harmonics = numberOfHarmonics.get();
    for (int i = 0; i < harmonics; ++i)
    {
        const float fh = static_cast<float>(getHarmonicNumber(i)) * fundamental;
        // Written as negated comparisons so that a NaN frequency is skipped too. At 48 kHz,
        // harmonics from 23520 Hz upwards are left alone.
        if (!(fh > 0.0f) || !(fh < 0.49 * sampleRate))
            continue;
        // Subtracting a unit-gain band-pass (Q 25) leaves a notch at the harmonic.
        setBandPassCoefficients(notchCoefficients, fh, sampleRate, 25.0);
        auto& filter = notchFilters[static_cast<std::size_t>(i)];
        filter.setCoefficients(channelCount, notchCoefficients);

        for (int c = 0; c < channelCount; ++c)
        {
            const float* r = work.getReadPointer(c);
            double* d = work64.getWritePointer(c);
            for (int j = 0; j < count; ++j)
                d[j] = r[j];
        }
        filter.process(work64, filtered64);
        for (int c = 0; c < channelCount; ++c)
        {
            float* r = work.getWritePointer(c);
            const double* b = filtered64.getReadPointer(c);
            for (int j = 0; j < count; ++j)
                r[j] -= static_cast<float>(b[j]);
        }
    }
}

// Appends the chunk at outputFrames, which runs on across all slices of one process call. In
// residual mode the output is what was removed, original minus kept, so this must run before
// dropChunkFrames shifts the original away.
void Dehummer::emitChunk(int count, int& outputFrames)
{
    const bool residual = residualMode.get();
    for (int c = 0; c < channelCount; ++c)
    {
        const float* kept = work.getReadPointer(c);
        float* o = currentOutput->getWritePointer(c) + outputFrames;
        if (residual)
        {
            const float* original = chunkBuffer.getReadPointer(c);
            for (int j = 0; j < count; ++j)
                o[j] = original[j] - kept[j];
        }
        else
            copySamples(kept, o, count);
    }
    outputFrames += count;
}

void Dehummer::dropChunkFrames(int count)
{
    dropFrontFrames(chunkBuffer, count, chunkFrames);
    chunkFrames -= count;
}
} // namespace kelm::audio
