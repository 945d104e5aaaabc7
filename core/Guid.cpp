/*
 * Converts identifiers between three forms: the fields, the 16 file bytes and the braced text. The
 * byte form is built by shifts, so it is the same on any host byte order, and both the hash and
 * the ordering are computed from it. parse walks the text with a shared cursor that readHex and
 * expect move forward, and fromString turns its empty result into an exception.
 */
#include "core/Guid.h"

#include <cstdio>
#include <stdexcept>

namespace kelm
{
std::array<std::uint8_t, 16> Guid::toBytes() const
{
    std::array<std::uint8_t, 16> b{};
    // Lowest byte first: data1 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(data1 >> (8 * i));
    b[4] = static_cast<std::uint8_t>(data2);
    b[5] = static_cast<std::uint8_t>(data2 >> 8);
    b[6] = static_cast<std::uint8_t>(data3);
    b[7] = static_cast<std::uint8_t>(data3 >> 8);
    for (int i = 0; i < 8; ++i)
        b[8 + i] = data4[i];
    return b;
}

Guid Guid::fromBytes(const std::uint8_t* b)
{
    Guid g;
    // The bytes are widened to unsigned before shifting, because as an int a top byte of 0x80 or
    // more would be shifted into the sign bit.
    g.data1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i)
        g.data4[i] = b[8 + i];
    return g;
}

namespace
{
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool readHex(std::string_view text, std::size_t& pos, int digits, std::uint64_t& out)
{
    out = 0;
    for (int i = 0; i < digits; ++i, ++pos)
    {
        if (pos >= text.size())
            return false;
        const int v = hexValue(text[pos]);
        if (v < 0)
            return false;
        // Each digit moves the earlier ones up four bits: "1A" gives 1, then 0x1A. Callers ask for
        // at most 8 digits, so out cannot overflow.
        out = out << 4 | static_cast<std::uint64_t>(v);
    }
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}
} // namespace

std::optional<Guid> Guid::parse(std::string_view text)
{
    const bool braced = !text.empty() && text.front() == '{';
    if (braced)
    {
        // A lone "{" fails here because its last character is not "}", so at least two characters
        // are left for the subtraction below.
        if (text.back() != '}')
            return std::nullopt;
        text = text.substr(1, text.size() - 2);
    }
    // 32 digits and 4 dashes; the reads below consume exactly these 36 characters, so no check for
    // trailing text is needed.
    if (text.size() != 36)
        return std::nullopt;

    Guid g;
    std::size_t pos = 0;
    std::uint64_t v = 0;
    if (!readHex(text, pos, 8, v) || !expect(text, pos, '-'))
        return std::nullopt;
    g.data1 = static_cast<std::uint32_t>(v);
    if (!readHex(text, pos, 4, v) || !expect(text, pos, '-'))
        return std::nullopt;
    g.data2 = static_cast<std::uint16_t>(v);
    if (!readHex(text, pos, 4, v) || !expect(text, pos, '-'))
        return std::nullopt;
    g.data3 = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 8; ++i)
    {
        // The fourth dash falls between the second and third byte of data4.
        if (i == 2 && !expect(text, pos, '-'))
            return std::nullopt;
        if (!readHex(text, pos, 2, v))
            return std::nullopt;
        g.data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

Guid Guid::fromString(std::string_view text)
{
    if (auto g = parse(text))
        return *g;
    throw std::invalid_argument("Invalid GUID text");
}

std::string Guid::toString() const
{
    // The text takes 38 characters and a terminating zero, which fits in 40.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return buffer;
}
} // namespace kelm

std::size_t std::hash<kelm::Guid>::operator()(const kelm::Guid& g) const noexcept
{
    // Hashing covers every field, so equal identifiers hash equally; the multiplication wraps, as
    // unsigned arithmetic does.
    const auto b = g.toBytes();
    std::size_t h = 1469598103934665603ull;
    for (auto byte : b)
        h = (h ^ byte) * 1099511628211ull;
    return h;
}
