/*
 * Carries frames between blocks of unequal length in three ways: a queue that keeps handles to the
 * pushed blocks, a queue that copies frames into one circular storage, and a circular history that
 * overwrites its oldest frames. In the two queues a pop is a peek followed by a skip, so copying
 * out and consuming stay separate steps. The history keeps its write and read positions
 * independent and does not track how much of it is unread. In each of them the first block pushed
 * or written fixes the channel count, and clear or reset forgets it again. Reads that fill a
 * caller's signal keep its shape and zero whatever rows or frames have no source.
 */
#include "dsp/signals/SignalFifo.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace kelm::audio
{
namespace
{
constexpr int kInitialBlockSlots = 8;

// Non-negative remainder, for positions that may be far below zero.
int wrap(std::int64_t position, int length) noexcept
{
    // The % operator keeps the sign of the dividend, so a negative remainder is lifted by one
    // length: position -3 with length 8 gives -3, then 5. The length must be above 0.
    const std::int64_t r = position % length;
    return static_cast<int>(r < 0 ? r + length : r);
}
} // namespace

SignalFifo::SignalFifo()
{
    blocks.resize(kInitialBlockSlots);
}

void SignalFifo::reserveBlocks(int wanted)
{
    if (wanted <= static_cast<int>(blocks.size()))
        return;
    // Handles are moved, so no samples are copied and no share counts change. Reading from head
    // onwards lays the queue out from slot 0, which is why head can restart at 0.
    std::vector<Signal32> grown(static_cast<std::size_t>(wanted));
    for (int i = 0; i < blockCount; ++i)
        grown[static_cast<std::size_t>(i)] = std::move(blocks[static_cast<std::size_t>((head + i) % blocks.size())]);
    blocks = std::move(grown);
    head = 0;
}

void SignalFifo::push(const Signal32& block)
{
    if (block.isEmpty())
        return;
    if (channels == -1)
        channels = block.getNumChannels();
    // Queued blocks must all have the same number of rows, because copyFront reads the same rows
    // from each of them. The old frames therefore go before the new count is taken.
    if (block.getNumChannels() != channels)
    {
        dropAll();
        channels = block.getNumChannels();
    }
    // The ring is full when every slot holds a block; doubling keeps regrowth rare. The lower
    // bound also covers a list without slots, where doubling 0 would add none.
    if (blockCount == static_cast<int>(blocks.size()))
        reserveBlocks(std::max(kInitialBlockSlots, 2 * blockCount));
    blocks[static_cast<std::size_t>((head + blockCount) % static_cast<int>(blocks.size()))] = block;
    ++blockCount;
    totalFrames += block.getNumFrames();
}

void SignalFifo::copyFront(Signal32& out, int outStart, int count) const
{
    const int rows = std::min(out.getNumChannels(), std::max(channels, 0));
    int copied = 0;
    // Only the first block can be partly consumed, so the offset applies to it alone and is set to
    // 0 after the first pass.
    int offset = readOffset;
    for (int b = 0; b < blockCount && copied < count; ++b)
    {
        const Signal32& block = blocks[static_cast<std::size_t>((head + b) % static_cast<int>(blocks.size()))];
        const int take = std::min(count - copied, block.getNumFrames() - offset);
        for (int c = 0; c < rows; ++c)
            copySamples(block.getReadPointer(c) + offset, out.getWritePointer(c) + outStart + copied, take);
        copied += take;
        offset = 0;
    }
    // Asking for more than is queued is a caller error; it reads as silence rather than past the blocks.
    zeroRows(out, 0, outStart + copied, count - copied);
    // The line above cleared the missing frames of every row; this one clears the copied span of
    // the rows the queue does not have.
    zeroRows(out, rows, outStart, copied);
}

Signal32 SignalFifo::peek(int count) const
{
    if (channels <= 0)
        return Signal32();
    Signal32 out(channels, count);
    peekInto(out);
    return out;
}

void SignalFifo::peekInto(Signal32& out) const
{
    if (out.getNumFrames() > 0)
        copyFront(out, 0, out.getNumFrames());
}

void SignalFifo::skip(int count)
{
    if (count <= 0)
        return;
    // Handling this case first guarantees that the loop below runs out of frames to skip before it
    // runs out of blocks.
    if (count >= totalFrames)
    {
        dropAll();
        return;
    }
    int remaining = count;
    // Example: blocks of 100 and 50 frames with readOffset 30, skip(80). The first block has 70
    // unread, so it is dropped and 10 remain; the second then gets readOffset 10. An exactly
    // used-up block is dropped too, so readOffset stays below the front block's length.
    while (remaining > 0)
    {
        const int unread = front().getNumFrames() - readOffset;
        if (remaining < unread)
        {
            readOffset += remaining;
            remaining = 0;
        }
        else
        {
            remaining -= unread;
            dropFront();
        }
    }
    // dropFront leaves totalFrames alone, so the whole count is taken off once here.
    totalFrames -= count;
}

Signal32 SignalFifo::pop(int count)
{
    if (channels <= 0)
        return Signal32();
    Signal32 out(channels, count);
    popInto(out);
    return out;
}

void SignalFifo::popInto(Signal32& out)
{
    const int n = out.getNumFrames();
    if (n <= 0)
        return;
    // The copy has to come first, since skip releases the blocks it reads from.
    copyFront(out, 0, n);
    skip(n);
}

void SignalFifo::clear()
{
    dropAll();
    channels = -1;
}

void SignalFifo::dropFront() noexcept
{
    // Assigning an empty handle gives up this queue's share of the block. A handle left in the
    // slot would keep the memory alive and make the pusher's next write copy it.
    front() = Signal32();
    head = (head + 1) % static_cast<int>(blocks.size());
    --blockCount;
    readOffset = 0;
}

// Leaves channels as it is, so a drained queue still pops silence of the right width; clear resets
// it separately.
void SignalFifo::dropAll() noexcept
{
    while (blockCount > 0)
        dropFront();
    head = 0;
    readOffset = 0;
    totalFrames = 0;
}

void SignalRingBuffer::write(const Signal32& block)
{
    const int n = block.getNumFrames();
    // An empty block carries nothing; letting it fix the channel count could lock the ring at 0 channels.
    if (block.isEmpty() || block.getNumChannels() == 0)
        return;
    if (channels == -1)
        channels = block.getNumChannels();
    if (n > largestBlock)
    {
        // The ring gains as many frames as the largest block does. From 4096 and 4096, a block of
        // 5000 gives grown 8192 and capacity 8192.
        const int grown = std::max(2 * largestBlock, n);
        setCapacity(capacity + grown - largestBlock);
        largestBlock = grown;
    }
    // A capacity narrowed below the largest block must still take the block without running off the ring.
    if (n > capacity)
        setCapacity(n);
    // Allocated on the first write, when the channel count is known, and zeroed so that frames not
    // yet written read as silence.
    if (buffer.isEmpty())
        buffer = Signal32(channels, capacity, 0.0f);

    const int rows = std::min(channels, block.getNumChannels());
    // The block is split at the ring's end: first frames go in at the write position, the other n
    // - first at the start. Since n is at most capacity here, the second piece cannot reach the
    // first.
    const int first = std::min(n, capacity - writePosition);
    for (int c = 0; c < rows; ++c)
    {
        float* ring = buffer.getWritePointer(c);
        copySamples(block.getReadPointer(c), ring + writePosition, first);
        copySamples(block.getReadPointer(c) + first, ring, n - first);
    }
    for (int c = rows; c < channels; ++c)
    {
        float* ring = buffer.getWritePointer(c);
        zeroSamples(ring + writePosition, first);
        zeroSamples(ring, n - first);
    }
    writePosition = wrap(static_cast<std::int64_t>(writePosition) + n, capacity);
}

Signal32 SignalRingBuffer::read(int offset, int count) const
{
    if (channels <= 0)
        return Signal32();
    Signal32 out(channels, count);
    readInto(offset, out);
    return out;
}

void SignalRingBuffer::readInto(int offset, Signal32& out) const
{
    const int count = out.getNumFrames();
    if (count <= 0)
        return;
    const int rows = std::min(out.getNumChannels(), std::max(channels, 0));
    if (buffer.isEmpty() || capacity <= 0)
    {
        zeroRows(out, 0, 0, count);
        return;
    }
    // With capacity 8, read position 2 and offset -5 the start is 5; a read of 6 frames then takes
    // 3 up to the end and 3 from frame 0. A count above the capacity repeats the ring.
    int position = wrap(static_cast<std::int64_t>(readPosition) + offset, capacity);
    // In pieces that each end at the ring's end, so no count or offset can run off the storage.
    for (int done = 0; done < count;)
    {
        const int take = std::min(count - done, capacity - position);
        for (int c = 0; c < rows; ++c)
            copySamples(buffer.getReadPointer(c) + position, out.getWritePointer(c) + done, take);
        done += take;
        position = 0;
    }
    zeroRows(out, rows, 0, count);
}

void SignalRingBuffer::setCapacity(int newCapacity)
{
    if (newCapacity < 0)
        throw std::invalid_argument("SignalRingBuffer: negative capacity");
    // Without a known channel count only the number is stored, and write allocates later.
    // Shrinking keeps the larger buffer and wraps earlier within it.
    if (newCapacity > capacity && channels > 0)
    {
        Signal32 grown(channels, newCapacity, 0.0f);
        if (!buffer.isEmpty())
        {
            // The frames from the write position on are the oldest, so they move to the new end
            // and the gap opens in front of them. Growing 8 to 12 with write position 3 keeps
            // frames 0 to 2, moves 3 to 7 to 7 to 11 and leaves 3 to 6 zero. Stepping back from
            // the write position past frame 0 still meets the same frames.
            const int gap = newCapacity - capacity;
            for (int c = 0; c < channels; ++c)
            {
                const float* old = buffer.getReadPointer(c);
                float* row = grown.getWritePointer(c);
                copySamples(old, row, writePosition);
                copySamples(old + writePosition, row + writePosition + gap, capacity - writePosition);
            }
        }
        buffer = std::move(grown);
    }
    writePosition = newCapacity > 0 ? writePosition % newCapacity : 0;
    readPosition = newCapacity > 0 ? readPosition % newCapacity : 0;
    capacity = newCapacity;
}

void SignalRingBuffer::advanceReadPosition(int count) noexcept
{
    readPosition = capacity > 0 ? wrap(static_cast<std::int64_t>(readPosition) + count, capacity) : 0;
}

void SignalRingBuffer::reset() noexcept
{
    buffer = Signal32();
    channels = -1;
    writePosition = 0;
    readPosition = 0;
}
void BoundedSignalFifo::prepare(int newChannels, int capacityFrames)
{
    newChannels = std::max(newChannels, 0);
    capacityFrames = std::max(capacityFrames, 0);
    // Neither dimension of the storage shrinks: a new block takes the larger of the old and the
    // wanted size in each.
    if (!storage.hasCapacity(newChannels, capacityFrames))
        storage =
            Signal32(std::max(newChannels, storage.getNumChannels()), std::max(capacityFrames, storage.getNumFrames()));
    capacity = storage.getNumFrames();
    clear();
}

void BoundedSignalFifo::push(const Signal32& block)
{
    push(block, 0, block.getNumFrames());
}

void BoundedSignalFifo::push(const Signal32& block, int start, int count)
{
    pushRows(block, block.getNumChannels(), start, count);
}

void BoundedSignalFifo::moveAllTo(BoundedSignalFifo& dest)
{
    if (heldFrames > 0 && channels > 0)
    {
        // The held frames never exceed capacity, which is an int, so the cast loses nothing.
        const int held = static_cast<int>(heldFrames);
        const int first = std::min(held, capacity - readPosition);
        // The storage may have more rows than the queue has channels, so the row count is passed
        // explicitly. The two calls hand over the part up to the storage's end and then the
        // wrapped part, which keeps the order.
        dest.pushRows(storage, channels, readPosition, first);
        dest.pushRows(storage, channels, 0, held - first);
    }
    heldFrames = 0;
    readPosition = 0;
}

void BoundedSignalFifo::pushRows(const Signal32& block, int rows, int start, int count)
{
    // start is clamped first so that the limit for count cannot be negative. For a block of 100
    // frames, start 80 and count 50 give n = 20.
    start = std::clamp(start, 0, block.getNumFrames());
    const int n = std::clamp(count, 0, block.getNumFrames() - start);
    if (block.isEmpty() || rows <= 0 || n == 0)
        return;
    if (channels != rows)
    {
        clear();
        channels = rows;
    }
    // Past this point capacity is at least heldFrames + n and so above 0, which the modulo below
    // relies on.
    if (channels > storage.getNumChannels() || heldFrames + n > capacity)
        grow(channels, heldFrames + n);

    const int writePosition = static_cast<int>((readPosition + heldFrames) % capacity);
    const int first = std::min(n, capacity - writePosition);
    for (int c = 0; c < channels; ++c)
    {
        float* row = storage.getWritePointer(c);
        const float* source = block.getReadPointer(c) + start;
        copySamples(source, row + writePosition, first);
        copySamples(source + first, row, n - first);
    }
    heldFrames += n;
}

void BoundedSignalFifo::peekInto(Signal32& out) const
{
    const int count = out.getNumFrames();
    if (count <= 0)
        return;
    const int available = static_cast<int>(std::min<std::int64_t>(count, heldFrames));
    const int rows = std::min(out.getNumChannels(), std::max(channels, 0));
    copyFrontInto(out, rows, available);
    for (int c = 0; c < rows; ++c)
        zeroSamples(out.getWritePointer(c) + available, count - available);
    zeroRows(out, rows, 0, count);
}

void BoundedSignalFifo::copyFrontInto(Signal32& dest, int rows, int count) const
{
    // The held frames may wrap around the end of the storage: two pieces per row.
    const int first = capacity > 0 ? std::min(count, capacity - readPosition) : 0;
    for (int c = 0; c < rows; ++c)
    {
        const float* row = storage.getReadPointer(c);
        float* to = dest.getWritePointer(c);
        copySamples(row + readPosition, to, first);
        copySamples(row, to + first, count - first);
    }
}

void BoundedSignalFifo::popInto(Signal32& out)
{
    peekInto(out);
    skip(out.getNumFrames());
}

void BoundedSignalFifo::skip(std::int64_t count) noexcept
{
    if (count <= 0)
        return;
    // Emptying also moves the read position back to 0, so the next push starts at the beginning of
    // the rows.
    if (count >= heldFrames)
    {
        heldFrames = 0;
        readPosition = 0;
        return;
    }
    readPosition = static_cast<int>((readPosition + count) % capacity);
    heldFrames -= count;
}

void BoundedSignalFifo::clear() noexcept
{
    heldFrames = 0;
    readPosition = 0;
    channels = -1;
}

void BoundedSignalFifo::grow(int wantedChannels, std::int64_t wantedFrames)
{
    if (wantedFrames > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    // Geometric growth keeps a producer that keeps outgrowing the room from copying on every push.
    const auto frames = static_cast<int>(std::min<std::int64_t>(
        std::max<std::int64_t>(wantedFrames, 2 * std::int64_t{capacity}), std::numeric_limits<int>::max()));
    Signal32 grown(std::max(wantedChannels, storage.getNumChannels()), frames);
    // This still uses the old storage, capacity and read position, so it must run before they are
    // replaced. It writes the held frames from frame 0 on, hence the read position of 0
    // afterwards. channels may already exceed the old rows, because pushRows sets it first, so the
    // row count is limited to what exists.
    copyFrontInto(grown, std::min(std::max(channels, 0), storage.getNumChannels()), static_cast<int>(heldFrames));
    storage = std::move(grown);
    capacity = frames;
    readPosition = 0;
}

} // namespace kelm::audio
