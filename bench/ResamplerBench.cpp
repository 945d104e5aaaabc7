/*
 * Times sample rate conversion in two separate parts: a steady stereo stream pushed block by block
 * through one long-lived converter, and the design of its coefficient table on its own, so the
 * cost of a parameter change is not mixed into the streaming figure.
 */
#include "bench/support/BenchSignals.h"
#include "dsp/processors/SampleRateConversion.h"

#include <benchmark/benchmark.h>

namespace
{
using kelm::audio::SampleRateConversion;
using kelm::audio::Signal32;

/** Stereo 48 -> 44.1 kHz in blocks of 512 input frames; xRealTime is seconds of input audio per second. */
void ResamplerStereo48To44(benchmark::State& state)
{
    const bool linearInterpolation = state.range(0) != 0;
    const int blockFrames = 512;
    SampleRateConversion resampler;
    resampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, linearInterpolation ? 1.0f : 0.0f,
                                nullptr, false);
    resampler.setFormats(kelm::audio::makeChannelLayout(2, 48000.0), kelm::audio::makeChannelLayout(2, 44100.0));
    resampler.setIntSetting(blockFrames);
    const Signal32 block = kelm::bench::uniformNoise(2, blockFrames, 1);
    // One untimed block first, so that work done only on the first call stays out of the
    // measurement.
    resampler.process(block, false);
    for (auto _ : state)
    {
        const Signal32 out = resampler.process(block, false);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    // Each iteration consumes 512 / 48000 s, about 10.67 ms of input; kIsRate divides the total by
    // the elapsed time.
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(state.iterations()) * blockFrames / 48000.0,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(ResamplerStereo48To44)->Arg(0)->Arg(1);
} // namespace

namespace
{
/** Redesigning the table after a parameter change: the defaults at 48 kHz, and the largest table allowed. */
void ResamplerTableDesign(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0));
    const int phases = static_cast<int>(state.range(1));
    Signal32 table;
    for (auto _ : state)
    {
        // 0.91875 is 44100 / 48000, the ratio of the streaming benchmark above.
        kelm::audio::designResamplingTable(taps, phases, 0.91875f, table);
        benchmark::DoNotOptimize(table.getReadPointer(0));
    }
}
BENCHMARK(ResamplerTableDesign)->Args({72, 64})->Args({16384, 64})->Unit(benchmark::kMicrosecond);
} // namespace
