#pragma once

#include <array>
#include <cstdint>
#include <string_view>

/** What the ID3 tag reader and writer share. */
namespace kelm::files
{
/** The 78 ID3v1 genre names, indexed by the ID3v1 genre byte. Index 12, "Other", is the writer's fallback. */
extern const std::array<std::string_view, 78> id3v1GenreNames;

inline constexpr int id3v1OtherGenre = 12;

/** The four bytes of a 32-bit value in reverse order (ID3v2 integers are big-endian). */
constexpr std::uint32_t reverseByteOrder(std::uint32_t value) noexcept
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}
} // namespace kelm::files
