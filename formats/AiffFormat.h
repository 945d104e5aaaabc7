#pragma once

#include "formats/AudioFileProperty.h"

#include <array>
#include <cstdint>
#include <optional>

/** The AIFF and AIFF-C layout details the AIFF decoder and encoder share. Every integer is big-endian; a chunk
    is a 4-byte id, a 32-bit payload size and the payload, followed by a zero byte when the size is odd. */
namespace kelm::files::aiff
{
/** The COMM sample rate as an 80-bit extended float: 1.0 for rates up to 1 Hz, otherwise the rate truncated
    to an integer. False, writing nothing, for a rate of 2^30 or more, or one that is not a number. */
bool encodeSampleRate(double rate, std::uint8_t* tenBytes);

/** The whole-number rate of an 80-bit extended float: the sign must be 0 and the exponent give a value from
    2 to 2^30 - 1; the fraction below 1 Hz is dropped. Nothing otherwise. */
std::optional<std::uint32_t> decodeSampleRate(const std::uint8_t* tenBytes);

/** A chunk id and the property it carries. */
struct TextTag
{
    char id[5];
    int property;
};

/** The standard text chunks, in the order the encoder writes them. */
inline constexpr std::array<TextTag, 4> textChunks = {{{"NAME", AudioFileProperty::Title},
                                                       {"AUTH", AudioFileProperty::Artist},
                                                       {"(c) ", AudioFileProperty::Copyright},
                                                       {"ANNO", AudioFileProperty::Description}}};

/** The text tags of our application chunk (signature "KELM"), in the order the encoder writes them. */
inline constexpr std::array<TextTag, 5> applicationTags = {{{"GENR", AudioFileProperty::Genre},
                                                            {"ALBM", AudioFileProperty::Album},
                                                            {"DATE", AudioFileProperty::Date},
                                                            {"ISRC", AudioFileProperty::Isrc},
                                                            {"TRCK", AudioFileProperty::Track}}};

/** AIFF-C's format version chunk value (the version of May 1990). */
inline constexpr std::uint32_t aifcVersion1 = 0xA2805140;
/** The COMM payload of plain AIFF; AIFF-C adds the compression type and its name. */
inline constexpr std::uint32_t commonSize = 18;
} // namespace kelm::files::aiff
