#pragma once

#include "dsp/signals/Signal.h"

#include <cstdint>
#include <vector>

/** Queues that bridge blocks of arbitrary length and the processing units of streaming code.

    Neither type is synchronised: each belongs to one processor and is used under its lock. Neither is copyable
    (both hold stream state); both move. */
namespace kelm::audio
{
/** First-in first-out queue of frames, kept as the pushed blocks themselves (shared, not copied: a later write
    by the pusher detaches). Frames leave from the front in any amount, across block boundaries, and are copied
    once, when they leave. Consumed blocks are released at once.

    The block list is a ring of handles that grows only when more blocks are queued than ever before, so once
    sized (reserveBlocks, or the first few blocks), push, skip, peekInto and popInto allocate nothing. peek and
    pop allocate their result. */
class SignalFifo
{
public:
    /** Empty, channel count unknown (-1). Reserves room for a few blocks. */
    SignalFifo();
    SignalFifo(const SignalFifo&) = delete;
    SignalFifo& operator=(const SignalFifo&) = delete;
    SignalFifo(SignalFifo&&) noexcept = default;
    SignalFifo& operator=(SignalFifo&&) noexcept = default;

    /** Makes room for that many queued blocks so push does not allocate below it. Not for the audio thread. */
    void reserveBlocks(int blockCount);

    /** Appends the block (shared). An empty block (no storage or no frames) is ignored, even by an unknown
        channel count. A block whose channel count differs from the queue's discards everything held and
        restarts the queue with the block's count. */
    void push(const Signal32& block);

    /** A new (channels, count) signal of the first count frames; nothing is consumed. Frames asked for beyond
        size() read as silence. Empty signal when the channel count is unknown or 0. */
    Signal32 peek(int count) const;
    /** Fills out's frames from the front without consuming; out keeps its shape. Frames beyond size() and rows
        beyond the queue's channels are zeroed. No allocation when out is not shared. */
    void peekInto(Signal32& out) const;

    /** Discards the first count frames; count >= size() empties the queue (keeping the channel count); count <= 0
        does nothing. */
    void skip(int count);

    /** A new (channels, count) signal of the first count frames, consumed. Frames beyond size() read as silence
        and the queue is then empty. Empty signal, nothing consumed, when the channel count is unknown or 0. */
    Signal32 pop(int count);
    /** Moves as many frames as out has into out (out keeps its shape), from the front. Frames beyond size() and
        rows beyond the queue's channels are zeroed. No allocation when out is not shared. */
    void popInto(Signal32& out);

    /** Back to the constructed state: nothing held, channel count unknown. Keeps the reserved room. */
    void clear();

    /** Frames held. */
    std::int64_t size() const noexcept { return totalFrames; }
    /** Channel count of the held blocks; -1 while unknown. */
    int getNumChannels() const noexcept { return channels; }
    /** Frames already consumed from the first block. */
    int getReadOffset() const noexcept { return readOffset; }
    /** Blocks held. */
    int getNumBlocks() const noexcept { return blockCount; }

private:
    Signal32& front() noexcept { return blocks[static_cast<std::size_t>(head)]; }
    void dropFront() noexcept;
    void dropAll() noexcept;
    /** Copies count frames from the front into out at outStart without consuming; zero-fills what is missing. */
    void copyFront(Signal32& out, int outStart, int count) const;

    std::int64_t totalFrames = 0;
    /** Ring of block handles: blockCount of them from head, in order. */
    std::vector<Signal32> blocks;
    int head = 0;
    int blockCount = 0;
    int readOffset = 0;
    int channels = -1;
};

/** First-in first-out queue of frames that copies what is pushed into storage of its own, sized up front: the
    queue for a real-time producer, which must neither allocate nor share its blocks with the consumer (a shared
    block would be copied on the producer's next write). Once prepared, push, peekInto, popInto and skip allocate
    nothing while the blocks fit; a push that does not fit the prepared room grows the storage (allocates) rather
    than lose audio. */
class BoundedSignalFifo
{
public:
    /** Empty, no storage, channel count unknown. */
    BoundedSignalFifo() = default;
    BoundedSignalFifo(const BoundedSignalFifo&) = delete;
    BoundedSignalFifo& operator=(const BoundedSignalFifo&) = delete;

    /** Storage for channels x capacityFrames (kept when already that large), then empties the queue. Allocates.
        Negative values count as 0. */
    void prepare(int channels, int capacityFrames);

