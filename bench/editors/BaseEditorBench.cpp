// The base editor's share of a clip editor's frame, on a 1,920 x 400 editor over a 60-minute stereo clip with 200
// anchors: view steps of the wheel, painting everything but the waveform bitmap, and the follow-playback tick.
#include "audio_io/AudioIO.h"
#include "editing/AudioClip.h"
#include "editing/SegmentedAudio.h"
#include "editors/AnchorOverlay.h"
#include "editors/BaseEditor.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
// 172,800,000 frames at 48 kHz; across 1,920 pixels that is 90,000 frames a pixel.
constexpr std::int64_t sixtyMinutes = 60LL * 60 * 48000;

/** Paints what the clip editor paints around its bitmap; no audio is read. */
class BenchEditor final : public kelm::BaseEditor
{
public:
    // The overlay is given the current range by hand once length, bounds and area are set; later
    // changes reach it through rangeChanged().
    BenchEditor(AudioIO* io, kelm::audio::AudioClip& edited)
        : BaseEditor(io), clip(edited), anchorOverlay(this, &edited, &edited)
    {
        addOverlay(&anchorOverlay);
        setLength(sixtyMinutes);
        setBounds(0, 0, 1920, 400);
        setArea(getLocalBounds());
        layOutOverlays(1920, 400);
        anchorOverlay.setVisibleRange(getRange());
    }
    // The overlay is a member and is destroyed before the base class, so it has to be taken off
    // the base's list first.
    ~BenchEditor() override { removeOverlay(&anchorOverlay); }

    // Layers go from back to front: background, selection, cursor, then the overlays, so anchors
    // stay visible over a selection.
    void paint(juce::Graphics& g) override
    {
        g.fillAll(findColour(backgroundColourId));
        const auto selected = getSelection();
        if (selected.hasTimeRange())
        {
            const int x0 = sampleToPixel(selected.getTimeRange().first);
            const int x1 = sampleToPixel(selected.getTimeRange().second);
            g.setColour(findColour(selectionColourId));
            // At least one pixel wide, so a short selection still shows. With the whole hour in
            // view, one second is 48,000 frames, about half a pixel, and both ends can land on the
            // same x.
            g.fillRect(x0, area.getY(), std::max(1, x1 - x0), area.getHeight());
        }
        g.setColour(findColour(cursorColourId));
        g.fillRect(sampleToPixel(getCursorPosition()), area.getY(), 1, area.getHeight());
        paintOverlays(g);
    }
    juce::Image renderOverview(int width, int height) override { return {juce::Image::ARGB, width, height, true}; }
    kelm::AnchorSupport* getAnchorSupport() override { return &clip; }
    kelm::ChangeManager* getChangeManager() override { return &clip; }
    kelm::audio::AudioFormat getFormat() override { return clip.getFormat(); }

protected:
    void rangeChanged(kelm::SampleRange oldRange, kelm::SampleRange newRange) override
    {
        // The overlay gets its new range before the base class carries on with the change, so
        // whatever the base triggers finds the overlay up to date.
        anchorOverlay.setVisibleRange(newRange);
        BaseEditor::rangeChanged(oldRange, newRange);
    }
    int getMouseMode(juce::Point<int>, int) override { return 2; }
    void beginDrag(juce::Point<int>, int) override {}
    void continueDrag(juce::Point<int>, int) override {}
    void endDrag(juce::Point<int>, int) override {}
    std::shared_ptr<kelm::audio::BaseAudioReader>
    createPlaybackReader(int, std::shared_ptr<kelm::audio::BaseAudioProcessor>) override
    {
        return std::make_shared<kelm::audio::SegmentedAudio::AudioReader>(clip);
    }

private:
    kelm::audio::AudioClip& clip;
    kelm::AnchorOverlay anchorOverlay;
};

/** A listener that does what the time ruler does on a view change: read the view. */
struct RulerLike : kelm::BaseEditor::Listener
{
    void viewRangeChanged(kelm::BaseEditor* editor) override
    {
        benchmark::DoNotOptimize(editor->getRange());
        ++changes;
    }
    // Reported as the viewChanges counter, which shows whether the wheel steps really moved the
    // view; a step that changed nothing would make the timing meaningless.
    std::int64_t changes = 0;
};

