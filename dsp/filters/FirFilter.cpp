/*
 * Convolves a multichannel stream with one or more long impulse responses, without delaying the
 * output. Each block goes into a ring of past input; a time-domain head computes the first taps,
 * and FFT partitions that grow with their distance from the start add the rest. When the block
 * length is a power of two no shorter than the head, one partition of that size replaces the head
 * and the partitions it covers. Ring and output queues share one absolute frame count, so whatever
 * moves that count must keep the queues in step. Capacity and partition choice must be settled
 * before a block enters the ring.
 */
#include "dsp/filters/FirFilter.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/SignalOperations.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
// Taps computed directly, and also the smallest first partition and the shortest block that can
// use a block partition. Partition sizes double from here.
constexpr int kHeadTaps = TimeDomainFir::maxTaps;
// convolve streams the signal through in blocks of this size: a power of two, so one block partition does the
// first taps with a single FFT pair per block, and the buffers stay small for long signals.
constexpr int kConvolveBlock = 8192;

// Converting before multiplying keeps the products of row, channel and tap counts out of int range
// trouble.
std::size_t index(int i) noexcept
{
    return static_cast<std::size_t>(i);
}

/** dest[0, count) += source[0, count). */
void addSamples(const float* __restrict source, float* __restrict dest, int count) noexcept
{
    for (int t = 0; t < count; ++t)
        dest[t] += source[t];
}
} // namespace

// Plans the segments for the taps after the head; a length the head covers gives an empty plan. At
// the top of each pass covered equals size, so a partition starts at an offset no smaller than its
// own size. runPartition relies on that to have each block's output ready in time.
std::vector<int> planFirPartitions(int length)
{
    std::vector<int> sizes;
    int covered = kHeadTaps;
    int size = kHeadTaps;
    while (covered < length)
    {
        if (covered + size <= length)
        {
            sizes.push_back(size);
            covered += size;
            size *= 2;
            continue;
        }
        // At least half of the last segment would be used, so it keeps the full size and is padded
        // with zeros. With a 128-tap head and length 1000 the plan is 128, 256, 512, covering
        // 1024.
        if (covered + size / 2 <= length)
        {
            sizes.push_back(size);
        }
        else
        {
            // Otherwise the segment is halved while half of it would still reach past the end.
            // With a 128-tap head and length 600, 512 taps are covered; d goes from 256 to 128 and
            // stops, since 512 + 64 is within 600. The plan 128, 256, 128 covers 640.
            int d = size / 2;
            while (covered + d / 2 > length)
                d /= 2;
            sizes.push_back(d);
        }
        break;
    }
    return sizes;
}

void TimeDomainFir::setTaps(const std::vector<Signal32>& responses, int channelCount, int newTapCount)
{
    channels = channelCount;
    responseCount = static_cast<int>(responses.size());
    tapCount = newTapCount;
    // Taps lie response by response, then channel by channel. The zeros also pad responses shorter
    // than tapCount.
    taps.assign(index(responseCount) * index(channels) * index(tapCount), 0.0f);
    for (int i = 0; i < responseCount; ++i)
    {
        const Signal32& h = responses[index(i)];
        const int available = std::min(tapCount, h.getNumFrames());
        for (int j = 0; j < channels; ++j)
            std::copy_n(h.getReadPointer(j), available,
                        taps.data() + (index(i) * index(channels) + index(j)) * index(tapCount));
    }
}

// Adds to output, so the caller clears it first. Frame t reads input[t - k] for every tap, so
// tapCount - 1 earlier frames must be readable in front of input.
void TimeDomainFir::accumulate(const float* h, const float* input, float* __restrict output, int frames) const noexcept
{
    // Four taps per pass over the block keep the output in registers for longer.
    int k = 0;
    for (; k + 4 <= tapCount; k += 4)
    {
        const float h0 = h[k], h1 = h[k + 1], h2 = h[k + 2], h3 = h[k + 3];
        const float* x0 = input - k;
        const float* x1 = x0 - 1;
        const float* x2 = x0 - 2;
        const float* x3 = x0 - 3;
        for (int t = 0; t < frames; ++t)
            output[t] += h0 * x0[t] + h1 * x1[t] + h2 * x2[t] + h3 * x3[t];
    }
    // Takes the up to three taps left over: with 6 taps the loop above does 0 to 3 and this one 4
    // and 5.
    for (; k < tapCount; ++k)
    {
        const float hk = h[k];
        const float* x = input - k;
        for (int t = 0; t < frames; ++t)
            output[t] += hk * x[t];
    }
}

