/*
 * Estimates the spectral envelope of the incoming audio by linear prediction and filters the audio
 * so that this envelope moves towards a target curve. In process, queued input goes through
 * analyzeBlock, which maintains one prediction polynomial; updateFilter turns that polynomial, the
 * target and the emphasis into a minimum-phase impulse response, and the convolution filter
 * applies it. The same design steps serve filters loaded by setters, which work in their own
 * buffers without holding the processor's mutex. setFormats must succeed before audio is altered,
 * because it sizes the buffers and curves that the later steps use.
 */
#include "dsp/restoration/Deconvolution.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/processors/LongWorkProbe.h"
#include "dsp/signals/CopyOutsideLock.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace kelm::audio
{
namespace
{
// Seconds of audio that must be exceeded between periodic designs. With 512-frame blocks at 48 kHz
// (10.67 ms) a design falls on every fourth block, since 3 blocks give 32 ms and 4 give 42.7 ms.
constexpr double redesignInterval = 0.04;
// Release speed of the analyzer display. At 48 kHz one hop is 1440 frames or 30 ms, so a spectrum
// whose signal stops falls by 1.44 dB per hop, a factor of about 0.847.
constexpr double analyzerFallDbPerSecond = 48.0;
// Lower limit for the block length that buffers are sized for; process cuts longer input into
// slices of the resulting capacity.
constexpr int minimumBlockCapacity = 4096;

/** Nearest integer, halves to even. */
int roundHalfEven(double x)
{
    // Relies on the default floating-point rounding mode, in which 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(x));
}

bool isSupportedRate(double rate)
{
    return isUsableRate(rate) && rate >= minimumSupportedSampleRate && rate <= maximumSupportedSampleRate;
}

// Decides whether a caller's coefficients may be stored. Empty coefficients are accepted with
// whatever rate, because they mean "no filter"; otherwise one NaN or infinity rejects the whole
// set, since it would spread through the transform to the entire response. Only channel 0 is
// examined, which is also the only one storeFilter keeps.
bool isUsableFilter(const Signal32& coefficients, double rate)
{
    if (coefficients.isEmpty())
        return true;
    if (!isUsableRate(rate))
        return false;
    const float* c = coefficients.getReadPointer(0);
    return std::all_of(c, c + coefficients.getNumFrames(), [](float v) { return std::isfinite(v); });
}
} // namespace

Deconvolution::Deconvolution()
{
    estimationMode.configure("EstimationMode", "", {EstimationMode::single, EstimationMode::off},
                             EstimationMode::average);
    estimationThreshold.configure("EstimationThreshold", "dB", {-112.0f, -12.0f}, -36.0f, 1);
    filterLength.configure("FilterLength", "ms", {1.0f, 20.0f}, 10.0f, 1);
    targetModel.configure("TargetModel", "", {TargetModel::automatic, TargetModel::custom}, TargetModel::automatic);
    masterGain.configure("MasterGain", "dB", {-24.0f, 24.0f}, 0.0f, 1);
    enableAnalyzers.configure("EnableAnalyzers", "", true);
    enableEmphasis.configure("EnableEmphasis", "", false);
    // The order of this table is the parameter numbering: addParameter registers entries by
    // position, setFormats looks up the range by filterLengthIndex, and process scans from
    // firstPointActiveIndex to the end for emphasis changes. Point parameters therefore follow in
    // three groups: active flags, frequencies, levels.
    parameterTable = {&estimationMode, &estimationThreshold, &filterLength,  &targetModel,
                      &masterGain,     &enableAnalyzers,     &enableEmphasis};
    // Only the first emphasis point starts active. With the default level of 100 % it leaves the
    // correction at full strength.
    for (int p = 0; p < pointCount; ++p)
        pointActive[static_cast<std::size_t>(p)].configure("PointActive" + std::to_string(p + 1), "", p == 0);
    for (int p = 0; p < pointCount; ++p)
        pointFrequency[static_cast<std::size_t>(p)].configure("PointFrequency" + std::to_string(p + 1), "Hz",
                                                              {20.0f, 24000.0f}, 1000.0f, 1);
    for (int p = 0; p < pointCount; ++p)
        pointLevel[static_cast<std::size_t>(p)].configure("PointLevel" + std::to_string(p + 1), "%", {0.0f, 100.0f},
                                                          100.0f, 1);
    for (auto& parameter : pointActive)
        parameterTable.push_back(&parameter);
    for (auto& parameter : pointFrequency)
        parameterTable.push_back(&parameter);
    for (auto& parameter : pointLevel)
        parameterTable.push_back(&parameter);
    for (int i = 0; i < parameterCount; ++i)
        addParameter(i, parameterTable[static_cast<std::size_t>(i)]);
    // Octave bands from 20 Hz up to any supported Nyquist frequency, and the emphasis points.
    curvePoints.reserve(32);
    // One entry is enough, as installDesign only replaces the front; sizing the list here spares
    // the audio thread from growing it.
    responseList.resize(1);
}

Deconvolution::~Deconvolution() = default;

std::string Deconvolution::getName() const
{
    return "Unveil";
}

// Number of polynomial coefficients including the leading one, so the prediction order is one
// less. 10 ms at 48 kHz gives 480 + 1 = 481 coefficients, and analysis blocks of 962 frames.
int Deconvolution::coefficientCountFor(float filterLengthMs) const
{
    return roundHalfEven(static_cast<double>(filterLengthMs) * sampleRate / 1000.0) + 1;
}

int Deconvolution::getFilterCoefficientCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return coefficientCountFor(filterLength.get());
}

