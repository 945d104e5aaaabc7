#include "dsp/signals/AudioFormat.h"
#include "ui/widgets/SurroundPanComponent.h"
#include "ui/wizard/AboutDialog.h"

#include <benchmark/benchmark.h>

// Opening the about box: its own steel theme (texture through JUCE's image cache, decoded once
// per process and then found there), the wordmark, the children and one paint.
// Target: at most 30 ms.
static void BM_AboutBoxOpen(benchmark::State& state)
{
    juce::Image image(juce::Image::ARGB, 400, 240, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        kelm::ui::AboutDialog dialog;
        dialog.setProductName("Signal Generator");
        juce::Graphics g(image);
        dialog.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(200, 120));
    }
}
BENCHMARK(BM_AboutBoxOpen)->Unit(benchmark::kMillisecond);

// A 300 x 300 panner with eight channels (7.1), one of them hovered. Target: at most 2 ms.
static void BM_SurroundPanPaint(benchmark::State& state)
{
    kelm::ui::SurroundPanComponent panner;
    panner.setSize(300, 300);
    panner.setChannelLayout(kelm::audio::makeChannelLayout(8, 48000.0));
    panner.setPan(0.3f, -0.2f);
    juce::Image image(juce::Image::ARGB, 300, 300, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        panner.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(150, 150));
    }
}
BENCHMARK(BM_SurroundPanPaint)->Unit(benchmark::kMillisecond);
