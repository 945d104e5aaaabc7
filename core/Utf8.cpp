/*
 * Converts between code points and their UTF-8 or UTF-16 units. Decoding takes length and payload
 * bits from the lead byte, folds in the continuation bytes and sets its outputs only once the
 * value passes. The append functions pick the length by magnitude and check nothing, so callers
 * must keep to the range.
 */
#include "core/Utf8.h"

namespace kelm::utf8
{
bool decode(std::string_view text, std::size_t& pos, char32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
    {
        codePoint = lead;
        ++pos;
        return true;
    }

    std::size_t extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        extra = 1;
        c = lead & 0x1F;
        minimum = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        c = lead & 0x0F;
        minimum = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        extra = 3;
        c = lead & 0x07;
        minimum = 0x10000;
    }
    else
        return false;

    if (text.size() - pos <= extra)
        return false;
    for (std::size_t i = 1; i <= extra; ++i)
    {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        c = c << 6 | (next & 0x3F);
    }
    // Catches what the lead byte lets through, such as E0 80 80 (overlong) or F4 90 80 80
    // (0x110000).
    if (c < minimum || c > 0x10FFFF || isSurrogate(c))
        return false;
    codePoint = c;
    pos += extra + 1;
    return true;
}

void append(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000)
        out += static_cast<char16_t>(c);
    else
    {
        // U+1F600 leaves 0xF600 after the subtraction, giving D83D and DE00.
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}
} // namespace kelm::utf8
