/*
 * Sample arithmetic for multichannel real and complex signals, plus loose row kernels, a selection
 * routine and a tone generator. Signal methods and free functions settle the result's shape, then
 * hand one channel at a time to kernels that work on raw pointers. Binary operations take their
 * counts from the left operand and do not compare them with the right one, so callers have to pass
 * matching shapes. Kernels with an SSE path finish leftover samples in a scalar loop, which does
 * the whole job on other platforms. Sums and mean squares accumulate in double and are rounded to
 * float at the end.
 */
#include "dsp/signals/SignalOperations.h"

#include "dsp/signals/SimdDispatch.h"
#include "dsp/signals/VectorLibrary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace kelm::audio
{
namespace
{
// The shape of a result: no storage stays no storage, anything else gets a block of the same counts.
template <typename Result, typename Source>
Result makeResult(const Source& x, int frames)
{
    if (x.getStorage() == nullptr)
        return Result();
    // The callers write all samples of this block themselves, so none of them depends on what it
    // holds at first.
    return Result(x.getNumChannels(), frames);
}

// Fixed-size chunks through a small buffer: the compiler vectorises these at -O2 (a loop of unknown length it
// would leave scalar there) and the buffer makes in-place use safe without alias checks.
constexpr int kChunk = 8;

// Applies op to n samples; in and out may be the same pointer. With n = 19, two chunks cover
// samples 0 to 15 and the tail loop covers 16 to 18. op is a non-const reference, so a caller has
// to pass a named object, not a temporary.
template <typename F>
void mapKernel(const float* in, float* out, int n, F& op)
{
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
    {
        float t[kChunk];
        for (int k = 0; k < kChunk; ++k)
            t[k] = op(in[i + k]);
        for (int k = 0; k < kChunk; ++k)
            out[i + k] = t[k];
    }
    for (; i < n; ++i)
        out[i] = op(in[i]);
}

// The two-input form of mapKernel. Because a chunk is computed into t before out is touched, out
// may be a, b or both; the in-place methods and the channel sums rely on this.
template <typename F>
void zipKernel(const float* a, const float* b, float* out, int n, F& op)
{
    int i = 0;
    for (; i + kChunk <= n; i += kChunk)
    {
        float t[kChunk];
        for (int k = 0; k < kChunk; ++k)
            t[k] = op(a[i + k], b[i + k]);
        for (int k = 0; k < kChunk; ++k)
            out[i + k] = t[k];
    }
    for (; i < n; ++i)
        out[i] = op(a[i], b[i]);
}

template <typename F>
Signal32 mapRows(const Signal32& x, F&& op)
{
    Signal32 out = makeResult<Signal32>(x, x.getNumFrames());
    const int n = x.getNumFrames();
    // The n > 0 test keeps the row pointers of a signal without frames from being fetched at all.
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
        mapKernel(x.getReadPointer(c), out.getWritePointer(c), n, op);
    return out;
}

// Shape comes from a alone: b and out need at least as many channels and frames as a. out may be a
// itself, which is how combineInPlace calls it.
template <typename F>
void combineRows(const Signal32& a, const Signal32& b, Signal32& out, F& op)
{
    const int n = a.getNumFrames();
    for (int c = 0; c < a.getNumChannels() && n > 0; ++c)
        zipKernel(a.getReadPointer(c), b.getReadPointer(c), out.getWritePointer(c), n, op);
}

template <typename F>
Signal32 combined(const Signal32& a, const Signal32& b, F&& op)
{
    Signal32 out = makeResult<Signal32>(a, a.getNumFrames());
    combineRows(a, b, out, op);
    return out;
}

template <typename F>
void combineInPlace(Signal32& a, const Signal32& b, F&& op)
{
    // Has to come before combineRows fetches its row pointers, so that the pointers read and
    // written are the ones valid after this call.
    a.makeUnique();
    combineRows(a, b, a, op);
}

template <typename F>
void mapInPlace(Signal32& x, F&& op)
{
    const int n = x.getNumFrames();
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
    {
        // The same pointer serves as input and output, so both sides of the kernel address the
        // same samples.
        float* row = x.getWritePointer(c);
        mapKernel(row, row, n, op);
    }
}

// Guards the reductions that have no sensible answer for an empty row. Null is tested first, so a
// row that is both null and empty raises the null pointer status before the size status.
void requireSamples(const float* data, int count)
{
    if (data == nullptr)
        checkVectorStatus(vectorNullPointerError);
    if (count <= 0)
        checkVectorStatus(vectorSizeError);
}

// Eight independent lanes let the compiler vectorise the reductions without reassociating one sum.
constexpr int kLanes = 8;

// Sample i goes to lane i mod 8, and the remainder is added up separately. With n = 19, lane 0
// holds x[0] + x[8], and x[16] to x[18] start the final sum before the eight lanes join it. An
// empty row gives 0.
double sumRow(const float* x, int n)
{
    double lanes[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] += static_cast<double>(x[i + k]);
    double sum = 0.0;
    for (; i < n; ++i)
        sum += static_cast<double>(x[i]);
    for (double lane : lanes)
        sum += lane;
    return sum;
}

// Laid out like sumRow. Each sample is widened before it is squared: a float has 24 significant
// bits, so the square needs at most 48 and is exact in double, leaving the additions as the place
// where rounding occurs.
double sumSquaresRow(const float* x, int n)
{
    double lanes[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] += static_cast<double>(x[i + k]) * static_cast<double>(x[i + k]);
    double sum = 0.0;
    for (; i < n; ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    for (double lane : lanes)
        sum += lane;
    return sum;
}

// Finds the sample that better ranks first: std::greater gives the maximum, std::less the minimum.
// A comparison with NaN is false, so a NaN later in the row is passed over, while one in x[0]
// fills all lanes and becomes the result.
template <typename Better>
float extremeRow(const float* x, int n, Better better)
{
    requireSamples(x, n);
    float lanes[kLanes];
    // Seeding with a real sample avoids an artificial start value, so a row of negative values
    // still yields its own maximum. This reads x[0], hence the check for an empty row beforehand.
    std::fill_n(lanes, kLanes, x[0]);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] = better(x[i + k], lanes[k]) ? x[i + k] : lanes[k];
    float result = lanes[0];
    for (; i < n; ++i)
        result = better(x[i], result) ? x[i] : result;
    for (float lane : lanes)
        result = better(lane, result) ? lane : result;
    return result;
}

void sqrtRow(const float* in, float* out, int n)
{
    int i = 0;
#ifdef KELM_SIMD_X86
    // Spelled out because the library square root keeps errno semantics the compiler will not vectorise.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_sqrt_ps(_mm_loadu_ps(in + i)));
#endif
    for (; i < n; ++i)
        out[i] = std::sqrt(in[i]);
}

/** sqrt(re² + im²) in double, rounded once: glibc's hypotf for finite parts. */
inline float magnitude1(float re, float im) noexcept
{
    // Widening before squaring also prevents overflow: parts near 1e30 give squares near 1e60, far
    // beyond float but well inside double.
    return static_cast<float>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im));
}

