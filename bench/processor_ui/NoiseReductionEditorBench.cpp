/*
 * Measures opening and timer ticks for three noise reduction editors whose processors already hold
 * analysed audio. fedProcessor() does the shared setup: it makes the processor for a kind number,
 * prepares it, turns emphasis on and runs the test music through it. The open benchmark then
 * recreates the editor in each iteration, while the tick benchmark keeps one editor and calls its
 * timer callback by hand. The kind number is the benchmark argument and selects both the class and
 * the matching parameter index.
 */
#include "bench/support/BenchPresetFolders.h"
#include "bench/support/RestorationMaterial.h"
#include "processor_ui/restoration/CalmiraLightUI.h"
#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/CalmiraUI.h"
#include "processor_ui/restoration/DeRoomcastProcessor.h"
#include "processor_ui/restoration/DeRoomcastUI.h"
#include "processor_ui/restoration/RestorationProcessors.h"

#include <benchmark/benchmark.h>

#include <memory>

// The Calmira, Calmira Light and DeRoomcast editors on the virtual display, after their processors have taken a
// second of music. Targets: an editor opens (construction, layout, first paint) within 150 ms; a timer tick with
// data takes at most 2 ms.
namespace
{
using namespace kelm;
using namespace kelm::audio;

ProcessorFactory& noiseReductionFactory()
{
    static ProcessorFactory made;
    // A static initialiser runs once, so repeated calls reuse the same registered factory. The
    // preset folders are switched before registration, so that registration already runs with them
    // in place.
    static const bool registered = []
    {
        bench::usePresetFolders("noise-reduction-editors-bench", bench::FolderStart::keepContents);
        registerRestorationProcessors(made);
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    return made;
}

// Any kind other than 0 or 1 gives DeRoomcast, so a fourth editor needs its own branch here and in
// fedProcessor().
Guid idFor(int kind)
{
    return kind == 0   ? CalmiraProcessor::classId()
           : kind == 1 ? CalmiraLightProcessor::classId()
                       : DeRoomcastProcessor::classId();
}

std::shared_ptr<BaseAudioProcessor> fedProcessor(int kind)
{
    auto processor = noiseReductionFactory().createProcessor(idFor(kind));
    const auto format = makeChannelLayout(2, bench::materialRate);
    processor->setFormats(format, format);
    processor->setIntSetting(bench::materialBlockFrames);
    // The reset follows the format and block size and precedes the audio, so what the music leaves
    // in the processor is still there when the editor opens.
    processor->reset();
    // Emphasis on, so the bands are part of the work.
    processor->setParameterValue(kind == 2 ? Dereverberation::enableEmphasisFilterIndex
                                           : Denoiser::enableEmphasisFilterIndex,
                                 1.0f, nullptr, false);
    for (const auto& block : bench::splitIntoBenchBlocks(bench::makeBenchMusic(1.0)))
        processor->process(block, false);
    return processor;
}

// range(0): 0 Calmira, 1 Calmira Light, 2 DeRoomcast.
void BM_NoiseReductionEditorOpen(benchmark::State& state)
{
    auto processor = fedProcessor(static_cast<int>(state.range(0)));
    // One image serves all iterations, so its allocation stays out of the opening time.
    juce::Image image(juce::Image::ARGB, 720, 448, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        std::unique_ptr<ProcessorUI> editor(processor->createEditor());
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(360, 200));
    }
}
BENCHMARK(BM_NoiseReductionEditorOpen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_NoiseReductionEditorTick(benchmark::State& state)
{
    auto processor = fedProcessor(static_cast<int>(state.range(0)));
    std::unique_ptr<ProcessorUI> editor(processor->createEditor());
    auto* timer = dynamic_cast<juce::Timer*>(editor.get());
    // With the timer stopped, the loop below makes the calls itself instead of waiting for the
    // interval. No audio is processed between ticks.
    timer->stopTimer();
    for (auto _ : state)
        timer->timerCallback();
}
BENCHMARK(BM_NoiseReductionEditorTick)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
} // namespace
