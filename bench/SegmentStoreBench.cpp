/*
 * Measures how fast an hour of audio can be written into a temporary region and how much resident
 * memory that takes. Each iteration builds a new store, asks it for a region, sets the format,
 * writes block by block, drops the writer and commits the region. Store creation, commit and
 * teardown lie inside the timed loop. Memory is sampled along the way, and its peak above the
 * starting level becomes a counter.
 */
#include "bench/support/ResidentMemory.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
using namespace kelm::audio;

// An hour of stereo 44.1 kHz written through a region in the import task's 65,536-frame blocks. The samples go
// to the sample file, so the process's resident memory must not grow with the audio.
void SegmentStoreWriteOneHourStereo(benchmark::State& state)
{
    constexpr double rate = 44100.0;
    constexpr std::int64_t totalFrames = static_cast<std::int64_t>(rate) * 3600;
    constexpr int blockFrames = 65536;
    Signal32 block(2, blockFrames);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < blockFrames; ++f)
            block.getWritePointer(c)[f] = 0.5f * std::sin(0.01f * static_cast<float>(f) + static_cast<float>(c));

    double growth = 0.0;
    for (auto _ : state)
    {
        auto store = std::make_shared<TemporarySegmentManager>();
        auto region = store->createTemporaryAudio(store);
        if (!region)
        {
            state.SkipWithError("no temporary region");
            return;
        }
        region->setFormat(makeChannelLayout(2, rate));
        auto writer = region->createAudioWriter();
        const double before = kelm::bench::residentBytes();
        double peak = before;
        std::int64_t blocks = 0;
        for (std::int64_t written = 0; written < totalFrames; written += blockFrames, ++blocks)
        {
            // The total, 158,760,000 frames, isn't a multiple of the block size: after 2,422 full
            // blocks 31,808 frames remain, and the block is shrunk to them so that write takes no
            // more than is due.
            const int frames = static_cast<int>(std::min<std::int64_t>(blockFrames, totalFrames - written));
            block.setSize(2, frames);
            if (writer->write(block) != frames)
            {
                state.SkipWithError("write failed");
                return;
            }
            // Sampling once in 256 blocks, about every 380 s of audio, keeps the query's cost out
            // of most writes.
            if (blocks % 256 == 0)
                peak = std::max(peak, kelm::bench::residentBytes());
        }
        writer.reset();
        const auto segments = store->commitTemporaryAudio(region);
        peak = std::max(peak, kelm::bench::residentBytes());
        growth = std::max(growth, peak - before);
        benchmark::DoNotOptimize(segments.data());
        block.setSize(2, blockFrames);
    }
    const double audioSeconds = static_cast<double>(totalFrames) / rate * static_cast<double>(state.iterations());
    state.counters["audio_s"] = audioSeconds;
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["rss_growth_MB"] = growth / (1024.0 * 1024.0);
    // 8 bytes per frame: two channels of 4-byte floats.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * totalFrames * 8);
}
BENCHMARK(SegmentStoreWriteOneHourStereo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
} // namespace