void TimeDomainFir::processSummed(const float* const* inputs, float* const* outputs, int frames) const noexcept
{
    for (int i = 0; i < responseCount; ++i)
    {
        std::fill_n(outputs[i], frames, 0.0f);
        for (int j = 0; j < channels; ++j)
            accumulate(taps.data() + (index(i) * index(channels) + index(j)) * index(tapCount), inputs[j], outputs[i],
                       frames);
    }
}

// Keeps each channel apart: response i, channel j goes to row i * channels + j, the same order
// runPartition uses for its rows.
void TimeDomainFir::processSeparate(const float* const* inputs, float* const* outputs, int frames) const noexcept
{
    for (int i = 0; i < responseCount; ++i)
        for (int j = 0; j < channels; ++j)
        {
            float* out = outputs[i * channels + j];
            std::fill_n(out, frames, 0.0f);
            accumulate(taps.data() + (index(i) * index(channels) + index(j)) * index(tapCount), inputs[j], out, frames);
        }
}

/** One overlap-save segment: taps [offset, offset + size) of every response, computed with FFTs of 2 size
    points. Its queue holds finished output frames keyed by absolute stream time (slot = time mod capacity):
    `queued` frames from the current block's start on. */
struct FirFilter::Partition
{
    int offset = 0;
    int size = 0;
    // False while the active block partition already covers these taps; running both would count
    // them twice.
    bool enabled = true;
    RealFft fft;
    ComplexSignal32 spectra;       // row i * C + j: H(i, j), scaled by 1 / (2 size) for the unscaled FFT pair
    ComplexSignal32 inputSpectrum; // one row per input channel
    ComplexSignal32 product;       // one row
    Signal32 time;                 // one row of 2 size frames
    Signal32 queue;                // one row per output (R * C rows, the summed form uses the first R)
    // A power of two, because slots are found with a mask of capacity - 1; 0 until ensureCapacity
    // has made the queue.
    int queueCapacity = 0;
    int queued = 0;
    bool spectraCurrent = false; // false when the responses changed while the partition was idle
};

FirFilter::FirFilter() = default;

FirFilter::FirFilter(const Signal32& impulseResponse)
{
    setImpulseResponse(impulseResponse);
}

// Defined here because destroying the owned partitions needs the complete Partition type.
FirFilter::~FirFilter() = default;

void FirFilter::setImpulseResponse(const Signal32& impulseResponse)
{
    // A kept one-element list, so that replacing the response allocates nothing.
    singleResponse.resize(1);
    singleResponse.front() = impulseResponse;
    setImpulseResponses(singleResponse);
}

// Leaves the spectra stale and the queue empty: computeSpectra and ensureCapacity must both run
// before runPartition uses the result. A real FFT of 2 size points has size + 1 bins.
std::unique_ptr<FirFilter::Partition> FirFilter::makePartition(int offset, int size) const
{
    auto p = std::make_unique<Partition>();
    p->offset = offset;
    p->size = size;
    p->fft.setSize(2 * size);
    p->spectra = ComplexSignal32(responseCount * channels, size + 1);
    p->inputSpectrum = ComplexSignal32(channels, size + 1);
    p->product = ComplexSignal32(1, size + 1);
    p->time = Signal32(1, 2 * size);
    return p;
}

// Keeps one partition per block size, so going back to an earlier size plans nothing anew. size
// must be the head length times a power of two: with a 128-tap head, 512 lands in slot 2.
FirFilter::Partition& FirFilter::getBlockPartition(int size, SpectraUpdate update)
{
    std::size_t slot = 0;
    while ((kHeadTaps << slot) < size)
        ++slot;
    // Growing the list moves the owning pointers but not the partitions, so blockPartition stays
    // valid.
    if (blockPartitions.size() <= slot)
        blockPartitions.resize(slot + 1);
    auto& p = blockPartitions[slot];
    if (!p)
        p = makePartition(0, size);
    if (!p->spectraCurrent && update == SpectraUpdate::now)
        computeSpectra(*p);
    return *p;
}

