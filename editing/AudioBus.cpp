/*
 * Turns a bus's gain, pan and channel mask properties into one linear gain per output channel.
 * setFormat must come first, because it supplies the speaker positions that getChannelGains walks;
 * before it the gain list is empty.
 */
#include "editing/AudioBus.h"

#include "dsp/processors/CompositeAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace kelm::editing
{
namespace
{
/** The linear pan factor of a channel at position v for pan p (both in -1 .. 1). */
double panFactor(double v, double p)
{
    // Panning only attenuates the side it moves away from: at p = 0.5 a speaker at -1 gets 0.5,
    // one at -0.5 gets 0.75 and one at 1 keeps 1.
    if (v < 0.0)
        return v + 1.0 - v * std::min(1.0, 1.0 - p);
    return v * std::min(1.0, 1.0 + p) + 1.0 - v;
}
} // namespace

unsigned long long makeFullChannelMask(int channelCount)
{
    // Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
    if (channelCount >= 64)
        return ~0ull;
    return channelCount <= 0 ? 0ull : (1ull << channelCount) - 1ull;
}

AudioBus::AudioBus(const std::string& name) : processor(std::make_shared<audio::CompositeAudioProcessor>())
{
    setString(nameProperty, name);
    setFloat(gainProperty, 0.0f);
    setFloat(horizontalPanProperty, 0.0f);
    setFloat(verticalPanProperty, 0.0f);
    setBool(muteProperty, false);
}

AudioBus::~AudioBus() = default;

void AudioBus::setFormat(const audio::AudioFormat& mixFormat)
{
    format = mixFormat;
    speakerPositions.clear();
    for (const auto type : mixFormat.channelTypes)
    {
        const auto position = audio::makeChannelDescription(type);
        speakerPositions.emplace_back(position.x, position.y);
    }
    // Overwrites any mask set earlier, so channels switched off before a format change come back
    // on.
    setUInt64(outputMaskProperty, makeFullChannelMask(mixFormat.getNumChannels()), false);
}

std::vector<float> AudioBus::getChannelGains() const
{
    std::vector<float> gains;
    getChannelGains(gains);
    return gains;
}

void AudioBus::getChannelGains(std::vector<float>& gains) const
{
    const double gain = std::pow(10.0, static_cast<double>(getFloat(gainProperty, 0.0f)) / 20.0);
    const double panX = static_cast<double>(getFloat(horizontalPanProperty, 0.0f)) / 100.0;
    const double panY = static_cast<double>(getFloat(verticalPanProperty, 0.0f)) / 100.0;
    const unsigned long long mask = getUInt64(outputMaskProperty, ~0ull);

    gains.resize(speakerPositions.size());
    for (std::size_t i = 0; i < gains.size(); ++i)
    {
        // The mask repeats every 64 channels: channel 64 follows bit 0.
        if ((mask >> (i % 64)) & 1ull)
        {
            const auto [x, y] = speakerPositions[i];
            gains[i] = static_cast<float>(gain * panFactor(x, panX) * panFactor(y, panY));
        }
        else
            gains[i] = 0.0f;
    }
}
} // namespace kelm::editing
