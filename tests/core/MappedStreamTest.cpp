/*
 * Checks windows that present part of a parent stream as a stream of their own, with positions
 * counted from the window's begin. An input window moves the parent only when it reads, whereas an
 * output window seeks it at once. The end of an input window sets its size but does not limit
 * reads. Windows on one parent can share a mutex so that two threads can read through them.
 */
#include "core/MappedStream.h"
#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace mappedstreamtest
{

using namespace kelm::files;

namespace
{
std::shared_ptr<MemoryStream> parentOf(const std::string& text)
{
    auto s = std::make_shared<MemoryStream>();
    s->write(text.data(), static_cast<int>(text.size()));
    return s;
}
} // namespace

TEST(MappedStreamTest, InputWindowReadsItsRegionAndRunsOnPastTheEnd)
{
    auto parent = parentOf("0123456789");
    // The window covers "234", and its position 0 is the parent's position 2.
    MappedInputStream window(parent, 2, 5);
    EXPECT_EQ(window.getSize(), 3);
    char out[8] = {};
    EXPECT_EQ(window.read(out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "23");
    EXPECT_EQ(window.read(out, 4), 4) << "not clipped at the window's end";
    EXPECT_EQ(std::string(out, 4), "4567");
    EXPECT_EQ(window.getPosition(), 6);

    // Window position 6 is parent position 8, where two bytes are left. The position still becomes
    // 6 + 8 = 14.
    EXPECT_EQ(window.read(out, 8), 2) << "the parent delivers what it has";
    EXPECT_EQ(window.getPosition(), 14) << "advances by the requested count";

    MappedInputStream beyond(parent, 8, 100);
    EXPECT_EQ(beyond.getSize(), 92) << "end - begin even when the parent is shorter";
}

TEST(MappedStreamTest, InputWindowSeeksTheParentOnlyWhenReading)
{
    auto parent = parentOf("abcdef");
    parent->setPosition(1);
    MappedInputStream window(parent, 3, 6);
    EXPECT_TRUE(window.setPosition(1));
    EXPECT_EQ(parent->getPosition(), 1);
    char c = 0;
    EXPECT_EQ(window.read(&c, 1), 1);
    // Window position 1 is parent position 3 + 1 = 4, which holds the e.
    EXPECT_EQ(c, 'e');
    // This would be parent position -1, before its start.
    EXPECT_FALSE(window.setPosition(-4));
}

TEST(MappedStreamTest, OutputWindowWritesFromItsBegin)
{
    auto parent = parentOf("..........");
    MappedOutputStream window(parent, 4);
    EXPECT_TRUE(window.setPosition(1));
    EXPECT_EQ(parent->getPosition(), 5) << "setPosition seeks the parent at once";
    EXPECT_EQ(window.write("AB", 2), 2);
    EXPECT_EQ(window.getPosition(), 3);
    EXPECT_EQ(std::string(parent->getData(), 10), ".....AB...");
    // The window stands at parent position 7, so three bytes fill 7 to 9 and the size stays 10.
    // The next byte lands at 10 and extends the parent.
    EXPECT_EQ(window.write("XYZ", 3), 3);
    EXPECT_EQ(parent->getSize(), 10);
    EXPECT_EQ(window.write("!", 1), 1);
    EXPECT_EQ(parent->getSize(), 11) << "writes past the parent's end grow it";
}

TEST(MappedStreamTest, WindowsSharingALockCanBeUsedFromTwoThreads)
{
    // Each half holds one letter, so a read that used the other thread's seek would show up as a
    // wrong letter.
    auto parent = parentOf(std::string(2000, 'a') + std::string(2000, 'b'));
    auto lock = std::make_shared<std::mutex>();
    auto run = [&](std::int64_t begin, char expected, bool& ok)
    {
        MappedInputStream window(parent, begin, begin + 2000, lock);
        char buffer[100];
        ok = true;
        for (int round = 0; round < 200; ++round)
        {
            // Steps through 0, 100 and so on to 1900, then starts again. A block from 1900 ends
            // exactly at 2000, so no read crosses into the other half.
            window.setPosition((round * 100) % 2000);
            ok = ok && window.read(buffer, 100) == 100 && std::string(buffer, 100) == std::string(100, expected);
        }
    };
    bool okA = false;
    bool okB = false;
    std::thread a(run, 0, 'a', std::ref(okA));
    std::thread b(run, 2000, 'b', std::ref(okB));
    a.join();
    b.join();
    // Each flag is written by its own thread alone and read only after the joins, so it needs no
    // lock.
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}
} // namespace mappedstreamtest