void FirFilter::computeSpectra(Partition& p) const
{
    p.spectraCurrent = true;
    float* frame = p.time.getWritePointer(0);
    // The unscaled forward and inverse pair multiplies by 2 size. Folding the inverse factor into
    // the spectra here spares a scaling pass on every block.
    const float scale = 1.0f / static_cast<float>(2 * p.size);
    for (int i = 0; i < responseCount; ++i)
    {
        const Signal32& h = impulseResponses[index(i)];
        // Taps this response has inside the segment. With 300 frames, offset 256 and size 256, 44
        // are copied and 212 stay zero; a response ending before the offset gives 0.
        const int available = std::clamp(h.getNumFrames() - p.offset, 0, p.size);
        for (int j = 0; j < channels; ++j)
        {
            // Cleared for every row because the frame also serves as scratch for inverse
            // transforms. The second half must be zero for overlap-save to give valid output
            // there.
            std::fill_n(frame, 2 * p.size, 0.0f);
            if (available > 0)
                std::copy_n(h.getReadPointer(j) + p.offset, available, frame);
            std::complex<float>* spectrum = p.spectra.getWritePointer(i * channels + j);
            p.fft.forward(frame, spectrum);
            for (int k = 0; k <= p.size; ++k)
                spectrum[k] *= scale;
        }
    }
}

void FirFilter::setImpulseResponses(const std::vector<Signal32>& responses)
{
    // Without responses the stream state goes too, but the block sizes seen or prepared are kept,
    // so a later set of responses is built for them.
    if (responses.empty())
    {
        impulseResponses.clear();
        partitions.clear();
        blockPartition = nullptr;
        blockPartitions.clear();
        partitionSizes.clear();
        separateOutputs.clear();
        head.setTaps({}, 0, 0);
        ring = Signal32();
        ringCapacity = 0;
        writtenFrames = blockStart = 0;
        channels = responseCount = length = coveredLength = 0;
        return;
    }
    const int newChannels = responses.front().getNumChannels();
    int newLength = 0;
    for (const Signal32& h : responses)
    {
        // Checked before any member changes, so the exception leaves the filter as it was.
        // Channels beyond the first response's count are ignored.
        if (h.getNumChannels() < newChannels)
            throw std::invalid_argument("FirFilter: every impulse response needs the first one's channel count");
        newLength = std::max(newLength, h.getNumFrames());
    }
    const int newCount = static_cast<int>(responses.size());

    // Spectra and queues have one row per response and channel, so a new shape makes the existing
    // partitions useless. The raw pointer is dropped before its owner is cleared.
    if (newChannels != channels || newCount != responseCount)
    {
        partitions.clear();
        blockPartition = nullptr;
        blockPartitions.clear();
    }
    if (newChannels != channels)
    {
        // A new channel count starts a new stream.
        ring = Signal32();
        ringCapacity = 0;
        writtenFrames = blockStart = 0;
    }
    if (newLength != length || partitionSizes.empty())
        partitionSizes = planFirPartitions(newLength);
    impulseResponses = responses;
    channels = newChannels;
    responseCount = newCount;
    length = newLength;
    // A response shorter than the head gets only its own length, while coveredLength below still
    // starts at the full head.
    head.setTaps(impulseResponses, channels, std::min(length, kHeadTaps));
    coveredLength = kHeadTaps;
    for (std::size_t k = 0; k < partitionSizes.size(); ++k)
    {
        const int size = partitionSizes[k];
        // A partition is kept when its offset and size match the plan, so a replacement of equal
        // length and shape only recomputes spectra.
        if (k >= partitions.size() || partitions[k]->offset != coveredLength || partitions[k]->size != size)
        {
            auto fresh = makePartition(coveredLength, size);
            if (k < partitions.size())
                partitions[k] = std::move(fresh);
            else
                partitions.push_back(std::move(fresh));
        }
        computeSpectra(*partitions[k]);
        coveredLength += size;
    }
    partitions.resize(partitionSizes.size());

    // Idle block partitions take the new spectra when next used, which costs FFTs but plans and allocates
    // nothing; after a new shape every prepared size is planned again here.
    for (auto& p : blockPartitions)
        if (p)
            p->spectraCurrent = false;
    for (int size = kHeadTaps; size <= preparedBlockFrames; size *= 2)
        getBlockPartition(size, SpectraUpdate::deferred);
    // The active partition may just have been rebuilt, so the pointer is fetched again.
    if (blockPartitionSize > 0)
        blockPartition = &getBlockPartition(blockPartitionSize);

    separateOutputs.resize(index(responseCount));
    inputPointers.resize(index(channels));
    // Sized for the separate form, the larger of the two, so that switching forms does not
    // allocate.
    outputPointers.resize(index(responseCount) * index(channels));
    updateEnabledFlags();
    // Queued outputs were computed with the old taps; the ring holds the input to recompute them.
    invalidateQueues();
    ensureCapacity(std::max(largestBlock, 1));
}

