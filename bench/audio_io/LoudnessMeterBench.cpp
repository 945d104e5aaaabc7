// The loudness meter's message-thread work per 100 ms window (target: at most 0.5 ms): the measurement, the
// momentary and short-term readouts and gauges, both 300-point history curves, and once per second of audio the
// integrated loudness and loudness range over everything measured so far. The measurement is restarted every ten
// minutes of audio, so the full updates look at up to 6,000 blocks as in a long programme.
#include "audio_io/analyzers/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;

constexpr double rate = 48000.0;

/** A tone whose level moves from window to window, so the range and the curves have something to show. */
std::vector<Signal32> makeWindows(int frames)
{
    std::vector<Signal32> windows;
    for (int w = 0; w < 8; ++w)
    {
        Signal32 window(2, frames);
        const double amplitude = std::pow(10.0, (-30.0 + 2.0 * w) / 20.0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                window.getWritePointer(c)[i] =
                    static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
        windows.push_back(window);
    }
    return windows;
}

void BM_LoudnessMeterWindow(benchmark::State& state)
{
    LoudnessMeter meter;
    meter.stopTimer();
    meter.prepare(AudioFormat{{ChannelType::Left, ChannelType::Right}, rate});
    meter.setTransportState(0);
    const int frames = meter.getWindowLength();
    const auto windows = makeWindows(frames);
    std::int64_t position = 0;
    int count = 0;
    for (auto _ : state)
    {
        position += frames;
        benchmark::DoNotOptimize(meter.processQueuedBlock(windows[static_cast<std::size_t>(count % 8)], position));
        if (++count % 6000 == 0)
        {
            state.PauseTiming();
            meter.setTransportState(1);
            meter.setTransportState(0);
            state.ResumeTiming();
        }
    }
    // Seconds of audio measured per second of work.
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoudnessMeterWindow)->Unit(benchmark::kMicrosecond);

/** The slowest window: a full update (integrated loudness and range) after an hour of programme. */
void BM_LoudnessMeterFullUpdateAfterAnHour(benchmark::State& state)
{
    LoudnessMeter meter;
    meter.stopTimer();
    meter.prepare(AudioFormat{{ChannelType::Left, ChannelType::Right}, rate});
    meter.setTransportState(0);
    const int frames = meter.getWindowLength();
    const auto windows = makeWindows(frames);
    std::int64_t position = 0;
    for (int w = 0; w < 36000; ++w)
        meter.processQueuedBlock(windows[static_cast<std::size_t>(w % 8)], position);
    for (auto _ : state)
    {
        // Every window more than a second on: each one is a full update.
        position += 2 * static_cast<std::int64_t>(rate);
        benchmark::DoNotOptimize(meter.processQueuedBlock(windows[0], position));
    }
}
BENCHMARK(BM_LoudnessMeterFullUpdateAfterAnHour)->Unit(benchmark::kMicrosecond);
} // namespace
