// The processor catalogue and the hosted plug-in wrapper. Targets: the wrapper's work per 512-frame stereo block
// (channel copies, non-finite scan) at most 20 us beyond the plug-in's own processBlock (compare the two Process
// benchmarks); loadState opening GoodVst3 at most 200 ms; a catalogue factory for a new host at most 5 ms; every
// registered processor created in at most 50 ms, its preset scan included.
#include "core/MemoryStream.h"
#include "processors/JuceProcessorWrapper.h"
#include "processors/ProcessorCatalogue.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
using namespace kelm;
using namespace kelm::audio;

/** JUCE on this thread (it becomes the message thread, where plug-ins are opened), private settings folders and
    GoodVst3 in a known list. Made once and kept for the process. */
struct PluginBench
{
    PluginBench()
    {
        const char* temporary = std::getenv("TMPDIR");
        const juce::File root =
            juce::File(juce::String(temporary != nullptr ? temporary : "/tmp")).getChildFile("plugin-wrapper-bench");
        root.createDirectory();
        setenv("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        formats.addFormat(new juce::VSTPluginFormat());
        formats.addFormat(new juce::VST3PluginFormat());
        // The fixture is the project's own: described in process rather than through the validation process.
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat(1)->findAllTypesForFile(found, KELM_TEST_PLUGIN_DIR "/GoodVst3.vst3");
        for (auto* type : found)
        {
            known.addType(*type);
            identifier = type->createIdentifierString();
        }
    }

    static PluginBench& get()
    {
        static juce::ScopedJuceInitialiser_GUI* juce = nullptr;
        static PluginBench* instance = nullptr;
        if (instance == nullptr)
        {
            juce = new juce::ScopedJuceInitialiser_GUI();
            instance = new PluginBench();
            // Plug-ins closed and JUCE shut down before the statics go.
            std::atexit(
                []
                {
                    delete instance;
                    delete juce;
                });
        }
        return *instance;
    }

    std::shared_ptr<JuceProcessorWrapper> openGoodVst3()
    {
        auto wrapper =
            std::make_shared<JuceProcessorWrapper>(std::make_shared<JuceProcessorFactory>(known, formats), identifier);
        const auto format = makeChannelLayout(2, 48000.0);
        wrapper->setFormats(format, format);
        wrapper->setIntSetting(512);
        return wrapper;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    juce::String identifier;
};

Signal32 stereoBlock()
{
    Signal32 block(2, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            block.getWritePointer(c)[i] = 0.001f * static_cast<float>((i * (c + 3)) % 200 - 100);
    return block;
}

void PluginWrapper_Process512Stereo(benchmark::State& state)
{
    auto wrapper = PluginBench::get().openGoodVst3();
    if (!wrapper->isPrepared())
    {
        state.SkipWithError("GoodVst3 did not open");
        return;
    }
    const Signal32 input = stereoBlock();
    for (auto _ : state)
    {
        const Signal32 output = wrapper->process(input, false);
        benchmark::DoNotOptimize(output.getReadPointer(0)[100]);
    }
}

/** The plug-in alone, as the wrapper calls it: the baseline of the wrapper's overhead. */
void PluginDirect_Process512Stereo(benchmark::State& state)
{
    auto wrapper = PluginBench::get().openGoodVst3();
    auto* plugin = wrapper->getPluginInstance();
    if (plugin == nullptr)
    {
        state.SkipWithError("GoodVst3 did not open");
        return;
    }
    const Signal32 input = stereoBlock();
    juce::AudioBuffer<float> buffer(2, 512);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom(c, 0, input.getReadPointer(c), 512);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        plugin->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[100]);
    }
}

void PluginWrapper_LoadStateOpensGoodVst3(benchmark::State& state)
{
    auto& bench = PluginBench::get();
    auto source = bench.openGoodVst3();
    auto saved = std::make_shared<files::MemoryStream>();
    if (!source->saveState(saved))
    {
        state.SkipWithError("GoodVst3 did not open");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto target = std::make_shared<JuceProcessorWrapper>(
            std::make_shared<JuceProcessorFactory>(bench.known, bench.formats), juce::String());
        const auto format = makeChannelLayout(2, 48000.0);
        target->setFormats(format, format);
        saved->setPosition(0);
        state.ResumeTiming();
        if (!target->loadState(saved) || !target->isPrepared())
            state.SkipWithError("the state did not load");
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

void ProcessorCatalogue_MakeFactoryForANewHost(benchmark::State& state)
{
    PluginBench::get();
    for (auto _ : state)
    {
        state.PauseTiming();
        // Kept for the process, as the catalogue keeps its factories.
        auto* formats = new juce::AudioPluginFormatManager();
        auto* known = new juce::KnownPluginList();
        state.ResumeTiming();
        benchmark::DoNotOptimize(&makeProcessorFactory(*formats, *known));
    }
}

void ProcessorCatalogue_CreateEachProcessor(benchmark::State& state)
{
    auto& bench = PluginBench::get();
    ProcessorFactory& factory = makeProcessorFactory(bench.formats, bench.known);
    const auto ids = factory.getProcessorIds();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= ids.size())
    {
        state.SkipWithError("no such entry");
        return;
    }
    std::string name;
    for (auto _ : state)
    {
        auto processor = factory.createProcessor(ids[index]);
        if (processor == nullptr)
        {
            state.SkipWithError("the entry made nothing");
            break;
        }
        name = processor->getName();
    }
    state.SetLabel(name);
}
} // namespace

BENCHMARK(PluginWrapper_Process512Stereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(PluginDirect_Process512Stereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(PluginWrapper_LoadStateOpensGoodVst3)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(ProcessorCatalogue_MakeFactoryForANewHost)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(ProcessorCatalogue_CreateEachProcessor)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();
