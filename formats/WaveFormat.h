#pragma once

#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/AudioFormat.h"
#include "formats/AudioFileProperty.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The RIFF/WAVE layout details that the WAV decoder and encoder (and the Wave64 codec, which reuses the
    "fmt " payload and the INFO tags) share. Every integer in the file is little-endian. */
namespace kelm::files::wave
{
inline constexpr std::uint16_t formatTagPcm = 1;
inline constexpr std::uint16_t formatTagFloat = 3;
inline constexpr std::uint16_t formatTagExtensible = 0xFFFE;

/** The smallest "fmt " payload, and the extensible one. */
inline constexpr std::uint32_t basicFormatSize = 16;
inline constexpr std::uint32_t extensibleFormatSize = 40;

/** KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT in their 16-byte file form. */
inline constexpr std::array<std::uint8_t, 16> subFormatPcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr std::array<std::uint8_t, 16> subFormatFloat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

enum class SubFormat
{
    none,
    pcm,
    ieeeFloat,
    other
};

/** The sample format of a (format tag, sub-format, bits per sample) combination: 8-bit integer is unsigned
    (pcm8), 16/24/32-bit integer pcm16/24/32, float 32 and 64 bits float32/float64; nothing for anything
    else. The sub-format counts only for the extensible tag. */
std::optional<audio::NumberFormat> numberFormatFor(std::uint16_t formatTag, SubFormat subFormat,
                                                   std::uint16_t bitsPerSample);

/** The speaker-mask bit of a channel type; 0 for types without one (undefined, Surround, unknown). */
std::uint32_t channelMaskBit(audio::ChannelType type);

/** An INFO sub-chunk id and the property it carries, in the order the encoder writes them. */
struct InfoTag
{
    char id[5];
    int property;
};

inline constexpr std::array<InfoTag, 9> infoTags = {{{"INAM", AudioFileProperty::Title},
                                                     {"IART", AudioFileProperty::Artist},
                                                     {"IGNR", AudioFileProperty::Genre},
                                                     {"IPRD", AudioFileProperty::Album},
                                                     {"ICRD", AudioFileProperty::Date},
                                                     {"ICOP", AudioFileProperty::Copyright},
                                                     {"ICMT", AudioFileProperty::Description},
                                                     {"ISRC", AudioFileProperty::Isrc},
                                                     {"TRCK", AudioFileProperty::Track}}};

/** The fields of a "fmt " payload. */
struct FormatFields
{
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

/** The fields that describe audio of the format written as numberFormat: 8-bit unsigned, 16, 24 and 32-bit
    integer (tag 1), 32 and 64-bit float (tag 3), the rate rounded to the nearest integer. Nothing for another
    sample format, no channels or more than 65535, a rate that rounds below 1 Hz or above 2^32 - 1, or a frame
    or byte rate the fields cannot hold. */
std::optional<FormatFields> makeFormatFields(audio::NumberFormat numberFormat, const audio::AudioFormat& format);

/** The payload a writer stores: 18 bytes (extension size 0) for one or two channels, the 40-byte extensible form
    with channel mask and sub-format for more (the sub-format left 0 when a channel has no speaker bit). */
std::vector<std::uint8_t> makeFormatPayload(const FormatFields& fields, const audio::AudioFormat& format);

/** What a "fmt " payload read from a file describes. */
struct ParsedFormat
{
    audio::AudioFormat format; ///< the default layout for the channel count, at the stated rate
    audio::NumberFormat numberFormat = audio::NumberFormat::pcm16;
    std::uint32_t blockAlign = 0;
};

/** Reads the first size bytes of a "fmt " payload (at least 16, 40 for the extensible tag). Nothing for a
    malformed payload (too short, zero channels, rate or block align, a block align other than channels × bytes
    per sample) and for a format the system does not read; for the last two kinds of refusal the translated
    reason is stored in openError (describeUnsupportedFormat, or "The file's sample format is not supported."). */
std::optional<ParsedFormat> parseFormatPayload(const std::uint8_t* payload, std::size_t size, std::string& openError);

/** Sizes are 32-bit: the largest chunk payload, and the largest file (its RIFF size is file size - 8). */
inline constexpr std::uint64_t maximumChunkSize = 0xFFFFFFFFull;
inline constexpr std::uint64_t maximumFileSize = maximumChunkSize + 8;
} // namespace kelm::files::wave
