/*
 * Changes the level of audio by a gain derived from its own envelope. A block is upsampled and
 * split: the main path is only delayed, while the side chain is optionally low-cut and turned into
 * an envelope, held, linked across channels and converted to a gain that multiplies the delayed
 * main path. Make-up gain and downsampling follow. Filters and buffers sit in a chain built under
 * the design lock and swapped in under the processing lock; the design lock is taken first where
 * both are needed. Processing before formats are set returns the input.
 */
#include "dsp/effects/Dynamics.h"

#include "core/TranslationHook.h"
#include "dsp/effects/ChannelLevels.h"
#include "dsp/effects/DynamicsGainComputer.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/processors/BlockSlicing.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelm::audio
{
namespace
{
// Applied to the squared magnitude, before the root: sqrt(6.3e-20) is about 2.5e-10, so the
// envelope stays above zero and its level in dB finite.
constexpr float envelopeFloor = 6.30957344e-20f; // 10^-19.2: -192 dB
// Serves both as the upper end of the "HoldTime" range and as the window the hold filter is
// prepared with, so the two cannot drift apart.
constexpr float maxHoldTimeMs = 500.0f;

// std::list::remove erases every equal entry: a writer added twice is gone after one call, and one
// that was not added changes nothing.
void removeAll(std::list<BaseAudioWriter*>& writers, BaseAudioWriter* writer)
{
    writers.remove(writer);
}
} // namespace

Dynamics::Dynamics()
{
    thresholdLevel.configure("ThresholdLevel", "dB", {-60.0f, 0.0f}, -12.0f, 2);
    ratio.configure("Ratio", "", {0.01f, 100.0f}, 2.0f, 2);
    knee.configure("Knee", "dB", {0.0f, 24.0f}, 8.0f, 2);
    makeUpLevel.configure("MakeUpLevel", "dB", {0.0f, 32.0f}, 0.0f, 2);
    autoMakeUpLevel.configure("AutoMakeUpLevel", "", true);
    attackTime.configure("AttackTime", "ms", {0.01f, 200.0f}, 1.0f, 2);
    releaseTime.configure("ReleaseTime", "ms", {10.0f, 2000.0f}, 200.0f, 2);
    holdTime.configure("HoldTime", "ms", {0.0f, maxHoldTimeMs}, 0.0f, 2);
    // The maximum also sizes both delays in buildChain, so raising it costs memory at every
    // setting.
    allowedLatency.configure("AllowedLatency", "ms", {0.0f, 15.0f}, 7.5f, 2);
    channelLinking.configure("ChannelLinking", "%", {0.0f, 100.0f}, 100.0f, 1);
    sideChainLowCut.configure("SideChainLowCut", "Hz", {0.0f, 2000.0f}, 0.0f, 1);
    oversampling.configure("Oversampling", "", {1, 8}, 1, 0);

    addParameter(thresholdLevelIndex, &thresholdLevel);
    addParameter(ratioIndex, &ratio);
    addParameter(kneeIndex, &knee);
    addParameter(makeUpLevelIndex, &makeUpLevel);
    addParameter(autoMakeUpLevelIndex, &autoMakeUpLevel);
    addParameter(attackTimeIndex, &attackTime);
    addParameter(releaseTimeIndex, &releaseTime);
    addParameter(holdTimeIndex, &holdTime);
    addParameter(allowedLatencyIndex, &allowedLatency);
    addParameter(channelLinkingIndex, &channelLinking);
    addParameter(sideChainLowCutIndex, &sideChainLowCut);
    addParameter(oversamplingIndex, &oversampling);
}

Dynamics::~Dynamics() = default;

// A refused pair of formats returns false before a lock is taken or anything is changed. Formats
// equal to the current ones are not skipped: they rebuild the chain and reset the state too.
bool Dynamics::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (input.sampleRate != output.sampleRate || input.getNumChannels() != output.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    // The chain is built (its filters designed, its transforms planned under the planner's own lock) before the
    // processing lock is taken, which the audio thread may be waiting for; under the design lock, so that no
    // parameter's design made meanwhile is overtaken by older values. The chain it replaces is freed after both.
    const std::lock_guard<std::mutex> designing(designLock);
    // The design lock is enough for reading maxFrames, since setIntSetting writes it with both
    // locks held. Declared ahead of the guard, this object is destroyed after the processing lock
    // is released, and with it the chain that prepare swaps out.
    Preparation fresh = makePreparation(input, maxFrames);
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Comes before prepare, which takes the channel count from inputFormat.
    BaseAudioProcessor::setFormats(input, output);
    prepare(fresh);
    return true;
}

// A size of 0 or less keeps the current maxFrames but still rebuilds a prepared chain. Before the
// first setFormats only the size is remembered, and the chain is built with it later.
void Dynamics::setIntSetting(int newBlockSize)
{
    const std::lock_guard<std::mutex> designing(designLock);
    const int frames = newBlockSize > 0 ? newBlockSize : maxFrames;
    std::optional<Preparation> fresh;
    if (prepared)
        fresh = makePreparation(inputFormat, frames);
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    maxFrames = frames;
    if (fresh)
        prepare(*fresh);
}

// The base class stores the value, and installDesigns then acts on the changed flags. Threshold,
// ratio, knee, times of attack and release, linking and make-up need no design: processBlock reads
// them afresh for each block.
void Dynamics::setParameterValue(int index, float value, const void* source, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    installDesigns();
}

void Dynamics::resetParameter(int index, bool notify, const void* source)
{
    BaseAudioProcessor::resetParameter(index, notify, source);
    installDesigns();
}

// Needs the design lock, but not the processing lock: it works on a new chain and leaves the
// running one alone.
Dynamics::Preparation Dynamics::makePreparation(const AudioFormat& format, int blockFrames)
{
    // Every pending redesign is part of the new chain.
    oversampling.testAndClearChanged();
    // The flags are cleared before the values are read. Clearing them afterwards could drop a
    // change that arrived between the two.
    allowedLatency.testAndClearChanged();
    holdTime.testAndClearChanged();
    sideChainLowCut.testAndClearChanged();
    const int channelCount = format.getNumChannels();
    Preparation fresh;
    fresh.chain = buildChain(format, blockFrames);
    // buildChain has already given the new filter these coefficients. They are handed over
    // separately because installChain may keep the old filter object, which then has to be given
    // the new design.
    fresh.sideChainDesign = designSideChainFilter(channelCount, fresh.chain->oversamplingStage.getWorkingRate());
    fresh.blocks.prepare(channelCount, blockFrames);
    return fresh;
}

// Call with both locks held. The old chain and block buffers end up in "fresh", so the caller
// decides when they are freed.
void Dynamics::prepare(Preparation& fresh)
{
    channels = inputFormat.getNumChannels();
    installChain(fresh.chain, fresh.sideChainDesign);
    std::swap(blocks, fresh.blocks);
    // Set before reset, which returns early while this is false.
    prepared = true;
    reset();
}

// Capacity counts frames at the working rate and never shrinks. A block that fits returns at once;
// a larger block or a channel count that does not fit replaces the seven buffers, and their
// contents are lost, so call this before filling them.
void Dynamics::Chain::ensureWorkingCapacity(int channels, int frames)
{
    if (frames <= workingCapacity && inputCopy.hasCapacity(channels, frames))
        return;
    workingCapacity = std::max(frames, workingCapacity);
    for (Signal32* buffer : {&inputCopy, &sideChain, &envelope, &linked, &gain, &compressed, &tap})
    {
        *buffer = Signal32(channels, workingCapacity);
        buffer->getWritePointers(); // the row cache, made here rather than on the audio thread
    }
}

// Writes only to the chain it returns. The oversampling stage is configured first because its
// working rate determines the lengths of the hold window, the delays and the envelope filter.
std::unique_ptr<Dynamics::Chain> Dynamics::buildChain(const AudioFormat& format, int blockFrames) const
{
    const int channelCount = format.getNumChannels();
    auto built = std::make_unique<Chain>();
    Chain& s = *built;
    s.oversamplingStage.configure(format, oversampling.get(), blockFrames);
    s.ensureWorkingCapacity(channelCount, s.oversamplingStage.maxWorkingFrames());
    const double rate = s.oversamplingStage.getWorkingRate();
    s.sideChainLowCutFilter.setCoefficients(designSideChainFilter(channelCount, rate));

    // Prepared at the longest window and then set to the current one, so that updateHoldWindow can
    // change the length within memory already reserved. At a working rate of 48 kHz, 500 ms are
    // 24000 frames.
    s.holdFilter.setWindowLength(roundedFrames(maxHoldTimeMs, rate));
    s.holdFilter.prepare(channelCount, s.workingCapacity);
    s.holdFilter.setWindowLength(roundedFrames(holdTime.get(), rate));
    s.holdFilter.reset();

    // Both delays hold room for the longest latency, so that a latency change allocates nothing.
    const int longestHalfLength = (hilbertLength(allowedLatency.getMaximum(), rate) - 1) / 2;
    for (Delay<float>* delay : {&s.mainDelay, &s.sideChainDelay})
    {
        // The length set here is provisional: setEnvelopeFilter below sets the delay that matches
        // the current taps.
        delay->setDelaySamples(longestHalfLength);
        delay->prepare(channelCount, s.workingCapacity);
    }
    Signal32 taps = makeHilbertTransformer(channelCount, hilbertLength(allowedLatency.get(), rate));
    auto filter = std::make_unique<FirFilter>(taps);
    filter->prepare(s.workingCapacity);
    filter->reset();
    s.setEnvelopeFilter(filter, taps);
    return built;
}

// Swaps, so that the caller receives the old filter and taps and can free them outside the
// processing lock. The filter and both delays must change together: the real part, the imaginary
// part and the main signal would otherwise be out of step.
void Dynamics::Chain::setEnvelopeFilter(std::unique_ptr<FirFilter>& filter, Signal32& taps)
{
    // The antisymmetric transformer delays by half its span: 721 taps give (721 - 1) / 2 = 360
    // samples.
    halfLength = (taps.getNumFrames() - 1) / 2;
    std::swap(envelopeTaps, taps);
    std::swap(envelopeFilter, filter);
    sideChainDelay.setDelaySamples(halfLength);
    mainDelay.setDelaySamples(halfLength);
}

// Call with the processing lock held; "fresh" returns the previous chain, or null at the first
// installation. In that first case the filter made by buildChain stays in place.
void Dynamics::installChain(std::unique_ptr<Chain>& fresh, const std::vector<FilterCoefficients>& sideChainDesign)
{
    if (chain)
    {
        // The side-chain filter keeps its history, as when only its coefficients change.
        std::swap(fresh->sideChainLowCutFilter, chain->sideChainLowCutFilter);
        // The filter swapped in still carries the design for the old chain's rate, so it gets the
        // new coefficients here.
        fresh->sideChainLowCutFilter.setCoefficients(sideChainDesign);
    }
    std::swap(chain, fresh);
    // Counts installations, so that a design made outside the processing lock can be matched to
    // the chain it was made for.
    ++chainGeneration;
    reportedLatency = chain->oversamplingStage.latencyFrames();
    publishOutputDelay();
}

// Converts the envelope filter's delay from working-rate samples to input-rate samples, rounding
// down: a half length of 721 at factor 4 reports 180. Needs an installed chain.
void Dynamics::publishOutputDelay()
{
    const int factor = chain->oversamplingStage.getFactor();
    reportedOutputDelay = factor == 1 ? chain->halfLength : chain->halfLength / factor;
}

// Returns one copy of the design per channel. The corner is kept between 1 Hz and 0.45 of the
// rate: 2000 Hz at a rate of 4000 Hz becomes 1800 Hz, and a setting of 0 still gives a valid
// design, although processBlock then leaves the filter out.
std::vector<FilterCoefficients> Dynamics::designSideChainFilter(int channelCount, double rate) const
{
    // Kept below Nyquist so that the filter stays stable at the lowest rates.
    const double corner = std::min(static_cast<double>(sideChainLowCut.get()), 0.45 * rate);
    const FilterCoefficients design = designHighPassFilter(std::max(corner, 1.0), rate, butterworthQ);
    return std::vector<FilterCoefficients>(static_cast<std::size_t>(std::max(channelCount, 0)), design);
}

// Works in three steps: copy what the design depends on under the processing lock, design without
// it, then take it again for the swap. The audio thread therefore waits for a copy or a swap, not
// for a design. A change of hold time alone is left to process.
void Dynamics::installDesigns()
{
    // Designed here, on the thread that changed the parameter: the audio thread only finds them swapped in.
    const std::lock_guard<std::mutex> designing(designLock);
    AudioFormat format;
    int blockFrames = 0;
    std::uint64_t generation = 0;
    double rate = 0.0;
    int capacity = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!prepared)
            return; // prepare designs from the values then
        format = inputFormat;
        blockFrames = maxFrames;
        generation = chainGeneration;
        rate = chain->oversamplingStage.getWorkingRate();
        capacity = chain->workingCapacity;
    }
    const int channelCount = format.getNumChannels();

    // Tested first, because "rate" and "capacity" belong to the chain being replaced: designs made
    // from them would not fit the new working rate. This branch returns, so the ones below run
    // only when the factor is unchanged.
    if (oversampling.testAndClearChanged())
    {
        // The whole chain moves to the new rate: every pending redesign is part of it.
        allowedLatency.testAndClearChanged();
        holdTime.testAndClearChanged();
        sideChainLowCut.testAndClearChanged();
        std::unique_ptr<Chain> fresh = buildChain(format, blockFrames);
        const std::vector<FilterCoefficients> design =
            designSideChainFilter(channelCount, fresh->oversamplingStage.getWorkingRate());
        std::lock_guard<std::recursive_mutex> guard(lock);
        // A prepare meanwhile built its own chain from the latest values.
        if (generation != chainGeneration)
            return;
        installChain(fresh, design);
        // Takes the processing lock a second time on this thread, which works because the mutex is
        // recursive.
        reset();
        return; // the old chain is freed here, after the lock
    }
    if (allowedLatency.testAndClearChanged())
    {
        Signal32 taps = makeHilbertTransformer(channelCount, hilbertLength(allowedLatency.get(), rate));
        auto filter = std::make_unique<FirFilter>(taps);
        filter->prepare(capacity);
        filter->reset();
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (generation == chainGeneration)
        {
            chain->setEnvelopeFilter(filter, taps);
            publishOutputDelay();
        }
        // The old filter is freed here, after the lock.
    }
    if (sideChainLowCut.testAndClearChanged())
    {
        const std::vector<FilterCoefficients> design = designSideChainFilter(channelCount, rate);
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Coefficients of the same order: copied into place, the filter keeps its history.
        if (generation == chainGeneration)
            chain->sideChainLowCutFilter.setCoefficients(design);
    }
}

