#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/Signal.h"

#include <mutex>
#include <string>

/** Streaming polyphase resampler ("ReSample"): a table of Gaussian-windowed sinc filters for P fractional
    phases, applied as one dot product of L taps per output sample and channel. Besides converting between rates
    it scales playback speed through "PitchScale".

    Step through the input per output frame: f = PitchScale x inRate / (outRate x 100); the reported rate ratio
    is 1 / f. Output frame k after a reset is centred on input position k x f (time-aligned, outputDelay 0) and
    arrives at most getLatencyInfo().latency input frames late.

    Parameters (index, name, unit, range, default):
    0 "PitchScale" % 0..1000 (100); 1 "FilterLength" ms 0.1..100 (1.5); 2 "CutOffScaling" % 50..100 (100);
    3 "UpSamplingFactor" 1..4096 (64); 4 "LinearInterpolation" off/on (off). A change of 0 to 3 redesigns the
    table at the start of the next process call; a FilterLength change keeps the stream time-aligned (the history
    is re-centred on the new filter), so no reset is needed.

    Limits chosen here: the phase count is the largest power of two not above UpSamplingFactor, further halved
    until the table holds at most maxTableCoefficients taps (4 MiB), so a redesign on the audio thread stays
    bounded in time and memory; PitchScale below minimumPitchScalePercent (including 0) acts as that minimum, so
    the step never reaches 0 and one block yields at most 100 times its length.

    Bypass, and a step of exactly 1, take the copy path: no filtering, each output frame is the input frame
    nearest to the filtered path's centre, so switching bypass neither shifts the audio nor changes the frame count.

    Threads: setFormats, reset, process and getLatencyInfo take the processor's recursive mutex; parameters are
    lock-free. process allocates only when a block is longer than any before (history growth), when a parameter
    change needs a larger table than any before, when the output is longer than any before and than reserved, or
    when the caller still holds the previous output block. */
namespace kelm::audio
{
/** Fills table (resized to phaseCount x tapCount) with the resampling filters: row p, tap j is
    g x m x sin(w) / w (m when w = 0) with v = j - 0.5 tapCount - p / phaseCount, w = v x m x pi and
    g = exp(-0.5 (v / (0.1 tapCount))^2), in single precision: a low-pass at cutOff x the input Nyquist frequency
    whose centre sits half a filter length in, delayed by p / phaseCount. Each row sums to about 1. tapCount and
    phaseCount below 1 count as 1. Allocates when the table must grow. */
void designResamplingTable(int tapCount, int phaseCount, float cutOff, Signal32& table);

class SampleRateConversion : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        pitchScaleIndex = 0,
        filterLengthIndex = 1,
        cutOffScalingIndex = 2,
        upSamplingFactorIndex = 3,
        linearInterpolationIndex = 4,
    };

    static constexpr int maxTableCoefficients = 1 << 20;
    static constexpr float minimumPitchScalePercent = 1.0f;

    SampleRateConversion();
    ~SampleRateConversion() override;

    /** Refuses (false, nothing stored) formats whose channel counts differ or whose rates are not finite and
        positive. Otherwise stores them, designs the table and resets; true. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** Sizes the history for blocks of up to blockSize frames. */
    void setIntSetting(int blockSize) override;

    /** Room for output blocks of up to frames, so that process allocates nothing for them (an owner that moves
        PitchScale knows the longest output its blocks give). Allocates. */
    void reserveOutput(int frames);

    /** Streaming; latency ceil(0.5 L + f) input frames (L / 2 + 1 at equal rates with an even L), output delay 0,
        rate ratio 1 / f. */
    LatencyInfo getLatencyInfo() override;

    /** Read position 0, history emptied and primed with L / 2 zero frames. */
    void reset() override;

    /** Nothing: the history is the stream's own and is kept. */
    void flush() override;

    /** Resampled frames for the block: (input format's channels) x n, n = frames that the history now covers
        (possibly 0, then an empty signal). Block rows beyond the input format's channels are ignored, missing
        rows read as silence. Before setFormats it returns an empty signal. Audio thread: no exception. */
    Signal32 process(const Signal32& input, bool bypass) override;

    std::string getName() const override { return "ReSample"; }

    /** Taps per phase L of the table in use (0 before setFormats). */
    int getTapCount() const;
    /** Phases P of the table in use (0 before setFormats). */
    int getPhaseCount() const;
    /** Input frames per output frame with the current parameters (f above); 0 before setFormats. */
    double getStep() const;

private:
    void designTable();
    void primeHistory();
    void ensureHistoryCapacity(int frames);
    void dropHistoryFront(int frames);
    double currentStep() const;

    mutable std::recursive_mutex lock;

    TypedProcessorParameter<float> pitchScale;
    TypedProcessorParameter<float> filterLength;
    TypedProcessorParameter<float> cutOffScaling;
    TypedProcessorParameter<int> upSamplingFactor;
    BoolProcessorParameter linearInterpolation;

    int tapCount = 0;
    int phaseShift = 0;
    int phaseMask = 0;
    Signal32 filterTable;
    /** Input not yet consumed: frames [0, historyFrames) of every row. */
    Signal32 history;
    int historyFrames = 0;
    double readPosition = 0.0;
    int channels = 0;
    Signal32 output;
};
} // namespace kelm::audio
