/*
 * Raises the signal by the input level and holds it under full scale in two stages at an
 * oversampled rate: a slow compressor follows the level, and a fast peak stage takes what the
 * compressor lets through. The audio is delayed so that the gain is ready when a peak arrives.
 * Everything that depends on rate or look-ahead lives in a Chain, which is built outside the
 * processing lock and swapped in under it. Threads that design take designLock first and lock
 * second; keeping that order avoids a deadlock.
 */
#include "dsp/effects/Limiter.h"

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
// Longest share of the look-ahead given to the peak window, in milliseconds; what remains goes to
// the envelope filter.
constexpr double peakWindowLimitMs = 0.25;

std::vector<FilterCoefficients> lowPassDesign(int channels, double cornerHz, double rate)
{
    // The corner stays below Nyquist so that the filter is stable at low working rates.
    const double corner = std::min(cornerHz, 0.45 * rate);
    // One coefficient set per channel; a negative count would otherwise turn into a huge size.
    return std::vector<FilterCoefficients>(static_cast<std::size_t>(std::max(channels, 0)),
                                           designLowPassFilter(corner, rate, butterworthQ));
}

/** The envelope, peak window and peak corner of a look-ahead time at a working rate. */
Limiter::LookAhead designLookAhead(double lookAhead, double rate)
{
    Limiter::LookAhead design;
    const int lt = roundedFrames(lookAhead - peakWindowLimitMs, rate);
    int length = std::max(lt, 3);
    // An odd length makes the filter's delay a whole number of frames, (length - 1) / 2, which
    // envelopeDelay can match exactly.
    if (length % 2 == 0)
        ++length;
    design.envelopeLength = length;
    design.envelopeHalfLength = (length - 1) / 2;
    const double t = std::min(lookAhead, peakWindowLimitMs);
    design.peakWindow = std::max(1, roundedFrames(t, rate));
    design.peakCornerHz = std::min(1000.0 / std::max(2.0 * t, 0.1), 0.45 * rate);
    design.compressorHold = roundedFrames(2.0, rate);
    return design;
}

std::unique_ptr<FirFilter> makeEnvelopeFilter(int channels, const Limiter::LookAhead& design, int capacity)
{
    auto filter = std::make_unique<FirFilter>(makeHilbertTransformer(channels, design.envelopeLength));
    filter->prepare(capacity);
    filter->reset();
    return filter;
}
} // namespace

Limiter::Limiter()
{
    inputLevel.configure("InputLevel", "dB", {0.0f, 32.0f}, 0.0f, 2);
    outputLevel.configure("OutputLevel", "dB", {-32.0f, 0.0f}, 0.0f, 2);
    attackTime.configure("AttackTime", "ms", {0.01f, 500.0f}, 20.0f, 2);
    releaseTime.configure("ReleaseTime", "ms", {1.0f, 5000.0f}, 40.0f, 2);
    lookAheadTime.configure("LookAheadTime", "ms", {0.0f, 15.0f}, 7.5f, 2);
    peakChannelLinking.configure("PeakChannelLinking", "%", {0.0f, 100.0f}, 50.0f, 1);
    compressorChannelLinking.configure("CompressorChannelLinking", "%", {0.0f, 100.0f}, 100.0f, 1);
    oversampling.configure("Oversampling", "", {1, 8}, 1, 0);

    addParameter(inputLevelIndex, &inputLevel);
    addParameter(outputLevelIndex, &outputLevel);
    addParameter(attackTimeIndex, &attackTime);
    addParameter(releaseTimeIndex, &releaseTime);
    addParameter(lookAheadTimeIndex, &lookAheadTime);
    addParameter(peakChannelLinkingIndex, &peakChannelLinking);
    addParameter(compressorChannelLinkingIndex, &compressorChannelLinking);
    addParameter(oversamplingIndex, &oversampling);
}

Limiter::~Limiter() = default;

bool Limiter::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (input.sampleRate != output.sampleRate || input.getNumChannels() != output.getNumChannels() ||
        !describeUnsupportedFormat(input).empty())
        return false;
    // The chain is built (its filters designed, its transforms planned under the planner's own lock) before the
    // processing lock is taken, which the audio thread may be waiting for; under the design lock, so that no
    // parameter's design made meanwhile is overtaken by older values. The chain it replaces is freed after both.
    const std::lock_guard<std::mutex> designing(designLock);
    Preparation fresh = makePreparation(input, maxFrames);
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Comes before prepare, which takes the channel count from inputFormat.
    BaseAudioProcessor::setFormats(input, output);
    prepare(fresh);
    return true;
}

