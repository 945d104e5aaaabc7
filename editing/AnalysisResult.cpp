/*
 * Builds the two forms of an analysis result, a held signal or a zero-filled flat grid, and
 * answers dimension queries for any index.
 */
#include "editing/AnalysisResult.h"

#include <algorithm>
#include <new>

namespace kelm::editing
{
AnalysisResult::AnalysisResult(audio::Signal32 resultSignal) : kind(Kind::Signal), signal(std::move(resultSignal)) {}

AnalysisResult::AnalysisResult(int dimension0, int dimension1, int dimension2) : kind(Kind::Grid)
{
    dimensions[0] = std::max(0, dimension0);
    dimensions[1] = std::max(0, dimension1);
    dimensions[2] = std::max(0, dimension2);
    const std::size_t plane = static_cast<std::size_t>(dimensions[0]) * static_cast<std::size_t>(dimensions[1]);
    const auto depth = static_cast<std::size_t>(dimensions[2]);
    // Dividing instead of multiplying keeps the test itself from overflowing, and the depth check
    // keeps it from dividing by zero.
    if (depth != 0 && plane > values.max_size() / depth)
        throw std::bad_alloc();
    const std::size_t count = plane * depth;
    values.assign(count, 0.0f);
}

int AnalysisResult::getDimension(int index) const noexcept
{
    return index >= 0 && index < 3 ? dimensions[index] : 0;
}
} // namespace kelm::editing
