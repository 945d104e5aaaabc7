#include "dsp/signals/AudioFormat.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"

#include <array>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
struct SpeakerEntry
{
    const char* shortName;
    const char* longName;
    float x;
    float y;
    float z;
    float bandLimit;
};

// Indexed by channel type value; entry 0 is the undefined channel.
constexpr std::array<SpeakerEntry, 20> kSpeakers{{
    {"N/A", "Undefined", 0.0f, 0.0f, 0.0f, -1.0f},
    {"M", "Mono", 0.0f, 1.0f, 0.0f, -1.0f},
    {"L", "Left", -1.0f, 1.0f, 0.0f, -1.0f},
    {"R", "Right", 1.0f, 1.0f, 0.0f, -1.0f},
    {"C", "Center", 0.0f, 1.0f, 0.0f, -1.0f},
    {"LFE", "Low frequency effects", 0.0f, -1.0f, 0.0f, 120.0f},
    {"LS", "Left surround", -1.0f, -1.0f, 0.0f, -1.0f},
    {"RS", "Right surround", 1.0f, -1.0f, 0.0f, -1.0f},
    {"LC", "Left of center", -0.5f, 1.0f, 0.0f, -1.0f},
    {"RC", "Right of center", 0.5f, 1.0f, 0.0f, -1.0f},
    {"S", "Surround", 0.0f, -1.0f, 0.0f, -1.0f},
    {"SL", "Side left", -1.0f, 0.0f, 0.0f, -1.0f},
    {"SR", "Side right", 1.0f, 0.0f, 0.0f, -1.0f},
    {"TM", "Top middle", 0.0f, 0.0f, 1.0f, -1.0f},
    {"TFL", "Top front left", -1.0f, 1.0f, 1.0f, -1.0f},
    {"TFC", "Top front center", 0.0f, 1.0f, 1.0f, -1.0f},
    {"TFR", "Top front right", 1.0f, 1.0f, 1.0f, -1.0f},
    {"TRL", "Top rear left", -1.0f, -1.0f, 1.0f, -1.0f},
    {"TRC", "Top rear center", 0.0f, -1.0f, 1.0f, -1.0f},
    {"TRR", "Top rear right", 1.0f, -1.0f, 1.0f, -1.0f},
}};

using T = ChannelType;

std::vector<ChannelType> standardLayout(int channelCount)
{
    switch (channelCount)
    {
    case 1:
        return {T::Mono};
    case 2:
        return {T::Left, T::Right};
    case 3:
        return {T::Left, T::Right, T::Center};
    case 4:
        return {T::Left, T::Right, T::LeftSurround, T::RightSurround};
    case 5:
        return {T::Left, T::Right, T::Center, T::LeftSurround, T::RightSurround};
    case 6:
        return {T::Left, T::Right, T::Center, T::LowFrequencyEffects, T::LeftSurround, T::RightSurround};
    case 7:
        return {T::Left, T::Right, T::Center, T::LeftSurround, T::RightSurround, T::SideLeft, T::SideRight};
    case 8:
        return {T::Left,         T::Right,         T::Center,   T::LowFrequencyEffects,
                T::LeftSurround, T::RightSurround, T::SideLeft, T::SideRight};
    default:
        return {};
    }
}

void checkCount(int channelCount)
{
    if (channelCount < 0)
        throw std::invalid_argument("makeChannelLayout: negative channel count " + std::to_string(channelCount));
}
} // namespace

AudioFormat makeChannelLayout(int channelCount, double sampleRate)
{
    AudioFormat format;
    format.sampleRate = sampleRate;
    return makeChannelLayout(format, channelCount);
}

AudioFormat makeChannelLayout(const AudioFormat& format, int channelCount)
{
    checkCount(channelCount);
    AudioFormat result = format;
    result.channelTypes.resize(static_cast<std::size_t>(channelCount), ChannelType::Undefined);
    if (channelCount >= 1 && channelCount <= 8)
        result.channelTypes = standardLayout(channelCount);
    return result;
}

ChannelDescription makeChannelDescription(ChannelType type)
{
    const auto value = static_cast<std::int32_t>(type);
    const bool defined = value >= 1 && value <= 19;
    const SpeakerEntry& entry = kSpeakers[defined ? static_cast<std::size_t>(value) : 0];
    ChannelDescription description;
    description.type = type;
    description.x = entry.x;
    description.y = entry.y;
    description.z = entry.z;
    description.bandLimit = entry.bandLimit;
    description.shortName = entry.shortName;
    description.longName = defined ? translateText(entry.longName) : std::string(entry.longName);
    return description;
}
} // namespace kelm::audio
