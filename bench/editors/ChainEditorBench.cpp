// The chain editor's costs the user waits for: the add menu built over 500 known plug-ins (targets 50 ms), the rows
// rebuilt for 50 members (10 ms) and a paint of those 50 rows on a 336 x 600 editor (2 ms).
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editors/ChainEditor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
class PassThrough final : public kelm::audio::BaseAudioProcessor
{
public:
    explicit PassThrough(int number) : name("Member " + std::to_string(number)) {}
    kelm::audio::Signal32 process(const kelm::audio::Signal32& input, bool) override { return input; }
    std::string getName() const override { return name; }

private:
    std::string name;
};

/** A host whose known list holds the given number of plug-ins of 25 makers, and a chain of pass-through members. */
struct Scene
{
    Scene(int plugins, int members)
    {
        for (int i = 0; i < plugins; ++i)
        {
            juce::PluginDescription type;
            type.name = type.descriptiveName = "Plug-in " + juce::String(i);
            type.pluginFormatName = i % 2 == 0 ? "VST3" : "VST";
            type.manufacturerName = "Maker " + juce::String(i % 25);
            type.fileOrIdentifier = "/plugins/plugin" + juce::String(i) + ".vst3";
            type.uniqueId = i + 1;
            known.addType(type);
        }
        for (int i = 0; i < members; ++i)
            chain->insertProcessor(-1, std::make_shared<PassThrough>(i));
        editor = std::make_unique<kelm::ChainEditor>(formats, known, chain, 0);
        editor->setSize(336, 600);
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<kelm::audio::CompositeAudioProcessor> chain =
        std::make_shared<kelm::audio::CompositeAudioProcessor>();
    std::unique_ptr<kelm::ChainEditor> editor;
};

void BM_ChainEditorAddMenuWith500Plugins(benchmark::State& state)
{
    Scene scene(500, 0);
    for (auto _ : state)
    {
        auto menu = scene.editor->createAddMenu();
        benchmark::DoNotOptimize(menu.getNumItems());
    }
}
BENCHMARK(BM_ChainEditorAddMenuWith500Plugins)->Unit(benchmark::kMillisecond);

void BM_ChainEditorRebuild50Rows(benchmark::State& state)
{
    Scene scene(0, 50);
    for (auto _ : state)
        scene.editor->rebuildRows();
}
BENCHMARK(BM_ChainEditorRebuild50Rows)->Unit(benchmark::kMillisecond);

void BM_ChainEditorPaint50Rows(benchmark::State& state)
{
    Scene scene(0, 50);
    juce::Image image(juce::Image::ARGB, 336, 600, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        scene.editor->paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_ChainEditorPaint50Rows)->Unit(benchmark::kMillisecond);
} // namespace
