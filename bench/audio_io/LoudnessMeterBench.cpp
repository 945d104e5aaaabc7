// The loudness meter's message-thread work per 100 ms window (target: at most 0.5 ms): the measurement, the
// momentary and short-term readouts and gauges, both 300-point history curves, and once per second of audio the
// integrated loudness and loudness range over everything measured so far. The measurement is restarted every ten
// minutes of audio, so the full updates look at up to 6,000 blocks as in a long programme.
#include "audio_io/analyzers/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;

constexpr double rate = 48000.0;

void BM_LoudnessMeterWindow(benchmark::State& state)
{
    LoudnessMeter meter;
    meter.stopTimer();
    meter.prepare(AudioFormat{{ChannelType::Left, ChannelType::Right}, rate});
    meter.setTransportState(0);
    const int frames = meter.getWindowLength();
    // A tone whose level moves from window to window, so the range and the curves have something to show.
    Signal32 windows[8];
    for (int w = 0; w < 8; ++w)
    {
        windows[w] = Signal32(2, frames);
        const double amplitude = std::pow(10.0, (-30.0 + 2.0 * w) / 20.0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                windows[w].getWritePointer(c)[i] =
                    static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    }
    std::int64_t position = 0;
    int count = 0;
    for (auto _ : state)
    {
        position += frames;
        benchmark::DoNotOptimize(meter.processQueuedBlock(windows[count % 8], position));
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
} // namespace
