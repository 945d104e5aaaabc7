#include "bench/support/BenchPresetFolders.h"
#include "bench/support/RestorationMaterial.h"
#include "dsp/restoration/FilterFile.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "processor_ui/restoration/UnveilProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>

// Unveil as the catalogue makes it against the bare Deconvolution, stereo, 44.1 kHz, 512-frame blocks, one core.
// "xRealTime" is seconds of audio per second. Targets: learning at defaults as fast as the algorithm allows (5x),
// the wrapper at most 2 % over it; with the estimate held 20x; loading a filter file at most 10 ms.
namespace
{
using namespace kelm;
using namespace kelm::audio;

ProcessorFactory& factory()
{
    static ProcessorFactory made;
    static const bool registered = []
    {
        bench::usePresetFolders("unveil-processor-bench", bench::FolderStart::keepContents);
        registerRestorationProcessors(made);
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    return made;
}

void run(benchmark::State& state, BaseAudioProcessor& processor, bool held)
{
    const auto format = makeChannelLayout(2, bench::materialRate);
    processor.setFormats(format, format);
    processor.setIntSetting(bench::materialBlockFrames);
    processor.reset();
    const auto input = bench::makeBenchMusic(1.0);
    const auto blocks = bench::splitIntoBenchBlocks(input);
    if (held)
    {
        // Learn first, then hold what was learnt.
        for (const auto& block : blocks)
            processor.process(block, false);
        processor.setParameterValue(Deconvolution::estimationModeIndex, 2.0f, nullptr, false);
    }
    for (auto _ : state)
        for (const auto& block : blocks)
        {
            auto output = processor.process(block, false);
            benchmark::DoNotOptimize(output);
        }
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * input.getNumFrames() / bench::materialRate,
                           benchmark::Counter::kIsRate);
}

void BM_UnveilProcessorLearning(benchmark::State& state)
{
    run(state, *factory().createProcessor(UnveilProcessor::classId()), false);
}
void BM_UnveilBareDeconvolutionLearning(benchmark::State& state)
{
    Deconvolution bare;
    run(state, bare, false);
}
void BM_UnveilProcessorHeld(benchmark::State& state)
{
    run(state, *factory().createProcessor(UnveilProcessor::classId()), true);
}
void BM_UnveilBareDeconvolutionHeld(benchmark::State& state)
{
    Deconvolution bare;
    run(state, bare, true);
}

/** Reading a 20 ms filter file and handing it to a processor as its target. */
void BM_UnveilFilterLoad(benchmark::State& state)
{
    auto processor = factory().createProcessor(UnveilProcessor::classId());
    auto& unveil = static_cast<UnveilProcessor&>(*processor);
    const auto format = makeChannelLayout(2, bench::materialRate);
    unveil.setFormats(format, format);
    Signal32 curve(1, 883, 0.0f);
    for (int i = 0; i < curve.getNumFrames(); ++i)
        curve.getWritePointer(0)[i] = i == 0 ? 1.0f : -0.3f / static_cast<float>(i + 1);
    const auto file = bench::benchTemporaryFolder("unveil-bench.filter");
    const auto bytes = encodeFilterFile(curve, bench::materialRate);
    file.replaceWithData(bytes.data(), bytes.size());
    for (auto _ : state)
    {
        FilterFileContent content;
        if (readFilterFile(file.getFullPathName().toStdString(), content) != FilterFileStatus::ok)
            state.SkipWithError("unreadable filter file");
        unveil.setTargetFilter(content.curve, content.sampleRate);
        unveil.setParameterValue(Deconvolution::targetModelIndex, 5.0f, nullptr, true);
    }
    file.deleteFile();
}

BENCHMARK(BM_UnveilProcessorLearning)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnveilBareDeconvolutionLearning)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnveilProcessorHeld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnveilBareDeconvolutionHeld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnveilFilterLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