void Limiter::setIntSetting(int newBlockSize)
{
    const std::lock_guard<std::mutex> designing(designLock);
    // A size of zero or less keeps the current one. Reading maxFrames, prepared and inputFormat
    // under designLock alone is enough here, because the functions that write them hold both
    // locks.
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

void Limiter::setParameterValue(int index, float value, const void* source, bool notify)
{
    // The value is stored first, since installDesigns designs from the stored values. It rebuilds
    // something for oversampling and look-ahead; the other parameters are read anew by
    // processBlock.
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    installDesigns();
}

void Limiter::resetParameter(int index, bool notify, const void* source)
{
    BaseAudioProcessor::resetParameter(index, notify, source);
    installDesigns();
}

Limiter::Preparation Limiter::makePreparation(const AudioFormat& format, int blockFrames)
{
    // Every pending redesign is part of the new chain.
    oversampling.testAndClearChanged();
    // Cleared before buildChain reads the values, so a change that arrives during the build is
    // flagged again and not lost.
    lookAheadTime.testAndClearChanged();
    const int channelCount = format.getNumChannels();
    Preparation fresh;
    fresh.chain = buildChain(format, blockFrames);
    fresh.blocks.prepare(channelCount, blockFrames);
    return fresh;
}

void Limiter::prepare(Preparation& fresh)
{
    channels = inputFormat.getNumChannels();
    std::swap(chain, fresh.chain);
    // Lets installDesigns notice that the chain it took its rate and capacity from has been
    // replaced.
    ++chainGeneration;
    reportedLatency = chain->oversamplingStage.latencyFrames();
    publishOutputDelay();
    std::swap(blocks, fresh.blocks);
    // Set before reset, which returns at once while nothing is prepared.
    prepared = true;
    reset();
}

void Limiter::Chain::ensureWorkingCapacity(int channels, int frames)
{
    // The buffers are created together with the same shape, so checking inputCopy covers them all.
    // Capacity never shrinks, and growing discards the contents.
    if (frames <= workingCapacity && inputCopy.hasCapacity(channels, frames))
        return;
    workingCapacity = std::max(frames, workingCapacity);
    for (Signal32* buffer : {&inputCopy, &envelope, &compressorLevel, &peakLevel, &linked, &gain, &limited, &tap})
    {
        *buffer = Signal32(channels, workingCapacity);
        buffer->getWritePointers(); // the row cache, made here rather than on the audio thread
    }
}

// Builds a complete chain from the current parameters without touching the one in use. The
// oversampling stage comes first, because it determines the working rate and the block size for
// which everything after it is designed.
std::unique_ptr<Limiter::Chain> Limiter::buildChain(const AudioFormat& format, int blockFrames) const
{
    const int channelCount = format.getNumChannels();
    auto built = std::make_unique<Chain>();
    Chain& s = *built;
    s.oversamplingStage.configure(format, oversampling.get(), blockFrames);
    s.ensureWorkingCapacity(channelCount, s.oversamplingStage.maxWorkingFrames());
    const double rate = s.oversamplingStage.getWorkingRate();
    const LookAhead lookAhead = designLookAhead(lookAheadTime.get(), rate);

    // Set here alone: the compressor hold is a fixed 2 ms, independent of the look-ahead, so
    // setLookAhead leaves it as it is.
    s.design.compressorHold = lookAhead.compressorHold;
    s.compressorHold.setWindowLength(lookAhead.compressorHold);
    s.compressorHold.prepare(channelCount, s.workingCapacity);
    s.compressorLowPass.setCoefficients(lowPassDesign(channelCount, 250.0, rate));

    // Sized for the longest peak window and delays, so that a look-ahead change does not allocate their storage.
    const LookAhead longest = designLookAhead(lookAheadTime.getMaximum(), rate);
    s.peakHold.setWindowLength(std::max(1, roundedFrames(peakWindowLimitMs, rate)));
    s.peakHold.prepare(channelCount, s.workingCapacity);
    // A real peak window is at least 1 frame, so with -1 setLookAhead is certain to see a
    // difference and sets the actual length.
    s.peakHold.setWindowLength(-1);
    s.envelopeDelay.setDelaySamples(longest.envelopeHalfLength);
    s.envelopeDelay.prepare(channelCount, s.workingCapacity);
    // At 48 kHz the 15 ms maximum gives 354 + 12 = 366 frames.
    s.mainDelay.setDelaySamples(longest.envelopeHalfLength + longest.peakWindow);
    s.mainDelay.prepare(channelCount, s.workingCapacity);

    std::unique_ptr<FirFilter> filter = makeEnvelopeFilter(channelCount, lookAhead, s.workingCapacity);
    s.setLookAhead(lookAhead, filter, lowPassDesign(channelCount, lookAhead.peakCornerHz, rate));
    return built;
}

void Limiter::Chain::setLookAhead(const LookAhead& lookAhead, std::unique_ptr<FirFilter>& filter,
                                  const std::vector<FilterCoefficients>& peakLowPassDesign)
{
    // The caller gets the old filter back through the reference and can free it after releasing
    // the lock.
    std::swap(envelopeFilter, filter);
    envelopeDelay.setDelaySamples(lookAhead.envelopeHalfLength);
    // An unchanged window keeps its held peaks, so moving the look-ahead between values above 0.25
    // ms does not interrupt the peak stage.
    if (lookAhead.peakWindow != design.peakWindow || lookAhead.peakWindow != peakHold.getWindowLength())
    {
        peakHold.setWindowLength(lookAhead.peakWindow);
        peakHold.reset();
    }
    design.envelopeLength = lookAhead.envelopeLength;
    design.envelopeHalfLength = lookAhead.envelopeHalfLength;
    design.peakWindow = lookAhead.peakWindow;
    design.peakCornerHz = lookAhead.peakCornerHz;
    // Coefficients of the same order: copied into place, the low-pass keeps its history.
    peakLowPass.setCoefficients(peakLowPassDesign);
    // The gain for a sample is complete after the envelope filter's delay plus the peak window, so
    // the audio has to wait for the sum of both. publishOutputDelay reports the same sum, and the
    // two must change together.
    mainDelay.setDelaySamples(lookAhead.envelopeHalfLength + lookAhead.peakWindow);
}

void Limiter::publishOutputDelay()
{
    const int delay = chain->design.envelopeHalfLength + chain->design.peakWindow;
    const int factor = chain->oversamplingStage.getFactor();
    // Converts working frames to frames at the outer rate. For 7.5 ms at a working rate of 192 kHz
    // the delay is 696 + 48 = 744 frames, which a factor of 4 turns into 186. The division drops
    // any fraction.
    reportedOutputDelay = factor == 1 ? delay : delay / factor;
}

void Limiter::installDesigns()
{
    // Designed here, on the thread that changed the parameter: the audio thread only finds them swapped in.
    const std::lock_guard<std::mutex> designing(designLock);
    // Works in three steps: copy what the design needs under the lock, design without it, then
    // lock again to swap. The copied generation tells the last step whether the chain is still the
    // one the design was made for.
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

    if (oversampling.testAndClearChanged())
    {
        // The new chain is built with the current look-ahead, so a pending change of it is covered
        // as well.
        lookAheadTime.testAndClearChanged();
        std::unique_ptr<Chain> fresh = buildChain(format, blockFrames);
        std::lock_guard<std::recursive_mutex> guard(lock);
        // A prepare meanwhile built its own chain from the latest values.
        if (generation != chainGeneration)
            return;
        std::swap(chain, fresh);
        ++chainGeneration;
        reportedLatency = chain->oversamplingStage.latencyFrames();
        publishOutputDelay();
        // Takes the lock again while it is held, which works because the mutex is recursive.
        reset();
        return; // the old chain is freed here, after the lock
    }
    if (lookAheadTime.testAndClearChanged())
    {
        const LookAhead lookAhead = designLookAhead(lookAheadTime.get(), rate);
        std::unique_ptr<FirFilter> filter = makeEnvelopeFilter(channelCount, lookAhead, capacity);
        const std::vector<FilterCoefficients> peakDesign = lowPassDesign(channelCount, lookAhead.peakCornerHz, rate);
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (generation == chainGeneration)
        {
            // Changes the running chain in place: unlike an oversampling change, this does not
            // reset the delays or the compressor state.
            chain->setLookAhead(lookAhead, filter, peakDesign);
            publishOutputDelay();
        }
        // The old filter is freed here, after the lock.
    }
}

LatencyInfo Limiter::getLatencyInfo()
{
    LatencyInfo info;
    // Both values are read without the processing lock, so a query does not wait for a block to
    // finish.
    info.outputDelay = reportedOutputDelay.load();
    info.latency = reportedLatency.load();
    return info;
}

void Limiter::resetStages()
{
    // The level below which the compressor does nothing. An input level of 12 dB gives 0.251, and
    // the gain of a quiet signal is its inverse, 3.98, which is exactly the requested 12 dB.
    const float floor = std::pow(10.0f, -inputLevel.get() / 20.0f);
    compressorState.assign(static_cast<std::size_t>(channels), floor);
    // Both low-passes start where a quiet input leaves them, not at zero: from zero the gain 1 / (c p) would
    // start huge and every playback would begin clamped.
    chain->compressorLowPass.resetToConstant(floor);
    chain->peakLowPass.resetToConstant(1.0f);
}

void Limiter::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Until the first prepare there is no chain to reset.
    if (!prepared)
        return;
    chain->mainDelay.reset();
    chain->envelopeDelay.reset();
    chain->envelopeFilter->reset();
    chain->peakHold.reset();
    chain->compressorHold.reset();
    chain->oversamplingStage.reset();
    resetStages();
}

