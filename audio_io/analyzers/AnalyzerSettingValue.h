#pragma once

#include "core/PropertyContainer.h"

#include <cmath>
#include <type_traits>

namespace kelm::analyzers
{
/** An analyzer setting as its container holds it, or the fallback when it is absent, of another type (a
    hand-edited settings file) or not a finite number: a setting never throws out of the listener call. */
template <typename T>
T readSetting(const PropertyContainer& properties, int id, T fallback)
{
    if (!properties.hasValueOfType<T>(id))
        return fallback;
    const T value = properties.getValue<T>(id, fallback);
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value) ? value : fallback;
    else
        return value;
}

/** A sample as the analyzers measure it: a value that is not finite counts as silence, so that it cannot stay in
    a filter state or a falling display for good. */
inline float finiteOrZero(float sample) noexcept
{
    return std::isfinite(sample) ? sample : 0.0f;
}
} // namespace kelm::analyzers
