#include "dsp/effects/FirEqualizer.h"

#include "dsp/effects/MidSide.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/maths/WindowFunctions.h"
#include "dsp/processors/BlockSlicing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace kelm::audio
{
namespace
{
constexpr int defaultBlockFrames = 4096;
} // namespace

/** The dry path: whole-sample delay through a ring of its own, so that the audio thread copies the samples in
    and keeps no handle on the caller's block. A change of delay jumps (the wet path changes with it). */
class FirEqualizer::DryDelay
{
public:
    /** Zeroed ring for delays and blocks adding up to capacityFrames. Allocates. */
    void prepare(int channelCount, int capacityFrames)
    {
        capacity = nextPowerOfTwo(std::max(capacityFrames, 1));
        channels = channelCount;
        ring = Signal32(std::max(channels, 1), capacity, 0.0f);
        writePosition = 0;
    }

    void clear()
    {
        if (!ring.isEmpty())
            ring.clear();
        writePosition = 0;
    }

    /** out [0, n) := the input delayed by delay frames. Grows (allocates) only for a delay and block beyond the
        prepared capacity. */
    void process(const Signal32& input, int delay, Signal32& out)
    {
        const int frames = input.getNumFrames();
        if (delay + frames > capacity)
            prepare(channels, delay + frames);
        const int mask = capacity - 1;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = input.getReadPointer(c);
            float* r = ring.getWritePointer(c);
            float* y = out.getWritePointer(c);
            for (int i = 0; i < frames; ++i)
            {
                r[(writePosition + i) & mask] = x[i];
                y[i] = r[(writePosition + i - delay) & mask];
            }
        }
        writePosition = (writePosition + frames) & mask;
    }

private:
    Signal32 ring;
    int capacity = 0;
    int channels = 0;
    int writePosition = 0;
};

/** The buffers sized for a format and an announced block. They are made before the processing lock is taken and
    swapped in under it, and the ones they replace are freed after it: sizing them is many allocations, which the
    audio thread would otherwise wait for at every play start. */
struct FirEqualizer::WorkBuffers
{
    int blockFrames = 0;
    BoundedSignalFifo inputHistory;
    BoundedSignalFifo stageTwoHistory;
    Signal32 fadeIn;
    Signal32 fadeOut;
    Signal32 conformedInput;
    Signal32 stageOneOutput;
    Signal32 stageTwoBuffer;
    Signal32 stageTwoOutput;
    Signal32 newOutput;
    // Returned blocks alternate between two buffers, so a caller may keep the previous one through the next call.
    std::array<Signal32, 2> outputs;
    Signal32 dryOutput;
    /** A block longer than announced: each announced-size piece of the input. */
    Signal32 pieceInput;
    Signal32 primingScratch;
    Signal32 primingHistory;
    DryDelay dryDelay;
    BoundedSignalFifo inputAnalyzerFifo;
    BoundedSignalFifo outputAnalyzerFifo;
    RealFft analysisFft;
    Signal32 analysisFrame;
    Signal32 analysisWindow;
    Signal32 analysisInput;
    ComplexSignal32 analysisSpectrum;
    /** Only on their way in and out: the installed spectra live under the analyzer lock. */
    std::array<Signal32, 2> spectra;
};

FirEqualizer::FirEqualizer()
{
    analyzerMode[0].configure("AnalyzerMode1", "", {AnalyzerMode::off, AnalyzerMode::outputRight},
                              AnalyzerMode::inputMid, 0);
    analyzerMode[1].configure("AnalyzerMode2", "", {AnalyzerMode::off, AnalyzerMode::outputRight},
                              AnalyzerMode::outputMid, 0);
    spectrumAdaptivity.configure("SpectrumAdaptivity", "dB/s", {0.0f, 96.0f}, 48.0f, 0);
    registerParameters();
    work = std::make_unique<WorkBuffers>();
    pool = std::make_shared<ThreadPool>(1);
    designQueue = std::make_unique<FilterDesignQueue>(pool);
}

FirEqualizer::~FirEqualizer()
{
    pool.reset();
    designQueue.reset();
}

