/*
 * Holds marks and regions on a document's frame axis and keeps them in step with edits of the
 * audio. The list operations that shift or cut anchors work on clones gathered in a separate list,
 * which is then spliced or moved into place, so other holders of the old anchors see no change. A
 * region runs from its position up to, but not including, position + length. Writing walks the
 * same list in its order and stops at the first refusal.
 */
#include "core/Anchor.h"

#include "core/Ubf.h"

#include <algorithm>
#include <cstring>

namespace kelm
{
Anchor::Anchor(AnchorType anchorType, std::int64_t anchorPosition, std::int64_t anchorLength)
    : type(anchorType), position(anchorPosition), length(anchorLength)
{
}

void Anchor::setStart(std::int64_t start) noexcept
{
    // The end is taken before position changes, as it is derived from it. With position 10 and
    // length 5, a start of 12 gives 12 and length 3; a start of 20 gives 15 and length 0.
    const std::int64_t end = position + length;
    const std::int64_t newStart = std::min(start, end);
    position = newStart;
    length = end - newStart;
}

void Anchor::setEnd(std::int64_t end) noexcept
{
    length = std::max<std::int64_t>(0, end - position);
}

bool Anchor::isRangeType() const noexcept
{
    // Compared as a number because 4 has no enumerator. The length plays no part: a region marker
    // of length 0 still counts.
    const auto value = static_cast<std::int32_t>(type);
    return value == 1 || value == 2 || value == 4;
}

std::string Anchor::getTypeName() const
{
    switch (type)
    {
    case AnchorType::Label:
        return "Label";
    case AnchorType::RegionMarker:
        return "Region marker";
    case AnchorType::SamplerLoop:
        return "Sampler loop";
    case AnchorType::TrackSplit:
        return "Track split";
    }
    // Reached by stored values that have no enumerator.
    return {};
}

void AnchorSupport::addAnchor(std::shared_ptr<Anchor> anchor)
{
    anchors.push_back(std::move(anchor));
}

void AnchorSupport::removeAnchor(const std::shared_ptr<Anchor>& anchor)
{
    // The argument may refer to an entry of this very list, which the removal destroys; the raw
    // pointer copied beforehand can still be compared.
    const Anchor* target = anchor.get();
    anchors.remove_if([target](const std::shared_ptr<Anchor>& a) { return a.get() == target; });
}

void AnchorSupport::clearAnchors()
{
    anchors.clear();
}

AnchorList AnchorSupport::getAnchorsOfTypes(const std::set<int>& types) const
{
    AnchorList result;
    for (const auto& anchor : anchors)
        if (types.count(static_cast<int>(anchor->getType())) != 0)
            result.push_back(anchor);
    return result;
}

std::set<std::int64_t> AnchorSupport::getAnchorPositions() const
{
    std::set<std::int64_t> positions;
    for (const auto& anchor : anchors)
    {
        positions.insert(anchor->getPosition());
        // Regions 0..10 and 10..20 give 0, 10 and 20, since the set keeps the shared border once.
        if (anchor->getLength() > 0)
            positions.insert(anchor->getEnd());
    }
    return positions;
}

void AnchorSupport::copyAnchorsTo(AnchorSupport& target, std::int64_t offset) const
{
    // Built aside first so that copying a support into itself cannot walk its own new entries.
    AnchorList copies;
    for (const auto& anchor : anchors)
    {
        auto copy = anchor->clone();
        copy->setPosition(anchor->getPosition() + offset);
        copies.push_back(std::move(copy));
    }
    // Splicing moves the nodes without allocating, so an exception while cloning leaves target as
    // it was.
    target.anchors.splice(target.anchors.end(), copies);
}

void AnchorSupport::copyRegionsInRange(AnchorSupport& target, std::int64_t offset, std::int64_t start,
                                       std::int64_t end) const
{
    AnchorList copies;
    for (const auto& anchor : anchors)
    {
        if (anchor->getLength() <= 0)
            continue;
        // Region 10..30 against the range 20..50 gives s = 20 and e = 30; with offset 100 the copy
        // lies at 120 with length 10. The offset is added to the document frame, not to the
        // distance from start.
        const std::int64_t s = std::max(start, anchor->getPosition());
        const std::int64_t e = std::min(end, anchor->getEnd());
        if (e - s <= 0)
            continue;
        auto copy = anchor->clone();
        copy->setPosition(offset + s);
        copy->setLength(e - s);
        copies.push_back(std::move(copy));
    }
    target.anchors.splice(target.anchors.end(), copies);
}

void AnchorSupport::insertSpace(std::int64_t at, std::int64_t count)
{
    AnchorList result;
    for (const auto& anchor : anchors)
    {
        const std::int64_t position = anchor->getPosition();
        const std::int64_t length = anchor->getLength();
        auto copy = anchor->clone();
        // An anchor exactly at the insertion point moves, so a region starting there shifts whole.
        if (position >= at)
            copy->setPosition(position + count);
        // Both comparisons are strict: a region ending exactly at the insertion point stays whole.
        // Inserting 5 frames at 10 into region 4..20 leaves 4..10 and adds 15..25, so the lengths
        // still sum to 16.
        if (length > 0 && position < at && at < position + length)
        {
            copy->setLength(at - position);
            auto after = anchor->clone();
            after->setPosition(at + count);
            after->setLength(position + length - at);
            result.push_back(std::move(after));
        }
        result.push_back(std::move(copy));
    }
    anchors = std::move(result);
}

void AnchorSupport::removeRange(std::int64_t start, std::int64_t end)
{
    const std::int64_t removed = end - start;
    AnchorList result;
    for (const auto& anchor : anchors)
    {
        const std::int64_t a = anchor->getPosition();
        const std::int64_t b = anchor->getEnd();
        // A point at start or at end is dropped as well, since both comparisons include equality.
        if (a >= start && b <= end)
            continue;
        auto copy = anchor->clone();
        // With 10..20 removed, an anchor at 30 moves to 20; one at 15 would land at 5 and is held
        // at 10, where the cut closes.
        if (a > start)
            copy->setPosition(std::max(start, a - removed));
        // Needs the position set just above, so the order matters. With 10..20 removed, region
        // 15..30 becomes 10..20, region 5..30 becomes 5..20 and region 5..15 becomes 5..10. One
        // ending at or before start keeps its length.
        if (b > start)
            copy->setLength(std::max<std::int64_t>(0, std::max(start, b - removed) - copy->getPosition()));
        result.push_back(std::move(copy));
    }
    anchors = std::move(result);
}

bool AnchorSupport::writeAnchors(const std::shared_ptr<files::BinaryOutputStream>& stream) const
{
    static const Guid anchorListType = Guid::fromString("{E17732CF-BEC6-4ED5-8B37-4A1BFE747DD8}");
    static const Guid anchorType = Guid::fromString("{91871534-BB3B-44E7-BA73-8235F1A84A59}");
    static const Guid recordChunk = Guid::fromString("{8557D8BF-E084-46E0-9A97-2C083FE88B25}");
    static const Guid nameChunk = Guid::fromString("{8D11AD36-A391-4DF9-929A-1FE8D8FD5192}");
    static const Guid playCountChunk = Guid::fromString("{D556DE50-9665-4391-9FC4-51D75C8D9F7B}");

    // Stops at the first write the stream refuses (a full disk): the container is then incomplete, and the
    // clip must not present its state file as good.
    files::UbfWriter writer;
    if (!writer.open(stream) || !writer.beginList(anchorListType))
        return false;
    for (const auto& anchor : anchors)
    {
        // Packed by hand without the padding a struct would have: type in bytes 0 to 1, position
        // in 2 to 9, length in 10 to 17, each in the machine's byte order. The type is narrowed to
        // 16 bits.
        unsigned char record[18];
        const auto type = static_cast<std::int16_t>(anchor->getType());
        const std::int64_t position = anchor->getPosition();
        const std::int64_t length = anchor->getLength();
        std::memcpy(record, &type, 2);
        std::memcpy(record + 2, &position, 8);
        std::memcpy(record + 10, &length, 8);
        // The chain short-circuits, so nothing more is attempted after a refusal. The endList here
        // closes this anchor's own list.
        if (!writer.beginList(anchorType) || !writer.writeChunk(recordChunk, record, sizeof record) ||
            !writer.writeProperties(*anchor,
                                    {{nameChunk, Anchor::nameProperty}, {playCountChunk, Anchor::playCountProperty}}) ||
            !writer.endList())
            return false;
    }
    // Closes the list opened before the loop; with no anchors the container still holds that list,
    // empty.
    return writer.endList();
}
} // namespace kelm
