#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <memory>
#include <vector>

/** Zero-latency streaming convolution of a multichannel block stream with one or more long impulse responses,
    at FFT cost.

    The first 128 taps are applied in direct form (TimeDomainFir); the rest by overlap-save FFT partitions of
    doubling size (128, 256, 512, ... at offsets 128, 256, 512, ...; see planFirPartitions). Each partition
    computes an output block as soon as its last input frame has arrived and queues it, so process of an impulse
    returns the impulse response from the first frame on. When the block length is a power of two of at least
    128, one block partition of that size replaces the direct form and the partitions below it.

    Impulse responses: all have the first one's channel count C; channel j of response i applies to input
    channel j. The length L is the longest response's (shorter ones count as zero-padded). Outputs:
    - summed form (process): one output channel per response, y(i) = sum over j of h(i, j) * x(j);
    - separate form (processToOutputs): one C-channel signal per response, y(i, j) = h(i, j) * x(j).
    One filter is meant to be driven by one form; switching forms recomputes the queued partition outputs.

    Input history is kept in a ring, so a response change takes effect for every tap from the next block: the
    output is then the convolution of the input with the new responses (queued partition outputs are recomputed
    from the history, as far back as the ring reaches; the ring covers the longest response set so far).

    Allocation: setImpulseResponses, prepare, reset and the first block longer than any prepared or seen before
    allocate, and so does the first block of a power-of-two length above the prepared maximum (it plans a block
    partition); otherwise process and processToOutputs allocate nothing and plan no FFT
    (the summed form's result shares the filter's output buffer: a caller that keeps it past the next call makes
    that call detach it). Not thread-safe: one owner serialises calls. Not copyable. */
namespace kelm::audio
{
/** Sizes of the FFT partitions after the 128-tap direct-form head for a response of `length` taps: doubling
    from 128 while they fit; the last is the doubling size d with d / 2 <= the remainder, shrunk from the next
    doubling. L = 1000 -> 128, 256, 512; L = 600 -> 128, 256, 128; L <= 128 -> none. */
std::vector<int> planFirPartitions(int length);

/** Direct-form head: the first up-to-128 taps of every (response, channel) pair. Reads its input history from
    memory before the block (the filter's ring), so it keeps no state of its own. */
class TimeDomainFir
{
public:
    static constexpr int maxTaps = 128;

    /** Copies taps [0, tapCount) of every channel [0, channels) of every response (taps past a response's own
        length are zero). Allocates only when the shape grows. */
    void setTaps(const std::vector<Signal32>& responses, int channels, int tapCount);

    int getTapCount() const noexcept { return tapCount; }

    /** outputs[i] [0, frames) := sum over j of the head of h(i, j) applied to inputs[j]; each inputs[j] must have
        tapCount - 1 readable frames before it. No allocation. */
    void processSummed(const float* const* inputs, float* const* outputs, int frames) const noexcept;

    /** outputs[i * channels + j] [0, frames) := the head of h(i, j) applied to inputs[j]. No allocation. */
    void processSeparate(const float* const* inputs, float* const* outputs, int frames) const noexcept;

private:
    void accumulate(const float* taps, const float* input, float* output, int frames) const noexcept;

    std::vector<float> taps; // pair (i, j) at (i * channels + j) * tapCount
    int channels = 0;
    int responseCount = 0;
    int tapCount = 0;
};

class FirFilter
{
public:
    /** No impulse response: outputs have no channels. */
    FirFilter();
    /** setImpulseResponse (h). */
    explicit FirFilter(const Signal32& impulseResponse);
    ~FirFilter();
    FirFilter(const FirFilter&) = delete;
    FirFilter& operator=(const FirFilter&) = delete;

    /** setImpulseResponses with one response. */
    void setImpulseResponse(const Signal32& impulseResponse);

    /** Installs the responses and re-plans. Input history survives while the channel count stays; partitions of
        unchanged size and offset keep their FFT plans and buffers, so a change of equal shape allocates nothing.
        An empty list removes all responses. Throws std::invalid_argument when a response has fewer channels
        than the first (filter unchanged). */
    void setImpulseResponses(const std::vector<Signal32>& responses);

    /** Sizes the buffers for blocks of up to maxBlockFrames frames and plans a block partition for every power of
        two from 128 up to maxBlockFrames, so that no block of up to that length allocates or plans an FFT (the
        planner takes a process-wide lock), whatever the order of its lengths. Optional: process sizes itself.
        Allocates; not on the audio thread. */
    void prepare(int maxBlockFrames);

    /** Summed form of the next block: (response count, block frames). The block needs at least C channels,
        else std::invalid_argument (nothing consumed). See the class note on allocation. */
    Signal32 process(const Signal32& block);

    /** As process, into out (resized to response count x block frames; no allocation when it fits). */
    void process(const Signal32& block, Signal32& out);

    /** Separate form of the next block: one (C, block frames) signal per response. The signals are the filter's
        own buffers, overwritten by the next call (copy a handle to keep one). */
    const std::vector<Signal32>& processToOutputs(const Signal32& block);