void FirEqualizer::registerParameters()
{
    for (int band = 0; band < bandCount; ++band)
    {
        const auto b = static_cast<std::size_t>(band);
        addParameter(filterTypeIndex + band, &settings.filterType[b]);
        addParameter(frequencyIndex + band, &settings.frequency[b]);
        addParameter(gainIndex + band, &settings.gain[b]);
        addParameter(bandWidthIndex + band, &settings.bandwidth[b]);
        addParameter(slopeIndex + band, &settings.slope[b]);
        addParameter(channelModeIndex + band, &settings.channelMode[b]);
        addParameter(resonanceIndex + band, &settings.resonance[b]);
    }
    addParameter(masterGainIndex, &settings.masterGain);
    addParameter(phaseModeIndex, &settings.phaseMode);
    addParameter(latencyIndex, &settings.latency);
    addParameter(spectrumAdaptivityIndex, &spectrumAdaptivity);
    addParameter(analyzerModeIndex, &analyzerMode[0]);
    addParameter(analyzerModeIndex + 1, &analyzerMode[1]);
    addParameter(autoGainIndex, &settings.autoGain);
}

std::string FirEqualizer::getName() const
{
    return "Balancia";
}

bool FirEqualizer::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    if (input.getNumChannels() != outFormat.getNumChannels() || input.sampleRate != outFormat.sampleRate ||
        !describeUnsupportedFormat(input).empty())
        return false;

    // The design for the new format is made and prepared before the processing lock is taken: it is many blocks of
    // work, and the audio thread may be waiting for that lock meanwhile.
    FilterSettings snapshot = [this]
    {
        const std::lock_guard<std::mutex> guard(snapshotLock);
        return FilterSettings(settings);
    }();
    snapshot.prepare(input.getNumChannels(), input.sampleRate);
    FilterResults results = designFilters(snapshot);
    const int preparedFrames = std::max(blockSize > 0 ? blockSize : defaultBlockFrames, 1);
    for (FirFilter* stage : {results.leftRightStage.get(), results.midSideStage.get()})
        if (stage != nullptr)
            stage->prepare(preparedFrames);

    const double rate = input.sampleRate;
    // 0.06 s in single precision, as the analyzer frame has always been sized.
    const int fftSize = nextPowerOfTwo(static_cast<int>(std::nearbyint(rate * static_cast<double>(0.06f) * 4.0)));
    // So are the buffers, which the ones they replace leave with after the lock is let go.
    std::unique_ptr<WorkBuffers> buffers = makeWorkBuffers(input.getNumChannels(), rate, snapshot.maxLength,
                                                           blockSize > 0 ? blockSize : defaultBlockFrames, fftSize);

    // Declared before the lock, so that the filters and designs they replace are freed after it is let go.
    FilterResults previous;
    FilterDesignQueue::Cancelled cancelled;
    std::lock_guard<std::recursive_mutex> guard(processingLock);
    std::unique_lock<std::mutex> snapshotGuard(snapshotLock);
    BaseAudioProcessor::setFormats(input, outFormat);
    analyzerFftSize = fftSize;
    samplesSinceSwap = 0;
    minSwapInterval = static_cast<int>(std::nearbyint(rate / 20.0));
    // What the new format derives (bin frequencies, weighting: work the size of the transform) was made with the
    // snapshot; the settings' old values leave with the snapshot after the lock.
    settings.swapPreparedWith(snapshot);
    snapshotGuard.unlock();

    cancelled = designQueue->cancel();
    installWorkBuffers(buffers);
    previous = install(std::move(results));
    // A change made while the design ran, whose own design the cancel dropped, is designed on the worker.
    if (installed.designedFrom != settings.makeKey())
        scheduleFilterDesign(settings);
    return true;
}

void FirEqualizer::setIntSetting(int newBlockSize)
{
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (newBlockSize <= 0)
        return;
    // The buffers are sized before the processing lock is taken, as for a new format.
    AudioFormat format;
    int maxLength = 0;
    int fftSize = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(processingLock);
        format = inputFormat;
        maxLength = settings.maxLength;
        fftSize = analyzerFftSize;
    }
    if (format.getNumChannels() == 0)
        return;
    std::unique_ptr<WorkBuffers> buffers =
        makeWorkBuffers(format.getNumChannels(), format.sampleRate, maxLength, newBlockSize, fftSize);
    std::lock_guard<std::recursive_mutex> guard(processingLock);
    // A new format meanwhile sized buffers of its own, for this block size.
    if (inputFormat != format)
        return;
    installWorkBuffers(buffers);
    if (installed.leftRightStage != nullptr)
        installed.leftRightStage->prepare(newBlockSize);
    if (installed.midSideStage != nullptr)
        installed.midSideStage->prepare(newBlockSize);
}

