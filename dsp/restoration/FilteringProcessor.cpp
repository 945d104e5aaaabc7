/*
 * Splits audio into a masked part and the remainder, then mixes the two with separate gains.
 * process queues each block dry, sends it through the base's framing, where processSpectrum scales
 * the bins, and queues that result twice: as it is and after the optional source. The three queues
 * absorb the different delays; only frames present in all of them are mixed, and each then drops
 * the same number, which keeps them aligned. The settings and each spectral frame share the
 * recursive mutex, but process touches the queues outside it, so calls that empty or resize them
 * must not overlap process.
 */
#include "dsp/restoration/FilteringProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
/** Blocks up to this many frames are queued without allocating even before setIntSetting. */
constexpr int defaultBlockFrames = 4096;

// Being noreturn, it lets getParameterValue end in this call without returning a value.
[[noreturn]] void throwParameterIndex()
{
    throw std::out_of_range("Parameter index");
}
} // namespace

// Storage that is already large enough is kept and only viewed at the new size, so repeated resets
// with the same formats do not allocate.
void FilteringProcessor::SampleQueue::prepare(int newChannels, int capacity)
{
    channels = std::max(0, newChannels);
    start = 0;
    count = 0;
    const auto& storage = buffer.getStorage();
    if (storage == nullptr || storage->channels < channels || storage->frames < capacity)
        buffer = Signal32(channels, capacity);
    else
        buffer.setSize(channels, capacity);
}

void FilteringProcessor::SampleQueue::push(const Signal32& block)
{
    const int frames = block.getNumFrames();
    if (block.getStorage() == nullptr || frames <= 0)
        return;
    // Before any formats are known, the first block decides the channel count.
    if (channels == 0)
        prepare(block.getNumChannels(), std::max(frames, defaultBlockFrames));
    if (channels == 0)
        return;

    const int capacity = buffer.getNumFrames();
    // The free space behind the queued samples is too short. With capacity 10000, start 6000,
    // count 3000 and a block of 2000, the end would be 11000; the samples held and the block need
    // only 5000, so moving the queue to the front suffices.
    if (start + count + frames > capacity)
    {
        if (count + frames <= capacity)
        {
            for (int c = 0; c < channels; ++c)
                copySamples(buffer.getReadPointer(c) + start, buffer.getWritePointer(c), count);
        }
        else
        {
            // A longer backlog than ever before: grow geometrically, once.
            Signal32 larger(channels, std::max(count + frames, 2 * capacity));
            for (int c = 0; c < channels; ++c)
                copySamples(buffer.getReadPointer(c) + start, larger.getWritePointer(c), count);
            buffer = std::move(larger);
        }
        start = 0;
    }
    const int blockChannels = block.getNumChannels();
    // The queue's own channel count rules: further rows of the block are dropped.
    for (int c = 0; c < channels; ++c)
    {
        float* dest = buffer.getWritePointer(c) + start + count;
        if (c < blockChannels)
            copySamples(block.getReadPointer(c), dest, frames);
        else
            zeroSamples(dest, frames);
    }
    count += frames;
}

void FilteringProcessor::SampleQueue::skip(int n) noexcept
{
    n = std::clamp(n, 0, count);
    start += n;
    count -= n;
    // Rewinding an empty queue costs nothing and spares push a later move of samples.
    if (count == 0)
        start = 0;
}

// The pointer holds only until the next push or prepare, which may move the samples or replace the
// buffer.
const float* FilteringProcessor::SampleQueue::front(int channel) const noexcept
{
    if (channel < 0 || channel >= channels)
        return nullptr;
    return buffer.getReadPointer(channel) + start;
}

FilteringProcessor::FilteringProcessor()
{
    setZeroPriming(true);
}

FilteringProcessor::~FilteringProcessor() = default;

void FilteringProcessor::setMaskSource(std::shared_ptr<BaseAudioProcessor> source)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    maskSource = std::move(source);
    // A source set before the formats are known gets them later, from setFormats.
    if (maskSource != nullptr && inputFormat.getNumChannels() >= 1 && inputFormat.sampleRate > 0.0 &&
        outputFormat.getNumChannels() >= 1 && outputFormat.sampleRate > 0.0)
        maskSource->setFormats(inputFormat, outputFormat);
}

std::shared_ptr<BaseAudioProcessor> FilteringProcessor::getMaskSource() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return maskSource;
}

void FilteringProcessor::setGeometry(const TimeFrequencyGeometry& newGeometry)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    region.setGeometry(newGeometry, inputFormat, getFrameSize(), getHopSize());
}

TimeFrequencyGeometry FilteringProcessor::getGeometry() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return region.getGeometry();
}

