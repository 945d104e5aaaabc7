#pragma once

#include "dsp/effects/FadeFunction.h"
#include "dsp/signals/Signal.h"

#include <cstdint>

namespace kelm::audio
{
/** The fade gain of one curve at t (0 at the fade's start, 1 at its end), before clamping, for r = 10^(rangeDb/20):
    exponential (r^(1 - t) - r) / (1 - r), linear t, sinusoidal 0.5 - 0.5 cos(pi t), logarithmic
    1 - 20 log10((1 - r) t + r) / rangeDb, constant power t^2, and 1 for any other value. A range of 0 dB turns the
    exponential and logarithmic curves linear. Pure; any thread. */
double fadeGainAt(FadeFunction function, double rangeDb, double t) noexcept;

/** Scales every channel of the block in place by the fade gain clamped to [0, 1]. offsetFrames is the position of
    the block's first frame counted from the fade's start, lengthFrames the fade's length: a fade-in runs t from
    offset / length upward by 1 / length per frame, a fade-out from 1 - offset / length downward. Outside the fade the
    formulas go on and are clamped (the linear curve stays 0 before and 1 after a fade-in). A length of 0 or less is
    a fade already over: a fade-in leaves the block as it is, a fade-out silences it. Audio thread: no allocation
    when the block is not shared, no exception. */
void applyFadeCurve(FadeFunction function, bool fadeOut, float rangeDb, std::int64_t offsetFrames,
                    std::int64_t lengthFrames, Signal32& block);
} // namespace kelm::audio
