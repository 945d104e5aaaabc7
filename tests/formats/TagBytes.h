#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Bytes of audio files and their tags, built field by field for tests of what a decoder makes of them. */
namespace kelm::test::tagbytes
{
using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& t)
{
    return Bytes(t.begin(), t.end());
}

inline Bytes littleEndian32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

/** An ID3v2 size: seven bits a byte, most significant first. */
inline Bytes synchsafe(std::uint32_t v)
{
    return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
            static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}
} // namespace kelm::test::tagbytes
