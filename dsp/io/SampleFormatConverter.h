#pragma once

#include "dsp/signals/Signal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/** Conversion between interleaved PCM bytes (audio files, temporary sample files, CD images) and float signals.

    Float from code and code from float, per format (x the float sample):
      pcm8       unsigned byte, zero level 127: (b - 127) / 128;   round(128 x + 127) limited to 0 ... 255
      pcm8Signed signed byte:                   b / 128;           round(128 x) limited to -128 ... 127
      pcm16      signed 16-bit:                 v / 32768;         round(32768 x) limited to -32768 ... 32767
      pcm24      signed 24-bit:                 v / 8388608;       the 32-bit code shifted right by 8 (floor)
      pcm32      signed 32-bit:                 v / 2147483648;    round(2147483648 x) limited to the int32 range
      float32    IEEE single, unchanged (no limiting)
      float64    IEEE double: nearest float; exact double
    Limiting happens before rounding; rounding is to nearest with ties to even. A NaN sample is stored as the zero
    level. Multi-byte codes are little-endian unless big-endian is chosen (no effect on the 8-bit formats).

    Layout: sample t of channel c of an N-channel block starts at byte (t N + c) bytesPerSample. */
namespace kelm::audio
{
enum class NumberFormat : int
{
    pcm8 = 0,
    pcm8Signed = 1,
    pcm16 = 2,
    pcm24 = 3,
    pcm32 = 4,
    float32 = 5,
    float64 = 6,
};

/** Bytes per sample of a format: 1, 1, 2, 3, 4, 4, 8; 0 for a value outside the enumeration. */
int getBytesPerSample(NumberFormat format) noexcept;

/** The user-selectable formats as (translated display name, format), in this order: "8 bit PCM", "16 bit PCM",
    "24 bit PCM", "32 bit PCM", "32 bit IEEE". Allocates. */
std::vector<std::pair<std::string, NumberFormat>> getNumberFormatNames();

/** Holds a chosen format and byte order and converts whole interleaved blocks either way. One instance belongs to
    one reader or writer and is used by one thread at a time. Conversions allocate nothing (they detach a shared
    output signal, as any write does). */
class SampleFormatConverter
{
public:
    /** Reads one channel: (source bytes of its first sample, destination floats, frames, step in samples). */
    using ToFloat = std::function<void(const std::uint8_t*, float*, int, int)>;
    /** Writes one channel: (source floats, destination bytes of its first sample, frames, step in samples). */
    using FromFloat = std::function<void(const float*, std::uint8_t*, int, int)>;

    /** No converter installed: converting throws std::bad_function_call until a valid setFormat. */
    SampleFormatConverter() = default;

    /** Stores format and byte order; for a known format installs its converters and bytes per sample, for any
        other value sets bytes per sample to 0 and removes the converters (converting then throws
        std::bad_function_call). */
    void setFormat(NumberFormat format, bool bigEndian);

    /** 8 -> pcm8 (always little-endian), 16 -> pcm16, 24 -> pcm24, 32 -> pcm32 (integer), then setFormat and
        true. Any other bit count returns false and changes nothing. */
    bool setBitDepth(int bits, bool bigEndian);

    /** Fills out (channels N and frames T sized by the caller) from N T bytesPerSample interleaved bytes.
        Throws std::invalid_argument when byteCount is smaller than that (out unchanged), std::bad_function_call
        when no format is installed. */
    void convertToFloat(const void* bytes, std::size_t byteCount, Signal32& out) const;

    /** Writes in's N channels and T frames as N T bytesPerSample interleaved bytes. Throws
        std::invalid_argument when byteCount is smaller than that (nothing written), std::bad_function_call when
        no format is installed. */
    void convertFromFloat(const Signal32& in, void* bytes, std::size_t byteCount) const;

    /** Writes frames [startFrame, startFrame + frames) of in's N channels as N frames bytesPerSample interleaved
        bytes. The caller keeps the range inside in and the bytes inside its buffer (nothing is checked here);
        throws std::bad_function_call when no format is installed. */
    void interleaveFrames(const Signal32& in, int startFrame, int frames, void* bytes) const;

    NumberFormat getFormat() const noexcept { return format; }
    bool isBigEndian() const noexcept { return bigEndian; }
    int getBytesPerSample() const noexcept { return bytesPerSample; }

private:
    std::size_t requiredBytes(int channels, int frames) const noexcept;

    NumberFormat format = NumberFormat::pcm16;
    bool bigEndian = false;
    int bytesPerSample = 0;
    ToFloat toFloat;
    FromFloat fromFloat;
};
} // namespace kelm::audio
