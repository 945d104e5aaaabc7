#include "editing/WriteBehind.h"

#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace writebehindtest
{

using kelm::editing::WriteBehind;

namespace
{
constexpr std::int64_t window = 64 * 1024;

std::vector<char> contentsOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(WriteBehindTest, WritesShortOfAWindowStartNoThread)
{
    WriteBehind hints(kelm::test::makeTestFolder("write-behind") + "/small", 100, window);
    hints.written(100 + window - 1);
    EXPECT_FALSE(hints.isRunning());
}

TEST(WriteBehindTest, HintsLeaveTheFileAsWrittenAndStopWithTheWriter)
{
    const std::string path = kelm::test::makeTestFolder("write-behind") + "/hinted";
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    std::vector<char> expected;
    {
        WriteBehind hints(path, 0, window);
        std::vector<char> block(40000);
        for (int k = 0; k < 10; ++k)
        {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(k)) & 0x7f);
            ASSERT_EQ(::write(descriptor, block.data(), block.size()), static_cast<ssize_t>(block.size()));
            expected.insert(expected.end(), block.begin(), block.end());
            hints.written(static_cast<std::int64_t>(expected.size()));
        }
        EXPECT_TRUE(hints.isRunning());
    }
    ::close(descriptor);
    EXPECT_EQ(contentsOf(path), expected);
}

// A hint is advice: a file that cannot be opened for it changes nothing and fails nothing.
TEST(WriteBehindTest, AFileThatCannotBeOpenedIsIgnored)
{
    WriteBehind hints(kelm::test::makeTestFolder("write-behind") + "/missing/file", 0, window);
    for (std::int64_t end = window; end <= 4 * window; end += window)
        hints.written(end);
    EXPECT_TRUE(hints.isRunning());
}
} // namespace
} // namespace writebehindtest
