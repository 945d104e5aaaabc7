/*
 * Checks three sample queues: SignalFifo, which queues shared blocks, SignalRingBuffer, which
 * keeps a history that can be read at offsets around a read position, and BoundedSignalFifo, which
 * copies into prepared room. Tests push blocks made by ramp, whose values name their channel and
 * frame, and expectRamp then shows whether frames were lost, repeated or reordered. Where
 * real-time use matters, an AllocationCounter is started after the queues and blocks are set up,
 * so that only moving frames is counted.
 */
#include "dsp/signals/SignalFifo.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace signalfifotest
{

using namespace kelm::audio;

namespace
{
// Channel c, frame i holds c * 100000 + first + i, so every frame names its origin.
Signal32 ramp(int channels, int frames, int first)
{
    // Channels stay distinct while first + i is below 100000, and float holds values of this size
    // exactly.
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(c * 100000 + first + i);
    return s;
}

// The expected value at start is firstValue plus the channel's own 100000 steps. A failed ASSERT
// leaves this helper but not the calling test, which carries on with its next check.
void expectRamp(const Signal32& s, int channel, int start, int length, int firstValue)
{
    for (int i = 0; i < length; ++i)
        ASSERT_EQ(s.getReadPointer(channel)[start + i], static_cast<float>(channel * 100000 + firstValue + i))
            << "channel " << channel << " frame " << start + i;
}
} // namespace

TEST(SignalFifoTest, PopCrossesBlockBoundaries)
{
    SignalFifo fifo;
    fifo.push(ramp(2, 100, 0));
    fifo.push(ramp(2, 50, 100));
    // Takes all 100 frames of the first block and 20 of the second, so one block remains with its
    // read offset at 20 and 30 frames to go.
    const Signal32 out = fifo.pop(120);
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumFrames(), 120);
    expectRamp(out, 0, 0, 120, 0);
    expectRamp(out, 1, 0, 120, 0);
    EXPECT_EQ(fifo.size(), 30);
    EXPECT_EQ(fifo.getReadOffset(), 20);
    EXPECT_EQ(fifo.getNumBlocks(), 1);
    expectRamp(fifo.pop(30), 1, 0, 30, 120);
}

// The frames put in, the skip asked for, and the size and offset into the front block that should
// result.
struct SkipCase
{
    int queued;
    int skipped;
    int left;
    int readOffset;
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << "skip " << c.skipped << " of " << c.queued;
}

class SignalFifoSkipTest : public ::testing::TestWithParam<SkipCase>
{
};

TEST_P(SignalFifoSkipTest, DiscardsFromTheFront)
{
    const auto p = GetParam();
    SignalFifo fifo;
    // Queued as blocks of 40 so skips cross block boundaries.
    for (int first = 0; first < p.queued; first += 40)
        fifo.push(ramp(1, std::min(40, p.queued - first), first));
    fifo.skip(p.skipped);
    EXPECT_EQ(fifo.size(), p.left);
    EXPECT_EQ(fifo.getReadOffset(), p.readOffset);
    // Emptying the queue by skipping keeps the channel count, while clear forgets it.
    EXPECT_EQ(fifo.getNumChannels(), 1);
    if (p.left > 0)
        expectRamp(fifo.peek(p.left), 0, 0, p.left, p.queued - p.left);
}

// Skipping 55 of 100 drops the first block of 40 and goes 15 into the second. Skipping 40 ends
// exactly on a boundary, so the offset is back at 0. A negative skip does nothing, and one beyond
// the end stops at empty.
INSTANTIATE_TEST_SUITE_P(Counts, SignalFifoSkipTest,
                         ::testing::Values(SkipCase{64, 64, 0, 0}, SkipCase{64, 0, 64, 0}, SkipCase{64, -5, 64, 0},
                                           SkipCase{30, 1000, 0, 0}, SkipCase{100, 40, 60, 0},
                                           SkipCase{100, 55, 45, 15}));

