/*
 * Measures three restoration editors whose processors have been fed material containing the kind
 * of damage they look for. A kind number from the benchmark argument picks both the processor
 * class and the damage, and fedProcessor() brings the two together. Separate benchmarks time
 * opening an editor, one timer tick, and the getters alone, so a slow tick can be traced either to
 * the copying of data or to the work around it. Audio is processed before timing starts, and none
 * is processed inside the loops.
 */
#include "bench/support/BenchPresetFolders.h"
#include "bench/support/RestorationMaterial.h"
#include "processor_ui/restoration/FullcrestUI.h"
#include "processor_ui/restoration/PristelUI.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "processor_ui/restoration/SilvaneUI.h"

#include <benchmark/benchmark.h>

#include <memory>

// The restoration editors on the virtual display. Targets: an editor opens (construction, layout, first paint)
// within 150 ms; a timer tick with data takes at most 2 ms; the copy a tick takes under the algorithm's lock
// (the getter alone) at most 100 us.
namespace
{
using namespace kelm;
using namespace kelm::audio;

ProcessorFactory& restorationFactory()
{
    static ProcessorFactory made;
    // The initialiser of this static runs once, so later calls return the same factory without
    // registering the processors again.
    static const bool registered = []
    {
        bench::usePresetFolders("restoration-editors-bench", bench::FolderStart::keepContents);
        registerRestorationProcessors(made);
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    return made;
}

/** A factory-made processor that has processed two seconds of material. */
std::shared_ptr<BaseAudioProcessor> fedProcessor(const Guid& id, Signal32 material)
{
    auto processor = restorationFactory().createProcessor(id);
    const auto format = makeChannelLayout(2, bench::materialRate);
    processor->setFormats(format, format);
    processor->setIntSetting(bench::materialBlockFrames);
    processor->reset();
    const auto blocks = bench::splitIntoBenchBlocks(material);
    // The first half of the blocks is processed, rounded down when the count is odd: 5 blocks
    // would give 2.
    for (std::size_t i = 0; i < blocks.size() / 2; ++i)
        processor->process(blocks[i], false);
    return processor;
}

// Kind 0 gets clicks, kind 1 clipping and any other kind hum, in the same order as idFor(). The
// two functions must change together, or a processor would be fed the wrong damage.
Signal32 materialFor(int kind)
{
    auto music = bench::makeBenchMusic(kind == 1 ? 1.0 : 0.5);
    if (kind == 0)
        bench::addBenchClicks(music);
    else if (kind == 1)
        music = bench::hardClipBench(music, std::pow(10.0f, -6.0f / 20.0f));
    else
        bench::addBenchHum(music);
    return music;
}

Guid idFor(int kind)
{
    return kind == 0   ? PristelProcessor::classId()
           : kind == 1 ? FullcrestProcessor::classId()
                       : SilvaneProcessor::classId();
}

// range(0): 0 Pristel, 1 Fullcrest, 2 Silvane.
void BM_RestorationEditorOpen(benchmark::State& state)
{
    const auto kind = static_cast<int>(state.range(0));
    auto processor = fedProcessor(idFor(kind), materialFor(kind));
    // Allocated once outside the loop, so the opening time covers the editor and its painting but
    // not the image.
    juce::Image image(juce::Image::ARGB, 800, 424, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        std::unique_ptr<ProcessorUI> editor(processor->createEditor());
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(400, 200));
    }
}
BENCHMARK(BM_RestorationEditorOpen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RestorationEditorTick(benchmark::State& state)
{
    const auto kind = static_cast<int>(state.range(0));
    auto processor = fedProcessor(idFor(kind), materialFor(kind));
    std::unique_ptr<ProcessorUI> editor(processor->createEditor());
    auto* timer = dynamic_cast<juce::Timer*>(editor.get());
    // The loop calls the callback itself, so the editor's own timer is stopped and ticks run back
    // to back.
    timer->stopTimer();
    for (auto _ : state)
        timer->timerCallback();
}
BENCHMARK(BM_RestorationEditorTick)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// What a tick does under the algorithm's lock: the getters' copies.
void BM_RestorationTickLockedCopy(benchmark::State& state)
{
    const auto kind = static_cast<int>(state.range(0));
    auto processor = fedProcessor(idFor(kind), materialFor(kind));
    for (auto _ : state)
    {
        // The static casts below rely on idFor() having made the matching class for this kind,
        // since they are not checked at run time.
        if (kind == 0)
        {
            float clicks = 0.0f;
            float crackles = 0.0f;
            static_cast<PristelProcessor&>(*processor).getDetectionRates(clicks, crackles);
            benchmark::DoNotOptimize(clicks);
        }
        else if (kind == 1)
        {
            // Newly constructed in each pass, so no pass starts with buffers filled by the one
            // before.
            Signal32 input;
            Signal32 output;
            static_cast<FullcrestProcessor&>(*processor).getLevelHistograms(input, output);
            benchmark::DoNotOptimize(output);
        }
        else
        {
            // Spectrum and harmonics come from two separate calls, and the measured time is their
            // sum.
            auto& silvane = static_cast<SilvaneProcessor&>(*processor);
            auto spectrum = silvane.getSpectrum();
            auto harmonics = silvane.getHarmonics();
            benchmark::DoNotOptimize(spectrum);
            benchmark::DoNotOptimize(harmonics);
        }
    }
}
BENCHMARK(BM_RestorationTickLockedCopy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
} // namespace
