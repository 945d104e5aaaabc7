#include "dsp/restoration/Denoiser.h"
#include "dsp/signals/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using kelm::audio::Denoiser;
using kelm::audio::Signal32;

constexpr double sampleRate = 44100.0;
constexpr int blockFrames = 512;

/** One second of stereo noise at -30 dBFS RMS under a -10 dBFS 1 kHz sine, cut into 512-frame blocks. */
std::vector<Signal32> makeBlocks()
{
    const int frames = static_cast<int>(sampleRate) / blockFrames * blockFrames;
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 0.0316f, 0.0f, 1);
    Signal32 signal = generator.generate(frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] +=
                0.447f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / sampleRate));
    std::vector<Signal32> blocks;
    for (int start = 0; start < frames; start += blockFrames)
        blocks.push_back(signal.getRegion(start, blockFrames));
    return blocks;
}

// Stereo 44.1 kHz through the noise reducer in the given profile mode (0 adaptive, 1 frozen) and estimation
// mode (0 broadband, 1 combined); the counter is seconds of audio per second of processing on one core.
void DenoiserStereo(benchmark::State& state)
{
    const std::vector<Signal32> blocks = makeBlocks();
    const auto format = kelm::audio::makeChannelLayout(2, sampleRate);
    Denoiser denoiser;
    denoiser.setParameterValue(Denoiser::noiseProfileModeIndex, static_cast<float>(state.range(0)), nullptr, false);
    denoiser.setParameterValue(Denoiser::estimationModeIndex, static_cast<float>(state.range(1)), nullptr, false);
    denoiser.setFormats(format, format);
    denoiser.setIntSetting(blockFrames);
    if (state.range(0) == 1)
        denoiser.setNoiseProfile(Signal32(2, denoiser.getFrameSize() / 2 + 1, 0.002f));
    denoiser.reset();

    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            const Signal32 out = denoiser.process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    const double audioSeconds = static_cast<double>(blocks.size()) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(DenoiserStereo)
    ->ArgNames({"profileMode", "estimationMode"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
} // namespace
