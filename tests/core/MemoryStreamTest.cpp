/*
 * Pins the buffer arithmetic of an in-memory byte stream: how far a write grows the storage, where
 * a read stops, and what a position past the data or below zero does. Size, position and buffer
 * length are checked apart, because the position may run ahead of the size. Every test builds its
 * own stream, so no state passes between them.
 */
#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace memorystreamtest
{

using kelm::files::MemoryStream;

TEST(MemoryStreamTest, FirstWriteGrowsTheBufferByTheGrowthStep)
{
    MemoryStream s;
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(s.write(data, 10), 10);
    EXPECT_EQ(s.getSize(), 10);
    // The first write ends at byte 10 and the growth step of 1024 comes on top: 0 + 10 + 1024 =
    // 1034.
    EXPECT_EQ(s.getBufferLength(), 1034);
    EXPECT_EQ(s.getPosition(), 10);

    // Fits in the buffer: no growth.
    EXPECT_EQ(s.write(data, 10), 10);
    EXPECT_EQ(s.getBufferLength(), 1034);
    // Runs past it: position + count + 1024.
    std::vector<char> big(2000, 'x');
    EXPECT_EQ(s.write(big.data(), 2000), 2000);
    EXPECT_EQ(s.getBufferLength(), 20 + 2000 + 1024);
}

TEST(MemoryStreamTest, ReadStopsAtTheSize)
{
    MemoryStream s;
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    s.write(data, 10);
    ASSERT_TRUE(s.setPosition(4));
    char out[20] = {};
    // Size 10 less position 4 leaves 6 bytes, so a request for 20 comes back short, and the next
    // one, at the end, gives 0.
    EXPECT_EQ(s.read(out, 20), 6);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[5], 9);
    EXPECT_EQ(s.getPosition(), 10);
    EXPECT_EQ(s.read(out, 20), 0);
}

TEST(MemoryStreamTest, PositionPastTheEndLeavesAZeroGap)
{
    MemoryStream s;
    ASSERT_TRUE(s.setPosition(5000));
    EXPECT_EQ(s.getSize(), 0);
    // Moving the position already grows the buffer, 5000 + 1024 = 6024, while the size waits for a
    // byte to be written there.
    EXPECT_EQ(s.getBufferLength(), 6024);
    const char one = 'z';
    s.write(&one, 1);
    EXPECT_EQ(s.getSize(), 5001);
    const auto bytes = s.toVector();
    ASSERT_EQ(bytes.size(), 5001u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[5000], 'z');
}

// A negative position used to be accepted and the next write went before the buffer.
TEST(MemoryStreamTest, NegativePositionIsRefused)
{
    MemoryStream s;
    s.write("abc", 3);
    EXPECT_FALSE(s.setPosition(-1));
    EXPECT_EQ(s.getPosition(), 3);
    char c = 0;
    EXPECT_EQ(s.read(&c, -5), 0);
    EXPECT_EQ(s.write(&c, -5), 0);
}

TEST(MemoryStreamTest, OverwriteInsideTheDataKeepsTheSize)
{
    MemoryStream s;
    s.write("abcdef", 6);
    s.setPosition(1);
    s.write("XY", 2);
    EXPECT_EQ(s.getSize(), 6);
    EXPECT_EQ(std::string(s.getData(), 6), "aXYdef");
}

TEST(MemoryStreamTest, LargeStreamKeepsItsDataAcrossGrowthAndGaps)
{
    MemoryStream s;
    std::vector<char> piece(64 * 1024);
    constexpr int pieces = 80; // 5 MiB: past the size where storage is mapped directly
    for (int i = 0; i < pieces; ++i)
    {
        std::fill(piece.begin(), piece.end(), static_cast<char>(i + 1));
        ASSERT_EQ(s.write(piece.data(), static_cast<int>(piece.size())), static_cast<int>(piece.size()));
    }
    const std::int64_t end = s.getSize();
    ASSERT_TRUE(s.setPosition(end + 3'000'000));
    s.write("e", 1);

    const auto bytes = s.toVector();
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), end + 3'000'001);
    // The pieces are filled with 1 to 80, never 0, so a lost piece cannot pass for the zero gap.
    for (int i = 0; i < pieces; ++i)
        ASSERT_EQ(bytes[static_cast<std::size_t>(i) * piece.size() + 1234], static_cast<char>(i + 1)) << i;
    EXPECT_TRUE(std::all_of(bytes.begin() + end, bytes.end() - 1, [](char c) { return c == 0; }));
    EXPECT_EQ(bytes.back(), 'e');
}
} // namespace memorystreamtest
