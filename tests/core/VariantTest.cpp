/*
 * Puts values of many types into a Variant and checks their text and byte forms, typed access and
 * copying. The type a Variant holds decides how fromString and fromBytes read their input, so the
 * tests first construct one with a value of the wanted type and then parse into it. Copies refer
 * to one shared payload, which matters wherever a value is changed through get. The last test
 * covers conversion between Range types on its own.
 */
#include "core/Variant.h"
#include "core/Range.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varianttest
{

using kelm::Variant;

namespace
{
enum class Colour : int
{
    red = 1,
    blue = 7
};

struct TextCase
{
    Variant value;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

std::vector<unsigned char> bytesOf(const Variant& v)
{
    const auto b = v.toBytes();
    return {b.begin(), b.end()};
}
} // namespace

class VariantTextFormTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(VariantTextFormTest, PrintsTheExpectedText)
{
    EXPECT_EQ(GetParam().value.toString(), GetParam().text);
}

// Floating-point values print with six decimals and no exponent, enums as their number and bools
// as 1 or 0. A Range and an empty Variant have no text form and give an empty string.
INSTANTIATE_TEST_SUITE_P(
    VariantTest, VariantTextFormTest,
    testing::Values(TextCase{Variant(-42), "-42"}, TextCase{Variant(true), "1"}, TextCase{Variant(false), "0"},
                    TextCase{Variant(0.1f), "0.100000"}, TextCase{Variant(2.5), "2.500000"},
                    TextCase{Variant(short(-7)), "-7"}, TextCase{Variant(Colour::blue), "7"},
                    TextCase{Variant(10'000'000'000ull), "10000000000"},
                    TextCase{Variant(-9'223'372'036'854'775'807ll - 1), "-9223372036854775808"},
                    TextCase{Variant(std::string("a b")), "a b"}, TextCase{Variant("literal"), "literal"},
                    TextCase{Variant(1e20), "100000000000000000000.000000"},
                    TextCase{Variant(kelm::types::Range<double>{1.0, 2.0}), ""}, TextCase{Variant(), ""}));

TEST(VariantTest, TextReadsBackWithTheParseRules)
{
    Variant b(false);
    // A bool is parsed as a number, and 2 counts as true because it is not zero.
    b.fromString("2");
    EXPECT_TRUE(b.get<bool>());

    Variant s(short(0));
    // 70000 - 65536 leaves 4464, with no exception for the overflow.
    s.fromString("70000"); // 32-bit parse, then truncated to 16 bits
    EXPECT_EQ(s.get<short>(), short(70000 - 65536));

    Variant i(0);
    // Leading blanks are skipped and parsing stops at the first character that is not a digit.
    // Text without any leading number throws invalid_argument, a number too large for the type
    // out_of_range.
    i.fromString("  12abc");
    EXPECT_EQ(i.get<int>(), 12);
    EXPECT_THROW(i.fromString("abc"), std::invalid_argument);
    EXPECT_THROW(i.fromString("3000000000"), std::out_of_range);
    EXPECT_EQ(i.get<int>(), 12) << "a failed parse keeps the old value";

    Variant f(0.0f);
    f.fromString("0.25");
    EXPECT_EQ(f.get<float>(), 0.25f);

    Variant e(Colour::red);
    e.fromString("7");
    EXPECT_EQ(e.get<Colour>(), Colour::blue);

    Variant text(std::string("old"));
    text.fromString("new");
    EXPECT_EQ(text.get<std::string>(), "new");
}

// A 64-bit value above 2^31 used to be written in full but read back with a 32-bit
// parse, so saving and loading it failed.
TEST(VariantTest, SixtyFourBitValuesRoundTripThroughText)
{
    // The values lie on both sides of the 32-bit limit and end at the largest unsigned 64-bit
    // number.
    for (unsigned long long value : {0ull, 2'147'483'647ull, 10'000'000'000ull, 18'446'744'073'709'551'615ull})
    {
        Variant v(value);
        Variant back(0ull);
        back.fromString(v.toString());
        EXPECT_EQ(back.get<unsigned long long>(), value);
    }
    // The smallest value is written as a subtraction because its magnitude alone does not fit a
    // long long literal.
    for (long long value : {-9'223'372'036'854'775'807ll - 1, -5'000'000'000ll, -1ll, 9'223'372'036'854'775'807ll})
    {
        Variant v(value);
        Variant back(0ll);
        back.fromString(v.toString());
        EXPECT_EQ(back.get<long long>(), value);
    }

    // Values in the 32-bit range read as before: a negative one sign-extends.
    Variant u(0ull);
    u.fromString("-1");
    EXPECT_EQ(u.get<unsigned long long>(), ~0ull);
    // 2^64 is one above the unsigned maximum, and the next text is one below -2^63, the lowest
    // negative number accepted.
    EXPECT_THROW(u.fromString("18446744073709551616"), std::out_of_range);
    EXPECT_THROW(u.fromString("-9223372036854775809"), std::out_of_range);
    Variant ll(0ll);
    EXPECT_THROW(ll.fromString("9223372036854775808"), std::out_of_range);
}

TEST(VariantTest, ByteFormsAreTheInMemoryLittleEndianBytes)
{
    using Bytes = std::vector<unsigned char>;
    EXPECT_EQ(bytesOf(Variant(std::string("abc"))), (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(bytesOf(Variant(short(258))), (Bytes{0x02, 0x01}));
    EXPECT_EQ(bytesOf(Variant(1)), (Bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytesOf(Variant(true)), (Bytes{0x01}));
    // 1.0f has the bit pattern 0x3F800000, stored lowest byte first.
    EXPECT_EQ(bytesOf(Variant(1.0f)), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(bytesOf(Variant(258ll)), (Bytes{0x02, 0x01, 0, 0, 0, 0, 0, 0}));
    // A shared pointer has no byte form, so the result is empty, the same as for a Variant without
    // a value.
    EXPECT_TRUE(Variant(std::make_shared<int>(3)).toBytes().empty());
    EXPECT_TRUE(Variant().toBytes().empty());
}

TEST(VariantTest, BytesReadBackOnlyAtTheValuesSize)
{
    Variant v(0);
    v.fromBytes(Variant(123456).toBytes());
    EXPECT_EQ(v.get<int>(), 123456);
    // Fewer bytes than the value used to be copied over it anyway (reading past the input).
    EXPECT_THROW(v.fromBytes(std::vector<char>{1, 2}), std::invalid_argument);
    // The size is checked before anything is copied, so the refused call leaves the old value
    // whole.
    EXPECT_EQ(v.get<int>(), 123456);

    Variant s{std::string()};
    // A string takes its length from the input, so no size check applies to it.
    s.fromBytes({'x', 'y'});
    EXPECT_EQ(s.get<std::string>(), "xy");

    Variant object(kelm::types::Range<long long>{1, 2});
    // A Range can be read from neither bytes nor text: both calls do nothing and do not throw.
    object.fromBytes({1, 2, 3});
    object.fromString("5");
    EXPECT_EQ(object.get<kelm::types::Range<long long>>(), (kelm::types::Range<long long>{1, 2}));
}

TEST(VariantTest, GetOfAnotherTypeThrowsInvalidType)
{
    const Variant i(5);
    try
    {
        i.get<float>();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
    // The type must match exactly; no conversion is tried, not even from int to unsigned int.
    EXPECT_THROW(i.get<unsigned int>(), std::runtime_error);
    EXPECT_THROW(Variant().get<int>(), std::runtime_error);
    EXPECT_TRUE(i.is<int>());
    EXPECT_FALSE(i.is<long>());
}

TEST(VariantTest, CopiesShareOnePayload)
{
    Variant a(1);
    const Variant b = a;
    // get returns a reference into the shared payload, so writing through a also changes what b
    // reads.
    a.get<int>() = 9;
    EXPECT_EQ(b.get<int>(), 9);
    a = Variant(2);
    EXPECT_EQ(b.get<int>(), 9) << "assigning a new value replaces the handle, not the payload";
}

TEST(VariantTest, RangeConvertsMemberByMember)
{
    const kelm::types::Range<double> d{1.75, -2.5};
    const kelm::types::Range<long long> l = d;
    // Conversion cuts toward zero, so 1.75 becomes 1 and -2.5 becomes -2, not -3. Each end
    // converts alone, and a start above the end is kept as it is.
    EXPECT_EQ(l.start, 1);
    EXPECT_EQ(l.end, -2);
}
} // namespace varianttest