bool FilteringProcessor::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    // Refused formats are not stored: the framing, windows and buffers stay consistent with the formats held.
    const int frameLength = getSelectionFrameSize(input, outFormat);
    if (frameLength == 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseSpectralProcessor::setFormats(input, outFormat);
    if (maskSource != nullptr)
        maskSource->setFormats(input, outFormat);
    region.clearMask();
    // The order matters: the mask is built for the frame and hop sizes, so these come first, and
    // reset comes last because it sizes the queues from the new framing and channel count. At 44.1
    // kHz, 44100 / 25 = 1764 gives frames of 2048 and a hop of 512.
    setFrameSize(frameLength, frameLength / 4);
    region.rebuild(inputFormat, getFrameSize(), getHopSize());
    reset();
    return true;
}

void FilteringProcessor::getParameterRange(int index, float* minimum, float* maximum) const
{
    if (index != outsideGainIndex && index != insideGainIndex)
        throwParameterIndex();
    *minimum = 0.0f;
    *maximum = std::numeric_limits<float>::max();
}

float FilteringProcessor::getParameterValue(int index) const
{
    if (index == outsideGainIndex)
        return outsideGain.load();
    if (index == insideGainIndex)
        return insideGain.load();
    throwParameterIndex();
}

void FilteringProcessor::setParameterValue(int index, float value, const void* /*source*/, bool /*notify*/)
{
    if (index != outsideGainIndex && index != insideGainIndex)
        throwParameterIndex();
    // Both gains multiply every output sample, so a NaN would spoil the whole mix; the previous
    // gain stays.
    if (std::isnan(value))
        return;
    (index == outsideGainIndex ? outsideGain : insideGain).store(value);
}

// Also empties the queues, so it belongs only where the stream restarts. Frames of 2048, a hop of
// 512 and blocks of up to 4096 give a capacity of 6656 frames.
void FilteringProcessor::prepareQueues()
{
    const int channelCount = inputFormat.getNumChannels();
    const int frameLength = getFrameSize();
    // The dry queue holds up to a frame and a hop more than one block; the others a block and a hop.
    const int capacity = frameLength + getHopSize() + std::max(getBlockSize(), defaultBlockFrames);
    dryFifo.prepare(channelCount, capacity);
    filteredFifo.prepare(channelCount, capacity);
    processedFifo.prepare(channelCount, capacity);
    if (channelCount >= 1)
    {
        output.setSize(channelCount, capacity);
        // process hands out blocks that share this storage, so a caller may still hold the last
        // one; detaching here does that work before the next block.
        output.makeUnique();
    }
}

// Callers hold the lock and have already emptied the base's spectral pipeline. The source's delay
// is read after its own reset or flush, and the skip starts again in full because its output
// starts anew.
void FilteringProcessor::clearQueues(bool resetSource)
{
    prepareQueues();
    sourceDelayToSkip = 0;
    if (maskSource != nullptr)
    {
        // The source's buffered audio belongs to the stream before the jump; left in, it would come out ahead of
        // the new stream and put the processed part out of step with the dry and filtered parts.
        if (resetSource)
            maskSource->reset();
        else
            maskSource->flush();
        sourceDelayToSkip = std::max(0, maskSource->getLatencyInfo().outputDelay);
    }
}

// setFormats calls this with the lock already held, which the recursive mutex allows.
void FilteringProcessor::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseSpectralProcessor::reset();
    clearQueues(true);
}

void FilteringProcessor::flush()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The base's flush goes through reset; the base's own reset empties only the spectral pipeline.
    BaseSpectralProcessor::reset();
    clearQueues(false);
}

void FilteringProcessor::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    BaseSpectralProcessor::setIntSetting(newBlockSize);
    // The spectral step hands on up to a hop more than it was given in one call.
    if (maskSource != nullptr)
        maskSource->setIntSetting(newBlockSize + getHopSize());
    // Grows the queues without losing what they hold: a fresh prepare would empty them.
    const int capacity = getFrameSize() + getHopSize() + std::max(newBlockSize, defaultBlockFrames);
    for (SampleQueue* queue : {&dryFifo, &filteredFifo, &processedFifo})
    {
        // A queue that still holds samples keeps its size, and push enlarges it when a block no
        // longer fits.
        if (queue->getNumChannels() >= 1 && queue->size() == 0)
            queue->prepare(queue->getNumChannels(), capacity);
    }
}

void FilteringProcessor::setPosition(std::int64_t newPosition)
{
    position.store(newPosition);
    // The pointer is copied under the lock and used after it: the copy keeps the source alive if
    // setMaskSource replaces it meanwhile, and the source's own work does not hold this mutex.
    // getLatencyInfo and process do the same.
    std::shared_ptr<BaseAudioProcessor> source;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        source = maskSource;
    }
    if (source != nullptr)
        source->setPosition(newPosition);
}