std::unique_ptr<FirEqualizer::WorkBuffers> FirEqualizer::makeWorkBuffers(int channels, double rate, int maxLength,
                                                                         int blockFrames, int analyzerFrameSize)
{
    auto made = std::make_unique<WorkBuffers>();
    WorkBuffers& b = *made;
    const int historyChannels = std::max(channels, 2);
    b.blockFrames = blockFrames;
    b.inputHistory.prepare(channels, maxLength + blockFrames);
    b.stageTwoHistory.prepare(2, maxLength + blockFrames);
    b.fadeIn = Signal32(1, blockFrames, 0.0f);
    b.fadeOut = Signal32(1, blockFrames, 0.0f);
    b.conformedInput = Signal32(channels, blockFrames, 0.0f);
    b.stageOneOutput = Signal32(channels, blockFrames, 0.0f);
    b.stageTwoBuffer = Signal32(historyChannels, blockFrames, 0.0f);
    b.stageTwoOutput = Signal32(historyChannels, blockFrames, 0.0f);
    b.newOutput = Signal32(channels, blockFrames, 0.0f);
    for (Signal32& out : b.outputs)
        out = Signal32(channels, blockFrames, 0.0f);
    b.pieceInput = Signal32(channels, blockFrames, 0.0f);
    b.dryOutput = Signal32(channels, blockFrames, 0.0f);
    b.primingScratch = Signal32(historyChannels, maxLength, 0.0f);
    b.primingHistory = Signal32(historyChannels, maxLength, 0.0f);
    // Row pointer tables are built on first use; build them here, off the audio thread.
    for (Signal32* s : {&b.conformedInput, &b.pieceInput, &b.stageOneOutput, &b.stageTwoBuffer, &b.stageTwoOutput,
                        &b.newOutput, &b.dryOutput, &b.primingScratch, &b.primingHistory, &b.outputs[0], &b.outputs[1]})
        s->getWritePointers();
    b.dryDelay.prepare(channels, maxLength + blockFrames);

    const int frameLength = analyzerFrameSize / 4;
    const int hop = static_cast<int>(rate / 25.0);
    const int threshold = std::max(frameLength, hop);
    b.inputAnalyzerFifo.prepare(channels, threshold + blockFrames);
    b.outputAnalyzerFifo.prepare(channels, threshold + blockFrames);
    b.analysisFft.setSize(analyzerFrameSize);
    b.analysisFrame = Signal32(channels, frameLength, 0.0f);
    b.analysisInput = Signal32(1, analyzerFrameSize, 0.0f);
    b.analysisSpectrum = ComplexSignal32(1, analyzerFrameSize / 2 + 1);
    // Blackman window (alpha 0.16) scaled to sum to 2, so that a full-scale sine on a bin reads 1.
    b.analysisWindow = makeBlackmanWindow(frameLength, 0.16);
    double sum = 0.0;
    for (int i = 0; i < frameLength; ++i)
        sum += b.analysisWindow.getReadPointer(0)[i];
    b.analysisWindow.multiplyByConstantInPlace(static_cast<float>(2.0 / sum));
    for (Signal32& spectrum : b.spectra)
        spectrum = Signal32(1, analyzerFrameSize / 2 + 1, 0.0f);
    return made;
}

void FirEqualizer::installWorkBuffers(std::unique_ptr<WorkBuffers>& fresh)
{
    preparedBlockFrames = fresh->blockFrames;
    designBlockFrames.store(fresh->blockFrames);
    rampFrames = 0;
    std::swap(work, fresh);
    std::lock_guard<std::mutex> guard(analyzerLock);
    // The new spectra in, the old ones out with the buffers they came with.
    std::swap(spectra, work->spectra);
    std::swap(work->spectra, fresh->spectra);
    spectrumFilled = {false, false};
}

