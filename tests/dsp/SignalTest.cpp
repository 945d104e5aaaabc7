/*
 * Pins how the sample buffers lay out and share memory. Two parameterised suites build buffers
 * from channel and frame counts and check the row stride and the 64-byte alignment of each row,
 * one suite for floats and one for the two 8-byte element types. A last test shows that a copy
 * shares its storage until one side is written.
 */
#include "dsp/Signal.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>

using namespace kelm::audio;

namespace
{
struct StrideCase
{
    int channels;
    int frames;
    int stride;
};

class FloatStrideTest : public ::testing::TestWithParam<StrideCase>
{
};

TEST_P(FloatStrideTest, RowsArePaddedToSixteenFloats)
{
    const auto p = GetParam();
    Signal32 s(p.channels, p.frames);
    EXPECT_EQ(s.getStride(), p.stride);
    EXPECT_EQ(s.isEmpty(), p.frames == 0);
    for (int c = 0; c < p.channels; ++c)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.getReadPointer(c)) % 64, 0u);
}

// 17 frames need a second group of 16, hence 32; 1000 round up to 63 groups, 1008. No frames give
// stride 0.
INSTANTIATE_TEST_SUITE_P(Strides, FloatStrideTest,
                         ::testing::Values(StrideCase{2, 1, 16}, StrideCase{2, 16, 16}, StrideCase{2, 17, 32},
                                           StrideCase{1, 0, 0}, StrideCase{3, 1000, 1008}));

class ComplexStrideTest : public ::testing::TestWithParam<StrideCase>
{
};

TEST_P(ComplexStrideTest, RowsArePaddedToEightElements)
{
    const auto p = GetParam();
    ComplexSignal32 s(p.channels, p.frames);
    EXPECT_EQ(s.getStride(), p.stride);
    // A double is as wide as a complex float, 8 bytes, so the same expected strides serve both.
    Signal64 d(p.channels, p.frames);
    EXPECT_EQ(d.getStride(), p.stride);
    for (int c = 0; c < p.channels; ++c)
    {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.getReadPointer(c)) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.getReadPointer(c)) % 64, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Strides, ComplexStrideTest,
                         ::testing::Values(StrideCase{1, 5, 8}, StrideCase{1, 9, 16}, StrideCase{2, 8, 8},
                                           StrideCase{1, 0, 0}));
} // namespace

TEST(SignalTest, CopyShareStorageUntilWrite)
{
    Signal32 a(2, 8, 1.0f);
    kelm::test::AllocationCounter counter;
    Signal32 b = a;
    // Read before the fill below, which has to allocate.
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(a.getStorage(), b.getStorage());
    b.fill(2.0f);
    EXPECT_NE(a.getStorage(), b.getStorage());
    // The last sample of the last row: the fill must reach it in b and leave it alone in a.
    EXPECT_EQ(a.getReadPointer(1)[7], 1.0f);
    EXPECT_EQ(b.getReadPointer(1)[7], 2.0f);
}
