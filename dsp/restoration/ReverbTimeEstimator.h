#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <vector>

/** Blind estimate of the reverberation time (seconds for a 60 dB decay) of a running signal from its short-time
    magnitude spectra alone.

    The band power (1 to 10 kHz) of the newest tenth of a second is compared with that of the tenth before it.
    When it falls and both windows have the same spectral shape (a free decay, not a change of sound), the fall is
    converted into a decay time and counted into a histogram of 0.1 s bins (0 to 12 s), short decays and steep
    falls weighing more; the estimate is the centroid of the histogram's bins above 20 % of its peak, and 0.1 s
    until anything has been counted. Nothing is forgotten until reset.

    Threads: none of its own; the owner serialises prepare, reset and estimate under its lock. prepare allocates;
    reset and estimate do not. Not copyable. */
namespace kelm::audio
{
class ReverbTimeEstimator
{
public:
    static constexpr float stepTime = 0.1f;
    static constexpr int histogramSize = 120;

    ReverbTimeEstimator() = default;
    virtual ~ReverbTimeEstimator() = default;
    ReverbTimeEstimator(const ReverbTimeEstimator&) = delete;
    ReverbTimeEstimator& operator=(const ReverbTimeEstimator&) = delete;

    /** Stores the format's channel layout and rate, the bin count and hop (frames of 2 (bins - 1) samples), sizes
        the ring of 2 round(0.1 s / hop) frames and the 1-10 kHz band mask, then resets. Allocates. */
    void prepare(const AudioFormat& format, int bins, int hop);

    /** Empties the ring, the window sums and the histogram (nothing without channels or rate). No allocation. */
    void reset();

    /** Adds one magnitude frame (channels x bins, as prepared) and returns the current estimate in seconds. Before
        prepare, or for a frame of another shape, nothing is counted and the current estimate (0.1 s when
        nothing has been counted) is returned. No allocation. */
    float estimate(const Signal32& magnitude);

    int getRingLength() const noexcept { return ringLength; }
    /** First and one-past-last bin of the band mask. */
    int getBandStart() const noexcept { return bandStart; }
    int getBandEnd() const noexcept { return bandEnd; }
    const std::vector<float>& getHistogram() const noexcept { return histogram; }

private:
    float currentEstimate() const;

    std::vector<ChannelType> channelLayout;
    double sampleRate = 0.0;
    int numBins = 0;
    int hopSize = 0;
    int ringLength = 0;
    int ringIndex = 0;
    int bandStart = 0;
    int bandEnd = 0;
    /** Band-limited power frames (channels x bins each, row after row). */
    std::vector<Signal32> ring;
    /** The window sums, kept in double so that adding and removing frames for hours leaves no residue. */
    std::vector<double> earlySum;
    std::vector<double> lateSum;
    std::vector<double> logLate;
    std::vector<double> logEarly;
    std::vector<float> histogram;
};
} // namespace kelm::audio
