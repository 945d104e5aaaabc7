/*
 * Measures how fast the FIR and biquad filters stream stereo noise. Each case keeps one filter and
 * feeds it the same block over and over, so the filter's state carries on from one iteration to
 * the next, and both report through countRealTime.
 */
#include "bench/support/BenchSignals.h"
#include "dsp/filters/FilterDesign.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/filters/IirFilter.h"

#include <benchmark/benchmark.h>

namespace
{
using kelm::audio::FirFilter;
using kelm::audio::IirFilter;
using kelm::audio::Signal32;

constexpr double kSampleRate = 44100.0;

/** Seconds of 44.1 kHz audio per second of processing: the real-time factor. */
void countRealTime(benchmark::State& state, int framesPerIteration)
{
    // A 512-frame block holds 11.6 ms of audio, so an iteration that takes 116 microseconds gives
    // a factor of 100.
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * framesPerIteration / kSampleRate, benchmark::Counter::kIsRate);
}

// Stereo per-channel filtering with a 4096-tap response, streamed in blocks of range(0) frames.
void FirStereo4096Taps(benchmark::State& state)
{
    const int blockFrames = static_cast<int>(state.range(0));
    FirFilter filter(kelm::bench::uniformNoise(2, 4096, 1));
    const Signal32 block = kelm::bench::uniformNoise(2, blockFrames, 2);
    // One untimed call, so that whatever the filter does only on its first block stays out of the
    // measurement.
    filter.processToOutputs(block);
    for (auto _ : state)
    {
        const auto& outputs = filter.processToOutputs(block);
        benchmark::DoNotOptimize(outputs.front().getReadPointer(0));
    }
    countRealTime(state, blockFrames);
}
// A power of two, and a 10 ms block that is not one.
BENCHMARK(FirStereo4096Taps)->Arg(512)->Arg(441);

void BiquadStereo(benchmark::State& state)
{
    const int blockFrames = 512;
    IirFilter filter;
    const auto coefficients = kelm::audio::designLowPassFilter(2000.0, kSampleRate, 0.7071);
    filter.setCoefficients({coefficients, coefficients});
    Signal32 block = kelm::bench::uniformNoise(2, blockFrames, 3);
    // Allocated once outside the loop, so that the timing covers filtering and not memory
    // allocation.
    Signal32 out(2, blockFrames);
    for (auto _ : state)
    {
        filter.process(block, out);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    countRealTime(state, blockFrames);
}
BENCHMARK(BiquadStereo);
} // namespace