void FirFilter::updateEnabledFlags()
{
    for (auto& p : partitions)
    {
        // Planned offsets double from the head length, so a block partition ends either exactly
        // where a planned one begins or beyond the last offset. With a 128-tap head and size 512,
        // offsets 128 and 256 are switched off and 512 stays on.
        const bool enabled = blockPartitionSize < 0 || p->offset >= blockPartitionSize;
        // A partition coming back holds output from an earlier part of the stream; with nothing
        // queued it recomputes from the ring.
        if (enabled && !p->enabled)
            p->queued = 0;
        p->enabled = enabled;
    }
}

// Drops finished output so that runPartition rebuilds it from the input ring. Idle block
// partitions are left alone because setPartitionSize empties their queues when they are picked.
void FirFilter::invalidateQueues()
{
    for (auto& p : partitions)
        p->queued = 0;
    if (blockPartition)
        blockPartition->queued = 0;
}

void FirFilter::prepare(int maxBlockFrames)
{
    preparedBlockFrames = std::max(preparedBlockFrames, maxBlockFrames);
    // Without a response only the size is noted; setImpulseResponses then builds these partitions.
    if (channels > 0)
        for (int size = kHeadTaps; size <= maxBlockFrames; size *= 2)
            getBlockPartition(size);
    ensureCapacity(std::max(maxBlockFrames, 1));
    // The row tables of the filter's own outputs are built on first use; build them here.
    summedOutput.getWritePointers();
    for (Signal32& out : separateOutputs)
        out.getWritePointers();
}

void FirFilter::ensureCapacity(int blockFrames)
{
    // Only grows, and is remembered even while there is no response, so the buffers fit once one
    // arrives.
    largestBlock = std::max(largestBlock, blockFrames);
    if (channels <= 0)
        return;

    // The oldest frame any reader needs lies coveredLength (partitions), 127 (head) or one block (block
    // partition) before the current block.
    const int needed = std::max({coveredLength, kHeadTaps, largestBlock}) + largestBlock;
    if (ringCapacity < needed)
        growRing(nextPowerOfTwo(needed));

    const auto growQueue = [this](Partition& p)
    {
        // At most offset + block frames are queued before a block's output is taken.
        const int required = nextPowerOfTwo(p.offset + largestBlock);
        if (p.queueCapacity >= required)
            return;
        Signal32 grown(responseCount * channels, required);
        grown.clear();
        for (int row = 0; row < responseCount * channels && p.queueCapacity > 0; ++row)
        {
            const float* from = p.queue.getReadPointer(row);
            float* to = grown.getWritePointer(row);
            for (int t = 0; t < p.queued; ++t)
            {
                // Runs between blocks, before new input is taken in, so the queued frames begin at
                // writtenFrames. Each keeps its absolute time and only its slot changes: frame 300
                // moves from slot 44 of 256 to slot 300 of 512.
                const std::int64_t time = writtenFrames + t;
                to[time & (required - 1)] = from[time & (p.queueCapacity - 1)];
            }
        }
        p.queue = grown;
        p.queueCapacity = required;
    };
    for (auto& p : partitions)
        growQueue(*p);
    for (auto& p : blockPartitions)
        if (p)
            growQueue(*p);

    summedOutput.setSize(responseCount, largestBlock);
    for (Signal32& out : separateOutputs)
        out.setSize(channels, largestBlock);
}

