#pragma once

#include "dsp/Signal.h"

/** Element-wise arithmetic, statistics and real/complex conversions over whole signals.

    Every operation works row by row with plain contiguous loops; a result-producing operation gives its result
    the shape of its first operand (allocating it), an in-place one detaches the written signal first
    (copy-on-write) and allocates nothing when it is the only owner. A second operand must have at least the
    first one's channels and frames (not checked). Results follow IEEE arithmetic: log of 0 is -inf, division
    by 0 gives ±inf or NaN. Errors throw std::runtime_error "IPP exception: <status text>".

    The member operations of Signal32 and ComplexSignal32 listed in Signal.h (add, addInPlace, ...,
    getChannelSums, getRms, toComplex, getMagnitude, getPhase, setFromPolar, multiply ...) are defined with
    these functions. */
namespace kelm::audio
{
/** Turns on flush-to-zero and denormals-are-zero for the calling thread's SSE unit, and leaves them on, so
    decaying tails do not fall into slow denormal arithmetic. Audio threads call it once; no-op off x86-64. */
void enableFlushToZero() noexcept;

/** True when the calling thread flushes denormals (both FTZ and DAZ set). */
bool isFlushToZeroEnabled() noexcept;

/** |x| per element. */
Signal32 absolute(const Signal32& x);
/** √x per element; turns on flush-to-zero for the calling thread first (see enableFlushToZero). */
Signal32 squareRoot(const Signal32& x);
/** ln x per element. */
Signal32 naturalLog(const Signal32& x);
/** (20 / ln 10) × ln x per element, the constant in single precision. */
Signal32 gainToDecibels(const Signal32& x);
/** exp((ln 10 / 20) × x) per element. */
Signal32 decibelsToGain(const Signal32& x);
/** max(x, minimum) per element. */
Signal32 clampBelow(const Signal32& x, float minimum);
/** min(x, maximum) per element. */
Signal32 clampAbove(const Signal32& x, float maximum);
/** lower below lower, upper above upper, else x. */
Signal32 clampToRange(const Signal32& x, float lower, float upper);
/** x × x per element. */
Signal32 square(const Signal32& x);
/** c ÷ x per element. */
Signal32 divideScalarBySignal(float c, const Signal32& x);
/** Each row in reverse frame order. */
Signal32 reverse(const Signal32& x);
/** One channel: the unscaled sum of all rows (a copy for a mono signal). */
Signal32 sumChannels(const Signal32& x);

/** Largest sample over all channels (signed). Throws for a signal without channels or frames. */
float getMaximum(const Signal32& x);
/** Sum of all samples of all channels, accumulated in double. 0 for no samples. */
float getSum(const Signal32& x);

/** magnitude × e^(i·phase), shape of magnitude. */
ComplexSignal32 polarToComplex(const Signal32& magnitude, const Signal32& phase);

/** When magnitude > 0: dest[n] = magnitude × cos(2π × relativeFrequency × n + *phase) for n in [0, count), and
    *phase becomes the phase of the next sample, wrapped into [0, 2π). relativeFrequency is a fraction of the
    sample rate in [0, 0.5); outside it (or NaN) throws "IPP exception: ...". When magnitude <= 0 writes count
    zeros and leaves *phase alone. No allocation. */
void generateTone(float magnitude, float relativeFrequency, float* phase, float* dest, int count);
} // namespace kelm::audio
