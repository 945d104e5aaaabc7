#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <benchmark/benchmark.h>

#include <cmath>

using kelm::audio::TimeFrequencyGeometry;

// A freehand lasso drawn one and a half times round, so that it crosses itself, united
// with itself as the clip editor does at the release of the mouse.
static void BM_UniteSelfCrossingLasso(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    TimeFrequencyGeometry lasso;
    for (int i = 0; i <= points; ++i)
    {
        const double angle = 3.0 * M_PI * i / points;
        const auto t = static_cast<std::int64_t>(std::lround(44100.0 + 40000.0 * std::cos(angle)));
        const auto f = static_cast<float>(5000.0 + 3000.0 * std::sin(angle) + 200.0 * std::sin(13.0 * angle));
        if (i == 0)
            lasso.beginPolygon(t, f);
        else
            lasso.addVertex(t, f);
    }
    lasso.correctOrientation();
    for (auto _ : state)
    {
        TimeFrequencyGeometry g = lasso;
        g.unite(g);
        benchmark::DoNotOptimize(g.getPolygons().data());
    }
}
BENCHMARK(BM_UniteSelfCrossingLasso)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
