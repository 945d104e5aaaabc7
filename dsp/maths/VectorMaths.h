#pragma once

#include "dsp/signals/SimdDispatch.h"

#include <bit>
#include <cmath>
#include <cstdint>

/** Branch-free float forms of the maths library calls that the per-bin loops of the spectral processors make.
    The library calls are not vectorised by the compiler (they must set errno and handle every special value), so
    a loop over 2049 bins calls them one at a time; loops written with these functions vectorise.

    Each is checked against the library call over its whole input range in VectorMathsTest; the bounds stated
    here are what that test asserts. */
namespace kelm::audio
{
namespace vectormaths_detail
{
inline float fromBits(std::uint32_t bits) noexcept
{
    return std::bit_cast<float>(bits);
}

inline std::uint32_t toBits(float x) noexcept
{
    return std::bit_cast<std::uint32_t>(x);
}

} // namespace vectormaths_detail

/** a where condition holds, else b, by bit masks: a ternary on floats would keep the compiler from vectorising the
    loop (it may not speculate a comparison that could trap, nor an arm's arithmetic). */
inline float selectFloat(bool condition, float a, float b) noexcept
{
    using namespace vectormaths_detail;
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(condition);
    return fromBits((toBits(a) & mask) | (toBits(b) & ~mask));
}

/** std::min(a, b) and std::max(a, b), the same bits for every input (NaNs included), in a form that vectorises. */
inline float minimumOf(float a, float b) noexcept
{
    return selectFloat(b < a, b, a);
}

inline float maximumOf(float a, float b) noexcept
{
    return selectFloat(a < b, b, a);
}

/** out[i] = std::sqrt(in[i]), four at a time: the library call is not vectorised (it may have to set errno). The
    rows may be the same. */
inline void squareRoots(const float* in, float* out, int count) noexcept
{
    int i = 0;
#ifdef KELM_SIMD_X86
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, _mm_sqrt_ps(_mm_loadu_ps(in + i)));
#endif
    for (; i < count; ++i)
        out[i] = std::sqrt(in[i]);
}

/** The natural logarithm of a positive, finite, normal float (Cephes' reduction to [sqrt(1/2), sqrt(2)) and its
    polynomial). Relative error at most 3e-7 against std::log; other inputs give unspecified results. */
inline float approximateLog(float x) noexcept
{
    using namespace vectormaths_detail;
    // x = m x 2^e with m in [sqrt(1/2), sqrt(2)), so the polynomial's argument stays small: offsetting the bits by
    // those of sqrt(1/2) moves the exponent step to there.
    constexpr std::uint32_t sqrtHalfBits = 0x3f3504f3u;
    const std::uint32_t offset = toBits(x) - sqrtHalfBits;
    const int exponent = static_cast<int>(offset) >> 23;
    const float m = fromBits((offset & 0x007fffffu) + sqrtHalfBits);
    const float f = m - 1.0f;
    const float z = f * f;
    float p = 7.0376836292e-2f;
    p = p * f - 1.1514610310e-1f;
    p = p * f + 1.1676998740e-1f;
    p = p * f - 1.2420140846e-1f;
    p = p * f + 1.4249322787e-1f;
    p = p * f - 1.6668057665e-1f;
    p = p * f + 2.0000714765e-1f;
    p = p * f - 2.4999993993e-1f;
    p = p * f + 3.3333331174e-1f;
    float y = f * z * p;
    const auto e = static_cast<float>(exponent);
    y += -2.12194440e-4f * e;
    y += -0.5f * z;
    return f + y + 0.693359375f * e;
}

/** e^x for x in [-87, 88] (Cephes' reduction by ln 2 and its polynomial); arguments outside are clamped to that
    range. Relative error at most 3e-7 against std::exp. */
inline float approximateExp(float x) noexcept
{
    using namespace vectormaths_detail;
    x = selectFloat(x < -87.0f, -87.0f, x);
    x = selectFloat(x > 88.0f, 88.0f, x);
    // n = round(x / ln 2) by adding and removing 1.5 x 2^23 (round to nearest in the default rounding mode).
    constexpr float roundingShift = 12582912.0f;
    const float n = (x * 1.44269504088896341f + roundingShift) - roundingShift;
    // ln 2 in two parts, so r = x - n ln 2 keeps its precision.
    float r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float y = p * r * r + r + 1.0f;
    // 2^n built in two halves, so n = 128 (x near 88) does not overflow the exponent field.
    const int k = static_cast<int>(n);
    const int half = k / 2;
    const float scaleA = fromBits(static_cast<std::uint32_t>(half + 127) << 23);
    const float scaleB = fromBits(static_cast<std::uint32_t>(k - half + 127) << 23);
    return y * scaleA * scaleB;
}

/** 20 log10(x) for a positive, finite, normal float: absolute error at most 3e-5 dB against the library form. */
inline float approximateGainToDecibels(float x) noexcept
{
    return 8.68588963806503655f * approximateLog(x);
}

/** 10^(dB / 20) for dB in [-755, 764]: relative error at most 4e-6 against the library form (dB x ln 10 / 20 is
    rounded to float before the exponential). */
inline float approximateDecibelsToGain(float decibels) noexcept
{
    return approximateExp(0.115129254649702284f * decibels);
}

/** (1 + tanh(x)) / 2, the logistic curve 1 / (1 + e^(-2x)), for any finite x: absolute error at most 2e-7 against
    the form with std::tanh. */
inline float approximateHalfTanhStep(float x) noexcept
{
    return 1.0f / (1.0f + approximateExp(-2.0f * x));
}

/** atan2(y, x) for finite y and x, with the library's signs at zeros (atan2(+-0, -0) = +-pi, atan2(+-0, +0) =
    +-0): absolute error at most 2e-7 rad against std::atan2. */
inline float approximateAtan2(float y, float x) noexcept
{
    using namespace vectormaths_detail;
    constexpr float pi = 3.14159265358979323846f;
    const float ax = fromBits(toBits(x) & 0x7fffffffu);
    const float ay = fromBits(toBits(y) & 0x7fffffffu);
    const float largest = selectFloat(ax > ay, ax, ay);
    const float smallest = selectFloat(ax > ay, ay, ax);
    // a in [0, 1]; above tan(pi / 8) it is turned by pi / 4 so the polynomial sees |t| <= tan(pi / 8). (0 / 0 is
    // avoided by dividing by 1 when both are zero.)
    const float a = smallest / selectFloat(largest > 0.0f, largest, 1.0f);
    const bool turned = a > 0.414213562373095f;
    const float t = selectFloat(turned, (a - 1.0f) / (a + 1.0f), a);
    const float z = t * t;
    float p = 8.05374449538e-2f;
    p = p * z - 1.38776856032e-1f;
    p = p * z + 1.99777106478e-1f;
    p = p * z - 3.33329491539e-1f;
    float r = p * z * t + t + selectFloat(turned, 0.785398163397448f, 0.0f);
    r = selectFloat(ay > ax, 1.57079632679489662f - r, r);
    // Both x < 0 and x = -0 mirror into the left half-plane, as the library does.
    r = selectFloat((toBits(x) >> 31) != 0, pi - r, r);
    return fromBits((toBits(r) & 0x7fffffffu) | (toBits(y) & 0x80000000u));
}
} // namespace kelm::audio
