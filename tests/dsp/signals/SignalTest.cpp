/*
 * Checks how signal handles own, share, resize and copy their sample blocks. Copies share one
 * block until a write, which must move the writer to a block of its own; resizing within capacity
 * must keep the block. The tests observe this through storage addresses, the allocation counter
 * and ramp samples that reveal their source row and frame. The rest covers row padding and
 * alignment, range arguments, size arithmetic at the integer limit and rejected shapes.
 */
#include "dsp/signals/Signal.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace signaltest
{

using namespace kelm::audio;

namespace
{
// The stride is the distance between rows in elements, not bytes, so the same struct serves
// element types of different size.
struct StrideCase
{
    int channels;
    int frames;
    int stride;
};

void PrintTo(const StrideCase& c, std::ostream* os)
{
    *os << "(" << c.channels << ", " << c.frames << ") -> " << c.stride;
}

class SignalFloatStrideTest : public ::testing::TestWithParam<StrideCase>
{
};

// Sixteen floats fill 64 bytes, so rounding the stride up to a multiple of 16 puts each row on a
// 64-byte boundary: 17 frames become 32 and 1000 become 1008. No frames give stride 0.
TEST_P(SignalFloatStrideTest, RowsArePaddedToSixteenFloats)
{
    const auto p = GetParam();
    Signal32 s(p.channels, p.frames);
    EXPECT_EQ(s.getStride(), p.stride);
    EXPECT_EQ(s.isEmpty(), p.frames == 0);
    for (int c = 0; c < p.channels; ++c)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.getReadPointer(c)) % 64, 0u);
}

INSTANTIATE_TEST_SUITE_P(Strides, SignalFloatStrideTest,
                         ::testing::Values(StrideCase{2, 1, 16}, StrideCase{2, 16, 16}, StrideCase{2, 17, 32},
                                           StrideCase{1, 0, 0}, StrideCase{3, 1000, 1008}));

class SignalComplexStrideTest : public ::testing::TestWithParam<StrideCase>
{
};

// A complex float and a double both take 8 bytes, so 8 elements fill 64 bytes and the two types
// must agree on the stride: 9 frames become 16.
TEST_P(SignalComplexStrideTest, RowsArePaddedToEightElements)
{
    const auto p = GetParam();
    ComplexSignal32 s(p.channels, p.frames);
    EXPECT_EQ(s.getStride(), p.stride);
    Signal64 d(p.channels, p.frames);
    EXPECT_EQ(d.getStride(), p.stride);
    for (int c = 0; c < p.channels; ++c)
    {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.getReadPointer(c)) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.getReadPointer(c)) % 64, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Strides, SignalComplexStrideTest,
                         ::testing::Values(StrideCase{1, 5, 8}, StrideCase{1, 9, 16}, StrideCase{2, 8, 8},
                                           StrideCase{1, 0, 0}));
} // namespace

// Copying a handle must allocate nothing; the first write through b pays for the separate block.
// Both last samples are read to show that the old block kept its 1 and the new one got the 2.
TEST(SignalTest, CopyShareStorageUntilWrite)
{
    Signal32 a(2, 8, 1.0f);
    kelm::test::AllocationCounter counter;
    Signal32 b = a;
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(a.getStorage(), b.getStorage());
    b.fill(2.0f);
    EXPECT_NE(a.getStorage(), b.getStorage());
    EXPECT_EQ(a.getReadPointer(1)[7], 1.0f);
    EXPECT_EQ(b.getReadPointer(1)[7], 2.0f);
}

namespace
{
// Sample value c * 1000 + i, so every copy can be traced to its source row and frame.
Signal32 makeRamp(int channels, int frames)
{
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(c * 1000 + i);
    return s;
}

// Reads one sample without a range check, so channel and frame must lie inside the signal.
float at(const Signal32& s, int channel, int frame)
{
    return s.getReadPointer(channel)[frame];
}
} // namespace

// With no other handle on the block, a write has nothing to detach from and works in place.
TEST(SignalTest, WritingTheOnlyHandleAllocatesNothing)
{
    Signal32 a(2, 64, 0.0f);
    kelm::test::AllocationCounter counter;
    a.fill(3.0f);
    a.getWritePointer(1)[5] = 7.0f;
    a.clear();
    EXPECT_EQ(counter.count(), 0u);
}

