/*
 * Measures how fast the filter cuts a fixed time-frequency region out of stereo audio. Region,
 * gains and block size are set once outside the timed loop; each iteration then rewinds the filter
 * and pushes the same 512-frame sine block through it 861 times. The region is given in absolute
 * frames, so position and state have to be put back before each pass for it to cover the same
 * stretch again.
 */
#include "dsp/restoration/FilteringProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::FilteringProcessor;
using kelm::audio::Signal32;
using kelm::audio::TimeFrequencyGeometry;

// Ten seconds of stereo 44.1 kHz audio in 512-frame blocks cutting a 500-1500 Hz band that spans the whole time
// (every frame draws its mask column); the real-time factor is reported as a counter.
void DynamicFilterStereo(benchmark::State& state)
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockFrames = 512;
    constexpr int seconds = 10;
    const AudioFormat format = kelm::audio::makeChannelLayout(2, sampleRate);
    FilteringProcessor filter;
    filter.setFormats(format, format);
    TimeFrequencyGeometry region;
    // The polygon overshoots the ten seconds by 8192 frames at both ends, so neither of its time
    // edges falls among the processed frames.
    region.beginPolygon(-8192, 500.0f);
    region.addVertex(seconds * 44100 + 8192, 500.0f);
    region.addVertex(seconds * 44100 + 8192, 1500.0f);
    region.addVertex(-8192, 1500.0f);
    region.correctOrientation();
    filter.setGeometry(region);
    filter.setParameterValue(FilteringProcessor::outsideGainIndex, 1.0f, nullptr, false);
    filter.setParameterValue(FilteringProcessor::insideGainIndex, 0.0f, nullptr, false);
    filter.setIntSetting(blockFrames);

    Signal32 block(2, blockFrames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockFrames; ++i)
            block.getWritePointer(c)[i] = std::sin(0.05f * static_cast<float>(i + c));
    // Integer division keeps whole blocks: 441000 / 512 gives 861, which is 440832 frames, so
    // audioSeconds comes out as 9.996 and not 10.
    const int blocks = seconds * static_cast<int>(sampleRate) / blockFrames;

    for (auto _ : state)
    {
        filter.setPosition(0);
        filter.reset();
        for (int b = 0; b < blocks; ++b)
        {
            const Signal32 out = filter.process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    }
    const double audioSeconds = static_cast<double>(blocks) * blockFrames / sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DynamicFilterStereo)->Unit(benchmark::kMillisecond);
} // namespace
