/*
 * Converts tag text between Latin-1, UTF-8 and UTF-16 without failing on broken input. The
 * functions that take UTF-8 share one loop: decodeUtf8 yields a code point and moves pos, and the
 * result is appended in the target encoding until pos reaches the end. Latin-1 input is walked by
 * byte and UTF-16 input by code unit.
 */
#include "formats/TextEncoding.h"

#include "core/Utf8.h"

namespace kelm::files
{
namespace
{
constexpr char32_t replacementCharacter = 0xFFFD;

/** Decodes the code point at pos and advances past it; an invalid sequence yields U+FFFD and advances by one
    byte, so the bytes after a broken lead are looked at again. */
char32_t decodeUtf8(std::string_view text, std::size_t& pos)
{
    char32_t c = 0;
    if (utf8::decode(text, pos, c))
        return c;
    // The callers' loops advance only through pos, so without this step a bad byte would hold them
    // forever.
    ++pos;
    return replacementCharacter;
}
} // namespace

std::string latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    // The cast keeps bytes from 0x80 up from turning negative where char is signed: 0xE9 is
    // appended as U+00E9.
    for (const char ch : latin1)
        utf8::append(out, static_cast<unsigned char>(ch));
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
        // A high surrogate in the last unit has no partner to read and falls through to the
        // replacement below.
        if (utf8::isHighSurrogate(unit) && i + 1 < units)
        {
            const char16_t low = unitAt(i + 1);
            if (utf8::isLowSurrogate(low))
            {
                utf8::append(out, utf8::combineSurrogates(unit, low));
                // Skips the low half just used; a unit that is no low surrogate is left for the
                // next round.
                ++i;
                continue;
            }
        }
        utf8::append(out, utf8::isSurrogate(unit) ? replacementCharacter : unit);
    }
    return out;
}

std::string sanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        utf8::append(out, decodeUtf8(text, pos));
    return out;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        utf8::appendUtf16(out, decodeUtf8(text, pos));
    return out;
}

std::string utf8ToLatin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
    {
        const char32_t c = decodeUtf8(text, pos);
        // U+00E9 becomes the byte 0xE9; U+20AC and the U+FFFD of a bad byte both become "?".
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}
} // namespace kelm::files
