/*
 * Times the machinery of the spectral base class by running it with a processor that leaves the
 * spectrum as it is, so the cost is that of the transform path rather than of an effect. One
 * processor lives through the whole run and gets the same block again and again as a continuous
 * stream.
 */
#include "dsp/processors/BaseSpectralProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::BaseSpectralProcessor;
using kelm::audio::ComplexSignal32;
using kelm::audio::Signal32;

class IdentitySpectralProcessor : public BaseSpectralProcessor
{
public:
    // frame is a reference, so returning it by value makes a copy, which is part of the measured
    // cost.
    ComplexSignal32 processSpectrum(ComplexSignal32& frame, const Signal32&, bool) override { return frame; }
    std::string getName() const override { return "Identity"; }
};

// One second of stereo 44.1 kHz audio in 512-frame blocks through an identity STFT; the real-time factor is
// reported as a counter (seconds of audio per second of processing).
void SpectralIdentityStereo(benchmark::State& state)
{
    const int frameSize = static_cast<int>(state.range(0));
    const int overlap = static_cast<int>(state.range(1));
    constexpr double sampleRate = 44100.0;
    constexpr int blockFrames = 512;
    const AudioFormat format = kelm::audio::makeChannelLayout(2, sampleRate);
    IdentitySpectralProcessor processor;
    processor.setFormats(format, format);
    // 2048 / 4 and 4096 / 8 both give a hop of 512, one block.
    processor.setFrameSize(frameSize, frameSize / overlap);
    processor.setIntSetting(blockFrames);

    Signal32 block(2, blockFrames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockFrames; ++i)
            block.getWritePointer(c)[i] = std::sin(0.05f * static_cast<float>(i + c));
    // Rounds down: 44100 / 512 gives 86 blocks, or 44,032 frames. audioSeconds below is therefore
    // taken from the blocks, about 0.998 s, not assumed to be 1.
    const int blocksPerSecond = static_cast<int>(sampleRate) / blockFrames;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            const Signal32 out = processor.process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    }
    const double audioSeconds = static_cast<double>(blocksPerSecond) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SpectralIdentityStereo)->Args({2048, 4})->Args({4096, 8})->Unit(benchmark::kMillisecond);
} // namespace