FirEqualizer::FilterResults FirEqualizer::install(FilterResults&& results)
{
    const int frames = std::max(preparedBlockFrames, 1);
    if (results.leftRightStage != nullptr)
        results.leftRightStage->prepare(frames);
    if (results.midSideStage != nullptr)
        results.midSideStage->prepare(frames);
    return std::exchange(installed, std::move(results));
}

LatencyInfo FirEqualizer::getLatencyInfo()
{
    std::lock_guard<std::recursive_mutex> guard(processingLock);
    LatencyInfo info;
    info.outputDelay = getOutputDelay();
    return info;
}

int FirEqualizer::getOutputDelay() const
{
    const int stageLatency = settings.getLatencySamples();
    const bool twoStages = installed.leftRightStage != nullptr && installed.midSideStage != nullptr;
    return twoStages ? 2 * stageLatency : stageLatency;
}

void FirEqualizer::setParameterValue(int index, float value, const void* source, bool notify)
{
    if (getParameterValue(index) == value)
        return;
    const int band = index - gainIndex;
    if (bandwidthLinked.load() && band >= 0 && band < bandCount && !std::isnan(value) &&
        settings.filterType[static_cast<std::size_t>(band)].get() == FilterType::peak)
    {
        // Keeps the bell's area roughly constant as its gain changes.
        const auto b = static_cast<std::size_t>(band);
        const float oldGain = std::abs(settings.gain[b].get());
        const float newGain = std::abs(std::clamp(value, -36.0f, 36.0f));
        const float bandwidth = (oldGain + 6.0f) * settings.bandwidth[b].get() / (newGain + 6.0f);
        settings.bandwidth[b].setValue(std::clamp(bandwidth, 0.01f, 8.0f));
    }
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    scheduleFilterDesign(settings);
}

void FirEqualizer::resetParameter(int index, bool notify, const void* source)
{
    BaseAudioProcessor::resetParameter(index, notify, source);
    scheduleFilterDesign(settings);
}

void FirEqualizer::parametersChanged()
{
    scheduleFilterDesign(settings);
}

void FirEqualizer::scheduleFilterDesign(const FilterSettings& liveSettings)
{
    std::shared_ptr<FilterDesignQueue::DesignJob> job;
    {
        // setFormats rewrites the settings' format part under this lock: a snapshot must never see it half done.
        // Not the processing lock, which the audio thread would then wait on for every parameter write.
        std::lock_guard<std::mutex> guard(snapshotLock);
        if (inputFormat.getNumChannels() < 1 || !(inputFormat.sampleRate > 0.0))
            return;
        job = std::make_shared<FilterDesignQueue::DesignJob>(liveSettings, designBlockFrames.load());
    }
    job->hook = designQueue->getDesignHook();
    designQueue->submit(std::move(job));
}

void FirEqualizer::setSoloBand(int band)
{
    settings.soloBand.store(band >= 0 && band < bandCount ? band : -1);
    scheduleFilterDesign(settings);
}

void FirEqualizer::setBypassedBand(int band)
{
    settings.bypassedBand.store(band >= 0 && band < bandCount ? band : -1);
    scheduleFilterDesign(settings);
}

void FirEqualizer::reset()
{
    std::lock_guard<std::recursive_mutex> guard(processingLock);
    installDesignFirst = false;
    if (inputFormat.getNumChannels() > 0)
    {
        // The engine resets at every play start and loop wrap, on the device thread: a design pending for changed
        // settings keeps running on the worker. One it has finished is installed here (the stages start from
        // silence either way); process swaps in a later one with a crossfade. The message thread resets a playing
        // chain too: waiting for a busy queue here would hold the audio thread up behind a wait, so the next block
        // installs it then.
        if (const auto held = designQueue->tryHold(); held.owns_lock())
            installReadyDesign(&held);
        else
            installDesignFirst = true;
    }
    if (installed.leftRightStage != nullptr)
        installed.leftRightStage->reset();
    if (installed.midSideStage != nullptr)
        installed.midSideStage->reset();
    work->inputHistory.clear();
    work->stageTwoHistory.clear();
    work->inputAnalyzerFifo.clear();
    work->outputAnalyzerFifo.clear();
    work->dryDelay.clear();
    analyzerUpdated.store(false);
}

