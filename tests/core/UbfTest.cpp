/*
 * Writes containers with UbfWriter into a memory stream, compares them byte by byte or reads them
 * back with UbfReader, and feeds the reader damaged input. A container is a four-byte magic
 * followed by chunks, each a 16-byte GUID, an 8-byte payload size and the payload. A list is a
 * chunk whose payload opens with an item type GUID and a 4-byte count. The reader keeps a cursor
 * inside a current region: enterList narrows that region to a list and leaveChunk returns to the
 * enclosing one, so the two calls must pair up.
 */
#include "core/Ubf.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace ubftest
{

using kelm::Guid;
using kelm::files::MemoryStream;
using kelm::files::UbfReader;
using kelm::files::UbfWriter;

namespace
{
const Guid chunkA = Guid::fromString("{00000001-0000-0000-0000-0000000000AA}");
const Guid chunkB = Guid::fromString("{00000002-0000-0000-0000-0000000000BB}");
const Guid itemType = Guid::fromString("{00112233-4455-6677-8899-AABBCCDDEEFF}");
const Guid otherType = Guid::fromString("{99999999-4455-6677-8899-AABBCCDDEEFF}");

void rewind(MemoryStream& stream)
{
    static_cast<kelm::files::BinaryInputStream&>(stream).setPosition(0);
}

std::vector<unsigned char> bytesOf(MemoryStream& stream)
{
    const auto data = stream.toVector();
    return {data.begin(), data.end()};
}

std::vector<unsigned char> guidBytes(const Guid& g)
{
    const auto b = g.toBytes();
    return {b.begin(), b.end()};
}

void append(std::vector<unsigned char>& out, const std::vector<unsigned char>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Copies the value in the host's byte order, so the bytes match the container's little-endian
// fields only on a little-endian machine.
template <typename T>
void appendValue(std::vector<unsigned char>& out, T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

std::shared_ptr<MemoryStream> streamOf(const std::vector<unsigned char>& bytes)
{
    auto stream = std::make_shared<MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    rewind(*stream);
    return stream;
}

// Sizes the string from the window, so the result also shows that the window covers exactly one
// payload. The caller must have checked that the chunk was found.
std::string readAll(kelm::files::BinaryInputStream& window)
{
    std::string text(static_cast<std::size_t>(window.getSize()), '\0');
    window.read(text.data(), static_cast<int>(text.size()));
    return text;
}

// Writes: chunk A "one", list(item type){ chunk B "x", chunk B "yz", list(other){} }, chunk A "two".
std::shared_ptr<MemoryStream> sampleContainer()
{
    // Sizes add up as 4 for the magic, 27 for "one", 44 + 25 + 26 + 44 for the outer list with its
    // items, and 27 for "two": 197 bytes. The outer list's size field therefore holds 115, which
    // is 20 for type and count plus 95 for the items.
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer;
    EXPECT_TRUE(writer.open(stream));
    EXPECT_TRUE(writer.writeChunk(chunkA, "one", 3));
    EXPECT_TRUE(writer.beginList(itemType));
    EXPECT_TRUE(writer.writeChunk(chunkB, "x", 1));
    // Here the payload size is not given up front as it is with writeChunk; it is settled by what
    // went through the window before endChunk.
    auto window = writer.beginChunk(chunkB);
    EXPECT_EQ(window->write("yz", 2), 2);
    EXPECT_TRUE(writer.endChunk());
    EXPECT_TRUE(writer.beginList(otherType));
    EXPECT_TRUE(writer.endList());
    EXPECT_TRUE(writer.endList());
    EXPECT_TRUE(writer.writeChunk(chunkA, "two", 3));
    rewind(*stream);
    return stream;
}
} // namespace

TEST(UbfTest, EmptyContainerIsTheMagicAlone)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer;
    ASSERT_TRUE(writer.open(stream));
    EXPECT_EQ(bytesOf(*stream), (std::vector<unsigned char>{'U', 'B', 'R', 'F'}));

    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));
    EXPECT_EQ(reader.findChunk(chunkA, true), nullptr);
    EXPECT_EQ(reader.enterList(itemType, true), 0);
}

