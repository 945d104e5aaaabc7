#pragma once

#include "dsp/processors/CustomData.h"
#include "editing/AutomationCurve.h"

#include <optional>
#include <vector>

/** The "AutomationCurve" custom-data segment: a curve stored with positions relative to a range, so a curve drawn
    for one range stretches onto another when it is loaded.

    Payload, little-endian: int32 point count N, then per point float64 relative position (position - rangeStart) /
    L, float32 value, float32 shapeIn, float32 shapeOut (20 bytes), in curve order. L = rangeEnd - rangeStart when
    that is above 0, else 1.

    Pure functions; they allocate. Outside input (presets, saved chains) is checked whole before anything is used. */
namespace kelm::audio
{
inline constexpr const char* automationCurveSegmentName = "AutomationCurve";

/** The length a range stands for: rangeEnd - rangeStart when above 0, else 1. */
double automationRangeLength(double rangeStart, double rangeEnd) noexcept;

/** A segment holding the curve's points relative to the range, its stream at position 0. */
CustomDataSegment makeAutomationCurveSegment(const AutomationCurve& curve, double rangeStart, double rangeEnd);

/** The points of a segment's payload, with positions mapped back onto the range (p x L + rangeStart), in stored
    order. Nothing (std::nullopt) when the count is negative or more than the bytes hold, the payload is short, or
    any stored number is not finite. Reads from the start of the segment's stream. */
std::optional<std::vector<AutomationCurve::Point>> readAutomationCurveSegment(const CustomDataSegment& segment,
                                                                              double rangeStart, double rangeEnd);
} // namespace kelm::audio
