#pragma once

#include <cstdint>

namespace kelm::audio
{
/** The shape of a fade or of the cross-fade between two overlapping timeline clips, stored as a 32-bit value
    (timeline clip property 4, the state file). Absent means sinusoidal. */
enum class FadeFunction : std::int32_t
{
    Exponential = 1,
    Linear = 2,
    Sinusoidal = 3,
    Logarithmic = 4,
    ConstantPower = 5,
};
} // namespace kelm::audio
