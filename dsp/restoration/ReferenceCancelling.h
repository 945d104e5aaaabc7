#pragma once

#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/restoration/EmphasisCurve.h"

#include <cstdint>
#include <mutex>
#include <vector>

/** The reference canceller ("Reference Canceller"): removes from one channel of a stereo input (the combined
    signal: wanted sound plus interference) what it can predict from the other channel (the reference: the
    interference alone, picked up separately).

    The two channels are aligned by a pair of delay lines ("TimeAlign", ms: negative delays the reference, positive
    the combined signal). Per frame of about 80 ms (N the power of two nearest to sampleRate / 12.5, hop N / 2,
    latency N + N / 2: 6144 samples at 44.1 kHz) the magnitude transfer function from reference to combined signal
    is estimated per bin as the most frequent level ratio in a histogram of 640 cells of 0.2 dB over -64 ... +64 dB,
    counted while "AnalysisMode" is on. The interference magnitude (reference plus a decaying ambience tail of it,
    scaled by "ReductionLevel" and "AmbienceLevel" and by the transfer function, optionally shaped by the emphasis
    curve) is limited to the combined magnitude and subtracted under the combined signal's phase. Both output
    channels carry the cleaned combined signal.

    After a change of frame size and before anything is learnt, set or reset, the transfer function is zero and
    nothing is removed. The histogram and transfer function survive reset and format changes of equal frame size.

    Threads: process, reset and setFormats run under the processor's recursive lock; editors call the getters,
    setFilterResponse and resetAdaptation from the message thread (they take the lock and the adaptation lock for
    a copy of at most one frame's worth of bins, into storage allocated outside them). Allocation: setFormats and reset
   allocate; afterwards process allocates nothing (blocks up to the larger of the host block size and 4096 frames; an
   emphasis curve re-evaluated after a band moved is written into storage sized at setFormats). The delay lines are
   sized for the longest "TimeAlign" at setFormats, so a change while processing only crossfades. Not copyable. */
namespace kelm::audio
{
/** One channel of n values: all 1.0 when the source has no samples, otherwise entry k = source channel 0 sample
    floor(k x length / n). n < 1 gives no samples. Allocates the result. */
Signal32 resizeNearest(const Signal32& source, int n);

/** A whole-frame delay of one channel in a ring sized once for the longest delay. A change of delay while audio
    runs crossfades linearly from the old tap to the new one, so it makes no click and allocates nothing; a change
    on an empty line (nothing processed since the restart) takes effect at once, as there is nothing to fade
    from. */
class AlignmentDelay
{
public:
    /** Sizes the ring for delays up to maxDelayFrames and sets the crossfade length; restarts. Allocates. */
    void prepare(int maxDelayFrames, int crossfadeFrames);
    /** Silence held, the requested delay in force at once. */
    void restart() noexcept;
    /** Frames of delay, limited to [0, the prepared maximum]; a change crossfades over the next frames, or takes
        effect at once while the line is empty. */
    void setDelaySamples(int frames) noexcept;
    int getDelaySamples() const noexcept { return target; }
    /** out[t] = in[t - delay]; in and out may be the same row. No allocation. */
    void process(const float* in, float* out, int frames) noexcept;

private:
    std::vector<float> ring;
    int writeIndex = 0;
    int maxDelay = 0;
    int current = 0;
    int target = 0;
    int fadeLength = 1;
    int fadeLeft = 0;
    /** Nothing has passed the line since the restart. */
    bool empty = true;
};

class ReferenceCancelling : public BaseSpectralProcessor
{
public:
    enum ParameterIndex : int
    {
        reductionLevelIndex = 0,
        ambienceLevelIndex = 1,
        reverbTimeIndex = 2,
        timeAlignIndex = 3,
        referenceChannelIndex = 4,
        enableEmphasisFilterIndex = 5,
        lowShelfFrequencyIndex = 6,
        lowShelfGainIndex = 7,
        lowShelfSlopeIndex = 8,
        lowMidFrequencyIndex = 9,
        lowMidGainIndex = 10,
        lowMidBandWidthIndex = 11,
        highMidFrequencyIndex = 12,
        highMidGainIndex = 13,
        highMidBandWidthIndex = 14,
        highShelfFrequencyIndex = 15,
        highShelfGainIndex = 16,
        highShelfSlopeIndex = 17,
        analysisModeIndex = 18,
        residualModeIndex = 19,
        parameterCount = 20,
    };

    static constexpr int histogramCells = 640;
    static constexpr float histogramRange = 64.0f;