    /** Forgets the stream: the input history becomes silence and queued outputs are dropped. The plan stays; no
        allocation, and the next block computes no more partitions than any other. */
    void reset();

    /** reset, then takes history as the input before the next block (nothing is output for it). */
    void resetWithHistory(const Signal32& history);

    /** Takes over previous's stream: its input history (as far back as both rings reach) becomes this filter's,
        so the next block is what previous would give after setImpulseResponses with this filter's responses.
        A filter built and prepared elsewhere can so replace a running one. Needs the same channel count (else a
        reset); allocates nothing once prepared for the blocks to come. previous is unchanged. */
    void continueFrom(const FirFilter& previous);

    /** Whole-signal convolution with the first response, centred: the full convolution shifted left by
        (L - 1) / 2 and cut to x's length (removes the delay of a linear-phase response). Resets first and
        leaves the filter holding x's history. x needs at least C channels (std::invalid_argument otherwise).
        Allocates. */
    Signal32 convolve(const Signal32& x);

    /** The centred sums of convolve for one row, into a caller's buffer: output[k] := sum over j of h[j] x
        input[k + (L - 1) / 2 - j], input read as zero outside [0, count), h the first response's channel 0. Direct
        form (meant for kernels of up to a few hundred taps); keeps no state. No allocation, no exception; output
        must not overlap input. Without a response writes zeros. */
    void convolveCentred(const float* input, float* output, int count) const noexcept;

    /** The per-block planning step both streaming calls run: a block partition of n frames when n is a power
        of two of at least 128, else the direct-form head. Callers need not call it. */
    void setPartitionSize(int blockLength);

    int getNumChannels() const noexcept { return channels; }
    int getResponseCount() const noexcept { return responseCount; }
    /** L: frames of the longest response (0 without responses). */
    int getLength() const noexcept { return length; }
    /** 128 plus the sum of the partition sizes (0 without responses). */
    int getCoveredLength() const noexcept { return coveredLength; }
    std::vector<int> getPartitionSizes() const { return partitionSizes; }
    /** Size of the block partition in use, or -1. */
    int getBlockPartitionSize() const noexcept { return blockPartitionSize; }

private:
    struct Partition;
    enum class Form
    {
        summed,
        separate,
    };

    std::unique_ptr<Partition> makePartition(int offset, int size) const;
    enum class SpectraUpdate
    {
        now,
        deferred,
    };
    /** The block partition of that power-of-two size, made on first use; its spectra brought up to date unless
        deferred. */
    Partition& getBlockPartition(int size, SpectraUpdate update = SpectraUpdate::now);
    void computeSpectra(Partition& partition) const;
    void updateEnabledFlags();
    void invalidateQueues();
    void ensureCapacity(int blockFrames);
    void growRing(int newCapacity);
    void writeToRing(const Signal32& block, int frames);
    const float* ringFrame(int channel, std::int64_t frame) const noexcept;
    void runPartition(Partition& partition, int frames, Form form, bool add);
    /** Appends the block to the ring; it becomes the current block. */
    void ingest(const Signal32& block, int frames);
    /** Runs the current block into the rows outputPointers names. */
    void runBlock(int frames, Form form);

    std::vector<Signal32> impulseResponses;
    std::vector<Signal32> singleResponse;
    std::vector<std::unique_ptr<Partition>> partitions;
    Partition* blockPartition = nullptr; // the one of blockPartitions in use
    // Block partitions by size (index k holds 128 x 2^k): kept when the block length changes, so returning to a
    // length plans nothing.
    std::vector<std::unique_ptr<Partition>> blockPartitions;
    std::vector<Signal32> separateOutputs;
    Signal32 summedOutput;
    TimeDomainFir head;
    std::vector<int> partitionSizes;

    // Input history: 2 x ringCapacity frames per channel, every frame written twice (at its slot and one ring
    // length later) so that any window of up to ringCapacity frames is contiguous.
    Signal32 ring;
    int ringCapacity = 0;
    std::int64_t writtenFrames = 0; // absolute position of the next input frame
    std::int64_t blockStart = 0;    // absolute position of the current block's first frame

    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    Form lastForm = Form::summed;

    int channels = 0;
    int responseCount = 0;
    int length = 0;
    int coveredLength = 0;
    int largestBlock = 0;
    int preparedBlockFrames = 0;
    int requestedBlockLength = -1;
    int blockPartitionSize = -1;
};

/** output[k] := sum over j < tapCount of taps[j] x input[k + (tapCount - 1) / 2 - j], input read as zero outside
    [0, count): the centred convolution of FirFilter::convolve, direct form. No allocation; output must not overlap
    input. */
void convolveCentredRow(const float* taps, int tapCount, const float* input, float* output, int count) noexcept;

/** A new filter holding the impulse response h. */
std::unique_ptr<FirFilter> makeFirFilter(const Signal32& impulseResponse);
} // namespace kelm::audio
