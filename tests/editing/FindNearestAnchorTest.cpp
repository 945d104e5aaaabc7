/*
 * Checks the search for the anchor nearest to a position on one side of it, with one parameterized
 * test run over a table of cases. A case gives the start positions, from which the test builds the
 * anchors in the same order, and names the expected one by its index. Results are compared as
 * pointers, so the test can tell which of two anchors with equal starts came back.
 */
#include "editing/visualizers/FindNearestAnchor.h"
#include "core/Anchor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelm::test::findnearestanchortest
{
namespace
{
struct AnchorCase
{
    std::string name;
    std::vector<std::int64_t> starts;
    std::int64_t position;
    // 0 looks before the position and 1 after it; the rows with 2 and -1 expect any other value to
    // find nothing.
    int direction;
    int expected; // index into starts, -1 for none
};

class FindNearestAnchorTest : public ::testing::TestWithParam<AnchorCase>
{
};

TEST_P(FindNearestAnchorTest, FindsTheNearestStartOnTheAskedSide)
{
    const auto& test = GetParam();
    AnchorList anchors;
    // Keeps the anchors in the order of starts, so that the expected index picks the very object
    // the search should return.
    std::vector<std::shared_ptr<Anchor>> made;
    for (const auto start : test.starts)
    {
        made.push_back(std::make_shared<Anchor>(AnchorType::Label, start, 0));
        anchors.push_back(made.back());
    }
    const auto found = findNearestAnchor(anchors, test.position, test.direction);
    if (test.expected < 0)
        EXPECT_EQ(found, nullptr);
    else
        EXPECT_EQ(found, made[static_cast<std::size_t>(test.expected)]);
}

// An anchor exactly at the position counts for neither side. The list need not be sorted: in
// "After", 120 stands last but is 20 away against 50 for 150, so index 4 wins. In "FarApart" the
// distance from INT64_MIN to 0 is 2^63, one more than a signed 64-bit integer can hold, so a plain
// signed subtraction would overflow.
INSTANTIATE_TEST_SUITE_P(Lists, FindNearestAnchorTest,
                         ::testing::Values(AnchorCase{"Empty", {}, 100, 0, -1},
                                           AnchorCase{"AllAtThePositionBefore", {100, 100}, 100, 0, -1},
                                           AnchorCase{"AllAtThePositionAfter", {100, 100}, 100, 1, -1},
                                           AnchorCase{"Before", {10, 90, 100, 150}, 100, 0, 1},
                                           AnchorCase{"After", {10, 90, 100, 150, 120}, 100, 1, 4},
                                           AnchorCase{"NoneBefore", {100, 150}, 100, 0, -1},
                                           AnchorCase{"NoneAfter", {10, 90}, 100, 1, -1},
                                           AnchorCase{"TieTakesTheEarlier", {50, 80, 80}, 100, 0, 1},
                                           AnchorCase{"TieAfterTakesTheEarlier", {130, 120, 120}, 100, 1, 1},
                                           AnchorCase{"OtherDirection", {10, 150}, 100, 2, -1},
                                           AnchorCase{"NegativeDirection", {10, 150}, 100, -1, -1},
                                           AnchorCase{"FarApart", {INT64_MIN, INT64_MAX}, 0, 0, 0}),
                         [](const auto& testInfo) { return testInfo.param.name; });
} // namespace
} // namespace kelm::test::findnearestanchortest