// Runs from process under its lock. A change too small to alter the rounded frame count keeps the
// held values: at 48 kHz, 1.00 ms and 1.01 ms are both 48 frames.
void Dynamics::updateHoldWindow()
{
    const int window = roundedFrames(holdTime.get(), chain->oversamplingStage.getWorkingRate());
    if (window != chain->holdFilter.getWindowLength())
    {
        chain->holdFilter.setWindowLength(window);
        chain->holdFilter.reset();
    }
}

// The gain computer is made anew for each block, so the state of each channel lives here. It
// starts at threshold minus knee, as a linear level: the defaults give -12 - 8 = -20 dB, which is
// 0.1.
void Dynamics::resetDetector()
{
    detectorState.assign(static_cast<std::size_t>(channels),
                         std::pow(10.0f, (thresholdLevel.get() - knee.get()) / 20.0f));
}

// Reads the two published values without the lock, so a caller does not wait for a block being
// processed.
LatencyInfo Dynamics::getLatencyInfo()
{
    LatencyInfo info;
    info.outputDelay = reportedOutputDelay.load();
    info.latency = reportedLatency.load();
    return info;
}

void Dynamics::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return;
    chain->mainDelay.reset();
    chain->sideChainDelay.reset();
    chain->envelopeFilter->reset();
    chain->holdFilter.reset();
    chain->oversamplingStage.reset();
    resetDetector();
}

