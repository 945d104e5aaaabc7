/*
 * Covers three groups of string helpers: conversion between UTF-8, UTF-16 and wide strings, error
 * texts made from status codes, and a stream buffer that passes its text on in messages. The
 * conversions are strict, so malformed input throws std::range_error in either direction instead
 * of being replaced. The stream tests collect the messages through a callback and check where one
 * ends and the next begins.
 */
#include "core/StringHelpers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace stringhelperstest
{

using namespace kelm;

TEST(StringHelpersTest, Utf8AndUtf16RoundTripIncludingSurrogatePairs)
{
    // "aé€𝄞": one, two, three and four UTF-8 bytes; the last needs a surrogate pair.
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
    const std::u16string utf16 = u"a\u00E9\u20AC\U0001D11E";
    EXPECT_EQ(toUtf16String(utf8), utf16);
    // The first three characters take one unit each and the last takes two, 3 + 2 = 5.
    EXPECT_EQ(utf16.size(), 5u);
    EXPECT_EQ(toUtf8String(utf16), utf8);
    EXPECT_EQ(toWideString(utf8), L"a\u00E9\u20AC\U0001D11E");
    EXPECT_EQ(toUtf8String(std::wstring_view(L"a\u00E9\u20AC\U0001D11E")), utf8);
    EXPECT_EQ(toWideString(""), L"");
    // The explicit length carries the zero in the middle; without it both literals would end after
    // the "a" and the test would prove nothing.
    EXPECT_EQ(toUtf16String(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

class InvalidUtf8Test : public testing::TestWithParam<std::string>
{
};

TEST_P(InvalidUtf8Test, ThrowsRangeError)
{
    // Both decoders get each bad input, so that neither can be laxer than the other.
    EXPECT_THROW(toUtf16String(GetParam()), std::range_error);
    EXPECT_THROW(toWideString(GetParam()), std::range_error);
}

INSTANTIATE_TEST_SUITE_P(StringHelpersTest, InvalidUtf8Test,
                         testing::Values(std::string("\x80"),             // lone continuation byte
                                         std::string("a\xC3"),            // truncated sequence
                                         std::string("\xC0\xAF"),         // overlong '/'
                                         std::string("\xED\xA0\x80"),     // encoded surrogate
                                         std::string("\xF4\x90\x80\x80"), // above U+10FFFF
                                         std::string("\xC3\x41")));       // bad continuation

TEST(StringHelpersTest, UnpairedSurrogatesThrowRangeError)
{
    // A high surrogate at the end of the text, a low one with nothing before it, and a high one
    // followed by an ordinary letter.
    for (const std::u16string& bad : {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)),
                                      std::u16string{char16_t(0xD800), u'a'}})
        EXPECT_THROW(toUtf8String(bad), std::range_error);
    // Needs a wchar_t wider than 16 bits, as on Linux: 0x110000 is one past the last code point.
    // 0xDFFF below fits the range but is the last of the surrogates.
    EXPECT_THROW(toUtf8String(std::wstring(1, wchar_t(0x110000))), std::range_error);
    EXPECT_THROW(toUtf8String(std::wstring(1, wchar_t(0xDFFF))), std::range_error);
}

struct StatusCase
{
    StatusCode code;
    const char* ending;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.ending;
}

class StatusErrorTest : public testing::TestWithParam<StatusCase>
{
};

TEST_P(StatusErrorTest, FailureTextEndsWithTheCodeInLowercaseHex)
{
    try
    {
        throwIfFailed(GetParam().code);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        const std::string text = e.what();
        const std::string ending = GetParam().ending;
        EXPECT_EQ(text.rfind("COM exception: ", 0), 0u) << text;
        ASSERT_GE(text.size(), ending.size());
        EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
        // This is the character just before the parenthesis; the description in front of the code
        // must not end in a blank. Its wording is left open here and pinned for one code in the
        // next test.
        EXPECT_NE(text[text.size() - ending.size() - 1], ' ') << "no blank before (0x";
    }
}

INSTANTIATE_TEST_SUITE_P(StringHelpersTest, StatusErrorTest,
                         testing::Values(StatusCase{status::fail, "(0x80004005)"},
                                         StatusCase{status::outOfMemory, "(0x8007000e)"},
                                         StatusCase{static_cast<StatusCode>(0x80001234u), "(0x80001234)"}));

TEST(StringHelpersTest, SuccessCodesDoNotThrow)
{
    // The failing codes above all have the top bit set; 0 and 1 do not, so a nonzero code alone is
    // no failure.
    EXPECT_NO_THROW(throwIfFailed(0));
    EXPECT_NO_THROW(throwIfFailed(1));
    EXPECT_EQ(makeStatusErrorText(status::fail), "COM exception: Unspecified error(0x80004005)");
}

TEST(StringHelpersTest, DebugBufferSendsFull256CharacterMessagesThenTheRestOnFlush)
{
    std::vector<std::string> messages;
    // The callback copies the text into a string, because a string_view owns nothing and the
    // buffer goes on to take new characters. The buffer is declared before the stream, which keeps
    // a pointer to it.
    OutputDebugStringBuf<char> buffer([&](std::string_view text) { messages.emplace_back(text); });
    std::ostream stream(&buffer);

    stream << std::string(300, 'x');
    // Of the 300 characters, 256 go out as soon as the buffer runs over; the other 44 wait for the
    // flush.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size(), 256u);

    stream.flush();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].size(), 44u);

    stream.flush();
    EXPECT_EQ(messages.size(), 2u) << "an empty flush sends nothing";
}

TEST(StringHelpersTest, WideDebugBufferSendsUtf8)
{
    std::vector<std::string> messages;
    OutputDebugStringBuf<wchar_t> buffer([&](std::string_view text) { messages.emplace_back(text); });
    std::wostream stream(&buffer);
    // Three wide characters become five bytes, as each accented letter takes two in UTF-8, and
    // they arrive as one message.
    stream << L"\u00E9t\u00E9" << std::flush;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "\xC3\xA9t\xC3\xA9");
}
} // namespace stringhelperstest
