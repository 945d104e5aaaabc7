#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using kelm::ui::Axis;
using kelm::ui::Curve;
using kelm::ui::CurveEditor;

std::vector<float> wave(int points, float phase)
{
    std::vector<float> values(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i)
        values[static_cast<size_t>(i)] = 0.5f + 0.3f * std::sin(phase + 0.05f * static_cast<float>(i));
    return values;
}

/** An equaliser-sized editor: 800 x 400, four 800-point curves (two filled), eight
    handles and the grid of two attached axes. */
struct EditorScene
{
    EditorScene()
    {
        frequency.setOrientation(Axis::Below);
        frequency.setValueMapping(std::make_shared<kelm::LogarithmicValueMapping>());
        frequency.setRange(20.0, 20000.0);
        frequency.setSize(800, 40);
        level.setOrientation(Axis::Left);
        level.setRange(-60.0, 0.0);
        level.setSize(50, 400);
        editor.setSize(800, 400);
        editor.setHorizontalAxis(&frequency);
        editor.setVerticalAxis(&level);
        for (int key = 0; key < 4; ++key)
            editor.setCurve(key, Curve(wave(800, static_cast<float>(key)), juce::Colour(0xffeeac18),
                                       key < 2 ? juce::Colour(0x40eeac18) : juce::Colour(0x00000000)));
        for (int id = 0; id < 8; ++id)
            editor.setHandle(id, CurveEditor::Handle((static_cast<float>(id) + 0.5f) / 8.0f, 0.6f, 14.0f, 1 + id % 4, 0,
                                                     CurveEditor::Handle::VerticalGuide, juce::Colour(0xff3c78d8),
                                                     juce::String(id + 1)));
    }

    Axis frequency, level;
    CurveEditor editor;
};

// Target: at most 4 ms, a quarter of a 16.7-ms frame at 60 frames per second.
void BM_CurveEditorPaint(benchmark::State& state)
{
    EditorScene scene;
    juce::Image image(juce::Image::ARGB, 800, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        scene.editor.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(400, 200));
    }
}
BENCHMARK(BM_CurveEditorPaint)->Unit(benchmark::kMillisecond);

// Two threads set 1000-point curves 10,000 times each while the message thread paints
// 1000 times; "longestSetCurveMs" is the longest single setCurve (target <= 1 ms).
void BM_CurveEditorSetCurveWhilePainting(benchmark::State& state)
{
    EditorScene scene;
    juce::Image image(juce::Image::ARGB, 800, 400, true, juce::SoftwareImageType());
    double longestMs = 0.0;
    for (auto _ : state)
    {
        std::atomic<long long> longestNs{0};
        const auto writer = [&](int key)
        {
            const Curve curve(wave(1000, static_cast<float>(key)), juce::Colours::red);
            for (int i = 0; i < 10000; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                scene.editor.setCurve(key, curve);
                const long long ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count();
                long long seen = longestNs.load();
                while (ns > seen && !longestNs.compare_exchange_weak(seen, ns))
                {
                }
            }
        };
        std::thread first(writer, 10);
        std::thread second(writer, 11);
        for (int i = 0; i < 1000; ++i)
        {
            juce::Graphics g(image);
            scene.editor.paintEntireComponent(g, false);
        }
        first.join();
        second.join();
        longestMs = std::max(longestMs, static_cast<double>(longestNs.load()) / 1e6);
    }
    state.counters["longestSetCurveMs"] = longestMs;
}
BENCHMARK(BM_CurveEditorSetCurveWhilePainting)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace
