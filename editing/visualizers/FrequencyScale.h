#pragma once

#include <cstdint>

namespace kelm
{
/** The frequency axis of a spectrogram, numbered like the mapping kinds of kelm::makeValueMapping. Stored as a
    32-bit integer (settings keep the decimal number). */
enum class FrequencyScale : std::int32_t
{
    mel = 0,
    logarithmic = 1,
    linear = 2
};
} // namespace kelm