LatencyInfo FilteringProcessor::getLatencyInfo()
{
    LatencyInfo info = BaseSpectralProcessor::getLatencyInfo();
    std::shared_ptr<BaseAudioProcessor> source;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        source = maskSource;
    }
    // A negative latency counts as zero. With a base latency of 2560, a source latency of 1000
    // gives 3560.
    if (source != nullptr)
        info.latency += std::max(0, source->getLatencyInfo().latency);
    return info;
}

std::string FilteringProcessor::getName() const
{
    return "Dynamic Filter";
}

// Works in place on the spectrum it is given. The lock is held for the whole frame, so a new
// geometry takes effect between frames and not within one.
ComplexSignal32 FilteringProcessor::processSpectrum(ComplexSignal32& spectrumIn, const Signal32& /*frame*/,
                                                    bool /*bypass*/)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const int channelCount = spectrumIn.getNumChannels();
    const int bins = spectrumIn.getNumBins();
    // fetch_add returns the time before the step: from position 10000 with a hop of 512, this
    // frame starts from 10000 and the next from 10512. It runs before the mask test, so time
    // advances even without a mask.
    const std::int64_t columnTime =
        position.fetch_add(getHopSize()) + getCentredColumnOffset(getFrameSize(), getOverlap());
    TimeFrequencyMask* mask = region.getMaskFor(bins);
    if (mask == nullptr)
    {
        // A silent inside part leaves the whole input in the remainder, so the output is then the
        // input times the outside gain.
        spectrumIn.fill({0.0f, 0.0f});
        return spectrumIn;
    }
    const Signal32 gains = mask->getGains(columnTime);
    for (int c = 0; c < channelCount; ++c)
    {
        // Audio channels beyond the mask's last one reuse that last one, so a mask with one
        // channel serves them all.
        const float* g = gains.getReadPointer(std::min(c, gains.getNumChannels() - 1));
        std::complex<float>* x = spectrumIn.getWritePointer(c);
        for (int j = 0; j < bins; ++j)
            x[j] *= g[j];
    }
    return spectrumIn;
}

Signal32 FilteringProcessor::process(const Signal32& input, bool bypass)
{
    std::shared_ptr<BaseAudioProcessor> source;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        source = maskSource;
    }

    // Queued before the framing runs, so the dry samples wait here until their filtered
    // counterparts come out.
    dryFifo.push(input);
    {
        // Copied into the queues at once, so the base's output buffer is free again for its next call.
        const Signal32 inside = BaseSpectralProcessor::process(input, bypass);
        if (!inside.isEmpty())
        {
            filteredFifo.push(inside);
            if (source != nullptr)
                processedFifo.push(source->process(inside, bypass));
            else
                processedFifo.push(inside);
        }
    }
    if (sourceDelayToSkip > 0)
    {
        // The delay may span several calls: with 700 to skip and 512 queued, this call drops 512
        // and leaves 188 for the next.
        const int d = std::min(processedFifo.size(), sourceDelayToSkip);
        processedFifo.skip(d);
        sourceDelayToSkip -= d;
    }

    // The queues fill at different rates, so only the shortest length can be mixed. While one of
    // them is still empty, as at the start of a stream, the result is an empty block.
    const int n = std::min({filteredFifo.size(), processedFifo.size(), dryFifo.size()});
    if (n < 1)
        return Signal32();

    const int channelCount = dryFifo.getNumChannels();
    // Read once per block, so a gain changed during the loop applies from the next block to all
    // channels alike.
    const float inside = insideGain.load();
    const float outside = outsideGain.load();
    output.setSize(channelCount, n);
    for (int c = 0; c < channelCount; ++c)
    {
        const float* d = dryFifo.front(c);
        const float* f = filteredFifo.front(c);
        const float* p = processedFifo.front(c);
        float* out = output.getWritePointer(c);
        if (f != nullptr && p != nullptr)
        {
            // With d 0.8, f 0.3, p 0.6, inside 1 and outside 0.5, the sample is 0.6 + 0.5 x 0.5 =
            // 0.85. Without a source p equals f, so two gains of 1 give back the input, apart from
            // rounding.
            for (int i = 0; i < n; ++i)
                out[i] = p[i] * inside + (d[i] - f[i]) * outside;
        }
        else
        {
            // Only before the first formats, when a source returns fewer channels than it was given.
            for (int i = 0; i < n; ++i)
                out[i] = (p != nullptr ? p[i] * inside : 0.0f) + (d[i] - (f != nullptr ? f[i] : 0.0f)) * outside;
        }
    }
    // All three must drop the same count, or their fronts would no longer belong to the same
    // moment.
    dryFifo.skip(n);
    filteredFifo.skip(n);
    processedFifo.skip(n);
    return output;
}
} // namespace kelm::audio
