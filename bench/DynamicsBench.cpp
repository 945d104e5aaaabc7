/*
 * Measures the throughput of three dynamics processors on the same material. Each benchmark builds
 * its processor, sets the parameters that differ from the defaults and hands it to one shared
 * routine, which prepares the blocks, configures the processor and times only the calls to
 * process(). Parameters therefore have to be set before that hand-over. The compressor and the
 * limiter run at oversampling 1 and 4, so the cost of oversampling shows as the ratio of their two
 * counters.
 */
#include "dsp/effects/Dynamics.h"
#include "dsp/effects/Limiter.h"
#include "dsp/effects/MultibandDynamics.h"
#include "dsp/signals/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

/** One second of stereo programme-like material: a -10 dBFS 1 kHz sine over -20 dBFS noise, 512-frame blocks. */
std::vector<Signal32> makeBlocks()
{
    // Rounded down to whole blocks: 44100 / 512 gives 86, so 44032 frames, and no getRegion() call
    // below reaches past the end.
    const int frames = static_cast<int>(sampleRate) / blockFrames * blockFrames;
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.1f, 0.0f, 1);
    Signal32 signal = generator.generate(frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] +=
                0.316f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / sampleRate));
    std::vector<Signal32> blocks;
    for (int start = 0; start < frames; start += blockFrames)
        blocks.push_back(signal.getRegion(start, blockFrames));
    return blocks;
}

/** Stereo 44.1 kHz through the processor; the counter is seconds of audio per second of processing (one core). */
void run(benchmark::State& state, kelm::audio::BaseAudioProcessor& processor)
{
    const std::vector<Signal32> blocks = makeBlocks();
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    processor.setFormats(format, format);
    processor.setIntSetting(blockFrames);
    // The only reset: processor state carries over from one benchmark iteration to the next, so
    // later passes start from a running processor and not from silence.
    processor.reset();
    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            const Signal32 out = processor.process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    const double audioSeconds = static_cast<double>(blocks.size()) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds, benchmark::Counter::kIsRate);
}

void DynamicsStereo(benchmark::State& state)
{
    kelm::audio::Dynamics dynamics;
    dynamics.setParameterValue(kelm::audio::Dynamics::oversamplingIndex, static_cast<float>(state.range(0)), nullptr,
                               false);
    run(state, dynamics);
}
BENCHMARK(DynamicsStereo)->ArgName("oversampling")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void LimiterStereo(benchmark::State& state)
{
    kelm::audio::Limiter limiter;
    // 12 dB of input gain lifts the -10 dBFS sine to about +2 dBFS, above full scale even before
    // the noise is counted.
    limiter.setParameterValue(kelm::audio::Limiter::inputLevelIndex, 12.0f, nullptr, false);
    limiter.setParameterValue(kelm::audio::Limiter::oversamplingIndex, static_cast<float>(state.range(0)), nullptr,
                              false);
    run(state, limiter);
}
BENCHMARK(LimiterStereo)->ArgName("oversampling")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void MultibandDynamicsStereo(benchmark::State& state)
{
    kelm::audio::MultibandDynamics multiband;
    run(state, multiband);
}
BENCHMARK(MultibandDynamicsStereo)->Unit(benchmark::kMillisecond);
} // namespace