void FirEqualizer::installReadyDesign(const std::unique_lock<std::mutex>* held)
{
    if (std::optional<FilterResults> next = takeReadyDesign(true, held); next.has_value())
    {
        samplesSinceSwap = 0;
        std::swap(installed, *next);
        designQueue->retire(std::move(*next), held);
    }
}

Signal32 FirEqualizer::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(processingLock);
    if (std::exchange(installDesignFirst, false))
        installReadyDesign(nullptr);
    const int channels = inputFormat.getNumChannels();
    if (channels == 0 || !installed.hasStages())
        return input;
    const int frames = input.getNumFrames();
    if (frames > preparedBlockFrames && preparedBlockFrames > 0)
    {
        // A block longer than announced goes through in announced pieces, so that only the returned block has to
        // grow for it.
        return processInSlices(input, preparedBlockFrames, work->pieceInput, longOutput,
                               [this, bypass](const Signal32& piece) { return processPiece(piece, bypass); });
    }
    return processPiece(input, bypass);
}

Signal32 FirEqualizer::processPiece(const Signal32& input, bool bypass)
{
    const int channels = inputFormat.getNumChannels();
    const int frames = input.getNumFrames();
    outputIndex ^= 1;
    Signal32& out = work->outputs[static_cast<std::size_t>(outputIndex)];
    out.makeWritable(channels, frames, preparedBlockFrames);
    if (frames == 0)
        return out;

    // Blocks with other channel counts are brought to the format's: missing rows are silence.
    const Signal32* x = &input;
    if (input.getNumChannels() != channels)
    {
        work->conformedInput.setSize(channels, frames);
        for (int c = 0; c < channels; ++c)
        {
            float* row = work->conformedInput.getWritePointer(c);
            if (c < input.getNumChannels())
                std::copy_n(input.getReadPointer(c), frames, row);
            else
                std::fill_n(row, frames, 0.0f);
        }
        x = &work->conformedInput;
    }

    work->dryOutput.setSize(channels, frames);
    work->dryDelay.process(*x, getOutputDelay(), work->dryOutput);

    if (bypass)
    {
        out.copySamplesFrom(work->dryOutput);
        if (channels == 2)
            encodeMidSide(*x, work->stageTwoBuffer);
    }
    else
    {
        filterBlock(installed, *x, out);
        std::optional<FilterResults> next = takeReadyDesign(samplesSinceSwap > minSwapInterval);
        if (next.has_value())
        {
            if (next->leftRightStage != nullptr && work->inputHistory.size() == settings.maxLength)
                primeStage(*next->leftRightStage, work->inputHistory);
            if (next->midSideStage != nullptr && work->stageTwoHistory.size() == settings.maxLength)
                primeStage(*next->midSideStage, work->stageTwoHistory);
            updateCrossfadeRamps(frames);
            work->newOutput.setSize(channels, frames);
            filterBlock(*next, *x, work->newOutput);
            const float* rise = work->fadeIn.getReadPointer(0);
            const float* fall = work->fadeOut.getReadPointer(0);
            for (int c = 0; c < channels; ++c)
            {
                float* y = out.getWritePointer(c);
                const float* fresh = work->newOutput.getReadPointer(c);
                for (int i = 0; i < frames; ++i)
                    y[i] = y[i] * fall[i] + fresh[i] * rise[i];
            }
            samplesSinceSwap = 0;
            std::swap(installed, *next);
            designQueue->retire(std::move(*next));
        }
    }
    samplesSinceSwap =
        static_cast<int>(std::min<long long>(static_cast<long long>(samplesSinceSwap) + frames, INT_MAX));

    const int maxLength = settings.maxLength;
    work->inputHistory.push(*x);
    work->inputHistory.skip(work->inputHistory.size() - maxLength);
    if (channels == 2)
    {
        work->stageTwoHistory.push(work->stageTwoBuffer, 0, frames);
        work->stageTwoHistory.skip(work->stageTwoHistory.size() - maxLength);
    }

    if (analyzerClients.load() > 0 &&
        (analyzerMode[0].get() != AnalyzerMode::off || analyzerMode[1].get() != AnalyzerMode::off))
        runAnalyzers(work->dryOutput, out);
    return out;
}