// Shrinking and growing inside the block only changes the visible shape. Rows keep their distance,
// so the second row is still there after a detour through one channel.
TEST(SignalTest, SetSizeWithinCapacityKeepsSamplesAndAllocatesNothing)
{
    Signal32 s = makeRamp(2, 1000);
    // Kept as a plain address, so the test itself holds no share of the block.
    const auto* block = s.getStorage().get();
    {
        kelm::test::AllocationCounter counter;
        s.setSize(2, 500);
        s.setSize(1, 1000);
        s.setSize(2, 500);
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_EQ(s.getStorage().get(), block);
    EXPECT_EQ(s.getNumFrames(), 500);
    // Still the 1008 of the original 1000 frames; a block made for 500 frames would have 512.
    // Keeping it is what leaves the second row in place.
    EXPECT_EQ(s.getStride(), 1008);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(at(s, c, i), c * 1000 + i);

    // A third channel exceeds the two of the block, so a new one is allocated with a stride that
    // fits 500 frames.
    s.setSize(3, 500);
    EXPECT_NE(s.getStorage().get(), block);
    EXPECT_EQ(s.getNumChannels(), 3);
    EXPECT_EQ(s.getStride(), 512);
}

// Resizing touches just the handle, so a keeps its 100 frames while both still share the block.
// The copy is made when b writes its samples.
TEST(SignalTest, SetSizeDoesNotDetachButTheNextWriteDoes)
{
    Signal32 a(1, 100, 1.0f);
    Signal32 b = a;
    b.setSize(1, 50);
    EXPECT_EQ(a.getStorage(), b.getStorage());
    b.fill(2.0f);
    EXPECT_NE(a.getStorage(), b.getStorage());
    EXPECT_EQ(at(a, 0, 10), 1.0f);
    // The detached block keeps the old block's full shape.
    EXPECT_EQ(b.getStorage()->frames, 100);
}

// A block with a single owner is reused when the new shape fits. As soon as another handle holds
// it, the signal must move on, or the holder would see its samples change.
TEST(SignalTest, MakeWritableReusesItsOwnBlockAndLeavesAHeldOneToItsHolder)
{
    Signal32 out(2, 512, 1.0f);
    const auto* own = out.getStorage().get();
    {
        kelm::test::AllocationCounter counter;
        out.makeWritable(2, 300);
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_EQ(out.getStorage().get(), own);
    EXPECT_EQ(out.getNumFrames(), 300);

    // The caller still holds the last output: the next one goes to a block of its own, sized for the capacity.
    const Signal32 held = out;
    // The third argument is the frame capacity: the new block has room for 1000 frames while 400
    // are visible.
    out.makeWritable(2, 400, 1000);
    EXPECT_NE(out.getStorage(), held.getStorage());
    EXPECT_EQ(out.getStorage()->frames, 1000);
    EXPECT_EQ(out.getNumFrames(), 400);
    out.fill(5.0f);
    EXPECT_EQ(at(held, 1, 0), 1.0f);
}

// Reserving changes capacity, not shape, and carries the samples over to the larger block. Later
// requests that fit, even growing to the full 3 by 400, must allocate nothing.
TEST(SignalTest, ReserveGrowsTheBlockAndKeepsShapeAndSamples)
{
    Signal32 s = makeRamp(2, 100);
    s.reserve(3, 400);
    EXPECT_TRUE(s.hasCapacity(3, 400));
    EXPECT_EQ(s.getNumChannels(), 2);
    EXPECT_EQ(s.getNumFrames(), 100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(at(s, c, i), c * 1000 + i);
    const auto* block = s.getStorage().get();
    {
        kelm::test::AllocationCounter counter;
        s.reserve(2, 200);
        s.setSize(3, 400);
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_EQ(s.getStorage().get(), block);
}

// Unlike plain assignment this always copies samples. The first target already shares the source
// block and has to leave it; the second has room for 100 frames and keeps its own block.
TEST(SignalTest, AssignCopyOfNeverSharesTheSourceBlock)
{
    const Signal32 source = makeRamp(2, 50);
    Signal32 sharing = source;
    sharing.assignCopyOf(source);
    EXPECT_NE(sharing.getStorage(), source.getStorage());
    EXPECT_TRUE(sharing.hasSameShape(source));
    EXPECT_EQ(at(sharing, 1, 49), 1049.0f);

    Signal32 larger(2, 100);
    const auto* block = larger.getStorage().get();
    {
        kelm::test::AllocationCounter counter;
        larger.assignCopyOf(source);
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_EQ(larger.getStorage().get(), block);
    EXPECT_TRUE(larger.hasSameShape(source));
    // Shapes are compared by visible size: 2 by 50 in a block for 100 frames equals the source,
    // and one more frame does not.
    EXPECT_FALSE(larger.hasSameShape(Signal32(2, 51)));
    EXPECT_EQ(at(larger, 0, 7), 7.0f);
}

// The arguments are first row, first frame and frame count: 1, 2, 5 clears frames 2 to 6 of rows 1
// and 2. A count of 0 clears nothing.
TEST(SignalTest, ZeroRowsClearsTheRangeOfEveryRowFromTheFirstOn)
{
    Signal32 s(3, 10, 1.0f);
    zeroRows(s, 1, 2, 5);
    zeroRows(s, 0, 0, 0);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(at(s, c, i), c >= 1 && i >= 2 && i < 7 ? 0.0f : 1.0f) << c << ", " << i;
}

// The range runs from start up to but not including end, and -1 stands for the end of the row. An
// empty range (5, 5) or a reversed one (7, 3) writes nothing.
TEST(SignalTest, FillTouchesOnlyTheRequestedRangeAndChannel)
{
    Signal32 s(2, 20, 0.0f);
    s.fill(0.5f, 10, -1, 1);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(at(s, 0, i), 0.0f);
        EXPECT_EQ(at(s, 1, i), i >= 10 ? 0.5f : 0.0f);
    }
    s.fill(9.0f, 5, 5);
    s.fill(9.0f, 7, 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20; ++i)
            EXPECT_NE(at(s, c, i), 9.0f);
}

// Asking for write pointers already counts as a write, so the shared block is left first and its
// samples come along. A second call must return the same pointer table without allocating.
TEST(SignalTest, WritePointersOfASharedSignalPointIntoAPrivateBlockAndAreCached)
{
    Signal32 a(2, 16, 1.0f);
    Signal32 b = a;
    float** rows = b.getWritePointers();
    EXPECT_NE(rows[0], a.getReadPointer(0));
    EXPECT_EQ(rows[0], b.getReadPointer(0));
    EXPECT_EQ(rows[1], b.getReadPointer(1));
    EXPECT_EQ(rows[0][3], 1.0f);
    kelm::test::AllocationCounter counter;
    EXPECT_EQ(b.getWritePointers(), rows);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(SignalTest, StructuralCopiesMoveTheRightRowsAndFrames)
{
    const Signal32 src = makeRamp(2, 10);

    // Start 3 and length 4 take frames 3 to 6, so the last sample of row 0 is 6.
    const Signal32 region = src.getRegion(3, 4);
    ASSERT_EQ(region.getNumChannels(), 2);
    ASSERT_EQ(region.getNumFrames(), 4);
    EXPECT_EQ(at(region, 1, 0), 1003.0f);
    EXPECT_EQ(at(region, 0, 3), 6.0f);

    const Signal32 ch = src.getChannel(1);
    EXPECT_EQ(ch.getNumChannels(), 1);
    EXPECT_EQ(at(ch, 0, 9), 1009.0f);

    const Signal32 rep = src.replicateFirstChannel(3);
    EXPECT_EQ(rep.getNumChannels(), 3);
    EXPECT_EQ(at(rep, 2, 4), 4.0f);

    Signal32 dst(2, 10, -1.0f);
    // Four frames placed at 6 fill 6 to 9 and leave frame 5 alone. The range copy below takes
    // start and end instead, so 8 and 10 copy two frames.
    dst.copyFrom(6, src.getRegion(0, 4));
    EXPECT_EQ(at(dst, 1, 5), -1.0f);
    EXPECT_EQ(at(dst, 1, 6), 1000.0f);
    EXPECT_EQ(at(dst, 1, 9), 1003.0f);

    dst.copyRangeFrom(0, src, 8, 10);
    EXPECT_EQ(at(dst, 0, 0), 8.0f);
    EXPECT_EQ(at(dst, 0, 1), 9.0f);
    EXPECT_EQ(at(dst, 0, 2), -1.0f);

    Signal32 wide(3, 10, 0.0f);
    // The source rows land from channel 1 on: row 0 stays silent, and source row 1 becomes row 2.
    wide.setChannelsFrom(1, src);
    EXPECT_EQ(at(wide, 0, 2), 0.0f);
    EXPECT_EQ(at(wide, 1, 2), 2.0f);
    EXPECT_EQ(at(wide, 2, 2), 1002.0f);

    // The target is smaller than the source in both directions; it keeps its shape and takes the
    // samples that fit.
    Signal32 shortCopy(1, 5);
    shortCopy.copySamplesFrom(src);
    EXPECT_EQ(at(shortCopy, 0, 4), 4.0f);

    Signal32 row(1, 10);
    row.setChannelData(0, src.getReadPointer(1));
    EXPECT_EQ(at(row, 0, 7), 1007.0f);
}

// The second part starts at source frame 1, so the seam in row 1 reads 1002 and then 1001. Frame 6
// is the fourth of that part, which holds 4.
TEST(SignalTest, ConcatenateAppendsEveryRow)
{
    const Signal32 a = makeRamp(2, 3);
    const Signal32 b = makeRamp(2, 5).getRegion(1, 4);
    const Signal32 joined = concatenate(a, b);
    ASSERT_EQ(joined.getNumChannels(), 2);
    ASSERT_EQ(joined.getNumFrames(), 7);
    EXPECT_EQ(at(joined, 1, 2), 1002.0f);
    EXPECT_EQ(at(joined, 1, 3), 1001.0f);
    EXPECT_EQ(at(joined, 0, 6), 4.0f);
}

// Complex signals follow the same rule as real ones: writing one bin through b must not show in a.
TEST(SignalTest, ComplexWritesDetachAndFillSetsEveryBin)
{
    ComplexSignal32 a(2, 5);
    a.fill({1.0f, -1.0f});
    ComplexSignal32 b = a;
    b.getWritePointer(1)[4] = {3.0f, 0.0f};
    EXPECT_EQ(a.getReadPointer(1)[4], std::complex<float>(1.0f, -1.0f));
    EXPECT_EQ(b.getReadPointer(1)[4], std::complex<float>(3.0f, 0.0f));
    EXPECT_EQ(b.getNumBins(), 5);
}

TEST(SignalTest, DoubleSignalFillsAndDetaches)
{
    Signal64 a(2, 3, 0.25);
    Signal64 b = a;
    b.getWritePointer(0)[0] = 1.0;
    EXPECT_EQ(a.getReadPointer(0)[0], 0.25);
    EXPECT_EQ(a.getReadPointer(1)[2], 0.25);
}

// A moved-from handle reports no channels and no frames, so it can still be queried.
TEST(SignalTest, MovedFromHandleIsEmpty)
{
    Signal32 a(2, 8, 1.0f);
    Signal32 b = std::move(a);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.getNumChannels(), 0);
    EXPECT_EQ(b.getNumFrames(), 8);
}

// The byte size used to be formed in 32 bits, so large shapes wrapped to a tiny block that rows then overran.
TEST(SignalTest, ByteSizeIsComputedWithoutWrapping)
{
    // 65536 rows of 16384 floats take 2^16 * 2^14 * 4 = 2^32 bytes, which would be 0 in 32 bits.
    // The next line counts the padded stride: 9 complex values occupy 16 places of 8 bytes.
    EXPECT_EQ(SignalData<float>::byteSizeFor(65536, 16384), std::size_t{1} << 32);
    EXPECT_EQ(SignalData<std::complex<float>>::byteSizeFor(2, 9), 2u * 16u * 8u);
    EXPECT_THROW(SignalData<float>::byteSizeFor(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()),
                 std::bad_alloc);
    EXPECT_THROW(Signal32(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()), std::bad_alloc);
    // Rounding the largest int up to a multiple of 16 gives 2^31, which no longer fits an int, so
    // the stride itself must fail.
    EXPECT_THROW(SignalData<float>::strideFor(std::numeric_limits<int>::max()), std::bad_alloc);
}

// A rejected resize must leave the signal as it was, so the 4 frames are still reported
// afterwards.
TEST(SignalTest, NegativeShapesAreRejected)
{
    EXPECT_THROW(Signal32(-1, 4), std::invalid_argument);
    Signal32 s(1, 4);
    EXPECT_THROW(s.setSize(1, -4), std::invalid_argument);
    EXPECT_EQ(s.getNumFrames(), 4);
}

// Counts of 0 or below leave both arrays alone. The source comes first: copying 3 turns b into 1,
// 2, 3, 0, and clearing 2 then turns a into 0, 0, 3, 4.
TEST(SignalTest, RawRowOperationsIgnoreNonPositiveCounts)
{
    float a[4] = {1, 2, 3, 4};
    float b[4] = {0, 0, 0, 0};
    copySamples(a, b, 0);
    copySamples(a, b, -3);
    zeroSamples(a, -1);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_EQ(a[0], 1.0f);
    copySamples(a, b, 3);
    zeroSamples(a, 2);
    EXPECT_EQ(b[2], 3.0f);
    EXPECT_EQ(b[3], 0.0f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[2], 3.0f);
}
} // namespace signaltest