// The automatic level brings a full-scale input to -6 dB: if the curve maps 0 dB to -18 dB, the
// result is 18 - 6 = 12 dB. Where the curve leaves it at -6 dB or higher, the result is 0, so this
// never attenuates.
float Dynamics::getMakeUpLevel() const noexcept
{
    if (!autoMakeUpLevel.get())
        return makeUpLevel.get();
    const float atFullScale = computeOutputLevel(thresholdLevel.get(), ratio.get(), knee.get(), 0.0f);
    return std::max(0.0f, -atFullScale - 6.0f);
}

Signal32 Dynamics::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared)
        return input;
    // Handled ahead of the bypass test, so that a hold change made during bypass is applied then.
    // Bypass itself advances neither the delays nor the detector.
    if (holdTime.testAndClearChanged())
        updateHoldWindow();
    if (bypass)
        return input;
    const int frames = input.getNumFrames();
    if (frames <= maxFrames)
        return processBlock(input);

    // Longer than announced: slices of the announced size, so that the chain keeps its state and its buffers.
    return processInSlices(input, maxFrames, blocks.sliceInput, longOutput,
                           [this](const Signal32& slice) { return processBlock(slice); });
}

// Runs with the lock held, on at most maxFrames input frames. Signals from upSample to downSample
// are at the working rate, and so is the "frames" count.
Signal32 Dynamics::processBlock(const Signal32& input)
{
    Chain& s = *chain;
    const int factor = s.oversamplingStage.getFactor();
    const double rate = s.oversamplingStage.getWorkingRate();
    const float threshold = thresholdLevel.get();
    const float r = ratio.get();
    const float w = knee.get();
    const auto computer = DynamicsGainComputer::make(threshold, r, w, attackTime.get(), releaseTime.get(), rate);
    const float makeUpGain = std::pow(10.0f, getMakeUpLevel() / 20.0f);

    // Comes before inputCopy is filled, since growing replaces that buffer. With 512 frames at
    // factor 4 the need is 2048 + 8 + 16 = 2072 frames.
    if (input.getNumFrames() * factor + 2 * factor + 16 > s.workingCapacity)
        s.ensureWorkingCapacity(channels, input.getNumFrames() * factor + 2 * factor + 16);
    copyFiniteInput(input, channels, s.inputCopy);
    const Signal32 x = s.oversamplingStage.upSample(s.inputCopy);
    const int frames = x.getNumFrames();
    Signal32& out = blocks.outputs[static_cast<std::size_t>(nextOutput)];
    // The two output buffers take turns, so the next call does not write into the block returned
    // by this one.
    nextOutput ^= 1;
    if (frames == 0)
    {
        out.makeWritable(channels, 0);
        return out;
    }
    s.ensureWorkingCapacity(channels, frames);

    // The main path is delayed by as much as the envelope lags, so that each gain value meets the
    // sample it was computed for. It is taken before the low cut, which shapes only the detector's
    // signal.
    const Signal32 main = s.mainDelay.process(x);
    const bool lowCut = sideChainLowCut.get() > 1.0f;
    if (lowCut)
    {
        s.sideChain.makeWritable(channels, frames);
        s.sideChainLowCutFilter.process(x, s.sideChain);
    }
    const Signal32& side = lowCut ? s.sideChain : x;
    // The delayed signal and its Hilbert transform form the real and imaginary parts of the
    // analytic signal. Their magnitude follows the amplitude of a steady sine without ripple at
    // its frequency: parts of 0.6 and 0.8 give 1.0.
    const Signal32 real = s.sideChainDelay.process(side);
    const Signal32& imaginary = s.envelopeFilter->processToOutputs(side)[0];

    s.envelope.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* re = real.getReadPointer(c);
        const float* im = imaginary.getReadPointer(c);
        float* e = s.envelope.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            e[t] = std::sqrt(std::max(re[t] * re[t] + im[t] * im[t], envelopeFloor));
    }
    // A hold window of 0 frames uses the envelope as it is.
    const Signal32 held = s.holdFilter.getWindowLength() > 0 ? s.holdFilter.process(s.envelope) : s.envelope;
    linkChannelLevels(held, channelLinking.get(), s.linked);

    s.gain.makeWritable(channels, frames);
    s.compressed.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* g = s.gain.getWritePointer(c);
        computer.run(s.linked.getReadPointer(c), g, frames, detectorState[static_cast<std::size_t>(c)]);
        const float* m = main.getReadPointer(c);
        float* y = s.compressed.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = g[t] * m[t];
    }

    // Writers receive the signal before make-up gain, at the input's rate. These loops have to
    // stay ahead of the one that scales "compressed" in place when oversampling.
    for (BaseAudioWriter* writer : outputWriters)
    {
        if (factor == 1)
            writer->write(s.compressed);
        else
        {
            s.compressed.sampleDownChannelsInto(factor, s.tap);
            writer->write(s.tap);
        }
    }
    for (BaseAudioWriter* writer : gainWriters)
    {
        if (factor == 1)
            writer->write(s.gain);
        else
        {
            s.gain.sampleDownChannelsInto(factor, s.tap);
            writer->write(s.tap);
        }
    }

    if (factor == 1)
    {
        out.makeWritable(channels, frames);
        for (int c = 0; c < channels; ++c)
        {
            const float* y = s.compressed.getReadPointer(c);
            float* o = out.getWritePointer(c);
            for (int t = 0; t < frames; ++t)
                o[t] = y[t] * makeUpGain;
        }
        return out;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* y = s.compressed.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] *= makeUpGain;
    }
    s.oversamplingStage.downSample(s.compressed, out);
    return out;
}

