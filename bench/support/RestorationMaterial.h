/*
 * Synthesises a clean programme, damages it with clicks, hum or clipping, and cuts the result into
 * blocks. The click and hum functions add into the caller's signal, while clipping returns the
 * signal it was given by value. The loops that damage run over two channels and materialFrames
 * without asking the signal for its size, so pass a signal at least that large, as makeBenchMusic
 * returns. Fixed random seeds keep the material the same from run to run.
 */
#pragma once

#include "dsp/signals/Signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

/** The restoration benchmarks' material : four seconds of stereo music-like
    signal at 44.1 kHz, with clicks, hum or hard clipping, cut into 512-frame blocks. */
namespace kelm::bench
{
inline constexpr double materialRate = 44100.0;
inline constexpr int materialBlockFrames = 512;
inline constexpr int materialFrames = 4 * 44100;

/** Decaying notes of a few partials over a little noise, peaking near peak. */
inline audio::Signal32 makeBenchMusic(double peak)
{
    const double notes[] = {220.0, 277.2, 329.6, 440.0, 392.0, 523.3, 659.3, 587.3};
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0.0, 0.01);
    audio::Signal32 s(2, materialFrames);
    // 0.25 s is 11025 frames, so the 176400 frames hold 16 notes and the table of eight plays
    // twice.
    const int noteFrames = static_cast<int>(0.25 * materialRate);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < materialFrames; ++t)
        {
            const int note = t / noteFrames;
            const double local = static_cast<double>(t - note * noteFrames) / materialRate;
            const double f = notes[note % 8];
            double v = 0.6 * std::sin(2.0 * std::numbers::pi * 55.0 * t / materialRate);
            // Partial p has weight 1/p, and the phase offset c makes the channels differ. The
            // envelope falls to exp(-1), about 0.37, by the end of a note.
            for (int p = 1; p <= 4; ++p)
                v += std::exp(-local * 4.0) * std::sin(2.0 * std::numbers::pi * p * f * local + c) / p;
            s.getWritePointer(c)[t] = static_cast<float>(v + gauss(random));
        }
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < materialFrames; ++t)
            largest = std::max(largest, std::abs(s.getReadPointer(c)[t]));
    // One gain for both channels keeps their balance.
    s.multiplyByConstantInPlace(static_cast<float>(peak) / largest);
    return s;
}

/** A click of 3 to 30 samples every 50 ms. */
inline void addBenchClicks(audio::Signal32& s)
{
    std::mt19937 random(9);
    // Starts are 2205 frames apart. The margin of 40 exceeds the longest click, 30, so start + k
    // stays inside the signal.
    for (int start = 1000; start + 40 < materialFrames; start += static_cast<int>(0.05 * materialRate))
    {
        const int length = 3 + static_cast<int>(random() % 28);
        const float peak = (random() % 2 ? 0.3f : -0.3f);
        for (int k = 0; k < length; ++k)
            for (int c = 0; c < 2; ++c)
                s.getWritePointer(c)[start + k] += peak * std::exp(-2.0f * k / length) * (k % 2 ? -1.0f : 1.0f);
    }
}

/** 50 Hz hum with eight harmonics. */
inline void addBenchHum(audio::Signal32& s)
{
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < materialFrames; ++t)
            for (int h = 1; h <= 8; ++h)
                s.getWritePointer(c)[t] +=
                    0.03f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 50.0 * h * t / materialRate + h));
}

// level must not be negative, because std::clamp needs its lower bound to be no greater than its
// upper.
inline audio::Signal32 hardClipBench(audio::Signal32 s, float level)
{
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < materialFrames; ++t)
        {
            float& v = s.getWritePointer(c)[t];
            v = std::clamp(v, -level, level);
        }
    return s;
}

// The last block may be shorter: 176400 frames give 344 full blocks and one of 272.
inline std::vector<audio::Signal32> splitIntoBenchBlocks(const audio::Signal32& s)
{
    std::vector<audio::Signal32> blocks;
    for (int start = 0; start < s.getNumFrames(); start += materialBlockFrames)
        blocks.push_back(s.getRegion(start, std::min(materialBlockFrames, s.getNumFrames() - start)));
    return blocks;
}
} // namespace kelm::bench
