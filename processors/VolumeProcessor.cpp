/*
 * Scales each sample by one gain, worked out afresh for each block from the two parameters. A
 * change of format or block size prepares the output blocks, and process takes the next of them,
 * fills it and returns it.
 */
#include "processors/VolumeProcessor.h"

#include "processors/ProcessorEditorRegistry.h"

#include <cmath>

namespace kelm::audio
{
Guid VolumeProcessor::classId()
{
    return Guid::fromString("{3F655837-8858-43C3-A465-C1218B886B5D}");
}

VolumeProcessor::VolumeProcessor()
{
    volumeLevel.configure("VolumeLevel", "dB", {-96.0f, 32.0f}, 0.0f, 2);
    invert.configure("Invert", "", false);
    addParameter(volumeLevelIndex, &volumeLevel);
    addParameter(invertIndex, &invert);
    initialise(*this);
}

VolumeProcessor::~VolumeProcessor() = default;

bool VolumeProcessor::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard guard(lock);
    const bool accepted = BaseAudioProcessor::setFormats(input, output);
    // A refused format leaves the output blocks as they were last prepared.
    if (accepted)
        outputs.prepare(inputFormat.getNumChannels(), blockSize);
    return accepted;
}

void VolumeProcessor::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    outputs.prepare(inputFormat.getNumChannels(), blockSize);
}

Signal32 VolumeProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    if (bypass)
        return input;
    // Read once per block, so all channels and frames share one value: 0 dB gives 1, 20 dB gives
    // 10, and the lowest setting, -96 dB, gives about 0.000016, which is quiet but not zero.
    float gain = std::pow(10.0f, volumeLevel.get() / 20.0f);
    if (invert.get())
        gain = -gain;
    const int channels = input.getNumChannels();
    const int frames = input.getNumFrames();
    // Asked for in the input's own size, which also bounds the loops below.
    Signal32& output = outputs.next(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = x[t] * gain;
    }
    return output;
}

std::string VolumeProcessor::getName() const
{
    return "Volume";
}

Guid VolumeProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* VolumeProcessor::createEditor()
{
    return createRegisteredEditor(*this);
}
} // namespace kelm::audio
