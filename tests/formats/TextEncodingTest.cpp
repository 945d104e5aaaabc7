/*
 * Checks the conversions between UTF-8, UTF-16 and Latin-1: valid text comes back unchanged, while
 * input that is broken, or that the target cannot hold, gets a substitute character instead of an
 * error.
 */
#include "formats/TextEncoding.h"

#include <gtest/gtest.h>

namespace textencodingtest
{

namespace
{
using namespace kelm::files;

// U+FFFD in UTF-8. It is put in once per bad byte, not once per bad sequence.
const std::string replacement = "\xEF\xBF\xBD";

TEST(TextEncodingTest, SanitizeKeepsValidUtf8AndReplacesEachBadByte)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"Grüße ♪ 😀", "Grüße ♪ 😀"},
        {"a\xFF"
         "b",
         "a" + replacement + "b"},
        {"\xC0\xAF", replacement + replacement},                                     // overlong "/"
        {"\xED\xA0\x80", replacement + replacement + replacement},                   // encoded surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement}, // above U+10FFFF
        {"end\xE2\x82", "end" + replacement + replacement},                          // truncated
        {"\x80x", replacement + "x"},                                                // lone continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeUtf8(c.in), c.out) << c.in;
}

TEST(TextEncodingTest, Utf16ConversionsRoundTripAndNeverThrow)
{
    const std::string text = "Tïtle ♪ 😀";
    const std::u16string units = utf8ToUtf16(text);
    // Eight characters take one unit each and the emoji a surrogate pair: 8 + 2 = 10.
    EXPECT_EQ(units.size(), 10u);
    std::string le;
    for (const char16_t u : units)
    {
        le.push_back(static_cast<char>(u & 0xFF));
        le.push_back(static_cast<char>(u >> 8));
    }
    EXPECT_EQ(utf16ToUtf8(reinterpret_cast<const std::uint8_t*>(le.data()), le.size(), false), text);
    EXPECT_EQ(utf8ToUtf16("\xFF"), std::u16string(1, u'\xFFFD'));
    // A low surrogate (0xDC00, low byte first) with no high one before it.
    const std::uint8_t lowAlone[] = {0x00, 0xDC, 'a', 0};
    EXPECT_EQ(utf16ToUtf8(lowAlone, sizeof lowAlone, false), replacement + "a");
}

TEST(TextEncodingTest, Latin1BothWays)
{
    EXPECT_EQ(latin1ToUtf8("Caf\xE9"), "Café");
    // Latin-1 has no check mark, so a question mark takes its place.
    EXPECT_EQ(utf8ToLatin1("Café ✓"), "Caf\xE9 ?");
}
} // namespace
} // namespace textencodingtest