TEST(UbfTest, ThreeByteChunkIs27BytesAfterTheMagic)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer;
    writer.open(stream);
    ASSERT_TRUE(writer.writeChunk(chunkA, "abc", 3));
    std::vector<unsigned char> expected{'U', 'B', 'R', 'F'};
    append(expected, guidBytes(chunkA));
    // The size field counts the payload alone, 3, and not the 24 header bytes before it.
    append(expected, {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'});
    EXPECT_EQ(bytesOf(*stream), expected);
    EXPECT_EQ(expected.size(), 4u + 27u);
}

TEST(UbfTest, EmptyListIs44BytesWithTheListGuid)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer;
    writer.open(stream);
    ASSERT_TRUE(writer.beginList(itemType));
    ASSERT_TRUE(writer.endList());
    // The list GUID is spelled out as bytes instead of taken from ubfListGuid, so a change to that
    // constant fails here. The size of 20 is the 16-byte item type plus the 4-byte count.
    std::vector<unsigned char> expected{'U',  'B',  'R',  'F',  0x3F, 0x02, 0xD5, 0x3C, 0xD9, 0xE5,
                                        0x76, 0x45, 0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73,
                                        20,   0,    0,    0,    0,    0,    0,    0};
    append(expected, guidBytes(itemType));
    append(expected, {0, 0, 0, 0});
    EXPECT_EQ(bytesOf(*stream), expected);
    EXPECT_EQ(expected.size(), 4u + 44u);

    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));
    EXPECT_EQ(reader.enterList(itemType, true), 0);
    EXPECT_TRUE(reader.leaveChunk()) << "an entry is pushed even for an empty list";
    EXPECT_FALSE(reader.leaveChunk());
}

TEST(UbfTest, NestedListsCountTheirDirectItemsAndReadBack)
{
    auto stream = sampleContainer();
    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));

    // The three items are the two B chunks and the inner list, which counts as one whatever it
    // holds.
    ASSERT_EQ(reader.enterList(itemType, true), 3);
    auto first = reader.findChunk(chunkB, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(readAll(*first), "x");
    // Steps past the chunk just found, so that the next search from the cursor begins at the item
    // after it.
    reader.skipChunk();
    auto second = reader.findChunk(chunkB, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(readAll(*second), "yz");
    reader.skipChunk();
    EXPECT_EQ(reader.enterList(otherType, false), 0);
    EXPECT_TRUE(reader.leaveChunk());
    EXPECT_EQ(reader.findChunk(chunkA, true), nullptr) << "chunks outside the list are not in its region";
    EXPECT_TRUE(reader.leaveChunk());

    auto after = reader.findChunk(chunkA, false);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(readAll(*after), "two") << "leaving a list puts the cursor past it";
}

TEST(UbfTest, FindFromStartRepeatsAndFindOnVisitsTheNextThenNothing)
{
    auto stream = sampleContainer();
    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));
    EXPECT_EQ(readAll(*reader.findChunk(chunkA, true)), "one");
    EXPECT_EQ(readAll(*reader.findChunk(chunkA, true)), "one");
    reader.skipChunk();
    EXPECT_EQ(readAll(*reader.findChunk(chunkA, false)), "two");
    reader.skipChunk();
    EXPECT_EQ(reader.findChunk(chunkA, false), nullptr);
    EXPECT_EQ(readAll(*reader.findChunk(chunkA, false)), "one") << "a miss rewinds the cursor to the region start";
}

TEST(UbfTest, LeavingAMissedListPutsTheCursorAtTheRegionEnd)
{
    auto stream = sampleContainer();
    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));
    // A missing list returns 0 just as an empty one does, and it too pushes an entry, so
    // leaveChunk is due in both cases. Afterwards a search from the cursor finds nothing, while
    // one from the region start still succeeds.
    EXPECT_EQ(reader.enterList(Guid::fromString("{12345678-0000-0000-0000-000000000000}"), true), 0);
    EXPECT_TRUE(reader.leaveChunk());
    EXPECT_EQ(reader.findChunk(chunkA, false), nullptr);
    EXPECT_NE(reader.findChunk(chunkA, true), nullptr);
}

TEST(UbfTest, PropertiesBecomeChunksAndEmptyOnesReadAsAbsent)
{
    kelm::PropertyContainer properties;
    properties.setString(1, "abc");
    properties.setShort(2, 258);
    properties.setString(3, "");
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer;
    writer.open(stream);
    const Guid chunkC = Guid::fromString("{00000003-0000-0000-0000-0000000000CC}");
    const Guid chunkD = Guid::fromString("{00000004-0000-0000-0000-0000000000DD}");
    ASSERT_TRUE(writer.writeProperties(properties, {{chunkA, 1}, {chunkB, 2}, {chunkC, 3}, {chunkD, 99}}));
    // Four ids are mapped but only three headers are written: the empty string and the unset id 99
    // together account for a single bare 24-byte header. The total is 4 + 27 + 26 + 24 = 81, and
    // the reader reports both as absent.
    EXPECT_EQ(stream->getSize(), 4 + (24 + 3) + (24 + 2) + 24);

    rewind(*stream);
    UbfReader reader;
    ASSERT_TRUE(reader.open(stream));
    EXPECT_EQ(readAll(*reader.findChunk(chunkA, true)), "abc");
    // 258 is 0x0102 and is stored low byte first, hence 02 01.
    EXPECT_EQ(readAll(*reader.findChunk(chunkB, true)), std::string("\x02\x01"));
    EXPECT_EQ(reader.findChunk(chunkC, true), nullptr);
    EXPECT_EQ(reader.findChunk(chunkD, true), nullptr);
}

