/*
 * Times filling a closed outline of 4, 200 or 2000 vertices into a one-pixel-wide alpha bitmap and
 * copying the pixels out; the outline is built once, and only the transform changes between
 * frames.
 */
#include "core/graphics/BitmapImage.h"
#include "core/graphics/Direct2DGraphics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace kelm::graphics;

// What the time-frequency mask does per frame: fill a selection outline, shifted to the
// frame, into a 1-pixel-wide column of 1025 bins (N = 2048) and read the column back.
static void BM_FillMaskColumn(benchmark::State& state)
{
    const int vertices = static_cast<int>(state.range(0));
    BitmapImage bitmap(1, 1025, pixelFormatAlpha8);
    Graphics graphics(bitmap);
    auto outline = graphics.createGeometry();
    for (int i = 0; i < vertices; ++i)
    {
        const double angle = 2.0 * M_PI * i / vertices;
        const Point p{static_cast<float>(50.0 + 45.0 * std::cos(angle)),
                      static_cast<float>(400.0 + 300.0 * std::sin(angle) + 5.0 * std::sin(7 * angle))};
        if (i == 0)
            outline->beginFigure(p, false, true);
        else
            outline->lineTo(p);
    }
    outline->endFigure(true);
    std::vector<std::uint8_t> row(1025);
    int frame = 0;
    for (auto _ : state)
    {
        graphics.beginDraw();
        graphics.clear({0, 0, 0, 0});
        // Brings the outline's x = frame % 100 to the single column. The outline spans x from 5 to
        // 95, so about a tenth of the frames find nothing to fill.
        graphics.setTransform({1, 0, 0, 1, -static_cast<float>(frame % 100), 0});
        graphics.setColour({1, 1, 1, 1});
        graphics.fillGeometry(outline);
        graphics.endDraw();
        // Read after endDraw, when the frame's drawing is finished. The stride is one byte per
        // row, so 1025 rows exactly fill the buffer.
        bitmap.copyPixels(row, 1);
        benchmark::DoNotOptimize(row.data());
        ++frame;
    }
}
BENCHMARK(BM_FillMaskColumn)->Arg(4)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
