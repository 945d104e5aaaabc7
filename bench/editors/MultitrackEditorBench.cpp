// The multitrack editor on a 1,922 x 1,602 view of 16 tracks of 100 pixels with 50 clips each (every clip
// overlapping the one before it, so each draws a cross fade): a repaint once every thumbnail is cached (clip names
// off and on), one step of a drag moving 50 selected clips, and the reaction to a timeline change with 4
// automation curves on every track.
// Targets: repaint <= 16 ms; move step <= 5 ms; timeline-change handling <= 5 ms.
#include "editing/AudioClip.h"
#include "editing/AutomationCurve.h"
#include "editing/Selection.h"
#include "editing/TemporaryAudio.h"
#include "editing/Timeline.h"
#include "editing/TimelineClip.h"
#include "editing/TimelineTrack.h"
#include "editors/MultitrackEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace
{
using kelm::editing::Timeline;
using kelm::editing::TimelineClip;
using kelm::editing::TimelineClipList;
using kelm::editing::TimelineTrack;

constexpr double rate = 44100.0;
constexpr int tracks = 16;
constexpr int clipsPerTrack = 50;
constexpr std::int64_t clipStep = 52920;   // 1.2 s
constexpr std::int64_t clipLength = 57330; // 1.3 s: 0.1 s of cross fade with the clip before
constexpr int width = 1922;
constexpr int height = tracks * 100 + 2;

/** Two seconds of stereo tone in a clip's store, the audio every timeline clip plays; made once. */
std::shared_ptr<kelm::audio::AudioClip> toneSource()
{
    static const std::shared_ptr<kelm::audio::AudioClip> clip = []
    {
        auto made = std::make_shared<kelm::audio::AudioClip>();
        made->setFormat({{kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right}, rate});
        kelm::audio::Signal32 block(2, 2 * static_cast<int>(rate));
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < block.getNumFrames(); ++f)
                block.getWritePointer(c)[f] =
                    static_cast<float>(0.8 * std::sin(std::numbers::pi * f / block.getNumFrames()) *
                                       std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * c) * f / rate));
        auto region = made->createTemporaryAudio();
        region->setFormat(made->getFormat());
        {
            auto writer = region->createAudioWriter();
            writer->write(block);
        }
        const auto segments = made->commitTemporaryAudio(region);
        for (int c = 0; c < 2; ++c)
            made->insertSegment(made->makeChannelSelection(c), 0, segments[static_cast<std::size_t>(c)], false);
        return made;
    }();
    return clip;
}

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

struct Scene
{
    explicit Scene(int curvesPerTrack = 0)
    {
        const auto format = kelm::audio::makeChannelLayout(2, rate);
        timeline->setFormat(format);
        timeline->setString(Timeline::mediaFolderProperty,
                            juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString());
        for (int t = 0; t < tracks; ++t)
        {
            auto track = std::make_shared<TimelineTrack>(format);
            for (int id = 0; id < curvesPerTrack; ++id)
            {
                kelm::audio::AutomationCurve curve;
                for (int p = 0; p < 20; ++p)
                    curve.addPoint({p * 3.0, 0.5f + 0.4f * static_cast<float>(std::sin(p + t)), 0.0f, 0.0f});
                track->setAutomationCurve(static_cast<TimelineTrack::AutomationCurveId>(id), curve);
            }
            timeline->insertTrack(t, track);
            for (int c = 0; c < clipsPerTrack; ++c)
            {
                auto clip =
                    std::make_shared<TimelineClip>(t, c * clipStep, "tone.wav", "tone.peaks", format, clipLength);
                clip->setMediaSource(toneSource());
                clip->setString(TimelineClip::nameProperty, "Take " + std::to_string(t * clipsPerTrack + c + 1));
                timeline->addClip(clip);
            }
        }
        editor = std::make_unique<kelm::MultitrackEditor>(nullptr, timeline);
        editor->setBounds(0, 0, width, height);
        editor->setRange({0, clipsPerTrack * clipStep + clipLength});
        // Whatever the construction and the range change posted.
        pump(50);
    }
    ~Scene() { editor.reset(); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    /** Clips 20 to 22 of every track and 23 of tracks 0 and 1: a block of 50 across the view. */
    TimelineClipList selectFifty()
    {
        TimelineClipList chosen;
        for (int t = 0; t < tracks; ++t)
        {
            const auto& clips = timeline->getTrack(t)->getClips();
            for (int c = 20; c < (t < 2 ? 24 : 23); ++c)
                chosen.push_back(clips[static_cast<std::size_t>(c)]);
        }
        auto selection = editor->getSelection();
        selection.setValue(kelm::MultitrackEditor::selectedClipsProperty, chosen);
        editor->setSelection(selection);
        return chosen;
    }

    juce::MouseEvent mouseAt(juce::Point<int> position, juce::Point<int> down)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(),
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, editor.get(), editor.get(), juce::Time(), down.toFloat(), juce::Time(), 1, false);
    }

    std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    std::unique_ptr<kelm::MultitrackEditor> editor;
};

