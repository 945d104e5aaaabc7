/*
 * Builds the linear-phase filter behind an analytic envelope and turns a block of levels into a
 * block of gains. Settings are first frozen into a small value object; running it clamps and
 * smooths each level, passes it through the static dB curve and writes the resulting gain. The
 * smoothed level lives in a variable the caller owns and carries from block to block.
 */
#include "dsp/effects/DynamicsGainComputer.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
float computeDynamicsOutputLevel(float threshold, float ratio, float knee, float inputLevel) noexcept
{
    const float t = threshold;
    const float r = ratio;
    const float w = knee;
    const float x = inputLevel;
    if (r >= 1.0f)
    {
        if (x <= t - w)
            return x;
        if (x >= t + w)
            return t + (x - t) / r;
        // e runs from 0 at T - W to 1 at T + W, so the knee meets both straight parts without a
        // jump. With T -12, R 2, W 8 and x -12, e is 0.5, the bracket -14 and the result -13.
        const float e = (x - t + w) / (2.0f * w);
        return e * (t - w + (1.0f + 1.0f / r) * (x - t + w) * 0.5f) + (1.0f - e) * x;
    }
    if (x <= t - w)
        return t + (x - t) / r;
    if (x >= t + w)
        return x;
    const float e = (x - t + w) / (2.0f * w);
    return e * (t - w / r + (1.0f + 1.0f / r) * (x - t + w) * 0.5f) + (1.0f - e) * (t + (x - t) / r);
}

double halfLifeCoefficient(double halfLifeMs, double sampleRate) noexcept
{
    const double samples = halfLifeMs * 0.001 * sampleRate;
    if (!(samples > 0.0))
        return 1.0;
    return 1.0 - std::exp2(-1.0 / samples);
}

DynamicsGainComputer DynamicsGainComputer::make(float threshold, float ratio, float knee, double attackMs,
                                                double releaseMs, double sampleRate) noexcept
{
    DynamicsGainComputer g;
    g.threshold = threshold;
    g.ratio = ratio;
    g.knee = knee;
    g.attack = static_cast<float>(halfLifeCoefficient(attackMs, sampleRate));
    g.release = static_cast<float>(halfLifeCoefficient(releaseMs, sampleRate));
    if (ratio > 1.0f)
    {
        // Below the knee the gain is 1 anyway, so an attack can start from its lower edge: T -12
        // and W 8 give 0.1.
        g.lowerBound = std::pow(10.0f, (threshold - knee) / 20.0f);
        g.upperBound = HUGE_VALF;
    }
    else
    {
        g.lowerBound = std::pow(10.0f, -9.8f);
        g.upperBound = std::pow(10.0f, (threshold + knee) / 20.0f);
    }
    return g;
}

void DynamicsGainComputer::run(const float* level, float* gain, int frames, float& state) const noexcept
{
    float s = std::isfinite(state) ? state : lowerBound;
    const float lo = lowerBound;
    const float hi = upperBound;
    for (int i = 0; i < frames; ++i)
    {
        float v = level[i];
        // NaN fails the comparison and takes the bound, as silence would.
        if (!(v > lo))
            v = lo;
        v = std::min(v, hi);
        const float a = v > s ? attack : release;
        s = (1.0f - a) * s + a * v;
        if (s > 0.0f)
        {
            const float x = 20.0f * std::log10(s);
            // Output minus input in dB is the gain: a state at 0 dB with T -12, R 2, W 8 maps to
            // -6 dB, about 0.5.
            gain[i] = std::pow(10.0f, (computeDynamicsOutputLevel(threshold, ratio, knee, x) - x) / 20.0f);
        }
        else
            gain[i] = 1.0f;
    }
    state = s;
}

float DynamicsGainComputer::staticGain(float level) const noexcept
{
    const float v = std::min(std::max(level, lowerBound), upperBound);
    const float x = 20.0f * std::log10(v);
    return std::pow(10.0f, (computeDynamicsOutputLevel(threshold, ratio, knee, x) - x) / 20.0f);
}

int hilbertLength(double latencyMs, double sampleRate) noexcept
{
    const double frames = std::nearbyint(latencyMs * sampleRate / 1000.0);
    // Capped before the cast, so a huge budget cannot overflow int.
    int n = frames > 3.0 ? static_cast<int>(std::min(frames, 1.0e8)) : 3;
    if (n % 2 == 0)
        ++n;
    return n;
}

Signal32 makeHilbertTransformer(int channels, int length)
{
    int n = std::max(length, 3);
    if (n % 2 == 0)
        ++n;
    const int d = (n - 1) / 2;
    Signal32 taps(std::max(channels, 1), n, 0.0f);
    float* h = taps.getWritePointer(0);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const int k = i - d;
        if (k % 2 == 0)
            continue;
        h[i] = 1.0f / static_cast<float>(k);
        // At a quarter of the sample rate the nonzero taps, two apart, add with alternating sign.
        // Length 3 gives -1, 0, 1, a sum of -2 and final taps -0.5, 0, 0.5.
        sum += (i / 2) % 2 == 0 ? h[i] : -h[i];
    }
    const auto scale = static_cast<float>(1.0 / std::abs(sum));
    for (int i = 0; i < n; ++i)
        h[i] *= scale;
    for (int c = 1; c < taps.getNumChannels(); ++c)
        copySamples(h, taps.getWritePointer(c), n);
    return taps;
}
} // namespace kelm::audio
