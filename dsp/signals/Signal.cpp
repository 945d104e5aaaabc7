/*
 * Holds multichannel samples in reference-counted blocks that several signal handles may share. A
 * handle has its own visible shape, which may be smaller than its block, so shrinking and growing
 * again within the block costs no allocation. Before writing, makeUnique gives a handle a private
 * copy of a shared block, while makeWritable takes a fresh one without copying. The copy functions
 * at the end mostly trust the caller for ranges; extractChannels clamps them.
 */
#include "dsp/signals/Signal.h"

#include "dsp/signals/VectorLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
// Row lengths are multiples of 64 bytes: 16 floats, or 8 doubles or complex floats.
template <typename T>
constexpr int kStrideMultiple = 64 / static_cast<int>(sizeof(T));

void checkShape(int channels, int frames)
{
    if (channels < 0 || frames < 0)
        throw std::invalid_argument("Signal: negative channel or frame count");
}

// Overlapping ranges are allowed, hence memmove. A count of zero or less does nothing, so the
// pointers may then be null.
template <typename T>
void copyElements(const T* source, T* dest, int count) noexcept
{
    if (count > 0 && source != dest)
        std::memmove(dest, source, static_cast<std::size_t>(count) * sizeof(T));
}
} // namespace

// Rounds a row up to the multiple: 100 float frames give 115 / 16 * 16 = 112, and 0 stays 0. The
// sum is 64-bit because frames near the int maximum would overflow; a result that no longer fits
// an int counts as out of memory.
template <typename T>
int SignalData<T>::strideFor(int frames)
{
    constexpr std::int64_t multiple = kStrideMultiple<T>;
    const std::int64_t rounded = (static_cast<std::int64_t>(frames) + multiple - 1) / multiple * multiple;
    if (rounded > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    return static_cast<int>(rounded);
}

template <typename T>
std::size_t SignalData<T>::byteSizeFor(int channels, int frames)
{
    checkShape(channels, frames);
    // In size_t: channels × stride × element size overflows 32 bits long before memory runs out.
    const auto rows = static_cast<std::size_t>(channels);
    const auto stride = static_cast<std::size_t>(strideFor(frames));
    // Dividing the limit tests for overflow without overflowing itself; the check for stride 0
    // avoids a division by zero. Two float channels of 100 frames pass and need 2 * 112 * 4 = 896
    // bytes.
    if (stride != 0 && rows > std::numeric_limits<std::size_t>::max() / sizeof(T) / stride)
        throw std::bad_alloc();
    return rows * stride * sizeof(T);
}

template <typename T>
SignalData<T>::SignalData(int channels_, int frames_) : frames(frames_), channels(channels_)
{
    // Checks the shape and the size before anything is allocated, so a throw leaves nothing to
    // free.
    const std::size_t bytes = byteSizeFor(channels, frames);
    stride = strideFor(frames);
    data = static_cast<T*>(alignedMalloc(bytes));
}

template <typename T>
SignalData<T>::~SignalData()
{
    alignedFree(data);
}

// The member definitions live in this source file, so each element type in use must be
// instantiated here.
template struct SignalData<float>;
template struct SignalData<std::complex<float>>;
template struct SignalData<double>;

template <typename T>
BasicSignal<T>::BasicSignal(int channels_, int frames_)
    : channels(channels_), frames(frames_), storage(std::make_shared<Storage>(channels_, frames_))
{
}

// The source's counts are cleared along with its storage; otherwise it would claim rows that it no
// longer has.
template <typename T>
BasicSignal<T>::BasicSignal(BasicSignal&& other) noexcept
    : channels(other.channels), frames(other.frames), storage(std::move(other.storage))
{
    other.channels = 0;
    other.frames = 0;
}

template <typename T>
BasicSignal<T>& BasicSignal<T>::operator=(BasicSignal&& other) noexcept
{
    // Without this test a self-move would end with a shape of 0 x 0.
    if (this != &other)
    {
        channels = other.channels;
        frames = other.frames;
        storage = std::move(other.storage);
        other.channels = 0;
        other.frames = 0;
    }
    return *this;
}

// The copy-on-write step. It copies the whole block, not just the visible shape, so capacity and
// hidden samples survive. Equal frame counts give equal strides, which allows a single memcpy. The
// row pointer table is not copied, as it points into the old block.
template <typename T>
void BasicSignal<T>::makeUnique()
{
    if (storage == nullptr || storage.use_count() <= 1)
        return;
    auto copy = std::make_shared<Storage>(storage->channels, storage->frames);
    std::memcpy(copy->data, storage->data,
                static_cast<std::size_t>(storage->channels) * static_cast<std::size_t>(storage->stride) * sizeof(T));
    storage = std::move(copy);
}

// Keeps the block, and its samples, when both dimensions fit: a 2 x 1000 block set to 1 x 500 can
// return to 2 x 1000 for free. Otherwise a block of exactly the new shape replaces it and the old
// samples are gone. A shared block stays shared. If the allocation throws, the old shape and block
// remain.
template <typename T>
void BasicSignal<T>::setSize(int newChannels, int newFrames)
{
    checkShape(newChannels, newFrames);
    if (storage == nullptr || storage->channels < newChannels || storage->frames < newFrames)
        storage = std::make_shared<Storage>(newChannels, newFrames);
    channels = newChannels;
    frames = newFrames;
}

template <typename T>
void BasicSignal<T>::makeWritable(int newChannels, int newFrames, int capacityFrames)
{
    checkShape(newChannels, newFrames);
    // The samples of a shared block are left to its other handles, not copied, so the contents are
    // undefined afterwards. The extra capacity goes into this new block, and setSize then merely
    // sets the shape.
    if (storage == nullptr || storage.use_count() > 1)
        storage = std::make_shared<Storage>(newChannels, std::max(newFrames, capacityFrames));
    setSize(newChannels, newFrames);
}

template <typename T>
void BasicSignal<T>::reserve(int wantedChannels, int wantedFrames)
{
    if (hasCapacity(wantedChannels, wantedFrames))
        return;
    // The larger of wanted and current size is taken in each dimension, so asking for more frames
    // cannot drop rows. Rows are copied one by one because the strides may differ; the visible
    // shape stays as it was.
    auto larger = std::make_shared<Storage>(std::max(wantedChannels, channels), std::max(wantedFrames, frames));
    for (int c = 0; c < channels; ++c)
        copyElements(storage->row(c), larger->row(c), frames);
    storage = std::move(larger);
}

template <typename T>
void BasicSignal<T>::assignCopyOf(const BasicSignal& source)
{
    if (this == &source)
        return;
    // Sharing source's block: a block of our own keeps later writes from reaching the source.
    if (storage != nullptr && storage == source.storage)
        storage = std::make_shared<Storage>(source.channels, source.frames);
    // The shape is set first since the loop below runs over this signal's own counts.
    setSize(source.channels, source.frames);
    for (int c = 0; c < channels; ++c)
        copyElements(source.getReadPointer(c), getWritePointer(c), frames);
}

template <typename T>
void BasicSignal<T>::clear()
{
    if (storage == nullptr)
        return;
    // Zeroes the visible shape only. Samples beyond it keep their values and can reappear when
    // setSize grows the signal within its block.
    makeUnique();
    for (int c = 0; c < channels; ++c)
        std::fill_n(storage->row(c), frames, T{});
}

template class BasicSignal<float>;
template class BasicSignal<std::complex<float>>;
template class BasicSignal<double>;

Signal32::Signal32(int channels_, int frames_) : BasicSignal(channels_, frames_) {}

Signal32::Signal32(int channels_, int frames_, float value) : BasicSignal(channels_, frames_)
{
    fill(value);
}

// The table is built on first use and kept with the block. It covers all rows of the block,
// including hidden ones, so it still holds after setSize grows the shape within it. The pointers
// go stale once the block is replaced. Null without storage.
float** Signal32::getWritePointers()
{
    if (storage == nullptr)
        return nullptr;
    makeUnique();
    auto& rows = storage->rowPointers;
    if (rows.empty())
    {
        rows.resize(static_cast<std::size_t>(storage->channels));
        for (int c = 0; c < storage->channels; ++c)
            rows[static_cast<std::size_t>(c)] = storage->row(c);
    }
    return rows.data();
}

// Channel -1 means all channels and end -1 the last frame; the range is [start, end), and an empty
// or reversed one writes nothing. Other values are not checked against the shape.
void Signal32::fill(float value, int start, int end, int channel)
{
    if (storage == nullptr)
        return;
    const int first = channel == -1 ? 0 : channel;
    const int last = channel == -1 ? channels : channel + 1;
    if (end == -1)
        end = frames;
    for (int c = first; c < last; ++c)
    {
        // Copies a shared block on the first pass at most; it must precede row, whose address
        // would otherwise belong to the shared block.
        makeUnique();
        if (end > start)
            std::fill(storage->row(c) + start, storage->row(c) + end, value);
    }
}

void Signal32::setChannelData(int channel, const float* source)
{
    copySamples(source, getWritePointer(channel), frames);
}

Signal32 Signal32::getChannel(int channel) const
{
    Signal32 result(1, frames);
    copySamples(getReadPointer(channel), result.getWritePointer(0), frames);
    return result;
}

Signal32 Signal32::replicateFirstChannel(int count) const
{
    Signal32 result(count, frames);
    for (int c = 0; c < count; ++c)
        copySamples(getReadPointer(0), result.getWritePointer(c), frames);
    return result;
}

Signal32 Signal32::sampleDownChannels(int factor) const
{
    if (factor <= 1)
        return *this;
    Signal32 result;
    sampleDownChannelsInto(factor, result);
    return result;
}

void Signal32::sampleDownChannelsInto(int factor, Signal32& dest) const
{
    const int step = std::max(factor, 1);
    // Frames left over at the end are dropped: 10 frames at factor 4 keep 2, taken from positions
    // 0 and 4. Values are picked, not averaged.
    const int kept = frames / step;
    dest.makeWritable(channels, kept);
    for (int c = 0; c < channels; ++c)
    {
        const float* from = getReadPointer(c);
        float* to = dest.getWritePointer(c);
        for (int j = 0; j < kept; ++j)
            to[j] = from[static_cast<std::size_t>(j) * static_cast<std::size_t>(step)];
    }
}

Signal32& Signal32::applyChannelGains(std::vector<float> gains)
{
    // The vector is a parameter and lives until the call returns. It needs one gain per channel.
    return applyChannelGains(gains.data());
}

Signal32& Signal32::applyChannelGains(const float* gains)
{
    for (int c = 0; c < channels; ++c)
    {
        float* row = getWritePointer(c);
        const float g = gains[c];
        for (int t = 0; t < frames; ++t)
            row[t] *= g;
    }
    return *this;
}

Signal32 Signal32::getRegion(int start, int length) const
{
    Signal32 result(channels, length);
    copyTo(start, result);
    return result;
}

// The length comes from dest, the row count from this signal: dest needs at least as many
// channels, and sourceStart plus its frames must lie within this one.
void Signal32::copyTo(int sourceStart, Signal32& dest) const
{
    for (int c = 0; c < channels; ++c)
        copySamples(getReadPointer(c) + sourceStart, dest.getWritePointer(c), dest.frames);
}

// Here the length comes from source and the row count from this signal, so source needs at least
// as many channels.
void Signal32::copyFrom(int destStart, const Signal32& source)
{
    for (int c = 0; c < channels; ++c)
        copySamples(source.getReadPointer(c), getWritePointer(c) + destStart, source.frames);
}

// Copies [sourceStart, sourceEnd); an empty or reversed range copies nothing.
void Signal32::copyRangeFrom(int destStart, const Signal32& source, int sourceStart, int sourceEnd)
{
    for (int c = 0; c < channels; ++c)
        copySamples(source.getReadPointer(c) + sourceStart, getWritePointer(c) + destStart, sourceEnd - sourceStart);
}

void Signal32::copySamplesFrom(const Signal32& source)
{
    for (int c = 0; c < channels; ++c)
        copySamples(source.getReadPointer(c), getWritePointer(c), frames);
}

void Signal32::setChannelsFrom(int firstChannel, const Signal32& source)
{
    for (int c = 0; c < source.channels; ++c)
        copySamples(source.getReadPointer(c), getWritePointer(firstChannel + c), source.frames);
}

// Copies the overlap of both shapes: from 6 channels starting at 4, a dest of 4 channels receives
// 2 rows. Its remaining rows and frames keep their contents, and a first channel past the end
// copies nothing.
void Signal32::extractChannels(int firstChannel, Signal32& dest) const
{
    if (firstChannel < 0 || storage == nullptr)
        return;
    const int rows = std::min(dest.channels, channels - firstChannel);
    const int count = std::min(frames, dest.frames);
    for (int c = 0; c < rows; ++c)
        copySamples(getReadPointer(firstChannel + c), dest.getWritePointer(c), count);
}

ComplexSignal32::ComplexSignal32(int channels_, int bins) : BasicSignal(channels_, bins) {}

void ComplexSignal32::fill(std::complex<float> value)
{
    if (storage == nullptr)
        return;
    makeUnique();
    for (int c = 0; c < channels; ++c)
        std::fill_n(storage->row(c), frames, value);
}

Signal64::Signal64(int channels_, int frames_) : BasicSignal(channels_, frames_) {}

Signal64::Signal64(int channels_, int frames_, double value) : BasicSignal(channels_, frames_)
{
    // The block was just created and has no other handle, so it is written directly.
    for (int c = 0; c < channels; ++c)
        std::fill_n(storage->row(c), frames, value);
}

Signal32 concatenate(const Signal32& a, const Signal32& b)
{
    const int channels = a.getNumChannels();
    // Added in 64 bits, since two long signals can exceed an int. The channel count is that of a,
    // so b needs at least as many.
    const std::int64_t total = static_cast<std::int64_t>(a.getNumFrames()) + b.getNumFrames();
    if (total > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    Signal32 result(channels, static_cast<int>(total));
    for (int c = 0; c < channels; ++c)
    {
        float* row = result.getWritePointer(c);
        copySamples(a.getReadPointer(c), row, a.getNumFrames());
        copySamples(b.getReadPointer(c), row + a.getNumFrames(), b.getNumFrames());
    }
    return result;
}

void copySamples(const float* source, float* dest, int count) noexcept
{
    copyElements(source, dest, count);
}

void copyComplexSamples(const std::complex<float>* source, std::complex<float>* dest, int count) noexcept
{
    copyElements(source, dest, count);
}

void zeroSamples(float* dest, int count) noexcept
{
    if (count > 0)
        std::fill_n(dest, count, 0.0f);
}

// Clears the same frame range in firstRow and all rows after it; with firstRow 2 of 6, rows 2 to
// 5. The caller keeps the range within the frames.
void zeroRows(Signal32& signal, int firstRow, int start, int count)
{
    for (int c = firstRow; c < signal.getNumChannels(); ++c)
        zeroSamples(signal.getWritePointer(c) + start, count);
}
} // namespace kelm::audio
