/*
 * Carries the canceller's filter response to and from a list of named segments, so that it travels
 * with other custom data.
 */
#include "dsp/restoration/FilterResponseSegment.h"

namespace kelm::audio
{
void appendFilterResponseSegment(const ReferenceCancelling& canceller, std::vector<CustomDataSegment>& segments)
{
    segments.emplace_back(filterResponseSegmentName, canceller.getFilterResponse(false));
}

void applyFilterResponseSegments(ReferenceCancelling& canceller, const std::vector<CustomDataSegment>& segments)
{
    for (const CustomDataSegment& segment : segments)
    {
        if (segment.name != filterResponseSegmentName || !segment.stream)
            continue;
        // Rewinding lets the same segments be applied more than once, wherever an earlier read
        // left the stream.
        segment.stream->setPosition(0);
        Signal32 response;
        if (!readSignal(*segment.stream, response))
            continue;
        canceller.setFilterResponse(response);
    }
}
} // namespace kelm::audio
