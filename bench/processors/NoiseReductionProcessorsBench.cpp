/*
 * Runs catalogue processors and the plain algorithm objects through identical setups, so the
 * difference within a pair is the cost of the wrapper. runCalmira() and runDeRoomcast() accept the
 * algorithm's base type, which is what lets both sides share one path: prepare, optionally set a
 * mode and a profile, then stream the same music through run(). The last benchmark is separate and
 * times a noise profile's round trip through a file.
 */
#include "bench/support/BenchPresetFolders.h"
#include "bench/support/RestorationMaterial.h"
#include "dsp/restoration/NoiseProfileFile.h"
#include "processor_ui/restoration/CalmiraProcessor.h"
#include "processor_ui/restoration/DeRoomcastProcessor.h"
#include "processor_ui/restoration/RestorationProcessors.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>

// Calmira, Calmira Light and DeRoomcast as the catalogue makes them against their bare algorithms: stereo,
// 44.1 kHz, 512-frame blocks, one core. "xRealTime" is seconds of audio per second. Targets: Calmira adaptive,
// Calmira Light frozen and DeRoomcast at defaults at least 20x; DeRoomcast applying early reflections is held by
// its algorithm (10x); a wrapper costs at most 2 % over its bare algorithm. A 2 x 2049 profile file saves and
// loads within 10 ms.
namespace
{
using namespace kelm;
using namespace kelm::audio;

juce::File benchFolder()
{
    return bench::benchTemporaryFolder("noise-reduction-bench");
}

ProcessorFactory& factory()
{
    static ProcessorFactory made;
    // The static initialiser limits folder setup and registration to the first call, while the
    // processors themselves are made anew by each benchmark.
    static const bool registered = []
    {
        bench::usePresetFolders("noise-reduction-bench", bench::FolderStart::keepContents);
        registerRestorationProcessors(made);
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    return made;
}

// Both sides of a comparison pass through here, so they have equal formats and block size and
// start from a reset state.
void prepare(BaseAudioProcessor& processor)
{
    const auto format = makeChannelLayout(2, bench::materialRate);
    processor.setFormats(format, format);
    processor.setIntSetting(bench::materialBlockFrames);
    processor.reset();
}

void run(benchmark::State& state, BaseAudioProcessor& processor, const Signal32& input)
{
    // The blocks are cut before timing, so splitting the music is not part of the result.
    const auto blocks = bench::splitIntoBenchBlocks(input);
    for (auto _ : state)
        for (const auto& block : blocks)
        {
            auto output = processor.process(block, false);
            benchmark::DoNotOptimize(output);
        }
    // Total audio time over all iterations, which kIsRate divides by the elapsed time. With 10
    // iterations over 2 s of input, finished in 0.5 s, the counter would show 40. It is computed
    // after the loop, once the iterations have run.
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * input.getNumFrames() / bench::materialRate,
                           benchmark::Counter::kIsRate);
}

// The values fall with the bin number: 0.001 at bin 0, 0.0001 at bin 9. Adding 1 to k avoids a
// division by zero at the first bin, and no bin is zero.
Signal32 profileShape(int channels, int bins)
{
    Signal32 profile(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            profile.getWritePointer(c)[k] = 1.0e-3f / static_cast<float>(k + 1);
    return profile;
}

void runCalmira(benchmark::State& state, Denoiser& denoiser, bool frozen)
{
    prepare(denoiser);
    // The mode and the profile are set after prepare(), so the reset in there cannot undo them.
    if (frozen)
    {
        denoiser.setParameterValue(Denoiser::noiseProfileModeIndex, 1.0f, nullptr, false);
        denoiser.setNoiseProfile(profileShape(2, 1025));
    }
    run(state, denoiser, bench::makeBenchMusic(0.5));
}

void runDeRoomcast(benchmark::State& state, Dereverberation& algorithm, bool applyEarlyReflections)
{
    prepare(algorithm);
    // Applied after prepare() for the same reason as in runCalmira(). The magnitudes have a single
    // channel although the audio is stereo.
    if (applyEarlyReflections)
    {
        algorithm.setParameterValue(Dereverberation::erModeIndex, 2.0f, nullptr, false);
        algorithm.setEarlyReflectionMagnitudes(profileShape(1, 4097));
    }
    run(state, algorithm, bench::makeBenchMusic(0.5));
}

void BM_CalmiraProcessorAdaptive(benchmark::State& state)
{
    // The shared pointer from createProcessor() is a temporary that lives until the end of this
    // full statement, so the processor outlasts the run. Storing the reference first and calling
    // runCalmira() in a later statement would leave it dangling. The reference cast throws if the
    // processor is not a Denoiser.
    runCalmira(state, dynamic_cast<Denoiser&>(*factory().createProcessor(CalmiraProcessor::classId())), false);
}
void BM_CalmiraBareDenoiserAdaptive(benchmark::State& state)
{
    // A plain algorithm object with the same arguments as the processor benchmark above, which
    // makes it the baseline for that figure.
    Denoiser bare;
    runCalmira(state, bare, false);
}
void BM_CalmiraLightProcessorFrozen(benchmark::State& state)
{
    runCalmira(state, dynamic_cast<Denoiser&>(*factory().createProcessor(CalmiraLightProcessor::classId())), true);
}
void BM_CalmiraLightBareDenoiserFrozen(benchmark::State& state)
{
    Denoiser bare;
    runCalmira(state, bare, true);
}
void BM_DeRoomcastProcessor(benchmark::State& state)
{
    // As with Calmira, the temporary pointer keeps the processor alive just for this statement, so
    // the call has to stay inside it.
    runDeRoomcast(state, dynamic_cast<Dereverberation&>(*factory().createProcessor(DeRoomcastProcessor::classId())),
                  false);
}
void BM_DeRoomcastBareDereverberation(benchmark::State& state)
{
    Dereverberation bare;
    runDeRoomcast(state, bare, false);
}
void BM_DeRoomcastProcessorEarlyReflections(benchmark::State& state)
{
    runDeRoomcast(state, dynamic_cast<Dereverberation&>(*factory().createProcessor(DeRoomcastProcessor::classId())),
                  true);
}
void BM_DeRoomcastBareDereverberationEarlyReflections(benchmark::State& state)
{
    // The baseline for the early reflection case must pass the same flag as its processor
    // counterpart, or the two would do different work.
    Dereverberation bare;
    runDeRoomcast(state, bare, true);
}

void BM_NoiseProfileSaveAndLoad(benchmark::State& state)
{
    const auto profile = profileShape(2, 2049);
    const auto path = benchFolder().getChildFile("bench.profile").getFullPathName().toStdString();
    // The folder is created before the loop, because the first save needs it.
    benchFolder().createDirectory();
    for (auto _ : state)
    {
        // A new signal per iteration means a load never starts from the previous result. If the
        // save does not report ok, the && skips the load. Each iteration writes to the same path.
        Signal32 loaded;
        const bool ok = saveNoiseProfileFile(path, profile) == NoiseProfileFileResult::ok &&
                        loadNoiseProfileFile(path, loaded) == NoiseProfileFileResult::ok;
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(loaded);
    }
}

// Wall clock time is the basis for the rates here, so time spent waiting counts too, including on
// the disk in the file benchmark.
BENCHMARK(BM_CalmiraProcessorAdaptive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalmiraBareDenoiserAdaptive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalmiraLightProcessorFrozen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalmiraLightBareDenoiserFrozen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeRoomcastProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeRoomcastBareDereverberation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeRoomcastProcessorEarlyReflections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeRoomcastBareDereverberationEarlyReflections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseProfileSaveAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
