/*
 * Checks the conversion of Guid between text and its 16-byte form, and which texts the parser
 * accepts.
 */
#include "core/Guid.h"

#include <gtest/gtest.h>

namespace guidtest
{

using kelm::Guid;

TEST(GuidTest, FirstThreeFieldsAreLittleEndianInTheByteForm)
{
    const Guid g = Guid::fromString("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // The first three groups are reversed, so 00112233 becomes 33 22 11 00, while the last eight
    // bytes keep the order of the text.
    const std::array<std::uint8_t, 16> expected{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(g.toBytes(), expected);
    EXPECT_EQ(Guid::fromBytes(expected), g);
    EXPECT_EQ(g.toString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

TEST(GuidTest, ParseAcceptsOnlyWellFormedText)
{
    // Braces are optional and lower case is accepted.
    EXPECT_TRUE(Guid::parse("00112233-4455-6677-8899-aabbccddeeff").has_value());
    // These include a missing digit, a G as the last digit, a wrong separator and an unclosed
    // brace.
    for (const char* bad : {"", "{}", "{00112233-4455-6677-8899-AABBCCDDEEF}", "{00112233-4455-6677-8899-AABBCCDDEEFG}",
                            "{00112233+4455-6677-8899-AABBCCDDEEFF}", "{00112233-4455-6677-8899-AABBCCDDEEFF"})
        EXPECT_FALSE(Guid::parse(bad).has_value()) << bad;
    EXPECT_THROW(Guid::fromString("nope"), std::invalid_argument);
}
} // namespace guidtest
