/*
 * Backs Variant's payload template with number conversions and throws that need no template.
 * VariantImpl assigns a parse result only after the parser has returned, so a text that throws
 * leaves the old value in the payload.
 */
#include "core/Variant.h"

#include <cstdio>
#include <string>

namespace kelm::detail
{
std::string formatSigned(long long value)
{
    return std::to_string(value);
}

std::string formatUnsigned(unsigned long long value)
{
    return std::to_string(value);
}

std::string formatDouble(double value)
{
    // The first call only measures: 1.5 prints as "1.500000", so length is 8. The second writes
    // those 8 characters, and its terminator lands on the string's own.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

int parseInt32(const std::string& text)
{
    return std::stoi(text);
}

long long parseInt64(const std::string& text)
{
    return std::stoll(text);
}

unsigned long long parseUInt64(const std::string& text)
{
    // std::stoull would accept any negative text and wrap it; only negatives that fit
    // a signed 64-bit value are taken, as their two's complement.
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    // "-1" becomes 18446744073709551615 here, while "-9223372036854775809" throws
    // std::out_of_range instead of wrapping.
    if (first != std::string::npos && text[first] == '-')
        return static_cast<unsigned long long>(std::stoll(text));
    return std::stoull(text);
}

double parseDouble(const std::string& text)
{
    return std::stod(text);
}

void throwInvalidType()
{
    throw std::runtime_error("Variant::get: Invalid type exception.");
}

void throwWrongByteCount(std::size_t expected, std::size_t given)
{
    throw std::invalid_argument("Variant::fromBytes: expected " + std::to_string(expected) + " bytes, got " +
                                std::to_string(given));
}
} // namespace kelm::detail
