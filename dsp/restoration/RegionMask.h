#pragma once

#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/restoration/TimeFrequencyMask.h"
#include "dsp/signals/AudioFormat.h"

#include <memory>

/** A selected region of the time-frequency plane and its mask for the current framing, as the dynamic filter and
    the retouch processor hold it. Not locked: the owning processor calls it under its own lock. Not copyable. */
namespace kelm::audio
{
class RegionMask
{
public:
    RegionMask() = default;
    RegionMask(const RegionMask&) = delete;
    RegionMask& operator=(const RegionMask&) = delete;

    /** Builds the mask of the region for frames of frameSize (frameSize / 2 + 1 bins) at the hop, when the
        format has a channel and a sample rate above 0 and frameSize > 0; otherwise the mask stays as it is.
        Allocates; errors of the graphics layer propagate and leave the old mask. */
    void rebuild(const AudioFormat& format, int frameSize, int hop);

    /** Copies the region and rebuilds its mask (as rebuild). When that throws, the old region and mask stay and
        the error propagates. */
    void setGeometry(const TimeFrequencyGeometry& newGeometry, const AudioFormat& format, int frameSize, int hop);

    /** Drops the mask, for a framing it no longer fits. */
    void clearMask() noexcept { mask.reset(); }

    const TimeFrequencyGeometry& getGeometry() const noexcept { return geometry; }

    /** The mask when it exists, has a channel and was built for this many bins; else null. */
    TimeFrequencyMask* getMaskFor(int bins) const noexcept;

private:
    TimeFrequencyGeometry geometry;
    std::unique_ptr<TimeFrequencyMask> mask;
};
} // namespace kelm::audio