#ifdef KELM_SIMD_X86
/** The magnitudes of the four complex values at x (eight interleaved floats), as magnitude1. */
inline __m128 magnitudes4(const float* x) noexcept
{
    const __m128 low = _mm_loadu_ps(x);
    const __m128 high = _mm_loadu_ps(x + 4);
    // _mm_cvtps_pd widens the lower two floats, so z0 is (re0, im0); _mm_movehl_ps first brings
    // the upper pair down for the next value.
    const __m128d z0 = _mm_cvtps_pd(low);
    const __m128d z1 = _mm_cvtps_pd(_mm_movehl_ps(low, low));
    const __m128d z2 = _mm_cvtps_pd(high);
    const __m128d z3 = _mm_cvtps_pd(_mm_movehl_ps(high, high));
    const __m128d s0 = _mm_mul_pd(z0, z0);
    const __m128d s1 = _mm_mul_pd(z1, z1);
    const __m128d s2 = _mm_mul_pd(z2, z2);
    const __m128d s3 = _mm_mul_pd(z3, z3);
    // The unpacks regroup (re0², im0²) and (re1², im1²) into (re0², re1²) and (im0², im1²), so one
    // addition yields two squared magnitudes in their original order. For 3 + 4i that lane is 9 +
    // 16 = 25, and its root is 5.
    const __m128d sum01 = _mm_add_pd(_mm_unpacklo_pd(s0, s1), _mm_unpackhi_pd(s0, s1));
    const __m128d sum23 = _mm_add_pd(_mm_unpacklo_pd(s2, s3), _mm_unpackhi_pd(s2, s3));
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_sqrt_pd(sum01)), _mm_cvtpd_ps(_mm_sqrt_pd(sum23)));
}

/** Per lane: mask ? a : b. */
inline __m128 select(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

/** z / m for two interleaved complex values z and their magnitudes m (each given twice, re and im lanes), or 1
    where m is not above 0. */
inline __m128 directions2(__m128 z, __m128 m) noexcept
{
    const __m128 one = _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f);
    // The division runs in all lanes, including 0 / 0; the mask then discards those quotients. The
    // comparison is also false for a NaN magnitude, so that case gives 1 + 0i as well.
    return select(_mm_cmpgt_ps(m, _mm_setzero_ps()), _mm_div_ps(z, m), one);
}
#endif

void polarRow(const float* magnitude, const float* phase, std::complex<float>* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = {magnitude[i] * std::cos(phase[i]), magnitude[i] * std::sin(phase[i])};
}

void phaseRow(const std::complex<float>* z, float* out, int n)
{
    // The angle is in radians from -π to π, and atan2 takes the imaginary part first. A sample of
    // +0 + 0i gives 0 rather than an error.
    for (int i = 0; i < n; ++i)
        out[i] = std::atan2(z[i].imag(), z[i].real());
}
} // namespace

void multiplyRows(const float* a, const float* b, float* out, int count) noexcept
{
    // Named because zipKernel takes its operation by non-const reference.
    auto product = [](float x, float y) { return x * y; };
    zipKernel(a, b, out, count, product);
}

// Computes a + b * c per sample. It repeats the chunk scheme of zipKernel because that kernel
// takes two inputs and this one needs three.
void multiplyAddRows(const float* a, const float* b, const float* c, float* out, int count) noexcept
{
    // Each chunk is read whole before it is written, so out may lie before a in the same row.
    int i = 0;
    for (; i + kChunk <= count; i += kChunk)
    {
        float t[kChunk];
        for (int k = 0; k < kChunk; ++k)
            t[k] = a[i + k] + b[i + k] * c[i + k];
        for (int k = 0; k < kChunk; ++k)
            out[i + k] = t[k];
    }
    for (; i < count; ++i)
        out[i] = a[i] + b[i] * c[i];
}

