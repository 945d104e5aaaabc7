#pragma once

#include "core/PropertyContainer.h"

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace kelm
{
namespace files
{
class BinaryOutputStream;
}

/** Kind of an anchor. 4 is a range kind that nothing creates; other values may be stored and have no name. */
enum class AnchorType : std::int32_t
{
    Label = 0,
    RegionMarker = 1,
    SamplerLoop = 2,
    TrackSplit = 3,
};

/** A named mark on the time axis of an audio document: a point (length 0) or a region (length > 0).
    Positions and lengths are frames of the document. Property 0 holds the name (std::string); property 1
    the play count (int) of a sampler loop read from a file.

    Always held by std::shared_ptr; several lists may share one anchor, so changing it changes every list
    that holds it. No lock: the owning document's thread changes it. */
class Anchor : public PropertyContainer
{
public:
    static constexpr int nameProperty = 0;
    static constexpr int playCountProperty = 1;

    Anchor(AnchorType type, std::int64_t position, std::int64_t length);

    /** A new anchor with copies of the properties (payloads shared) and the three fields. */
    std::shared_ptr<Anchor> clone() const { return std::make_shared<Anchor>(*this); }

    AnchorType getType() const noexcept { return type; }
    std::int64_t getPosition() const noexcept { return position; }
    std::int64_t getLength() const noexcept { return length; }
    std::int64_t getEnd() const noexcept { return position + length; }
    /** (position, position + length). */
    std::pair<std::int64_t, std::int64_t> getRange() const noexcept { return {position, position + length}; }

    /** Moves the anchor; its length is kept. */
    void setPosition(std::int64_t newPosition) noexcept { position = newPosition; }
    void setLength(std::int64_t newLength) noexcept { length = newLength; }
    /** Moves the start and keeps the end; a start past the end collapses the anchor to a point at the end. */
    void setStart(std::int64_t start) noexcept;
    /** Keeps the start; an end before the start gives length 0. */
    void setEnd(std::int64_t end) noexcept;

    /** True for region markers, sampler loops and type 4. */
    bool isRangeType() const noexcept;
    void makeRegionMarker() noexcept { type = AnchorType::RegionMarker; }

    /** The untranslated English name of the type ("Label", "Region marker", "Sampler loop", "Track split"),
        "" for any other value; callers translate it where they show it. */
    std::string getTypeName() const;

    /** The name (property 0); "" when absent. Throws "Variant::get: Invalid type exception." when property 0
        holds something other than text. */
    std::string getName() const { return getString(nameProperty, {}); }
    void setName(const std::string& name, bool notify = true) { setString(nameProperty, name, notify); }

private:
    AnchorType type;
    std::int64_t position;
    std::int64_t length;
};

using AnchorList = std::list<std::shared_ptr<Anchor>>;

/** The list of anchors a document carries, in insertion order (never sorted; duplicates allowed), and the
    operations that keep it in step with edits of the audio. Edits build the new list aside and assign it in
    one step. Copying copies the list of shared pointers; copyAnchorsTo, copyRegionsInRange, insertSpace and
    removeRange make new anchor objects instead.

    No lock and no notifications: the owning document changes it on its own thread and notifies through its
    own mechanism; other threads work on the copies that getAnchorsOfTypes and getAnchorPositions return. */
class AnchorSupport
{
public:
    /** Appends to the end of the list. */
    void addAnchor(std::shared_ptr<Anchor> anchor);
    /** Removes every entry pointing to that object; an anchor not in the list changes nothing. */
    void removeAnchor(const std::shared_ptr<Anchor>& anchor);
    void clearAnchors();

    /** The anchors whose type is in the set, in list order (sharing the objects). */
    AnchorList getAnchorsOfTypes(const std::set<int>& types) const;

    /** Every anchor's position and, for anchors with length > 0, its end: ascending, no duplicates. */
    std::set<std::int64_t> getAnchorPositions() const;

    /** Appends to target a deep copy of every anchor, moved by offset frames. */
    void copyAnchorsTo(AnchorSupport& target, std::int64_t offset) const;

    /** Appends to target deep copies of the regions (length > 0) clipped to [start, end) and moved by
        offset; regions that only touch the range, and point anchors, are not copied. */
    void copyRegionsInRange(AnchorSupport& target, std::int64_t offset, std::int64_t start, std::int64_t end) const;

    /** Follows count frames of audio inserted at frame at: anchors at or after it move by count; a region
        straddling it splits into the part before and the part after the gap (the part after comes first in
        the list). Replaces every anchor by a new object. */
    void insertSpace(std::int64_t at, std::int64_t count);

    /** Follows the removal of frames [start, end): anchors wholly inside (ends included) are dropped, later
        ones move back, overlapping regions are cut. Replaces every kept anchor by a new object. */
    void removeRange(std::int64_t start, std::int64_t end);

    /** Writes the list as a UBF container (magic included) onto the stream: an anchor-list chunk holding,
        per anchor, a list chunk with an 18-byte record (type as int16, position and length as int64) and the
        byte forms of properties 0 and 1 when present. False, at the first write or seek the stream refuses
        (the stream then holds an incomplete container), or for a null stream. Allocates. */
    bool writeAnchors(const std::shared_ptr<files::BinaryOutputStream>& stream) const;

    AnchorList anchors;
};
} // namespace kelm
