#pragma once

#include <array>
#include <cstdint>

/** The Wave64 layout: the RIFF/WAVE model with 16-byte GUIDs for chunk ids and 64-bit sizes that count the
    24-byte chunk header; every chunk starts on a multiple of 8 bytes. Integers are little-endian; a GUID is
    stored as its 32-bit, 16-bit and 16-bit fields (little-endian) and then its last 8 bytes. */
namespace kelm::files::w64
{
using Guid = std::array<std::uint8_t, 16>;

/** {66666972-912E-11CF-A5D6-28DB04C10000}: the file chunk. */
inline constexpr Guid riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
/** {65766177-ACF3-11D3-8CD1-00C04F8EDB8A}: the form type, the first 16 bytes of the file chunk's payload. */
inline constexpr Guid wave = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                              0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
/** {20746D66-ACF3-11D3-8CD1-00C04F8EDB8A}: the "fmt " payload of WAV. */
inline constexpr Guid fmt = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                             0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
/** {61746164-ACF3-11D3-8CD1-00C04F8EDB8A}: interleaved frames. */
inline constexpr Guid data = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                              0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
/** {7473696C-912F-11CF-A5D6-28DB04C10000}: a list with a 4-byte type; "INFO" holds the text tags. */
inline constexpr Guid list = {0x6C, 0x69, 0x73, 0x74, 0x2F, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
/** {ABF76256-392D-11D2-86C7-00C04F8EDB8A}: labels and regions. */
inline constexpr Guid marker = {0x56, 0x62, 0xF7, 0xAB, 0x2D, 0x39, 0xD2, 0x11,
                                0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

inline constexpr std::int64_t chunkHeaderSize = 24;
/** Where the chunks after the file chunk's header and form type begin. */
inline constexpr std::int64_t firstChunk = 40;
/** A marker entry before its name: id, position, length and name size, 8 bytes each. */
inline constexpr std::int64_t markerEntrySize = 32;
} // namespace kelm::files::w64