void multiplyComplexRows(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* out,
                         int count) noexcept
{
    // On interleaved floats, without the NaN recovery of the library operator, in chunks that vectorise.
    const float* x = reinterpret_cast<const float*>(a);
    // std::complex<float> guarantees a layout of real part followed by imaginary part, which is
    // what allows a row of count values to be read as 2 * count floats.
    const float* y = reinterpret_cast<const float*>(b);
    float* o = reinterpret_cast<float*>(out);
    constexpr int pairs = kChunk / 2;
    int i = 0;
    for (; i + pairs <= count; i += pairs)
    {
        float t[kChunk];
        for (int k = 0; k < pairs; ++k)
        {
            // j is the float index of complex value i + k. For i = 4 and k = 1, j is 10, and the
            // result passes through t[2] and t[3] to o[10] and o[11]. As a check of the formula,
            // (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
            const int j = 2 * (i + k);
            t[2 * k] = x[j] * y[j] - x[j + 1] * y[j + 1];
            t[2 * k + 1] = x[j] * y[j + 1] + x[j + 1] * y[j];
        }
        for (int k = 0; k < kChunk; ++k)
            o[2 * i + k] = t[k];
    }
    for (; i < count; ++i)
    {
        // All four parts are read before either output is written, so the tail keeps the chunk
        // loop's rule that out may be a or b. ComplexSignal32::multiplyInPlace depends on it.
        const float xr = x[2 * i], xi = x[2 * i + 1];
        const float yr = y[2 * i], yi = y[2 * i + 1];
        o[2 * i] = xr * yr - xi * yi;
        o[2 * i + 1] = xr * yi + xi * yr;
    }
}

// Adds the products to what out already holds, so the caller has to initialise out before the
// first of a series of calls.
void multiplyAccumulateComplexRows(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* out,
                                   int count) noexcept
{
    const float* x = reinterpret_cast<const float*>(a);
    const float* y = reinterpret_cast<const float*>(b);
    float* o = reinterpret_cast<float*>(out);
    for (int k = 0; k < count; ++k)
    {
        // Both parts are finished before out changes; writing the real part first would spoil the
        // imaginary part if out were also an input.
        const float re = x[2 * k] * y[2 * k] - x[2 * k + 1] * y[2 * k + 1];
        const float im = x[2 * k] * y[2 * k + 1] + x[2 * k + 1] * y[2 * k];
        o[2 * k] += re;
        o[2 * k + 1] += im;
    }
}

// Blends from a * scale at weight 0 to b at weight 1. With a = 0.5, scale = 2, b = 3 and weight =
// 0.25, the result is 0.75 * 1 + 0.25 * 3 = 1.5. Weights are not clamped, so values outside 0 to 1
// extrapolate.
void crossfadeRows(const float* a, float scale, const float* b, const float* weight, float* out, int count) noexcept
{
    int i = 0;
    for (; i + kChunk <= count; i += kChunk)
    {
        float t[kChunk];
        for (int k = 0; k < kChunk; ++k)
            t[k] = (1.0f - weight[i + k]) * (a[i + k] * scale) + weight[i + k] * b[i + k];
        for (int k = 0; k < kChunk; ++k)
            out[i + k] = t[k];
    }
    for (; i < count; ++i)
        out[i] = (1.0f - weight[i]) * (a[i] * scale) + weight[i] * b[i];
}

// Returns the sum of (a * b)² in double, and 0 when count is 0. The SSE loop and the portable loop
// share the lane layout, so the final additions run in the same order on both.
double sumOfSquaredProducts(const float* a, const float* b, int count) noexcept
{
    double lanes[kLanes] = {};
    int i = 0;
#ifdef KELM_SIMD_X86
    // The same eight lanes in registers: the compiler keeps them in memory, a store-to-load chain per step.
    __m128d sums[kLanes / 2] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (; i + kLanes <= count; i += kLanes)
    {
        const __m128 x[2] = {_mm_loadu_ps(a + i), _mm_loadu_ps(a + i + 4)};
        const __m128 y[2] = {_mm_loadu_ps(b + i), _mm_loadu_ps(b + i + 4)};
        for (int half = 0; half < 2; ++half)
        {
            // Each half of a chunk holds four products: low takes the first two and high the last
            // two. Sample 6 of a chunk, for example, lies in half 1, goes through high and ends up
            // in sums[3].
            const __m128d low = _mm_mul_pd(_mm_cvtps_pd(x[half]), _mm_cvtps_pd(y[half]));
            const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x[half], x[half])),
                                            _mm_cvtps_pd(_mm_movehl_ps(y[half], y[half])));
            sums[2 * half] = _mm_add_pd(sums[2 * half], _mm_mul_pd(low, low));
            sums[2 * half + 1] = _mm_add_pd(sums[2 * half + 1], _mm_mul_pd(high, high));
        }
    }
    // Register k returns to lanes 2k and 2k + 1, the places the portable loop would have used.
    // After the SSE loop fewer than eight samples remain, so the portable loop below has nothing
    // to do and the scalar tail takes over.
    for (int k = 0; k < kLanes / 2; ++k)
        _mm_storeu_pd(lanes + 2 * k, sums[k]);
#endif
    for (; i + kLanes <= count; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
        {
            const double v = static_cast<double>(a[i + k]) * static_cast<double>(b[i + k]);
            lanes[k] += v * v;
        }
    double sum = 0.0;
    for (; i < count; ++i)
    {
        const double v = static_cast<double>(a[i]) * static_cast<double>(b[i]);
        sum += v * v;
    }
    for (double lane : lanes)
        sum += lane;
    return sum;
}

void getMagnitudes(const std::complex<float>* z, float* magnitude, int count) noexcept
{
    const float* x = reinterpret_cast<const float*>(z);
    int i = 0;
#ifdef KELM_SIMD_X86
    // Four complex values are eight floats, hence the offset 2 * i on the input against i on the
    // output. The tail uses magnitude1, which computes by the same steps, so a value does not
    // depend on its position in the row.
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(magnitude + i, magnitudes4(x + 2 * i));
#endif
    for (; i < count; ++i)
        magnitude[i] = magnitude1(x[2 * i], x[2 * i + 1]);
}

