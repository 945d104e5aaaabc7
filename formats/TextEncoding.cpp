#include "formats/TextEncoding.h"

namespace kelm::files
{
namespace
{
constexpr char32_t replacementCharacter = 0xFFFD;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

/** Decodes the code point at pos and advances past it; an invalid sequence yields U+FFFD and advances by one
    byte, so the bytes after a broken lead are looked at again. */
char32_t decodeUtf8(std::string_view text, std::size_t& pos)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80)
    {
        ++pos;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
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
    {
        ++pos;
        return replacementCharacter;
    }
    if (pos + static_cast<std::size_t>(extra) >= text.size())
    {
        ++pos;
        return replacementCharacter;
    }
    for (int i = 1; i <= extra; ++i)
    {
        const unsigned char next = byteAt(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80)
        {
            ++pos;
            return replacementCharacter;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    {
        ++pos;
        return replacementCharacter;
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return c;
}
} // namespace

std::string latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1)
        appendUtf8(out, static_cast<unsigned char>(ch));
    return out;
}

std::string utf16ToUtf8(const std::uint8_t* bytes, std::size_t byteCount, bool bigEndian)
{
    const std::size_t units = byteCount / 2;
    const auto unitAt = [&](std::size_t i) -> char16_t
    {
        const std::uint8_t a = bytes[2 * i];
        const std::uint8_t b = bytes[2 * i + 1];
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i)
    {
        const char16_t unit = unitAt(i);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units)
        {
            const char16_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? replacementCharacter : unit);
    }
    return out;
}

std::string sanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        appendUtf8(out, decodeUtf8(text, pos));
    return out;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
    {
        const char32_t c = decodeUtf8(text, pos);
        if (c >= 0x10000)
        {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(c));
    }
    return out;
}

std::string utf8ToLatin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
    {
        const char32_t c = decodeUtf8(text, pos);
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}
} // namespace kelm::files
