/*
 * Pins down how the integer at the start of a text is read: what follows the number is ignored,
 * and text without one gives zero.
 */
#include "ui/Strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kelm::test::stringstest
{
namespace
{
TEST(StringsTest, ReadsTheLeadingIntegerAndSaturatesAtThe64BitRange)
{
    constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
    constexpr auto minimum = std::numeric_limits<std::int64_t>::min();
    // A sign counts only directly before a digit, so "- 3" gives 0. The rows at each limit differ
    // by one: 9223372036854775807 fits exactly, while 9223372036854775808 is held at the maximum.
    const std::pair<const char*, std::int64_t> rows[] = {
        {"1.5", 1},
        {"abc", 0},
        {" -5", -5},
        {"+7s", 7},
        {"", 0},
        {"\t42", 42},
        {"- 3", 0},
        {"--3", 0},
        {"007", 7},
        {"9223372036854775807", maximum},
        {"9223372036854775808", maximum},
        {"-9223372036854775808", minimum},
        {"-9223372036854775809", minimum},
        {"99999999999999999999999", maximum},
        {"-99999999999999999999999", minimum},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(ui::readLeadingInteger(text), expected) << text;
}
} // namespace
} // namespace kelm::test::stringstest