// Splits z into magnitude and unit direction, so that magnitude times direction gives z back up to
// rounding. 3 + 4i becomes 5 and 0.6 + 0.8i. A zero value has no direction and gets 1 + 0i, which
// avoids dividing by zero.
void getMagnitudesAndDirections(const std::complex<float>* z, float* magnitude, std::complex<float>* direction,
                                int count) noexcept
{
    const float* x = reinterpret_cast<const float*>(z);
    float* d = reinterpret_cast<float*>(direction);
    int i = 0;
#ifdef KELM_SIMD_X86
    for (; i + 4 <= count; i += 4)
    {
        const __m128 m = magnitudes4(x + 2 * i);
        // Stored before z is loaded again for the directions, so magnitude must not overlap z.
        _mm_storeu_ps(magnitude + i, m);
        // Unpacking m with itself gives m0, m0, m1, m1, one divisor for each real and imaginary
        // part; the high unpack does the same for m2 and m3.
        _mm_storeu_ps(d + 2 * i, directions2(_mm_loadu_ps(x + 2 * i), _mm_unpacklo_ps(m, m)));
        _mm_storeu_ps(d + 2 * i + 4, directions2(_mm_loadu_ps(x + 2 * i + 4), _mm_unpackhi_ps(m, m)));
    }
#endif
    for (; i < count; ++i)
    {
        const float re = x[2 * i];
        const float im = x[2 * i + 1];
        const float m = magnitude1(re, im);
        magnitude[i] = m;
        direction[i] = m > 0.0f ? std::complex<float>(re / m, im / m) : std::complex<float>(1.0f, 0.0f);
    }
}

// Multiplies both parts of each value by its real gain, which changes the magnitude and, for a
// positive gain, keeps the phase. Both products are formed before the stores, so out may be z.
void scaleComplex(const float* gain, const std::complex<float>* z, std::complex<float>* out, int count) noexcept
{
    const float* x = reinterpret_cast<const float*>(z);
    float* o = reinterpret_cast<float*>(out);
    int i = 0;
#ifdef KELM_SIMD_X86
    for (; i + 4 <= count; i += 4)
    {
        const __m128 g = _mm_loadu_ps(gain + i);
        const __m128 low = _mm_mul_ps(_mm_unpacklo_ps(g, g), _mm_loadu_ps(x + 2 * i));
        const __m128 high = _mm_mul_ps(_mm_unpackhi_ps(g, g), _mm_loadu_ps(x + 2 * i + 4));
        _mm_storeu_ps(o + 2 * i, low);
        _mm_storeu_ps(o + 2 * i + 4, high);
    }
#endif
    for (; i < count; ++i)
    {
        const float re = x[2 * i];
        const float im = x[2 * i + 1];
        o[2 * i] = gain[i] * re;
        o[2 * i + 1] = gain[i] * im;
    }
}

// Reduces the magnitude of z by amount, stops at 0 and rebuilds the value along the given
// direction instead of z's own. With z = 3 + 4i, amount = 2 and direction = 0.6 + 0.8i, the
// magnitude falls from 5 to 3 and the output is 1.8 + 2.4i. out may be z or direction, since
// inputs are loaded before they are overwritten.
void subtractMagnitudes(const std::complex<float>* z, const float* amount, const std::complex<float>* direction,
                        std::complex<float>* out, int count) noexcept
{
    const float* x = reinterpret_cast<const float*>(z);
    const float* d = reinterpret_cast<const float*>(direction);
    float* o = reinterpret_cast<float*>(out);
    int i = 0;
#ifdef KELM_SIMD_X86
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4)
    {
        // max(0, v) as std::max(v, 0): 0 for v < 0, v otherwise (NaN and -0 kept).
        const __m128 a = _mm_max_ps(zero, _mm_sub_ps(magnitudes4(x + 2 * i), _mm_loadu_ps(amount + i)));
        const __m128 low = _mm_mul_ps(_mm_unpacklo_ps(a, a), _mm_loadu_ps(d + 2 * i));
        const __m128 high = _mm_mul_ps(_mm_unpackhi_ps(a, a), _mm_loadu_ps(d + 2 * i + 4));
        _mm_storeu_ps(o + 2 * i, low);
        _mm_storeu_ps(o + 2 * i + 4, high);
    }
#endif
    for (; i < count; ++i)
    {
        const float a = std::max(magnitude1(x[2 * i], x[2 * i + 1]) - amount[i], 0.0f);
        o[2 * i] = a * d[2 * i];
        o[2 * i + 1] = a * d[2 * i + 1];
    }
}