// Sizes every buffer of one design workspace. There are two workspaces, one for the audio thread
// and one for the setters, so that a design in one never overwrites the intermediate rows of the
// other.
void Deconvolution::DesignWork::prepare(int transformSize, int binCount, double rate, int responseTaps)
{
    fftSize = transformSize;
    taps = responseTaps;
    fft.setSize(transformSize);
    for (Signal32* row :
         {&rawResponse, &sourceResponse, &coarseResponse, &minimumPhase, &target, &curve, &targetCopy, &emphasisCopy})
        row->reserve(1, binCount);
    sourceCopy.reserve(1, transformSize);
    // This row holds a copy of the target filter's coefficients rather than a curve, and
    // storeFilter lets up to a full transform length through, which is more than the bin count.
    targetCopy.reserve(1, std::max(binCount, transformSize));
    shortFilter.reserve(1, std::max(static_cast<int>(rate * 0.5 / 1000.0), 1));
    coefficientFrame = Signal32(1, transformSize);
    designTime = Signal32(1, transformSize);
    coefficientSpectrum = ComplexSignal32(1, binCount);
    designSpectrum = ComplexSignal32(1, binCount);
    response = Signal32(1, responseTaps);
    // Zero cannot occur as a ratio of two positive rates, so it forces filterResponse to set up
    // the warp again for the new bin count.
    rateWarpRatio = 0.0;
    curvePoints.reserve(32);
}

bool Deconvolution::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    // designLock is taken before mutex here and in loadFilter; reversing the order in either place
    // could deadlock. Holding it also keeps the geometry, weights and model curves still while a
    // setter's design reads them without the mutex.
    const std::lock_guard<std::mutex> designing(designLock);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Checked before anything is stored, so a refused format leaves the processor as it was.
    const int channels = input.getNumChannels();
    if (input.sampleRate != outFormat.sampleRate || input.channelTypes != outFormat.channelTypes || channels == 0 ||
        !isSupportedRate(input.sampleRate))
        return false;
    BaseAudioProcessor::setFormats(input, outFormat);
    sampleRate = input.sampleRate;

    // At 48 kHz the analyzer uses 2880 frames rounded up to 4096 with a hop of 1440, and the
    // design transform 4800 rounded up to 8192, giving 4097 bins.
    analyzerFftSize = nextPowerOfTwo(roundHalfEven(sampleRate * 0.06));
    analyzerHop = roundHalfEven(sampleRate * 0.03);
    fftSize = nextPowerOfTwo(static_cast<int>(sampleRate * 0.1));
    bins = fftSize / 2 + 1;
    binFrequencies.resize(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        binFrequencies[static_cast<std::size_t>(k)] = static_cast<float>(k * sampleRate / fftSize);
    spectralWeights = Signal32(1, bins);
    {
        float* w = spectralWeights.getWritePointer(0);
        double sum = 0.0;
        // Weights proportional to 1 / k give octaves about equal influence on the level, instead
        // of letting the many high bins dominate. Bin 0 is treated like bin 1 to avoid dividing by
        // zero, and dividing by the mean makes the weights average 1, so a flat curve of 2 has a
        // weighted mean of 2.
        for (int k = 0; k < bins; ++k)
            sum += w[k] = 1.0f / static_cast<float>(std::max(k, 1));
        const float mean = static_cast<float>(sum / bins);
        for (int k = 0; k < bins; ++k)
            w[k] /= mean;
    }
    analyzerFft.setSize(analyzerFftSize);
    analyzerWindow = makeBlackmanWindow(analyzerFftSize, 0.16);
    // A sine of amplitude A reaches about A times half the window sum in its bin, so this scale
    // makes the displayed magnitude read A.
    analyzerWindow.multiplyByConstantInPlace(2.0f / getSum(analyzerWindow));

    for (Signal32* s : {&correctionCurve, &targetCurve, &emphasisCurve})
        s->reserve(1, bins);
    // The correction response lasts 50 ms, 2400 taps at 48 kHz. That is below the design transform
    // length, which covers at least 100 ms.
    const int taps = static_cast<int>(sampleRate * 0.05);
    for (Signal32& response : responses)
        response = Signal32(channels, taps);
    audioWork.prepare(fftSize, bins, sampleRate, taps);

    const int blockCapacity = std::max(getBlockSize(), minimumBlockCapacity);
    // Rows for the longest FilterLength first, so that a change while playing only reshapes them.
    float shortest = 0.0f;
    float longest = 0.0f;
    getParameterRange(filterLengthIndex, &shortest, &longest);
    largestCoefficientCount = coefficientCountFor(longest);
    prepareAnalysis(largestCoefficientCount);
    prepareAnalysis(coefficientCountFor(filterLength.get()));
    // The fixed target models depend on the bins only: evaluated here, copied when the model changes.
    modelTargets[0] = makeHighPassResponse(binFrequencies, 75.0f, 2.0f, 0.0f);
    // Responses are multiplied bin by bin, which is the same as running the filters in series, so
    // every model below is a chain of simple filters.
    modelTargets[0].multiplyInPlace(makeLowPassResponse(binFrequencies, 100.0f, 1.0f, 0.0f));
    modelTargets[0].multiplyInPlace(makeLowPassResponse(binFrequencies, 10000.0f, 1.0f, 0.0f));
    modelTargets[1] = makeHighPassResponse(binFrequencies, 60.0f, 2.0f, 0.0f);
    modelTargets[1].multiplyInPlace(makeLowPassResponse(binFrequencies, 100.0f, 1.15f, 0.0f));
    modelTargets[1].multiplyInPlace(makeLowPassResponse(binFrequencies, 10000.0f, 1.0f, 0.0f));
    modelTargets[2] = makeHighPassResponse(binFrequencies, 75.0f, 2.0f, 0.0f);
    modelTargets[2].multiplyInPlace(makeLowPassResponse(binFrequencies, 100.0f, 1.05f, 0.0f));
    modelTargets[2].multiplyInPlace(makePeakingResponse(binFrequencies, -3.0f, 3400.0f, 1.5f, 2.0f));
    modelTargets[2].multiplyInPlace(makeLowPassResponse(binFrequencies, 10000.0f, 1.0f, 0.0f));
    modelTargets[3] = makeHighPassResponse(binFrequencies, 50.0f, 2.0f, 0.0f);
    modelTargets[3].multiplyInPlace(makeLowPassResponse(binFrequencies, 500.0f, 1.0f, 0.0f));
    modelTargets[3].multiplyInPlace(makeLowPassResponse(binFrequencies, 10000.0f, 1.0f, 0.0f));
    // updateAnalyzers leaves at most one transform length in the queue, and the next push adds at
    // most one block capacity, so this size is never exceeded.
    inputAnalyzerQueue.prepare(1, analyzerFftSize + blockCapacity);
    outputAnalyzerQueue.prepare(1, analyzerFftSize + blockCapacity);
    analyzerFrame = Signal32(1, analyzerFftSize);
    analyzerSpectrum = ComplexSignal32(1, analyzerFftSize / 2 + 1);
    analyzerMagnitude = Signal32(1, analyzerFftSize / 2 + 1);
    for (Signal32* s : {&inputSpectrum, &outputSpectrum})
    {
        s->reserve(1, analyzerFftSize / 2 + 1);
        // An empty spectrum makes the first analysed frame be copied as it stands instead of being
        // smoothed in from old values.
        s->setSize(0, 0);
    }
    monoBlock.reserve(1, blockCapacity);
    outputs.reserve(channels, blockCapacity);
    correctionFilter.prepare(blockCapacity);
    longBlockSlice.reserve(channels, blockCapacity);
    emphasisCurve.setSize(0, 0);
    targetCurve.setSize(0, 0);
    redesignRequested = false;
    targetCurveStale = false;
    // The emphasis goes first because the design reads it. The target curve is empty at this
    // point, so a design with a source filter computes its own target.
    updateEmphasisCurve();
    updateFilter();
    updateTargetCurve();
    // The setters' rows are sized and their transforms planned here too, by one design: a filter loaded while audio
    // runs then plans nothing (the planner's lock is shared with every transform being planned).
    setterWork.prepare(fftSize, bins, sampleRate, taps);
    // currentInputs(true) declares the target to be up to date, and designCorrection then expects
    // it in the workspace already.
    setterWork.target.assignCopyOf(targetCurve);
    designCorrection(setterWork, currentInputs(true));
    // One block through the filter fills its output buffers' row caches, so the audio thread's first block
    // allocates nothing; the reset then forgets it.
    correctionFilter.processToOutputs(Signal32(channels, 1, 0.0f));
    correctionFilter.reset();
    return true;
}

