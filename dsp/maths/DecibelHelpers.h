#pragma once

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <stdexcept>

/** Scalar level, size and phase helpers. Pure, allocation-free and safe on any thread. */
namespace kelm::audio
{
/** 20·log10(gain), but never below floorDb: a zero or negative gain (or one whose level is below the floor)
    gives floorDb. */
inline float gainToDecibels(float gain, float floorDb)
{
    if (gain == 0.0f)
        return floorDb;
    const float db = 20.0f * std::log10(gain);
    return db > floorDb ? db : floorDb;
}

/** 20·log10(gain) with no floor: -inf for 0, NaN for negative gains. */
inline float gainToDecibels(float gain)
{
    return 20.0f * std::log10(gain);
}

/** 10^(dB / 20). */
inline float decibelsToGain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

/** 20·log10(gain) in double precision, for levels that the meters and axes compute in doubles: -inf for 0, NaN for
    negative gains. */
inline double gainToDecibels(double gain)
{
    return 20.0 * std::log10(gain);
}

/** 10^(dB / 20) in double precision. */
inline double decibelsToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

/** Nearest integer, halves away from zero. NaN gives 0 and values beyond the int64 range saturate. */
inline std::int64_t roundToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it would overflow the conversion.
    constexpr double limit = 9223372036854775808.0;
    const double rounded = x > 0.0 ? x + 0.5 : x - 0.5;
    if (rounded >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

/** floor(log2 n) for n >= 1; 0 for n = 0 and n = 1 (negative n is outside the domain and also gives 0). */
inline int floorLog2(int n)
{
    int result = 0;
    while (n > 1)
    {
        n >>= 1;
        ++result;
    }
    return result;
}

/** True for n = 2^k, k >= 0; false for 0 and negative n. */
constexpr bool isPowerOfTwo(int n) noexcept
{
    return n > 0 && std::has_single_bit(static_cast<unsigned>(n));
}

/** Smallest power of two >= n; 1 for n <= 1. Throws std::overflow_error above 2^30 (no int power of two
    is large enough). */
inline int nextPowerOfTwo(int n)
{
    constexpr int largest = 1 << 30;
    if (n > largest)
        throw std::overflow_error("nextPowerOfTwo: no int power of two is large enough");
    int b = 1;
    while (b < n)
        b <<= 1;
    return b;
}

/** The power of two nearest to n; at equal distance the smaller. 1 for n <= 1. Throws std::overflow_error
    when the answer would be 2^31. */
inline int nearestPowerOfTwo(int n)
{
    if (n <= 1)
        return 1;
    constexpr int largest = 1 << 30;
    if (n > largest)
    {
        // 2^31 is not an int: the answer is 2^30 only when n is strictly closer to it.
        if (static_cast<std::int64_t>(n) - largest <= (std::int64_t{1} << 31) - n)
            return largest;
        throw std::overflow_error("nearestPowerOfTwo: the nearest power of two exceeds the int range");
    }
    const int b = nextPowerOfTwo(n);
    const int half = b / 2;
    return (b - n) < (n - half) ? b : half;
}

/** x wrapped into [-pi, pi] radians: x - k·2pi with k = x / 2pi rounded to the nearest integer, ties to even.
    2pi is taken in single precision, so the float nearest to pi stays pi. */
inline float wrapPhase(float x)
{
    constexpr float twoPi = 6.28318530717958647692f;
    const double k = std::nearbyint(static_cast<double>(x) / static_cast<double>(twoPi));
    return static_cast<float>(static_cast<double>(x) - k * static_cast<double>(twoPi));
}

/** m e^(i phase) for any sign of m (std::polar wants m >= 0). */
inline std::complex<float> fromPolar(float m, float phase)
{
    return {m * std::cos(phase), m * std::sin(phase)};
}

/** The time (in the unit of period) after which a loop applying gain once per period has decayed by 60 dB:
    -3·period / log10(gain). */
inline float gainToDecayTime(float gain, float period)
{
    return -3.0f * period / std::log10(gain);
}

/** The inverse of gainToDecayTime: 1000^(-period / decayTime). */
inline float decayTimeToGain(float decayTime, float period)
{
    return std::pow(1000.0f, -period / decayTime);
}
} // namespace kelm::audio