TEST(SignalFifoTest, PeekDoesNotConsume)
{
    SignalFifo fifo;
    fifo.push(ramp(1, 8, 0));
    fifo.push(ramp(1, 8, 8));
    // Ten frames reach into the second block, so gathering across a boundary must leave the front
    // block in place too.
    const Signal32 a = fifo.peek(10);
    const Signal32 b = fifo.peek(10);
    expectRamp(a, 0, 0, 10, 0);
    expectRamp(b, 0, 0, 10, 0);
    EXPECT_EQ(fifo.size(), 16);
}

TEST(SignalFifoTest, ChannelCountChangeRestartsTheQueue)
{
    SignalFifo fifo;
    fifo.push(ramp(2, 10, 0));
    // Blocks of different channel counts can't be joined in one output, so the ten queued frames
    // are dropped and the new block starts the queue.
    fifo.push(ramp(1, 5, 500));
    EXPECT_EQ(fifo.getNumChannels(), 1);
    EXPECT_EQ(fifo.size(), 5);
    const Signal32 out = fifo.pop(5);
    EXPECT_EQ(out.getNumChannels(), 1);
    expectRamp(out, 0, 0, 5, 500);
}

TEST(SignalFifoTest, EmptyBlocksAndUnknownChannelsChangeNothing)
{
    SignalFifo fifo;
    fifo.push(Signal32());
    fifo.push(Signal32(2, 0));
    // -1 means that no channel count is known yet; a block of two channels without frames doesn't
    // set it.
    EXPECT_EQ(fifo.getNumChannels(), -1);
    EXPECT_EQ(fifo.size(), 0);
    // Without a known channel count the result is empty, not four frames of silence.
    EXPECT_TRUE(fifo.pop(4).isEmpty());
    EXPECT_TRUE(fifo.peek(4).isEmpty());

    fifo.push(ramp(2, 3, 0));
    fifo.clear();
    EXPECT_EQ(fifo.getNumChannels(), -1);
    EXPECT_EQ(fifo.size(), 0);
}

TEST(SignalFifoTest, PushSharesTheBlockAndAPusherWriteDoesNotReachTheQueue)
{
    SignalFifo fifo;
    Signal32 block = ramp(1, 16, 0);
    fifo.push(block);
    // Two owners: the test's block and the queue's copy of it, so a push copies no samples.
    EXPECT_EQ(block.getStorage().use_count(), 2);
    // Writing to shared storage first gives the writer its own copy, which leaves the queued
    // samples as they were.
    block.fill(-1.0f);
    expectRamp(fifo.pop(16), 0, 0, 16, 0);
    // Consumed blocks are released at once.
    EXPECT_EQ(block.getStorage().use_count(), 1);
}

TEST(SignalFifoTest, ManyQueuedBlocksKeepTheirOrder)
{
    SignalFifo fifo;
    for (int b = 0; b < 50; ++b)
        fifo.push(ramp(1, 3, 3 * b));
    // Two whole blocks and one frame of the third go, leaving 143 of the 150 frames; the pop below
    // starts at value 7 and leaves 3.
    fifo.skip(7);
    expectRamp(fifo.pop(140), 0, 0, 140, 7);
    EXPECT_EQ(fifo.size(), 3);
}

// Asking for more than is queued used to read past the last block.
TEST(SignalFifoTest, PoppingMoreThanQueuedReadsSilence)
{
    SignalFifo fifo;
    fifo.push(ramp(1, 5, 1));
    // The result has the requested length: five queued frames followed by three zeros.
    const Signal32 out = fifo.pop(8);
    expectRamp(out, 0, 0, 5, 1);
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(out.getReadPointer(0)[i], 0.0f);
    EXPECT_EQ(fifo.size(), 0);
}

// A destination with more channels than the queued blocks used to read rows the blocks do not have.
TEST(SignalFifoTest, DestinationRowsBeyondTheQueueAreZeroed)
{
    SignalFifo fifo;
    fifo.push(ramp(1, 4, 0));
    // Prefilled with 9 so that a row left untouched can't pass as a zeroed one.
    Signal32 out(2, 4, 9.0f);
    fifo.popInto(out);
    expectRamp(out, 0, 0, 4, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out.getReadPointer(1)[i], 0.0f);
}

