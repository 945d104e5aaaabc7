/*
 * Measures the throughput of a channel mixer and a fade, each constructed directly rather than
 * through a factory. Each benchmark switches to its own preset folders, sets the formats and
 * parameters, and hands the processor with one block of noise to run(). That function processes
 * the same block repeatedly and reports how many seconds of audio are handled per second of
 * running time.
 */
#include "bench/support/BenchPresetFolders.h"
#include "core/Range.h"
#include "processor_ui/effects/ChannelMixerProcessor.h"
#include "processor_ui/effects/FadeProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <vector>

// The Channel Mixer and the Fade as the catalogue makes them: 48 kHz, 512-frame blocks, one core, one second of
// audio per iteration. "xRealTime" is seconds of audio per second. Targets: mixer stereo at defaults at least
// 1,000x, 8 -> 8 with every cell non-zero at least 150x; Fade stereo (exponential, fade-out) at least 500x.
namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 48000.0;
constexpr int blockFrames = 512;
constexpr int blocksPerSecond = static_cast<int>(rate) / blockFrames;

// Called before a processor is constructed, so its construction already sees these folders. The
// static makes the switch happen once per process.
void useOwnFolders()
{
    static const bool done = []
    {
        bench::usePresetFolders("mixer-fade-bench", bench::FolderStart::keepContents);
        return true;
    }();
    benchmark::DoNotOptimize(done);
}

// A fixed seed repeats the same noise on each run, with samples from -0.5 up to but not including
// 0.5.
Signal32 noiseBlock(int channels)
{
    Signal32 block(channels, blockFrames);
    juce::Random random(7);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < blockFrames; ++t)
            block.getWritePointer(c)[t] = random.nextFloat() - 0.5f;
    return block;
}

void run(benchmark::State& state, BaseAudioProcessor& processor, const Signal32& block)
{
    for (auto _ : state)
        for (int i = 0; i < blocksPerSecond; ++i)
        {
            auto output = processor.process(block, false);
            benchmark::DoNotOptimize(output);
        }
    // The value is the audio time of one iteration, and the flag makes the library multiply it by
    // the iterations and divide by the elapsed time. It uses the real frame count, so the
    // truncation to 93 blocks does not distort it: an iteration taking 1 ms reports 992.
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(blocksPerSecond * blockFrames) / rate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ChannelMixerStereo(benchmark::State& state)
{
    useOwnFolders();
    ChannelMixerProcessor mixer;
    const auto format = makeChannelLayout(2, rate);
    mixer.setFormats(format, format);
    run(state, mixer, noiseBlock(2));
}

void BM_ChannelMixerEightByEightDense(benchmark::State& state)
{
    useOwnFolders();
    ChannelMixerProcessor mixer;
    const auto format = makeChannelLayout(8, rate);
    mixer.setFormats(format, format);
    // The indices below invertOffset get a non-zero value, so the mixer cannot skip silent cells.
    // Those from invertOffset on keep their defaults.
    for (int index = 0; index < ChannelMixerProcessor::invertOffset; ++index)
        mixer.setParameterValue(index, 12.5f, nullptr, false);
    run(state, mixer, noiseBlock(8));
}

void BM_FadeStereo(benchmark::State& state)
{
    useOwnFolders();
    FadeProcessor fade;
    const auto format = makeChannelLayout(2, rate);
    fade.setFormats(format, format);
    fade.setIntSetting(blockFrames);
    // 2^40 frames last about 265 days at 48 kHz, more audio than the loop will get through, so
    // processing stays inside the range. The LL suffix is needed because shifting a 32-bit int by
    // 40 is undefined.
    fade.setValue(3, types::Range<long long>(0, 1LL << 40), false);
    fade.reset();
    run(state, fade, noiseBlock(2));
}
} // namespace

// UseRealTime() bases the iteration count and the rates on wall clock time instead of CPU time.
BENCHMARK(BM_ChannelMixerStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelMixerEightByEightDense)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FadeStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
