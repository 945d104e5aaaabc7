/*
 * Turns a position within a fade into a gain and scales audio blocks by it. Both entry points
 * convert the decibel range to a linear ratio and share one formula switch; the point query
 * returns the raw value, the block routine clamps it. No state survives a call, so consecutive
 * blocks join up only through the caller's offset.
 */
#include "dsp/effects/FadeCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
FadeFunction effectiveFunction(FadeFunction function, float range) noexcept
{
    // At 0 dB the exponential and logarithmic curves would divide by zero; both tend to the straight line.
    if (range == 1.0f && (function == FadeFunction::Exponential || function == FadeFunction::Logarithmic))
        return FadeFunction::Linear;
    return function;
}

float gainFor(FadeFunction function, float range, float rangeDb, double t) noexcept
{
    switch (function)
    {
    case FadeFunction::Exponential:
        return static_cast<float>((std::pow(static_cast<double>(range), 1.0 - t) - range) / (1.0 - range));
    case FadeFunction::Linear:
        return static_cast<float>(t);
    case FadeFunction::Sinusoidal:
        return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * t));
    case FadeFunction::Logarithmic:
    {
        const float tf = static_cast<float>(t);
        // At -60 dB range is 0.001, so t = 0 gives 1 - (-60 / -60) = 0 and t = 0.5 already about
        // 0.9.
        return 1.0f - 20.0f * std::log10((1.0f - range) * tf + range) / rangeDb;
    }
    case FadeFunction::ConstantPower:
    {
        const float tf = static_cast<float>(t);
        return tf * tf;
    }
    }
    return 1.0f;
}

bool isKnown(FadeFunction function) noexcept
{
    // Relies on the enumerators being contiguous; a new curve must lie between these two.
    return function >= FadeFunction::Exponential && function <= FadeFunction::ConstantPower;
}
} // namespace

double fadeGainAt(FadeFunction function, double rangeDb, double t) noexcept
{
    const float range = static_cast<float>(std::pow(10.0, rangeDb / 20.0));
    return gainFor(effectiveFunction(function, range), range, static_cast<float>(rangeDb), t);
}

void applyFadeCurve(FadeFunction function, bool fadeOut, float rangeDb, std::int64_t offsetFrames,
                    std::int64_t lengthFrames, Signal32& block)
{
    const float range = std::pow(10.0f, rangeDb / 20.0f);
    function = effectiveFunction(function, range);
    // Tested before the length, so an unknown value leaves the block untouched even for a finished
    // fade-out.
    if (!isKnown(function))
        return;
    const int channels = block.getNumChannels();
    const int frames = block.getNumFrames();
    if (channels == 0 || frames == 0)
        return;
    if (lengthFrames <= 0)
    {
        if (fadeOut)
            block.clear();
        return;
    }
    const double length = static_cast<double>(lengthFrames);
    const double step = fadeOut ? -1.0 / length : 1.0 / length;
    const double start = static_cast<double>(offsetFrames) / length;
    // A fade-out of length 4 at offset 1 runs 0.75, 0.5, 0.25, 0.
    double t = fadeOut ? 1.0 - start : start;
    float* const* rows = block.getWritePointers();
    for (int i = 0; i < frames; ++i)
    {
        // NaN from a logarithm of a negative argument (t far below 0) counts as silence.
        float gain = gainFor(function, range, rangeDb, t);
        // std::clamp would pass NaN through, hence the test first.
        gain = std::isnan(gain) ? 0.0f : std::clamp(gain, 0.0f, 1.0f);
        for (int c = 0; c < channels; ++c)
            rows[c][i] *= gain;
        // Rounding error from this sum ends with the block, since the next call derives t from its
        // offset.
        t += step;
    }
}
} // namespace kelm::audio
