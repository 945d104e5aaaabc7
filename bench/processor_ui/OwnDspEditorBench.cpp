/*
 * Times the opening of six editors, the loading of an impulse response into Convolve and the
 * dragging of an Echo handle. make() supplies processors with stereo 48 kHz formats and a range
 * value, drawn from a factory whose family and editors are registered once. paint() renders a
 * component into a memory image, which lets the open and load benchmarks include drawing. In the
 * load benchmark the audio file is written before timing starts, and each iteration then reads it,
 * refreshes the editor and repaints.
 */
#include "bench/support/BenchPresetFolders.h"
#include "core/Range.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"
#include "processor_ui/effects/ChannelMixerProcessor.h"
#include "processor_ui/effects/ConvolveProcessor.h"
#include "processor_ui/effects/EchoProcessor.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processor_ui/effects/FadeProcessor.h"
#include "processor_ui/effects/TimeStretchProcessor.h"
#include "processors/ProcessorCatalogue.h"
#include "processors/VolumeCurveProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

namespace
{
using namespace kelm;

juce::File benchFolder()
{
    return bench::benchTemporaryFolder("own-dsp-editor-bench");
}

/** The catalogue's factory with the effect family, preset folders of the benchmark's own. */
audio::ProcessorFactory& factory()
{
    // Registration sits behind a once flag because factory() is called again for each processor,
    // and the folders are asked to start empty.
    static std::once_flag ready;
    std::call_once(ready,
                   []
                   {
                       bench::usePresetFolders("own-dsp-editor-bench", bench::FolderStart::empty);
                       audio::addProcessorFamily("Effects", audio::registerEffectProcessors);
                       audio::registerEffectEditors();
                   });
    static juce::AudioPluginFormatManager formats;
    static juce::KnownPluginList known;
    return audio::makeProcessorFactory(formats, known);
}

std::shared_ptr<audio::BaseAudioProcessor> make(const Guid& id)
{
    auto processor = factory().createProcessor(id);
    const auto format = audio::makeChannelLayout(2, 48000.0);
    processor->setFormats(format, format);
    // Counted in frames at 48 kHz, a range of 480,000 is 10 s.
    processor->setValue(3, types::Range<long long>(0, 480000), false);
    return processor;
}

// The image takes the component's current size, so the component must have been laid out before
// this is called. Allocating the image is part of what the callers time.
void paint(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
    benchmark::DoNotOptimize(image.getPixelAt(10, 10));
}

// BM_OwnDspEditorOpen uses its argument as an index here, so DenseRange(0, 5) must keep matching
// the six entries.
const std::array<Guid, 6>& editorIds()
{
    static const std::array<Guid, 6> ids{
        audio::ChannelMixerProcessor::classId(), audio::ConvolveProcessor::classId(),
        audio::EchoProcessor::classId(),         audio::TimeStretchProcessor::classId(),
        audio::FadeProcessor::classId(),         audio::VolumeCurveProcessor::classId()};
    return ids;
}

// Opening Channel Mixer, Convolve, Echo, Time Stretch, Fade and Volume Curve: construction, first layout and first
// paint; under 50 ms each.
void BM_OwnDspEditorOpen(benchmark::State& state)
{
    auto processor = make(editorIds()[static_cast<size_t>(state.range(0))]);
    state.SetLabel(processor->getName());
    for (auto _ : state)
    {
        std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
        paint(*editor);
    }
}
BENCHMARK(BM_OwnDspEditorOpen)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Loading a 3 s stereo 48 kHz impulse response as the load button does after the dialog, to the repainted
// envelope; under 300 ms.
void BM_ConvolveLoadImpulseResponse(benchmark::State& state)
{
    // The processor is made before the file is written, so the preset folder setup in factory(),
    // which uses the same folder name and asks for an empty start, has already run.
    auto processor = make(audio::ConvolveProcessor::classId());
    auto& convolve = dynamic_cast<audio::ConvolveProcessor&>(*processor);
    const auto path = benchFolder().getChildFile("hall.wav").getFullPathName().toStdString();
    {
        // 144,000 frames at 48 kHz are 3 s. The noise lies within 0.5 either side of zero and is
        // scaled by a decay that starts at 1, passes about 0.14 halfway and ends near 0.018. The
        // fixed seed repeats the same tail on each run.
        audio::Signal32 tail(2, 144000, 0.0f);
        juce::Random random(3);
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 144000; ++t)
                tail.getWritePointer(c)[t] = (random.nextFloat() - 0.5f) * std::exp(-4.0f * t / 144000.0f);
        // The number format is set before the file is opened, and finish() completes the file
        // before the loop loads it. The enclosing block also releases the encoder and the samples
        // before timing.
        files::WaveEncoder encoder;
        files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
        encoder.openFile(path, audio::makeChannelLayout(2, 48000.0));
        encoder.write(tail);
        encoder.finish();
    }
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    for (auto _ : state)
    {
        std::string error;
        convolve.setImpulseResponseFile(0, path, error);
        // The file is set on the processor directly, not through the editor, so the editor is told
        // to refresh before it is painted.
        editor->updateControls();
        paint(*editor);
    }
}
BENCHMARK(BM_ConvolveLoadImpulseResponse)->Unit(benchmark::kMillisecond);

// One drag event of an Echo handle: parameters, handles and the 504-column sketch; under 2 ms.
void BM_EchoHandleDrag(benchmark::State& state)
{
    auto processor = make(audio::EchoProcessor::classId());
    // Tap 0 is left as it is and taps 1 to 7 are switched on, so the sketch is drawn with more
    // than the default work.
    for (int tap = 1; tap < 8; ++tap)
        processor->setParameterValue(audio::Echo::enableTapIndex + tap, 1.0f, nullptr, false);
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto& echo = dynamic_cast<EchoUI&>(*editor);
    ui::CurveEditor::Handle handle(0.1f, 0.9f, 15.0f, 1, 2, 0, juce::Colour(0xffeeac18), {});
    float x = 0.01f;
    for (auto _ : state)
    {
        // The handle moves 0.003 per event and returns to 0.01 after passing 0.9, about 297 events
        // per sweep. Each event therefore carries a new position.
        x = x > 0.9f ? 0.01f : x + 0.003f;
        handle.x = x;
        echo.handleMoved(nullptr, 0, handle);
    }
}
BENCHMARK(BM_EchoHandleDrag)->Unit(benchmark::kMicrosecond);
} // namespace
