#include "bench/support/RestorationMaterial.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/restoration/Declicker.h"
#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Deconvolution.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/restoration/Dereverberation.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Real-time factors of the restoration processors: stereo, 44.1 kHz, blocks of 512 frames (playback), one core.
// The "xRealTime" counter is seconds of audio processed per second.
namespace
{
using namespace kelm::audio;

using kelm::bench::addBenchClicks;
using kelm::bench::addBenchHum;
using kelm::bench::hardClipBench;
using kelm::bench::makeBenchMusic;

constexpr double rate = kelm::bench::materialRate;
constexpr int blockFrames = kelm::bench::materialBlockFrames;

void runProcessors(benchmark::State& state, const std::vector<std::shared_ptr<BaseAudioProcessor>>& chain,
                   const Signal32& input, double sampleRate = rate)
{
    const AudioFormat format = makeChannelLayout(2, sampleRate);
    for (const auto& processor : chain)
    {
        processor->setFormats(format, format);
        processor->setIntSetting(blockFrames);
        processor->reset();
    }
    const std::vector<Signal32> blocks = kelm::bench::splitIntoBenchBlocks(input);
    for (auto _ : state)
        for (const Signal32& block : blocks)
        {
            Signal32 signal = block;
            for (const auto& processor : chain)
                signal = processor->process(signal, false);
            benchmark::DoNotOptimize(signal);
        }
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * input.getNumFrames() / sampleRate, benchmark::Counter::kIsRate);
}

void BM_DeclickerDefaults(benchmark::State& state)
{
    Signal32 input = makeBenchMusic(0.5);
    addBenchClicks(input);
    runProcessors(state, {std::make_shared<Declicker>()}, input);
}
BENCHMARK(BM_DeclickerDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeclipperHeavilyClipped(benchmark::State& state)
{
    // Peaking at 1.0 and clipped at -6 dBFS, the default thresholds.
    const Signal32 input = hardClipBench(makeBenchMusic(1.0), std::pow(10.0f, -6.0f / 20.0f));
    runProcessors(state, {std::make_shared<Declipper>()}, input);
}
BENCHMARK(BM_DeclipperHeavilyClipped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeclipperUnclipped(benchmark::State& state)
{
    runProcessors(state, {std::make_shared<Declipper>()}, makeBenchMusic(0.4));
}
BENCHMARK(BM_DeclipperUnclipped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DehummerEightHarmonics(benchmark::State& state)
{
    Signal32 input = makeBenchMusic(0.5);
    addBenchHum(input);
    auto dehummer = std::make_shared<Dehummer>();
    dehummer->setParameterValue(Dehummer::numberOfHarmonicsIndex, 8.0f, nullptr, false);
    runProcessors(state, {dehummer}, input);
}
BENCHMARK(BM_DehummerEightHarmonics)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_WizardRestorationChain(benchmark::State& state)
{
    // The cleaning wizard's chain at its defaults on clipped music with clicks and hum: the budget of real-time
    // playback through the chain.
    Signal32 input = makeBenchMusic(1.0);
    addBenchClicks(input);
    addBenchHum(input);
    input = hardClipBench(input, std::pow(10.0f, -6.0f / 20.0f));
    runProcessors(state,
                  {std::make_shared<Declipper>(), std::make_shared<Declicker>(), std::make_shared<Dehummer>(),
                   std::make_shared<Denoiser>()},
                  input);
}
BENCHMARK(BM_WizardRestorationChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeconvolutionLearning(benchmark::State& state)
{
    // Learning and redesigning every 40 ms (the default average mode), with the analyzers on. Target: 5x.
    runProcessors(state, {std::make_shared<Deconvolution>()}, makeBenchMusic(0.5));
}
BENCHMARK(BM_DeconvolutionLearning)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeconvolutionLearning96kLongFilter(benchmark::State& state)
{
    // The costliest setting: 96 kHz and a 20 ms filter (order-1920 prediction per 20 ms block). Target: 1.5x.
    auto deconvolution = std::make_shared<Deconvolution>();
    deconvolution->setParameterValue(Deconvolution::filterLengthIndex, 20.0f, nullptr, false);
    runProcessors(state, {deconvolution}, makeBenchMusic(0.5), 96000.0);
}
BENCHMARK(BM_DeconvolutionLearning96kLongFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DereverberationDefaults(benchmark::State& state)
{
    // Late-reverb suppression only (early reflections off). Target: 20x.
    runProcessors(state, {std::make_shared<Dereverberation>()}, makeBenchMusic(0.5));
}
BENCHMARK(BM_DereverberationDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DereverberationCorrectingEarlyReflections(benchmark::State& state)
{
    // Mode 2: the 4096-tap correction filter ahead of the spectral processing. Target: 10x.
    auto dereverberation = std::make_shared<Dereverberation>();
    Signal32 magnitudes(1, 4097);
    for (int k = 0; k < 4097; ++k)
        magnitudes.getWritePointer(0)[k] = 1.0f + 0.5f * static_cast<float>(std::cos(0.05 * k));
    dereverberation->setEarlyReflectionMagnitudes(magnitudes);
    dereverberation->setParameterValue(Dereverberation::erModeIndex, 2.0f, nullptr, false);
    runProcessors(state, {dereverberation}, makeBenchMusic(0.5));
}
BENCHMARK(BM_DereverberationCorrectingEarlyReflections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceCancellerAnalysing(benchmark::State& state)
{
    // Learning the transfer function (a histogram of 2049 x 640 counts) while cancelling. Target: 10x.
    auto canceller = std::make_shared<ReferenceCancelling>();
    canceller->setParameterValue(ReferenceCancelling::analysisModeIndex, 1.0f, nullptr, false);
    runProcessors(state, {canceller}, makeBenchMusic(0.5));
}
BENCHMARK(BM_ReferenceCancellerAnalysing)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
