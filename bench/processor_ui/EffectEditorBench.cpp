/*
 * Times effect editors headlessly, painting into software images instead of a window. Each
 * benchmark gets its processor from one shared factory, sets a stereo 44.1 kHz format on it and
 * only then asks it for an editor. The opening benchmark builds a new editor on every pass, while
 * the other two keep one editor and repeat a single update on it.
 */
#include "bench/support/BenchPresetFolders.h"
#include "processor_ui/effects/DitherProcessor.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processor_ui/effects/PhonoFilterProcessor.h"
#include "processors/NormalizeProcessor.h"
#include "processors/ProcessorCatalogue.h"
#include "processors/SignalGeneratorProcessor.h"
#include "processors/TransposeProcessor.h"
#include "processors/VolumeProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <mutex>

namespace
{
using namespace kelm;

/** The catalogue's factory with the effect family and the simple processors' editors, preset folders of the
    benchmark's own. */
audio::ProcessorFactory& factory()
{
    static std::once_flag ready;
    // Runs once however many benchmarks call in. The preset folders are switched first, so
    // registration and every processor created later come after the change.
    std::call_once(ready,
                   []
                   {
                       bench::usePresetFolders("effect-editor-bench", bench::FolderStart::empty);
                       audio::addProcessorFamily("Effects", audio::registerEffectProcessors);
                       audio::registerEffectEditors();
                   });
    // Static because the factory is returned by reference and is built from these two, which
    // therefore last until the program ends.
    static juce::AudioPluginFormatManager formats;
    static juce::KnownPluginList known;
    return audio::makeProcessorFactory(formats, known);
}

std::shared_ptr<audio::BaseAudioProcessor> make(const Guid& id)
{
    auto processor = factory().createProcessor(id);
    const auto format = audio::makeChannelLayout(2, 44100.0);
    processor->setFormats(format, format);
    return processor;
}

const std::array<Guid, 8>& editorIds()
{
    // The position in this array is the benchmark's argument, so a new entry also needs the upper
    // bound of DenseRange raised: eight ids give arguments 0 to 7.
    static const std::array<Guid, 8> ids{Guid::fromString("{AB385C2D-42A3-430C-8B31-0C953C12F418}"),
                                         Guid::fromString("{BE2597D0-3B33-425A-8C8B-9701119197BE}"),
                                         audio::DitherProcessor::classId(),
                                         audio::PhonoFilterProcessor::classId(),
                                         audio::NormalizeProcessor::classId(),
                                         audio::SignalGeneratorProcessor::classId(),
                                         audio::TransposeProcessor::classId(),
                                         audio::VolumeProcessor::classId()};
    return ids;
}

// Opening each editor of the family (Modulate, Harmonize, Dither, Phono Filter, Normalize, Signal Generator,
// Transpose, Volume): construction, first layout and first paint; under 50 ms each.
void BM_EffectEditorOpen(benchmark::State& state)
{
    auto processor = make(editorIds()[static_cast<size_t>(state.range(0))]);
    state.SetLabel(processor->getName());
    for (auto _ : state)
    {
        // The editor lives for one pass, so its destruction and the image's allocation are timed
        // along with construction and paint.
        std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
        // Reading a pixel back gives the paint a used result.
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_EffectEditorOpen)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// One step of the Dither filter length: the filter's redesign and its 520-point response; under 10 ms.
void BM_DitherFilterLengthStep(benchmark::State& state)
{
    auto processor = make(audio::DitherProcessor::classId());
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto* slider = dynamic_cast<juce::Slider*>(editor->findChildWithID("filterLengthSlider"));
    bool longer = true;
    for (auto _ : state)
    {
        // A JUCE slider ignores a value equal to its current one, so the passes alternate 1.01,
        // 1.0, 1.01 to make each a real change. The synchronous notification runs the listeners
        // before setValue returns, which keeps their work inside the timed pass.
        slider->setValue(longer ? 1.01 : 1.0, juce::sendNotificationSync);
        longer = !longer;
    }
}
BENCHMARK(BM_DitherFilterLengthStep)->Unit(benchmark::kMillisecond);

// Redrawing the Phono Filter's response curve; under 1 ms.
void BM_PhonoCurveRedraw(benchmark::State& state)
{
    auto processor = make(audio::PhonoFilterProcessor::classId());
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    // The reference cast throws std::bad_cast if the processor hands out another editor type.
    auto& phono = dynamic_cast<PhonoFilterUI&>(*editor);
    for (auto _ : state)
        phono.updateResponseCurve();
}
BENCHMARK(BM_PhonoCurveRedraw)->Unit(benchmark::kMicrosecond);
} // namespace
