#include "bench/support/BenchPresetFolders.h"
#include "processor_ui/effects/BalanciaUI.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processors/ProcessorCatalogue.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace
{
using namespace kelm;
using audio::FirEqualizer;

/** The catalogue's factory with the effect family, preset folders of the benchmark's own. */
audio::ProcessorFactory& factory()
{
    static std::once_flag ready;
    std::call_once(ready,
                   []
                   {
                       bench::usePresetFolders("balancia-editor-bench", bench::FolderStart::empty);
                       audio::addProcessorFamily("Effects", audio::registerEffectProcessors);
                   });
    static juce::AudioPluginFormatManager formats;
    static juce::KnownPluginList known;
    return audio::makeProcessorFactory(formats, known);
}

/** A Balancia at 44.1 kHz with all twelve bands on, spread over the spectrum. */
std::shared_ptr<audio::BaseAudioProcessor> makeBalancia()
{
    auto processor = factory().createProcessor(audio::BalanciaProcessor::classId());
    const auto format = audio::makeChannelLayout(2, 44100.0);
    processor->setFormats(format, format);
    for (int b = 0; b < FirEqualizer::bandCount; ++b)
    {
        processor->setParameterValue(FirEqualizer::filterTypeIndex + b, 1.0f, nullptr, false);
        processor->setParameterValue(FirEqualizer::frequencyIndex + b, 40.0f * std::pow(1.8f, static_cast<float>(b)),
                                     nullptr, false);
        processor->setParameterValue(FirEqualizer::gainIndex + b, static_cast<float>(b % 5) - 2.0f, nullptr, false);
    }
    return processor;
}

void paintOnce(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
    benchmark::DoNotOptimize(image.getPixelAt(10, 10));
}

// Opening the editor: construction, first layout and first paint; under 80 ms.
void BM_BalanciaEditorOpen(benchmark::State& state)
{
    auto processor = makeBalancia();
    for (auto _ : state)
    {
        std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
        paintOnce(*editor);
    }
}
BENCHMARK(BM_BalanciaEditorOpen)->Unit(benchmark::kMillisecond);

// One band drag event: clamp, writes, updateControls and the refresh of twelve bands at 616 px; under 4 ms.
void BM_BalanciaBandDragEvent(benchmark::State& state)
{
    auto processor = makeBalancia();
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto& balancia = dynamic_cast<BalanciaEditorBase&>(*editor);
    auto& curves = balancia.getCurveEditor();
    float gain = 0.0f;
    for (auto _ : state)
    {
        auto band = curves.getBand(5);
        gain = gain > 10.0f ? -10.0f : gain + 0.5f;
        band.gain = gain;
        balancia.bandChanged(&curves, 5, band);
    }
}
BENCHMARK(BM_BalanciaBandDragEvent)->Unit(benchmark::kMicrosecond);

// One timer tick building both analyzer curves from 8,193-bin spectra; under 1 ms.
void BM_BalanciaAnalyzerCurves(benchmark::State& state)
{
    auto processor = makeBalancia();
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto& balancia = dynamic_cast<BalanciaEditorBase&>(*editor);
    audio::Signal32 spectrum(1, 8193, 0.0f);
    for (int i = 0; i < spectrum.getNumFrames(); ++i)
        spectrum.getWritePointer(0)[i] = 1.0f / static_cast<float>(1 + i);
    for (auto _ : state)
        for (const auto fill : {juce::Colour(0x40ffaaccu), juce::Colour(0x40aaffccu)})
            benchmark::DoNotOptimize(
                balancia.buildAnalyzerCurve(spectrum, juce::Colour(0x4cffffffu), fill, 44100.0, 616).points.size());
}
BENCHMARK(BM_BalanciaAnalyzerCurves)->Unit(benchmark::kMicrosecond);

// One paint of the band group with twelve tabs; under 0.5 ms.
void BM_BandGroupPaint(benchmark::State& state)
{
    auto processor = makeBalancia();
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    auto& group = dynamic_cast<BalanciaEditorBase&>(*editor).getBandGroup();
    for (auto _ : state)
        paintOnce(group);
}
BENCHMARK(BM_BandGroupPaint)->Unit(benchmark::kMicrosecond);
} // namespace
