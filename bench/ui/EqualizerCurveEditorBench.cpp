#include "ui/graphs/EqualizerCurveEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using kelm::ui::EqualizerCurveEditor;

struct CountingListener : EqualizerCurveEditor::Listener
{
    void bandChanged(EqualizerCurveEditor*, int, EqualizerCurveEditor::Band&) override { ++reports; }
    int reports = 0;
};

/** The equaliser's display at 1,000 x 400 pixels with twelve bands on all five channel
    modes (so all four group curves are built), band 5 selected. */
struct EqualizerScene
{
    EqualizerScene()
    {
        editor.setSize(1000, 400);
        editor.resonanceHandleEnabled = true;
        for (int i = 0; i < 12; ++i)
        {
            EqualizerCurveEditor::Band band;
            band.type = i == 0 ? 3 : (i == 11 ? 6 : i % 3);
            band.frequency = 30.0f * std::pow(1.8f, static_cast<float>(i));
            band.gain = static_cast<float>(i % 5) - 2.0f;
            band.channel = i % 5;
            band.colour = juce::Colour::fromHSV(static_cast<float>(i) / 12.0f, 0.7f, 0.8f, 1.0f);
            editor.setBand(i, band, false);
        }
        editor.setSelectedBand(5);
        editor.addListener(&listener);
    }

    juce::MouseEvent eventAt(juce::Point<float> position)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, position, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, position,
                                now, 1, false);
    }

    EqualizerCurveEditor editor;
    CountingListener listener;
};

// One drag event on a band handle: the hook, both bandChanged reports and the rebuild of the
// handles, four group curves and the selected band's curve. Target: at most 4 ms.
void BM_EqualizerDragEvent(benchmark::State& state)
{
    EqualizerScene scene;
    auto& editor = scene.editor;
    const auto handle = editor.getHandle(5);
    const juce::Point<float> start(editor.xToPixel(handle.x), editor.yToPixel(handle.y));
    editor.mouseDown(scene.eventAt(start));
    float dx = 0.0f;
    for (auto _ : state)
    {
        // Alternating positions, so every event changes the band.
        dx = dx > 0.0f ? -3.0f : 3.0f;
        editor.mouseDrag(scene.eventAt(start + juce::Point<float>(dx, 1.0f)));
    }
    editor.mouseUp(scene.eventAt(start));
    state.counters["reportsPerEvent"] =
        static_cast<double>(scene.listener.reports) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EqualizerDragEvent)->Unit(benchmark::kMillisecond);

// Painting that editor (grid, five curves, sixteen handles). Target: at most 4 ms.
void BM_EqualizerPaint(benchmark::State& state)
{
    EqualizerScene scene;
    juce::Image image(juce::Image::ARGB, 1000, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        scene.editor.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(500, 200));
    }
}
BENCHMARK(BM_EqualizerPaint)->Unit(benchmark::kMillisecond);
} // namespace