void FirFilter::growRing(int newCapacity)
{
    // Rows are twice the capacity because each frame is stored at its slot and again one capacity
    // later. A run of up to ringCapacity frames can then be read in one piece from any slot.
    Signal32 grown(channels, 2 * newCapacity);
    grown.clear();
    if (ringCapacity > 0)
    {
        const std::int64_t kept = std::min<std::int64_t>(ringCapacity, writtenFrames);
        for (int j = 0; j < channels; ++j)
        {
            float* to = grown.getWritePointer(j);
            for (std::int64_t time = writtenFrames - kept; time < writtenFrames; ++time)
            {
                const float v = *ringFrame(j, time);
                const std::int64_t slot = time & (newCapacity - 1);
                to[slot] = v;
                to[slot + newCapacity] = v;
            }
        }
    }
    ring = grown;
    ringCapacity = newCapacity;
}

// Also takes frame numbers below 0, from before the stream began: with capacity 1024, frame -128
// maps to slot 896, which still holds the zeros the ring was cleared with.
const float* FirFilter::ringFrame(int channel, std::int64_t frame) const noexcept
{
    return ring.getReadPointer(channel) + (frame & (ringCapacity - 1));
}

void FirFilter::writeToRing(const Signal32& source, int frames)
{
    const int slot = static_cast<int>(writtenFrames & (ringCapacity - 1));
    // Splits the block where the ring wraps; frames must not exceed the capacity. With capacity
    // 1024 and slot 1000, a block of 100 puts 24 frames at 1000 and 76 at 0, each with its second
    // copy 1024 higher.
    const int first = std::min(frames, ringCapacity - slot);
    for (int j = 0; j < channels; ++j)
    {
        const float* from = source.getReadPointer(j);
        float* to = ring.getWritePointer(j);
        std::copy_n(from, first, to + slot);
        std::copy_n(from, first, to + slot + ringCapacity);
        std::copy_n(from + first, frames - first, to);
        std::copy_n(from + first, frames - first, to + ringCapacity);
    }
    writtenFrames += frames;
}

void FirFilter::ingest(const Signal32& block, int frames)
{
    writeToRing(block, frames);
    blockStart = writtenFrames - frames;
}

void FirFilter::runPartition(Partition& p, int frames, Form form, bool add)
{
    const int outputs = form == Form::summed ? responseCount : responseCount * channels;
    const int bins = p.size + 1;
    const int mask = p.queueCapacity - 1;
    // Counts the segments whose input has fully arrived. With size and offset 256 and blocks of
    // 100, an empty queue gives 356 / 256 = 1 segment and leaves 156 frames. The next block
    // computes none and leaves 56, and the one after computes one again.
    const int computable = (p.offset + frames - p.queued) / p.size;
    float* time = p.time.getWritePointer(0);
    std::complex<float>* product = p.product.getWritePointer(0);

    for (int k = 0; k < computable; ++k)
    {
        const std::int64_t outputStart = blockStart + p.queued + static_cast<std::int64_t>(k) * p.size;
        // Output for these taps needs 2 size input frames starting offset + size before it; they
        // end no later than the newest frame in the ring.
        const std::int64_t frameStart = outputStart - p.offset - p.size;
        for (int j = 0; j < channels; ++j)
            p.fft.forward(ringFrame(j, frameStart), p.inputSpectrum.getWritePointer(j));

        for (int o = 0; o < outputs; ++o)
        {
            if (form == Form::summed)
            {
                // Channels are summed as spectra, so each response costs one inverse FFT however
                // many channels there are.
                std::fill_n(product, bins, std::complex<float>());
                for (int j = 0; j < channels; ++j)
                    multiplyAccumulateComplexRows(p.inputSpectrum.getReadPointer(j),
                                                  p.spectra.getReadPointer(o * channels + j), product, bins);
            }
            else
            {
                // Row o is response times channels plus channel, so the remainder picks the
                // matching input.
                multiplyComplexRows(p.inputSpectrum.getReadPointer(o % channels), p.spectra.getReadPointer(o), product,
                                    bins);
            }
            p.fft.inverse(product, time);

            // Overlap-save: the second half of the circular convolution is the finished output.
            float* queue = p.queue.getWritePointer(o);
            // The queue has no second copy, so a segment crossing its end is written in two parts.
            const int slot = static_cast<int>(outputStart & mask);
            const int first = std::min(p.size, p.queueCapacity - slot);
            std::copy_n(time + p.size, first, queue + slot);
            std::copy_n(time + p.size + first, p.size - first, queue);
        }
    }
    p.queued += computable * p.size;

    // Takes this block's frames, again in up to two parts. Enough are queued because planned
    // offsets are at least as large as the size, and a block partition's size equals the block.
    const int slot = static_cast<int>(blockStart & mask);
    const int first = std::min(frames, p.queueCapacity - slot);
    for (int o = 0; o < outputs; ++o)
    {
        const float* queue = p.queue.getReadPointer(o);
        float* out = outputPointers[index(o)];
        if (add)
        {
            addSamples(queue + slot, out, first);
            addSamples(queue, out + first, frames - first);
        }
        else
        {
            std::copy_n(queue + slot, first, out);
            std::copy_n(queue, frames - first, out + first);
        }
    }
    // What remains is output for later blocks, whose start moves on by the same number of frames.
    p.queued -= frames;
}