    /** Copies the block's frames in behind those held. An empty block (no storage or no frames) is ignored. A
        block whose channel count differs from the queue's empties the queue first. Grows the storage (allocates)
        only when the block does not fit the prepared room. */
    void push(const Signal32& block);
    /** push of frames [start, start + count) of the block (clamped to its frames). */
    void push(const Signal32& block, int start, int count);
    /** Pushes everything held into dest (in order) and empties this queue, keeping its channel count. */
    void moveAllTo(BoundedSignalFifo& dest);

    /** Copies the first frames into out (out keeps its shape) without consuming; frames beyond size() and rows
        beyond the queue's channels read as zeros. No allocation when out is not shared. */
    void peekInto(Signal32& out) const;
    /** peekInto, then skip(out's frames). */
    void popInto(Signal32& out);
    /** Discards the first count frames (all when count >= size()); count <= 0 does nothing. */
    void skip(std::int64_t count) noexcept;
    /** Nothing held, channel count unknown; the storage is kept. */
    void clear() noexcept;

    std::int64_t size() const noexcept { return heldFrames; }
    /** Channel count of the held frames; -1 while unknown. */
    int getNumChannels() const noexcept { return channels; }
    /** Frames the storage holds without growing. */
    int getCapacity() const noexcept { return capacity; }

private:
    /** push of rows [0, rows) of the block. */
    void pushRows(const Signal32& block, int rows, int start, int count);
    void grow(int wantedChannels, std::int64_t wantedFrames);
    /** Rows [0, rows) of dest, frames [0, count) := the first count held frames. */
    void copyFrontInto(Signal32& dest, int rows, int count) const;

    Signal32 storage;
    int capacity = 0;
    int readPosition = 0;
    std::int64_t heldFrames = 0;
    int channels = -1;
};

/** Circular history of frames: a write position advanced by each write, a read position its owner moves, and
    reads at any offset from the read position. Writes of up to getLargestBlock() frames never reallocate; a
    longer block grows the ring geometrically first. read allocates its result; readInto and write do not once
    the ring is sized. */
class SignalRingBuffer
{
public:
    /** Empty, largest block and capacity 4096, positions 0, channel count unknown. */
    SignalRingBuffer() = default;
    SignalRingBuffer(const SignalRingBuffer&) = delete;
    SignalRingBuffer& operator=(const SignalRingBuffer&) = delete;
    SignalRingBuffer(SignalRingBuffer&&) noexcept = default;
    SignalRingBuffer& operator=(SignalRingBuffer&&) noexcept = default;

    /** Copies the block in at the write position (wrapping) and advances it. The first write after
        construction or reset fixes the channel count. A block longer than getLargestBlock() grows the ring
        first. Rows the block lacks are written as zeros. Empty blocks are ignored. */
    void write(const Signal32& block);

    /** A new (channels, count) signal of the frames starting offset frames after the read position (offset
        may be negative), wrapping around. Empty signal when the channel count is unknown. */
    Signal32 read(int offset, int count) const;
    /** Fills out (keeping its shape) like read; rows beyond the ring's channels are zeroed. No allocation when
        out is not shared. */
    void readInto(int offset, Signal32& out) const;

    /** Changes the ring length. Growing keeps the content in order: the frames before the write position stay
        directly behind a gap of zeros, so reads relative to the positions keep working. Shrinking only narrows
        the ring. Positions are taken modulo the new length. Growing allocates. */
    void setCapacity(int newCapacity);

    /** readPosition := (readPosition + count) mod capacity (0 when the capacity is 0). */
    void advanceReadPosition(int count) noexcept;

    /** Releases the buffer, forgets the channel count and sets both positions to 0; keeps capacity and
        largest block. */
    void reset() noexcept;

    int getLargestBlock() const noexcept { return largestBlock; }
    int getCapacity() const noexcept { return capacity; }
    int getWritePosition() const noexcept { return writePosition; }
    int getReadPosition() const noexcept { return readPosition; }
    /** -1 until the first write after construction or reset. */
    int getNumChannels() const noexcept { return channels; }

private:
    Signal32 buffer;
    int largestBlock = 4096;
    int capacity = 4096;
    int writePosition = 0;
    int readPosition = 0;
    int channels = -1;
};
} // namespace kelm::audio
