#pragma once

#include "dsp/filters/FirFilter.h"
#include "dsp/maths/PhaseReconstruction.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"

#include <complex>
#include <mutex>
#include <string>
#include <vector>

/** Applies (emphasis) or removes (de-emphasis) the recording equalisation of phonograph records: the
    three-time-constant curve (bass turnover T1, shelf T2, treble T3, in microseconds; defaults 3180, 318, 75),
    normalised to 0 dB at 1 kHz, then "OutputLevel".

    The analog curve is sampled up to Nyquist on the grid of the power of two nearest to 50 ms and realised as a
    minimum-phase FIR of that many taps (2,048 at 44.1 and 48 kHz, 4,096 at 96 kHz), so the filter reports no
    latency. A time constant of 0 removes its factor.

    Threads: process on the audio thread; parameters, getFrequencyResponse (lock-free, allocates its result) and
    designFilter from any other thread. A change of FilterMode or a time constant designs the new filter on the
    thread that sets it, into the one of two filters the audio thread is not using; the next block switches to it
    (with its history cleared). The processing lock is held only to hand the filter over, so process never waits
    for a design and allocates nothing; "OutputLevel" acts without a redesign. Non-finite samples enter the filter
    as 0. */
namespace kelm::audio
{
class PhonoFilter : public BaseAudioProcessor
{
public:
    enum class FilterMode : int
    {
        emphasis = 0,
        deemphasis = 1,
    };

    enum ParameterIndex
    {
        filterModeIndex = 0,
        outputLevelIndex,
        t1Index,
        t2Index,
        t3Index,
    };

    PhonoFilter();
    ~PhonoFilter() override;

    /** Refuses (false) unequal rates and formats describeUnsupportedFormat refuses; otherwise designs the filter
        for the input's channel count and resets. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** Clears the filter's history. */
    void reset() override;
    /** A change of FilterMode or a time constant designs the filter here, off the audio thread. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;
    /** The filtered block with the output level; bypass returns the input (no gain). A block longer than the
        block size runs in slices of that size. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** "Phono Filter". */
    std::string getName() const override;

    /** 1 x count: |H(j 2 pi f)| / |H(j 2 pi 1000)| at each frequency (Hz) for the current settings. Lock-free. */
    Signal32 getFrequencyResponse(const std::vector<float>& frequencies) const;
    /** H(s) for the current FilterMode with the time constants in seconds. */
    std::complex<double> evaluateTransferFunction(std::complex<double> s, double t1, double t2, double t3) const;
    /** Rebuilds the FIR from the current parameters into the filter not in use; the next block takes it, with its
        history cleared. Takes the lock only to hand it over; allocates. */
    void designFilter();

    /** Taps of the current filter (0 before the first design). */
    int getFilterLength() const;
    /** How many times the filter was designed (tests). */
    int getDesignCount() const;

private:
    /** process for a block of at most the block size. Called with the lock. */
    Signal32 processBlock(const Signal32& input);
    /** Clears the change marks of FilterMode and the time constants; true when one was set. */
    bool takeCurveChanges();
    /** Designs again when the curve's parameters changed since the last design. */
    void designIfCurveChanged();
    /** designFilter's work, called with designLock. */
    void designWithDesignLock();
    /** The work and output blocks for the block size (4096 frames before one is set). Called with the lock. */
    void prepareBuffers();

    /** Serialises designs; taken before the processing lock where both are held. */
    std::mutex designLock;
    mutable std::recursive_mutex lock;

    TypedProcessorParameter<FilterMode> filterMode;
    TypedProcessorParameter<float> outputLevel;
    TypedProcessorParameter<float> t1;
    TypedProcessorParameter<float> t2;
    TypedProcessorParameter<float> t3;

    /** The audio thread uses filters[activeFilter]; a design writes the other one, which the next block takes
        while filterReady (both flags under the lock). */
    FirFilter filters[2];
    int activeFilter = 0;
    bool filterReady = false;
    PhaseReconstruction minimumPhase;
    int filterLength = 0;
    int designCount = 0;
    bool designed = false;
    Signal32 work;
    /** The slice buffer and the whole output of a block longer than the block size. */
    Signal32 sliceInput, longOutput;
    int capacityFrames = 0;
    Signal32 outputs[2];
    int nextOutput = 0;
};
} // namespace kelm::audio
