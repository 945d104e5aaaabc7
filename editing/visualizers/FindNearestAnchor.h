#pragma once

#include "core/Anchor.h"

#include <cstdint>
#include <memory>

namespace kelm
{
/** Direction of findNearestAnchor. */
inline constexpr int anchorBefore = 0;
inline constexpr int anchorAfter = 1;

/** The anchor whose start lies nearest to position strictly before it (direction 0) or strictly after it
    (direction 1); an empty pointer when there is none or for any other direction. Of two anchors at the same
    distance the one earlier in the list wins. One pass, no allocation; the caller keeps the list still. */
std::shared_ptr<Anchor> findNearestAnchor(const AnchorList& anchors, std::int64_t position, int direction);
} // namespace kelm
