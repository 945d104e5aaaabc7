/*
 * Keeps the visible sample range of a view and maps it to pixels and back. Scrolling and zooming
 * both end in setRange, which constrains, stores and then notifies. The conversions only read the
 * stored range and area.
 */
#include "editors/BaseViewRange.h"

#include <cmath>

namespace kelm
{
void BaseViewRange::setRange(SampleRange requested)
{
    const SampleRange constrained = constrainRange(requested);
    const SampleRange old = getRange();
    if (constrained == old)
        return;
    storeRange(constrained);
    rangeChanged(old, constrained);
}

std::int64_t BaseViewRange::scrollBy(std::int64_t delta)
{
    const SampleRange constrained = constrainRange({begin + delta, end + delta});
    const std::int64_t shift = constrained.begin - begin;
    if (shift == 0)
        return 0;
    // constrainRange runs again inside setRange, so an override must return its own results
    // unchanged for the reported shift to match.
    setRange(constrained);
    return shift;
}

void BaseViewRange::zoomAround(std::int64_t centre, float factor)
{
    const std::int64_t half = (end - begin) / 2;
    auto h = static_cast<std::int64_t>(static_cast<float>(half) * factor);
    // Truncation can swallow a small zoom: half 3 times 1.1 gives 3 again, so h is pushed to 4.
    if (h == half)
        h = factor > 1.0f ? half + 1 : half - 1;
    setRange(constrainRange({centre - h, centre + h}));
}

std::int64_t BaseViewRange::pixelToSample(int x) const noexcept
{
    if (area.getWidth() == 0)
        return begin;
    return begin + (static_cast<std::int64_t>(x - area.getX()) * (end - begin)) / area.getWidth();
}

std::int64_t BaseViewRange::pixelToSample(double x) const noexcept
{
    if (area.getWidth() == 0)
        return begin;
    return begin + static_cast<std::int64_t>((x - area.getX()) * static_cast<double>(end - begin) / area.getWidth());
}

int BaseViewRange::sampleToPixel(std::int64_t position) const noexcept
{
    if (end == begin)
        return area.getX();
    return area.getX() + static_cast<int>(((position - begin) * area.getWidth()) / (end - begin));
}

void BaseViewRange::rangeChanged(SampleRange, SampleRange) {}
} // namespace kelm