TEST(SignalFifoTest, SizedQueueMovesFramesWithoutAllocating)
{
    SignalFifo fifo;
    // Room for 16 block handles covers the 12 pushes below, so the list of blocks never has to
    // grow while counting.
    fifo.reserveBlocks(16);
    std::vector<Signal32> blocks;
    for (int b = 0; b < 12; ++b)
        blocks.push_back(ramp(2, 256, 256 * b));
    Signal32 out(2, 300);
    Signal32 peeked(2, 100);
    kelm::test::AllocationCounter counter;
    for (const auto& block : blocks)
        fifo.push(block);
    fifo.peekInto(peeked);
    fifo.popInto(out);
    fifo.skip(500);
    fifo.popInto(out);
    EXPECT_EQ(counter.count(), 0u);
    expectRamp(peeked, 1, 0, 100, 0);
    // Peeking moves nothing, so the last pop starts after 300 popped and 500 skipped frames, at
    // value 800.
    expectRamp(out, 1, 0, 300, 800);
}

TEST(SignalRingBufferTest, FifthWriteOfOneThousandWraps)
{
    SignalRingBuffer ring;
    for (int b = 0; b < 5; ++b)
        ring.write(ramp(2, 1000, 1000 * b));
    // 5000 frames in a ring of 4096 leave the write position at 5000 - 4096 = 904. The first 96
    // frames of the fifth block fill positions 4000 to 4095 and the rest start again at 0.
    EXPECT_EQ(ring.getWritePosition(), 904);
    EXPECT_EQ(ring.getCapacity(), 4096);
    // Ring positions 0..903 hold frames 96..999 of the fifth block.
    const Signal32 wrapped = ring.read(0, 904);
    // Writing doesn't move the read position, which is still 0, so read offsets equal ring
    // positions here.
    expectRamp(wrapped, 0, 0, 904, 4096);
    expectRamp(wrapped, 1, 0, 904, 4096);
    expectRamp(ring.read(4000, 96), 1, 0, 96, 4000);
}

TEST(SignalRingBufferTest, LongFirstWriteGrowsTheRing)
{
    SignalRingBuffer ring;
    ring.write(ramp(1, 5000, 0));
    // 5000 frames are rounded up to the next power of two, 8192.
    EXPECT_EQ(ring.getLargestBlock(), 8192);
    EXPECT_EQ(ring.getCapacity(), 8192);
    EXPECT_EQ(ring.getWritePosition(), 5000);
    expectRamp(ring.read(0, 5000), 0, 0, 5000, 0);
}

struct ReadCase
{
    int readPosition;
    int offset;
    int count;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << "read position " << c.readPosition << " offset " << c.offset << " count " << c.count;
}

class SignalRingBufferReadTest : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(SignalRingBufferReadTest, ReadsRelativeToTheReadPositionAndWraps)
{
    const auto p = GetParam();
    SignalRingBuffer ring;
    // Fill the 4096-frame ring exactly once, so ring position k holds value k.
    for (int b = 0; b < 4; ++b)
        ring.write(ramp(1, 1024, 1024 * b));
    ring.advanceReadPosition(p.readPosition);
    ASSERT_EQ(ring.getReadPosition(), p.readPosition % 4096);
    const Signal32 out = ring.read(p.offset, p.count);
    ASSERT_EQ(out.getNumFrames(), p.count);
    for (int i = 0; i < p.count; ++i)
    {
        // The remainder of a negative number is negative in C++, so 4096 is added before the
        // second remainder. Position 64 with offset -128 gives -64, then 4032.
        const int expected = (((p.readPosition + p.offset + i) % 4096) + 4096) % 4096;
        ASSERT_EQ(out.getReadPointer(0)[i], static_cast<float>(expected)) << "frame " << i;
    }
}

// The offsets go back across the start, forward across the end and back by several laps. The last
// row reads more than the ring holds, so it goes round and repeats: frame 4096 equals frame 0.
INSTANTIATE_TEST_SUITE_P(Offsets, SignalRingBufferReadTest,
                         ::testing::Values(ReadCase{1000, -128, 128}, ReadCase{64, -128, 128}, ReadCase{0, -128, 128},
                                           ReadCase{4000, 50, 200}, ReadCase{100, -4196, 300},
                                           ReadCase{100, -3 * 4096 - 5, 10}, ReadCase{10, 0, 5000}));

