/*
 * Measures the shared editor parts with a test processor instead of a real effect: opening an
 * editor, painting its header and building the preset menu. GridEditor stands for a typical
 * editor, with a header above 24 sliders that are each attached to the parameter of the same
 * index. Each benchmark asks for its own empty preset folder before making its processor, so
 * presets left by one do not change the work of another. The menu benchmark fills that folder
 * first and deletes it when its loop is done.
 */
#include "bench/support/BenchPresetFolders.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "tests/processors/SettingsTestProcessors.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace kelm;

/** An editor of the common size: a header and 24 sliders in a grid. */
class GridEditor final : public audio::ProcessorUI
{
public:
    // The sliders are created before setSize(), because that call triggers resized(), which
    // indexes all 24 of them. The processor needs at least 24 parameters, which the benchmarks
    // ensure by passing sliderCount to numberedParameters().
    explicit GridEditor(audio::BaseAudioProcessor& processor) : ProcessorUI(processor)
    {
        addAndMakeVisible(header);
        for (int i = 0; i < sliderCount; ++i)
        {
            auto& slider =
                *sliders.emplace_back(std::make_unique<audio::ProcessorParameterSlider>("s" + juce::String(i)));
            slider.setSliderStyle(i % 2 == 0 ? juce::Slider::RotaryHorizontalVerticalDrag
                                             : juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 18);
            slider.attachToParameter(processor, i);
            addAndMakeVisible(slider);
        }
        setSize(800, 480);
        header.setProcessorUI(this);
    }
    void resized() override
    {
        ProcessorUI::resized();
        header.setBounds(0, 0, getWidth(), audio::ProcessorHeaderComponent::headerHeight);
        // Six columns 128 pixels apart and rows 100 pixels apart: slider 7 lands at (144, 164).
        // The last, slider 23, starts at (656, 364) and ends at (776, 454), inside the 800 x 480
        // editor.
        for (int i = 0; i < sliderCount; ++i)
            sliders[static_cast<size_t>(i)]->setBounds(16 + (i % 6) * 128, 64 + (i / 6) * 100, 120, 90);
    }
    void paint(juce::Graphics& g) override { fillBackground(g, getWidth(), getHeight()); }
    void updateControls() override
    {
        for (auto& slider : sliders)
            slider->updateFromProcessor();
    }

    // The loops, the layout and the test processors' parameter counts all use this value. The grid
    // fits 24; a fifth row would end at 554, below the 480-pixel editor.
    static constexpr int sliderCount = 24;
    audio::ProcessorHeaderComponent header;
    // Held by pointer because a component cannot be moved, and its parent keeps its address while
    // the vector grows.
    std::vector<std::unique_ptr<audio::ProcessorParameterSlider>> sliders;
};

juce::File useFreshPresetFolders(const juce::String& name)
{
    return bench::usePresetFolders("processor-ui-bench/" + name, bench::FolderStart::empty);
}

// Opening an editor: construction, the first layout and the first paint; under 30 ms.
void BM_EditorOpenWithHeaderAnd24Sliders(benchmark::State& state)
{
    useFreshPresetFolders("open");
    test::SettingsTestProcessor processor(test::numberedParameters(GridEditor::sliderCount), "Bench Editor");
    juce::Image image(juce::Image::ARGB, 800, 480, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        // The editor lives for one iteration, so its destruction is timed along with its
        // construction and paint.
        GridEditor editor(processor);
        juce::Graphics g(image);
        editor.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(400, 240));
    }
}
BENCHMARK(BM_EditorOpenWithHeaderAnd24Sliders)->Unit(benchmark::kMillisecond);

// The header bar at 800 pixels, with its buttons; under 1 ms.
void BM_HeaderPaint800(benchmark::State& state)
{
    useFreshPresetFolders("header");
    test::SettingsTestProcessor processor(test::numberedParameters(GridEditor::sliderCount), "Bench Header");
    GridEditor editor(processor);
    juce::Image image(juce::Image::ARGB, 800, 48, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // Painting the header alone puts its top left corner at the image's origin, and the
        // sliders and background are left out.
        editor.header.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(400, 20));
    }
}
BENCHMARK(BM_HeaderPaint800)->Unit(benchmark::kMicrosecond);

// Building the preset menu, folder rescan included, over range(0) presets in range(1) folders: 500 in 20 under
// 250 ms, 20 in one under 20 ms.
void BM_BuildPresetMenu(benchmark::State& state)
{
    const auto presetCount = static_cast<int>(state.range(0));
    const auto folderCount = static_cast<int>(state.range(1));
    // The preset count in the name keeps the two configurations apart. The empty start matters
    // because the benchmark library may call this function several times while it settles on an
    // iteration count.
    const auto root = useFreshPresetFolders("menu" + juce::String(presetCount));
    test::SettingsTestProcessor processor(test::numberedParameters(GridEditor::sliderCount), "Bench Menu");
    for (int i = 0; i < presetCount; ++i)
    {
        auto folder = processor.getUserPresetFolder();
        // Presets are dealt out in turn: with 500 in 20 folders, preset 43 goes to "Folder 3" and
        // each folder gets 25. With one folder they go straight into the user preset folder.
        if (folderCount > 1)
            folder = folder.getChildFile("Folder " + juce::String(i % folderCount));
        folder.createDirectory();
        processor.setParameterValue(0, static_cast<float>(i), nullptr, false);
        processor.savePresetFile(folder.getChildFile("Preset " + juce::String(i) + ".xml"));
    }
    GridEditor editor(processor);
    for (auto _ : state)
    {
        editor.buildPresetMenu();
        benchmark::DoNotOptimize(editor.getPresetMenu().getNumItems());
    }
    // The folder is deleted after the loop, since each menu build scans it again.
    root.deleteRecursively();
}
BENCHMARK(BM_BuildPresetMenu)->Args({500, 20})->Args({20, 1})->Unit(benchmark::kMillisecond);
} // namespace