Signal32 Limiter::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!prepared || bypass)
        return input;
    const int frames = input.getNumFrames();
    if (frames <= maxFrames)
        return processBlock(input);

    // Longer than announced: slices of the announced size, so that the chain keeps its state and its buffers.
    return processInSlices(input, maxFrames, blocks.sliceInput, longOutput,
                           [this](const Signal32& slice) { return processBlock(slice); });
}

Signal32 Limiter::processBlock(const Signal32& input)
{
    Chain& s = *chain;
    const int factor = s.oversamplingStage.getFactor();
    const double rate = s.oversamplingStage.getWorkingRate();
    const float drive = inputLevel.get();
    const float floor = std::pow(10.0f, -drive / 20.0f);
    const float ceiling = std::pow(10.0f, outputLevel.get() / 20.0f);
    const auto attack = static_cast<float>(halfLifeCoefficient(attackTime.get(), rate));
    const auto release = static_cast<float>(halfLifeCoefficient(releaseTime.get(), rate));

    // The up-sampled block may be somewhat longer than frames times factor, hence the margin: 512
    // frames at a factor of 4 ask for 2048 + 8 + 16 = 2072. Growing here allocates, so it is left
    // to blocks for which the chain was not sized.
    if (input.getNumFrames() * factor + 2 * factor + 16 > s.workingCapacity)
        s.ensureWorkingCapacity(channels, input.getNumFrames() * factor + 2 * factor + 16);
    copyFiniteInput(input, channels, s.inputCopy);
    const Signal32 x = s.oversamplingStage.upSample(s.inputCopy);
    const int frames = x.getNumFrames();
    Signal32& out = blocks.outputs[static_cast<std::size_t>(nextOutput)];
    // Two output buffers take turns, so the block returned by the previous call is not overwritten
    // by this one.
    nextOutput ^= 1;
    // The oversampling stage may hand back no frames for a block; the stages below are then
    // skipped and keep their state.
    if (frames == 0)
    {
        out.makeWritable(channels, 0);
        return out;
    }
    s.ensureWorkingCapacity(channels, frames);

    const Signal32 main = s.mainDelay.process(x);
    // Delayed by half the envelope filter's length, so that both parts of the analytic signal
    // belong to the same instant. The root of their squared sum follows the amplitude without the
    // ripple of a rectified wave.
    const Signal32 real = s.envelopeDelay.process(x);
    const Signal32& imaginary = s.envelopeFilter->processToOutputs(x)[0];
    s.envelope.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* re = real.getReadPointer(c);
        const float* im = imaginary.getReadPointer(c);
        float* e = s.envelope.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            e[t] = std::sqrt(re[t] * re[t] + im[t] * im[t]);
    }

    // Compressor stage: the slow level, never below the threshold.
    linkChannelLevels(s.envelope, compressorChannelLinking.get(), s.linked);
    const Signal32 compressorHeld = s.compressorHold.process(s.linked);
    s.compressorLevel.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* level = compressorHeld.getReadPointer(c);
        float* smoothed = s.compressorLevel.getWritePointer(c);
        float state = compressorState[static_cast<std::size_t>(c)];
        for (int t = 0; t < frames; ++t)
        {
            // Written as a comparison so that a NaN level fails it and becomes floor. In the
            // recursive state below, a NaN would never decay.
            const float m = level[t] > floor ? level[t] : floor;
            const float a = m > state ? attack : release;
            // Moves the state by the fraction a towards the target: from 0.5 towards 1.0 with a =
            // 0.1 it reaches 0.55. The state is stored after the loop, so the smoothing runs on
            // across blocks.
            state = (1.0f - a) * state + a * m;
            smoothed[t] = state;
        }
        compressorState[static_cast<std::size_t>(c)] = state;
    }
    s.compressorLowPass.process(s.compressorLevel, s.compressorLevel);

    // Peak stage: what the compressor level lets through. The low-passes overshoot a little; the bounds after
    // them keep the gain at or below the drive.
    s.peakLevel.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* level = s.compressorLevel.getWritePointer(c);
        const float* e = s.envelope.getReadPointer(c);
        float* p = s.peakLevel.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
        {
            level[t] = std::max(level[t], floor);
            // The part of the envelope that still exceeds full scale after the compressor's gain.
            // An envelope of 2.0 over a level of 0.5 gives 4, so the final gain is 1 / (0.5 * 4) =
            // 0.5 and the peak lands at 1.0. Values below 1 are raised to 1, so this stage can
            // lower the gain but not raise it. The level is at least floor here, so the division
            // cannot be by zero.
            p[t] = std::max(1.0f, e[t] / level[t]);
        }
    }
    linkChannelLevels(s.peakLevel, peakChannelLinking.get(), s.linked);
    const Signal32 peakHeld = s.peakHold.process(s.linked);
    s.peakLowPass.process(peakHeld, s.peakLevel);

    s.gain.makeWritable(channels, frames);
    s.limited.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* level = s.compressorLevel.getReadPointer(c);
        const float* p = s.peakLevel.getReadPointer(c);
        const float* m = main.getReadPointer(c);
        float* g = s.gain.getWritePointer(c);
        float* y = s.limited.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
        {
            g[t] = 1.0f / (level[t] * std::max(p[t], 1.0f));
            // The clamp catches what the smoothed gain misses. The ceiling is applied after it, so
            // lowering the output level scales the finished signal and does not change how hard it
            // is limited. At -6 dB the samples stay within about 0.501 at the working rate.
            y[t] = std::clamp(g[t] * m[t], -1.0f, 1.0f) * ceiling;
        }
    }

    for (BaseAudioWriter* writer : outputWriters)
    {
        // Writers receive the limited signal thinned to the outer rate, taken ahead of the
        // down-sampling stage.
        s.limited.sampleDownChannelsInto(factor, s.tap);
        writer->write(s.tap);
    }
    if (!gainWriters.empty())
    {
        s.gain.sampleDownChannelsInto(factor, s.tap);
        for (int c = 0; c < channels; ++c)
        {
            float* g = s.tap.getWritePointer(c);
            // Takes the input level back out, so an untouched signal reads 1 and smaller values
            // show the reduction: at 12 dB, 3.98 * 0.251 = 1.
            for (int t = 0; t < s.tap.getNumFrames(); ++t)
                g[t] *= floor;
        }
        for (BaseAudioWriter* writer : gainWriters)
            writer->write(s.tap);
    }

    s.oversamplingStage.downSample(s.limited, out);
    return out;
}

std::string Limiter::getName() const
{
    return "Limit";
}

Limiter::LookAhead Limiter::getLookAhead() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Before the first setFormats there is no chain, and a default LookAhead is returned.
    return chain ? chain->design : LookAhead();
}

void Limiter::addOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The list holds plain pointers and does not own the writers, so a writer must outlive its
    // registration.
    outputWriters.push_back(writer);
}

void Limiter::removeOutputWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // process holds the same lock for the whole block, so once this returns no block is still
    // writing to the removed writer.
    outputWriters.remove(writer);
}

void Limiter::addGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    gainWriters.push_back(writer);
}

void Limiter::removeGainWriter(BaseAudioWriter* writer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    gainWriters.remove(writer);
}
} // namespace kelm::audio
