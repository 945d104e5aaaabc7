#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/** The UTF-8 and UTF-16 code-unit rules shared by the strict conversions of the string helpers and the forgiving
    ones of the tag readers; each caller decides what an invalid sequence means. Free functions, no state, any
    thread; appending allocates. */
namespace kelm::utf8
{
/** Decodes the code point starting at text[pos] (pos < text.size()) and advances pos past it. Strict: shortest
    form only, no surrogates, nothing above U+10FFFF. An invalid or truncated sequence returns false and leaves
    pos unchanged. */
bool decode(std::string_view text, std::size_t& pos, char32_t& codePoint);

/** Appends a code point (at most U+10FFFF) as one to four UTF-8 bytes. */
void append(std::string& out, char32_t codePoint);

/** Appends a code point (at most U+10FFFF) as one UTF-16 unit or a surrogate pair. */
void appendUtf16(std::u16string& out, char32_t codePoint);

inline bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}
inline bool isHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool isLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}
inline char32_t combineSurrogates(char32_t high, char32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
} // namespace kelm::utf8