// Works in place on squared magnitudes: the new magnitude is sqrt(max(|z|² - power, 0)). direction
// may be null, and each value then keeps its own direction. For z = 3 + 4i and power = 9, 25 - 9 =
// 16 gives magnitude 4, and along 0.6 + 0.8i the result is 2.4 + 3.2i.
void subtractPowers(std::complex<float>* z, const float* power, const std::complex<float>* direction,
                    int count) noexcept
{
    float* x = reinterpret_cast<float*>(z);
    const float* d = reinterpret_cast<const float*>(direction);
    int i = 0;
#ifdef KELM_SIMD_X86
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4)
    {
        const __m128 low = _mm_loadu_ps(x + 2 * i);
        const __m128 high = _mm_loadu_ps(x + 2 * i + 4);
        // Separates the interleaved parts: elements 0 and 2 of both registers are the real parts,
        // elements 1 and 3 the imaginary ones, in sample order.
        const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        const __m128 a = _mm_sqrt_ps(_mm_max_ps(zero, _mm_sub_ps(p, _mm_loadu_ps(power + i))));
        __m128 dLow;
        __m128 dHigh;
        if (d != nullptr)
        {
            dLow = _mm_loadu_ps(d + 2 * i);
            dHigh = _mm_loadu_ps(d + 2 * i + 4);
        }
        else
        {
            // Recovers the magnitude from the p already computed in float, as the scalar tail
            // does; getMagnitudes goes through double and may differ in the last bits.
            const __m128 m = _mm_sqrt_ps(p);
            dLow = directions2(low, _mm_unpacklo_ps(m, m));
            dHigh = directions2(high, _mm_unpackhi_ps(m, m));
        }
        _mm_storeu_ps(x + 2 * i, _mm_mul_ps(_mm_unpacklo_ps(a, a), dLow));
        _mm_storeu_ps(x + 2 * i + 4, _mm_mul_ps(_mm_unpackhi_ps(a, a), dHigh));
    }
#endif
    for (; i < count; ++i)
    {
        const float re = x[2 * i];
        const float im = x[2 * i + 1];
        const float p = re * re + im * im;
        const float a = std::sqrt(std::max(p - power[i], 0.0f));
        // The defaults form the direction 1 + 0i, which stays in force when no direction is passed
        // and the magnitude is not above 0.
        float dRe = 1.0f;
        float dIm = 0.0f;
        if (d != nullptr)
        {
            dRe = d[2 * i];
            dIm = d[2 * i + 1];
        }
        else
        {
            const float m = std::sqrt(p);
            if (m > 0.0f)
            {
                dRe = re / m;
                dIm = im / m;
            }
        }
        x[2 * i] = a * dRe;
        x[2 * i + 1] = a * dIm;
    }
}

// Returns the value that would stand at index if values were sorted from largest to smallest.
// Needs count of at least 1 and 0 <= index < count. The contents of values are rearranged and
// partly overwritten, so callers pass a scratch copy.
float selectDescending(float* values, int count, int index) noexcept
{
    // From +0 to +inf the bit patterns, read as unsigned integers, order as the values do; anything else (sign
    // bit set, NaN) reads above +inf's pattern. Three passes bucket the candidates by 11, 11 and 9 bits, from the
    // top, and keep only the bucket holding the index; two histograms take alternate values, so that runs of
    // equal buckets do not wait on each other's increments.
    constexpr std::uint32_t infinityBits = 0x7F800000u;
    // The passes read bits 20 to 30, 9 to 19 and 0 to 8. Together they cover the 31 bits below the
    // sign; the sign bit itself is caught by the comparison with infinityBits.
    constexpr int shifts[3] = {20, 9, 0};
    constexpr std::uint32_t masks[3] = {0x7FFu, 0x7FFu, 0x1FFu};
    const auto bitsOf = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    int candidates = count;
    for (int pass = 0; pass < 3 && candidates > 1; ++pass)
    {
        const int shift = shifts[pass];
        const std::uint32_t mask = masks[pass];
        // Sized for the widest pass, 2048 buckets; just the mask + 1 entries a pass uses are
        // cleared.
        int histograms[2][masks[0] + 1];
        std::fill_n(histograms[0], mask + 1, 0);
        std::fill_n(histograms[1], mask + 1, 0);
        std::uint32_t largest = 0;
        int i = 0;
        for (; i + 2 <= candidates; i += 2)
        {
            const std::uint32_t a = bitsOf(values[i]);
            const std::uint32_t b = bitsOf(values[i + 1]);
            largest = std::max(largest, std::max(a, b));
            ++histograms[0][(a >> shift) & mask];
            ++histograms[1][(b >> shift) & mask];
        }
        for (; i < candidates; ++i)
        {
            const std::uint32_t a = bitsOf(values[i]);
            largest = std::max(largest, a);
            ++histograms[0][(a >> shift) & mask];
        }
        // Can be true in the first pass alone, since later passes see a subset of values already
        // checked. The array and index are therefore still as the caller passed them when
        // nth_element takes over. Negative values, including -0, go this way.
        if (largest > infinityBits)
        {
            std::nth_element(values, values + index, values + candidates, std::greater<float>());
            return values[index];
        }
        // Counted from the top bucket down, as a descending order counts.
        int bucket = static_cast<int>(mask);
        int above = 0;
        // Skips whole buckets while the target lies below them. With index = 4, a top bucket of 3
        // and a next one of 2, the first is passed (3 <= 4) and the second stops the walk (5 > 4);
        // index - above then gives position 1 inside it. Since index is less than candidates, the
        // walk ends before bucket runs below 0.
        while (above + histograms[0][bucket] + histograms[1][bucket] <= index)
        {
            above += histograms[0][bucket] + histograms[1][bucket];
            --bucket;
        }
        int kept = 0;
        for (int j = 0; j < candidates; ++j)
        {
            // Compacts without a branch: each value is written, but kept advances just for a
            // match, so the next write replaces a rejected one. kept cannot exceed j, so no unread
            // value is lost.
            values[kept] = values[j];
            kept += ((bitsOf(values[j]) >> shift) & mask) == static_cast<std::uint32_t>(bucket) ? 1 : 0;
        }
        candidates = kept;
        index -= above;
    }
    // What is left shares every bit.
    return values[0];
}

// Sets the two bits in the calling thread's SSE control register and keeps the rest, so threads
// that need the mode have to call this themselves. One bit flushes denormal results to zero, the
// other treats denormal inputs as zero. Does nothing without SSE.
void enableFlushToZero() noexcept
{
#ifdef KELM_SIMD_X86
    constexpr unsigned flushToZero = 0x8000;
    constexpr unsigned denormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | flushToZero | denormalsAreZero);
