/*
 * Times three restoration processors made by a shared factory and, for each, the bare algorithm
 * class on the same kind of material, so the gap within a pair is what the wrapper costs. Each
 * benchmark only picks a processor and an input; run sets the format and block size, resets, cuts
 * the input and times process over the blocks. The factory is filled on first use, which also
 * points the process at private preset folders.
 */
#include "bench/support/BenchPresetFolders.h"
#include "bench/support/RestorationMaterial.h"
#include "processor_ui/restoration/RestorationProcessors.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>

// The restoration processors as the catalogue makes them (factory, settings manager) against their bare
// algorithms, at defaults: stereo, 44.1 kHz, 512-frame blocks, one core. "xRealTime" is seconds of audio per
// second. Targets: Silvane and Fullcrest on unclipped music at least 20x; Pristel (8x) and Fullcrest on heavily
// clipped music (3x) are held by their algorithms; a wrapper costs at most 2 % over its bare algorithm.
namespace
{
using namespace kelm;
using namespace kelm::audio;

audio::ProcessorFactory& factory()
{
    static audio::ProcessorFactory made;
    // The lambda initialises a static, so it runs once per process although the library may call a
    // benchmark function several times. The folders are redirected before registration, hence
    // before this factory can make a processor that looks for presets.
    static const bool registered = []
    {
        bench::usePresetFolders("restoration-processors-bench", bench::FolderStart::keepContents);
        registerRestorationProcessors(made);
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    return made;
}

void run(benchmark::State& state, BaseAudioProcessor& processor, const Signal32& input)
{
    const auto format = makeChannelLayout(2, bench::materialRate);
    processor.setFormats(format, format);
    processor.setIntSetting(bench::materialBlockFrames);
    // Reset once, outside the timed loop: later iterations go straight from the last block to the
    // first again without another reset.
    processor.reset();
    const auto blocks = bench::splitIntoBenchBlocks(input);
    for (auto _ : state)
        for (const auto& block : blocks)
        {
            auto output = processor.process(block, false);
            benchmark::DoNotOptimize(output);
        }
    // Audio time over elapsed time: 100 iterations of 22,050 frames at 44,100 Hz are 50 s of
    // audio, so a 2 s run reads 25.
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * input.getNumFrames() / bench::materialRate,
                           benchmark::Counter::kIsRate);
}

Signal32 clickedMusic()
{
    auto input = bench::makeBenchMusic(0.5);
    bench::addBenchClicks(input);
    return input;
}

Signal32 hummingMusic()
{
    auto input = bench::makeBenchMusic(0.5);
    bench::addBenchHum(input);
    return input;
}

Signal32 heavilyClippedMusic()
{
    // The level passed is 10^(-6/20), about 0.501, which is 6 dB below 1.0.
    return bench::hardClipBench(bench::makeBenchMusic(1.0), std::pow(10.0f, -6.0f / 20.0f));
}

void BM_PristelProcessor(benchmark::State& state)
{
    // The dereferenced temporary lives to the end of the full expression, so the processor
    // outlasts run.
    run(state, *factory().createProcessor(PristelProcessor::classId()), clickedMusic());
}
void BM_PristelBareDeclicker(benchmark::State& state)
{
    Declicker bare;
    run(state, bare, clickedMusic());
}
void BM_FullcrestProcessorUnclipped(benchmark::State& state)
{
    // The 0.4 must stay equal to the one in the bare run for the pair to compare.
    run(state, *factory().createProcessor(FullcrestProcessor::classId()), bench::makeBenchMusic(0.4));
}
void BM_FullcrestBareDeclipperUnclipped(benchmark::State& state)
{
    Declipper bare;
    run(state, bare, bench::makeBenchMusic(0.4));
}
void BM_FullcrestProcessorHeavilyClipped(benchmark::State& state)
{
    run(state, *factory().createProcessor(FullcrestProcessor::classId()), heavilyClippedMusic());
}
void BM_FullcrestBareDeclipperHeavilyClipped(benchmark::State& state)
{
    Declipper bare;
    run(state, bare, heavilyClippedMusic());
}
void BM_SilvaneProcessor(benchmark::State& state)
{
    run(state, *factory().createProcessor(SilvaneProcessor::classId()), hummingMusic());
}
void BM_SilvaneBareDehummer(benchmark::State& state)
{
    Dehummer bare;
    run(state, bare, hummingMusic());
}
BENCHMARK(BM_PristelProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PristelBareDeclicker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullcrestProcessorUnclipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullcrestBareDeclipperUnclipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullcrestProcessorHeavilyClipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullcrestBareDeclipperHeavilyClipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SilvaneProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SilvaneBareDehummer)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
