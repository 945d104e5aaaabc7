/*
 * Times five everyday audio processors on stereo blocks at 44.1 kHz. Each benchmark redirects the
 * preset folders before it constructs a processor, then prepares it and builds its input outside
 * the timed loop; the normalize benchmark alone constructs and prepares its processor inside the
 * loop. The pink noise generator is fed silence and the others seeded noise. The analysis and
 * transpose runs also report their speed against real time.
 */
#include "bench/support/BenchPresetFolders.h"
#include "processors/NormalizeProcessor.h"
#include "processors/SignalGeneratorProcessor.h"
#include "processors/TransposeProcessor.h"
#include "processors/VolumeCurveProcessor.h"
#include "processors/VolumeProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
using namespace kelm::audio;

constexpr double rate = 44100.0;
// Both the block size announced in prepare and the length of the blocks fed in; only the last
// analysis block is shorter.
constexpr int blockFrames = 2048;

/** Private configuration and data folders below $TMPDIR, so the processors' settings managers touch no user
    presets. */
void prepareFolders()
{
    kelm::bench::usePresetFolders("simple-processors-bench", kelm::bench::FolderStart::keepContents);
}

Signal32 stereoNoise(int frames)
{
    // The fixed seed repeats the same samples in every run. One engine fills the channels in turn,
    // so left and right differ.
    std::mt19937 engine(3);
    std::normal_distribution<float> gaussian(0.0f, 0.2f);
    Signal32 signal(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
            signal.getWritePointer(c)[t] = gaussian(engine);
    return signal;
}

template <typename Processor>
void prepare(Processor& processor)
{
    // Input and output share one format, so no processor is asked to convert channels or sample
    // rate.
    const AudioFormat format = makeChannelLayout(2, rate);
    processor.setIntSetting(blockFrames);
    processor.setFormats(format, format);
}

/** Seconds of audio handled per second of run time, as a counter. */
void reportRealTime(benchmark::State& state, double audioSecondsPerIteration)
{
    // With 10 s per iteration, 30 iterations are 300 s of audio; spent in 5 s of CPU time, they
    // read 60.
    state.counters["xRealTime"] = benchmark::Counter(audioSecondsPerIteration * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// Target: 2,048 stereo frames within 20 us.
void BM_Volume2048Frames(benchmark::State& state)
{
    prepareFolders();
    VolumeProcessor volume;
    prepare(volume);
    volume.setParameterValue(VolumeProcessor::volumeLevelIndex, -6.0f, nullptr, false);
    const Signal32 block = stereoNoise(blockFrames);
    for (auto _ : state)
        benchmark::DoNotOptimize(volume.process(block, false).getReadPointer(0));
}
BENCHMARK(BM_Volume2048Frames)->Unit(benchmark::kMicrosecond);

// Target: 2,048 stereo frames through a curve of 1,000 points within 200 us.
void BM_VolumeCurve1000Points2048Frames(benchmark::State& state)
{
    prepareFolders();
    VolumeCurveProcessor processor;
    prepare(processor);
    {
        // The braces end the edit handle's life before the first process call. Points lie 1 ms
        // apart from 0 to 0.999 s and their second field alternates between 0.5 and 1.0, so no two
        // neighbours are equal.
        auto edit = processor.editCurve();
        for (int p = 0; p < 1000; ++p)
            edit->addPoint({p * 0.001, 0.5f + 0.5f * static_cast<float>(p % 2), 0.3f, 0.2f});
    }
    const Signal32 block = stereoNoise(blockFrames);
    std::int64_t frame = 0;
    for (auto _ : state)
    {
        // Stay within the curve's second, where its segments are dense.
        processor.setPosition(frame);
        // The wrap keeps each start below 40,000, as in 38,912 + 2,048 = 40,960, which becomes
        // 960. A block therefore ends before frame 42,048, short of the last point near frame
        // 44,056.
        frame = (frame + blockFrames) % 40000;
        benchmark::DoNotOptimize(processor.process(block, false).getReadPointer(0));
    }
}
BENCHMARK(BM_VolumeCurve1000Points2048Frames)->Unit(benchmark::kMicrosecond);

// Targets: loudness analysis at least 50x real time, true peak at least 20x.
void BM_NormalizeAnalysis(benchmark::State& state)
{
    prepareFolders();
    const Signal32 input = stereoNoise(10 * 44100);
    for (auto _ : state)
    {
        // A new processor per iteration keeps one analysis from adding to the previous one; its
        // construction and preparation are timed too.
        NormalizeProcessor normalize;
        normalize.setParameterValue(NormalizeProcessor::measurementMethodIndex, static_cast<float>(state.range(0)),
                                    nullptr, false);
        prepare(normalize);
        for (int start = 0; start < input.getNumFrames(); start += blockFrames)
        {
            // 441,000 frames make 215 full blocks and one of 680. Only that last one passes true
            // as the end flag, and the gain is read after it.
            const int count = std::min(blockFrames, input.getNumFrames() - start);
            normalize.analyze(input.getRegion(start, count), start + count >= input.getNumFrames());
        }
        benchmark::DoNotOptimize(normalize.getGain());
    }
    reportRealTime(state, 10.0);
}
BENCHMARK(BM_NormalizeAnalysis)
    ->Arg(NormalizeProcessor::loudnessMethod)
    ->Arg(NormalizeProcessor::truePeakMethod)
    ->Unit(benchmark::kMillisecond);

// Target: 10 s of stereo pink noise within 100 ms.
void BM_PinkNoiseTenSeconds(benchmark::State& state)
{
    prepareFolders();
    SignalGeneratorProcessor generator;
    prepare(generator);
    generator.setParameterValue(SignalGeneratorProcessor::signalTypeIndex, SignalGeneratorProcessor::pinkNoiseSignal,
                                nullptr, false);
    const Signal32 block(2, blockFrames, 0.0f);
    // Integer division drops the remainder: 441,000 / 2,048 gives 215 blocks, about 9.98 s.
    const int blocks = static_cast<int>(10 * rate) / blockFrames;
    for (auto _ : state)
        for (int b = 0; b < blocks; ++b)
            benchmark::DoNotOptimize(generator.process(block, false).getReadPointer(0));
}
BENCHMARK(BM_PinkNoiseTenSeconds)->Unit(benchmark::kMillisecond);

// Target: at least 3x real time with either maintain flag (arguments: MaintainDuration, MaintainTimbre).
void BM_TransposeSevenUp(benchmark::State& state)
{
    prepareFolders();
    TransposeProcessor transpose;
    prepare(transpose);
    transpose.setParameterValue(TransposeProcessor::intervalIndex, 7.0f, nullptr, false);
    transpose.setParameterValue(TransposeProcessor::maintainDurationIndex, static_cast<float>(state.range(0)), nullptr,
                                false);
    transpose.setParameterValue(TransposeProcessor::maintainTimbreIndex, static_cast<float>(state.range(1)), nullptr,
                                false);
    const Signal32 input = stereoNoise(5 * 44100);
    for (auto _ : state)
    {
        // Each pass over the noise starts afresh instead of following on from the end of the
        // previous one.
        transpose.reset();
        // Whole blocks only: 220,500 frames give 107, and the last 1,364 frames are not fed.
        for (int start = 0; start + blockFrames <= input.getNumFrames(); start += blockFrames)
            benchmark::DoNotOptimize(transpose.process(input.getRegion(start, blockFrames), false).getNumFrames());
    }
    reportRealTime(state, 5.0);
}
// The four pairs cover every combination of the two flags, each as a run of its own.
BENCHMARK(BM_TransposeSevenUp)->Args({1, 1})->Args({1, 0})->Args({0, 1})->Args({0, 0})->Unit(benchmark::kMillisecond);
} // namespace
