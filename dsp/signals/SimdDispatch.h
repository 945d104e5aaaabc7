#pragma once

/** The one place that decides which vector instructions the library uses.

    KELM_SIMD_X86 is defined where SSE2 is the baseline (every x86-64 build): code under it may use SSE2
    intrinsics unconditionally, since <immintrin.h> is included here. Wider kernels are compiled for their
    instruction set with KELM_TARGET_AVX2 and called only when getSimdLevel() reports that the processor runs
    them, so one binary serves every x86-64 machine (nothing is built with -march). Elsewhere KELM_SIMD_X86 is
    undefined and callers keep to their plain loops. */
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KELM_SIMD_X86 1
/** Compiles the function it marks for AVX2; call it only when getSimdLevel() is SimdLevel::avx2. */
#define KELM_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace kelm::audio
{
/** Widest vector instruction set a kernel may use. Every level gives the same bits; only the speed differs. */
enum class SimdLevel
{
    scalar,
    sse2,
    avx2
};

/** The widest level this processor runs: avx2 or sse2 where KELM_SIMD_X86 is defined, scalar elsewhere. Checked
    once, on the first call; any thread, no allocation, no exception. */
SimdLevel getSimdLevel() noexcept;
} // namespace kelm::audio
