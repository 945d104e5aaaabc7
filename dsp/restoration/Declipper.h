#pragma once

#include "dsp/processors/ProcessorParameter.h"
#include "dsp/restoration/SpectralRepairProcessor.h"
#include "dsp/signals/AlternatingSignals.h"
#include "dsp/signals/Signal.h"

#include <string>
#include <vector>

/** Restores the peaks of a clipped recording ("Fullcrest").

    Samples at or beyond "UpperThreshold" (positive) or "LowerThreshold" (negative), in dB of full scale after the
    input gain, count as clipped. Per frame (N = the power of two nearest to rate / 12.5, 4096 at 44.1 and 48 kHz,
    overlap 4, latency N + N / 4) the runs of clipped samples are collected and the frame is rebuilt iteratively:
    the magnitude spectrum is reduced by the spectrum of the clip plateau, the time signal resynthesised with
    alternately the input phase and the current phase and scaled to the level of the unclipped samples, spliced
    into the runs with smooth joins, and lifted beyond the clip level where it stays inside it. "QualityFactor"
    sets the number of iterations (4 at 0, 36 at 50, 68 at 100). A frame without clipped samples is returned
    unchanged, and so is a frame whose kept samples or estimate are silent (no finite scale exists for it).

    Around the spectral repair, process applies "InputGain" and "OutputGain" and keeps level histograms of input
    (before the gain) and output, smoothed with a half-life of 2 s of audio; analyzeClipLevels sets the
    thresholds from the input histogram. Gains and histograms apply when bypassed too.

    Threads: process, reset, flush, setFormats, getLevelHistograms and analyzeClipLevels take the processor's
    recursive mutex; parameters are atomic. Allocation: setFormats sizes every buffer; process then allocates
    nothing for blocks of up to max(block size, 4096) frames. The returned block is one of two output buffers used
    in turn: a caller may keep the last block while it asks for the next, but one that keeps more makes process
    allocate a fresh buffer. */
namespace kelm::audio
{
enum class SegmentShape
{
    /** g(k) = cos((k + 1) step) */
    cosine,
    /** g(k) = sin(k step) */
    sine,
};

/** destination[k] = source[k] + offset + amplitude g(k) for k = 0 ... count (count + 1 samples); the cosine and
    sine values come from the two-term recurrence in double precision. source and destination may be the same
    samples. No allocation. */
void addCosineSegment(const float* source, float* destination, int count, double step, float offset, float amplitude,
                      SegmentShape shape) noexcept;

class Declipper : public SpectralRepairProcessor
{
public:
    static constexpr int histogramBins = 512;

    enum ParameterIndex
    {
        upperThresholdIndex = 0,
        lowerThresholdIndex = 1,
        linkThresholdsIndex = 2,
        inputGainIndex = 3,
        outputGainIndex = 4,
        qualityFactorIndex = 5,
    };

    /** One run of clipped samples: channel and first and last sample (inclusive) within the frame. */
    struct ClippedRun
    {
        int channel = 0;
        int first = 0;
        int last = 0;
    };

    Declipper();
    ~Declipper() override;

    /** Accepts what acceptsRepairFormats accepts; otherwise false and nothing of the processor's set-up changes.
        Sets the frame geometry, then resets. Allocates; not on the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** The base's reset; both histograms become empty. */
    void reset() override;

    /** Input histogram, input gain, the spectral repair, output gain, output histogram. Audio thread: no
        allocation once sized, no exception. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** "Fullcrest". */
    std::string getName() const override;

    /** One frame of the repair (see the class note). Audio thread: no allocation, no exception. */
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass) override;

    /** Copies of the input and output histograms (1 x 512; bin k stands for amplitude 2k / 511 - 1, each bin the
        share of a block's frames that fell into it); empty signals before the first block. Written into the
        arguments' own storage when it fits and is not shared; otherwise new storage is made outside the lock. */
    void getLevelHistograms(Signal32& inputHistogram, Signal32& outputHistogram) const;

    /** Sets both thresholds from the input histogram: each tail is summed from the outside in until it holds
        0.1 % of the frames, and the level reached (in dB, plus the input gain, within -48 ... 0 dB) becomes its
        threshold; with "LinkThresholds" both take the smaller. Before any audio both become 0 dB. The values are
        set without telling listeners. Message thread. */
    void analyzeClipLevels();

    /** Iterations for a "QualityFactor" in percent: 3 + truncate(64 q / 100), rounded up to even. */
    static int getIterationCount(float qualityFactor);

    /** 1 x 512 histogram of the block (samples clamped to [-1, 1], NaN counted as 0), each count divided by the
        block's frames. Allocates the result. */
    static Signal32 computeLevelHistogram(const Signal32& block);

    /** The runs of clipped samples found in the last frame processed. */
    const std::vector<ClippedRun>& getLastRuns() const noexcept { return runs; }

private:
    /** The runs of the windowed frame into `runs`, and the clip-level signal and keep mask. */
    void findClippedRuns(const Signal32& frame, float upperLevel, float lowerLevel);
    void spliceRuns(const Signal32& frame, float upperLevel, float lowerLevel, int minLength);
    void accumulateHistogram(const Signal32& block, Signal32& histogram, bool& hasHistogram) const;

    Signal32 outputHistogram;
    bool hasOutputHistogram = false;
    Signal32 inputHistogram;
    bool hasInputHistogram = false;

    TypedProcessorParameter<float> upperThreshold;
    TypedProcessorParameter<float> lowerThreshold;
    BoolProcessorParameter linkThresholds;
    TypedProcessorParameter<float> inputGain;
    TypedProcessorParameter<float> outputGain;
    TypedProcessorParameter<float> qualityFactor;

    std::vector<ClippedRun> runs;
    Signal32 clipLevel;
    Signal32 keepMask;
    ComplexSignal32 clipSpectrum;
    Signal32 clipPower;
    Signal32 spectrumMagnitude;
    ComplexSignal32 unitPhase;
    ComplexSignal32 estimateSpectrum;
    Signal32 estimate;
    Signal32 spliced;

    Signal32 gainedInput;
    AlternatingSignals outputBlocks;
};
} // namespace kelm::audio
