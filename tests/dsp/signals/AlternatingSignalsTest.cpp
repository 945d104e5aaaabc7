/*
 * Checks that AlternatingSignals hands out blocks in turn from two reserved buffers without
 * allocating, and gives way to a caller who still holds an old block.
 */
#include "dsp/signals/AlternatingSignals.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace alternatingsignalstest
{

using namespace kelm::audio;

TEST(AlternatingSignalsTest, TheLastBlockMayBeKeptWhileTheNextIsWritten)
{
    AlternatingSignals blocks;
    blocks.reserve(2, 1024);
    EXPECT_EQ(blocks.getCapacity(), 1024);

    // Counting starts after reserve, which may allocate, and is read before the third block, which
    // needs new storage.
    kelm::test::AllocationCounter counter;
    Signal32& first = blocks.next(2, 512);
    first.fill(1.0f);
    const Signal32 kept = first;
    Signal32& second = blocks.next(2, 300);
    second.fill(2.0f);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_NE(second.getStorage(), kept.getStorage());
    EXPECT_EQ(second.getNumFrames(), 300);

    // The first block's turn again while the caller still holds it: the caller keeps it, the pair takes a new one.
    Signal32& third = blocks.next(2, 512);
    third.fill(3.0f);
    EXPECT_NE(third.getStorage(), kept.getStorage());
    // The replacement has the reserved 1024 frames, not just the 512 asked for, so later longer
    // blocks still fit.
    EXPECT_EQ(third.getStorage()->frames, 1024);
    EXPECT_EQ(kept.getReadPointer(1)[511], 1.0f);
}

TEST(AlternatingSignalsTest, ReserveOnlyGrowsAndClearDropsTheCapacity)
{
    AlternatingSignals blocks;
    blocks.reserve(1, 256);
    blocks.reserve(1, 100);
    EXPECT_EQ(blocks.getCapacity(), 256);
    blocks.reserve(1, 300);
    EXPECT_EQ(blocks.getCapacity(), 300);
    // The block shows 10 frames but its storage keeps the full capacity of 300.
    EXPECT_EQ(blocks.next(1, 10).getStorage()->frames, 300);
    blocks.clear();
    EXPECT_EQ(blocks.getCapacity(), 0);
    EXPECT_EQ(blocks.next(1, 10).getNumFrames(), 10);
}
} // namespace alternatingsignalstest