void FirFilter::runBlock(int frames, Form form)
{
    const int outputCount = form == Form::summed ? responseCount : responseCount * channels;
    setPartitionSize(frames);
    if (form != lastForm)
    {
        // The summed and separate forms store different things in the same queue rows, so a change
        // of form recomputes them from the ring.
        invalidateQueues();
        lastForm = form;
    }

    if (blockPartition)
    {
        // Runs first and overwrites the output rows; the partitions at the end add to them.
        runPartition(*blockPartition, frames, form, false);
    }
    else
    {
        const int history = std::max(head.getTapCount() - 1, 0);
        // Starts at the oldest frame the head needs and steps forward from there. A pointer taken
        // straight at the block could be slot 0, with no earlier frames in front of it in the row.
        for (int j = 0; j < channels; ++j)
            inputPointers[index(j)] = ringFrame(j, blockStart - history) + history;
        if (head.getTapCount() == 0)
        {
            // The rows must still be written, since nothing else clears them.
            for (int o = 0; o < outputCount; ++o)
                std::fill_n(outputPointers[index(o)], frames, 0.0f);
        }
        else if (form == Form::summed)
        {
            head.processSummed(inputPointers.data(), outputPointers.data(), frames);
        }
        else
        {
            head.processSeparate(inputPointers.data(), outputPointers.data(), frames);
        }
    }

    for (auto& p : partitions)
        if (p->enabled)
            runPartition(*p, frames, form, true);
}

void FirFilter::setPartitionSize(int blockLength)
{
    if (blockLength == requestedBlockLength)
        return;
    requestedBlockLength = blockLength;
    // A block partition is used only when its segment is exactly one block, so its output is ready
    // without delay. With a 128-tap head, 512 qualifies, while 480 and 64 give -1 and use the
    // head.
    const int size = blockLength >= kHeadTaps && isPowerOfTwo(blockLength) ? blockLength : -1;
    if (size == blockPartitionSize)
        return;
    blockPartitionSize = size;
    blockPartition = nullptr;
    if (size > 0 && channels > 0)
    {
        blockPartition = &getBlockPartition(size);
        // A partition that sat idle holds queued output of an earlier stretch of the stream.
        blockPartition->queued = 0;
        // A newly made partition has no queue until this call.
        ensureCapacity(size);
    }
    updateEnabledFlags();
}

Signal32 FirFilter::process(const Signal32& block)
{
    process(block, summedOutput);
    return summedOutput;
}

void FirFilter::process(const Signal32& block, Signal32& out)
{
    const int frames = block.getNumFrames();
    // Thrown before the ring is touched, so a refused block leaves the stream where it was.
    if (channels > 0 && block.getNumChannels() < channels)
        throw std::invalid_argument("FirFilter: the block has fewer channels than the impulse response");
    if (channels <= 0 || frames <= 0)
    {
        out.setSize(responseCount, std::max(frames, 0));
        if (frames > 0)
            out.clear();
        return;
    }
    ensureCapacity(frames);
    // Planned before out is shaped: planning sizes the filter's buffers, out among them.
    setPartitionSize(frames);
    // Into the ring before out is sized: out may be the block itself.
    ingest(block, frames);
    out.setSize(responseCount, frames);
    float** rows = out.getWritePointers();
    std::copy_n(rows, responseCount, outputPointers.begin());
    runBlock(frames, Form::summed);
}

