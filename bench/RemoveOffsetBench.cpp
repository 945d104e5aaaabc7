// DC offset removal ("Remove DC Offset") at 44.1 kHz stereo in 512-frame blocks on one core: both passes
// (analysis, then processing) as realTimeFactor over the audio once (target 300). No peer program.
#include "dsp/effects/RemoveOffset.h"
#include "dsp/signals/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using kelm::audio::RemoveOffset;
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

void RemoveOffsetBothPasses(benchmark::State& state)
{
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    RemoveOffset p;
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    const Signal32 signal = generator.generate(44032);
    std::vector<Signal32> blocks;
    for (int start = 0; start < signal.getNumFrames(); start += blockFrames)
        blocks.push_back(signal.getRegion(start, blockFrames));
    for (auto _ : state)
    {
        p.reset();
        for (std::size_t b = 0; b < blocks.size(); ++b)
            p.analyze(blocks[b], b + 1 == blocks.size());
        for (const Signal32& block : blocks)
        {
            const Signal32 out = p.process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    }
    const double audioSeconds = static_cast<double>(blocks.size()) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(RemoveOffsetBothPasses)->Unit(benchmark::kMillisecond);
} // namespace
