// The clip editor on a 1,920 x 400 view of a 60-minute stereo clip with 100 anchors, display scale 1: from a view
// request to the delivered bitmap (waveform over the whole clip, a minute and a second; spectrogram with blocks of
// 2,048), a repaint once the bitmap is there, bursts of wheel steps, and the overview thumbnail.
// Targets: repaint <= 16 ms; waveform delivery <= 50 ms; spectrogram delivery <= 400 ms; a burst of 20 wheel steps
// renders at most 2 bitmaps; the overview thumbnail delivered <= 50 ms.
#include "editing/AudioClip.h"
#include "editing/TemporaryAudio.h"
#include "editors/ClipEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr std::int64_t sixtyMinutes = 60LL * 60 * 48000;

/** An hour of stereo tone written into the clip's store as one region, as an import leaves it; made once. */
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
        for (int i = 0; i < 100; ++i)
        {
            auto anchor = std::make_shared<kelm::Anchor>(static_cast<kelm::AnchorType>(i % 4), sixtyMinutes / 100 * i,
                                                         i % 4 == 1 ? 48000 * 5 : 0);
            anchor->setName("Anchor " + std::to_string(i + 1));
            made->AnchorSupport::addAnchor(anchor);
        }
        return made;
    }();
    return clip;
}

void pumpUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

struct Scene
{
    explicit Scene(int viewMode = 0)
    {
        editor.setDisplayScaleSource([] { return 1.0f; });
        editor.viewMode = viewMode;
        editor.setBounds(0, 0, 1922, 402);
        editor.setAudioClip(hourClip());
        settle();
    }
    /** Waits until no render runs or waits and the last one has been delivered. */
    void settle()
    {
        int seen = -1;
        while (seen != editor.getRenderCount())
        {
            seen = editor.getRenderCount();
            for (int i = 0; i < 200; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
    }
    /** refreshView, then pump until its bitmap is shown. */
    void renderOnce()
    {
        const auto before = editor.getViewImage();
        editor.refreshView();
        pumpUntil([&] { return editor.getViewImage() != before; });
    }

    kelm::ClipEditor editor{nullptr};
};

void BM_ClipEditorWaveformDelivery(benchmark::State& state)
{
    Scene scene;
    const std::int64_t span = state.range(0) == 0 ? sixtyMinutes : state.range(0) * 48000;
    scene.editor.setRange({sixtyMinutes / 3, sixtyMinutes / 3 + span});
    scene.settle();
    for (auto _ : state)
        scene.renderOnce();
}
BENCHMARK(BM_ClipEditorWaveformDelivery)->Arg(0)->Arg(60)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipEditorSpectrogramDelivery(benchmark::State& state)
{
    Scene scene(1);
    scene.editor.setRange({sixtyMinutes / 3, sixtyMinutes / 3 + 60 * 48000});
    scene.settle();
    for (auto _ : state)
        scene.renderOnce();
}
BENCHMARK(BM_ClipEditorSpectrogramDelivery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipEditorRepaint(benchmark::State& state)
{
    Scene scene(static_cast<int>(state.range(0)));
    scene.editor.setSelection(kelm::Selection({sixtyMinutes / 3, sixtyMinutes / 2}));
    juce::Image frame(juce::Image::ARGB, 1922, 402, true);
    for (auto _ : state)
    {
        juce::Graphics g(frame);
        scene.editor.paintEntireComponent(g, false);
    }
}
BENCHMARK(BM_ClipEditorRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ClipEditorWheelBurst(benchmark::State& state)
{
    Scene scene;
    const bool scroll = state.range(0) != 0;
    const juce::ModifierKeys mods(scroll ? juce::ModifierKeys::shiftModifier : 0);
    const auto event = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {960.0f, 200.0f}, mods, 0.0f,
                                        0.0f, 0.0f, 0.0f, 0.0f, &scene.editor, &scene.editor, juce::Time(),
                                        {960.0f, 200.0f}, juce::Time(), 0, false);
    scene.editor.setRange({sixtyMinutes / 3, sixtyMinutes / 3 + 600 * 48000});
    scene.settle();
    double bitmaps = 0.0;
    float delta = 0.1f;
    for (auto _ : state)
    {
        const int before = scene.editor.getRenderCount();
        for (int i = 0; i < 20; ++i)
            scene.editor.mouseWheelMove(event, {0.0f, delta, false, false, false});
        delta = -delta;
        scene.settle();
        bitmaps += scene.editor.getRenderCount() - before;
    }
    state.counters["bitmapsPerBurst"] = benchmark::Counter(bitmaps, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ClipEditorWheelBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ClipEditorOverview(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        state.PauseTiming();
        scene.editor.handleMessage(kelm::ClipEditor::InternalMessage(kelm::ClipEditor::InternalMessage::ClipChanged));
        scene.settle();
        state.ResumeTiming();
        // The thumbnail renders on the editor's worker: timed until it is delivered.
        pumpUntil([&] { return scene.editor.renderOverview(1920, 40).isValid(); });
    }
}
BENCHMARK(BM_ClipEditorOverview)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
