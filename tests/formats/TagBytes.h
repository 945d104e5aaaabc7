#pragma once

#include "formats/AudioFrameHeaders.h"

#include <cstddef>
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

/** Where the file's frames start (after an ID3v2 tag at its start). */
inline std::vector<std::size_t> frameStarts(const Bytes& file, kelm::files::frames::Syntax syntax)
{
    std::size_t at = 0;
    if (file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3')
        at = 10 + ((std::size_t{file[6]} << 21) | (std::size_t{file[7]} << 14) | (std::size_t{file[8]} << 7) | file[9]);
    std::vector<std::size_t> starts;
    while (at + kelm::files::frames::headerBytes <= file.size())
    {
        const auto header = kelm::files::frames::parseHeader(syntax, file.data() + at);
        if (!header)
            break;
        starts.push_back(at);
        at += static_cast<std::size_t>(header->bytes);
    }
    return starts;
}
} // namespace kelm::test::tagbytes
