#pragma once

#include "dsp/processors/CustomData.h"
#include "dsp/restoration/ReferenceCancelling.h"

#include <vector>

/** The reference canceller's learnt filter response as custom data, so it survives in saved chains and presets:
    one "FilterResponse" segment in the shared signal layout (int32 channels C, int32 frames F, C x F float32).

    Message thread (or wherever the canceller's state is saved and loaded); both take the canceller's locks through
    its own getter and setter. Allocate. */
namespace kelm::audio
{
inline constexpr const char* filterResponseSegmentName = "FilterResponse";

/** Appends one "FilterResponse" segment holding getFilterResponse(false) (one channel, one value per bin),
    positioned at its start. */
void appendFilterResponseSegment(const ReferenceCancelling& canceller, std::vector<CustomDataSegment>& segments);

/** Hands every segment named exactly "FilterResponse", in order, to setFilterResponse, which stretches its first
    channel onto the canceller's bin count by nearest index (no values: all ones). A segment whose counts are
    negative or need more bytes than it holds is skipped, the response unchanged. Other segments are ignored. */
void applyFilterResponseSegments(ReferenceCancelling& canceller, const std::vector<CustomDataSegment>& segments);
} // namespace kelm::audio
