/*
 * Turns a sample rate and a frame rate into a power-of-two frame size, and replaces blocks that
 * hold a NaN, an infinity or an unwanted channel count by a repaired copy. The guard tests the
 * rows first and copies only when a test fails, so the copy's storage stays untouched until the
 * next block that needs repair.
 */
#include "dsp/effects/TimePitchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kelm::audio
{
int nearestPowerOfTwoFrameSize(double sampleRate, double framesPerSecond) noexcept
{
    // Negated comparisons, so that NaN is refused too.
    if (!(sampleRate > 0.0) || !(framesPerSecond > 0.0) || !std::isfinite(sampleRate))
        return 0;
    const auto d = static_cast<std::int64_t>(sampleRate / framesPerSecond);
    if (d <= 0)
        return 0;
    std::int64_t e = 1;
    while (e < d)
        e *= 2;
    // At 48000 Hz and 12.5 frames a second d = 3840 and e = 4096: 256 away, against 1792 for 2048.
    return static_cast<int>(std::llabs(e - d) < std::llabs(e / 2 - d) ? e : e / 2);
}

void FiniteInputGuard::prepare(int channels, int frames)
{
    cleaned = Signal32(std::max(channels, 0), std::max(frames, 0), 0.0f);
}

const Signal32& FiniteInputGuard::apply(const Signal32& input, int wantedChannels)
{
    const int inputChannels = input.getNumChannels();
    const int channels = wantedChannels < 0 ? inputChannels : wantedChannels;
    const int frames = input.getNumFrames();
    bool unchanged = channels == inputChannels;
    for (int c = 0; c < inputChannels && unchanged; ++c)
    {
        const float* x = input.getReadPointer(c);
        float sum = 0.0f;
        // x * 0 is 0 for every finite x and NaN for NaN and infinities: one test per row.
        for (int t = 0; t < frames; ++t)
            sum += x[t] * 0.0f;
        unchanged = sum == 0.0f;
    }
    if (unchanged)
        return input;
    cleaned.makeWritable(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* y = cleaned.getWritePointer(c);
        if (c >= inputChannels)
        {
            zeroSamples(y, frames);
            continue;
        }
        const float* x = input.getReadPointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] = std::isfinite(x[t]) ? x[t] : 0.0f;
    }
    return cleaned;
}
} // namespace kelm::audio
