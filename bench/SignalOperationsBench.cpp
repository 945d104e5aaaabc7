/*
 * Times elementwise signal arithmetic, reductions, tone generation, complex magnitudes and median
 * selection on synthetic data. Input is generated before the timed loop, and results go to
 * DoNotOptimize so that the compiler can't drop the work. In-place operations carry their operand
 * from one iteration to the next, while those that return a new signal start from the same
 * constant input and include the making of the result. The magnitude and median benchmarks come in
 * pairs on identical data, a standard library version against the project's own, so their figures
 * can be compared directly.
 */
#include "dsp/signals/SignalOperations.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using kelm::audio::Signal32;

// A stereo block of the usual processing size, with values away from 0 so logarithms and roots stay finite.
Signal32 testBlock(int frames)
{
    Signal32 x(2, frames);
    for (int c = 0; c < 2; ++c)
    {
        // Values lie between 0.5 and 2.5, and the second channel runs 7 samples ahead of the
        // first.
        float* row = x.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            row[i] = 1.5f + std::sin(0.01f * static_cast<float>(i + 7 * c));
    }
    return x;
}

void setItems(benchmark::State& state, int frames)
{
    // Counts samples over both channels: 4096 frames make 8192 items per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * frames);
}

void SignalAddInPlace(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Signal32 a = testBlock(n);
    const Signal32 b = testBlock(n);
    for (auto _ : state)
    {
        // a is not reset, so b adds up in it over the run. It stays finite: once a sum is so large
        // that b is less than half a rounding step, adding b changes nothing.
        a.addInPlace(b);
        benchmark::DoNotOptimize(a.getReadPointer(0));
    }
    setItems(state, n);
}
BENCHMARK(SignalAddInPlace)->Arg(4096);

void SignalMultiplyByConstantInPlace(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Signal32 a = testBlock(n);
    for (auto _ : state)
    {
        a.multiplyByConstantInPlace(0.999f);
        benchmark::DoNotOptimize(a.getReadPointer(0));
    }
    setItems(state, n);
}
BENCHMARK(SignalMultiplyByConstantInPlace)->Arg(4096);

void SignalMultiplyNew(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 a = testBlock(n);
    const Signal32 b = testBlock(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.multiply(b));
    setItems(state, n);
}
BENCHMARK(SignalMultiplyNew)->Arg(4096);