// Returns the filter's own blocks, one per response with the channels kept apart; the next call
// overwrites them.
const std::vector<Signal32>& FirFilter::processToOutputs(const Signal32& block)
{
    const int frames = block.getNumFrames();
    if (channels > 0 && block.getNumChannels() < channels)
        throw std::invalid_argument("FirFilter: the block has fewer channels than the impulse response");
    if (channels <= 0 || frames <= 0)
    {
        for (Signal32& out : separateOutputs)
            out.setSize(channels, std::max(frames, 0));
        return separateOutputs;
    }
    ensureCapacity(frames);
    // Planned before the outputs are shaped: planning sizes them to the longest block.
    setPartitionSize(frames);
    ingest(block, frames);
    for (int i = 0; i < responseCount; ++i)
    {
        Signal32& out = separateOutputs[index(i)];
        out.setSize(channels, frames);
        float** rows = out.getWritePointers();
        // Flattens the outputs into the row order that runBlock expects.
        for (int j = 0; j < channels; ++j)
            outputPointers[index(i * channels + j)] = rows[j];
    }
    runBlock(frames, Form::separate);
    return separateOutputs;
}

void FirFilter::reset()
{
    // Needed because frames from before time 0 are read from the ring and must be silent.
    if (!ring.isEmpty())
        ring.clear();
    writtenFrames = blockStart = 0;
    // The history is silence now, so what each partition would compute from it before new input reaches the
    // partition is silence too: queued here as zeros, the next block computes no more than any other block does
    // (recomputing every partition at once took longer than an audio block for a response of seconds).
    const auto queueSilence = [](Partition& p)
    {
        // Whole segments ahead of the first new input. For a planned partition this equals its
        // offset, for a block partition it is 0, and a partition without a queue yet also gets 0.
        // Time restarts at 0, so these frames occupy the first slots.
        const int due = std::min(p.offset / p.size * p.size, p.queueCapacity);
        for (int row = 0; row < p.queue.getNumChannels() && due > 0; ++row)
            std::fill_n(p.queue.getWritePointer(row), due, 0.0f);
        p.queued = due;
    };
    for (auto& p : partitions)
        queueSilence(*p);
    for (auto& p : blockPartitions)
        if (p)
            queueSilence(*p);
}

void FirFilter::resetWithHistory(const Signal32& history)
{
    reset();
    if (channels <= 0 || history.getNumFrames() <= 0)
        return;
    // Not silence after all: the partitions compute from the history given.
    invalidateQueues();
    if (history.getNumChannels() < channels)
        throw std::invalid_argument("FirFilter: the history has fewer channels than the impulse response");
    // Only the last ring length of the history can ever be read.
    const int frames = history.getNumFrames();
    const int skipped = std::max(frames - ringCapacity, 0);
    // Starting at the skipped count makes the clock end at the full history length. With a ring of
    // 1024 and 1500 frames of history, 476 are skipped and the count runs from 476 to 1500.
    writtenFrames = skipped;
    writeToRing(skipped > 0 ? history.getRegion(skipped, frames - skipped) : history, frames - skipped);
    blockStart = writtenFrames;
}

void FirFilter::continueFrom(const FirFilter& previous)
{
    reset();
    // If the channel counts differ, nothing is carried over and the filter stays reset.
    if (channels <= 0 || previous.channels != channels || ringCapacity <= 0 || previous.ringCapacity <= 0)
        return;
    // Queued outputs are computed afresh from the history, as after a response change.
    invalidateQueues();
    const std::int64_t kept = std::min<std::int64_t>({ringCapacity, previous.ringCapacity, previous.writtenFrames});
    // Copied frame by frame because the two rings may differ in capacity, which gives the same
    // frame a different slot in each.
    for (int j = 0; j < channels; ++j)
    {
        float* to = ring.getWritePointer(j);
        for (std::int64_t time = previous.writtenFrames - kept; time < previous.writtenFrames; ++time)
        {
            const float v = *previous.ringFrame(j, time);
            const std::int64_t slot = time & (ringCapacity - 1);
            to[slot] = v;
            to[slot + ringCapacity] = v;
        }
    }
    // Taking over the other filter's clock keeps the copied frames at their absolute times, which
    // the slots depend on.
    writtenFrames = previous.writtenFrames;
    blockStart = writtenFrames;
    lastForm = previous.lastForm;
}

