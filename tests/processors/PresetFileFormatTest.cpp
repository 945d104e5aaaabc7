/*
 * Checks the text forms a preset file stores: numbers written with a fixed count of decimals,
 * numbers read back leniently, and bytes packed into printable characters behind a byte count.
 * Tables of rows feed the parameterised tests, so a new case needs just a row. A last test sends
 * generated bytes through both binary functions and compares the result with the input.
 */
#include "processors/PresetFileFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelm::test::presetfileformattest
{
namespace
{
using namespace kelm::presets;

struct ValueTextCase
{
    double value;
    const char* text;
};

class PresetValueTextTest : public testing::TestWithParam<ValueTextCase>
{
};

// The float rows are widened to double first, so the text shows the digits of the nearest float:
// 0.1f gives 0.10000000149011611938. NaN is written as zero, which keeps the file readable as
// numbers.
TEST_P(PresetValueTextTest, HasTwentyDecimalsAndAPoint)
{
    EXPECT_EQ(formatPresetValue(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, PresetValueTextTest,
                         testing::Values(ValueTextCase{0.1f, "0.10000000149011611938"},
                                         ValueTextCase{-20.0f, "-20.00000000000000000000"},
                                         ValueTextCase{0.0, "0.00000000000000000000"},
                                         ValueTextCase{1.0e6f, "1000000.00000000000000000000"},
                                         ValueTextCase{-0.001f, "-0.00100000004749745131"},
                                         ValueTextCase{std::nan(""), "0.00000000000000000000"}));

struct ParseCase
{
    const char* text;
    double value;
    std::int64_t integer;
};

class PresetNumberParseTest : public testing::TestWithParam<ParseCase>
{
};

// Each text goes through both parsers, which stop at different places. " +2.5e1" is 25 as a value
// but 2 as an integer, because the integer parser ends at the point. "1e400" overflows to infinity
// as a value and is 1 as an integer, while twenty nines clamp to the largest 64-bit integer.
TEST_P(PresetNumberParseTest, ReadsTheLeadingNumberOrZero)
{
    EXPECT_EQ(parsePresetValue(GetParam().text), GetParam().value);
    EXPECT_EQ(parsePresetInteger(GetParam().text), GetParam().integer);
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(Rows, PresetNumberParseTest,
                         testing::Values(ParseCase{"0.5", 0.5, 0}, ParseCase{" +2.5e1", 25.0, 2},
                                         ParseCase{"-20.00000000000000000000", -20.0, -20},
                                         ParseCase{"12abc", 12.0, 12}, ParseCase{"abc", 0.0, 0}, ParseCase{"", 0.0, 0},
                                         ParseCase{"nan", 0.0, 0}, ParseCase{"0,5", 0.0, 0},
                                         ParseCase{"1e400", infinity, 1}, ParseCase{"-1e400", -infinity, -1},
                                         ParseCase{"99999999999999999999", 1e20, largest},
                                         ParseCase{"-99999999999999999999", -1e20, smallest}));

TEST(BinaryTextTest, EncodesTheExamples)
{
    EXPECT_EQ(encodeBinaryText("abc", 3), "3.gI1X");
    EXPECT_EQ(encodeBinaryText(nullptr, 0), "0.");
}

struct DecodeCase
{
    const char* text;
    std::string bytes;
};

class BinaryTextDecodeTest : public testing::TestWithParam<DecodeCase>
{
};

// Characters outside the alphabet, such as spaces, line breaks, "-" and "*", are skipped. A
// missing or negative count gives no bytes. With the count 2147483648, the two characters of "gI"
// hold 12 bits, so two bytes come out and the second has just its low four bits filled.
TEST_P(BinaryTextDecodeTest, ReadsOnlyWhatTheCharactersHold)
{
    const juce::MemoryBlock block = decodeBinaryText(GetParam().text);
    EXPECT_EQ(std::string(static_cast<const char*>(block.getData()), block.getSize()), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BinaryTextDecodeTest,
    testing::Values(DecodeCase{"3.gI1X", "abc"}, DecodeCase{"0.", ""}, DecodeCase{"3.g I1X", "abc"},
                    DecodeCase{"3.g\nI-1*X", "abc"}, DecodeCase{"gI1X", ""}, DecodeCase{"-5.gI1X", ""},
                    DecodeCase{"2.gI1X", "ab"},
                    // Counts beyond what the characters fill are cut: no gigabytes for a few bytes of text.
                    DecodeCase{"4.gI1X", "abc"}, DecodeCase{"99999999999999999999999.gI1X", "abc"},
                    DecodeCase{"2147483648.gI", "a\x02"}, DecodeCase{"5.", ""}));

TEST(BinaryTextTest, EveryByteValueRoundTrips)
{
    // Steps of 13 pass through all three remainders of size modulo 3, so the last character is
    // tested full and partly filled.
    for (std::size_t size = 0; size <= 260; size += 13)
    {
        std::string bytes(size, '\0');
        // 97 is odd, so 256 consecutive positions give 256 different bytes; the largest size, 260,
        // therefore covers every byte value.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 97 + size) & 0xFF);
        const juce::String text = encodeBinaryText(bytes.data(), bytes.size());
        // Six bits fit in a character, rounded up: 13 bytes are 104 bits, and (104 + 5) / 6 gives
        // 18 characters.
        EXPECT_EQ(text.fromFirstOccurrenceOf(".", false, false).length(), static_cast<int>((size * 8 + 5) / 6));
        const juce::MemoryBlock block = decodeBinaryText(text);
        EXPECT_EQ(std::string(static_cast<const char*>(block.getData()), block.getSize()), bytes) << size;
    }
}
} // namespace
} // namespace kelm::test::presetfileformattest
