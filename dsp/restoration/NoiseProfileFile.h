#pragma once

#include "core/BinaryStream.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <string>

/** The noise profile file ("*.profile"), little-endian, no padding: the 64-bit magic, int32 version 1, int32
    channel count C, int32 bin count N, then C x N float32 magnitudes, all bins of channel 0 first. Both noise
    reduction editors read and write it, so a file saved by one loads into the other.

    Files are outside input: a profile is accepted only with version 1, 0 <= C <= 64, 0 <= N <= 1,048,576, all
    C x N values present and every value finite and >= 0 (a NaN would poison the gate). Any thread; the
    functions allocate and never throw. */
namespace kelm::audio
{
constexpr std::uint64_t noiseProfileFileMagic = 0xA51C3B3581AF4D80ull;
constexpr std::int32_t noiseProfileFileVersion = 1;
constexpr int maxNoiseProfileChannels = 64;
constexpr int maxNoiseProfileBins = 1048576;

enum class NoiseProfileFileResult
{
    ok,
    /** The file is missing, a folder or not readable. */
    cannotOpen,
    /** Wrong magic or version, bad counts, too few bytes or a value that is not a magnitude. */
    invalid,
    /** The file could not be written or put in place; the old one is unchanged. */
    cannotWrite,
};

/** True when the profile's shape is within the limits above and every value is finite and >= 0. */
bool isValidNoiseProfile(const Signal32& profile);

/** Reads the file layout from the stream's position; on any result but ok, profile is left as it was. C = 0 or
    N = 0 gives an empty profile. Counts are checked against the bytes left before allocating. */
NoiseProfileFileResult readNoiseProfile(files::BinaryInputStream& stream, Signal32& profile);

/** Writes the file layout; false when the stream accepted fewer bytes or the profile has more channels or bins
    than the limits (nothing a reader would accept). */
bool writeNoiseProfile(files::BinaryOutputStream& stream, const Signal32& profile);

/** Reads the file at path (UTF-8). */
NoiseProfileFileResult loadNoiseProfileFile(const std::string& path, Signal32& profile);

/** Writes a temporary file beside path and renames it over path, so a failure leaves the old file as it was. */
NoiseProfileFileResult saveNoiseProfileFile(const std::string& path, const Signal32& profile);
} // namespace kelm::audio
