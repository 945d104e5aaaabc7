// The plug-in manager with 2,000 known plug-ins: one click on a column header, that is the known list sorted by
// that column and the whole 800 x 600 window painted again. Target: 50 ms at most.
#include "audio_io/plugins/PlugInManager.h"

#include <benchmark/benchmark.h>

namespace
{
juce::PluginDescription makeType(int index, juce::Random& random)
{
    static const char* const formats[] = {"VST", "VST3"};
    static const char* const categories[] = {"", "Fx|Delay", "Fx|Reverb", "Dynamics", "EQ", "Fx|Modulation"};
    juce::PluginDescription type;
    type.name = "Plug-in " + juce::String::toHexString(random.nextInt());
    type.pluginFormatName = formats[random.nextInt(2)];
    type.category = categories[random.nextInt(6)];
    type.manufacturerName = "Maker " + juce::String(random.nextInt(150));
    type.descriptiveName = type.name + " Stereo";
    type.version = "1." + juce::String(random.nextInt(10));
    type.fileOrIdentifier = "/usr/lib/vst3/plugin" + juce::String(index) + ".vst3";
    type.uniqueId = index + 1;
    return type;
}

void PlugInManager_SortByColumnAndRepaint2000(benchmark::State& state)
{
    const int column = static_cast<int>(state.range(0));
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VSTPluginFormat());
    formats.addFormat(new juce::VST3PluginFormat());
    juce::KnownPluginList known;
    juce::Random random(2000);
    for (int i = 0; i < 2000; ++i)
        known.addType(makeType(i, random));
    for (int i = 0; i < 20; ++i)
        known.addToBlacklist("/usr/lib/vst3/broken" + juce::String(i) + ".vst3");

    PlugInManager manager(formats, known, nullptr, false, juce::File(KELM_PLUGIN_VALIDATION));
    juce::Image image(juce::Image::ARGB, manager.getWidth(), manager.getHeight(), true);
    bool forwards = true;
    for (auto _ : state)
    {
        // Each click turns the direction, as the header does, so every iteration really reorders the list.
        forwards = !forwards;
        manager.sortOrderChanged(column, forwards);
        manager.getTable().updateContent();
        juce::Graphics g(image);
        manager.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(100, 100));
    }
    state.counters["types"] = static_cast<double>(known.getNumTypes());
}
} // namespace

BENCHMARK(PlugInManager_SortByColumnAndRepaint2000)
    ->ArgName("column")
    ->DenseRange(1, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