std::string Dynamics::getName() const
{
    return translateText("Dynamics");
}

float Dynamics::computeOutputLevel(float threshold, float ratioValue, float kneeWidth, float inputLevel) noexcept
{
    return computeDynamicsOutputLevel(threshold, ratioValue, kneeWidth, inputLevel);
}

// Fills channel 0 with output levels in dB for evenly spaced input levels, both ends included: -60
// to 0 dB over 61 frames steps by 1 dB. Make-up gain is not included. With no channel or fewer
// than two frames the curve is left untouched, which also avoids dividing by zero.
void Dynamics::getTransferCurve(float fromLevel, float toLevel, Signal32& curve) const
{
    const int n = curve.getNumFrames();
    if (curve.getNumChannels() < 1 || n < 2)
        return;
    const float threshold = thresholdLevel.get();
    const float r = ratio.get();
    const float w = knee.get();
    float* y = curve.getWritePointer(0);
    const float step = (toLevel - fromLevel) / static_cast<float>(n - 1);
    for (int i = 0; i < n; ++i)
        y[i] = computeOutputLevel(threshold, r, w, fromLevel + static_cast<float>(i) * step);
}

// Only the pointer is kept, so the writer must stay alive until it is removed. Added twice, it is
// written twice per block.
void Dynamics::addOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    outputWriters.push_back(writer);
}

// Waits for a block in progress, as process holds the same lock; once this returns, later blocks
// no longer use the writer.
void Dynamics::removeOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    removeAll(outputWriters, writer);
}

void Dynamics::addGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    gainWriters.push_back(writer);
}

void Dynamics::removeGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    removeAll(gainWriters, writer);
}

// Recovers the odd tap count from the half length, 360 giving 721; 1 before a chain exists.
int Dynamics::getEnvelopeLength() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return chain ? 2 * chain->halfLength + 1 : 1;
}

Signal32 Dynamics::getEnvelopeTaps() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return chain ? chain->envelopeTaps : Signal32();
}
} // namespace kelm::audio