TEST(UbfTest, UnbalancedCallsAndWrongMagicAreRefused)
{
    auto stream = std::make_shared<MemoryStream>();
    UbfWriter writer;
    writer.open(stream);
    EXPECT_FALSE(writer.endChunk());
    EXPECT_FALSE(writer.endList());
    writer.beginList(itemType);
    // The refused call must leave the list open, or the endList after it would have nothing to
    // close.
    EXPECT_FALSE(writer.endChunk()) << "a list is closed with endList";
    EXPECT_TRUE(writer.endList());

    UbfReader reader;
    EXPECT_FALSE(reader.leaveChunk());
    // The first stream differs in the last magic byte and the second ends inside the magic. The
    // third opens because its magic is right, though its 3 remaining bytes cannot hold a 24-byte
    // header.
    EXPECT_FALSE(reader.open(streamOf({'U', 'B', 'R', 'X', 0, 0})));
    EXPECT_FALSE(reader.open(streamOf({'U', 'B'})));
    ASSERT_TRUE(reader.open(streamOf({'U', 'B', 'R', 'F', 1, 2, 3})));
    EXPECT_EQ(reader.findChunk(chunkA, true), nullptr) << "a header cut short reads as nothing";
}

// One damaged container: chunkSize goes into the headers of both the chunk inside the list and the
// one after it, listCount into the list's count field.
struct CorruptCase
{
    const char* what;
    std::int64_t chunkSize;
    std::int32_t listCount;
};

// GoogleTest calls this to show a failing parameter by its name instead of its raw bytes.
void PrintTo(const CorruptCase& c, std::ostream* os)
{
    *os << c.what;
}

class UbfCorruptTest : public testing::TestWithParam<CorruptCase>
{
};

// A chunk size of -24 used to keep the cursor in place forever, and more negative
// sizes walked backwards through the stream.
TEST_P(UbfCorruptTest, CorruptSizeOrCountEndsTheSearch)
{
    const CorruptCase c = GetParam();
    std::vector<unsigned char> bytes{'U', 'B', 'R', 'F'};
    // A list of item type with one chunk B inside, then a chunk A after the list.
    std::vector<unsigned char> listPayload = guidBytes(itemType);
    appendValue(listPayload, c.listCount);
    append(listPayload, guidBytes(chunkB));
    appendValue(listPayload, c.chunkSize);
    append(listPayload, {'q'});
    append(bytes, guidBytes(kelm::files::ubfListGuid));
    // The list's own size stays correct, 16 + 4 + 24 + 1 = 45, so the reader can step over the
    // list and reach the damaged chunk A behind it.
    appendValue(bytes, static_cast<std::int64_t>(listPayload.size()));
    append(bytes, listPayload);
    append(bytes, guidBytes(chunkA));
    appendValue(bytes, c.chunkSize);
    append(bytes, {'z'});

    UbfReader reader;
    ASSERT_TRUE(reader.open(streamOf(bytes)));
    EXPECT_EQ(reader.findChunk(chunkA, true), nullptr);
    reader.skipChunk();
    EXPECT_EQ(reader.findChunk(chunkA, false), nullptr);

    // The count read from the stream may be -1 or the largest 32-bit value, yet callers loop over
    // the result. The 25 bytes after type and count have room for one header, so 1 is the most
    // that can be reported.
    const int count = reader.enterList(itemType, true);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 1);
    EXPECT_EQ(reader.findChunk(chunkB, false), nullptr);
    reader.skipChunk();
    EXPECT_EQ(reader.findChunk(chunkB, false), nullptr);
    EXPECT_TRUE(reader.leaveChunk());
}

// The next chunk would start at the header's position + 24 + size. A size of -24 gives a step of
// 0, -48 a step of 24 backwards, and 2 ends one byte past the single payload byte; the largest
// value would overflow the sum.
INSTANTIATE_TEST_SUITE_P(Ubf, UbfCorruptTest,
                         testing::Values(CorruptCase{"MinusHeader", -24, 1}, CorruptCase{"Backwards", -48, 1},
                                         CorruptCase{"PastRegion", 2, 1}, CorruptCase{"PastStream", 1 << 20, 1},
                                         CorruptCase{"Largest", std::numeric_limits<std::int64_t>::max(), 1},
                                         CorruptCase{"Smallest", std::numeric_limits<std::int64_t>::min(), -1},
                                         CorruptCase{"HugeCount", -24, std::numeric_limits<std::int32_t>::max()}));
} // namespace ubftest
