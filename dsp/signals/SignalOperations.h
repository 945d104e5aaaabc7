#pragma once

#include "dsp/signals/Signal.h"

#include <complex>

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
/** As sumChannels, into mono (made writable at 1 x frames: no allocation when its storage is large enough and not
    shared). */
void sumChannelsInto(const Signal32& x, Signal32& mono);

/** Largest sample over all channels (signed). Throws for a signal without channels or frames. */
float getMaximum(const Signal32& x);
/** Sum of all samples of all channels, accumulated in double. 0 for no samples. */
float getSum(const Signal32& x);

/** magnitude × e^(i·phase), shape of magnitude. */
ComplexSignal32 polarToComplex(const Signal32& magnitude, const Signal32& phase);

/* Row kernels on raw pointers, vectorised for the spectral processors' per-bin and per-sample loops. Any
   alignment; a count <= 0 does nothing; out may be the same row as an input (never a partly overlapping one);
   no allocation, no exception, any thread. */

/** out[i] := a[i] × b[i]. */
void multiplyRows(const float* a, const float* b, float* out, int count) noexcept;

/** out[i] := a[i] + b[i] × c[i]. a may also start later in the same row as out (a = out + shift, shift > 0),
    which gives the shift-and-add of an overlap-add. */
void multiplyAddRows(const float* a, const float* b, const float* c, float* out, int count) noexcept;

/** out[i] := a[i] × b[i] for complex values, formed as (ac − bd) + i(ad + bc) in single precision. Unlike the
    library's operator it has no NaN recovery (an infinite part may give NaN where that gives inf), which keeps the
    loop free of branches so that it vectorises. */
void multiplyComplexRows(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* out,
                         int count) noexcept;

/** out[i] += a[i] × b[i], the product formed as multiplyComplexRows does (out must not overlap a or b). */
void multiplyAccumulateComplexRows(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* out,
                                   int count) noexcept;

/** out[i] := (1 − weight[i]) × (a[i] × scale) + weight[i] × b[i]: b where the weight is 1, a × scale where it is 0. */
void crossfadeRows(const float* a, float scale, const float* b, const float* weight, float* out, int count) noexcept;

/** Sum of (a[i] × b[i])² accumulated in double (products and squares exact to double rounding). 0 for count <= 0. */
double sumOfSquaredProducts(const float* a, const float* b, int count) noexcept;

/** magnitude[i] := |z[i]|, as sqrt(re² + im²) formed in double and rounded once to float. That is how glibc's
    hypotf computes it, so the result is std::abs(z) to the bit for every finite z: no overflow and no underflow
    in between, whatever the range. An infinite part with a NaN other part gives NaN where std::abs gives inf. */
void getMagnitudes(const std::complex<float>* z, float* magnitude, int count) noexcept;

/** magnitude[i] := |z[i]| as getMagnitudes, and direction[i] := z[i] / |z[i]|, or 1 where |z[i]| is not above 0
    (or NaN). direction may be z. */
void getMagnitudesAndDirections(const std::complex<float>* z, float* magnitude, std::complex<float>* direction,
                                int count) noexcept;

/** out[i] := gain[i] × z[i] (the phase kept for a gain >= 0). */
void scaleComplex(const float* gain, const std::complex<float>* z, std::complex<float>* out, int count) noexcept;

/** Spectral subtraction of magnitudes under a given phase: out[i] := max(|z[i]| − amount[i], 0) × direction[i],
    |z| as getMagnitudes. */
void subtractMagnitudes(const std::complex<float>* z, const float* amount, const std::complex<float>* direction,
                        std::complex<float>* out, int count) noexcept;

/** Spectral subtraction of powers, in place: z[i] := sqrt(max(|z[i]|² − power[i], 0)) × d[i], where d is
    direction[i], or z[i] / |z[i]| (1 where that is 0) when direction is null. Power and magnitude in single
    precision: |z|² must stay below about 3.4e38 (parts below about 1.8e19), true of any audio spectrum. */
void subtractPowers(std::complex<float>* z, const float* power, const std::complex<float>* direction,
                    int count) noexcept;

/** The value that would stand at index in values sorted in descending order (0 <= index < count), as
    std::nth_element with std::greater finds it; values is reordered. When every value is +0 or above (levels,
    magnitudes) a radix selection on the bit patterns finds it without data-dependent branches, which on fresh
    data takes under half the time of nth_element's mispredicted partitions; otherwise (negative values, -0,
    NaN) nth_element. No allocation (16 KiB of stack), no exception. */
float selectDescending(float* values, int count, int index) noexcept;

/** When magnitude > 0: dest[n] = magnitude × cos(2π × relativeFrequency × n + *phase) for n in [0, count), and
    *phase becomes the phase of the next sample, wrapped into [0, 2π). relativeFrequency is a fraction of the
    sample rate in [0, 0.5); outside it (or NaN) throws "IPP exception: ...". When magnitude <= 0 writes count
    zeros and leaves *phase alone. No allocation. */
void generateTone(float magnitude, float relativeFrequency, float* phase, float* dest, int count);
} // namespace kelm::audio
