/*
 * Pins down how anchors move, split, shrink and vanish when time is inserted or removed, and how a
 * list of them is written to a stream. The edit tests fill an AnchorSupport, apply one operation
 * and compare the resulting positions and lengths in list order, so a changed order fails as well.
 * The writing tests build the expected bytes by hand from GUIDs and fixed-width numbers, then
 * compare them with a memory stream's content. The last test repeats the writing on streams with
 * too little room.
 */
#include "core/Anchor.h"

#include "core/Guid.h"
#include "core/MemoryStream.h"
#include "tests/support/FullDiskStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace anchortest
{

namespace
{
using kelm::Anchor;
using kelm::AnchorSupport;
using kelm::AnchorType;

// Plain copy of an anchor's position and length, so that results can be compared by value while
// the lists themselves hold shared pointers.
struct Span
{
    std::int64_t position;
    std::int64_t length;
    bool operator==(const Span&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and prints readable ranges when
// a comparison fails.
std::ostream& operator<<(std::ostream& out, const Span& s)
{
    return out << "[" << s.position << ", +" << s.length << ")";
}

// The length decides the type: anything above zero becomes a region, zero a label. Tests that need
// another type build their anchor directly.
std::shared_ptr<Anchor> makeAnchor(std::int64_t position, std::int64_t length, const std::string& name = "a")
{
    auto anchor = std::make_shared<Anchor>(length > 0 ? AnchorType::RegionMarker : AnchorType::Label, position, length);
    anchor->setName(name);
    return anchor;
}

// Keeps the list's own order instead of sorting, so the expected lists also fix where new parts
// are placed.
std::vector<Span> spans(const AnchorSupport& support)
{
    std::vector<Span> result;
    for (const auto& a : support.anchors)
        result.push_back({a->getPosition(), a->getLength()});
    return result;
}

TEST(AnchorTest, SetStartKeepsEndAndSetEndKeepsStart)
{
    Anchor a(AnchorType::RegionMarker, 100, 50);
    a.setStart(120);
    EXPECT_EQ(a.getRange(), (std::pair<std::int64_t, std::int64_t>(120, 150)));
    // The end is 150, so a start of 200 is held back to 150 and the region becomes empty instead
    // of getting a negative length.
    a.setStart(200);
    EXPECT_EQ(a.getPosition(), 150);
    EXPECT_EQ(a.getLength(), 0);
    // The same from the other side: an end of 100 lies before the start at 150, so the length
    // stays 0.
    a.setEnd(100);
    EXPECT_EQ(a.getLength(), 0);
    a.setEnd(175);
    EXPECT_EQ(a.getEnd(), 175);
}

TEST(AnchorTest, TypeNamesAndRangeKinds)
{
    // Types are given as numbers so that values without a name can be tried too. 4 and 7 both give
    // an empty name, yet 4 counts as a range and 7 does not.
    const struct
    {
        int type;
        const char* name;
        bool range;
    } rows[] = {{0, "Label", false},
                {1, "Region marker", true},
                {2, "Sampler loop", true},
                {3, "Track split", false},
                {4, "", true},
                {7, "", false}};
    for (const auto& row : rows)
    {
        Anchor a(static_cast<AnchorType>(row.type), 0, 0);
        EXPECT_EQ(a.getTypeName(), row.name) << row.type;
        EXPECT_EQ(a.isRangeType(), row.range) << row.type;
    }
}

// One anchor before an edit and the list expected after it, which may be empty, moved or split in
// two. The insertion and the removal tests share it.
struct EditCase
{
    const char* what;
    Span before;
    std::vector<Span> after;
};

class AnchorInsertSpaceTest : public testing::TestWithParam<EditCase>
{
};

TEST_P(AnchorInsertSpaceTest, GapOf500At1000)
{
    AnchorSupport support;
    support.addAnchor(makeAnchor(GetParam().before.position, GetParam().before.length));
    // The arguments are a position and a length, so the gap covers 1000 to 1500.
    support.insertSpace(1000, 500);
    EXPECT_EQ(spans(support), GetParam().after);
}

// The straddling region runs from 900 to 1100. Its first 100 stay at 900 and the other 100 move to
// 1000 + 500 = 1500, and the moved part comes first in the list. A region that merely touches the
// gap with its end does not move, while one that starts there moves whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorInsertSpaceTest,
    testing::Values(EditCase{"point at gap moves", {1000, 0}, {{1500, 0}}},
                    EditCase{"point before stays", {999, 0}, {{999, 0}}},
                    EditCase{"straddling region splits, after part first", {900, 200}, {{1500, 100}, {900, 100}}},
                    EditCase{"region ending at gap stays", {800, 200}, {{800, 200}}},
                    EditCase{"region starting at gap moves whole", {1000, 50}, {{1500, 50}}}));

class AnchorRemoveRangeTest : public testing::TestWithParam<EditCase>
{
};

TEST_P(AnchorRemoveRangeTest, Range1000To2000)
{
    AnchorSupport support;
    support.addAnchor(makeAnchor(GetParam().before.position, GetParam().before.length));
    // Here the arguments are start and end, unlike the position and length that insertSpace takes.
    support.removeRange(1000, 2000);
    EXPECT_EQ(spans(support), GetParam().after);
}

// Points on either border are dropped, so 2000 goes while 2001 moves to 1001. A region from 1500
// to 3000 keeps only 2000 to 3000, which then moves back by 1000 to start at 1000. One from 500 to
// 2500 loses the 1000 in its middle and remains a single region.
INSTANTIATE_TEST_SUITE_P(Cases, AnchorRemoveRangeTest,
                         testing::Values(EditCase{"point at start dropped", {1000, 0}, {}},
                                         EditCase{"point inside dropped", {1500, 0}, {}},
                                         EditCase{"point at end dropped", {2000, 0}, {}},
                                         EditCase{"point after moves back", {2001, 0}, {{1001, 0}}},
                                         EditCase{"point before stays", {999, 0}, {{999, 0}}},
                                         EditCase{"region over start is cut", {500, 1000}, {{500, 500}}},
                                         EditCase{"region over end keeps its tail", {1500, 1500}, {{1000, 1000}}},
                                         EditCase{"covering region shrinks", {500, 2000}, {{500, 1000}}}));

// Both halves must be new objects, since the original may still be held elsewhere: here it keeps
// its length of 200 after the split.
TEST(AnchorSupportTest, SplitPartsAreIndependentCopiesWithTheName)
{
    AnchorSupport support;
    auto original = makeAnchor(900, 200, "verse");
    support.addAnchor(original);
    support.insertSpace(1000, 500);
    ASSERT_EQ(support.anchors.size(), 2u);
    for (const auto& a : support.anchors)
    {
        EXPECT_NE(a.get(), original.get());
        EXPECT_EQ(a->getName(), "verse");
        EXPECT_EQ(a->getType(), AnchorType::RegionMarker);
    }
    EXPECT_EQ(original->getLength(), 200);
}

TEST(AnchorSupportTest, CopyRegionsInRangeClipsRegionsAndSkipsPoints)
{
    AnchorSupport source;
    source.addAnchor(makeAnchor(500, 1000));
    source.addAnchor(makeAnchor(1200, 0));
    source.addAnchor(makeAnchor(2000, 500));
    source.addAnchor(makeAnchor(1100, 300));
    AnchorSupport target;
    // The first number is added to the copied positions, the other two bound the range. The region
    // from 500 to 1500 is clipped to 1000 to 1500 and lands at 0; the one at 2000 starts where the
    // range ends and is left out.
    source.copyRegionsInRange(target, -1000, 1000, 2000);
    EXPECT_EQ(spans(target), (std::vector<Span>{{0, 500}, {100, 300}}));
    EXPECT_NE(target.anchors.front().get(), source.anchors.front().get());
}

TEST(AnchorSupportTest, CopyAnchorsToAppendsMovedDeepCopies)
{
    AnchorSupport source;
    source.addAnchor(makeAnchor(10, 0, "x"));
    // Source and target are the same list, so the copying must not go on to the entries it has
    // just appended. One anchor at 10 gives exactly one more at 15.
    source.copyAnchorsTo(source, 5);
    EXPECT_EQ(spans(source), (std::vector<Span>{{10, 0}, {15, 0}}));
    EXPECT_NE(source.anchors.front().get(), source.anchors.back().get());
    EXPECT_EQ(source.anchors.back()->getName(), "x");
}

TEST(AnchorSupportTest, PositionsAreSortedUniqueStartsAndRegionEnds)
{
    AnchorSupport support;
    support.addAnchor(makeAnchor(100, 0));
    support.addAnchor(makeAnchor(100, 200));
    support.addAnchor(makeAnchor(50, 0));
    // The label and the region that both start at 100 give one entry; the region adds its end, 100
    // + 200 = 300.
    EXPECT_EQ(support.getAnchorPositions(), (std::set<std::int64_t>{50, 100, 300}));
}

TEST(AnchorSupportTest, RemoveAnchorRemovesEveryEntryOfThatObject)
{
    AnchorSupport support;
    auto twice = makeAnchor(1, 0);
    auto other = makeAnchor(2, 0);
    support.addAnchor(twice);
    support.addAnchor(other);
    support.addAnchor(twice);
    support.removeAnchor(twice);
    ASSERT_EQ(support.anchors.size(), 1u);
    EXPECT_EQ(support.anchors.front(), other);
    // An equal anchor that is a different object removes nothing: the match is by identity, not by
    // position or name.
    support.removeAnchor(makeAnchor(1, 0));
    EXPECT_EQ(support.anchors.size(), 1u);
}

TEST(AnchorSupportTest, AnchorsOfTypesKeepListOrderAndShareObjects)
{
    AnchorSupport support;
    auto loop = std::make_shared<Anchor>(AnchorType::SamplerLoop, 5, 10);
    auto label = std::make_shared<Anchor>(AnchorType::Label, 1, 0);
    auto split = std::make_shared<Anchor>(AnchorType::TrackSplit, 0, 0);
    auto region = std::make_shared<Anchor>(AnchorType::RegionMarker, 3, 4);
    for (const auto& a : {loop, label, split, region})
        support.addAnchor(a);
    // The numbers are the values of Label and RegionMarker. The result follows the list, where the
    // label was added before the region, and holds the same objects rather than copies.
    const auto found = support.getAnchorsOfTypes({0, 1});
    EXPECT_EQ(found, (kelm::AnchorList{label, region}));
}

std::vector<unsigned char> writtenBytes(const AnchorSupport& support)
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    EXPECT_TRUE(support.writeAnchors(stream));
    const auto data = stream->toVector();
    return {data.begin(), data.end()};
}

// Uses the project's own GUID conversion, so these tests fix which GUIDs are written and where,
// not their byte layout.
void appendGuid(std::vector<unsigned char>& out, const char* text)
{
    const auto bytes = kelm::Guid::fromString(text).toBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Copies the value as it lies in memory, so the expected bytes follow the machine's byte order.
// Callers name the type, because its size decides how many bytes are appended.
template <typename T>
void appendValue(std::vector<unsigned char>& out, T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

// Marks a list chunk at both levels: the outer list of anchors and the nested list that each
// anchor is written as.
constexpr const char* listGuid = "{3CD5023F-E5D9-4576-901F-9211E77F7273}";
constexpr const char* anchorListType = "{E17732CF-BEC6-4ED5-8B37-4A1BFE747DD8}";

TEST(AnchorSupportTest, EmptyListWritesMagicAndOneEmptyListChunk)
{
    std::vector<unsigned char> expected = {'U', 'B', 'R', 'F'};
    appendGuid(expected, listGuid);
    // The size counts only what follows it: 16 bytes of list type and 4 of count. With the magic,
    // the chunk GUID and the size itself that makes 4 + 16 + 8 + 20 = 48.
    appendValue<std::int64_t>(expected, 20);
    appendGuid(expected, anchorListType);
    appendValue<std::int32_t>(expected, 0);
    EXPECT_EQ(writtenBytes(AnchorSupport()), expected);
    EXPECT_EQ(expected.size(), 48u);
}

TEST(AnchorSupportTest, WritesRecordAndPresentPropertiesPerAnchor)
{
    AnchorSupport support;
    // The position needs more than 32 bits, and its bytes all differ, so a shortened or reordered
    // number would be noticed.
    auto loop = std::make_shared<Anchor>(AnchorType::SamplerLoop, 0x0102030405LL, 7);
    loop->setName("ab");
    loop->setInt(Anchor::playCountProperty, 3);
    support.addAnchor(loop);

    std::vector<unsigned char> anchorPayload;
    appendGuid(anchorPayload, "{91871534-BB3B-44E7-BA73-8235F1A84A59}");
    appendValue<std::int32_t>(anchorPayload, 3);
    appendGuid(anchorPayload, "{8557D8BF-E084-46E0-9A97-2C083FE88B25}");
    // The record holds a 2-byte type and two 8-byte numbers, position and length: 2 + 8 + 8 = 18.
    appendValue<std::int64_t>(anchorPayload, 18);
    appendValue<std::int16_t>(anchorPayload, 2);
    appendValue<std::int64_t>(anchorPayload, 0x0102030405LL);
    appendValue<std::int64_t>(anchorPayload, 7);
    appendGuid(anchorPayload, "{8D11AD36-A391-4DF9-929A-1FE8D8FD5192}");
    // The name is stored as bare characters; its length is known only from the chunk size, with no
    // terminator.
    appendValue<std::int64_t>(anchorPayload, 2);
    anchorPayload.push_back('a');
    anchorPayload.push_back('b');
    appendGuid(anchorPayload, "{D556DE50-9665-4391-9FC4-51D75C8D9F7B}");
    appendValue<std::int64_t>(anchorPayload, 4);
    appendValue<std::int32_t>(anchorPayload, 3);

    std::vector<unsigned char> expected = {'U', 'B', 'R', 'F'};
    appendGuid(expected, listGuid);
    // 20 covers the list type and count, 24 the nested chunk's GUID and size. The payload is 20 +
    // 42 + 26 + 28 = 116 bytes, so 160 is written here.
    appendValue<std::int64_t>(expected, static_cast<std::int64_t>(20 + 24 + anchorPayload.size()));
    appendGuid(expected, anchorListType);
    appendValue<std::int32_t>(expected, 1);
    appendGuid(expected, listGuid);
    appendValue<std::int64_t>(expected, static_cast<std::int64_t>(anchorPayload.size()));
    expected.insert(expected.end(), anchorPayload.begin(), anchorPayload.end());
    EXPECT_EQ(writtenBytes(support), expected);
}

// Every write result used to be ignored and true returned, so the clip renamed a truncated state file over the
// good one when the disk filled while its anchors were written.
TEST(AnchorSupportTest, DiskFullAnywhereInTheListIsReported)
{
    AnchorSupport support;
    for (int i = 0; i < 3; ++i)
    {
        auto anchor = std::make_shared<Anchor>(AnchorType::SamplerLoop, 1000 * i, 10);
        anchor->setName("loop " + std::to_string(i));
        anchor->setInt(Anchor::playCountProperty, i);
        support.addAnchor(anchor);
    }
    // The full size is measured instead of written down, so the loop still covers each possible
    // cut when the format grows.
    const auto whole = static_cast<std::int64_t>(writtenBytes(support).size());
    for (std::int64_t capacity = 0; capacity < whole; ++capacity)
        EXPECT_FALSE(support.writeAnchors(std::make_shared<kelm::test::FullDiskStream>(capacity)))
            << "room for " << capacity << " of " << whole << " bytes";
    // Exactly enough room must succeed, which shows that the failures above came from the missing
    // bytes alone.
    EXPECT_TRUE(support.writeAnchors(std::make_shared<kelm::test::FullDiskStream>(whole)));
}
} // namespace
} // namespace anchortest