#endif
}

bool isFlushToZeroEnabled() noexcept
{
#ifdef KELM_SIMD_X86
    constexpr unsigned both = 0x8040;
    // Both bits have to be set; one alone reports false.
    return (_mm_getcsr() & both) == both;
#else
    return false;
#endif
}

Signal32 Signal32::add(const Signal32& other) const
{
    return combined(*this, other, std::plus<>());
}

Signal32& Signal32::addInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::plus<>());
    return *this;
}

Signal32 Signal32::subtract(const Signal32& other) const
{
    return combined(*this, other, std::minus<>());
}

Signal32& Signal32::subtractInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::minus<>());
    return *this;
}

Signal32 Signal32::multiply(const Signal32& other) const
{
    return combined(*this, other, std::multiplies<>());
}

Signal32& Signal32::multiplyInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::multiplies<>());
    return *this;
}

// Divides without testing for zero: x / 0 gives an infinity and 0 / 0 gives NaN, which pass into
// the result.
Signal32 Signal32::divide(const Signal32& other) const
{
    return combined(*this, other, std::divides<>());
}

Signal32& Signal32::divideInPlace(const Signal32& other)
{
    combineInPlace(*this, other, std::divides<>());
    return *this;
}

Signal32 Signal32::addConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v + c; });
}

Signal32 Signal32::subtractConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v - c; });
}

Signal32 Signal32::multiplyByConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v * c; });
}

// Returns the signal itself so that calls can be chained, as gainToDecibels does.
Signal32& Signal32::multiplyByConstantInPlace(float c)
{
    mapInPlace(*this, [c](float v) { return v * c; });
    return *this;
}

Signal32 Signal32::divideByConstant(float c) const
{
    return mapRows(*this, [c](float v) { return v / c; });
}

Signal32& Signal32::divideByConstantInPlace(float c)
{
    mapInPlace(*this, [c](float v) { return v / c; });
    return *this;
}

Signal32 Signal32::negate() const
{
    return mapRows(*this, [](float v) { return v * -1.0f; });
}

std::vector<float> Signal32::getChannelSums() const
{
    std::vector<float> sums(static_cast<std::size_t>(channels), 0.0f);
    // Channels without frames are skipped and keep the 0 the vector was filled with.
    for (int c = 0; c < channels && frames > 0; ++c)
        sums[static_cast<std::size_t>(c)] = static_cast<float>(sumRow(getReadPointer(c), frames));
    return sums;
}

std::vector<float> Signal32::getChannelMaxima() const
{
    std::vector<float> maxima(static_cast<std::size_t>(channels));
    // Unlike the sums, this loop has no frames > 0 test: an empty channel has no maximum, and
    // extremeRow raises the error status for it.
    for (int c = 0; c < channels; ++c)
        maxima[static_cast<std::size_t>(c)] = extremeRow(getReadPointer(c), frames, std::greater<>());
    return maxima;
}