TEST(SignalRingBufferTest, ResetForgetsTheContentButKeepsTheCapacity)
{
    SignalRingBuffer ring;
    ring.write(ramp(2, 5000, 0));
    ring.advanceReadPosition(100);
    ring.reset();
    // Resetting forgets the channel count as well, so there is no shape for silence and the read
    // comes back empty.
    EXPECT_TRUE(ring.read(0, 16).isEmpty());
    EXPECT_EQ(ring.getCapacity(), 8192);
    EXPECT_EQ(ring.getReadPosition(), 0);
    EXPECT_EQ(ring.getNumChannels(), -1);
    // Another channel count is accepted after a reset, and the data lands at position 0 again.
    ring.write(ramp(1, 10, 7));
    EXPECT_EQ(ring.getNumChannels(), 1);
    expectRamp(ring.read(0, 10), 0, 0, 10, 7);
}

TEST(SignalRingBufferTest, GrowingKeepsTheHistoryBehindTheWritePosition)
{
    SignalRingBuffer ring;
    for (int b = 0; b < 5; ++b)
        ring.write(ramp(1, 1000, 1000 * b));
    // Puts the read position on the write position, so negative offsets count back from the newest
    // frame.
    ring.advanceReadPosition(ring.getWritePosition());
    ring.setCapacity(8192);
    EXPECT_EQ(ring.getCapacity(), 8192);
    // The 4096 most recent frames are still the ones just before the read position; older ones are zeros.
    expectRamp(ring.read(-4096, 4096), 0, 0, 4096, 5000 - 4096);
    // The added room must lie behind the old history; left between old and new frames, it would
    // break the offsets.
    const Signal32 gap = ring.read(-8192, 4096);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(gap.getReadPointer(0)[i], 0.0f);
}

// After narrowing the ring below its largest block, a block that still fits the largest block used to be
// copied past the end of the ring.
TEST(SignalRingBufferTest, NarrowedRingStillTakesABlockSafely)
{
    SignalRingBuffer ring;
    ring.write(ramp(1, 100, 0));
    ring.setCapacity(256);
    // Longer than the ring of 256, so the ring has to grow again before it copies.
    ring.write(ramp(1, 1000, 100));
    EXPECT_GE(ring.getCapacity(), 1000);
    const int w = ring.getWritePosition();
    // Advancing by the difference works whatever capacity the ring has chosen, which the test
    // leaves open above 1000.
    ring.advanceReadPosition(w - ring.getReadPosition());
    expectRamp(ring.read(-1000, 1000), 0, 0, 1000, 100);
}

TEST(SignalRingBufferTest, BlocksWithFewerChannelsWriteZeroRows)
{
    SignalRingBuffer ring;
    ring.write(ramp(2, 10, 0));
    ring.write(ramp(1, 10, 10));
    // The ring keeps its two channels for a narrower block and writes zeros into the missing row,
    // where SignalFifo would start over.
    const Signal32 out = ring.read(10, 10);
    expectRamp(out, 0, 0, 10, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out.getReadPointer(1)[i], 0.0f);
}

TEST(SignalRingBufferTest, SizedRingWritesAndReadsWithoutAllocating)
{
    SignalRingBuffer ring;
    // The first write fixes the channel count and sets up the storage before counting starts.
    ring.write(ramp(2, 512, 0));
    const Signal32 block = ramp(2, 512, 512);
    Signal32 out(2, 1024);
    kelm::test::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        ring.write(block);
    ring.advanceReadPosition(ring.getWritePosition() - ring.getReadPosition());
    ring.readInto(-1024, out);
    EXPECT_EQ(counter.count(), 0u);
    // The output holds the last two writes of the same block, so its second half starts at frame
    // 512 with the block's first value, 512.
    expectRamp(out, 1, 512, 512, 512);
}

