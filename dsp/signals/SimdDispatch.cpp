#include "dsp/signals/SimdDispatch.h"

namespace kelm::audio
{
SimdLevel getSimdLevel() noexcept
{
#ifdef KELM_SIMD_X86
    static const SimdLevel level = []
    {
        // A first call from a static constructor may come before the compiler's own feature probe has run.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? SimdLevel::avx2 : SimdLevel::sse2;
    }();
    return level;
#else
    return SimdLevel::scalar;
#endif
}
} // namespace kelm::audio
