#pragma once

#include "core/BinaryStream.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <string>

/** The ".filter" file of filter correction: a learnt filter and the sample rate it was learnt at.

    Little-endian, no padding: 8-byte magic 31 4A BF 1F 84 FB B9 15, int32 version 1, float64 sample rate, int32
    channel count C, int32 frame count N, then C x N float32 values, channel after channel, from byte 28.

    Files come from outside, so reading trusts nothing: a file reads only with the magic, version 1, a finite rate
    above 0, 0 < C <= 64, 0 < N <= 1,048,576, the C x N values within the bytes left and every value finite. The
    counts are checked before anything is allocated for them. No JUCE; any thread. */
namespace kelm::audio
{
struct FilterFileContent
{
    Signal32 curve;
    double sampleRate = 0.0;
};

enum class FilterFileStatus
{
    ok,
    /** The file cannot be opened for reading (missing, a folder, no permission). */
    cannotOpen,
    /** It opened but is not a usable filter file. */
    invalid,
};

inline constexpr std::uint64_t filterFileMagic = 0x15B9FB841FBF4A31ull;
inline constexpr std::int32_t filterFileVersion = 1;
inline constexpr int filterFileHeaderSize = 28;
inline constexpr int filterFileMaxChannels = 64;
inline constexpr int filterFileMaxFrames = 1 << 20;

/** The file's bytes for the curve and rate. An empty curve (no channels or no frames) is the header alone with C
    and N 0, which reading refuses. Allocates. */
std::string encodeFilterFile(const Signal32& curve, double sampleRate);

/** Reads a filter file from the stream's position. ok with content filled; invalid, content untouched, otherwise.
    Never throws for bad input. */
FilterFileStatus decodeFilterFile(files::BinaryInputStream& stream, FilterFileContent& content);

/** Opens the file (UTF-8 path) and decodes it. */
FilterFileStatus readFilterFile(const std::string& path, FilterFileContent& content);
} // namespace kelm::audio
