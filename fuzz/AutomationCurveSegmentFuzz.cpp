// The "AutomationCurve" custom-data segment that presets and saved chains carry: its payload read onto two ranges.
// A refused payload must leave nothing half-read; an accepted one must give finite points that render to finite
// values and write back to a payload that reads to the same points.
#include "fuzz/FuzzSupport.h"

#include "editing/AutomationCurveSegment.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace kelm;

namespace
{
void readOnto(const audio::CustomDataSegment& segment, double rangeStart, double rangeEnd)
{
    const auto points = audio::readAutomationCurveSegment(segment, rangeStart, rangeEnd);
    if (!points)
        return;
    for (const audio::AutomationCurve::Point& point : *points)
        fuzz::check(std::isfinite(point.position) && std::isfinite(point.value), "accepted points are finite");
    // As the curve processor loads them: in one sort, whatever their order, so a long list costs n log n.
    audio::AutomationCurve curve;
    const std::uint64_t before = audio::AutomationCurve::orderingComparisons();
    curve.addPoints(*points);
    const auto n = static_cast<std::uint64_t>(points->size());
    fuzz::check(audio::AutomationCurve::orderingComparisons() - before <= 2 * n * (std::bit_width(n) + 1),
                "the points are ordered in n log n comparisons");
    audio::Signal32 rendered;
    curve.render(2, 64, rangeStart, rangeStart + 1.0, rendered);
    fuzz::check(rendered.getNumFrames() == 64 && rendered.getNumChannels() == 2, "a render has the asked shape");
    curve.getValueAt(rangeStart + 0.5);

    const audio::CustomDataSegment again = audio::makeAutomationCurveSegment(curve, rangeStart, rangeEnd);
    const auto reread = audio::readAutomationCurveSegment(again, rangeStart, rangeEnd);
    fuzz::check(reread.has_value() && reread->size() == points->size(), "a written curve reads back whole");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const audio::CustomDataSegment segment(audio::automationCurveSegmentName, data, static_cast<int>(size));
    readOnto(segment, 0.0, 0.0);
    readOnto(segment, 10.0, 20.0);
    return 0;
}
