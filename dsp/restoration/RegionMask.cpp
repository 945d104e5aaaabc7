/*
 * Keeps a region and the gain mask built from it in step, and hands the mask out only to callers
 * with the matching bin count.
 */
#include "dsp/restoration/RegionMask.h"

namespace kelm::audio
{
void RegionMask::rebuild(const AudioFormat& format, int frameSize, int hop)
{
    if (format.getNumChannels() < 1 || !(format.sampleRate > 0.0) || frameSize <= 0)
        return;
    // The new mask is complete before the assignment frees the old one, which ends pointers from
    // getMaskFor.
    mask = std::make_unique<TimeFrequencyMask>(geometry, format, frameSize / 2 + 1, hop);
}

void RegionMask::setGeometry(const TimeFrequencyGeometry& newGeometry, const AudioFormat& format, int frameSize,
                             int hop)
{
    const TimeFrequencyGeometry previous = geometry;
    // rebuild reads this member, so the new region goes in first.
    geometry = newGeometry;
    try
    {
        rebuild(format, frameSize, hop);
    }
    catch (...)
    {
        geometry = previous;
        throw;
    }
}

TimeFrequencyMask* RegionMask::getMaskFor(int bins) const noexcept
{
    if (mask == nullptr || mask->getNumBins() != bins || mask->getNumChannels() < 1)
        return nullptr;
    return mask.get();
}
} // namespace kelm::audio
