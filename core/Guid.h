#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelm
{
/** A 128-bit identifier laid out like the Windows GUID structure: Data1 (32 bits),
    Data2 and Data3 (16 bits each), Data4 (8 bytes). Its 16-byte form, as written
    to files, stores the first three fields little-endian followed by Data4.
    A small value type: cheap to copy, compared byte for byte. */
struct Guid
{
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    /** The 16-byte file form. */
    std::array<std::uint8_t, 16> toBytes() const;

    /** Builds a GUID from its 16-byte file form. */
    static Guid fromBytes(const std::uint8_t* bytes);
    static Guid fromBytes(const std::array<std::uint8_t, 16>& bytes) { return fromBytes(bytes.data()); }

    /** Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, hex digits in
        either case). Returns nothing for any other text. */
    static std::optional<Guid> parse(std::string_view text);

    /** Parses text the caller knows to be valid (compile-time ids); throws
        std::invalid_argument "Invalid GUID text" otherwise. */
    static Guid fromString(std::string_view text);

    /** "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case. */
    std::string toString() const;

    bool isNull() const { return *this == Guid{}; }

    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid& a, const Guid& b) { return a.toBytes() <=> b.toBytes(); }
};
} // namespace kelm

template <>
struct std::hash<kelm::Guid>
{
    std::size_t operator()(const kelm::Guid& g) const noexcept;
};
