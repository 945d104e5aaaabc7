#include "core/MemoryStream.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Sequential 64 KiB writes into a fresh stream up to the total size given: the
// per-write growth rule must not make the appends quadratic.
void MemoryStreamSequentialWrites(benchmark::State& state)
{
    const auto totalBytes = static_cast<std::int64_t>(state.range(0));
    constexpr int chunk = 64 * 1024;
    const std::vector<char> data(chunk, 0x5A);
    for (auto _ : state)
    {
        kelm::files::MemoryStream stream;
        for (std::int64_t written = 0; written < totalBytes; written += chunk)
            stream.write(data.data(), chunk);
        benchmark::DoNotOptimize(stream.getData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * totalBytes);
}
} // namespace

BENCHMARK(MemoryStreamSequentialWrites)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 256 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
