#include "editing/PeakEnvelope.h"

#include <cmath>
#include <limits>

namespace kelm::audio
{
int framesPerEnvelopeValue(double sampleRate) noexcept
{
    const double product = sampleRate * static_cast<double>(0.01f);
    if (!std::isfinite(product) || product < 0.5)
        return 0;
    if (product >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(product));
}
} // namespace kelm::audio
