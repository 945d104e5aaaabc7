// Plug-ins validated per second by the scanner through one validation process: copies of a small VST2 effect,
// each loaded, described and added to the known list, one request and answer at a time.
#include "audio_io/plugins/PlugInScanner.h"

#include <benchmark/benchmark.h>

namespace
{
class FinishCounter : public PlugInScanner::Listener
{
public:
    // A running count rather than a flag, so each pass can take the value before its scan and wait
    // for it to change without resetting anything.
    void scanFinished(const juce::StringArray&) override { ++finished; }
    int finished = 0;
};

void PlugInScanner_ValidateCopiesOfGoodVst(benchmark::State& state)
{
    const int copies = static_cast<int>(state.range(0));
    // A name not yet in use keeps the copies apart from existing files, so the recursive delete at
    // the end removes just what this run made.
    const auto folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("scanner-bench", "");
    folder.createDirectory();
    const juce::File goodVst{KELM_TEST_PLUGIN_DIR "/GoodVst.so"};
    for (int i = 0; i < copies; ++i)
        goodVst.copyFileTo(folder.getChildFile("GoodVst" + juce::String(i) + ".so"));

    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VSTPluginFormat());
    juce::KnownPluginList known;
    FinishCounter counter;
    PlugInScanner scanner(formats, known, false, juce::File(KELM_PLUGIN_VALIDATION));
    scanner.addListener(&counter);
    scanner.setSearchPath(0, juce::FileSearchPath(folder.getFullPathName()));

    for (auto _ : state)
    {
        known.clear();
        // Taken before the scan starts, so a finish that comes early still counts as a change and
        // the wait below ends.
        const int before = counter.finished;
        scanner.scanForChanges();
        const auto deadline = juce::Time::getMillisecondCounter() + 120000u;
        // The message loop is pumped in 1 ms slices until the count moves or 120 seconds have gone
        // by. The type count afterwards, not the deadline, decides whether the pass succeeded.
        while (counter.finished == before && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (known.getNumTypes() != copies)
        {
            state.SkipWithError("not every copy was validated");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * copies);
    folder.deleteRecursively();
}
} // namespace

BENCHMARK(PlugInScanner_ValidateCopiesOfGoodVst)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