std::optional<FirEqualizer::FilterResults> FirEqualizer::takeReadyDesign(bool maySwap,
                                                                         const std::unique_lock<std::mutex>* held)
{
    std::optional<FilterResults> next;
    try
    {
        next = designQueue->takeReadyResult(maySwap, held);
    }
    catch (const std::exception& e)
    {
        storeDesignError(e.what());
    }
    catch (...)
    {
        storeDesignError("The filter design failed.");
    }
    if (next.has_value() && !fitsFormat(*next))
    {
        // Designed for the format before the last setFormats: its channels are not this block's.
        designQueue->retire(std::move(*next), held);
        next.reset();
    }
    if (next.has_value())
        designError[0] = '\0';
    return next;
}

bool FirEqualizer::fitsFormat(const FilterResults& results) const
{
    const std::size_t last = results.designedFrom.size() - 1;
    return results.designedFrom[last - 1] == settings.sampleRate &&
           results.designedFrom[last] == static_cast<double>(settings.channelCount);
}

void FirEqualizer::filterBlock(const FilterResults& stages, const Signal32& input, Signal32& out)
{
    const int channels = inputFormat.getNumChannels();
    const int frames = input.getNumFrames();
    const Signal32* stageOne = &input;
    if (stages.leftRightStage != nullptr)
    {
        work->stageOneOutput.setSize(channels, frames);
        if (stages.linearPhase)
            stages.leftRightStage->process(input, work->stageOneOutput);
        else
        {
            const Signal32& filtered = stages.leftRightStage->processToOutputs(input).front();
            for (int c = 0; c < channels; ++c)
                std::copy_n(filtered.getReadPointer(std::min(c, filtered.getNumChannels() - 1)), frames,
                            work->stageOneOutput.getWritePointer(c));
        }
        stageOne = &work->stageOneOutput;
    }
    // Stereo keeps the mid/side form of what enters the second stage, so that a mid/side stage installed later
    // is primed with the signal it filters.
    if (channels == 2)
        encodeMidSide(*stageOne, work->stageTwoBuffer);
    if (stages.midSideStage != nullptr && channels == 2)
    {
        const Signal32& filtered = stages.midSideStage->processToOutputs(work->stageTwoBuffer).front();
        decodeMidSide(filtered, work->stageTwoOutput);
        out.copySamplesFrom(work->stageTwoOutput);
    }
    else
        out.copySamplesFrom(*stageOne);
}

void FirEqualizer::updateCrossfadeRamps(int frames)
{
    if (rampFrames == frames)
        return;
    work->fadeIn.setSize(1, frames);
    work->fadeOut.setSize(1, frames);
    float* rise = work->fadeIn.getWritePointer(0);
    float* fall = work->fadeOut.getWritePointer(0);
    // The two halves of a Hann window of 2n samples, which add up to 1 at every sample.
    const double step = std::numbers::pi / frames;
    for (int i = 0; i < frames; ++i)
    {
        rise[i] = static_cast<float>(0.5 - 0.5 * std::cos(step * (i + 0.5)));
        fall[i] = 1.0f - rise[i];
    }
    rampFrames = frames;
}

void FirEqualizer::primeStage(FirFilter& stage, const BoundedSignalFifo& history)
{
    const int held = static_cast<int>(history.size());
    const int rows = history.getNumChannels();
    if (rows < stage.getNumChannels())
        return;
    // Only the last response length of the history reaches the output; a longer history would make the filter
    // cut it down with a copy of its own.
    const int needed = std::min(held, stage.getLength());
    work->primingScratch.setSize(rows, held);
    history.peekInto(work->primingScratch);
    work->primingHistory.setSize(rows, needed);
    work->primingHistory.copyRangeFrom(0, work->primingScratch, held - needed, held);
    stage.resetWithHistory(work->primingHistory);
}

void FirEqualizer::runAnalyzers(const Signal32& dry, const Signal32& wet)
{
    work->inputAnalyzerFifo.push(dry);
    work->outputAnalyzerFifo.push(wet);
    const bool ranInput = drainAnalyzerFifo(work->inputAnalyzerFifo, true);
    const bool ranOutput = drainAnalyzerFifo(work->outputAnalyzerFifo, false);
    if (ranInput || ranOutput)
    {
        std::lock_guard<std::mutex> guard(analyzerLock);
        analyzerUpdated.store(true);
    }
}

