/*
 * Times a forward and inverse real transform through RealFft and then the same pair through bare
 * FFTW, so that the difference shows what the wrapper costs. Both use the same test signal and the
 * same sizes, and do their setup outside the timed loop.
 */
#include "dsp/maths/RealFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <mutex>

namespace
{
using kelm::audio::ComplexSignal32;
using kelm::audio::RealFft;
using kelm::audio::Signal32;

Signal32 testTone(int n)
{
    Signal32 x(1, n);
    float* row = x.getWritePointer(0);
    for (int i = 0; i < n; ++i)
        row[i] = std::sin(0.01f * static_cast<float>(i)) + 0.25f * std::cos(0.37f * static_cast<float>(i));
    return x;
}

void RealFftForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 x = testTone(n);
    // A real signal of n samples has n / 2 + 1 distinct bins, 1025 for 2048.
    ComplexSignal32 spectrum(1, n / 2 + 1);
    Signal32 y(1, n);
    RealFft fft;
    fft.setSize(n);
    for (auto _ : state)
    {
        fft.forward(x, spectrum);
        fft.inverse(spectrum, y);
        benchmark::DoNotOptimize(y.getReadPointer(0));
    }
}
BENCHMARK(RealFftForwardInverse)->Arg(2048)->Arg(4096);

// The same transforms straight on FFTW, with the same planning flags, as the yardstick for the wrapper's cost.
void RealFftRawFftwForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 x = testTone(n);
    auto* in = fftwf_alloc_real(static_cast<std::size_t>(n));
    auto* spectrum = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    auto* out = fftwf_alloc_real(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        in[i] = x.getReadPointer(0)[i];
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    {
        // FFTW's planner is not thread-safe, so creating and destroying plans takes the shared
        // lock; executing them needs none.
        std::lock_guard<std::mutex> lock(kelm::audio::getFftPlannerMutex());
        // FFTW_ESTIMATE leaves the arrays untouched while planning. A measuring flag would
        // overwrite the input filled in above.
        forward = fftwf_plan_dft_r2c_1d(n, in, spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(n, spectrum, out, FFTW_ESTIMATE);
    }
    for (auto _ : state)
    {
        fftwf_execute(forward);
        // The inverse may destroy its spectrum, which the next forward pass rebuilds. FFTW does
        // not normalise, so the output is n times the input.
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(out);
    }
    {
        std::lock_guard<std::mutex> lock(kelm::audio::getFftPlannerMutex());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }
    fftwf_free(in);
    fftwf_free(spectrum);
    fftwf_free(out);
}
BENCHMARK(RealFftRawFftwForwardInverse)->Arg(2048)->Arg(4096);
} // namespace
