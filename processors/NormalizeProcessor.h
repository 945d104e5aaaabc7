#pragma once

#include "dsp/maths/ItuLoudness.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/SampleRateConversion.h"
#include "processors/OutputBlocks.h"
#include "processors/ProcessorSettingsManager.h"

#include <cstdint>
#include <mutex>
#include <string>

/** "Normalize": scales audio so that a chosen measure of its level reaches a target. Needs an analysis pass:
    analyze measures every block of the range and fixes the gain on the last one; process then multiplies by it.

    Parameters: 0 "TargetLevel" dB -48 ... 6 (-23); 1 "MeasurementMethod" 0 ... 4 (0: integrated loudness after
    ITU-R BS.1770 in LUFS, 1 true peak, 2 sample peak, 3 RMS with a full-scale sine at 0 dB, 4 mathematical RMS);
    2 "EnableAbsoluteGate" (true); 3 "AbsoluteGateThreshold" dB -112 ... -48 (-70); 4 "EnableRelativeGate" (true);
    5 "RelativeGateThreshold" dB -48 ... 0 (-10). The gates only matter for loudness.

    A measurement without a finite, positive result (silence, nothing through the gates) leaves the gain at 1.
    Before setFormats nothing is measured and process passes the audio through.

    Threads: analyze and process run on one worker, one pass after the other; parameters are atomic and a change
    takes effect at the next last block. A recursive mutex keeps setFormats, setIntSetting, reset, analyze and
    process apart, for a chain that is reset from another thread while it plays. process allocates nothing after
    setFormats for blocks up to max(block size, 4096) frames; analyze may allocate (the loudness meter's block list
    grows). */
namespace kelm::audio
{
class NormalizeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    enum ParameterIndex : int
    {
        targetLevelIndex = 0,
        measurementMethodIndex = 1,
        enableAbsoluteGateIndex = 2,
        absoluteGateThresholdIndex = 3,
        enableRelativeGateIndex = 4,
        relativeGateThresholdIndex = 5,
    };

    enum Method : int
    {
        loudnessMethod = 0,
        truePeakMethod = 1,
        samplePeakMethod = 2,
        aesRmsMethod = 3,
        rmsMethod = 4,
    };

    /** {1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}. */
    static Guid classId();

    NormalizeProcessor();
    ~NormalizeProcessor() override;

    /** Stores the formats, sets up the 4x oversampler and the loudness meter for the input, then reset; false
        (nothing measured afterwards) for an input the meter or the oversampler refuses. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int newBlockSize) override;
    /** analysisPassMode, latency 0, output delay 0, ratio 1, output length -1. */
    LatencyInfo getLatencyInfo() override;
    /** Restarts every measurement; the gain stays. */
    void reset() override;
    /** bypass or no formats: the input itself; otherwise the input times the gain. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** Adds the block to the current method's measurement; on the last block fixes the gain. True. */
    bool analyze(const Signal32& block, bool lastBlock) override;
    std::string getName() const override;
    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    ProcessorUI* createEditor() override;

    /** The factor process applies. */
    float getGain() const noexcept { return gain; }

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    void measureTruePeak(const Signal32& block);
    float computeGain() const;

    ItuLoudness loudness;
    TypedProcessorParameter<float> targetLevel;
    TypedProcessorParameter<int> measurementMethod;
    BoolProcessorParameter enableAbsoluteGate;
    TypedProcessorParameter<float> absoluteGateThreshold;
    BoolProcessorParameter enableRelativeGate;
    TypedProcessorParameter<float> relativeGateThreshold;
    float gain = 1.0f;
    float truePeak = 0.0f;
    float samplePeak = 0.0f;
    double meanSquare = 0.0;
    std::int64_t blockCount = 0;
    SampleRateConversion oversampler;
    bool prepared = false;
    OutputBlocks outputs;
    std::recursive_mutex lock;
};
} // namespace kelm::audio