bool FirEqualizer::drainAnalyzerFifo(BoundedSignalFifo& fifo, bool inputSide)
{
    const int frameLength = analyzerFftSize / 4;
    const int hop = static_cast<int>(inputFormat.sampleRate / 25.0);
    const int threshold = std::max(frameLength, hop);
    bool ran = false;
    while (fifo.size() > threshold)
    {
        fifo.peekInto(work->analysisFrame);
        updateAnalyzer(work->analysisFrame, inputSide);
        fifo.skip(hop);
        ran = true;
    }
    return ran;
}

void FirEqualizer::updateAnalyzer(const Signal32& frame, bool inputSide)
{
    const int frameLength = frame.getNumFrames();
    const int channels = frame.getNumChannels();
    const int bins = analyzerFftSize / 2 + 1;
    const double rate = inputFormat.sampleRate;
    const int hop = static_cast<int>(rate / 25.0);
    const float fall = 1.0f - std::pow(10.0f, static_cast<float>(-hop * spectrumAdaptivity.get() / rate / 20.0));
    const float* window = work->analysisWindow.getReadPointer(0);
    for (std::size_t i = 0; i < analyzerMode.size(); ++i)
    {
        const int mode = static_cast<int>(analyzerMode[i].get());
        if (mode == 0 || (mode <= 4) != inputSide)
            continue;
        const int kind = (mode - 1) % 4; // mid, side, left, right
        float* x = work->analysisInput.getWritePointer(0);
        const float* left = frame.getReadPointer(0);
        const float* right = channels > 1 ? frame.getReadPointer(1) : nullptr;
        for (int j = 0; j < frameLength; ++j)
        {
            float v = 0.0f;
            if (channels == 2)
                v = kind == 0   ? 0.5f * (left[j] + right[j])
                    : kind == 1 ? 0.5f * (left[j] - right[j])
                    : kind == 2 ? left[j]
                                : right[j];
            else if (kind == 0)
                v = left[j];
            // A sample that is not a number would stay in the decaying spectrum for ever.
            x[j] = std::isfinite(v) ? v * window[j] : 0.0f;
        }
        work->analysisFft.forward(x, work->analysisSpectrum.getWritePointer(0));
        const std::complex<float>* s = work->analysisSpectrum.getReadPointer(0);

        std::lock_guard<std::mutex> guard(analyzerLock);
        float* spectrum = spectra[i].getWritePointer(0);
        if (spectrumFilled[i])
            for (int k = 0; k < bins; ++k)
            {
                // Rises at once, falls towards the new magnitude by SpectrumAdaptivity dB per second.
                const float difference = std::abs(s[k]) - spectrum[k];
                spectrum[k] += std::max(difference, 0.0f) + fall * std::min(difference, 0.0f);
            }
        else
            for (int k = 0; k < bins; ++k)
                spectrum[k] = std::abs(s[k]);
        spectrumFilled[i] = true;
    }
}

Signal32 FirEqualizer::getAnalyzerSpectrum(int n)
{
    if (n < 0 || n > 1)
        return {};
    const auto index = static_cast<std::size_t>(n);
    // The copy is allocated outside the analyzer lock, which the audio thread takes: an allocation may wait on the
    // allocator's own locks, and the audio thread would wait with it (for 300 ms on a loaded machine).
    int bins = 0;
    {
        std::lock_guard<std::mutex> guard(analyzerLock);
        bins = spectra[index].getNumFrames();
    }
    Signal32 copy(1, bins, 0.0f);
    std::lock_guard<std::mutex> guard(analyzerLock);
    analyzerUpdated.store(false);
    // A new format meanwhile: the next call reads its spectra.
    if (!spectrumFilled[index] || spectra[index].getNumFrames() != bins)
        return {};
    copy.copySamplesFrom(spectra[index]);
    return copy;
}

void FirEqualizer::resetAnalyzers()
{
    std::lock_guard<std::mutex> guard(analyzerLock);
    spectrumFilled = {false, false};
    analyzerUpdated.store(true);
}

std::string FirEqualizer::getDesignError() const
{
    std::lock_guard<std::recursive_mutex> guard(processingLock);
    return std::string(designError.data());
}

void FirEqualizer::storeDesignError(const char* text) noexcept
{
    std::strncpy(designError.data(), text, designError.size() - 1);
    designError.back() = '\0';
}
} // namespace kelm::audio
