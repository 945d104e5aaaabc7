#include "tests/ui/themes/ThemeGallery.h"

#include <benchmark/benchmark.h>

// Repainting every standard widget of the 1000 x 700 gallery into a software image:
// the theme's share of a full-window repaint, to stay well inside a 60-Hz frame.
static void BM_DarkThemeGalleryRepaint(benchmark::State& state)
{
    kelm::test::ThemeGallery gallery;
    juce::Image image(juce::Image::ARGB, gallery.getWidth(), gallery.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        gallery.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(500, 350));
    }
}
BENCHMARK(BM_DarkThemeGalleryRepaint)->Unit(benchmark::kMillisecond);