// Shapes the estimation buffers for one polynomial length. process calls it again when
// FilterLength changes, so it must stay within the storage that setFormats reserved with the
// longest length.
void Deconvolution::prepareAnalysis(int coefficientCount)
{
    const int channels = inputFormat.getNumChannels();
    const int blockLength = 2 * coefficientCount;
    // Reshaped within the storage of the longest length (setFormats), so the audio thread allocates nothing here.
    analysisBlock.setSize(channels, blockLength);
    analysisWindow.setSize(channels, blockLength);
    for (int c = 0; c < channels; ++c)
        writeHammingWindow(analysisWindow.getWritePointer(c), blockLength);
    prediction.reserve(blockLength, coefficientCount - 1);
    predictionCoefficients.assign(static_cast<std::size_t>(coefficientCount), 0.0);
    blockAverage.setSize(1, coefficientCount);
    sourceFilter.reserve(1, coefficientCount);
    // The analysis loop in process stops with at most one analysis block queued, so that length
    // plus the largest push is enough room.
    inputQueue.prepare(channels, blockLength + std::max(getBlockSize(), minimumBlockCapacity));
}

void Deconvolution::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // With estimation off, the source filter was loaded or deliberately held and has to survive a
    // reset. Otherwise it is dropped and the estimate begins again from the next block that is
    // loud enough.
    if (estimationMode.get() != EstimationMode::off)
    {
        sourceFilter.setSize(0, 0);
        sourceSampleRate = 0.0;
    }
    // A count of zero gives the old polynomial no weight, so the next block becomes the whole
    // average.
    averageCount = 0;
    inputQueue.clear();
    inputAnalyzerQueue.clear();
    outputAnalyzerQueue.clear();
    correctionFilter.reset();
}