std::vector<float> Signal32::getChannelMinima() const
{
    std::vector<float> minima(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        minima[static_cast<std::size_t>(c)] = extremeRow(getReadPointer(c), frames, std::less<>());
    return minima;
}

std::vector<float> Signal32::getChannelRms() const
{
    std::vector<float> rms(static_cast<std::size_t>(channels), 0.0f);
    for (int c = 0; c < channels && frames > 0; ++c)
        rms[static_cast<std::size_t>(c)] =
            static_cast<float>(std::sqrt(sumSquaresRow(getReadPointer(c), frames) / frames));
    return rms;
}

float Signal32::getRms() const
{
    // With no samples the mean is undefined; report silence rather than NaN.
    if (channels <= 0 || frames <= 0 || storage == nullptr)
        return 0.0f;
    double sumOfSquares = 0.0;
    for (int c = 0; c < channels; ++c)
        sumOfSquares += sumSquaresRow(getReadPointer(c), frames);
    // Pools the squares of all channels rather than averaging per-channel values: one-sample
    // channels 3 and 4 give sqrt(25 / 2) = 3.54, not 3.5. Widening frames before multiplying by
    // channels prevents integer overflow on long signals.
    return static_cast<float>(std::sqrt(sumOfSquares / (static_cast<double>(frames) * channels)));
}

std::vector<float> Signal32::getChannelMedians() const
{
    std::vector<float> medians(static_cast<std::size_t>(channels));
    if (channels > 0)
        requireSamples(getReadPointer(0), frames);
    std::vector<float> scratch(static_cast<std::size_t>(frames));
    for (int c = 0; c < channels; ++c)
    {
        std::copy_n(getReadPointer(c), frames, scratch.begin());
        // For an even count this takes the lower of the two middle values, not their mean: 4, 3,
        // 2, 1 with index 4 / 2 = 2 gives 2. For five samples index 2 is the exact middle.
        medians[static_cast<std::size_t>(c)] = selectDescending(scratch.data(), frames, frames / 2);
    }
    return medians;
}

ComplexSignal32 Signal32::toComplex() const
{
    ComplexSignal32 out = makeResult<ComplexSignal32>(*this, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* in = getReadPointer(c);
        std::complex<float>* o = out.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            o[i] = {in[i], 0.0f};
    }
    return out;
}

Signal32 ComplexSignal32::getMagnitude() const
{
    Signal32 out = makeResult<Signal32>(*this, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
        getMagnitudes(getReadPointer(c), out.getWritePointer(c), frames);
    return out;
}

Signal32 ComplexSignal32::getPhase() const
{
    Signal32 out = makeResult<Signal32>(*this, frames);
    getPhaseInto(out);
    return out;
}

// Takes its counts from out, so out must already have its shape and must not have more channels or
// frames than this signal.
void ComplexSignal32::getPhaseInto(Signal32& out) const
{
    const int n = out.getNumFrames();
    for (int c = 0; c < out.getNumChannels() && n > 0; ++c)
        phaseRow(getReadPointer(c), out.getWritePointer(c), n);
}

void ComplexSignal32::setFromPolar(const Signal32& magnitude, const Signal32& phase)
{
    // Keeps the present block when the shape already fits, so repeated calls with one shape do not
    // build a new signal each time. phase is not checked and has to match magnitude.
    if (channels != magnitude.getNumChannels() || frames != magnitude.getNumFrames() || storage == nullptr)
        *this = makeResult<ComplexSignal32>(magnitude, magnitude.getNumFrames());
    // Read after the possible replacement above, when frames describes the block about to be
    // filled.
    const int n = frames;
    for (int c = 0; c < channels && n > 0; ++c)
        polarRow(magnitude.getReadPointer(c), phase.getReadPointer(c), getWritePointer(c), n);
}

ComplexSignal32 ComplexSignal32::multiply(const ComplexSignal32& other) const
{
    ComplexSignal32 out = makeResult<ComplexSignal32>(*this, frames);
    for (int c = 0; c < channels && frames > 0; ++c)
        multiplyComplexRows(getReadPointer(c), other.getReadPointer(c), out.getWritePointer(c), frames);
    return out;
}

ComplexSignal32& ComplexSignal32::multiplyInPlace(const ComplexSignal32& other)
{
    // Precedes the fetching of the row pointers, as in combineInPlace. Each row is then both first
    // factor and output, which multiplyComplexRows allows.
    makeUnique();
    for (int c = 0; c < channels && frames > 0; ++c)
        multiplyComplexRows(getReadPointer(c), other.getReadPointer(c), getWritePointer(c), frames);
    return *this;
}

ComplexSignal32& ComplexSignal32::addInPlace(const ComplexSignal32& other)
{
    makeUnique();
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* y = reinterpret_cast<const float*>(other.getReadPointer(c));
        float* o = reinterpret_cast<float*>(getWritePointer(c));
        // Complex addition treats real and imaginary parts alike, so the row is handled as 2 *
        // frames plain floats.
        for (int i = 0; i < 2 * frames; ++i)
            o[i] += y[i];
    }
    return *this;
}

ComplexSignal32 ComplexSignal32::subtract(const ComplexSignal32& other) const
{
    ComplexSignal32 out = makeResult<ComplexSignal32>(*this, frames);
    std::minus<> minus;
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* x = reinterpret_cast<const float*>(getReadPointer(c));
        const float* y = reinterpret_cast<const float*>(other.getReadPointer(c));
        float* o = reinterpret_cast<float*>(out.getWritePointer(c));
        zipKernel(x, y, o, 2 * frames, minus);
    }
    return out;
}

Signal32 absolute(const Signal32& x)
{
    return mapRows(x, [](float v) { return std::fabs(v); });
}

Signal32 squareRoot(const Signal32& x)
{
    Signal32 out = makeResult<Signal32>(x, x.getNumFrames());
    const int n = x.getNumFrames();
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
    {
        // Set on the thread that does the work, and still set after the return. On x86 the roots
        // then treat denormal inputs as zero.
        enableFlushToZero();
        sqrtRow(x.getReadPointer(c), out.getWritePointer(c), n);
    }
    return out;
}

Signal32 naturalLog(const Signal32& x)
{
    return mapRows(x, [](float v) { return std::log(v); });
}

Signal32 gainToDecibels(const Signal32& x)
{
    // Turns the natural logarithm into decibels: 20 * log10(x) equals ln(x) * 20 / ln(10), a
    // factor of about 8.686. A gain of 10 gives 2.3026 * 8.686 = 20 dB, and a gain of 0 gives
    // minus infinity.
    constexpr float factor = static_cast<float>(20.0 / std::numbers::ln10);
    return naturalLog(x).multiplyByConstantInPlace(factor);
}

Signal32 decibelsToGain(const Signal32& x)
{
    // The inverse factor, about 0.1151: 20 dB becomes 2.3026, and exp of that is 10.
    constexpr float factor = static_cast<float>(std::numbers::ln10 / 20.0);
    Signal32 scaled = x.multiplyByConstant(factor);
    mapInPlace(scaled, [](float v) { return std::exp(v); });
    return scaled;
}

Signal32 clampBelow(const Signal32& x, float minimum)
{
    // Raises values below minimum to it. NaN fails the comparison and passes through unchanged, as
    // it does in the other two clamps.
    return mapRows(x, [minimum](float v) { return v < minimum ? minimum : v; });
}

Signal32 clampAbove(const Signal32& x, float maximum)
{
    return mapRows(x, [maximum](float v) { return v > maximum ? maximum : v; });
}

Signal32 clampToRange(const Signal32& x, float lower, float upper)
{
    // The lower bound is tested first, so if lower exceeds upper, values under lower still become
    // lower.
    return mapRows(x, [lower, upper](float v) { return v < lower ? lower : (v > upper ? upper : v); });
}

Signal32 square(const Signal32& x)
{
    return mapRows(x, [](float v) { return v * v; });
}

Signal32 divideScalarBySignal(float c, const Signal32& x)
{
    return mapRows(x, [c](float v) { return c / v; });
}

Signal32 reverse(const Signal32& x)
{
    Signal32 out = makeResult<Signal32>(x, x.getNumFrames());
    const int n = x.getNumFrames();
    for (int c = 0; c < x.getNumChannels() && n > 0; ++c)
        std::reverse_copy(x.getReadPointer(c), x.getReadPointer(c) + n, out.getWritePointer(c));
    return out;
}

