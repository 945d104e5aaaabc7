/*
 * Converts a plug-in's identifier and state to and from a length-prefixed record in a binary
 * stream, where the reader stops at the first part that fails and the writer checks both sizes
 * before it writes.
 */
#include "dsp/processors/PluginStateRecord.h"

#include <limits>

namespace kelm::audio
{
std::int64_t PluginStateRecord::getSavedSize() const noexcept
{
    return 8 + static_cast<std::int64_t>(identifier.size()) + static_cast<std::int64_t>(state.size());
}

namespace
{
std::optional<PluginStateRecord> readWhole(files::BinaryInputStream& stream)
{
    PluginStateRecord record;
    std::int32_t identifierLength = 0;
    // The length is tested before readBlock sees it; exactly 65536 still passes.
    if (!files::readValue(stream, identifierLength) || identifierLength < 0 ||
        identifierLength > PluginStateRecord::maxIdentifierBytes)
        return std::nullopt;
    std::vector<char> identifier;
    if (!files::readBlock(stream, identifierLength, identifier))
        return std::nullopt;
    record.identifier.assign(identifier.begin(), identifier.end());
    std::int32_t stateSize = 0;
    // The state has no limit of its own here, so refusing a negative or overlong size rests on
    // readBlock.
    if (!files::readValue(stream, stateSize) || !files::readBlock(stream, stateSize, record.state))
        return std::nullopt;
    return record;
}
} // namespace

std::optional<PluginStateRecord> readPluginStateRecord(files::BinaryInputStream& stream)
{
    // Taken before the first read, so that a failure at any later part can go back to it. -1 marks
    // a stream that cannot seek, as 0 is a valid position.
    const std::int64_t start = stream.isSeekable() ? stream.getPosition() : -1;
    auto record = readWhole(stream);
    if (!record && start >= 0)
        stream.setPosition(start);
    return record;
}

bool writePluginStateRecord(files::BinaryOutputStream& stream, const PluginStateRecord& record)
{
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (record.identifier.size() > limit || record.state.size() > limit)
        return false;
    const auto stateSize = static_cast<std::int32_t>(record.state.size());
    return files::writeString(stream, record.identifier) && files::writeValue(stream, stateSize) &&
           files::writeExactly(stream, record.state.data(), stateSize);
}
} // namespace kelm::audio