// The clip and the ruler are declared before the editor, so they outlive it: the editor keeps a
// reference to the clip and a pointer to the ruler. The ruler is also unregistered before any
// member is destroyed.
struct Scene
{
    Scene()
    {
        clip.setFormat({{kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right}, 48000.0});
        for (int i = 0; i < 200; ++i)
        {
            // Cycles through four type values, 50 anchors of each. Anchors lie 864,000 frames (18
            // seconds) apart, and region markers last 5 seconds, so no region reaches the next
            // anchor.
            const auto type = static_cast<kelm::AnchorType>(i % 4);
            auto anchor = std::make_shared<kelm::Anchor>(type, sixtyMinutes / 200 * i,
                                                         type == kelm::AnchorType::RegionMarker ? 48000 * 5 : 0);
            anchor->setName("Anchor " + std::to_string(i + 1));
            clip.anchors.push_back(anchor);
        }
        editor = std::make_unique<BenchEditor>(nullptr, clip);
        editor->addListener(&ruler);
        editor->setCursorPosition(sixtyMinutes / 2, false);
        editor->setSelection(kelm::Selection({sixtyMinutes / 3, sixtyMinutes / 2}));
    }
    ~Scene() { editor->removeListener(&ruler); }

    kelm::audio::AudioClip clip;
    RulerLike ruler;
    std::unique_ptr<BenchEditor> editor;
};

// A wheel event at the middle of the 1,920 x 400 editor. It refers to the component, which must
// therefore outlive it.
juce::MouseEvent wheelEvent(juce::Component& c, juce::ModifierKeys mods)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {960.0f, 200.0f}, mods, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, juce::Time(), {960.0f, 200.0f}, juce::Time(), 0, false);
}

// Target: at most 0.5 ms a step (constraint, listeners, overlay range, repaint request).
void BM_BaseEditorWheelZoomStep(benchmark::State& state)
{
    Scene scene;
    const auto event = wheelEvent(*scene.editor, {});
    float delta = 0.1f;
    for (auto _ : state)
    {
        scene.editor->mouseWheelMove(event, {0.0f, delta, false, false, false});
        // Turning the direction after each step makes the view swing back and forth instead of
        // running into a zoom limit, where further steps might change nothing.
        delta = -delta;
    }
    state.counters["viewChanges"] = static_cast<double>(scene.ruler.changes);
}
BENCHMARK(BM_BaseEditorWheelZoomStep)->Unit(benchmark::kMicrosecond);

void BM_BaseEditorShiftWheelScrollStep(benchmark::State& state)
{
    Scene scene;
    // Shows minutes 15 to 30, which leaves room to scroll on both sides, so neither end of the
    // clip stops a step.
    scene.editor->setRange({sixtyMinutes / 4, sixtyMinutes / 2});
    const auto event = wheelEvent(*scene.editor, juce::ModifierKeys::shiftModifier);
    float delta = 0.5f;
    for (auto _ : state)
    {
        scene.editor->mouseWheelMove(event, {0.0f, delta, false, false, false});
        delta = -delta;
    }
    state.counters["viewChanges"] = static_cast<double>(scene.ruler.changes);
}
BENCHMARK(BM_BaseEditorShiftWheelScrollStep)->Unit(benchmark::kMicrosecond);

// Target: at most 3 ms, leaving the clip editor's 16-ms frame to its bitmap.
void BM_BaseEditorPaintWithAnchors(benchmark::State& state)
{
    Scene scene;
    scene.editor->setRange({0, sixtyMinutes / 10}); // 6 minutes: about 20 anchors and their labels in view
    // The software image type keeps the drawing in ordinary memory, whatever image type the
    // platform would choose by default.
    juce::Image image(juce::Image::ARGB, 1920, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // The scene's selection (minutes 20 to 30) and cursor (minute 30) lie outside this
        // six-minute view, so the anchors and their labels are the main content painted.
        scene.editor->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(960, 200));
    }
}
BENCHMARK(BM_BaseEditorPaintWithAnchors)->Unit(benchmark::kMillisecond);

// Target: at most 0.2 ms a tick while following playback (the device's callback is not timed).
void BM_BaseEditorFollowPlaybackTick(benchmark::State& state)
{
    juce::AudioDeviceManager manager;
    auto type = std::make_unique<VirtualAudioDeviceType>();
    // The manager takes ownership in the next step, so a plain pointer is kept for driving the
    // device by hand.
    auto* device = type.get();
    manager.addAudioDeviceType(std::move(type));
    // Declared after the manager and before the clip and editor, so on leaving the function the
    // editor goes first and the device manager last.
    AudioIO io(manager, nullptr);
    kelm::audio::AudioClip clip;
    clip.setFormat({{kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right}, 48000.0});
    BenchEditor editor(&io, clip);
    juce::String error;
    // Without running playback there is nothing to follow, so a failure ends the benchmark with
    // the error text before anything is timed.
    if (!editor.togglePlayback(3, error))
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        // Advances the virtual device with the clock stopped, so each tick follows a device step
        // without including its cost.
        device->step(1);
        state.ResumeTiming();
        // Called directly rather than left to the message loop, so exactly one tick is timed per
        // iteration.
        editor.timerCallback();
    }
    // Playback is stopped while the editor, its clip and the device all still exist.
    editor.stopPlayback(true);
}
BENCHMARK(BM_BaseEditorFollowPlaybackTick)->Unit(benchmark::kMicrosecond);
} // namespace