    /** Registers the parameters; a pass-through until setFormats succeeds. */
    ReferenceCancelling();
    ~ReferenceCancelling() override;

    /** The frame size for a rate: the power of two nearest to the integer part of sampleRate / 12.5 (at equal
        distance the smaller); 0 for rates outside the supported range. */
    static int frameSizeFor(double sampleRate);

    /** Refuses (false, nothing stored) formats whose rates or channel layouts differ, that do not have exactly
        two channels, or whose rate frameSizeFor refuses. Otherwise stores them, sets the frame size (which
        resets), keeps the histogram and transfer function when the bin count is unchanged (else starts them empty
        and zero; a response set before the first format is fitted instead) and restarts the delay lines. Not on
        the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** The spectral pipeline and the delay lines restart; histogram, transfer function and ambience survive. */
    void reset() override;

    /** Blocks of other than two channels come back unchanged; otherwise see the class note. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** "Reference Canceller". */
    std::string getName() const override;

    ComplexSignal32 processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass) override;

    /** Empties the histogram; with "AnalysisMode" off the transfer function also becomes 1.0 in every bin. Not on
        the audio thread: allocates empty counts (outside the lock) and swaps them in. */
    void resetAdaptation();

    /** A copy of the combined signal's magnitude of the last frame (1 x bins; empty before the first). */
    Signal32 getInputMagnitude() const;

    /** A copy of the applied response (transfer function shaped by the emphasis curve) when withEmphasis, else of
        the transfer function. */
    Signal32 getFilterResponse(bool withEmphasis) const;

    /** The transfer function becomes resizeNearest(response, bins); reaches the signal at the next frame. */
    void setFilterResponse(const Signal32& response);

    /** The emphasis curve for the current parameters 6 to 17 at the frequencies (Hz). Allocates. */
    Signal32 computeEmphasisCurve(const std::vector<float>& frequencies) const;

    /** Frames of delay of the reference and of the combined path. */
    int getReferenceDelay() const noexcept { return referenceDelay.getDelaySamples(); }
    int getCombinedDelay() const noexcept { return combinedDelay.getDelaySamples(); }

    /** Bin centre frequencies in Hz (k x sampleRate / N). */
    const std::vector<float>& getBinFrequencies() const noexcept { return binFrequencies; }

private:
    void updateAlignment();
    /** Counts |C| / |F| per bin and follows each bin's most frequent cell. Takes adaptationLock. */
    void updateHistogram(const Signal32& combined, const Signal32& reference);
    /** appliedResponse from transferFunction and the emphasis curve (re-evaluated when its bands changed). */
    void updateFilterResponse();
    /** Histogram counts to 0 and every bin's peak to the neutral cell. Under adaptationLock. */
    void clearHistogram();
    /** resetAdaptation in place, allocating nothing: the audio thread's, when the reference channel changes. */
    void clearAdaptation();

    TypedProcessorParameter<float> reductionLevel;
    TypedProcessorParameter<float> ambienceLevel;
    TypedProcessorParameter<float> reverbTime;
    TypedProcessorParameter<float> timeAlign;
    TypedProcessorParameter<int> referenceChannel;
    BoolProcessorParameter enableEmphasisFilter;
    EmphasisParameters emphasisBands;
    BoolProcessorParameter analysisMode;
    BoolProcessorParameter residualMode;
    std::vector<ProcessorParameter*> parameterTable;

    /** Guards histogram, peakCells and transferFunction. */
    mutable std::mutex adaptationLock;
    std::vector<std::int32_t> histogram;
    /** Per bin the cell with the largest count (the lowest of equals; 320 while the bin has no count). Counts only
        grow between resets, so following the incremented cell gives what a full scan would. */
    std::vector<std::int32_t> peakCells;
    Signal32 transferFunction;
    /** The upper edge of every cell as a linear gain. */
    std::vector<float> cellGains;
    /** A response handed in before the first format, fitted when the bin count is known. */
    Signal32 pendingResponse;

    Signal32 appliedResponse;
    Signal32 emphasisCurve;
    /** The working row of its evaluation. */
    Signal32 emphasisFactor;
    EmphasisBands emphasisSettings;
    bool emphasisValid = false;
    Signal32 ambienceEnvelope;
    Signal32 inputMagnitude;
    Signal32 combinedMagnitude;
    Signal32 referenceMagnitude;
    std::vector<float> binFrequencies;
    int bins = 0;

    AlignmentDelay referenceDelay;
    AlignmentDelay combinedDelay;
    Signal32 joinedBlock;
};
} // namespace kelm::audio
