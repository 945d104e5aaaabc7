/*
 * Gives the room reduction processor its identity and editor, and stores its early reflection
 * magnitudes as a custom data segment. Segments read back are checked for shape and finite values
 * before they reach the filter.
 */
#include "processor_ui/restoration/DeRoomcastProcessor.h"

#include "processor_ui/restoration/DeRoomcastUI.h"

#include <cmath>

namespace kelm::audio
{
namespace
{
/** More than any rate's 4N + 1 bins; a larger segment is not ours. */
constexpr int maxMagnitudeCount = 1 << 20;
constexpr int maxMagnitudeChannels = 64;

// The shape is checked first, which bounds the scan below to 64 channels of 1048576 values. An
// empty signal passes, since it is the way to clear the magnitudes; a single NaN or infinity
// rejects the whole signal.
bool isUsable(const Signal32& magnitudes)
{
    if (magnitudes.getNumChannels() > maxMagnitudeChannels || magnitudes.getNumFrames() > maxMagnitudeCount)
        return false;
    if (magnitudes.isEmpty())
        return true;
    for (int c = 0; c < magnitudes.getNumChannels(); ++c)
    {
        const float* values = magnitudes.getReadPointer(c);
        for (int k = 0; k < magnitudes.getNumFrames(); ++k)
            if (!std::isfinite(values[k]))
                return false;
    }
    return true;
}
} // namespace

Guid DeRoomcastProcessor::classId()
{
    return Guid::fromString("{8DF4C658-D3A2-4EDD-B21E-7EF506490363}");
}

DeRoomcastProcessor::DeRoomcastProcessor()
{
    initialise(*this);
}

DeRoomcastProcessor::~DeRoomcastProcessor() = default;

Guid DeRoomcastProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* DeRoomcastProcessor::createEditor()
{
    return new DeRoomcastUI(*this);
}

void DeRoomcastProcessor::getCustomData(std::vector<CustomDataSegment>& segments)
{
    // Only a mode that rounds to 2 writes the segment.
    if (std::lround(getParameterValue(erModeIndex)) != 2)
        return;
    segments.emplace_back(earlyReflectionSegmentName, getEarlyReflectionMagnitudes());
}

void DeRoomcastProcessor::setCustomData(const std::vector<CustomDataSegment>& segments)
{
    // Rejected segments leave the current magnitudes in place; of several valid ones, the last
    // wins.
    for (const auto& segment : segments)
    {
        if (segment.name != earlyReflectionSegmentName || segment.stream == nullptr)
            continue;
        Signal32 magnitudes;
        if (!readSignal(*segment.stream, magnitudes) || !isUsable(magnitudes))
            continue;
        // Stores (an empty signal clears) under the lock and rebuilds the filter outside it.
        setEarlyReflectionMagnitudes(magnitudes);
    }
}
} // namespace kelm::audio