Signal32 Deconvolution::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int channels = inputFormat.getNumChannels();
    // Before setFormats has succeeded, or when the channel count differs, the input is handed back
    // unaltered.
    if (bins == 0 || input.getNumChannels() != channels || input.isEmpty())
        return input;
    // Longer than the buffers were sized for: slices of that size, so that neither the queues, the filter nor the
    // outputs grow (freeing their old memory) on the audio thread.
    const int blockCapacity = std::max(getBlockSize(), minimumBlockCapacity);
    if (input.getNumFrames() > blockCapacity)
        return processInSlices(input, blockCapacity, longBlockSlice, longBlockOutput,
                               [this, bypass](const Signal32& slice) { return Deconvolution::process(slice, bypass); });

    // Change flags are only read here; they are cleared together further down, once every update
    // that depends on them has run.
    bool emphasisChanged = enableEmphasis.isChanged();
    for (int i = firstPointActiveIndex; i < parameterCount; ++i)
        emphasisChanged = emphasisChanged || parameterTable[static_cast<std::size_t>(i)]->isChanged();
    if (emphasisChanged)
    {
        updateEmphasisCurve();
        updateFilter();
    }
    // The target must be renewed before updateFilter, which copies targetCurve into its workspace.
    // The stale flag covers a target filter whose design in loadFilter was overtaken.
    if (targetModel.isChanged() || targetCurveStale)
    {
        targetCurveStale = false;
        updateTargetCurve();
        updateFilter();
    }
    // installDesign clears this flag, so if one of the updates above has already designed with the
    // stored filters, no further design is made here.
    if (redesignRequested)
        updateFilter();
    for (ProcessorParameter* parameter : parameterTable)
        parameter->testAndClearChanged();

    const int coefficientCount = coefficientCountFor(filterLength.get());
    if (analysisBlock.getNumFrames() != 2 * coefficientCount)
        prepareAnalysis(coefficientCount);
    inputQueue.push(input);
    // Blocks overlap by half: at 481 coefficients, 962 frames are analysed and 481 skipped. The
    // loop also runs with estimation off, when analyzeBlock returns at once, so the queue cannot
    // build up.
    while (inputQueue.size() > 2 * coefficientCount)
    {
        inputQueue.peekInto(analysisBlock);
        analyzeBlock(analysisBlock);
        inputQueue.skip(coefficientCount);
    }

    // installDesign sets the timer back to zero. The current block is added only after the test,
    // so the interval counts audio played since the last design, including the block in which it
    // was made.
    if (estimationMode.get() != EstimationMode::off && timeSinceUpdate > redesignInterval)
        updateFilter();
    timeSinceUpdate += input.getNumFrames() / sampleRate;

    // The filter runs in bypass too, so that its history is current when the bypass ends.
    const Signal32& filtered = correctionFilter.processToOutputs(input).front();
    const int frames = input.getNumFrames();
    Signal32& output = outputs.next(channels, frames);
    const float gain = decibelsToGain(masterGain.get());
    for (int c = 0; c < channels; ++c)
    {
        // Bypass returns the dry input without MasterGain, while the analyzers below still receive
        // both signals.
        const float* source = bypass ? input.getReadPointer(c) : filtered.getReadPointer(c);
        float* out = output.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            out[t] = bypass ? source[t] : source[t] * gain;
    }
    if (enableAnalyzers.get())
        updateAnalyzers(input, output);
    return output;
}

// Updates sourceFilter from one block. Samples are taken from analysisBlock itself and windowed in
// place, so the caller must have filled that member, as process does; the block no longer holds
// the plain audio afterwards.
void Deconvolution::analyzeBlock(const Signal32& blockIn)
{
    if (estimationMode.get() == EstimationMode::off)
        return;
    // Blocks below the threshold are left out so that noise and pauses do not pull the estimate.
    // The default of -36 dB corresponds to an RMS of about 0.016, measured before windowing.
    if (blockIn.getRms() < decibelsToGain(estimationThreshold.get()))
        return;
    const int channels = blockIn.getNumChannels();
    const int length = blockIn.getNumFrames();
    const int coefficientCount = length / 2;
    Signal32& block = analysisBlock;
    for (int c = 0; c < channels; ++c)
        multiplyRows(block.getReadPointer(c), analysisWindow.getReadPointer(c), block.getWritePointer(c), length);

    float* average = blockAverage.getWritePointer(0);
    zeroSamples(average, coefficientCount);
    for (int c = 0; c < channels; ++c)
    {
        double* a = predictionCoefficients.data();
        // If no prediction can be computed, the channel contributes the polynomial 1, 0, 0, ...,
        // whose response is flat, and the division by the channel count below stays valid.
        if (!computeLinearPrediction(block.getReadPointer(c), length, a, coefficientCount - 1, prediction))
        {
            std::fill(a, a + coefficientCount, 0.0);
            a[0] = 1.0;
        }
        for (int i = 0; i < coefficientCount; ++i)
            average[i] += static_cast<float>(a[i]);
    }
    for (int i = 0; i < coefficientCount; ++i)
        average[i] /= static_cast<float>(channels);

    // In single mode this is the step that takes the estimate: once a filter is present, later
    // blocks only adapt its length.
    if (sourceFilter.isEmpty())
        sourceFilter.assignCopyOf(blockAverage);
    if (sourceFilter.getNumFrames() != coefficientCount)
    {
        // FilterLength changed: the old filter is cut or zero-padded and counts as one block of the new average.
        // Its storage holds the longest length (prepareAnalysis, setSourceFilter), so the tail is just cleared.
        const int kept = std::min(coefficientCount, sourceFilter.getNumFrames());
        sourceFilter.setSize(1, coefficientCount);
        zeroSamples(sourceFilter.getWritePointer(0) + kept, coefficientCount - kept);
        averageCount = 1;
    }
    if (estimationMode.get() == EstimationMode::average)
    {
        // Running mean in which the stored polynomial counts as n blocks. With n = 0 the new block
        // replaces it, with n = 1 the two are averaged, and with n = 9 the new block has a weight
        // of one tenth.
        const float n = static_cast<float>(averageCount);
        float* s = sourceFilter.getWritePointer(0);
        for (int i = 0; i < coefficientCount; ++i)
            s[i] = (s[i] * n + average[i]) / (n + 1.0f);
        ++averageCount;
    }
    sourceSampleRate = sampleRate;
}

