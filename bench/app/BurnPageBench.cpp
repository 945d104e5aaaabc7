// The burn panel as the wizard meets it on a machine whose drive takes 3 s to answer a scan: the panel is built at
// the wizard's start and refreshed at every show of the burn page. Neither may hold the message thread for the
// drive.
// Target: each row with the 3 s scan within 50 ms of the same row without it.
#include "cd/BurnCDComponent.h"
#include "cd/CdBurnBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
std::shared_ptr<kelm::editing::AudioCdLayout> emptyLayout()
{
    return std::make_shared<kelm::editing::AudioCdLayout>();
}

class ScanDelay
{
public:
    explicit ScanDelay(std::int64_t milliseconds)
    {
        kelm::cd::setLibburnScanDelay(std::chrono::milliseconds(milliseconds));
    }
    ~ScanDelay() { kelm::cd::setLibburnScanDelay(std::chrono::milliseconds(0)); }
};
} // namespace

// The wizard's start: building the panel over libburn's backend.
static void BM_BurnPanelStartWithScanDelay(benchmark::State& state)
{
    ScanDelay delay(state.range(0));
    for (auto _ : state)
    {
        auto panel = std::make_unique<BurnCDComponent>("Cleaning Wizard", emptyLayout());
        benchmark::DoNotOptimize(panel.get());
        // Waits for the scan in flight: not the message thread's cost at the start.
        state.PauseTiming();
        panel.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BurnPanelStartWithScanDelay)->Arg(0)->Arg(3000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A show of the burn page: the panel lists the recorders again.
static void BM_BurnPageShowWithScanDelay(benchmark::State& state)
{
    ScanDelay delay(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto panel = std::make_unique<BurnCDComponent>("Cleaning Wizard", emptyLayout());
        state.ResumeTiming();
        panel->refreshDevices();
        state.PauseTiming();
        panel.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BurnPageShowWithScanDelay)->Arg(0)->Arg(3000)->Iterations(3)->Unit(benchmark::kMillisecond);
