#pragma once

#include "dsp/signals/Signal.h"
#include "editing/BaseEnvelopeReader.h"
#include "editing/visualizers/WaveformVisualizer.h"

#include <cstdint>
#include <memory>

namespace kelm::audio
{
/** The peak envelope of a timeline clip: its source range, in peaks, played as a loop that starts at the clip's
    source offset, so a thumbnail of a clip longer than its source shows the source repeated without a gap.

    Positions are peak indices of the clip's own time line. Lives for one thumbnail drawing: one thread, the
    clip (not owned) held under the caller's lock or otherwise unchanged meanwhile. */
class WaveformVisualizer::ClipEnvelopeReader : public BaseEnvelopeReader
{
public:
    /** Takes a share of the clip's media source, an envelope reader of it, and the source range and offset in peaks
        (integer division by the samples per peak). A source without an envelope gives a reader with 0 samples
        per peak whose reads fail. Allocates. */
    explicit ClipEnvelopeReader(editing::TimelineClip& clip);

    /** Fills both caller-shaped blocks from the loop; false when the source has no envelope, its range holds
        no whole peak, or the inner reader cannot be positioned. Allocates. */
    bool read(Signal32& minima, Signal32& maxima) override;

    /** Position = start + (index + offset) mod (range length), remainder of truncating division (a negative
        sum stays before the start, as the inner reader's own position would). The start for an empty range.
        Returns the index. */
    std::int64_t setPosition(std::int64_t index) override;

    /** The inner reader's value; 0 without an envelope. */
    int getSamplesPerPeak() const override { return samplesPerPeak; }

    /** The source range in peaks, [start, end), and the current peak index inside it. */
    std::int64_t getRangeStart() const noexcept { return rangeStart; }
    std::int64_t getRangeEnd() const noexcept { return rangeEnd; }
    std::int64_t getPosition() const noexcept { return position; }

private:
    std::shared_ptr<editing::BaseMediaSource> source;
    std::shared_ptr<BaseEnvelopeReader> inner;
    Signal32 scratchMinima;
    Signal32 scratchMaxima;
    int samplesPerPeak = 0;
    std::int64_t rangeStart = 0;
    std::int64_t rangeEnd = 0;
    std::int64_t offset = 0;
    std::int64_t position = 0;
};
} // namespace kelm::audio