// Writes the magnitude response of a prediction polynomial on the processor's bins. The polynomial
// is the whitening filter, so the result is the inverse of the signal's envelope: low where the
// signal has a resonance. No coefficients give a flat response of 1. The workspace's rawResponse
// is overwritten, so out must be another row.
void Deconvolution::filterResponse(DesignWork& work, const Signal32& coefficients, double rate, Signal32& out) const
{
    out.setSize(1, bins);
    float* result = out.getWritePointer(0);
    if (coefficients.isEmpty())
    {
        std::fill(result, result + bins, 1.0f);
        return;
    }
    float* frame = work.coefficientFrame.getWritePointer(0);
    // Coefficients beyond the transform length are cut, and shorter filters are padded with zeros,
    // which only samples the same response more finely.
    const int count = std::min(coefficients.getNumFrames(), fftSize);
    copySamples(coefficients.getReadPointer(0), frame, count);
    zeroSamples(frame + count, fftSize - count);
    work.fft.forward(frame, work.coefficientSpectrum.getWritePointer(0));
    work.rawResponse.setSize(1, bins);
    float* raw = work.rawResponse.getWritePointer(0);
    getMagnitudes(work.coefficientSpectrum.getReadPointer(0), raw, bins);
    if (std::abs(rate - sampleRate) <= 1.0)
    {
        copySamples(raw, result, bins);
        return;
    }
    // Current bin k lies at k fs / N, which is bin k fs / rate of the curve: warp by that ratio either way.
    const double ratio = sampleRate / rate;
    // Setting up the warp is repeated only when the ratio changes, since a loaded filter normally
    // keeps its rate over many designs.
    if (ratio != work.rateWarpRatio)
    {
        work.rateWarp.setup(bins, bins, [ratio](double p) { return p * ratio; });
        work.rateWarpRatio = ratio;
    }
    // For a 24 kHz filter in a 48 kHz session the ratio is 2: bin 100 reads bin 200 of the raw
    // curve, and with 4097 bins everything from bin 2048 up takes the last raw value.
    work.rateWarp.map(work.rawResponse, out);
    // Above the filter's own Nyquist frequency nothing was learnt: its last value carries on.
    for (int k = 0; k < bins; ++k)
        if (k * ratio >= bins - 1)
            result[k] = raw[bins - 1];
}

// Bundles pointers to the live members without copying them, so the result may be used only while
// the mutex is held. loadFilter, which designs unlocked, points to its own copies instead.
Deconvolution::DesignInputs Deconvolution::currentInputs(bool targetCurveCurrent) const
{
    return {&sourceFilter,     sourceSampleRate,   &targetFilter, targetSampleRate,
            targetModel.get(), targetCurveCurrent, &emphasisCurve};
}

// Designs from the current state and installs the result in one go under the mutex. process
// already holds it when it calls this, which is why the mutex has to be recursive.
void Deconvolution::updateFilter()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (bins == 0)
        return;
    audioWork.target.assignCopyOf(targetCurve);
    designCorrection(audioWork, currentInputs(true));
    installDesign(audioWork);
}

// Evaluates the target without a source response. The automatic model is then flat for the moment,
// and designCorrection derives its real curve as soon as there is a source filter.
void Deconvolution::updateTargetCurve()
{
    if (bins == 0)
        return;
    computeTarget(audioWork, currentInputs(false), Signal32());
    targetCurve.assignCopyOf(audioWork.target);
}

// Computes the correction curve and its impulse response into the workspace and changes no member,
// so it can run without the mutex if the inputs are private copies. When inputs.targetCurveCurrent
// is set, work.target must hold the curve beforehand.
void Deconvolution::designCorrection(DesignWork& work, const DesignInputs& inputs) const
{
    // A test stops a loaded filter's design here and sees the audio thread play on: the setters hold no mutex here.
    noteLongWorkStart();
    if (!inputs.targetCurveCurrent)
        computeTarget(work, inputs, Signal32());
    work.curve.setSize(1, bins);
    float* r = work.curve.getWritePointer(0);
    if (!inputs.source->isEmpty())
    {
        filterResponse(work, *inputs.source, inputs.sourceRate, work.sourceResponse);
        // The automatic target depends on the source, so it is made anew in every design that has
        // one. The size test catches a target that has not been computed for the present bins.
        if (inputs.model == TargetModel::automatic || work.target.getNumFrames() != bins)
            computeTarget(work, inputs, work.sourceResponse);
        // The source response already flattens the signal's envelope; multiplying by the target
        // then imposes the wanted one.
        multiplyRows(work.sourceResponse.getReadPointer(0), work.target.getReadPointer(0), r, bins);
        const float* w = spectralWeights.getReadPointer(0);
        double weighted = 0.0;
        for (int k = 0; k < bins; ++k)
            weighted += static_cast<double>(r[k]) * w[k];
        const double mean = weighted / bins;
        // Dividing by the weighted mean keeps the correction from changing the overall level. A
        // zero or non-finite mean offers no usable scale, so the curve then stays as it is. This
        // comes before the emphasis, whose exponent acts relative to a gain of 1.
        if (mean > 0.0 && std::isfinite(mean))
            for (int k = 0; k < bins; ++k)
                r[k] = static_cast<float>(r[k] / mean);
        if (inputs.emphasis->getNumFrames() == bins)
        {
            // Each bin keeps the given fraction of its correction in dB.
            const float* e = inputs.emphasis->getReadPointer(0);
            // A power scales decibels: with a fraction of 0.5 a gain of 4 (+12 dB) becomes 2 (+6
            // dB), and a fraction of 0 gives a gain of 1, no correction.
            for (int k = 0; k < bins; ++k)
                r[k] = std::pow(r[k], e[k]);
        }
    }
    else
        std::fill(r, r + bins, 1.0f);
    // Also reached with no source filter. The curve is then flat, and neither target nor emphasis
    // has an effect.
    makeMinimumPhaseResponse(work);
}