// Convolves a whole signal with the first response and returns it centred, at the length of x. It
// uses the streaming state: a running stream is dropped at the start, and the end of this signal
// stays in the ring afterwards.
Signal32 FirFilter::convolve(const Signal32& x)
{
    const int frames = x.getNumFrames();
    if (channels > 0 && x.getNumChannels() < channels)
        throw std::invalid_argument("FirFilter: the signal has fewer channels than the impulse response");
    Signal32 result(channels, std::max(frames, 0), 0.0f);
    reset();
    const int taps = channels > 0 ? impulseResponses.front().getNumFrames() : 0;
    if (frames <= 0 || taps <= 0)
        return result;

    // The middle tap lines up with the output frame: 5 taps shift by 2 and 4 taps by 1.
    const std::int64_t shift = (taps - 1) / 2;
    const std::int64_t total = static_cast<std::int64_t>(frames) + taps - 1;
    Signal32 chunk(channels, kConvolveBlock);
    for (std::int64_t start = 0; start < total; start += kConvolveBlock)
    {
        const int count = static_cast<int>(std::min<std::int64_t>(kConvolveBlock, total - start));
        chunk.setSize(channels, count);
        chunk.clear();
        // Past the end of the signal the chunk stays silent, which flushes the response's tail.
        // With 10000 frames, the chunk at 8192 takes 1808 from the signal.
        const int fromSignal = static_cast<int>(std::clamp<std::int64_t>(frames - start, 0, count));
        if (fromSignal > 0)
            chunk.copyRangeFrom(0, x, static_cast<int>(start), static_cast<int>(start) + fromSignal);
        const Signal32& out = processToOutputs(chunk).front();

        // Output frame start + t lands at start + t - shift of the centred result.
        const std::int64_t first = std::max<std::int64_t>(shift - start, 0);
        const std::int64_t last = std::min<std::int64_t>(count, shift + frames - start);
        for (int j = 0; j < channels && first < last; ++j)
            std::copy(out.getReadPointer(j) + first, out.getReadPointer(j) + last,
                      result.getWritePointer(j) + (start + first - shift));
    }
    return result;
}

// Uses only channel 0 of the first response and leaves the streaming state alone.
void FirFilter::convolveCentred(const float* input, float* output, int count) const noexcept
{
    if (channels <= 0 || impulseResponses.empty())
    {
        std::fill(output, output + std::max(count, 0), 0.0f);
        return;
    }
    const Signal32& h = impulseResponses.front();
    convolveCentredRow(h.getReadPointer(0), h.getNumFrames(), input, output, count);
}

void convolveCentredRow(const float* taps, int tapCount, const float* input, float* output, int count) noexcept
{
    if (count <= 0)
        return;
    // Cleared before the input is read, so input and output must not overlap.
    std::fill(output, output + count, 0.0f);
    const int shift = (tapCount - 1) / 2;
    // Tap by tap over the outputs, so that the inner loop runs over contiguous rows and vectorises.
    for (int j = 0; j < tapCount; ++j)
    {
        const int offset = shift - j; // output k reads input k + offset
        // Keeps k + offset inside the input, so frames beyond either end count as silence. With 3
        // taps, tap 0 has offset 1 and stops one output early, and tap 2 has offset -1 and starts
        // at output 1.
        const int first = std::max(0, -offset);
        const int last = std::min(count, count - offset);
        const float h = taps[j];
        for (int k = first; k < last; ++k)
            output[k] += h * input[k + offset];
    }
}

std::unique_ptr<FirFilter> makeFirFilter(const Signal32& impulseResponse)
{
    return std::make_unique<FirFilter>(impulseResponse);
}
} // namespace kelm::audio