void BM_MultitrackRepaint(benchmark::State& state)
{
    Scene scene;
    scene.timeline->setBool(Timeline::showClipNamesProperty, state.range(0) != 0);
    scene.selectFifty();
    juce::Image frame(juce::Image::ARGB, width, height, true);
    {
        // The first paint draws and caches every thumbnail.
        juce::Graphics g(frame);
        scene.editor->paintEntireComponent(g, false);
    }
    for (const auto& clip : scene.timeline->getTrack(tracks - 1)->getClips())
        if (clip->getWaveformRange().end == 0)
            throw std::logic_error("a thumbnail was not cached");
    for (auto _ : state)
    {
        juce::Graphics g(frame);
        scene.editor->paintEntireComponent(g, false);
    }
}
BENCHMARK(BM_MultitrackRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MultitrackMoveStep(benchmark::State& state)
{
    Scene scene;
    const auto chosen = scene.selectFifty();
    // The middle of track 0's clip 21.
    const auto range = chosen[1]->getTimelineRange();
    const auto pixelsPerFrame = static_cast<double>(width - 2) / static_cast<double>(scene.editor->getRange().end);
    const juce::Point<int> down{1 + static_cast<int>((range.start + range.end) / 2 * pixelsPerFrame), 50};
    scene.editor->mouseDown(scene.mouseAt(down, down));
    scene.editor->mouseDrag(scene.mouseAt(down + juce::Point<int>(37, 0), down));
    if (chosen.front()->getTimelineRange().start == 20 * clipStep)
        throw std::logic_error("a drag step moved nothing");
    scene.editor->mouseDrag(scene.mouseAt(down, down));
    bool away = false;
    for (auto _ : state)
    {
        away = !away;
        scene.editor->mouseDrag(scene.mouseAt(down + juce::Point<int>(away ? 37 : 0, 0), down));
    }
    scene.editor->mouseDrag(scene.mouseAt(down, down));
    scene.editor->mouseUp(scene.mouseAt(down, down));
    if (chosen.front()->getTimelineRange().start != 20 * clipStep)
        throw std::logic_error("the move did not come back");
}
BENCHMARK(BM_MultitrackMoveStep)->Unit(benchmark::kMillisecond);

/** Counts the editor's reactions to timeline changes. */
class ChangeCounter : public kelm::MultitrackEditor::Listener
{
public:
    void timelineChanged(kelm::MultitrackEditor*, void*) override { ++count; }
    int count = 0;
};

void BM_MultitrackTimelineChange(benchmark::State& state)
{
    Scene scene(4);
    if (scene.editor->getAutomationOverlays().size() != tracks * 4)
        throw std::logic_error("one overlay per curve expected");
    ChangeCounter counter;
    scene.editor->addMultitrackListener(&counter);
    for (auto _ : state)
    {
        // The notification as a worker's change sends it, then its hand-off to the message thread.
        const int seen = counter.count;
        scene.editor->timelineChanged(*scene.timeline);
        while (counter.count == seen)
            pump(0);
    }
    scene.editor->removeMultitrackListener(&counter);
}
BENCHMARK(BM_MultitrackTimelineChange)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