// Converts the magnitude curve into taps: the matching minimum phase is computed, both are joined
// into a complex spectrum and transformed back. Minimum phase gathers the energy at the start of
// the response, so it can be cut to work.taps and adds no bulk delay as a symmetric linear-phase
// filter would.
void Deconvolution::makeMinimumPhaseResponse(DesignWork& work) const
{
    work.phaseReconstruction.computeMinimumPhase(work.curve, work.minimumPhase);
    const float* h = work.curve.getReadPointer(0);
    const float* phase = work.minimumPhase.getReadPointer(0);
    std::complex<float>* z = work.designSpectrum.getWritePointer(0);
    for (int k = 0; k < bins; ++k)
        z[k] = std::complex<float>(h[k] * std::cos(phase[k]), h[k] * std::sin(phase[k]));
    float* time = work.designTime.getWritePointer(0);
    work.fft.inverse(z, time);
    float* out = work.response.getWritePointer(0);
    // The forward and inverse transforms together multiply by the transform length, which is
    // divided out here.
    const float scale = 1.0f / static_cast<float>(fftSize);
    for (int i = 0; i < work.taps; ++i)
        out[i] = time[i] * scale;
}

// Publishes a finished design; the caller must hold the mutex. The two response buffers take
// turns, so the new taps are written into the one that was not handed to the filter last time.
void Deconvolution::installDesign(const DesignWork& work)
{
    correctionCurve.assignCopyOf(work.curve);
    targetCurve.assignCopyOf(work.target);
    const int next = 1 - activeResponse;
    Signal32& response = responses[next];
    const int taps = std::min(response.getNumFrames(), work.response.getNumFrames());
    // Every channel receives the same taps, so the correction does not alter level or phase
    // relations between channels.
    for (int c = 0; c < response.getNumChannels(); ++c)
        copySamples(work.response.getReadPointer(0), response.getWritePointer(c), taps);
    responseList.front() = response;
    correctionFilter.setImpulseResponses(responseList);
    activeResponse = next;
    timeSinceUpdate = 0.0;
    redesignRequested = false;
    // loadFilter compares this counter before and after its unlocked design to notice that another
    // design was installed in between.
    ++designsInstalled;
}

// Fills work.target with the desired magnitude per bin. Only the automatic model uses
// sourceResponseIn, and callers without one pass an empty signal.
void Deconvolution::computeTarget(DesignWork& work, const DesignInputs& inputs, const Signal32& sourceResponseIn) const
{
    switch (inputs.model)
    {
    case TargetModel::automatic:
        computeAutomaticTarget(work, inputs, sourceResponseIn);
        return;
    case TargetModel::music:
        work.target.assignCopyOf(modelTargets[0]);
        return;
    case TargetModel::musicDark:
        work.target.assignCopyOf(modelTargets[1]);
        return;
    case TargetModel::musicLessHarsh:
        work.target.assignCopyOf(modelTargets[2]);
        return;
    case TargetModel::speech:
        work.target.assignCopyOf(modelTargets[3]);
        return;
    case TargetModel::custom:
    {
        // The target polynomial's response is an inverse envelope, so its reciprocal is the
        // envelope to impose: 0.5 becomes 2. With no target filter stored the response is 1, and
        // so is the target.
        filterResponse(work, *inputs.target, inputs.targetRate, work.coarseResponse);
        work.target.setSize(1, bins);
        const float* envelope = work.coarseResponse.getReadPointer(0);
        float* t = work.target.getWritePointer(0);
        // A zero of the target's polynomial would be an infinite target: held at a finite +200 dB.
        for (int k = 0; k < bins; ++k)
            t[k] = 1.0f / std::max(envelope[k], 1e-10f);
        return;
    }
    }
    // A model value that matches no case ends in a flat target.
    work.target.setSize(1, bins);
    work.target.fill(1.0f);
}

