#pragma once

#include <memory>

namespace kelm::files
{
class BinaryOutputStream;
}

namespace kelm::audio
{
class SegmentedAudio;
class TemporarySegmentManager;

/** The clip state file: a plain little-endian record of a clip's whole content, kept beside the store's sample
    and envelope files and rewritten after every change. Nothing reads it back. Layout, fields without padding:
    rate (float64); channel count c (int16); c channel types (int16); the clip store's record; c segment lists,
    each an int32 count and per segment start, end (int64), source channel (int16), source kind (int16: 0 for a
    temporary region, 1 for anything else) and, for kind 0, the region's 16-byte store id, that store's record
    the first time the id appears (the clip's own store counts as written), and the region's 34-byte record;
    the texts of properties 4096 to 4103 (int32 byte count + UTF-8, empty when absent); properties 4105 (int16,
    default 5), 4106 (int32, 4), 4107 (int32, 4), 4108 (float32, 120), 4109 (int32, 69), 4110 (float32, 0),
    4111 (int32, 0), 4112 (int32, 0); then the anchor list as a UBF container.

    `content` is expected to be a private copy (the clip writes a snapshot taken under its segment lock, so the
    audio thread never waits for the disk). Returns false when the stream refused bytes (what was written stays).
    Throws std::runtime_error "Variant::get: Invalid type exception." when a property holds a value of another
    type (the stream then holds what was written so far). Allocates; any thread. */
bool writeClipState(const SegmentedAudio& content, const std::shared_ptr<TemporarySegmentManager>& store,
                    const std::shared_ptr<files::BinaryOutputStream>& stream);
} // namespace kelm::audio
