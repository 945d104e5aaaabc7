#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "processors/OutputBlocks.h"
#include "processors/ProcessorSettingsManager.h"

#include <mutex>
#include <string>

/** "Volume": multiplies the audio by a fixed gain in decibels, optionally inverting the polarity.

    Parameters: 0 "VolumeLevel" dB -96 ... 32 (0), 1 "Invert" (false).

    Threads: parameters are atomic (message thread writes, audio thread reads); a mutex keeps format and block
    size changes apart from process, which a chain may ask for while another thread plays it. process allocates
    nothing after setFormats for blocks up to max(block size, 4096) frames. */
namespace kelm::audio
{
class VolumeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    enum ParameterIndex : int
    {
        volumeLevelIndex = 0,
        invertIndex = 1,
    };

    /** {3F655837-8858-43C3-A465-C1218B886B5D}. */
    static Guid classId();

    VolumeProcessor();
    ~VolumeProcessor() override;

    /** The base's answer; sizes the output blocks. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int newBlockSize) override;
    /** bypass: the input itself; otherwise the input times 10^(VolumeLevel / 20), negated with Invert. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;
    Guid getProcessorId() const override;
    bool hasEditor() const override { return true; }
    /** The editor registered for this type; null until one is. */
    ProcessorUI* createEditor() override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    TypedProcessorParameter<float> volumeLevel;
    BoolProcessorParameter invert;
    OutputBlocks outputs;
    std::mutex lock;
};
} // namespace kelm::audio
