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
    designFilter from the message thread. process allocates only in a block that redesigns the filter (a change of
    FilterMode or a time constant); "OutputLevel" acts without a redesign. Non-finite samples enter the filter as
    0. */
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
    /** The filtered block with the output level; bypass returns the input (no gain). */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** "Phono Filter". */
    std::string getName() const override;

    /** 1 x count: |H(j 2 pi f)| / |H(j 2 pi 1000)| at each frequency (Hz) for the current settings. Lock-free. */
    Signal32 getFrequencyResponse(const std::vector<float>& frequencies) const;
    /** H(s) for the current FilterMode with the time constants in seconds. */
    std::complex<double> evaluateTransferFunction(std::complex<double> s, double t1, double t2, double t3) const;
    /** Rebuilds the FIR from the current parameters and clears its history. Takes the lock; allocates. */
    void designFilter();

    /** Taps of the current filter (0 before the first design). */
    int getFilterLength() const;
    /** How many times the filter was designed (tests). */
    int getDesignCount() const;

private:
    mutable std::recursive_mutex lock;

    TypedProcessorParameter<FilterMode> filterMode;
    TypedProcessorParameter<float> outputLevel;
    TypedProcessorParameter<float> t1;
    TypedProcessorParameter<float> t2;
    TypedProcessorParameter<float> t3;

    FirFilter filter;
    PhaseReconstruction minimumPhase;
    int filterLength = 0;
    int designCount = 0;
    bool designed = false;
    Signal32 work;
    Signal32 outputs[2];
    int nextOutput = 0;
};
} // namespace kelm::audio
