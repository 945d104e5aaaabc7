/*
 * Converts between a sample rate and its ten-byte extended float, through a 32-bit whole number in
 * the upper half of the mantissa.
 */
#include "formats/AiffFormat.h"

#include "formats/ByteOrder.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace kelm::files::aiff
{
bool encodeSampleRate(double rate, std::uint8_t* tenBytes)
{
    if (std::isnan(rate) || rate >= 1073741824.0)
        return false;
    // Truncated to a whole number, and at least 1: the exponent and mantissa below hold whole numbers only.
    const auto whole = rate < 1.0 ? std::uint32_t{1} : static_cast<std::uint32_t>(rate);
    const int highestBit = std::bit_width(whole) - 1;
    // For 44100 the highest bit is 15: the exponent is 0x400E and the mantissa's upper half 44100
    // << 16.
    const std::uint16_t exponent = static_cast<std::uint16_t>(0x3FFF + highestBit);
    tenBytes[0] = static_cast<std::uint8_t>(exponent >> 8);
    tenBytes[1] = static_cast<std::uint8_t>(exponent);
    bytes::writeBE32(tenBytes + 2, whole << (31 - highestBit));
    std::memset(tenBytes + 6, 0, 4);
    return true;
}

std::optional<std::uint32_t> decodeSampleRate(const std::uint8_t* tenBytes)
{
    const int signAndExponent = (tenBytes[0] << 8) | tenBytes[1];
    if (signAndExponent < 0x4000 || signAndExponent > 0x401C)
        return std::nullopt;
    const std::uint32_t rate = bytes::readBE32(tenBytes + 2) >> (0x401E - signAndExponent);
    // Reached when the mantissa's top bit is clear: the exponent test alone ensures at least 2 for
    // normalised values.
    if (rate < 2)
        return std::nullopt;
    return rate;
}
} // namespace kelm::files::aiff