// Mixes down to one channel by plain addition, without scaling by the channel count, so two
// channels of 0.8 give 1.6. A signal without storage yields one without storage; one with storage
// but no channels yields a silent channel.
Signal32 sumChannels(const Signal32& x)
{
    if (x.getStorage() == nullptr)
        return Signal32();
    const int n = x.getNumFrames();
    if (x.getNumChannels() == 0)
        return Signal32(1, n, 0.0f);
    Signal32 out(1, n);
    float* o = out.getWritePointer(0);
    copySamples(x.getReadPointer(0), o, n);
    std::plus<> plus;
    // Channel 0 was copied in as the starting value, so adding begins at channel 1. o is both
    // input and output here.
    for (int c = 1; c < x.getNumChannels(); ++c)
        zipKernel(o, x.getReadPointer(c), o, n, plus);
    return out;
}

// The form of sumChannels that reuses the caller's signal. An x without channels gives n zeros,
// whether or not it has storage.
void sumChannelsInto(const Signal32& x, Signal32& mono)
{
    const int n = x.getNumFrames();
    // Gives mono its shape first; the write pointer below is valid for the block as it stands
    // after this call.
    mono.makeWritable(1, n);
    float* o = mono.getWritePointer(0);
    if (x.getNumChannels() == 0)
    {
        zeroSamples(o, n);
        return;
    }
    copySamples(x.getReadPointer(0), o, n);
    std::plus<> plus;
    for (int c = 1; c < x.getNumChannels(); ++c)
        zipKernel(o, x.getReadPointer(c), o, n, plus);
}

float getMaximum(const Signal32& x)
{
    // Without channels there is no row to seed the maximum from. Channels without frames are
    // reported by extremeRow instead.
    if (x.getNumChannels() <= 0)
        checkVectorStatus(vectorSizeError);
    float maximum = extremeRow(x.getReadPointer(0), x.getNumFrames(), std::greater<>());
    for (int c = 1; c < x.getNumChannels(); ++c)
        maximum = std::max(maximum, extremeRow(x.getReadPointer(c), x.getNumFrames(), std::greater<>()));
    return maximum;
}

// Adds the channels in double and rounds once, so the result can differ slightly from adding up
// getChannelSums. An empty signal gives 0.
float getSum(const Signal32& x)
{
    double sum = 0.0;
    for (int c = 0; c < x.getNumChannels() && x.getNumFrames() > 0; ++c)
        sum += sumRow(x.getReadPointer(c), x.getNumFrames());
    return static_cast<float>(sum);
}

ComplexSignal32 polarToComplex(const Signal32& magnitude, const Signal32& phase)
{
    ComplexSignal32 out;
    out.setFromPolar(magnitude, phase);
    return out;
}

// Writes magnitude * cos(phase + 2π * relativeFrequency * i) and moves *phase on by count samples,
// so consecutive calls continue one tone without a jump. Frequency is in cycles per sample. A
// count of 0 or less returns before the pointers are checked.
void generateTone(float magnitude, float relativeFrequency, float* phase, float* dest, int count)
{
    if (count <= 0)
        return;
    if (phase == nullptr || dest == nullptr)
        checkVectorStatus(vectorNullPointerError);
    // Written as a negation so that NaN also counts as silence. This path leaves *phase as it was
    // and does not check the frequency.
    if (!(magnitude > 0.0f))
    {
        zeroSamples(dest, count);
        return;
    }
    // Accepts 0 up to, but not including, half the sample rate; NaN fails both comparisons and is
    // rejected too.
    if (!(relativeFrequency >= 0.0f && relativeFrequency < 0.5f))
        checkVectorStatus(vectorToneFrequencyError);

    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double step = twoPi * static_cast<double>(relativeFrequency);
    const double start = static_cast<double>(*phase);
    // A rotating phasor in double, restarted from the exact phase every block so rounding cannot accumulate.
    constexpr int kBlock = 1024;
    const std::complex<double> rotation(std::cos(step), std::sin(step));
    for (int blockStart = 0; blockStart < count; blockStart += kBlock)
    {
        // Each block computes its angle directly from the start. With count = 2500 the blocks
        // begin at 0, 1024 and 2048, and the last one ends at 2500.
        const double angle = start + step * blockStart;
        std::complex<double> z(std::cos(angle), std::sin(angle));
        const int end = std::min(count, blockStart + kBlock);
        for (int i = blockStart; i < end; ++i)
        {
            dest[i] = static_cast<float>(magnitude * z.real());
            // One complex multiplication turns z by step. Both new parts use the old z, so they
            // are built together before the assignment. At frequency 0.25 the step is a quarter
            // turn, and from phase 0 the samples run m, 0, -m, 0, up to rounding.
            z = std::complex<double>(z.real() * rotation.real() - z.imag() * rotation.imag(),
                                     z.real() * rotation.imag() + z.imag() * rotation.real());
        }
    }
    // Wraps the phase so it stays small and keeps its float precision over many calls. Five
    // samples at 0.25 from phase 0 reach 7.854, which wraps to 1.571. fmod keeps the sign of its
    // first argument, so a negative starting phase may need one turn added.
    double next = std::fmod(start + step * count, twoPi);
    if (next < 0.0)
        next += twoPi;
    float wrapped = static_cast<float>(next);
    // Rounding to float can land exactly on 2π.
    if (wrapped >= static_cast<float>(twoPi))
        wrapped = 0.0f;
    *phase = wrapped;
}
} // namespace kelm::audio
