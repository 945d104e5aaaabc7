#pragma once

#include "core/BinaryStream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The saved state of a hosted plug-in: which plug-in, and the opaque block it gave for its own settings. Kept free
    of the plug-in host so that the reader can be tested and fuzzed alone.

    Layout, little-endian: int32 identifier length L, L bytes of UTF-8 identifier, int32 state size S, S bytes. */
namespace kelm::audio
{
struct PluginStateRecord
{
    /** Longer identifiers are refused: real ones are a few hundred bytes, and a damaged length must not make the
        reader hold on to megabytes of text. */
    static constexpr std::int64_t maxIdentifierBytes = 64 * 1024;

    std::string identifier;
    std::vector<char> state;

    /** 4 + L + 4 + S. */
    std::int64_t getSavedSize() const noexcept;

    friend bool operator==(const PluginStateRecord&, const PluginStateRecord&) = default;
};

/** Reads one whole record. Nothing, and the stream put back where it was when it can seek, for a damaged record:
    a negative length, a length past the bytes left, an identifier over maxIdentifierBytes or a short read.
    Lengths are checked against the bytes left before anything is allocated for them. */
std::optional<PluginStateRecord> readPluginStateRecord(files::BinaryInputStream& stream);

/** Writes the record; false when a length does not fit 32 bits (nothing written) or the stream accepted fewer
    bytes. */
bool writePluginStateRecord(files::BinaryOutputStream& stream, const PluginStateRecord& record);
} // namespace kelm::audio
