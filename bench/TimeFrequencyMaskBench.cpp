/*
 * Times the gain mask of a time-frequency region, one hop per call, for a plain rectangle and for
 * an outline of 400 points, which shows how the cost depends on the shape. Region and mask are
 * made before the timed loop, so only the gain calls count.
 */
#include "dsp/restoration/TimeFrequencyMask.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace
{
using kelm::audio::Signal32;
using kelm::audio::TimeFrequencyGeometry;
using kelm::audio::TimeFrequencyMask;

constexpr double sampleRate = 44100.0;
constexpr int frameSize = 2048;
constexpr int hop = frameSize / 4;
constexpr std::int64_t regionFrames = 10 * 44100;

/** A rectangle, or a freehand-like closed outline of `vertices` points wobbling around 1-3 kHz. */
TimeFrequencyGeometry makeRegion(int vertices)
{
    TimeFrequencyGeometry g;
    if (vertices <= 4)
    {
        g.beginPolygon(0, 500.0f);
        g.addVertex(regionFrames, 500.0f);
        g.addVertex(regionFrames, 1500.0f);
        g.addVertex(0, 1500.0f);
    }
    else
    {
        // Half the points run forwards along the lower edge, the rest back along the upper. This
        // branch starts at 5 vertices, so half is at least 2 and the divisor half - 1 is never 0.
        // The edges stay within 800 to 1200 Hz and 2700 to 3300 Hz and can't cross.
        const int half = vertices / 2;
        for (int i = 0; i < half; ++i)
        {
            const std::int64_t t = regionFrames * i / (half - 1);
            const float f = 1000.0f + 200.0f * static_cast<float>(std::sin(0.37 * i));
            if (i == 0)
                g.beginPolygon(t, f);
            else
                g.addVertex(t, f);
        }
        for (int i = half - 1; i >= 0; --i)
            g.addVertex(regionFrames * i / (half - 1), 3000.0f + 300.0f * static_cast<float>(std::cos(0.23 * i)));
    }
    g.correctOrientation();
    return g;
}

// One getGains per hop across a selection at N = 2048 (1025 bins), stereo; the time per call is the time per frame.
void TimeFrequencyMaskGetGains(benchmark::State& state)
{
    TimeFrequencyMask mask(makeRegion(static_cast<int>(state.range(0))), kelm::audio::makeChannelLayout(2, sampleRate),
                           frameSize / 2 + 1, hop);
    std::int64_t time = 0;
    for (auto _ : state)
    {
        const Signal32 gains = mask.getGains(time);
        benchmark::DoNotOptimize(gains.getReadPointer(0));
        // Wraps to 0 when the next hop would leave the region: 440,832 is the last time used.
        time = time + hop < regionFrames ? time + hop : 0;
    }
}
BENCHMARK(TimeFrequencyMaskGetGains)->Arg(4)->Arg(400)->Unit(benchmark::kMicrosecond);
} // namespace
