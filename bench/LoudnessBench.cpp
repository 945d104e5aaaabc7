#include "dsp/maths/ItuLoudness.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using kelm::audio::ItuLoudness;
using kelm::audio::Signal32;

/** Stereo 48 kHz noise fed in blocks of 1024 frames; xRealTime is seconds of audio measured per second. */
void LoudnessStereo48k(benchmark::State& state)
{
    const int blockFrames = 1024;
    ItuLoudness meter;
    meter.prepare(kelm::audio::makeChannelLayout(2, 48000.0));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    Signal32 block(2, blockFrames);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < blockFrames; ++t)
            block.getWritePointer(c)[t] = uniform(random);
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        meter.process(block);
        frames += blockFrames;
        // Keep the block lists from growing without end over millions of iterations.
        if (frames % (48000 * 600) < blockFrames)
            meter.reset();
    }
    benchmark::DoNotOptimize(meter.getIntegratedLoudness(-70.0f, -10.0f));
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(LoudnessStereo48k);
} // namespace