// Derives a smooth version of the source's own envelope. Multiplied by the detailed inverse
// envelope in designCorrection, it restores the broad tonal balance, so that mainly narrow
// deviations such as resonances are corrected.
void Deconvolution::computeAutomaticTarget(DesignWork& work, const DesignInputs& inputs,
                                           const Signal32& sourceResponseIn) const
{
    work.target.setSize(1, bins);
    float* t = work.target.getWritePointer(0);
    const Signal32& source = *inputs.source;
    if (sourceResponseIn.getNumFrames() != bins || source.isEmpty())
    {
        std::fill(t, t + bins, 1.0f);
        return;
    }
    // A coarse inverse envelope from the first half millisecond of the polynomial, tapered.
    const int g = std::max(static_cast<int>(sampleRate * 0.5 / 1000.0), 1);
    const int count = std::min(g, source.getNumFrames());
    work.shortFilter.reserve(1, g);
    work.shortFilter.setSize(1, count);
    const float* a = source.getReadPointer(0);
    float* s = work.shortFilter.getWritePointer(0);
    for (int i = 0; i < count; ++i)
        s[i] = a[i] * static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * i / g));
    // Uses coarseResponse and rawResponse as scratch, not sourceResponse, so the detailed curve
    // passed in remains intact.
    filterResponse(work, work.shortFilter, inputs.sourceRate, work.coarseResponse);

    const float* detailed = sourceResponseIn.getReadPointer(0);
    const float* coarse = work.coarseResponse.getReadPointer(0);
    auto& points = work.curvePoints;
    points.clear();
    const double binsPerHertz = fftSize / sampleRate;
    // One point per octave, at 20, 40, 80 Hz and so on below the Nyquist frequency, each averaging
    // the bins within half an octave either side. At 48 kHz with 8192 points the 20 Hz band covers
    // bins 2 to 4 and the 40 Hz band begins at bin 5, so bands meet without overlapping.
    for (double u = 20.0; u < sampleRate / 2.0; u *= 2.0)
    {
        const int lo = std::clamp(static_cast<int>(roundToInt64(u / std::numbers::sqrt2 * binsPerHertz)), 0, bins);
        const int hi = std::clamp(static_cast<int>(roundToInt64(std::numbers::sqrt2 * u * binsPerHertz)), 0, bins);
        // The short polynomial cannot resolve the lowest octaves, so the points at 20, 40 and 80
        // Hz come from the full-length response.
        const float* curve = u < 100.0 ? detailed : coarse;
        double value = 0.0;
        if (hi > lo)
        {
            for (int k = lo; k < hi; ++k)
                value += curve[k];
            value /= hi - lo;
        }
        else
            value = curve[std::min(lo, bins - 1)];
        points.emplace_back(std::log10(u), value);
    }
    // The points describe the inverse envelope, hence the reciprocal. Interpolation runs over log
    // frequency; bin 0 has no logarithm, so it is left out and copies bin 1 afterwards.
    for (int k = 1; k < bins; ++k)
        t[k] = static_cast<float>(
            1.0 / interpolateTrigonometric(points, std::log10(binFrequencies[static_cast<std::size_t>(k)])));
    t[0] = bins > 1 ? t[1] : 1.0f;
}

// Builds the exponent that designCorrection applies per bin: 1 keeps the full correction, 0
// removes it. An empty curve means no emphasis, and it results both from the switch being off and
// from having no active point.
void Deconvolution::updateEmphasisCurve()
{
    if (!enableEmphasis.get() || bins == 0)
    {
        emphasisCurve.setSize(0, 0);
        return;
    }
    curvePoints.clear();
    for (int p = 0; p < pointCount; ++p)
        if (pointActive[static_cast<std::size_t>(p)].get())
            curvePoints.emplace_back(std::log10(pointFrequency[static_cast<std::size_t>(p)].get()),
                                     pointLevel[static_cast<std::size_t>(p)].get() / 100.0);
    if (curvePoints.empty())
    {
        emphasisCurve.setSize(0, 0);
        return;
    }
    emphasisCurve.setSize(1, bins);
    float* e = emphasisCurve.getWritePointer(0);
    // The logarithm of 0 Hz does not exist, so the lowest bin simply keeps its full correction.
    e[0] = 1.0f;
    for (int k = 1; k < bins; ++k)
        e[k] = static_cast<float>(
            interpolateTrigonometric(curvePoints, std::log10(binFrequencies[static_cast<std::size_t>(k)])));
}

void Deconvolution::updateAnalyzers(const Signal32& input, const Signal32& output)
{
    sumChannelsInto(input, monoBlock);
    inputAnalyzerQueue.push(monoBlock);
    sumChannelsInto(output, monoBlock);
    outputAnalyzerQueue.push(monoBlock);

    // Share of the old value kept per hop. The same factor smooths rising levels, so at 48 kHz a
    // bin moves about 15 % of the way to its new magnitude each time.
    const float fall = static_cast<float>(std::pow(10.0, -analyzerHop * analyzerFallDbPerSecond / sampleRate / 20.0));
    const int analyzerBins = analyzerFftSize / 2 + 1;
    // Both queues receive and skip the same number of frames, so the input queue's fill level is
    // valid for the output queue as well, and the two spectra always describe the same stretch of
    // time.
    while (analyzerFftSize < inputAnalyzerQueue.size())
    {
        for (auto [queue, spectrum] :
             {std::pair{&inputAnalyzerQueue, &inputSpectrum}, std::pair{&outputAnalyzerQueue, &outputSpectrum}})
        {
            queue->peekInto(analyzerFrame);
            float* frame = analyzerFrame.getWritePointer(0);
            multiplyRows(frame, analyzerWindow.getReadPointer(0), frame, analyzerFftSize);
            analyzerFft.forward(frame, analyzerSpectrum.getWritePointer(0));
            getMagnitudes(analyzerSpectrum.getReadPointer(0), analyzerMagnitude.getWritePointer(0), analyzerBins);
            if (spectrum->hasSameShape(analyzerMagnitude))
            {
                const float* x = analyzerMagnitude.getReadPointer(0);
                float* shown = spectrum->getWritePointer(0);
                for (int k = 0; k < analyzerBins; ++k)
                    shown[k] += (1.0f - fall) * (x[k] - shown[k]);
            }
            else
                spectrum->assignCopyOf(analyzerMagnitude);
        }
        inputAnalyzerQueue.skip(analyzerHop);
        outputAnalyzerQueue.skip(analyzerHop);
    }
}

