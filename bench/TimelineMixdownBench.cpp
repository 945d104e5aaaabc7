#include "bench/support/BenchSignals.h"
#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/ClipAudioReader.h"
#include "editing/Timeline.h"
#include "editing/TimelineAudioReader.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace kelm;
using namespace kelm::editing;

constexpr double rate = 44100.0;

/** A stereo float WAV file of seconds of noise in the temporary folder (written once per name). */
std::string noiseFile(const std::string& name, double seconds)
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    if (std::filesystem::exists(path))
        return path;
    files::WaveEncoder encoder;
    files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
    const auto frames = static_cast<int>(seconds * rate);
    if (!encoder.openFile(path, audio::makeChannelLayout(2, rate)) ||
        encoder.write(bench::uniformNoise(2, frames, 7, 0.1f)) != frames || !encoder.finish())
        return {};
    return path;
}

// Sixteen stereo tracks of ten 2 s clips each, every clip overlapping the next by 0.5 s (so every track
// cross-fades), each track with a gain and a pan, mixed in 512-frame blocks at 44.1 kHz from start to end
// (target: mean within 5 ms and 99th percentile within 11.6 ms a block on 2 cores; run under taskset -c 0,1 to
// hold it to two).
void TimelineMixdown16Tracks(benchmark::State& state)
{
    const std::string path = noiseFile("kelm-bench-clip.wav", 2.0);
    if (path.empty())
    {
        state.SkipWithError("the clip file was not written");
        return;
    }
    const auto format = audio::makeChannelLayout(2, rate);
    Timeline timeline;
    timeline.setFormat(format);
    for (int t = 0; t < 16; ++t)
    {
        auto track = std::make_shared<TimelineTrack>(format);
        track->setSend(Timeline::masterBus, 1.0f);
        track->setAuxSend(0.25f);
        track->setFloat(TimelineTrack::gainProperty, -3.0f);
        track->setFloat(TimelineTrack::horizontalPanProperty, static_cast<float>(t * 10 - 80));
        for (int c = 0; c < 10; ++c)
            track->addClip(std::make_shared<TimelineClip>(t, static_cast<std::int64_t>(c * 1.5 * rate), path,
                                                          path + ".peaks", format,
                                                          static_cast<std::int64_t>(2 * rate)));
        timeline.insertTrack(t, std::move(track));
    }
    TimelineAudioReader reader(timeline);
    const std::int64_t length = reader.getLength();
    std::vector<double> blockMs;
    audio::Signal32 block(2, 512);
    for (auto _ : state)
    {
        reader.setPosition(0);
        for (std::int64_t p = 0; p < length; p += 512)
        {
            const auto start = std::chrono::steady_clock::now();
            reader.read(block);
            blockMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    if (blockMs.empty())
        return;
    double total = 0.0;
    for (const double ms : blockMs)
        total += ms;
    std::sort(blockMs.begin(), blockMs.end());
    state.counters["meanBlockMs"] = total / static_cast<double>(blockMs.size());
    state.counters["p99BlockMs"] = blockMs[blockMs.size() * 99 / 100];
    state.counters["blocks"] = static_cast<double>(blockMs.size());
}
BENCHMARK(TimelineMixdown16Tracks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One clip of a 10 s stereo file read through its loop in 512-frame blocks (target: 200 times real time).
void TimelineClipReader(benchmark::State& state)
{
    const std::string path = noiseFile("kelm-bench-clip-10s.wav", 10.0);
    const auto format = audio::makeChannelLayout(2, rate);
    TimelineClip clip(0, 0, path, path + ".peaks", format, static_cast<std::int64_t>(10 * rate));
    ClipAudioReader reader(clip, format);
    audio::Signal32 block(2, 512);
    const int blocks = static_cast<int>(10 * rate / 512);
    for (auto _ : state)
    {
        reader.setPosition(0);
        for (int i = 0; i < blocks; ++i)
            reader.read(block);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blocks * 512 / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(TimelineClipReader)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
