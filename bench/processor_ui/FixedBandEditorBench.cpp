/*
 * Times how long effect editors take to open and to react to single interaction steps, all driven
 * directly from the benchmark loop. make() takes a processor from the shared factory() and gives
 * it stereo 44.1 kHz formats, and the editor is then created through that processor. The open
 * benchmark builds and paints a new editor in each iteration, while the others finish their setup
 * before the loop so that the repeated step alone is measured. Where both exist, the processor is
 * declared before its editor, so the editor is destroyed first.
 */
#include "bench/support/BenchPresetFolders.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processor_ui/effects/PlurionProcessor.h"
#include "processor_ui/effects/ReferenceCancellerProcessor.h"
#include "processor_ui/effects/ReverbProcessor.h"
#include "processor_ui/effects/RoomcastProcessor.h"
#include "processor_ui/effects/ZestoraProcessor.h"
#include "processors/ProcessorCatalogue.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <mutex>
#include <random>

namespace
{
using namespace kelm;

/** The catalogue's factory with the effect family, preset folders of the benchmark's own. */
audio::ProcessorFactory& factory()
{
    // factory() runs for each processor made, so the once flag keeps later calls from asking for
    // empty preset folders or adding the family again.
    static std::once_flag ready;
    std::call_once(ready,
                   []
                   {
                       bench::usePresetFolders("fixed-band-editor-bench", bench::FolderStart::empty);
                       audio::addProcessorFamily("Effects", audio::registerEffectProcessors);
                   });
    // Both objects are static because they are passed to a factory that is returned by reference
    // and used after this call ends.
    static juce::AudioPluginFormatManager formats;
    static juce::KnownPluginList known;
    return audio::makeProcessorFactory(formats, known);
}

// The 1024 set here equals the frame count of the blocks BM_ReferenceCancellerTick feeds, so the
// two numbers should change together.
std::shared_ptr<audio::BaseAudioProcessor> make(const Guid& id)
{
    auto processor = factory().createProcessor(id);
    const auto format = audio::makeChannelLayout(2, 44100.0);
    processor->setFormats(format, format);
    processor->setIntSetting(1024);
    return processor;
}

// The position in the array is the benchmark argument, from 0 for Plurion to 4 for the Reference
// Canceller. DenseRange(0, 4) has to follow the array's size, since operator[] does not check the
// index.
const std::array<Guid, 5>& editorIds()
{
    static const std::array<Guid, 5> ids{audio::PlurionProcessor::classId(), audio::ReverbProcessor::classId(),
                                         audio::RoomcastProcessor::classId(), audio::ZestoraProcessor::classId(),
                                         audio::ReferenceCancellerProcessor::classId()};
    return ids;
}

// Opening each fixed-band editor (Plurion, Reverb, Roomcast, Zestora, Reference Canceller): construction, first
// layout and first paint; under 60 ms each.
void BM_FixedBandEditorOpen(benchmark::State& state)
{
    auto processor = make(editorIds()[static_cast<size_t>(state.range(0))]);
    state.SetLabel(processor->getName());
    for (auto _ : state)
    {
        // The editor comes first because the image takes its size. Both are destroyed at the end
        // of the iteration, so teardown and image allocation count towards the measured time.
        std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
        // Reading one pixel ties the painted image to a value the optimiser must keep.
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_FixedBandEditorOpen)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One band drag event on the Plurion equaliser: the band stored, handles and response rebuilt, the parameters
// written back; under 3 ms.
void BM_BandDragEvent(benchmark::State& state)
{
    auto processor = make(audio::PlurionProcessor::classId());
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    // The lookup depends on the editor having a direct child with exactly this ID and type.
    auto* curves = dynamic_cast<ui::EqualizerCurveEditor*>(editor->findChildWithID("equalizerEditor"));
    auto band = curves->getBand(1);
    bool up = true;
    for (auto _ : state)
    {
        // Alternating between 400 Hz at +3 and 300 Hz at -3 makes each event a real change, so a
        // shortcut for an unchanged band could not flatter the result.
        band.frequency = up ? 400.0f : 300.0f;
        band.gain = up ? 3.0f : -3.0f;
        curves->setBand(1, band, true);
        up = !up;
    }
}
BENCHMARK(BM_BandDragEvent)->Unit(benchmark::kMicrosecond);

// A Roomcast decay redraw (432 decay times under the processor's lock and the curve); under 3 ms.
void BM_RoomcastDecayRedraw(benchmark::State& state)
{
    auto processor = make(audio::RoomcastProcessor::classId());
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto& roomcast = dynamic_cast<RoomcastUI&>(*editor);
    for (auto _ : state)
        roomcast.updateDecayCurve();
}
BENCHMARK(BM_RoomcastDecayRedraw)->Unit(benchmark::kMicrosecond);

// What the redraw holds the processor's lock for: getReverbTimeResponse at 432 frequencies; under 1 ms.
void BM_RoomcastDecayResponseUnderLock(benchmark::State& state)
{
    auto processor = make(audio::RoomcastProcessor::classId());
    auto& roomcast = dynamic_cast<audio::RoomcastProcessor&>(*processor);
    std::vector<float> frequencies(432);
    // Logarithmic spacing from 10 Hz: index 0 gives 10 Hz, index 216 about 470 Hz and index 431
    // about 21.7 kHz. Dividing by 432 rather than 431 keeps 22,050 Hz itself just out of reach.
    for (size_t i = 0; i < frequencies.size(); ++i)
        frequencies[i] = 10.0f * std::pow(2205.0f, static_cast<float>(i) / 432.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(roomcast.getReverbTimeResponse(frequencies));
}
BENCHMARK(BM_RoomcastDecayResponseUnderLock)->Unit(benchmark::kMicrosecond);

// One Reference Canceller tick: both copies and two curves from the bins at 624 columns; under 2 ms.
void BM_ReferenceCancellerTick(benchmark::State& state)
{
    auto processor = make(audio::ReferenceCancellerProcessor::classId());
    processor->setParameterValue(audio::ReferenceCancelling::analysisModeIndex, 1.0f, nullptr, false);
    // The fixed seed gives the same noise on each run, so results can be compared.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    audio::Signal32 block(2, 1024);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i)
            block.getWritePointer(c)[i] = noise(random);
    // 20 blocks of 1024 frames are about 0.46 s at 44.1 kHz. They are processed before the editor
    // exists, so the ticks have magnitudes to draw.
    for (int i = 0; i < 20; ++i)
        processor->process(block, false);
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto& canceller = dynamic_cast<ReferenceCancellerUI&>(*editor);
    state.SetLabel(
        std::to_string(dynamic_cast<audio::ReferenceCancelling&>(*processor).getInputMagnitude().getNumFrames()) +
        " bins");
    for (auto _ : state)
        canceller.timerCallback();
}
BENCHMARK(BM_ReferenceCancellerTick)->Unit(benchmark::kMicrosecond);
} // namespace