// The rate is read in the same locked step as the coefficients, so the returned pair belongs
// together even if audio is being analysed.
Deconvolution::RatedFilter Deconvolution::getSourceFilter() const
{
    double rate = 0.0;
    Signal32 filter = copyOutsideLock(mutex,
                                      [&]
                                      {
                                          rate = sourceSampleRate;
                                          return wholeSignal(sourceFilter);
                                      });
    return {std::move(filter), rate};
}

// Checks, shortens and stores a caller's filter; on refusal neither the filter nor its rate
// changes. The caller must hold the mutex.
bool Deconvolution::storeFilter(const Signal32& coefficients, double rate, Signal32& filter, double& filterRate) const
{
    if (!isUsableFilter(coefficients, rate))
        return false;
    // Before setFormats the transform length is 0 and there is nothing to limit to, so all
    // coefficients are kept; filterResponse cuts them later if needed.
    const int count = fftSize > 0 ? std::min(coefficients.getNumFrames(), fftSize) : coefficients.getNumFrames();
    filter = coefficients.isEmpty() ? Signal32() : coefficients.getChannel(0).getRegion(0, count);
    filterRate = rate;
    return true;
}

void Deconvolution::setSourceFilter(const Signal32& coefficients, double rate)
{
    loadFilter(coefficients, rate, false);
}

// Stores a filter and designs from it in three steps: store and copy the state under the mutex,
// design without it, then lock again to install. The audio thread thus waits only for the short
// locked parts. designLock keeps two setters from sharing setterWork.
void Deconvolution::loadFilter(const Signal32& coefficients, double rate, bool isTarget)
{
    const std::lock_guard<std::mutex> designing(designLock);
    DesignInputs inputs{};
    std::uint64_t basis = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        Signal32& filter = isTarget ? targetFilter : sourceFilter;
        double& filterRate = isTarget ? targetSampleRate : sourceSampleRate;
        if (!storeFilter(coefficients, rate, filter, filterRate))
            return;
        // Room for the longest FilterLength, so that the audio thread's fit of it to another length never
        // allocates.
        if (!isTarget)
            sourceFilter.reserve(1, largestCoefficientCount);
        // Without a format there are no bins to design for; the filter stays stored, and
        // setFormats designs with it.
        if (bins == 0)
            return;
        setterWork.sourceCopy.assignCopyOf(sourceFilter);
        setterWork.targetCopy.assignCopyOf(targetFilter);
        setterWork.emphasisCopy.assignCopyOf(emphasisCurve);
        setterWork.target.assignCopyOf(targetCurve);
        // A new target filter makes the custom model's curve again before the design.
        inputs = {&setterWork.sourceCopy, sourceSampleRate, &setterWork.targetCopy,  targetSampleRate,
                  targetModel.get(),      !isTarget,        &setterWork.emphasisCopy};
        basis = designsInstalled;
    }
    designCorrection(setterWork, inputs);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // An unchanged counter means that no newer design was installed during the unlocked part, so
    // this one can go in without undoing a later change.
    if (designsInstalled == basis)
    {
        installDesign(setterWork);
        return;
    }
    // The audio thread designed meanwhile from what it held then; it designs again from the stored filters.
    redesignRequested = true;
    // The flag is only ever added to here, so loading a source filter does not cancel a target
    // update that is still waiting for process.
    targetCurveStale = targetCurveStale || isTarget;
}

Deconvolution::RatedFilter Deconvolution::getTargetFilter() const
{
    double rate = 0.0;
    Signal32 filter =
        copyOutsideLock(mutex,
                        [&]
                        {
                            rate = targetSampleRate;
                            // The coefficients are returned only while the custom model is
                            // selected; with other models the signal is empty, although the filter
                            // stays stored and its rate is still reported.
                            return targetModel.get() == TargetModel::custom ? wholeSignal(targetFilter) : SignalPart{};
                        });
    return {std::move(filter), rate};
}

void Deconvolution::setTargetFilter(const Signal32& coefficients, double rate)
{
    loadFilter(coefficients, rate, true);
}

// Reports a stored target filter whichever model is selected, unlike getTargetFilter.
bool Deconvolution::hasTargetFilter() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return !targetFilter.isEmpty();
}

Signal32 Deconvolution::getCorrectionCurve() const
{
    return copyOutsideLock(mutex, [this] { return wholeSignal(correctionCurve); });
}

Signal32 Deconvolution::getCorrectionResponse() const
{
    // One channel represents the whole response, because installDesign writes identical taps to
    // all of them.
    return copyOutsideLock(mutex, [this] { return firstChannelOf(responses[activeResponse]); });
}

std::pair<Signal32, Signal32> Deconvolution::getAnalyzerSpectra() const
{
    std::array<Signal32, 2> spectra;
    // Both spectra are taken under a single lock, so they come from the same analyzer step; they
    // are empty until the first frame has been analysed.
    copyOutsideLock(mutex, spectra,
                    [this] {
                        return std::array<SignalPart, 2>{wholeSignal(inputSpectrum), wholeSignal(outputSpectrum)};
                    });
    return {std::move(spectra[0]), std::move(spectra[1])};
}
} // namespace kelm::audio
