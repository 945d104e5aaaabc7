/*
 * Builds channel layouts, looks up the position and names of a channel, and words the reason why a
 * format is refused. Both layout functions meet in the overload that takes a format, which asks
 * standardLayout for one to eight channels and otherwise keeps or pads the list. Descriptions come
 * from one constant table indexed by the channel type's value. Refusal texts are translated first
 * and get their numbers afterwards. Nothing here changes shared state, so calls need no particular
 * order.
 */
#include "dsp/signals/AudioFormat.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace kelm::audio
{
namespace
{
/** The translated text with every placeholder replaced by its value (after translation, so translators see
    the placeholders). */
std::string fillIn(const char* text, std::initializer_list<std::pair<const char*, std::string>> values)
{
    std::string result = translateText(text);
    for (const auto& [placeholder, value] : values)
    {
        const std::string key(placeholder);
        // The search goes on behind the inserted value, so a value that contained its own
        // placeholder would not be replaced again and the loop ends.
        for (std::size_t at = result.find(key); at != std::string::npos; at = result.find(key, at + value.size()))
            result.replace(at, key.size(), value);
    }
    return result;
}

/** A rate as the user reads it: whole hertz without decimals, others with up to three. */
std::string rateText(double rate)
{
    // The largest double has 309 digits before the point; with sign, point, three decimals and
    // terminator that is 315 characters.
    char text[512]; // room for the largest double written out
    std::snprintf(text, sizeof text, "%.3f", rate);
    std::string result(text);
    // The zeros are trimmed only behind a decimal point, which stops the trimming before the whole
    // digits: 44100 goes from "44100.000" through "44100." to "44100", and 22050.5 from
    // "22050.500" to "22050.5".
    if (result.find('.') != std::string::npos)
    {
        result.erase(result.find_last_not_of('0') + 1);
        if (result.back() == '.')
            result.pop_back();
    }
    return result;
}

// One row of the table below. The names are plain pointers to literals, so the table can be a
// compile-time constant; makeChannelDescription turns them into strings.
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

// The order of each list is the channel order of the samples. Six and eight channels put the LFE
// at index 3, so the surrounds start at index 4 there but at index 3 with five or seven.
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

// Must run before the count is cast to an unsigned size, where -1 would become a huge number of
// entries.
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
    // This result stands for 0 and for more than 8 channels: stereo resized to 10 keeps Left and
    // Right and gains eight undefined entries. From 1 to 8 the standard list replaces it, old
    // entries included.
    result.channelTypes.resize(static_cast<std::size_t>(channelCount), ChannelType::Undefined);
    if (channelCount >= 1 && channelCount <= 8)
        result.channelTypes = standardLayout(channelCount);
    return result;
}

ChannelDescription makeChannelDescription(ChannelType type)
{
    const auto value = static_cast<std::int32_t>(type);
    // The enum may hold any int32, so the range is checked before the value becomes an index. Type
    // 25 reads row 0, yet the description still carries 25 as its type.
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

std::string describeUnsupportedFormat(const AudioFormat& format)
{
    const int channels = format.getNumChannels();
    const double rate = format.sampleRate;
    // Written as !(rate > 0.0) so that NaN is caught too. This test comes first because NaN
    // compares false with both rate limits below and would otherwise count as supported.
    if (channels < 1 || !(rate > 0.0) || !std::isfinite(rate))
        return translateText("The audio has no channels or no sample rate.");
    // The first broken limit decides the text: 100 channels at 500 Hz are reported for their
    // channels alone.
    if (channels > maximumSupportedChannels)
        return fillIn(
            "The audio has #CHANNELS# channels; at most #MAXIMUM# channels are supported.",
            {{"#CHANNELS#", std::to_string(channels)}, {"#MAXIMUM#", std::to_string(maximumSupportedChannels)}});
    // Both rate limits are inclusive; exactly 1000 Hz and 768000 Hz pass.
    if (rate < minimumSupportedSampleRate)
        return fillIn("The sample rate of #RATE# Hz is below the lowest supported rate of #MINIMUM# Hz.",
                      {{"#RATE#", rateText(rate)}, {"#MINIMUM#", rateText(minimumSupportedSampleRate)}});
    if (rate > maximumSupportedSampleRate)
        return fillIn("The sample rate of #RATE# Hz is above the highest supported rate of #MAXIMUM# Hz.",
                      {{"#RATE#", rateText(rate)}, {"#MAXIMUM#", rateText(maximumSupportedSampleRate)}});
    return {};
}
} // namespace kelm::audio