void SignalClampToRange(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // The limits 1 and 2 lie inside the input's 0.5 to 2.5, so some samples are clipped at either
    // end and others pass unchanged.
    const Signal32 a = testBlock(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(kelm::audio::clampToRange(a, 1.0f, 2.0f));
    setItems(state, n);
}
BENCHMARK(SignalClampToRange)->Arg(4096);

void SignalSquareRoot(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 a = testBlock(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(kelm::audio::squareRoot(a));
    setItems(state, n);
}
BENCHMARK(SignalSquareRoot)->Arg(4096);

void SignalGainToDecibels(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 a = testBlock(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(kelm::audio::gainToDecibels(a));
    setItems(state, n);
}
BENCHMARK(SignalGainToDecibels)->Arg(4096);

void SignalStatistics(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 a = testBlock(n);
    for (auto _ : state)
    {
        // Three passes over the block count as one: items per second means samples taken through
        // sum, maximum and RMS together.
        benchmark::DoNotOptimize(kelm::audio::getSum(a));
        benchmark::DoNotOptimize(kelm::audio::getMaximum(a));
        benchmark::DoNotOptimize(a.getRms());
    }
    setItems(state, n);
}
BENCHMARK(SignalStatistics)->Arg(4096);

void SignalComplexMultiplyInPlace(benchmark::State& state)
{
    const int bins = static_cast<int>(state.range(0));
    kelm::audio::ComplexSignal32 a(2, bins);
    kelm::audio::ComplexSignal32 b(2, bins);
    a.fill({0.5f, 0.25f});
    b.fill({0.999f, 0.001f});
    for (auto _ : state)
    {
        a.multiplyInPlace(b);
        benchmark::DoNotOptimize(a.getReadPointer(0));
    }
    setItems(state, bins);
}
BENCHMARK(SignalComplexMultiplyInPlace)->Arg(2049);

void SignalGenerateTone(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<float> dest(static_cast<std::size_t>(n));
    float phase = 0.0f;
    for (auto _ : state)
    {
        // The phase lives outside the loop and goes in by pointer, so the function can carry it
        // from block to block.
        kelm::audio::generateTone(0.5f, 0.0123f, &phase, dest.data(), n);
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(SignalGenerateTone)->Arg(4096);
} // namespace

namespace
{
/** A spectrum row of 2049 bins: noise-like parts of a few decades of level. */
std::vector<std::complex<float>> benchSpectrum()
{
    std::mt19937 random(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<std::complex<float>> z(2049);
    // Levels fall as 1 / (1 + k), from about 1 in the first bin to about 1/2049 in the last, some
    // 66 dB. Braces evaluate left to right, so the real part takes its random number first and the
    // fixed seed gives the same row each time.
    for (std::size_t k = 0; k < z.size(); ++k)
        z[k] = {gauss(random) / static_cast<float>(1 + k), gauss(random) / static_cast<float>(1 + k)};
    return z;
}

void SpectrumMagnitudeLibraryAbs(benchmark::State& state)
{
    const std::vector<std::complex<float>> z = benchSpectrum();
    std::vector<float> m(z.size());
    for (auto _ : state)
    {
        for (std::size_t k = 0; k < z.size(); ++k)
            m[k] = std::abs(z[k]);
        benchmark::DoNotOptimize(m.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(z.size()));
}
BENCHMARK(SpectrumMagnitudeLibraryAbs);

void SpectrumMagnitudeKernel(benchmark::State& state)
{
    const std::vector<std::complex<float>> z = benchSpectrum();
    std::vector<float> m(z.size());
    for (auto _ : state)
    {
        kelm::audio::getMagnitudes(z.data(), m.data(), static_cast<int>(z.size()));
        benchmark::DoNotOptimize(m.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(z.size()));
}
BENCHMARK(SpectrumMagnitudeKernel);

/** Medians of 2048 levels as the click detector takes them: a fresh row every time (a repeated row lets the
    branch predictor learn nth_element's partitions, which real audio never does). */
std::vector<std::vector<float>> medianRows()
{
    std::mt19937 random(13);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<std::vector<float>> rows(256, std::vector<float>(2048));
    for (std::vector<float>& row : rows)
    {
        // An envelope over |noise|, as the detector's decaying peak follower leaves it.
        float previous = 0.0f;
        // Each value is the larger of the new noise level and 97 % of the one before, so a peak
        // takes about 23 samples to fall by half and neighbours are close in level.
        for (float& v : row)
            previous = v = std::max(0.97f * previous, 1e-5f * std::abs(gauss(random)));
    }
    return rows;
}

template <bool radix>
void MedianOfFreshRows(benchmark::State& state)
{
    const std::vector<std::vector<float>> rows = medianRows();
    std::vector<float> scratch(2048);
    std::size_t next = 0;
    for (auto _ : state)
    {
        // Selection reorders scratch, so each pass needs a new copy, made with the clock stopped.
        // After 256 passes the rows repeat.
        state.PauseTiming();
        scratch = rows[next++ % rows.size()];
        state.ResumeTiming();
        if constexpr (radix)
            benchmark::DoNotOptimize(kelm::audio::selectDescending(scratch.data(), 2048, 1024));
        else
        {
            // Descending order with index 1024 of 2048 gives the lower of the two middle values.
            // nth_element settles only that position, so it is the one read.
            std::nth_element(scratch.begin(), scratch.begin() + 1024, scratch.end(), std::greater<float>());
            benchmark::DoNotOptimize(scratch[1024]);
        }
    }
}
BENCHMARK_TEMPLATE(MedianOfFreshRows, false)->Name("MedianNthElement");
BENCHMARK_TEMPLATE(MedianOfFreshRows, true)->Name("MedianRadixSelection");
} // namespace
