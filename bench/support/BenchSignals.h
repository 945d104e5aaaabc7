#pragma once

#include "dsp/signals/Signal.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

/** Test signals the benchmarks share: the same noise, tones and peer-program files wherever a figure is compared. */
namespace kelm::bench
{
/** Uniform white noise in [-peak, peak), channel after channel from one generator seeded with seed. */
inline audio::Signal32 uniformNoise(int channels, int frames, unsigned seed, float peak = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-peak, peak);
    audio::Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] = uniform(random);
    return s;
}

/** The same sine of hz at amplitude on both channels of a stereo signal at rateHz. */
inline audio::Signal32 stereoSine(int frames, double hz, double amplitude, double rateHz)
{
    audio::Signal32 s(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] =
                static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * t / rateHz));
    return s;
}

/** A file of interleaved stereo 32-bit floats (what the peer programs read and write) as a signal; a missing or
    unreadable file gives no frames. */
inline audio::Signal32 readInterleavedStereo(const std::string& path)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    std::vector<float> interleaved(error ? 0 : bytes / sizeof(float));
    if (std::FILE* file = std::fopen(path.c_str(), "rb"))
    {
        interleaved.resize(std::fread(interleaved.data(), sizeof(float), interleaved.size(), file));
        std::fclose(file);
    }
    const int frames = static_cast<int>(interleaved.size() / 2);
    audio::Signal32 s(2, frames);
    for (int t = 0; t < frames; ++t)
        for (int c = 0; c < 2; ++c)
            s.getWritePointer(c)[t] = interleaved[static_cast<std::size_t>(t) * 2 + static_cast<std::size_t>(c)];
    return s;
}
} // namespace kelm::bench
