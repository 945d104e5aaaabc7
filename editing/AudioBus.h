#pragma once

#include "core/PropertyContainer.h"
#include "dsp/signals/AudioFormat.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelm::audio
{
class CompositeAudioProcessor;
}

namespace kelm::editing
{
/** One of a timeline's two summing points (master and auxiliary): gain, pan, output channels, mute and a
    processor chain.

    Properties: 0 name (text), 1 gain in dB, 2 horizontal and 3 vertical pan in percent (float, 0 at first),
    4 output channel mask (64-bit unsigned, bit i enables channel i; set by setFormat, absent means every
    channel), 5 mute (bool, false at first). Guarded by the timeline's recursive mutex (Timeline::getLock). */
class AudioBus : public PropertyContainer
{
public:
    static constexpr int nameProperty = 0;
    static constexpr int gainProperty = 1;
    static constexpr int horizontalPanProperty = 2;
    static constexpr int verticalPanProperty = 3;
    static constexpr int outputMaskProperty = 4;
    static constexpr int muteProperty = 5;

    /** No channels, an empty chain, the default properties. */
    explicit AudioBus(const std::string& name);
    ~AudioBus() override;
    AudioBus(const AudioBus&) = delete;
    AudioBus& operator=(const AudioBus&) = delete;

    const std::shared_ptr<audio::CompositeAudioProcessor>& getProcessor() const noexcept { return processor; }

    audio::AudioFormat getFormat() const { return format; }
    /** Takes the mix format and enables every channel of it (property 4, without notifying). */
    void setFormat(const audio::AudioFormat& mixFormat);

    /** One linear gain per channel of the format: 10^(gain / 20), zero for a channel the mask disables, scaled
        by the pan factor of the channel's position (a channel at position 0 is never attenuated). Throws
        "Variant::get: Invalid type exception." for a property of another type. Allocates. */
    std::vector<float> getChannelGains() const;
    /** The same gains into gains (resized to the channel count): no allocation once it has that capacity, so the
        mixdown calls it on the audio thread. */
    void getChannelGains(std::vector<float>& gains) const;

private:
    audio::AudioFormat format;
    /** The speaker positions (x, y) of the format's channels, found once per format. */
    std::vector<std::pair<float, float>> speakerPositions;
    std::shared_ptr<audio::CompositeAudioProcessor> processor;
};

/** Every channel of a layout of that many channels enabled in a 64-bit output mask (all bits from 64 on). */
unsigned long long makeFullChannelMask(int channelCount);
} // namespace kelm::editing
