#pragma once

#include "dsp/filters/IirFilter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

/** Loudness after ITU-R BS.1770 and loudness range after EBU Tech 3342: K-weighting (a 37.5 Hz high-pass and a
    +4 dB high shelf at 1500 Hz, corrected to read 0 dB at 1 kHz), 400 ms (momentary) and 3 s (short-term) blocks
    every 100 ms, gated integrated loudness and loudness range.

    Blocks: the stream starts behind a block length of silence, so the first block ends with the first sample and
    blocks end every 100 ms from the stream start (early ones partly silent). A block's value is the weighted mean
    square over the format's channels: band-limited (low-frequency effects) channels are skipped, channels at or
    behind the listener (y <= 0) weigh 1.41, the others 1. Its loudness is 10 log10(value) + the gain correction,
    in LUFS; silence reads minus infinity.

    Internally the blocks are formed from running per-100 ms sums of the weighted squares, so a block costs a few
    additions however long it is (same values as summing each block's samples).

    Not a processor and not synchronised: its owner serialises the calls. process allocates only while the block
    lists grow (amortised) or when a block is longer than any before; the getters allocate only their results. */
namespace kelm::audio
{
class ItuLoudness
{
public:
    ItuLoudness() = default;
    ItuLoudness(const ItuLoudness&) = delete;
    ItuLoudness& operator=(const ItuLoudness&) = delete;

    /** Stores the format, sets the block lengths (400 ms, 3 s and 100 ms in frames, rounded to nearest, ties to
        even) and the weighting filters, then reset. A format without channels leaves the meter unprepared
        (process then ignores blocks). Throws std::invalid_argument for a rate that is not finite, too low for
        a 100 ms hop (below 5 Hz) or too high for a 3 s block to be counted in int. Allocates. */
    void prepare(const AudioFormat& format);

    /** Empties both block lists, restarts the stream behind a block of silence, clears the filters and sets both
        maxima to minus infinity. */
    void reset();

    /** Feeds a block of the prepared format. Rows beyond the format's channels are ignored, missing rows count as
        silence. No exception. */
    void process(const Signal32& block);

    /** Loudness of the latest 400 ms / 3 s block in LUFS; minus infinity when there is none. */
    float getMomentaryLoudness() const;
    float getShortTermLoudness() const;
    /** The largest block loudness since the last reset; minus infinity at first. */
    float getMaxMomentaryLoudness() const noexcept { return maxMomentary; }
    float getMaxShortTermLoudness() const noexcept { return maxShortTerm; }

    /** One channel of n = round(seconds x 10) values, one per 100 ms: the latest min(n, blocks) block loudness
        values at the end, minus infinity before them. seconds <= 0 gives no values. */
    Signal32 getMomentaryHistory(float seconds) const;
    Signal32 getShortTermHistory(float seconds) const;

    /** Gated loudness of the momentary blocks in LUFS: the mean of the blocks above the absolute gate
        (absoluteGateLufs), then of those above that mean plus relativeGateLu; minus infinity when none passes.
        The loudness meter asks for (-70, -10). */
    float getIntegratedLoudness(float absoluteGateLufs, float relativeGateLu) const;

    /** Loudness range in LU of the short-term blocks gated at -70 LUFS and -20 LU: the 95th minus the 10th
        percentile of their loudness; 0 with fewer than two such blocks. */
    float getLoudnessRange() const;

    /** Linear gain 10^((target - integrated) / 20) that brings the integrated loudness to targetLufs; 1 when the
        integrated loudness is minus infinity (silence has no level to correct). */
    float getNormalizationGain(float targetLufs, float absoluteGateLufs, float relativeGateLu) const;

    /** dB added to every loudness so that the weighting reads 0 dB at 1 kHz. */
    float getGainCorrection() const noexcept { return gainCorrection; }
    int getMomentaryLength() const noexcept { return momentaryLength; }
    int getShortTermLength() const noexcept { return shortTermLength; }
    int getHopLength() const noexcept { return hopLength; }
    std::size_t getNumMomentaryBlocks() const noexcept { return momentaryBlocks.size(); }
    std::size_t getNumShortTermBlocks() const noexcept { return shortTermBlocks.size(); }

private:
    /** How a block length splits into whole 100 ms segments and the tail of the segment before them. */
    struct BlockShape
    {
        int length = 0;
        int segments = 0;
        int tail = 0;
    };

    /** A segment's channel-weighted sum of squares, and the same over its last momentary / short-term tail
        frames. */
    struct SegmentSums
    {
        double full = 0.0;
        double momentaryTail = 0.0;
        double shortTermTail = 0.0;
    };

    float toLoudness(double value) const;
    double blockValue(const BlockShape& shape, bool shortTerm) const;
    void formBlocks();
    void accumulate(int frames, int start);
    Signal32 makeHistory(const std::vector<float>& blocks, float seconds) const;

    std::vector<float> momentaryBlocks;
    std::vector<float> shortTermBlocks;
    AudioFormat format;
    IirFilter highPass;
    IirFilter highShelf;
    int momentaryLength = 0;
    int shortTermLength = 0;
    int hopLength = 0;
    float gainCorrection = 0.0f;
    float maxMomentary = -std::numeric_limits<float>::infinity();
    float maxShortTerm = -std::numeric_limits<float>::infinity();

    BlockShape momentaryShape;
    BlockShape shortTermShape;
    std::vector<float> channelWeights;
    /** Completed segments, segment s at s mod segmentSlots; segments before the stream start read as silence. */
    std::vector<SegmentSums> segmentRing;
    int segmentSlots = 0;
    std::int64_t completedSegments = 0;
    int segmentPosition = 0;
    SegmentSums current;
    Signal32 weighted;
};
} // namespace kelm::audio
