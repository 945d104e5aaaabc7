#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

/** The description of an audio stream: one speaker position per channel and the sample rate, plus the
    catalogue of speaker positions and the standard layouts for one to eight channels. Small value types,
    cheap to copy; the functions here are safe on any thread. */
namespace kelm::audio
{
/** Speaker position of a channel. Values outside 1..19 (including 0) describe an undefined channel; any
    int32 value may be stored. */
enum class ChannelType : std::int32_t
{
    Undefined = 0,
    Mono = 1,
    Left = 2,
    Right = 3,
    Center = 4,
    LowFrequencyEffects = 5,
    LeftSurround = 6,
    RightSurround = 7,
    LeftOfCenter = 8,
    RightOfCenter = 9,
    Surround = 10,
    SideLeft = 11,
    SideRight = 12,
    TopMiddle = 13,
    TopFrontLeft = 14,
    TopFrontCenter = 15,
    TopFrontRight = 16,
    TopRearLeft = 17,
    TopRearCenter = 18,
    TopRearRight = 19,
};

/** Channel list (in channel order) and frames per second. Default: no channels, rate 0. */
struct AudioFormat
{
    std::vector<ChannelType> channelTypes;
    double sampleRate = 0.0;

    int getNumChannels() const noexcept { return static_cast<int>(channelTypes.size()); }

    /** Equal when the rates compare equal as doubles (NaN never does) and the channel lists match entry by
        entry, in order. */
    bool operator==(const AudioFormat& other) const noexcept
    {
        return sampleRate == other.sampleRate && channelTypes == other.channelTypes;
    }
    bool operator!=(const AudioFormat& other) const noexcept { return !(*this == other); }
};

/** True for a sample rate a processor can work at: finite and above 0 (0, negatives, NaN and infinities are not). */
inline bool isUsableRate(double rateHz) noexcept
{
    return std::isfinite(rateHz) && rateHz > 0.0;
}

/** Position and names of a speaker position. */
struct ChannelDescription
{
    ChannelType type = ChannelType::Undefined;
    /** Lateral position, -1 left ... +1 right. */
    float x = 0.0f;
    /** Depth, +1 front ... -1 rear. */
    float y = 0.0f;
    /** Height, 0 at ear level, 1 for the top layer. */
    float z = 0.0f;
    /** Upper band edge in hertz of a band-limited channel; -1 for a full-band channel. */
    float bandLimit = -1.0f;
    /** Abbreviation, never translated. */
    std::string shortName;
    /** Full name, translated through translateText (except "Undefined"). */
    std::string longName;
};

/** A format of channelCount channels in the standard layout for that count (1..8) at sampleRate; other
    counts give that many undefined channels (0 gives none). Throws std::invalid_argument for a negative
    count. Allocates. */
AudioFormat makeChannelLayout(int channelCount, double sampleRate);

/** format (rate and list) resized to channelCount entries (new entries undefined), then given the standard
    layout when the count is 1..8; other counts keep the leading old entries. Throws std::invalid_argument
    for a negative count. */
AudioFormat makeChannelLayout(const AudioFormat& format, int channelCount);

/** The catalogue entry of a type; values outside 1..19 give the undefined entry carrying the given value.
    Never fails; allocates (names) and calls the translation hook. */
ChannelDescription makeChannelDescription(ChannelType type);

/** The formats the system works with end to end. Decoders refuse others when they open and imports refuse them
    before they touch a clip, since what follows cannot take them: 64 channels is the most one audio interface
    carries (MADI), and every buffer the import and the temporary store size by the channel count stays small
    within it; 768 kHz is the highest rate audio interfaces and PCM encoders offer; below 1 kHz the peak envelope
    (a value per 10 ms) and the spectral processors' frames shrink to a few samples. */
inline constexpr int maximumSupportedChannels = 64;
inline constexpr double minimumSupportedSampleRate = 1000.0;
inline constexpr double maximumSupportedSampleRate = 768000.0;

/** Empty when the format is within the limits above; otherwise the reason, translated, naming the value and the
    limit it breaks ("The audio has 65535 channels; at most 64 channels are supported."). Allocates; any
    thread. */
std::string describeUnsupportedFormat(const AudioFormat& format);
} // namespace kelm::audio
