/*
 * Times the opening and the timer tick of a single editor, using a processor that has already
 * analysed test music. fedUnveil() sets up a configuration folder and the factory once, then
 * returns a newly prepared processor on each call. The open benchmark creates and paints an editor
 * per iteration, while the tick benchmark stops the editor's timer and calls its callback in a
 * loop.
 */
#include "bench/support/RestorationMaterial.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "processor_ui/restoration/UnveilProcessor.h"
#include "processor_ui/restoration/UnveilUI.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

// The Unveil editor on the virtual display at its 760-pixel width. Targets: it opens (construction, layout,
// first paint) within 150 ms; a timer tick with the analyzers on takes at most 3 ms.
namespace
{
using namespace kelm;
using namespace kelm::audio;

std::shared_ptr<UnveilProcessor> fedUnveil()
{
    static ProcessorFactory made;
    static const bool registered = []
    {
        // TMPDIR is used when it is set, otherwise /tmp. XDG_CONFIG_HOME is then overwritten for
        // the whole process, before registration, so that configuration looked up through it falls
        // under the benchmark's folder instead of the user's.
        const char* temporary = std::getenv("TMPDIR");
        const auto root =
            juce::File(juce::String(temporary != nullptr ? temporary : "/tmp")).getChildFile("unveil-editor-bench");
        root.createDirectory();
        setenv("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        registerRestorationProcessors(made);
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    // The cast pointer shares ownership with the one the factory returned, so the processor stays
    // alive for the caller.
    auto processor = std::dynamic_pointer_cast<UnveilProcessor>(made.createProcessor(UnveilProcessor::classId()));
    const auto format = makeChannelLayout(2, bench::materialRate);
    processor->setFormats(format, format);
    processor->setIntSetting(bench::materialBlockFrames);
    // Resetting comes before the music, so the state built up by the blocks is kept for the editor
    // to show.
    processor->reset();
    for (const auto& block : bench::splitIntoBenchBlocks(bench::makeBenchMusic(1.0)))
        processor->process(block, false);
    return processor;
}

void BM_UnveilEditorOpen(benchmark::State& state)
{
    auto processor = fedUnveil();
    // Sized from the editor's own constants, so the image follows a change of the editor's
    // dimensions, and allocated outside the timed loop.
    juce::Image image(juce::Image::ARGB, UnveilUI::editorWidth, UnveilUI::editorHeight, true,
                      juce::SoftwareImageType());
    for (auto _ : state)
    {
        std::unique_ptr<ProcessorUI> editor(processor->createEditor());
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(400, 200));
    }
}
BENCHMARK(BM_UnveilEditorOpen)->Unit(benchmark::kMillisecond);

void BM_UnveilEditorTickWithAnalyzers(benchmark::State& state)
{
    auto processor = fedUnveil();
    std::unique_ptr<ProcessorUI> editor(processor->createEditor());
    auto& unveil = static_cast<UnveilUI&>(*editor);
    // Stopped so that the ticks come from the loop alone and follow each other without waiting.
    unveil.stopTimer();
    for (auto _ : state)
        unveil.timerCallback();
}
BENCHMARK(BM_UnveilEditorTickWithAnalyzers)->Unit(benchmark::kMicrosecond);
} // namespace
