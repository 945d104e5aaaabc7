/*
 * Times a curve editor in two ways: painting alone, and setCurve calls from two threads while
 * another thread paints. Each benchmark builds its own EditorScene and paints into a software
 * image, so no window is needed. The second one collects a duration for each setCurve call and
 * reports the tail of the distribution as counters beside the benchmark's own time.
 */
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using kelm::ui::Axis;
using kelm::ui::Curve;
using kelm::ui::CurveEditor;

// Values stay between 0.2 and 0.8; a different phase gives each curve a different shape.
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
        // Keys 0 and 1 get a fill of alpha 0x40, about a quarter opaque; keys 2 and 3 get a fully
        // transparent one.
        for (int key = 0; key < 4; ++key)
            editor.setCurve(key, Curve(wave(800, static_cast<float>(key)), juce::Colour(0xffeeac18),
                                       key < 2 ? juce::Colour(0x40eeac18) : juce::Colour(0x00000000)));
        for (int id = 0; id < 8; ++id)
            editor.setHandle(id, CurveEditor::Handle((static_cast<float>(id) + 0.5f) / 8.0f, 0.6f, 14.0f, 1 + id % 4, 0,
                                                     CurveEditor::Handle::VerticalGuide, juce::Colour(0xff3c78d8),
                                                     juce::String(id + 1)));
    }

    // The editor is given pointers to both axes. Declared after them, it is destroyed first, so
    // the axes outlive it.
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
// 1000 times. "longestSetCurveMs" is the longest single setCurve (target <= 1 ms); on a
// loaded machine it includes preemption, which "p999SetCurveMs" (the 99.9th percentile)
// mostly leaves out.
void BM_CurveEditorSetCurveWhilePainting(benchmark::State& state)
{
    EditorScene scene;
    juce::Image image(juce::Image::ARGB, 800, 400, true, juce::SoftwareImageType());
    // Each writer appends to its own vector, so the timing needs no lock. Reserving all 10000
    // entries keeps reallocation out of the writers' loops.
    std::vector<double> durationsMs[2];
    for (auto& durations : durationsMs)
        durations.reserve(10000);
    for (auto _ : state)
    {
        const auto writer = [&](int index)
        {
            // Built before the loop, so generating the wave is not part of the measured time.
            const Curve curve(wave(1000, static_cast<float>(index)), juce::Colours::red);
            for (int i = 0; i < 10000; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                // Keys 10 and 11 lie apart from the scene's 0 to 3, so each writer replaces only
                // its own curve.
                scene.editor.setCurve(10 + index, curve);
                durationsMs[index].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        };
        std::thread first(writer, 0);
        std::thread second(writer, 1);
        for (int i = 0; i < 1000; ++i)
        {
            juce::Graphics g(image);
            scene.editor.paintEntireComponent(g, false);
        }
        // Both writers must end before their vectors are read and before the locals they capture
        // by reference go away.
        first.join();
        second.join();
    }
    std::vector<double> all(durationsMs[0]);
    all.insert(all.end(), durationsMs[1].begin(), durationsMs[1].end());
    std::sort(all.begin(), all.end());
    state.counters["longestSetCurveMs"] = all.back();
    // With 20000 sorted samples the index is 19980, which leaves 19 samples above it.
    state.counters["p999SetCurveMs"] = all[all.size() * 999 / 1000];
}
// A single iteration keeps the sample count within the reserve. Real time is used because the main
// thread's CPU time would leave out the writers.
BENCHMARK(BM_CurveEditorSetCurveWhilePainting)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace
