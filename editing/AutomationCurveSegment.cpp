/*
 * Stores a curve's points in a segment's stream and reads them back, dividing by a range length
 * going out and multiplying by it coming in. Both directions take that length from one helper, so
 * a round trip over the same range restores positions up to rounding. The reader hands its vector
 * over only once every point has passed.
 */
#include "editing/AutomationCurveSegment.h"

#include <cmath>
#include <cstdint>

namespace kelm::audio
{
namespace
{
constexpr std::int64_t bytesPerPoint = 8 + 4 + 4 + 4;
}

double automationRangeLength(double rangeStart, double rangeEnd) noexcept
{
    const double length = rangeEnd - rangeStart;
    // A NaN length fails the comparison too and gives 1, so the writer's divisor is never zero.
    return length > 0.0 ? length : 1.0;
}

CustomDataSegment makeAutomationCurveSegment(const AutomationCurve& curve, double rangeStart, double rangeEnd)
{
    CustomDataSegment segment(automationCurveSegmentName);
    const double length = automationRangeLength(rangeStart, rangeEnd);
    auto& stream = *segment.stream;
    files::writeValue(stream, static_cast<std::int32_t>(curve.getNumPoints()));
    for (const AutomationCurve::Point& point : curve.getPoints())
    {
        // Position 3 in the range 2 to 6 is stored as 0.25; loaded onto 10 to 20 it becomes 12.5.
        files::writeValue(stream, (point.position - rangeStart) / length);
        files::writeValue(stream, point.value);
        files::writeValue(stream, point.shapeIn);
        files::writeValue(stream, point.shapeOut);
    }
    stream.setPosition(0);
    return segment;
}

std::optional<std::vector<AutomationCurve::Point>> readAutomationCurveSegment(const CustomDataSegment& segment,
                                                                              double rangeStart, double rangeEnd)
{
    if (!segment.stream)
        return std::nullopt;
    auto& stream = *segment.stream;
    stream.setPosition(0);
    std::int32_t count = 0;
    // Checked before the reserve, so a corrupt count cannot request a huge allocation: 44 bytes
    // admit at most 2 points.
    if (!files::readValue(stream, count) || count < 0 || count > (stream.getSize() - 4) / bytesPerPoint)
        return std::nullopt;
    const double length = automationRangeLength(rangeStart, rangeEnd);
    std::vector<AutomationCurve::Point> points;
    points.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
    {
        double relative = 0.0;
        AutomationCurve::Point point;
        if (!files::readValue(stream, relative) || !files::readValue(stream, point.value) ||
            !files::readValue(stream, point.shapeIn) || !files::readValue(stream, point.shapeOut))
            return std::nullopt;
        point.position = relative * length + rangeStart;
        // Tested after the mapping, since a finite stored position can still overflow when
        // multiplied by the length.
        if (!std::isfinite(point.position) || !std::isfinite(point.value) || !std::isfinite(point.shapeIn) ||
            !std::isfinite(point.shapeOut))
            return std::nullopt;
        points.push_back(point);
    }
    return points;
}
} // namespace kelm::audio
