#include "bench/support/BenchPresetFolders.h"
#include "tests/processors/SettingsTestProcessors.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

namespace
{
juce::File prepareFolders(const char* name)
{
    return kelm::bench::usePresetFolders(name, kelm::bench::FolderStart::empty);
}

// An editor takes an undo step before every change: 1,000 changes and their undoing on a processor with 100
// parameters, to stay well inside a second.
void BM_ThousandUndoStepsAndUndos(benchmark::State& state)
{
    prepareFolders("settings-bench-undo");
    kelm::test::SettingsTestProcessor processor(kelm::test::numberedParameters(100));
    for (auto _ : state)
    {
        for (int i = 0; i < 1000; ++i)
        {
            processor.pushUndoState();
            processor.setParameterValue(i % 100, static_cast<float>(i % 1000), nullptr, true);
        }
        for (int i = 0; i < 1000; ++i)
            processor.undo();
        benchmark::DoNotOptimize(processor.getParameterValue(0));
    }
}
BENCHMARK(BM_ThousandUndoStepsAndUndos)->Unit(benchmark::kMillisecond);

// The preset menu rescans both folders every time it opens: 500 factory presets in 20 subfolders, to stay
// inside 200 ms.
void BM_RebuildPresetTreeOf500Files(benchmark::State& state)
{
    const juce::File root = prepareFolders("settings-bench-tree");
    const juce::File factory = root.getChildFile("data/Kelm Digital/Settings Test/Presets");
    const std::string text = "<Preset><ParameterSettings/></Preset>";
    for (int folder = 0; folder < 20; ++folder)
    {
        const juce::File subfolder = factory.getChildFile("Folder " + juce::String(folder));
        subfolder.createDirectory();
        for (int file = 0; file < 25; ++file)
            subfolder.getChildFile("Preset " + juce::String(file) + ".xml").replaceWithText(text);
    }
    kelm::test::SettingsTestProcessor processor;
    for (auto _ : state)
    {
        processor.rebuildPresetTree();
        benchmark::DoNotOptimize(processor.getPresets().size());
    }
    if (processor.getPresets().size() != 501)
        state.SkipWithError("the preset folders were not listed in full");
}
BENCHMARK(BM_RebuildPresetTreeOf500Files)->Unit(benchmark::kMillisecond);
} // namespace
