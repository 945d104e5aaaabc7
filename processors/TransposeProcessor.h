#pragma once

#include "dsp/effects/FormantScaling.h"
#include "dsp/effects/TimeScaleModification.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/SampleRateConversion.h"
#include "processors/ProcessorSettingsManager.h"

#include <memory>
#include <mutex>
#include <string>

/** "Transpose": shifts the pitch by a musical interval plus a fine tuning. A composition of three members: a
    formant scaling that keeps the timbre in place, a resampler that moves pitch and speed together, and a time
    stretch that restores the duration. Its own work is turning the musical parameters into one pitch percentage
    p = 100 x 2^((FineTuning / 100 +- Interval) / 12) and handing it to the members at the start of a block.

    Parameters: 0 "Interval" semitones -12 ... 12 (0); 1 "Direction" 0 ... 1 (0, shown as "Up" for 0 and "Down"
    otherwise, translated); 2 "FineTuning" cents -100 ... 100 (0); 3 "MaintainDuration" (true); 4 "MaintainTimbre"
    (true); 5 "TimbreSmoothing" Hz 50 ... 2000 (500).

    Processing information: the members' latencies and output delays summed, their rate ratios multiplied (100 / p
    with MaintainDuration off), so a processing task writes the right length.

    Threads: parameters are atomic; changes reach the members at the next process or getLatencyInfo call (bypassed
    blocks too), forwarded by one caller at a time: a call that finds another forwarding does not wait and leaves
    the changes to it or to the next call. No lock around processing; the members guard theirs. Allocation:
   setIntSetting sizes the time stretch and the resampler's output for the resampled blocks at the lowest pitch (up to
   2^(13/12) times the block, from at least 4,096 frames), so process allocates nothing for such blocks while the
   interval moves. */
namespace kelm::audio
{
class TransposeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    enum ParameterIndex : int
    {
        intervalIndex = 0,
        directionIndex = 1,
        fineTuningIndex = 2,
        maintainDurationIndex = 3,
        maintainTimbreIndex = 4,
        timbreSmoothingIndex = 5,
    };

    /** {A624C278-EA4C-469E-B192-910282D2CCED}. */
    static Guid classId();

    TransposeProcessor();
    ~TransposeProcessor() override;

    /** Stores the formats and hands them to the time stretch, the resampler and the formant scaling, in that
        order; false when any refuses them. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int newBlockSize) override;
    /** Passes pending parameter changes to the members first, so a task asking before any block gets the length
        and latency of the current settings. Streaming; latency and output delay summed over the members, rate
        ratio their product. */
    LatencyInfo getLatencyInfo() override;
    /** Resets the time stretch, the resampler and the formant scaling, in that order. */
    void reset() override;
    /** Passes pending parameter changes to the members, then bypass: the input itself; otherwise the block through
        formant scaling, resampler and time stretch. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** Direction through its text function ("Up" or "Down", translated); the others as the base shows them. */
    std::string getParameterText(int index) const override;
    std::string getName() const override;
    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    /** The pitch percentage for the current parameters. */
    float computePitchPercent() const noexcept;

    const std::shared_ptr<TimeScaleModification>& getTimeScaling() const noexcept { return timeScaling; }
    const std::shared_ptr<SampleRateConversion>& getResampler() const noexcept { return resampler; }
    const std::shared_ptr<FormantScaling>& getFormantScaling() const noexcept { return formantScaling; }

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    void forwardParameterChanges();

    /** Held by the caller that forwards the parameters, from clearing their flags to its last write. */
    std::mutex forwardingLock;
    std::shared_ptr<TimeScaleModification> timeScaling;
    std::shared_ptr<SampleRateConversion> resampler;
    std::shared_ptr<FormantScaling> formantScaling;
    TypedProcessorParameter<int> interval;
    TypedProcessorParameter<int> direction;
    TypedProcessorParameter<float> fineTuning;
    BoolProcessorParameter maintainDuration;
    BoolProcessorParameter maintainTimbre;
    TypedProcessorParameter<float> timbreSmoothing;
    /** A slice of a block longer than the members were sized for, and that block's output (kept, so that it grows
        once). */
    Signal32 longBlockSlice;
    Signal32 longBlockOutput;
};
} // namespace kelm::audio
