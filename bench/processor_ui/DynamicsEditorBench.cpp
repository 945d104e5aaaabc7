#include "processor_ui/effects/DynamicsProcessor.h"
#include "processor_ui/effects/LimitProcessor.h"
#include "processor_ui/effects/MultibandDynamicsProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace
{
using namespace kelm;

constexpr double benchRate = 44100.0;
constexpr int benchBlock = 512;

/** Preset folders of the benchmark's own, before the first processor reads them. */
void usePrivateFolders()
{
    static std::once_flag ready;
    std::call_once(ready,
                   []
                   {
                       const auto root =
                           juce::File(juce::String(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp"))
                               .getChildFile("dynamics-editor-bench");
                       root.deleteRecursively();
                       root.createDirectory();
                       setenv("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toRawUTF8(), 1);
                   });
}

/** Dynamics (0), Limit (1) or Multiband Dynamics (2), prepared for stereo at 44.1 kHz. */
std::shared_ptr<audio::BaseAudioProcessor> make(int which)
{
    usePrivateFolders();
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    if (which == 0)
        processor = std::make_shared<audio::DynamicsProcessor>();
    else if (which == 1)
        processor = std::make_shared<audio::LimitProcessor>();
    else
        processor = std::make_shared<audio::MultibandDynamicsProcessor>();
    const auto format = audio::makeChannelLayout(2, benchRate);
    processor->setFormats(format, format);
    processor->setIntSetting(benchBlock);
    return processor;
}

/** One second of a -6 dBFS 1 kHz tone through the processor, the meters drained: the editor has full histories
    and (Multiband) a spectrum. */
void playASecond(audio::BaseAudioProcessor& processor, juce::Component& editor)
{
    audio::Signal32 block(2, benchBlock);
    for (int start = 0; start < static_cast<int>(benchRate); start += benchBlock)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < benchBlock; ++i)
                block.getWritePointer(c)[i] =
                    0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * (start + i) / benchRate));
        processor.process(block, false);
    }
    std::function<void(juce::Component&)> drain = [&](juce::Component& component)
    {
        for (auto* child : component.getChildren())
        {
            if (auto* meter = dynamic_cast<LevelMeter*>(child))
                meter->timerCallback();
            drain(*child);
        }
    };
    for (int round = 0; round < 30; ++round)
        drain(editor);
}

// Opening Dynamics, Limit and Multiband Dynamics (with its four strips): construction, layout and first paint;
// under 80 ms each.
void BM_DynamicsEditorOpen(benchmark::State& state)
{
    auto processor = make(static_cast<int>(state.range(0)));
    state.SetLabel(processor->getName());
    for (auto _ : state)
    {
        std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_DynamicsEditorOpen)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One 20 ms tick with full histories, its graphs repainted: Dynamics and Limit under 1 ms, Multiband (four strips and
// the spectrum at 752 points) under 3 ms.
void BM_DynamicsEditorTick(benchmark::State& state)
{
    auto processor = make(static_cast<int>(state.range(0)));
    state.SetLabel(processor->getName());
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    playASecond(*processor, *editor);
    auto& timer = dynamic_cast<juce::Timer&>(*editor);
    std::vector<ui::CurveEditor*> graphs;
    std::function<void(juce::Component&)> collect = [&](juce::Component& component)
    {
        for (auto* child : component.getChildren())
        {
            if (auto* graph = dynamic_cast<ui::CurveEditor*>(child))
                graphs.push_back(graph);
            collect(*child);
        }
    };
    collect(*editor);
    std::vector<juce::Image> images;
    for (auto* graph : graphs)
        images.emplace_back(juce::Image::ARGB, graph->getWidth(), graph->getHeight(), true, juce::SoftwareImageType());
    // The tick and the repaint of every graph it asks for.
    for (auto _ : state)
    {
        timer.timerCallback();
        for (size_t i = 0; i < graphs.size(); ++i)
        {
            juce::Graphics g(images[i]);
            graphs[i]->paintEntireComponent(g, false);
        }
    }
}
BENCHMARK(BM_DynamicsEditorTick)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// One drag event of the Dynamics threshold marker (two writes' worth of refresh: curve and markers); under 2 ms.
void BM_DynamicsHandleDrag(benchmark::State& state)
{
    auto processor = make(0);
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto& dynamics = dynamic_cast<DynamicsUI&>(*editor);
    auto* graph = dynamic_cast<ui::CurveEditor*>(editor->findChildWithID("gainCurveComponent"));
    bool left = true;
    for (auto _ : state)
    {
        auto handle = graph->getHandle(0);
        handle.x = left ? 0.5f : 0.6f;
        dynamics.handleMoved(graph, 0, handle);
        left = !left;
    }
}
BENCHMARK(BM_DynamicsHandleDrag)->Unit(benchmark::kMicrosecond);

// getSpectrum at 752 points, which is the longest the processor's lock can be held per tick; under 100 us.
void BM_MultibandSpectrumRead(benchmark::State& state)
{
    auto processor = make(2);
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    playASecond(*processor, *editor);
    auto& multiband = dynamic_cast<audio::MultibandDynamics&>(*processor);
    for (auto _ : state)
        benchmark::DoNotOptimize(multiband.getSpectrum(752));
}
BENCHMARK(BM_MultibandSpectrumRead)->Unit(benchmark::kMicrosecond);
} // namespace
