/*
 * Searches an anchor list, which need not be sorted, in one pass for the closest start strictly on
 * one side of a position.
 */
#include "editing/visualizers/FindNearestAnchor.h"

#include <limits>

namespace kelm
{
std::shared_ptr<Anchor> findNearestAnchor(const AnchorList& anchors, std::int64_t position, int direction)
{
    if (direction != anchorBefore && direction != anchorAfter)
        return {};
    std::shared_ptr<Anchor> best;
    auto bestDistance = std::numeric_limits<std::uint64_t>::max();
    for (const auto& anchor : anchors)
    {
        if (anchor == nullptr)
            continue;
        // An anchor exactly at position is on neither side: for position 100 and starts 90, 100
        // and 130, direction 0 finds 90 at distance 10, direction 1 finds 130 at distance 30.
        const auto start = anchor->getPosition();
        const bool onSide = direction == anchorBefore ? start < position : start > position;
        if (!onSide)
            continue;
        // Unsigned, so that positions at opposite ends of the int64 range do not overflow.
        const auto distance = direction == anchorBefore
                                  ? static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(start)
                                  : static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(position);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = anchor;
        }
    }
    return best;
}
} // namespace kelm
