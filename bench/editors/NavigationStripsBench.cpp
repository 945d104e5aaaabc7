// The navigation strips of a clip editor over a 60-minute source: the time ruler's paint in each time format, the
// overview strip's paint with the editor's miniature cached, and one cursor move as the message thread pays for it
// (both strips told, the ruler repainted whole and the strip's two 4-px columns).
#include "editors/BaseEditor.h"
#include "editors/OverviewScrollBar.h"
#include "editors/TimeRuler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
constexpr std::int64_t sixtyMinutes = 60LL * 60 * 48000;

/** An editor over a 60-minute source whose miniature is cached as the clip editor's is: one alpha image, drawn
    once. */
class MiniatureEditor final : public kelm::BaseEditor
{
public:
    MiniatureEditor() : BaseEditor(nullptr)
    {
        setLength(sixtyMinutes);
        setBounds(0, 0, 1920, 400);
        setArea(getLocalBounds());
    }

    void paint(juce::Graphics&) override {}
    juce::Image renderOverview(int width, int height) override
    {
        if (miniature.getWidth() != width || miniature.getHeight() != height)
        {
            miniature = juce::Image(juce::Image::SingleChannel, width, height, true);
            juce::Graphics g(miniature);
            g.setColour(juce::Colours::white);
            for (int x = 0; x < width; ++x)
            {
                const float half = static_cast<float>(height) * 0.5f * (0.3f + 0.7f * std::abs(std::sin(x * 0.01f)));
                g.fillRect(juce::Rectangle<float>(static_cast<float>(x), height * 0.5f - half, 1.0f, 2.0f * half));
            }
        }
        return miniature;
    }
    kelm::AnchorSupport* getAnchorSupport() override { return nullptr; }
    kelm::ChangeManager* getChangeManager() override { return nullptr; }
    kelm::audio::AudioFormat getFormat() override
    {
        return {{kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right}, 48000.0};
    }

protected:
    int getMouseMode(juce::Point<int>, int) override { return 2; }
    void beginDrag(juce::Point<int>, int) override {}
    void continueDrag(juce::Point<int>, int) override {}
    void endDrag(juce::Point<int>, int) override {}
    std::shared_ptr<kelm::audio::BaseAudioReader>
    createPlaybackReader(int, std::shared_ptr<kelm::audio::BaseAudioProcessor>) override
    {
        return nullptr;
    }

private:
    juce::Image miniature;
};

// Target: at most 1 ms in the slowest format (the argument is the format).
void BM_TimeRulerPaint60Minutes(benchmark::State& state)
{
    kelm::ui::TimeRuler ruler;
    ruler.setBounds(0, 0, 1920, 24);
    ruler.setTimeFormat({static_cast<kelm::ui::TimeFormat>(state.range(0)), 120.0, 4});
    ruler.setRange(0, sixtyMinutes);
    juce::Image image(juce::Image::ARGB, 1920, 24, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        ruler.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(960, 12));
    }
}
BENCHMARK(BM_TimeRulerPaint60Minutes)->DenseRange(0, 9)->Unit(benchmark::kMicrosecond);

// Target: at most 4 ms.
void BM_OverviewScrollBarPaint60Minutes(benchmark::State& state)
{
    MiniatureEditor editor;
    editor.setRange({sixtyMinutes / 3, sixtyMinutes / 2});
    editor.setCursorPosition(sixtyMinutes / 4, false);
    kelm::OverviewScrollBar strip;
    strip.setBounds(0, 0, 1920, 48);
    strip.setEditor(&editor);
    juce::Image image(juce::Image::ARGB, 1920, 48, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        strip.paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(960, 24));
    }
}
BENCHMARK(BM_OverviewScrollBarPaint60Minutes)->Unit(benchmark::kMicrosecond);

// Target: at most 1 ms a move.
void BM_CursorMoveWithRulerAndStrip(benchmark::State& state)
{
    MiniatureEditor editor;
    editor.setRange({0, sixtyMinutes});
    kelm::ui::TimeRuler ruler;
    ruler.setBounds(0, 0, 1920, 24);
    ruler.setEditor(&editor);
    kelm::OverviewScrollBar strip;
    strip.setBounds(0, 0, 1920, 48);
    strip.setEditor(&editor);
    juce::Image rulerImage(juce::Image::ARGB, 1920, 24, true, juce::SoftwareImageType());
    juce::Image stripImage(juce::Image::ARGB, 1920, 48, true, juce::SoftwareImageType());
    std::int64_t cursor = 0;
    const auto column = [&strip](std::int64_t sample)
    { return juce::Rectangle<int>(strip.pixelOf(sample) - 2, 0, 4, 48); };
    for (auto _ : state)
    {
        const std::int64_t old = cursor;
        cursor = (cursor + 48000 * 7) % sixtyMinutes;
        editor.setCursorPosition(cursor, false);
        {
            juce::Graphics g(rulerImage);
            ruler.paintEntireComponent(g, false);
        }
        for (const auto& region : {column(old), column(cursor)})
        {
            juce::Graphics g(stripImage);
            g.reduceClipRegion(region);
            strip.paintEntireComponent(g, false);
        }
        benchmark::DoNotOptimize(stripImage.getPixelAt(960, 24));
    }
}
BENCHMARK(BM_CursorMoveWithRulerAndStrip)->Unit(benchmark::kMicrosecond);
} // namespace
