/*
 * Checks how binary streams store strings and numbers: a string is a 4-byte little-endian count
 * followed by its bytes, and numbers are little-endian too. The usual source is a MemoryStream
 * filled with hand-written bytes and rewound. A second kind of stream hides its size and delivers
 * at most three bytes per read, which covers the path where a count cannot be compared with the
 * bytes left. A corrupt count must make the read fail and empty the target string.
 */
#include "core/BinaryStream.h"
#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace binarystreamtest
{

using namespace kelm::files;

namespace
{
std::shared_ptr<MemoryStream> streamOf(const std::vector<unsigned char>& bytes)
{
    auto s = std::make_shared<MemoryStream>();
    s->write(bytes.data(), static_cast<int>(bytes.size()));
    // Writing leaves the position behind the last byte, so without this the first read would find
    // nothing.
    s->setPosition(0);
    return s;
}

/** A stream that cannot tell its size and delivers its bytes a few at a time. */
class TrickleStream : public InputStream
{
public:
    explicit TrickleStream(std::vector<char> bytes) : data(std::move(bytes)) {}
    // Delivers the smallest of the count, 3 and the bytes left, so a caller that wants 4 bytes
    // gets 3 and has to ask again for the last one.
    int read(void* buffer, int count) override
    {
        largestRequest = std::max(largestRequest, count);
        const int n = std::min({count, 3, static_cast<int>(data.size() - position)});
        // The clamp keeps a negative count from turning into a huge size_t.
        std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(std::max(n, 0)));
        position += std::max(n, 0);
        return std::max(n, 0);
    }
    bool setPosition(std::int64_t) override { return false; }
    std::int64_t getPosition() override { return position; }
    std::int64_t getSize() override { return -1; }
    bool isSeekable() override { return false; }

    // Holds the count as requested, before clipping, which shows how large a piece the caller was
    // ready to take.
    int largestRequest = 0;

private:
    std::vector<char> data;
    std::size_t position = 0;
};
} // namespace

TEST(BinaryStreamTest, ReadStringTakesACountThenTheBytes)
{
    // The count is 3, so 4 + 3 = 7 bytes are consumed and the 0xFF behind them stays unread.
    auto s = streamOf({0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0xFF});
    EXPECT_EQ(s->readString(), "abc");
    EXPECT_EQ(s->getPosition(), 7);
}

TEST(BinaryStreamTest, WriteStringAndValuesAreLittleEndian)
{
    MemoryStream s;
    EXPECT_TRUE(s.writeString("hi"));
    EXPECT_TRUE(s.writeValue(std::int32_t(0x01020304)));
    EXPECT_TRUE(s.writeValue(1.0));
    const auto bytes = s.toVector();
    // The double 1.0 is 0x3FF0000000000000, so its only non-zero bytes, F0 and 3F, come last.
    const std::vector<unsigned char> expected{2, 0, 0, 0, 'h', 'i', 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), expected);

    s.setPosition(0);
    std::string text;
    EXPECT_TRUE(s.readString(text));
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(s.readValue<std::int32_t>(), 0x01020304);
    EXPECT_EQ(s.readValue<double>(), 1.0);
    // The reads above consumed 6 + 4 + 8 = 18 bytes, which is all there is.
    double past = 0.0;
    EXPECT_FALSE(s.readValue(past)) << "the stream is used up";
}

struct CorruptString
{
    const char* name;
    std::vector<unsigned char> bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes.
void PrintTo(const CorruptString& c, std::ostream* os)
{
    *os << c.name;
}

class CorruptStringTest : public testing::TestWithParam<CorruptString>
{
};

// Counts read from a stream used to be trusted: a corrupt count allocated up to 2 GiB
// and the unread part of the string was left as whatever the buffer held.
TEST_P(CorruptStringTest, FailsWithoutReadingPastTheData)
{
    auto s = streamOf(GetParam().bytes);
    // Starts non-empty to show that a failed read clears the target.
    std::string text = "old";
    EXPECT_FALSE(s->readString(text));
    EXPECT_TRUE(text.empty());
    EXPECT_LE(s->getPosition(), s->getSize());
    // The failed read may have consumed the count, so the second form starts over; it reports
    // failure as an empty string.
    s->setPosition(0);
    EXPECT_EQ(s->readString(), "");
}

// As a signed 32-bit count, FF FF FF FF is -1 and FF FF FF 7F is 2147483647. ShortCount ends
// inside the count itself.
INSTANTIATE_TEST_SUITE_P(BinaryStreamTest, CorruptStringTest,
                         testing::Values(CorruptString{"NegativeCount", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
                                         CorruptString{"CountPastTheEnd", {0x05, 0, 0, 0, 'a', 'b'}},
                                         CorruptString{"HugeCount", {0xFF, 0xFF, 0xFF, 0x7F, 'a'}},
                                         CorruptString{"ShortCount", {0x01, 0x00}}, CorruptString{"Empty", {}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(BinaryStreamTest, StreamOfUnknownSizeIsReadInBoundedPieces)
{
    // The count claims 2147483647 bytes but ten follow. With the size unknown, that shows only
    // when the data runs out, so no single request may exceed 1 << 20 bytes.
    std::vector<char> data{static_cast<char>(0xFF), static_cast<char>(0xFF), static_cast<char>(0xFF), 0x7F};
    data.insert(data.end(), 10, 'x');
    TrickleStream trickle(data);
    std::string text;
    EXPECT_FALSE(trickle.readString(text));
    EXPECT_LE(trickle.largestRequest, 1 << 20);

    std::vector<char> good{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    TrickleStream whole(good);
    EXPECT_EQ(whole.readString(), "hello") << "short reads are continued until the count is met";
}

TEST(BinaryStreamTest, ReadBlockChecksTheBytesLeft)
{
    auto s = streamOf({1, 2, 3, 4});
    std::vector<char> block;
    // Five bytes are wanted and four are left; the refusal leaves the position at 0, so the next
    // call can still read all four.
    EXPECT_FALSE(readBlock(*s, 5, block));
    EXPECT_EQ(s->getPosition(), 0) << "nothing read when the count cannot be met";
    EXPECT_TRUE(readBlock(*s, 4, block));
    EXPECT_EQ(block, (std::vector<char>{1, 2, 3, 4}));
    EXPECT_EQ(getBytesLeft(*s), 0);
}
} // namespace binarystreamtest
