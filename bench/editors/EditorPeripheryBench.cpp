// The editor periphery: the waveform overlay host painting an 800 x 300 view of a 60-minute stereo source (through
// its peak envelope) at display scale 1, the automation curve overlay painting a curve of 2,000 points, and one
// brush step of the clip editor uniting a stroke into a geometry of 200 strokes.
// Targets: overlay host paint <= 30 ms; curve overlay paint <= 5 ms; brush step <= 2 ms.
#include "editing/AudioClip.h"
#include "editing/TemporaryAudio.h"
#include "editors/AutomationCurveOverlay.h"
#include "editors/ClipEditor.h"
#include "editors/WaveformOverlayHost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace
{
constexpr double rate = 48000.0;
constexpr std::int64_t sixtyMinutes = 60LL * 60 * 48000;

/** An hour of stereo tone in the clip's store as one region, as an import leaves it; made once. */
std::shared_ptr<kelm::audio::AudioClip> hourClip()
{
    static const std::shared_ptr<kelm::audio::AudioClip> clip = []
    {
        auto made = std::make_shared<kelm::audio::AudioClip>();
        made->setFormat({{kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right}, rate});
        kelm::audio::Signal32 block(2, 48000);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < block.getNumFrames(); ++f)
                block.getWritePointer(c)[f] =
                    0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * c) * f / rate));
        auto region = made->createTemporaryAudio();
        region->setFormat(made->getFormat());
        {
            auto writer = region->createAudioWriter();
            for (std::int64_t written = 0; written < sixtyMinutes; written += block.getNumFrames())
                writer->write(block);
        }
        const auto segments = made->commitTemporaryAudio(region);
        for (int c = 0; c < 2; ++c)
            made->insertSegment(made->makeChannelSelection(c), 0, segments[static_cast<std::size_t>(c)], false);
        return made;
    }();
    return clip;
}

void BM_OverlayHostPaint(benchmark::State& state)
{
    kelm::WaveformOverlayHost host(hourClip(), {0, sixtyMinutes});
    host.setDisplayScaleSource([] { return 1.0f; });
    host.setBounds(0, 0, 800, 300);
    juce::Image image(juce::Image::ARGB, 800, 300, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        host.paintEntireComponent(g, false);
    }
}
BENCHMARK(BM_OverlayHostPaint)->Unit(benchmark::kMillisecond);

void BM_CurveOverlayPaint(benchmark::State& state)
{
    juce::Component host;
    host.setBounds(0, 0, 800, 300);
    kelm::audio::AutomationCurve curve;
    for (int i = 0; i < 2000; ++i)
        curve.addPoint({i * 0.01, 0.5f + 0.4f * static_cast<float>(std::sin(i * 0.1)), 0.2f, 0.3f});
    kelm::AutomationCurveOverlay overlay(&host, nullptr, &curve, 48000.0);
    overlay.setRange({0, 20 * 48000});
    overlay.setBounds({0, 0, 800, 300});
    juce::Image image(juce::Image::ARGB, 800, 300, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        overlay.paint(g);
    }
}
BENCHMARK(BM_CurveOverlayPaint)->Unit(benchmark::kMillisecond);

void BM_BrushStep(benchmark::State& state)
{
    kelm::ClipEditor editor(nullptr);
    editor.setDisplayScaleSource([] { return 1.0f; });
    editor.setBounds(0, 0, 1922, 402);
    editor.setAudioClip(hourClip());
    for (int i = 0; i < 2000 && editor.getRange().end != sixtyMinutes; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    auto& spectrogram = editor.getSpectrogramVisualizer();
    spectrogram.setSource(hourClip());
    spectrogram.setVerticalRange(spectrogram.getDefaultVerticalRange());
    // 200 separate strokes across the view.
    kelm::audio::TimeFrequencyGeometry geometry;
    for (int i = 0; i < 200; ++i)
    {
        const int x = 20 + (i % 50) * 36;
        const int y = 30 + (i / 50) * 40;
        geometry.unite(editor.makeBrushStroke({x, y}, {x + 20, y + 5}, 0));
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto grown = geometry;
        state.ResumeTiming();
        grown.unite(editor.makeBrushStroke({900, 100}, {910, 104}, 0));
        benchmark::DoNotOptimize(grown);
    }
}
BENCHMARK(BM_BrushStep)->Unit(benchmark::kMillisecond);

// The same step at the end of one continuous drag of 200 steps: the stroke meets the whole grown outline.
void BM_BrushStepAtTheEndOfOneDrag(benchmark::State& state)
{
    kelm::ClipEditor editor(nullptr);
    editor.setDisplayScaleSource([] { return 1.0f; });
    editor.setBounds(0, 0, 1922, 402);
    editor.setAudioClip(hourClip());
    for (int i = 0; i < 2000 && editor.getRange().end != sixtyMinutes; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    auto& spectrogram = editor.getSpectrogramVisualizer();
    spectrogram.setSource(hourClip());
    spectrogram.setVerticalRange(spectrogram.getDefaultVerticalRange());
    kelm::audio::TimeFrequencyGeometry geometry;
    juce::Point<int> from{100, 100};
    for (int i = 1; i <= 200; ++i)
    {
        const juce::Point<int> to{100 + 4 * i, 100 + static_cast<int>(std::lround(60.0 * std::sin(i * 0.05)))};
        geometry.unite(editor.makeBrushStroke(from, to, 0));
        from = to;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto grown = geometry;
        state.ResumeTiming();
        grown.unite(editor.makeBrushStroke(from, from + juce::Point<int>(4, 2), 0));
        benchmark::DoNotOptimize(grown);
    }
}
BENCHMARK(BM_BrushStepAtTheEndOfOneDrag)->Unit(benchmark::kMillisecond);
} // namespace