// Pushes of different lengths wrap around the prepared room many times; every frame comes out in order, and the
// prepared queue never allocates (the real-time producer's contract).
TEST(BoundedSignalFifoTest, WrapsInOrderWithoutAllocating)
{
    BoundedSignalFifo fifo;
    fifo.prepare(2, 1000);
    std::vector<Signal32> blocks;
    int pushed = 0;
    for (int b = 0; b < 40; ++b)
    {
        // Lengths run from 37 to at most 436. Popping leaves at most 332 frames behind, so 332 +
        // 436 = 768 fits into the prepared 1000 and the queue never needs to grow.
        const int length = 37 + (b * 91) % 400;
        blocks.push_back(ramp(2, length, pushed));
        pushed += length;
    }
    Signal32 out(2, 333);
    int popped = 0;
    kelm::test::AllocationCounter counter;
    for (const auto& block : blocks)
    {
        fifo.push(block);
        // Popping only when a whole output is queued keeps padding zeros out of the comparison.
        while (fifo.size() >= out.getNumFrames())
        {
            fifo.popInto(out);
            for (int c = 0; c < 2; ++c)
                expectRamp(out, c, 0, out.getNumFrames(), popped);
            popped += out.getNumFrames();
        }
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(fifo.size(), pushed - popped);
    EXPECT_EQ(fifo.getCapacity(), 1000);
}

// Edge rows: what the queue lacks reads as zeros, a wider or longer push grows the room and keeps what was held,
// and another channel count starts the queue over.
TEST(BoundedSignalFifoTest, GrowsInsteadOfLosingAudioAndRestartsOnAnotherChannelCount)
{
    BoundedSignalFifo fifo;
    fifo.prepare(1, 100);
    fifo.push(ramp(1, 80, 0));
    // Leaves 20 frames near the end of the room, so the next push has to wrap and 20 + 150 = 170
    // frames exceed the prepared 100.
    fifo.skip(60);
    fifo.push(ramp(1, 150, 80)); // wraps, then outgrows the room
    EXPECT_GE(fifo.getCapacity(), 170);
    Signal32 out(2, 200);
    fifo.peekInto(out);
    // The oldest held frame is number 60 and the sequence runs on through the growth, 170 frames
    // in all. The second output row has no source and reads as zeros.
    expectRamp(out, 0, 0, 170, 60);
    for (int i = 170; i < 200; ++i)
        EXPECT_EQ(out.getReadPointer(0)[i], 0.0f);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(out.getReadPointer(1)[i], 0.0f);

    // Replaces the 170 frames still queued, as peeking hasn't consumed them.
    fifo.push(ramp(3, 10, 0));
    EXPECT_EQ(fifo.size(), 10);
    EXPECT_EQ(fifo.getNumChannels(), 3);
    fifo.push(Signal32());
    fifo.skip(-5);
    EXPECT_EQ(fifo.size(), 10);
    // One more than is queued; the size stops at 0 and doesn't go negative.
    fifo.skip(11);
    EXPECT_EQ(fifo.size(), 0);
    fifo.clear();
    EXPECT_EQ(fifo.getNumChannels(), -1);
}

// Moving a wrapped queue into another keeps the order and empties the source.
TEST(BoundedSignalFifoTest, MoveAllToKeepsTheOrder)
{
    BoundedSignalFifo parked;
    parked.prepare(4, 100); // more rows than the queued blocks carry
    parked.push(ramp(2, 90, 0));
    // Leaves frames 80 to 89, so with the next 50 the queue holds 60 frames, split across the end
    // of its room.
    parked.skip(80);
    parked.push(ramp(2, 50, 90)); // wraps
    BoundedSignalFifo queue;
    queue.prepare(2, 200);
    // Starting at -10 gives the frames already waiting values that can't be confused with the
    // moved ones.
    queue.push(ramp(2, 10, -10));
    kelm::test::AllocationCounter counter;
    // The target has room for 200 frames and receives 10 + 60 = 70, so the move can stay free of
    // allocations.
    parked.moveAllTo(queue);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(parked.size(), 0);
    ASSERT_EQ(queue.size(), 70);
    Signal32 out(2, 70);
    queue.popInto(out);
    for (int c = 0; c < 2; ++c)
    {
        // What the target already held comes first, and the moved frames follow from value 80 on.
        expectRamp(out, c, 0, 10, -10);
        expectRamp(out, c, 10, 60, 80);
    }
}
} // namespace signalfifotest
